// The node handle pool.
//
// Handles are 16-byte records bump-allocated from 16 KiB blocks. The head
// block's fill count is advanced with one atomic add, so readers on many
// threads make handles without a lock; the add may overshoot the block's
// end, and the thread that overshoots takes the pool's mutex, links a fresh
// block (unless another thread already did) and tries again. Blocks are
// only released with the pool, so a handle's memory never moves.
#include <pthread.h>

#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "frame/alloc.h"

namespace {

constexpr uint64_t kBlockBytes = 16384;

struct HBlock {
  HBlock *next;
  uint64_t used; // bytes handed out (atomic; may run past kBlockBytes)
  uint64_t pad[2];
  unsigned char data[kBlockBytes];
};
static_assert(offsetof(HBlock, data) % 16 == 0, "handles are 16-byte aligned");

} // namespace

struct tdr_hpool {
  const tandrel_allocator *allocator;
  HBlock *head; // atomic: written under `mutex`, read without it
  pthread_mutex_t mutex;
};

namespace {

HBlock *new_block(const tandrel_allocator *a, HBlock *next) {
  auto *b = static_cast<HBlock *>(tdr_alloc(a, sizeof(HBlock)));
  if (!b) return nullptr;
  b->next = next;
  b->used = 0;
  return b;
}

// 16 bytes of handle space, or null.
void *hpool_take(tdr_hpool *p) {
  for (;;) {
    HBlock *b = dom_load_acquire(&p->head);
    uint64_t at = __atomic_fetch_add(&b->used, sizeof(tandrel_node), __ATOMIC_RELAXED);
    if (at + sizeof(tandrel_node) <= kBlockBytes) return b->data + at;
    pthread_mutex_lock(&p->mutex);
    if (__atomic_load_n(&p->head, __ATOMIC_RELAXED) == b) {
      HBlock *nb = new_block(p->allocator, b);
      if (!nb) {
        pthread_mutex_unlock(&p->mutex);
        return nullptr;
      }
      nb->used = sizeof(tandrel_node); // the first handle is ours
      dom_store_release(&p->head, nb);
      pthread_mutex_unlock(&p->mutex);
      return nb->data;
    }
    pthread_mutex_unlock(&p->mutex);
  }
}

} // namespace

tdr_hpool *tdr_hpool_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  auto *p = static_cast<tdr_hpool *>(tdr_alloc(allocator, sizeof(tdr_hpool)));
  if (!p) return nullptr;
  p->allocator = allocator;
  p->head = new_block(allocator, nullptr);
  if (!p->head) {
    tdr_free(allocator, p);
    return nullptr;
  }
  if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
    tdr_free(allocator, p->head);
    tdr_free(allocator, p);
    return nullptr;
  }
  return p;
}

void tdr_hpool_release(tdr_hpool *p) {
  if (!p) return;
  pthread_mutex_destroy(&p->mutex);
  for (HBlock *b = p->head; b;) {
    HBlock *next = b->next;
    tdr_free(p->allocator, b);
    b = next;
  }
  tdr_free(p->allocator, p);
}

tandrel_node *tdr_handle_new(tandrel_document *doc, uint32_t index) {
  tdr_dom *s = tdr_doc_store_if_built(doc);
  if (!s || !s->mutex_ready) return nullptr;
  tdr_hpool *p = dom_load_acquire(&s->handles);
  if (!p) {
    // Created once, under the store's mutex; released before the pool is
    // used, so the two locks are never held together.
    pthread_mutex_lock(&s->mutex);
    p = s->handles;
    if (!p && (p = tdr_hpool_create(s->allocator)) != nullptr)
      dom_store_release(&s->handles, p);
    pthread_mutex_unlock(&s->mutex);
    if (!p) return nullptr;
  }
  auto *h = static_cast<tandrel_node *>(hpool_take(p));
  if (!h) return nullptr;
  h->doc = doc;
  h->index = index;
  return h;
}

tdr_dom *dom_handle_store(const tandrel_node *node) {
  if (!node) return nullptr;
  tdr_dom *s = tdr_doc_store_if_built(node->doc);
  return s && node->index < s->node_count ? s : nullptr;
}
