// The flow lane: a JSON-shaped flow collection built in one call.
//
// When the engine meets `[` or `{` it offers the collection here before
// parsing it. The builder walks it with the JSON token walker and appends
// nodes as tokens come, speculatively: the collection node is pushed but
// not placed, and the node count and arena length are saved first. If the
// walker finds anything not shaped like JSON the build is undone and
// declined (the engine parses the collection itself); if it completes, the
// engine still decides, from what follows the closer, whether to keep it
// (commit places the collection) or not (rollback cuts the node count and
// the arena back, which drops every node and string of the build, since
// nothing outside the collection points into them).
//
// Depth. Nesting counts against one absolute budget shared with the
// engine: the walker may open only as many levels as remain below the
// engine's limit and the store's 1000, so a collection the lane accepts
// never has to be refused later, and a too-deep one is declined to the
// engine, which reports the depth error with its position.
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "json/json_walk.h"
#include "json/json_walk_step.h"
#include "tandrel.h"

namespace {

inline tdr_dom *S(void *ctx) { return static_cast<tdr_dom *>(ctx); }

constexpr tdr_span kNoSpan{nullptr, 0};

struct Saved {
  int32_t depth;
  uint32_t nodes;
  uint32_t arena;
};

inline void restore(tdr_dom *s, const Saved &v) {
  s->depth = v.depth;
  s->node_count = v.nodes;
  s->arena_len = v.arena;
}

// The token walk of the build: the JSON token walker's step (the same
// states, separators and acceptance as tdr_json_walk_next), compiled with
// numbers only recognised, never converted (the store keeps their text, and
// converting is most of a number-heavy walk) and white space skipped inline.
inline int walk_next(tdr_json_walker *w, tdr_json_token *t) {
  return tdr_jwalk::step<tdr_jwalk::ShapeNumbers>(w, t);
}

// A string token: the text between the quotes, referenced when it holds no
// escape, else decoded into the arena. TDR_NONE when memory ran out.
uint32_t string_scalar(tdr_dom *s, const uint8_t *text, const tdr_json_token &t) {
  uint64_t body = t.start + 1, body_len = t.end - 1 - body;
  if (!t.has_escape)
    return dom_new_scalar(s, tdr_span{text + body, body_len}, 1, kNoSpan, kNoSpan,
                          TANDREL_STYLE_DOUBLE_QUOTED, 0, 0, TDR_TAG_STR);
  // A decoded JSON string is never longer than its body.
  if (body_len > UINT32_MAX || !str_grow(s, body_len)) return TDR_NONE;
  uint32_t at = s->arena_len;
  uint32_t n = tdr_finish_double_into(text + body, 0, static_cast<uint32_t>(body_len),
                                      s->arena + at, static_cast<uint32_t>(body_len));
  uint32_t node =
      dom_open_node(s, TDR_NODE_SCALAR, kNoSpan, 0, TANDREL_STYLE_DOUBLE_QUOTED, 0, 0);
  if (node == TDR_NONE) return TDR_NONE;
  s->arena_len = at + n;
  s->nodes[node].value = n ? tdr_strref{at | TDR_STR_ARENA, n} : tdr_strref{0, 0};
  return node;
}

// A scalar token's node, appended and placed in the innermost open
// collection (the build pushed it, so depth > 0): what dom_new_scalar and
// dom_place make of it, inline, with the value referenced in the input when
// it lies there. A store whose reads built indexes, a full collection and a
// copied text take those operations themselves. The node, or TDR_NONE when
// memory ran out.
__attribute__((always_inline)) inline uint32_t token_scalar(tdr_dom *s, tdr_span v,
                                                            uint8_t style, uint8_t plain,
                                                            uint8_t tag_id) {
  const int32_t d = s->depth - 1;
  const uint32_t parent = s->stack[d];
  const uintptr_t base = reinterpret_cast<uintptr_t>(s->input);
  const uint64_t off = reinterpret_cast<uintptr_t>(v.ptr) - base;
  if (s->index || !s->input || reinterpret_cast<uintptr_t>(v.ptr) < base ||
      off > s->input_len || v.len > s->input_len - off || v.len == 0 ||
      s->nodes[parent].child_count >= UINT32_MAX - 1) {
    const uint32_t n = dom_new_scalar(s, v, 1, kNoSpan, kNoSpan, style, plain, 0, tag_id);
    return n == TDR_NONE || dom_place(s, n) < 0 ? TDR_NONE : n;
  }
  if (s->node_count >= s->node_cap && !dom_grow_nodes(s, 1)) return TDR_NONE;
  const uint32_t at = s->node_count++;
  tdr_dom_node &n = s->nodes[at];
  n.flags = static_cast<uint8_t>(TDR_NODE_SCALAR | ((style & 7) << TDR_NF_STYLE_SHIFT) |
                                 (plain ? TDR_NF_PLAIN : 0));
  n.tag_id = tag_id;
  n.first_child = n.last_child = n.next_sibling = TDR_NONE;
  n.child_count = 0;
  n.alias_target = TDR_NONE;
  n.value = tdr_strref{static_cast<uint32_t>(off), static_cast<uint32_t>(v.len)};
  n.tag = n.anchor = tdr_strref{0, 0};
  if (dom_kind(s->nodes[parent]) != TDR_NODE_MAPPING) {
    dom_link_child(s, parent, at);
  } else if (s->pending_key[d] == TDR_NONE) {
    s->pending_key[d] = at; // linked with its value
  } else {
    dom_link_child(s, parent, s->pending_key[d]);
    s->pending_key[d] = TDR_NONE;
    dom_link_child(s, parent, at);
  }
  return at;
}

} // namespace

