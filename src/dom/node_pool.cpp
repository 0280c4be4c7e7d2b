// The node handle pool.
//
// One handle per node, made ahead of use. Handles live in pages of
// TDR_HPAGE_SLOTS records; page p holds the handles of nodes
// [p * TDR_HPAGE_SLOTS, (p + 1) * TDR_HPAGE_SLOTS), every record filled in
// (document, index) when the page is made, so the handle of node i is simply
//
//   dir->page[i >> TDR_HPAGE_SHIFT]->slot[i & (TDR_HPAGE_SLOTS - 1)]
//
// and every read of a node returns the same pointer. Handle memory is 24
// bytes per node of the pages a caller reached (the handle and its walk
// hint, node_handle.h), however often it reads.
//
// Pages are made on demand under the pool's mutex and published with a
// release store; a reader that finds its page takes no lock (acquire
// loads, see dom_handle_known in node_handle.h). The array of page pointers
// covers the node count and is replaced (the old one kept until the pool is
// released, pages shared by both) when mutation has added nodes beyond it.
// Pages are only released with the pool, so a handle's memory never moves.
#include <pthread.h>

#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dom/document.h"
#include "dom/node_handle.h"
#include "frame/alloc.h"

namespace {

// A directory covering at least `nodes` nodes, holding the pages of `old`
// (may be null). Called under the pool's mutex.
tdr_hdir *new_dir(const tandrel_allocator *a, tdr_hdir *old, uint64_t nodes) {
  uint64_t pages = (nodes + TDR_HPAGE_SLOTS - 1) >> TDR_HPAGE_SHIFT;
  if (pages == 0) pages = 1;
  if (old && pages < uint64_t{old->pages} * 2) pages = uint64_t{old->pages} * 2;
  auto *d = static_cast<tdr_hdir *>(
      tdr_alloc(a, offsetof(tdr_hdir, page) + pages * sizeof(tdr_hpage *)));
  if (!d) return nullptr;
  d->retired = old;
  d->pages = static_cast<uint32_t>(pages);
  for (uint64_t i = 0; i < pages; i++)
    d->page[i] = old && i < old->pages ? old->page[i] : nullptr;
  return d;
}

// Every slot of a new page: {doc, base + j, TDR_NONE}. With SSE2 one 16-byte
// store a slot, the index counted up in the upper half (the slot's second
// word is index | reserved << 32, and no index of the page wraps 32 bits).
void fill_slots(tdr_hpage *page, tandrel_document *doc, uint32_t base) {
#if defined(__SSE2__)
  if (base <= UINT32_MAX - TDR_HPAGE_SLOTS) {
    static_assert(offsetof(tandrel_node, index) == 8 && offsetof(tandrel_node, reserved) == 12,
                  "handle layout");
    __m128i v = _mm_set_epi64x(static_cast<int64_t>(base | uint64_t{TDR_NONE} << 32),
                               static_cast<int64_t>(reinterpret_cast<uintptr_t>(doc)));
    const __m128i step = _mm_set_epi64x(1, 0);
    for (uint32_t j = 0; j < TDR_HPAGE_SLOTS; j++) {
      _mm_store_si128(reinterpret_cast<__m128i *>(&page->slot[j]), v);
      v = _mm_add_epi64(v, step);
    }
    return;
  }
#endif
  tandrel_node h = {doc, base, TDR_NONE};
  for (uint32_t j = 0; j < TDR_HPAGE_SLOTS; j++, h.index++) page->slot[j] = h;
}

// The page of node `index`, made when missing; null when memory ran out.
// `nodes` is the store's node count (index is below it).
tdr_hpage *page_of(tdr_hpool *p, tandrel_document *doc, uint32_t index, uint32_t nodes) {
  const uint32_t pi = index >> TDR_HPAGE_SHIFT;
  pthread_mutex_lock(&p->mutex);
  tdr_hdir *d = p->dir;
  if (!d || pi >= d->pages) {
    tdr_hdir *grown = new_dir(p->allocator, d, nodes);
    if (grown) dom_store_release(&p->dir, grown);
    d = grown;
  }
  tdr_hpage *page = d ? d->page[pi] : nullptr;
  if (d && !page) {
    page = pi == 0 ? p->first_page
                   : static_cast<tdr_hpage *>(tdr_alloc(p->allocator, sizeof(tdr_hpage)));
    if (page) {
      const uint32_t base = pi << TDR_HPAGE_SHIFT;
      // Every byte of the hints is 0xFF (TDR_HINT_NONE).
      std::memset(page->walk, 0xFF, sizeof page->walk);
      fill_slots(page, doc, base);
      // Pages are shared by every directory: install in the newest one and
      // in the older ones a reader may still hold.
      dom_store_release(&d->page[pi], page);
      for (tdr_hdir *o = d->retired; o; o = o->retired)
        if (pi < o->pages && !o->page[pi]) dom_store_release(&o->page[pi], page);
    }
  }
  pthread_mutex_unlock(&p->mutex);
  return page;
}

} // namespace

