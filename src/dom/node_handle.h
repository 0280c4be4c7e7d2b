// Node handles: what tandrel_node is, how handles are made, and the
// per-collection indexes behind indexed access and key lookup.
//
// A handle is a 16-byte record {document, node index}. Each node
// has one handle, made with the others of its page (node_pool.cpp) the
// first time a node of that page is asked for, and kept until the document
// is freed: every read of a node returns the same pointer. Finding a made
// handle is three acquire loads and no lock (dom_handle_known), or none for
// a node of the page of the handle in hand; only making a page takes the
// pool's mutex.
//
// Indexed access (seq_at, map_at) and key lookup (map_get) use indexes kept
// per collection, so a caller that walks nested collections by position
// costs one list walk per collection, never one per access. The store holds
// one table with a slot per node; a slot points to the collection's indexes
// once one was asked for:
//
//   positional cache  u32 count, then the child indices in order;
//   key index         u32 slot count g (a power of two, g >= child count,
//                     so the load stays at most 1/2), then g slots of
//                     {hash | 1, key node} (key node TDR_NONE = empty).
//
// Indexes are built under the store's mutex and published with a release
// store; a read finds a built index with acquire loads and no lock. A table
// that must grow (nodes were added by mutation) is replaced, never freed
// while the store lives, so a reader holding the old one stays safe. When an
// index cannot be allocated, that one call answers by walking the child list
// and the next call tries again.
#ifndef TANDREL_DOM_NODE_HANDLE_H
#define TANDREL_DOM_NODE_HANDLE_H

#include <pthread.h>

#include <cstdint>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "tandrel.h"

struct alignas(16) tandrel_node {
  tandrel_document *doc;
  uint32_t index;
  uint32_t reserved; // always TDR_NONE
};
static_assert(sizeof(tandrel_node) == 16, "handle layout");

// Handle pages: the handles of nodes [p * TDR_HPAGE_SLOTS, ...) of page p.
inline constexpr uint32_t TDR_HPAGE_SHIFT = 8;
inline constexpr uint32_t TDR_HPAGE_SLOTS = 1u << TDR_HPAGE_SHIFT;
struct tdr_hpage {
  tandrel_node slot[TDR_HPAGE_SLOTS];
  // The walk hint of each collection: the child last answered by a
  // positional read and its position, child | position << 32, or
  // TDR_HINT_NONE (atomic; see dom_hint_* below).
  uint64_t walk[TDR_HPAGE_SLOTS];
};
inline constexpr uint64_t TDR_HINT_NONE = ~uint64_t{0};
// The page pointers covering nodes [0, pages * TDR_HPAGE_SLOTS); entries
// are null until made (atomic).
struct tdr_hdir {
  tdr_hdir *retired; // the directory this one replaced
  uint32_t pages;
  tdr_hpage *page[1]; // `pages` entries
};
struct tdr_hpool {
  const tandrel_allocator *allocator;
  tdr_hdir *dir; // atomic: written under `mutex`, read without it
  pthread_mutex_t mutex;
  // The pool's own block also holds its first directory and the memory of
  // page 0 (the root's page, which nearly every reader reaches): they are
  // released with the pool, not on their own.
  tdr_hdir *first_dir;
  tdr_hpage *first_page;
};

// The handle pool, with a directory covering `nodes` nodes. Null allocator
// or a failure: null.
tdr_hpool *tdr_hpool_create(const tandrel_allocator *allocator, uint64_t nodes);
// Releases every block, the mutex and the record. Null is ignored.
void tdr_hpool_release(tdr_hpool *pool);

// A handle on node `index` of `doc`, whose store must exist; null when it
// does not or an allocation fails.
tandrel_node *tdr_handle_new(tandrel_document *doc, uint32_t index);
// The handle of node `index` (below the node count) of store `s` when its
// page is made, else null. No lock.
inline tandrel_node *dom_handle_known(const tdr_dom *s, uint32_t index) {
  const tdr_hpool *p = dom_load_acquire(&s->handles);
  if (!p) return nullptr;
  const tdr_hdir *d = dom_load_acquire(&p->dir);
  const uint32_t pi = index >> TDR_HPAGE_SHIFT;
  if (!d || pi >= d->pages) return nullptr;
  tdr_hpage *page = dom_load_acquire(&d->page[pi]);
  return page ? &page->slot[index & (TDR_HPAGE_SLOTS - 1)] : nullptr;
}

