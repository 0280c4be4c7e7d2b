// Mutation bookkeeping and the tree operations every mutation is made of:
// the attach check, linking, unlinking, replacing, adding a root, and new
// scalars and texts. The rules they keep are described in dom/mutation.h.
//
// Subtree walks are iterative (an explicit stack of one entry per level),
// so no mutation recurses, and bounded: a walk that meets an index outside
// the store, more nodes than the store holds, or more levels than any tree
// may have reports broken links instead of running on.
#include <cstring>

#include "dom/mutation.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/alloc.h"

namespace {

// Deeper than any tree can be (1000 collections and a scalar in the
// innermost), with room to spare; only broken links get there.
constexpr uint32_t kWalkLevels = 1024;

inline bool is_collection(const tdr_dom_node &n) {
  uint8_t k = dom_kind(n);
  return k == TDR_NODE_SEQUENCE || k == TDR_NODE_MAPPING;
}

// Calls visit(node, depth below top) for every node of top's subtree in
// document order (top first, keys before their values). top's own siblings
// are not followed. False on broken links.
template <class F> bool walk(const tdr_dom *s, uint32_t top, F visit) {
  uint32_t stack[kWalkLevels]; // the node being visited on each level above
  uint32_t sp = 0;
  uint64_t steps = 0;
  uint32_t n = top;
  for (;;) {
    if (n >= s->node_count || ++steps > s->node_count) return false;
    visit(n, sp);
    const tdr_dom_node &r = s->nodes[n];
    if (r.first_child != TDR_NONE) {
      if (sp + 1 >= kWalkLevels) return false;
      stack[sp++] = n;
      n = r.first_child;
      continue;
    }
    for (;;) {
      if (sp == 0) return true;
      uint32_t next = s->nodes[n].next_sibling;
      if (next != TDR_NONE) {
        n = next;
        break;
      }
      n = stack[--sp];
    }
  }
}

inline void set_bit(tdr_dom *s, uint32_t n, bool on) {
  if (on)
    s->attached[n >> 3] = static_cast<uint8_t>(s->attached[n >> 3] | (1u << (n & 7)));
  else
    s->attached[n >> 3] = static_cast<uint8_t>(s->attached[n >> 3] & ~(1u << (n & 7)));
}

// Depths of top's subtree from `base` on. Only called on subtrees the
// attach check walked already, so the walk cannot fail here.
void set_depths(tdr_dom *s, uint32_t top, uint32_t base) {
  walk(s, top,
       [&](uint32_t n, uint32_t d) { s->depths[n] = static_cast<uint16_t>(base + d); });
}

// Collection levels of top's subtree: 0 for a scalar or alias, 1 for a
// collection of scalars, and so on. -1 on broken links; `cycle` is set when
// `watch` lies in the subtree.
int64_t levels(const tdr_dom *s, uint32_t top, uint32_t watch, bool *cycle) {
  int64_t most = 0;
  bool ok = walk(s, top, [&](uint32_t n, uint32_t d) {
    if (n == watch) *cycle = true;
    if (is_collection(s->nodes[n]) && d + 1 > most) most = d + 1;
  });
  return ok ? most : -1;
}

// Hangs `child` under `parent` in the bookkeeping: attached, with depths.
inline void mark_linked(tdr_dom *s, uint32_t parent, uint32_t child) {
  set_bit(s, child, true);
  set_depths(s, child, uint32_t{s->depths[parent]} + 1);
}

inline void mark_free(tdr_dom *s, uint32_t node) {
  set_bit(s, node, false);
  set_depths(s, node, 0);
}

} // namespace