tdr_hpool *tdr_hpool_create(const tandrel_allocator *allocator, uint64_t nodes) {
  if (!allocator) return nullptr;
  // One block: the pool, its first directory, then (16-byte aligned, as the
  // slot stores need) page 0.
  uint64_t pages = (nodes + TDR_HPAGE_SLOTS - 1) >> TDR_HPAGE_SHIFT;
  if (pages == 0) pages = 1;
  const uint64_t dir_at = (sizeof(tdr_hpool) + 15) & ~uint64_t{15};
  const uint64_t page_at =
      (dir_at + offsetof(tdr_hdir, page) + pages * sizeof(tdr_hpage *) + 15) & ~uint64_t{15};
  auto *block =
      static_cast<unsigned char *>(tdr_alloc(allocator, page_at + sizeof(tdr_hpage)));
  if (!block) return nullptr;
  auto *p = reinterpret_cast<tdr_hpool *>(block);
  p->allocator = allocator;
  auto *d = reinterpret_cast<tdr_hdir *>(block + dir_at);
  d->retired = nullptr;
  d->pages = static_cast<uint32_t>(pages);
  for (uint64_t i = 0; i < pages; i++) d->page[i] = nullptr;
  p->dir = d;
  p->first_dir = d;
  p->first_page = reinterpret_cast<tdr_hpage *>(block + page_at);
  if (pthread_mutex_init(&p->mutex, nullptr) != 0) {
    tdr_free(allocator, block);
    return nullptr;
  }
  return p;
}

void tdr_hpool_release(tdr_hpool *p) {
  if (!p) return;
  pthread_mutex_destroy(&p->mutex);
  if (tdr_hdir *d = p->dir) {
    // Pages are shared between directories: the newest holds them all.
    for (uint32_t i = 0; i < d->pages; i++)
      if (d->page[i] != p->first_page) tdr_free(p->allocator, d->page[i]);
    while (d) {
      tdr_hdir *older = d->retired;
      if (d != p->first_dir) tdr_free(p->allocator, d);
      d = older;
    }
  }
  tdr_free(p->allocator, p);
}

tandrel_node *tdr_handle_new(tandrel_document *doc, uint32_t index) {
  tdr_dom *s = tdr_doc_store_if_built(doc);
  if (!s || !s->mutex_ready || index >= s->node_count) return nullptr;
  if (tandrel_node *known = dom_handle_known(s, index)) return known;
  tdr_hpool *p = dom_load_acquire(&s->handles);
  if (!p) {
    // Created once, under the store's mutex; released before the pool is
    // used, so the two locks are never held together.
    pthread_mutex_lock(&s->mutex);
    p = s->handles;
    if (!p && (p = tdr_hpool_create(s->allocator, s->node_count)) != nullptr)
      dom_store_release(&s->handles, p);
    pthread_mutex_unlock(&s->mutex);
    if (!p) return nullptr;
  }
  tdr_hpage *page = page_of(p, doc, index, s->node_count);
  return page ? &page->slot[index & (TDR_HPAGE_SLOTS - 1)] : nullptr;
}

void dom_hint_clear(tdr_dom *s, uint32_t node) {
  if (node >= s->node_count) return;
  if (tandrel_node *h = dom_handle_known(s, node))
    __atomic_store_n(dom_hint_word(h), TDR_HINT_NONE, __ATOMIC_RELAXED);
}
