// `<<` merge keys on strict JSON output.
//
// A mapping's merge key takes a mapping, or a sequence of mappings, and
// contributes their pairs under the YAML 1.1 rules: a key the mapping has
// itself keeps the mapping's value; among the merged mappings the first to
// have a key gives its value; a merged mapping's own merge keys apply to
// it first. The merged pairs take the place of the `<<` pair, so the pairs
// of `{a: 1, <<: *b, c: 2}` come out as a, then b's keys that are neither
// a nor c, then c.
//
// Keys are compared by their text, which is what they become in JSON
// (`1` and "1" are the same key there). Each mapping with merge keys is
// gathered into a pair list with two hash sets of key texts (its own keys,
// the merged ones so far), so merging stays linear in the pairs merged;
// the pairs count against the node budget as they are gathered.
#include <cstdlib>
#include <cstring>

#include "scalar/schema.h"
#include "emit/json_key_set.h"
#include "emit/json_strict.h"
#include "frame/alloc.h"

namespace {

// Merged mappings nest at most this deep (each level holds a pair list).
constexpr uint32_t kMaxMergeDepth = 64;

using KeySet = tdr_jw_key_set;

inline bool is_merge_word(const tdr_dom *d, const tdr_dom_node &k) {
  return dom_kind(k) == TDR_NODE_SCALAR && k.value.len == 2 &&
         std::memcmp(emit_str(d, k.value), "<<", 2) == 0;
}

// The scalar key node behind `k` (aliases followed); TDR_NONE, with the
// failure recorded, for a collection or a broken link.
uint32_t key_scalar(tdr_jw *j, uint32_t k) {
  const uint32_t r = jw_resolve(j->dom, k);
  if (r == TDR_NONE) {
    jw_fail(j, TDR_JW_BROKEN, k);
    return TDR_NONE;
  }
  if (dom_kind(j->dom->nodes[r]) != TDR_NODE_SCALAR) {
    jw_fail(j, TDR_JW_KEY_COLLECTION, k);
    return TDR_NONE;
  }
  return r;
}

struct Gather {
  tdr_jw *j;
  uint32_t stack[kMaxMergeDepth];
  uint32_t depth = 0;

  bool fail(uint8_t why, uint32_t node) {
    jw_fail(j, why, node);
    return false;
  }

  // The pairs of mapping `m` (merges applied) appended to `out`.
  bool pairs_of(uint32_t m, tdr_jw_pairs *out) {
    const tdr_dom *d = j->dom;
    const tdr_dom_node &map = d->nodes[m];
    if (!j->merge || !jw_has_merge(j, map)) {
      KeySet seen(d->allocator);
      uint32_t c = map.first_child;
      for (uint32_t left = map.child_count; left >= 2 && c < d->node_count; left -= 2) {
        const uint32_t v = d->nodes[c].next_sibling;
        if (v >= d->node_count) return fail(TDR_JW_BROKEN, m);
        const uint32_t k = key_scalar(j, c);
        if (k == TDR_NONE) return false;
        c = d->nodes[v].next_sibling;
        if (j->dedup) { // a repeated key: its first pair was kept
          const tdr_dom_node &kn = d->nodes[k];
          const uint8_t *t = emit_str(d, kn.value);
          const uint32_t h = KeySet::hash_of(t, kn.value.len);
          if (seen.contains(t, kn.value.len, h)) continue;
          if (!seen.add(t, kn.value.len, h)) return fail(TDR_JW_NOMEM, m);
        }
        if (!out->push({k, v})) return fail(TDR_JW_NOMEM, m);
      }
      return true;
    }
    for (uint32_t i = 0; i < depth; i++)
      if (stack[i] == m) return fail(TDR_JW_MERGE_LOOP, m);
    if (depth == kMaxMergeDepth) return fail(TDR_JW_MERGE_LOOP, m);
    stack[depth++] = m;
    const bool ok = merge(m, out);
    depth--;
    return ok;
  }

  bool merge(uint32_t m, tdr_jw_pairs *out) {
    const tdr_dom *d = j->dom;
    const tdr_dom_node &map = d->nodes[m];
    KeySet own(d->allocator), merged(d->allocator);
    // The mapping's own keys first: they win over every merged one.
    uint32_t c = map.first_child;
    for (uint32_t left = map.child_count; left >= 2 && c < d->node_count; left -= 2) {
      const uint32_t v = d->nodes[c].next_sibling;
      if (v >= d->node_count) return fail(TDR_JW_BROKEN, m);
      if (!jw_is_merge(j, c, v)) {
        const uint32_t k = key_scalar(j, c);
        if (k == TDR_NONE) return false;
        const tdr_dom_node &kn = d->nodes[k];
        const uint8_t *t = emit_str(d, kn.value);
        const uint32_t h = KeySet::hash_of(t, kn.value.len);
        if (!own.contains(t, kn.value.len, h) && !own.add(t, kn.value.len, h))
          return fail(TDR_JW_NOMEM, m);
      }
      c = d->nodes[v].next_sibling;
    }
    KeySet written(d->allocator); // own keys already written (repeats skipped)
    c = map.first_child;
    for (uint32_t left = map.child_count; left >= 2 && c < d->node_count; left -= 2) {
      const uint32_t v = d->nodes[c].next_sibling;
      if (!jw_is_merge(j, c, v)) {
        const uint32_t k = key_scalar(j, c);
        if (k == TDR_NONE) return false;
        if (j->dedup) {
          const tdr_dom_node &kn = d->nodes[k];
          const uint8_t *t = emit_str(d, kn.value);
          const uint32_t h = KeySet::hash_of(t, kn.value.len);
          if (written.contains(t, kn.value.len, h)) {
            c = d->nodes[v].next_sibling;
            continue;
          }
          if (!written.add(t, kn.value.len, h)) return fail(TDR_JW_NOMEM, m);
        }
        if (!out->push({k, v})) return fail(TDR_JW_NOMEM, m);
      } else if (!merge_value(v, own, merged, out)) {
        return false;
      }
      c = d->nodes[v].next_sibling;
    }
    return true;
  }

