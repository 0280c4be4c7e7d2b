// The node handle pool.
//
// Handles are 16-byte records bump-allocated from 16 KiB blocks. The head
// block's fill count is advanced with one atomic add, so readers on many
// threads make handles without a lock; the add may overshoot the block's
// end, and the thread that overshoots takes the pool's mutex, links a fresh
// block (unless another thread already did) and tries again. Blocks are
// only released with the pool, so a handle's memory never moves.
//
// One handle per node. A node's handle is made the first time it is asked
// for and recorded in a slot; every later read of that node returns the
// same handle, so handle memory is bounded by the node count however often
// a caller reads. Slots live in pages of kPageSlots, made on demand and
// installed with a compare-and-swap; the array of page pointers covers the
// node count and is replaced (the old one kept until the pool is released)
// when mutation has added nodes beyond it. Two threads that make the first
// handle of a node at once both take handle space; the loser's 16 bytes are
// never handed out, which costs at most one record per racing thread.
#include <pthread.h>

#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "frame/alloc.h"

namespace {

constexpr uint64_t kBlockBytes = 16384;
constexpr uint32_t kPageShift = 10;
constexpr uint32_t kPageSlots = 1u << kPageShift;

// One page of slots: the handle of each node, or null.
struct HPage {
  tandrel_node *slot[kPageSlots];
};

// The page pointers covering nodes [0, pages * kPageSlots).
struct HDir {
  HDir *retired; // the directory this one replaced
  uint32_t pages;
  HPage *page[1]; // `pages` entries
};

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
  HDir *dir;    // atomic, as head; null until the first handle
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

// A directory covering at least `nodes` nodes, holding the pages of `old`
// (may be null). Called under the pool's mutex.
HDir *new_dir(const tandrel_allocator *a, HDir *old, uint64_t nodes) {
  uint64_t pages = (nodes + kPageSlots - 1) >> kPageShift;
  if (pages == 0) pages = 1;
  if (old && pages < uint64_t{old->pages} * 2) pages = uint64_t{old->pages} * 2;
  auto *d = static_cast<HDir *>(
      tdr_alloc(a, offsetof(HDir, page) + pages * sizeof(HPage *)));
  if (!d) return nullptr;
  d->retired = old;
  d->pages = static_cast<uint32_t>(pages);
  for (uint64_t i = 0; i < pages; i++)
    d->page[i] = old && i < old->pages ? dom_load_acquire(&old->page[i]) : nullptr;
  return d;
}

// The slot of node `index`, or null when memory ran out. `nodes` is the
// store's node count (index is below it).
tandrel_node **slot_of(tdr_hpool *p, uint32_t index, uint32_t nodes) {
  HDir *d = dom_load_acquire(&p->dir);
  const uint32_t pi = index >> kPageShift;
  if (!d || pi >= d->pages) {
    pthread_mutex_lock(&p->mutex);
    d = p->dir;
    if (!d || pi >= d->pages) {
      HDir *grown = new_dir(p->allocator, d, nodes);
      if (grown) dom_store_release(&p->dir, grown);
      d = grown;
    }
    pthread_mutex_unlock(&p->mutex);
    if (!d) return nullptr;
  }
  HPage *page = dom_load_acquire(&d->page[pi]);
  if (!page) {
    pthread_mutex_lock(&p->mutex);
    // Pages are shared by every directory: install in the newest one and
    // copy into the one this thread read, which may be an older one.
    HDir *now = p->dir;
    page = now->page[pi];
    if (!page) {
      page = static_cast<HPage *>(tdr_alloc(p->allocator, sizeof(HPage)));
      if (page) {
        std::memset(page, 0, sizeof(HPage));
        dom_store_release(&now->page[pi], page);
      }
    }
    if (page)
      for (HDir *o = now->retired; o; o = o->retired)
        if (pi < o->pages && !o->page[pi]) dom_store_release(&o->page[pi], page);
    pthread_mutex_unlock(&p->mutex);
    if (!page) return nullptr;
  }
  return &page->slot[index & (kPageSlots - 1)];
}

} // namespace

tdr_hpool *tdr_hpool_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  auto *p = static_cast<tdr_hpool *>(tdr_alloc(allocator, sizeof(tdr_hpool)));
  if (!p) return nullptr;
  p->allocator = allocator;
  p->dir = nullptr;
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
  if (HDir *d = p->dir) {
    // Pages are shared between directories: the newest holds them all.
    for (uint32_t i = 0; i < d->pages; i++) tdr_free(p->allocator, d->page[i]);
    while (d) {
      HDir *older = d->retired;
      tdr_free(p->allocator, d);
      d = older;
    }
  }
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
  tandrel_node **slot = index < s->node_count ? slot_of(p, index, s->node_count) : nullptr;
  if (slot) {
    if (tandrel_node *known = dom_load_acquire(slot)) return known;
  }
  auto *h = static_cast<tandrel_node *>(hpool_take(p));
  if (!h) return nullptr;
  h->doc = doc;
  h->index = index;
  if (slot) {
    tandrel_node *expected = nullptr;
    if (!__atomic_compare_exchange_n(slot, &expected, h, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE))
      return expected; // another thread made this node's handle first
  }
  return h;
}

tdr_dom *dom_handle_store(const tandrel_node *node) {
  if (!node) return nullptr;
  tdr_dom *s = tdr_doc_store_if_built(node->doc);
  return s && node->index < s->node_count ? s : nullptr;
}