int dom_on_flow_build(void *ctx, const uint8_t *text, uint64_t start, uint64_t text_len,
                      uint32_t line, uint64_t line_start, const uint8_t *anchor,
                      uint64_t anchor_len, const uint8_t *tag, uint64_t tag_len,
                      uint32_t anchor_id, uint32_t max_depth, uint64_t *close_out) {
  (void)line_start;
  tdr_dom *s = S(ctx);
  if (s->flow_pending) return dom_fail(s, TANDREL_E_INTERNAL, line, 0);
  if (!text || start >= text_len || (text[start] != '[' && text[start] != '{')) return 0;
  // The budget: the engine's limit and the store's, less what is open.
  int32_t limit = max_depth == 0 || max_depth > uint32_t{TDR_DOM_MAX_DEPTH}
                      ? TDR_DOM_MAX_DEPTH
                      : static_cast<int32_t>(max_depth);
  if (s->depth >= limit) return 0;

  const Saved saved{s->depth, s->node_count, s->arena_len};
  const bool map = text[start] == '{';
  uint32_t outer = dom_open_node(s, map ? TDR_NODE_MAPPING : TDR_NODE_SEQUENCE,
                                 tdr_span{tag, tag_len}, tdr_span{anchor, anchor_len}, 1, 0, 0,
                                 1);
  if (outer == TDR_NONE) {
    restore(s, saved);
    return dom_fail(s, TANDREL_E_NOMEM, line, 0);
  }
  dom_push(s, outer); // cannot fail: depth < limit <= 1000

  tdr_json_walker w;
  tdr_json_walk_begin(&w, text, text_len, start, limit - saved.depth);
  // The schema's tags of the two number shapes, asked once for the walk.
  const uint8_t int_tag = dom_number_tag(s, 0), float_tag = dom_number_tag(s, 1);

  for (;;) {
    tdr_json_token t;
    int r = walk_next(&w, &t);
    if (r == 2) {
      restore(s, saved);
      return 0; // not shaped like JSON: the engine parses it
    }
    if (t.kind == ']' || t.kind == '}') {
      dom_pop(s);
      if (r == 1) break; // the outer closer
      continue;
    }
    uint32_t n;
    if (t.kind == '[' || t.kind == '{') {
      // The walker's budget keeps this below the store's limit.
      n = dom_open_node(s, t.kind == '{' ? TDR_NODE_MAPPING : TDR_NODE_SEQUENCE, kNoSpan, 0, 0,
                        0, 1);
      if (n == TDR_NONE || dom_place(s, n) < 0 || dom_push(s, n) < 0) {
        restore(s, saved);
        return dom_fail(s, TANDREL_E_NOMEM, line, 0);
      }
      continue;
    }
    tdr_span v{text + t.start, t.end - t.start};
    if (t.kind == '"' && !t.has_escape)
      n = token_scalar(s, tdr_span{v.ptr + 1, v.len - 2}, TANDREL_STYLE_DOUBLE_QUOTED, 0,
                       TDR_TAG_STR);
    else if (t.kind == '"') {
      n = string_scalar(s, text, t); // decoded into the arena
      if (n != TDR_NONE && dom_place(s, n) < 0) n = TDR_NONE;
    } else if (t.kind == '#')
      n = token_scalar(s, v, TANDREL_STYLE_PLAIN, 1, t.is_float ? float_tag : int_tag);
    else // 'a': true, false, null
      n = token_scalar(s, v, TANDREL_STYLE_PLAIN, 1, dom_resolve(s, v.ptr, v.len));
    if (n == TDR_NONE) {
      restore(s, saved);
      return dom_fail(s, TANDREL_E_NOMEM, line, 0);
    }
  }

  s->depth = saved.depth;
  s->flow_pending = 1;
  s->flow_saved_nodes = saved.nodes;
  s->flow_saved_arena = saved.arena;
  s->flow_node = outer;
  s->flow_anchor_id = anchor_id;
  *close_out = w.end;
  return 1;
}

int dom_on_flow_commit(void *ctx) {
  tdr_dom *s = S(ctx);
  if (!s->flow_pending) return 0;
  s->flow_pending = 0;
  if (s->flow_anchor_id && dom_anchor_set(s, s->flow_anchor_id, s->flow_node) < 0) return -1;
  return dom_place(s, s->flow_node) < 0 ? -1 : 1;
}

int dom_on_flow_rollback(void *ctx) {
  tdr_dom *s = S(ctx);
  if (s->flow_pending) {
    s->flow_pending = 0;
    s->node_count = s->flow_saved_nodes;
    s->arena_len = s->flow_saved_arena;
  }
  return 0;
}
