// Per-collection indexes: positional caches and key indexes.
//
// Layout and publication are described in node_handle.h. In short: the store
// has one table with a slot per node; a slot points to a DomAux record once
// a collection was indexed; the record points to the positional cache and
// the key index, each built under the store's mutex and published with a
// release store. Lookups that find what they need take no lock.
#include <cstring>

#include "dom/node_handle.h"
#include "frame/alloc.h"
#include "frame/nametab.h"

namespace {

struct DomAux {
  uint32_t *pos;  // [0] count, then the child indices; atomic
  uint32_t *keys; // [0] slot count g, [1] 1 when a repeated key was left
                  // out, then g {hash, node}; atomic
};

} // namespace

struct dom_index_table {
  uint32_t len;             // slots
  dom_index_table *retired; // next outgrown table
  DomAux **slot;            // `len` pointers right after the header; atomic
};

namespace {

// The aux record of `node` if one was published; no lock.
inline DomAux *aux_of(const tdr_dom *s, uint32_t node) {
  dom_index_table *t = dom_load_acquire(&s->index);
  if (!t || node >= t->len) return nullptr;
  return dom_load_acquire(&t->slot[node]);
}

// Under the store's mutex: the aux record of `node`, making the table and
// the record when needed; null when memory ran out.
DomAux *aux_make(tdr_dom *s, uint32_t node) {
  dom_index_table *t = s->index;
  if (!t || node >= t->len) {
    uint64_t len = t ? uint64_t{t->len} * 2 : 64;
    uint64_t want = uint64_t{s->node_count} > node ? s->node_count : uint64_t{node} + 1;
    while (len < want) len *= 2;
    if (len > UINT32_MAX) len = UINT32_MAX;
    auto *nt = static_cast<dom_index_table *>(
        dom_alloc_bytes(s, sizeof(dom_index_table) + len * sizeof(DomAux *)));
    if (!nt) return nullptr;
    nt->len = static_cast<uint32_t>(len);
    nt->slot = reinterpret_cast<DomAux **>(nt + 1);
    uint32_t old = t ? t->len : 0;
    for (uint32_t i = 0; i < old; i++) nt->slot[i] = t->slot[i];
    std::memset(nt->slot + old, 0, (len - old) * sizeof(DomAux *));
    // The old table may still be in a reader's hands: keep it until the
    // store goes.
    nt->retired = t;
    dom_store_release(&s->index, nt);
    t = nt;
  }
  DomAux *a = t->slot[node];
  if (!a) {
    // From the node pool: records are never released one by one, and only
    // index builds (under this mutex) use the pool once reads have begun.
    a = static_cast<DomAux *>(tdr_pool_alloc(s->node_pool, sizeof(DomAux)));
    if (!a) return nullptr;
    a->pos = nullptr;
    a->keys = nullptr;
    dom_store_release(&t->slot[node], a);
  }
  return a;
}

// Walks the child list of `node`, as far as its count, the list's end and
// the node array allow.
template <class F> inline void each_child(const tdr_dom *s, uint32_t node, F f) {
  const tdr_dom_node &n = s->nodes[node];
  uint32_t c = n.first_child;
  for (uint32_t k = 0; k < n.child_count && c < s->node_count; k++) {
    if (!f(k, c)) return;
    c = s->nodes[c].next_sibling;
  }
}

// Collections with at most this many children (a mapping of 8 pairs) are
// read by walking their list instead of through a positional cache.
constexpr uint32_t kShortList = 16;

uint32_t *pos_build(tdr_dom *s, uint32_t node) {
  pthread_mutex_lock(&s->mutex);
  DomAux *a = aux_make(s, node);
  uint32_t *pos = a ? a->pos : nullptr;
  if (a && !pos) {
    uint32_t count = s->nodes[node].child_count;
    pos = static_cast<uint32_t *>(dom_alloc_bytes(s, (uint64_t{count} + 1) * 4));
    if (pos) {
      uint32_t got = 0;
      each_child(s, node, [&](uint32_t k, uint32_t c) {
        pos[1 + k] = c;
        got = k + 1;
        return true;
      });
      pos[0] = got;
      dom_store_release(&a->pos, pos);
    }
  }
  pthread_mutex_unlock(&s->mutex);
  return pos;
}

inline uint32_t slot_count(uint32_t child_count) {
  uint64_t want = child_count & ~uint32_t{1};
  uint64_t g = 8;
  while (g < want) g *= 2;
  return g > (uint64_t{1} << 31) ? 0 : static_cast<uint32_t>(g);
}

inline uint32_t key_hash(const uint8_t *p, uint64_t n) { return tdr_view_hash(p, n) | 1; }

inline bool key_equal(const tdr_dom *s, uint32_t c, const uint8_t *key, uint64_t len) {
  const tdr_dom_node &k = s->nodes[c];
  return dom_kind(k) == TDR_NODE_SCALAR && k.value.len == len &&
         (len == 0 || std::memcmp(dom_str_ptr(s, k.value), key, len) == 0);
}

uint32_t *keys_build(tdr_dom *s, uint32_t node) {
  pthread_mutex_lock(&s->mutex);
  DomAux *a = aux_make(s, node);
  uint32_t *keys = a ? a->keys : nullptr;
  uint32_t g = slot_count(s->nodes[node].child_count);
  if (a && !keys && g) {
    keys = static_cast<uint32_t *>(dom_alloc_bytes(s, (uint64_t{g} + 1) * 8));
    if (keys) {
      keys[0] = g;
      keys[1] = 0;
      uint32_t *slots = keys + 2;
      for (uint32_t i = 0; i < g; i++) {
        slots[2 * i] = 0;
        slots[2 * i + 1] = TDR_NONE;
      }
      // Keys in document order, each text once: a key equal to one already
      // entered is left out, so lookups find the first and a mapping that
      // repeats one key (JSON allows it) keeps probe paths short instead of
      // piling every repeat into one cluster.
      each_child(s, node, [&](uint32_t k, uint32_t c) {
        const tdr_dom_node &key = s->nodes[c];
        if ((k & 1) || dom_kind(key) != TDR_NODE_SCALAR) return true;
        const uint8_t *text = dom_str_ptr(s, key.value);
        uint32_t h = key_hash(text, key.value.len);
        uint32_t i = h & (g - 1);
        for (; slots[2 * i + 1] != TDR_NONE; i = (i + 1) & (g - 1))
          if (slots[2 * i] == h && key_equal(s, slots[2 * i + 1], text, key.value.len)) {
            keys[1] = 1;
            return true;
          }
        slots[2 * i] = h;
        slots[2 * i + 1] = c;
        return true;
      });
      dom_store_release(&a->keys, keys);
    }
  }
  pthread_mutex_unlock(&s->mutex);
  return keys;
}

// Child i of `node` by walking its list; TDR_NONE past its end.
inline uint32_t walk_to(const tdr_dom *s, uint32_t node, uint64_t i) {
  uint32_t found = TDR_NONE;
  each_child(s, node, [&](uint32_t k, uint32_t c) {
    if (k != i) return true;
    found = c;
    return false;
  });
  return found;
}

} // namespace

