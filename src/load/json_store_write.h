// Writing JSON values into a document store, node by node.
//
// The JSON builder (a validated text) and the JSON tape's materialiser (a
// tape) make the same node records as every other road, and both run once
// per value, so the append and the placement are written out here rather
// than called: growth, root placement and refusals still go through the
// store's own functions (dom_grow_nodes, dom_place), which record why a
// build stopped. Placement is dom_place's: a key waits as its level's
// pending key and is linked together with its value.
//
// Node records:
//   [ ] / { }      sequence / mapping, flow bit, no style, tag id 0;
//   string         style 3 (double-quoted), plain bit clear, tag id 0 (str);
//   number,        style 1 with the plain bit, tag id from the store's
//   true/false/    schema (under core 1.2 it follows from the token's shape:
//   null           int without a fraction or exponent, float with one, bool,
//                  null).
#ifndef TANDREL_LOAD_JSON_STORE_WRITE_H
#define TANDREL_LOAD_JSON_STORE_WRITE_H

#include <cstdint>

#include "dom/dom_store.h"

constexpr uint8_t jw_flags(unsigned kind, unsigned style, unsigned bits) {
  return static_cast<uint8_t>(kind | style << TDR_NF_STYLE_SHIFT | bits);
}
inline constexpr uint8_t kJwSeqFlags = jw_flags(TDR_NODE_SEQUENCE, 0, TDR_NF_FLOW);
inline constexpr uint8_t kJwMapFlags = jw_flags(TDR_NODE_MAPPING, 0, TDR_NF_FLOW);
inline constexpr uint8_t kJwStringFlags =
    jw_flags(TDR_NODE_SCALAR, TANDREL_STYLE_DOUBLE_QUOTED, 0);
inline constexpr uint8_t kJwPlainFlags =
    jw_flags(TDR_NODE_SCALAR, TANDREL_STYLE_PLAIN, TDR_NF_PLAIN);

// Appends an unplaced node; TDR_NONE when the array cannot grow.
inline uint32_t jw_append(tdr_dom *s, uint8_t flags, tdr_strref value, uint8_t tag_id) {
  if (s->node_count >= s->node_cap && !dom_grow_nodes(s, 1)) return TDR_NONE;
  const uint32_t at = s->node_count++;
  tdr_dom_node &n = s->nodes[at];
  n.flags = flags;
  n.tag_id = tag_id;
  n.first_child = n.last_child = n.next_sibling = TDR_NONE;
  n.child_count = 0;
  n.alias_target = TDR_NONE;
  n.value = value;
  n.tag = tdr_strref{0, 0};
  n.anchor = tdr_strref{0, 0};
  return at;
}

inline void jw_link(tdr_dom *s, tdr_dom_node &parent, uint32_t child) {
  if (parent.last_child != TDR_NONE)
    s->nodes[parent.last_child].next_sibling = child;
  else
    parent.first_child = child;
  parent.last_child = child;
  parent.child_count++;
}

// dom_place, with the common cases written out. 0 or -1.
inline int jw_place(tdr_dom *s, uint32_t node) {
  if (s->depth == 0) return dom_place(s, node);
  const int32_t d = s->depth - 1;
  const uint32_t parent = s->stack[d];
  if (s->index) dom_index_drop(s, parent);
  tdr_dom_node &p = s->nodes[parent];
  if (dom_kind(p) != TDR_NODE_MAPPING) {
    if (p.child_count == UINT32_MAX) return dom_place(s, node); // refuses
    jw_link(s, p, node);
    return 0;
  }
  const uint32_t key = s->pending_key[d];
  if (key == TDR_NONE) {
    s->pending_key[d] = node; // linked together with its value
    return 0;
  }
  if (p.child_count >= UINT32_MAX - 1) return dom_place(s, node); // refuses
  s->pending_key[d] = TDR_NONE;
  jw_link(s, p, key);
  jw_link(s, p, node);
  return 0;
}

#endif // TANDREL_LOAD_JSON_STORE_WRITE_H