  // The sources of one `<<` value, in order.
  bool merge_value(uint32_t v, const KeySet &own, KeySet &merged, tdr_jw_pairs *out) {
    const tdr_dom *d = j->dom;
    const uint32_t r = jw_resolve(d, v);
    const tdr_dom_node &vn = d->nodes[r];
    if (dom_kind(vn) == TDR_NODE_MAPPING) return merge_source(r, own, merged, out);
    uint32_t c = vn.first_child;
    for (uint32_t left = vn.child_count; left && c < d->node_count; left--) {
      if (!merge_source(jw_resolve(d, c), own, merged, out)) return false;
      c = d->nodes[c].next_sibling;
    }
    return true;
  }

  bool merge_source(uint32_t s, const KeySet &own, KeySet &merged, tdr_jw_pairs *out) {
    const tdr_dom *d = j->dom;
    tdr_jw_pairs sub;
    sub.allocator = d->allocator;
    if (!pairs_of(s, &sub)) return false;
    j->nodes += sub.count;
    if (j->nodes > j->max_nodes) return fail(TDR_JW_BUDGET_NODES, s);
    for (uint32_t i = 0; i < sub.count; i++) {
      const tdr_dom_node &kn = d->nodes[sub.items[i].key];
      const uint8_t *t = emit_str(d, kn.value);
      const uint32_t h = KeySet::hash_of(t, kn.value.len);
      if (own.contains(t, kn.value.len, h) || merged.contains(t, kn.value.len, h)) continue;
      if (!merged.add(t, kn.value.len, h) || !out->push(sub.items[i]))
        return fail(TDR_JW_NOMEM, s);
    }
    return true;
  }
};

} // namespace

tdr_jw_pairs::~tdr_jw_pairs() { tdr_free(allocator, items); }

bool tdr_jw_pairs::push(tdr_jw_pair p) {
  if (count == cap) {
    const uint32_t grown = cap ? cap * 2 : 16;
    auto *fresh =
        static_cast<tdr_jw_pair *>(tdr_alloc(allocator, sizeof(tdr_jw_pair) * grown));
    if (!fresh) return false;
    if (count) std::memcpy(fresh, items, sizeof(tdr_jw_pair) * count);
    tdr_free(allocator, items);
    items = fresh;
    cap = grown;
  }
  items[count++] = p;
  return true;
}

bool jw_is_merge(const tdr_jw *j, uint32_t k, uint32_t v) {
  const tdr_dom *d = j->dom;
  if (k >= d->node_count || v >= d->node_count) return false;
  const tdr_dom_node &kn = d->nodes[k];
  if (!is_merge_word(d, kn)) return false;
  if (kn.tag_id != TDR_TAG_MERGE && !(dom_style(kn) == TANDREL_STYLE_PLAIN && kn.tag.len == 0))
    return false;
  const uint32_t r = jw_resolve(d, v);
  if (r == TDR_NONE) return false;
  const tdr_dom_node &vn = d->nodes[r];
  if (dom_kind(vn) == TDR_NODE_MAPPING) return true;
  if (dom_kind(vn) != TDR_NODE_SEQUENCE || vn.child_count == 0) return false;
  uint32_t c = vn.first_child;
  for (uint32_t left = vn.child_count; left; left--) {
    const uint32_t item = jw_resolve(d, c);
    if (item == TDR_NONE || dom_kind(d->nodes[item]) != TDR_NODE_MAPPING) return false;
    c = d->nodes[c].next_sibling;
  }
  return true;
}

bool jw_has_merge(const tdr_jw *j, const tdr_dom_node &m) {
  const tdr_dom *d = j->dom;
  uint32_t c = m.first_child;
  for (uint32_t left = m.child_count; left >= 2 && c < d->node_count; left -= 2) {
    const uint32_t v = d->nodes[c].next_sibling;
    if (v >= d->node_count) return false;
    if (is_merge_word(d, d->nodes[c]) && jw_is_merge(j, c, v)) return true;
    c = d->nodes[v].next_sibling;
  }
  return false;
}

bool jw_merge_pairs(tdr_jw *j, uint32_t m, tdr_jw_pairs *out) {
  Gather g{j, {}, 0};
  return g.pairs_of(m, out);
}

namespace {

// True when "<<" occurs in t[0 .. n): memchr for '<' runs vector-wide, and
// '<' is rare in data.
bool has_double_lt(const uint8_t *t, uint64_t n) {
  const uint8_t *end = t + n;
  for (const uint8_t *p = t; n >= 2 && p + 1 < end;) {
    p = static_cast<const uint8_t *>(std::memchr(p, '<', static_cast<size_t>(end - 1 - p)));
    if (!p) return false;
    if (p[1] == '<') return true;
    p++;
  }
  return false;
}

} // namespace

bool jw_store_has_merge_word(const tdr_dom *d) {
  // Every text of the store lies in its input or its arena, so a `<<`
  // anywhere is in one of the two: two scans are far cheaper than looking
  // at the keys of every mapping, and most documents have none.
  return (d->input && has_double_lt(d->input, d->input_len)) ||
         (d->arena && has_double_lt(d->arena, d->arena_len));
}