int dom_pair_at(tdr_dom *s, uint32_t map, uint64_t i, uint32_t *key, uint32_t *value) {
  // i is compared before it is doubled, so no position wraps.
  if (i >= s->nodes[map].child_count / 2) return -1;
  const uint32_t k = dom_child_at(s, map, 2 * i);
  if (k == TDR_NONE) return -1;
  const uint32_t v = s->nodes[k].next_sibling;
  if (v >= s->node_count) return -1;
  *key = k;
  *value = v;
  return 0;
}

uint32_t dom_child_at(tdr_dom *s, uint32_t node, uint64_t i) {
  const tdr_dom_node &n = s->nodes[node];
  const uint32_t count = n.child_count;
  if (i >= count) return TDR_NONE;
  // The first child needs no walk and no cache: a walk by position starts
  // here, and most collections are never asked for more than that without
  // a walk hint.
  if (i == 0) return n.first_child < s->node_count ? n.first_child : TDR_NONE;

  // A short list is walked: a few steps over nodes that usually lie next to
  // each other cost less than finding (or building) its cache, and an
  // indexed walk of the whole collection stays within kShortList^2 / 2
  // steps.
  if (count <= kShortList) return walk_to(s, node, i);
  DomAux *a = aux_of(s, node);
  uint32_t *pos = a ? dom_load_acquire(&a->pos) : nullptr;
  if (!pos) pos = pos_build(s, node);
  if (pos) return i < pos[0] ? pos[1 + i] : TDR_NONE;
  // No memory for the cache: answer this call from the list; the next call
  // tries to build the cache again.
  return walk_to(s, node, i);
}

uint32_t dom_key_find(tdr_dom *s, uint32_t node, const uint8_t *key, uint64_t len) {
  if (len > UINT32_MAX) return TDR_NONE; // no text is that long
  DomAux *a = aux_of(s, node);
  uint32_t *keys = a ? dom_load_acquire(&a->keys) : nullptr;
  if (!keys) keys = keys_build(s, node);
  if (keys) {
    uint32_t g = keys[0];
    const uint32_t *slots = keys + 2;
    uint32_t h = key_hash(key, len);
    for (uint32_t i = h & (g - 1);; i = (i + 1) & (g - 1)) {
      uint32_t c = slots[2 * i + 1];
      if (c == TDR_NONE) return TDR_NONE; // a clean miss: no scan
      if (slots[2 * i] == h && c < s->node_count && key_equal(s, c, key, len)) return c;
    }
  }
  // The index could not be built: scan the keys.
  uint32_t found = TDR_NONE;
  each_child(s, node, [&](uint32_t k, uint32_t c) {
    if ((k & 1) || !key_equal(s, c, key, len)) return true;
    found = c;
    return false;
  });
  return found;
}