int tdr_mut_book(tdr_dom *s) {
  const uint32_t need = s->node_count;
  const bool first = s->attached == nullptr;
  if (!first && s->book_cap >= need) return TDR_MUT_OK;
  uint64_t cap;
  if (s->book_cap == 0) {
    cap = need <= 64 ? 64 : 128;
  } else {
    cap = uint64_t{s->book_cap} * 2;
  }
  while (cap < need) cap *= 2;
  if (cap > 0xffffffffu) cap = 0xffffffffu;
  auto *bits = static_cast<uint8_t *>(tdr_alloc(s->allocator, cap / 8 + 1));
  auto *depths = static_cast<uint16_t *>(tdr_alloc(s->allocator, cap * sizeof(uint16_t)));
  if (!bits || !depths) {
    tdr_free(s->allocator, bits);
    tdr_free(s->allocator, depths);
    return TDR_MUT_NOMEM;
  }
  const uint64_t old = s->book_cap;
  std::memset(bits, 0, cap / 8 + 1);
  std::memset(depths, 0, cap * sizeof(uint16_t));
  if (old) {
    std::memcpy(bits, s->attached, old / 8 + 1);
    std::memcpy(depths, s->depths, old * sizeof(uint16_t));
  }
  tdr_free(s->allocator, s->attached);
  tdr_free(s->allocator, s->depths);
  s->attached = bits;
  s->depths = depths;
  s->book_cap = static_cast<uint32_t>(cap);
  if (first) {
    // Everything a builder placed hangs under a root. From here on nodes
    // are only made by mutation, which keeps the bits itself.
    for (uint32_t r = 0; r < s->root_count; r++) {
      walk(s, s->roots[r], [&](uint32_t n, uint32_t d) {
        set_bit(s, n, true);
        s->depths[n] = static_cast<uint16_t>(d);
      });
    }
    // The growth limits that guard a parse against hostile input (counted
    // from the length of the text) would cap what a caller may add to a
    // parsed document; the store now grows on demand like a new one.
    s->input_len = 0;
  }
  return TDR_MUT_OK;
}

bool tdr_mut_attached(const tdr_dom *s, uint32_t n) {
  return n < s->book_cap && (s->attached[n >> 3] >> (n & 7)) & 1;
}

uint32_t tdr_mut_depth(const tdr_dom *s, uint32_t n) {
  return n < s->book_cap ? s->depths[n] : 0;
}

int tdr_mut_attach_ok(const tdr_dom *s, uint32_t parent, uint32_t child) {
  if (child >= s->node_count || tdr_mut_attached(s, child)) return TDR_MUT_TAKEN;
  if (child == parent) return TDR_MUT_CYCLE;
  bool cycle = false;
  int64_t lv = levels(s, child, parent, &cycle);
  if (lv < 0) return TDR_MUT_BROKEN;
  if (cycle) return TDR_MUT_CYCLE;
  // The parent is a collection: it and the collections above it are depth
  // + 1 levels; the child's subtree adds its own.
  if (int64_t{tdr_mut_depth(s, parent)} + 1 + lv > TDR_DOM_MAX_DEPTH) return TDR_MUT_DEEP;
  return TDR_MUT_OK;
}

int tdr_mut_link(tdr_dom *s, uint32_t parent, uint32_t child) {
  if (s->nodes[parent].child_count == UINT32_MAX) return TDR_MUT_BROKEN;
  dom_link_child(s, parent, child);
  mark_linked(s, parent, child);
  dom_index_drop(s, parent);
  return TDR_MUT_OK;
}

int tdr_mut_link_pair(tdr_dom *s, uint32_t map, uint32_t key, uint32_t value) {
  if (s->nodes[map].child_count >= UINT32_MAX - 1) return TDR_MUT_BROKEN;
  dom_link_child(s, map, key);
  dom_link_child(s, map, value);
  mark_linked(s, map, key);
  mark_linked(s, map, value);
  dom_index_key_added(s, map, key);
  return TDR_MUT_OK;
}

void tdr_mut_unlink(tdr_dom *s, uint32_t parent, uint32_t prev, uint32_t child) {
  tdr_dom_node &p = s->nodes[parent];
  tdr_dom_node &c = s->nodes[child];
  if (prev == TDR_NONE)
    p.first_child = c.next_sibling;
  else
    s->nodes[prev].next_sibling = c.next_sibling;
  if (p.last_child == child) p.last_child = prev;
  c.next_sibling = TDR_NONE;
  p.child_count--;
  mark_free(s, child);
  // Key indexes are kept by the caller (a removed pair's key leaves it
  // through dom_index_key_removed); positions all shift.
  dom_index_drop_positions(s, parent);
}