// A handle on `index` in the document of `handle`, whose store is `s`.
inline tandrel_node *wrap(const tandrel_node *handle, const tdr_dom *s, uint32_t index) {
  // Every handle is its page's slot: a node of the same page is found from
  // the handle in hand (children usually lie right after their parent).
  if (((index ^ handle->index) >> TDR_HPAGE_SHIFT) == 0 && index < s->node_count)
    return const_cast<tandrel_node *>(handle) + (int64_t{index} - int64_t{handle->index});
  if (index < s->node_count)
    if (tandrel_node *known = dom_handle_known(s, index)) return known;
  return tdr_handle_new(handle->doc, index);
}
inline tandrel_node *wrap(const tandrel_node *handle, uint32_t index) {
  return tdr_handle_new(handle->doc, index);
}

// Walk hints. A positional read that answers child c at position i of
// collection C records (c, i) as C's hint, one 64-bit word beside C's
// handle in its page. The next read of C at i + 1 loads the word, checks
// that its position is i, and steps to c's next sibling: a loop over
// positions costs one load and one step per read, with no index built and
// no other handle looked up. The pair is one word, so a reader never sees
// a child with another write's position; every pair written is true of the
// child lists as they are, so racing readers can only miss, never be
// misled. Mutation, which changes lists and never overlaps reads, clears
// the hint of every collection it changes (dom_hint_clear).
inline uint64_t *dom_hint_word(const tandrel_node *c) {
  const uint32_t j = c->index & (TDR_HPAGE_SLOTS - 1);
  tdr_hpage *page = reinterpret_cast<tdr_hpage *>(const_cast<tandrel_node *>(c) - j);
  return &page->walk[j];
}
// The child at position i > 0 of collection handle `c` (not an alias) by
// its hint, or TDR_NONE.
inline uint32_t dom_hint_child(const tdr_dom *s, const tandrel_node *c, uint64_t i) {
  const uint64_t w = __atomic_load_n(dom_hint_word(c), __ATOMIC_RELAXED);
  const uint32_t last = static_cast<uint32_t>(w);
  if ((w >> 32) != i - 1 || last >= s->node_count) return TDR_NONE;
  const uint32_t next = s->nodes[last].next_sibling;
  return next < s->node_count ? next : TDR_NONE;
}
// Records child node `child` at position i of collection handle `c`.
inline void dom_hint_note(const tandrel_node *c, uint32_t child, uint64_t i) {
  if (i >= TDR_NONE) return;
  __atomic_store_n(dom_hint_word(c), uint64_t{child} | i << 32, __ATOMIC_RELAXED);
}
// Forgets the hint of collection `node` (its child list changed).
void dom_hint_clear(tdr_dom *store, uint32_t node);

// The store of a valid handle (non-null, document with a store, index below
// the node count), else null.
inline tdr_dom *dom_handle_store(const tandrel_node *node) {
  if (!node) return nullptr;
  tdr_dom *s = tdr_doc_store_if_built(node->doc);
  return s && node->index < s->node_count ? s : nullptr;
}

// The node an alias refers to (following a chain of aliases, which only a
// mutation can make), or `index` itself when it is no alias. Typed readers
// and navigation look through aliases with it; a broken target stops at the
// alias.
inline uint32_t dom_through_alias(const tdr_dom *s, uint32_t index) {
  for (int steps = 0; steps < 64; steps++) {
    const tdr_dom_node &n = s->nodes[index];
    if (dom_kind(n) != TDR_NODE_ALIAS || n.alias_target >= s->node_count) break;
    index = n.alias_target;
  }
  return index;
}

// Positional access: the index of child `i` of collection `node`, or
// TDR_NONE when i is not below the number of children the list holds.
uint32_t dom_child_at(tdr_dom *store, uint32_t node, uint64_t i);
// Pair i of mapping `map`: its key and value nodes, 0; -1 when i is not
// below the pair count or the list is shorter.
int dom_pair_at(tdr_dom *store, uint32_t map, uint64_t i, uint32_t *key, uint32_t *value);
// Key lookup: the first scalar key of mapping `node` whose text is exactly
// key[0 .. len), or TDR_NONE.
uint32_t dom_key_find(tdr_dom *store, uint32_t node, const uint8_t *key, uint64_t len);

// Mutation appended the pair (key, value) to mapping `map`: drops its
// positional cache and enters a scalar key into its key index when one is
// built and has room (else drops the index for the next lookup to rebuild).
// Must not overlap reads of the store.
void dom_index_key_added(tdr_dom *store, uint32_t map, uint32_t key);

// Mutation is removing the pair of scalar key `key` from mapping `map`
// (call before the key's text changes): drops the positional cache and
// takes the key out of the key index, which stays usable. Must not overlap
// reads of the store.
void dom_index_key_removed(tdr_dom *store, uint32_t map, uint32_t key);

// A child of `node` was replaced: drops its positional cache only (its keys
// are unchanged). Must not overlap reads of the store.
void dom_index_drop_positions(tdr_dom *store, uint32_t node);

// Releases every index and table; used by tdr_dom_destroy.
void dom_index_release(tdr_dom *store);

#endif