void dom_index_drop(tdr_dom *s, uint32_t node) {
  dom_hint_clear(s, node);
  dom_index_table *t = s->index;
  if (!t || node >= t->len || !t->slot[node]) return;
  DomAux *a = t->slot[node];
  tdr_free(s->allocator, a->pos);
  tdr_free(s->allocator, a->keys);
  a->pos = nullptr;
  a->keys = nullptr;
}

void dom_index_release(tdr_dom *s) {
  dom_index_table *t = s->index;
  if (t) {
    for (uint32_t i = 0; i < t->len; i++) {
      DomAux *a = t->slot[i];
      if (!a) continue;
      tdr_free(s->allocator, a->pos);
      tdr_free(s->allocator, a->keys);
    }
  }
  while (t) {
    dom_index_table *next = t->retired;
    tdr_free(s->allocator, t);
    t = next;
  }
  s->index = nullptr;
}

namespace {

// The aux record of a collection whose child list mutation changed, with
// its positional cache dropped (positions past the change are unknown);
// null when it was never indexed.
DomAux *changed(tdr_dom *s, uint32_t node) {
  dom_hint_clear(s, node);
  dom_index_table *t = s->index;
  if (!t || node >= t->len || !t->slot[node]) return nullptr;
  DomAux *a = t->slot[node];
  tdr_free(s->allocator, a->pos);
  a->pos = nullptr;
  return a;
}

} // namespace

void dom_index_key_added(tdr_dom *s, uint32_t map, uint32_t key) {
  DomAux *a = changed(s, map);
  if (!a) return;
  uint32_t *keys = a->keys;
  if (!keys) return;
  const uint32_t g = keys[0];
  // Keep the load at most one half (slots >= child count); past that the
  // index goes and the next lookup builds one twice the size, so a mapping
  // built key by key is re-indexed O(log n) times.
  // Collection and alias keys are never indexed.
  if (dom_kind(s->nodes[key]) != TDR_NODE_SCALAR) return;
  if (s->nodes[map].child_count > g) {
    tdr_free(s->allocator, keys);
    a->keys = nullptr;
    return;
  }
  // Appended last, so it lies after every equal key on its probe path and
  // first-wins lookups are unchanged.
  uint32_t *slots = keys + 2;
  const tdr_dom_node &k = s->nodes[key];
  uint32_t h = key_hash(dom_str_ptr(s, k.value), k.value.len);
  uint32_t i = h & (g - 1);
  while (slots[2 * i + 1] != TDR_NONE) i = (i + 1) & (g - 1);
  slots[2 * i] = h;
  slots[2 * i + 1] = key;
}

void dom_index_drop_positions(tdr_dom *s, uint32_t node) { changed(s, node); }

void dom_index_key_removed(tdr_dom *s, uint32_t map, uint32_t key) {
  DomAux *a = changed(s, map);
  if (!a) return;
  uint32_t *keys = a->keys;
  const tdr_dom_node &k = s->nodes[key];
  if (!keys || dom_kind(k) != TDR_NODE_SCALAR) return;
  if (keys[1]) {
    // A repeat of a removed key was left out of the index: the next lookup
    // builds it again and finds the repeat, now the first of its key.
    tdr_free(s->allocator, keys);
    a->keys = nullptr;
    return;
  }
  const uint32_t g = keys[0], mask = g - 1;
  uint32_t *slots = keys + 2;
  uint32_t i = key_hash(dom_str_ptr(s, k.value), k.value.len) & mask;
  while (slots[2 * i + 1] != key) {
    if (slots[2 * i + 1] == TDR_NONE) return; // never indexed
    i = (i + 1) & mask;
  }
  // Backward-shift deletion: the entries after the hole that may move into
  // it (their home slot is not in (hole, j]) move up, so every probe path
  // stays unbroken without tombstones. Entries only move towards their home
  // and never pass an entry with the same home, so among equal keys the
  // first still lies first on the path.
  for (uint32_t j = (i + 1) & mask; slots[2 * j + 1] != TDR_NONE; j = (j + 1) & mask) {
    const uint32_t home = slots[2 * j] & mask;
    const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots[2 * i] = slots[2 * j];
    slots[2 * i + 1] = slots[2 * j + 1];
    i = j;
  }
  slots[2 * i] = 0;
  slots[2 * i + 1] = TDR_NONE;
}