void tdr_mut_replace(tdr_dom *s, uint32_t parent, uint32_t prev, uint32_t old,
                     uint32_t fresh) {
  tdr_dom_node &p = s->nodes[parent];
  s->nodes[fresh].next_sibling = s->nodes[old].next_sibling;
  if (prev == TDR_NONE)
    p.first_child = fresh;
  else
    s->nodes[prev].next_sibling = fresh;
  if (p.last_child == old) p.last_child = fresh;
  s->nodes[old].next_sibling = TDR_NONE;
  mark_free(s, old);
  mark_linked(s, parent, fresh);
  // The keys are the same keys: only positions changed.
  dom_index_drop_positions(s, parent);
}

int tdr_mut_add_root(tdr_dom *s, uint32_t node) {
  if (node >= s->node_count || tdr_mut_attached(s, node)) return TDR_MUT_TAKEN;
  bool cycle = false;
  int64_t lv = levels(s, node, TDR_NONE, &cycle);
  if (lv < 0) return TDR_MUT_BROKEN;
  if (lv > TDR_DOM_MAX_DEPTH) return TDR_MUT_DEEP;
  if (!dom_grow_docs(s)) return TDR_MUT_NOMEM;
  set_bit(s, node, true);
  set_depths(s, node, 0);
  s->roots[s->root_count++] = node;
  return TDR_MUT_OK;
}

int tdr_mut_text(tdr_dom *s, const char *text, uint64_t len, tdr_strref *out) {
  if (len == 0) {
    *out = tdr_strref{0, 0};
    return TDR_MUT_OK;
  }
  // Bounded before any arithmetic: positions have 31 bits.
  if (len > TDR_DOM_MAX_ARENA - s->arena_len) return TDR_MUT_NOMEM;
  // The text may be one the store handed out from its own arena, which
  // moves when it grows: keep its offset, not its address.
  const auto *p = reinterpret_cast<const uint8_t *>(text);
  const bool own = s->arena && p >= s->arena && p < s->arena + s->arena_len;
  const uint64_t off = own ? static_cast<uint64_t>(p - s->arena) : 0;
  if (!str_grow(s, len)) return TDR_MUT_NOMEM;
  if (own) p = s->arena + off;
  const uint32_t at = s->arena_len;
  std::memmove(s->arena + at, p, len);
  s->arena_len = static_cast<uint32_t>(at + len);
  *out = tdr_strref{at | TDR_STR_ARENA, static_cast<uint32_t>(len)};
  return TDR_MUT_OK;
}

uint32_t tdr_mut_scalar(tdr_dom *s, const char *text, uint64_t len, int style) {
  if (style < 0 || style > TANDREL_STYLE_FOLDED) return TDR_NONE;
  if (!dom_grow_nodes(s, 1)) return TDR_NONE;
  tdr_strref v;
  if (tdr_mut_text(s, text, len, &v) != TDR_MUT_OK) return TDR_NONE;
  const bool plain = style == TANDREL_STYLE_PLAIN;
  uint32_t n = dom_open_node(s, TDR_NODE_SCALAR, tdr_span{nullptr, 0}, 0,
                             static_cast<uint8_t>(style), plain, 0);
  if (n == TDR_NONE) return TDR_NONE;
  s->nodes[n].value = v;
  // New plain scalars are typed by the core 1.2 schema, whatever schema
  // the document was read with; the emitter quotes them where the
  // document's own schema would read them otherwise.
  const tdr_schema &core = tdr_schema_core12;
  s->nodes[n].tag_id =
      plain ? core.resolve(core.user, reinterpret_cast<const char *>(dom_str_ptr(s, v)), v.len)
            : TDR_TAG_STR;
  return n;
}

uint32_t tdr_mut_map_find(tdr_dom *s, uint32_t map, const char *text, uint64_t len) {
  return dom_key_find(s, map, reinterpret_cast<const uint8_t *>(text), len);
}
