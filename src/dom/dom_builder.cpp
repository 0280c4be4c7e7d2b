// The event builder: the store as a sink of the YAML event engine.
//
// The base layer is tdr_dom_on_event: one event, one step (a collection
// start appends, places and pushes a node; an end pops; a scalar or alias
// appends and places one). The scalar lane takes scalars as arguments
// instead of an event record, and the block lanes take whole `key: value`,
// `key:` and `- item` lines in one call, building exactly the nodes the
// events would have built. Failures return -1 with the reason recorded in
// store->fail (first failure wins), which is how the engine's caller tells
// out-of-memory and depth apart from a broken event stream.
#include <cstring>

#include "dom/dom_store.h"
#include "scalar/schema.h"

namespace {

inline tdr_dom *S(void *ctx) { return static_cast<tdr_dom *>(ctx); }

constexpr tdr_span kNoSpan{nullptr, 0};

// A scalar event, from separate fields: append, record its anchor, place.
int add_scalar(tdr_dom *s, tdr_span value, tdr_span tag, tdr_span anchor, uint32_t anchor_id,
               uint8_t tag_id, uint8_t style, uint8_t plain, uint8_t flow, uint8_t in_input,
               uint32_t line, uint32_t column) {
  uint32_t n = dom_new_scalar(s, value, in_input, tag, anchor, style, plain, flow, tag_id);
  if (n == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, column);
  if (anchor_id && dom_anchor_set(s, anchor_id, n) < 0) return -1;
  return dom_place(s, n);
}

// A plain scalar of a block lane: style 1, plain, no tag, the schema's id.
uint32_t lane_scalar(tdr_dom *s, tdr_span text, int in_input, tdr_span anchor) {
  return dom_new_scalar(s, text, in_input, kNoSpan, anchor, TANDREL_STYLE_PLAIN, 1, 0,
                        dom_resolve(s, text.ptr, text.len));
}

// The anchored node an alias refers to, or TDR_NONE when the id is unknown
// in this document.
inline uint32_t anchor_target(const tdr_dom *s, uint32_t id) {
  if (id == 0 || id > s->anchor_high) return TDR_NONE;
  return s->anchors[id - 1];
}

// Whether the next node placed is a key of the innermost open mapping.
inline bool dom_at_key(const tdr_dom *s) {
  return s->depth > 0 && dom_kind(s->nodes[s->stack[s->depth - 1]]) == TDR_NODE_MAPPING &&
         s->pending_key[s->depth - 1] == TDR_NONE;
}

// Enters the scalar key of event `e`; -1 with the failure recorded when the
// mapping already has it (same resolved tag, same text) or memory ran out.
int check_key(tdr_dom *s, const tdr_event *e) {
  tdr_keycheck_key key{e->value.ptr,
                       static_cast<uint32_t>(e->value.len),
                       e->start_line,
                       e->start_column,
                       e->tag_id,
                       e->tag.ptr,
                       static_cast<uint32_t>(e->tag.len)};
  tdr_keycheck_key first{};
  const int r = tdr_keycheck_add(s->keys, static_cast<uint32_t>(s->depth - 1), key, &first);
  if (r == 0) return 0;
  if (r < 0) return dom_fail(s, TANDREL_E_NOMEM, e->start_line, e->start_column);
  dom_fail(s, TANDREL_E_SYNTAX, e->start_line, e->start_column);
  if (s->fail.kind == TANDREL_E_SYNTAX && !s->fail.duplicate) {
    s->fail.duplicate = true;
    s->fail.dup_key = key;
    s->fail.dup_first = first;
  }
  return -1;
}

int on_event(tdr_dom *s, const tdr_event *e) {
  uint32_t line = e->start_line, col = e->start_column;
  switch (e->kind) {
  case TANDREL_EVENT_STREAM_START:
  case TANDREL_EVENT_DOCUMENT_START:
  case TANDREL_EVENT_DOCUMENT_END:
    dom_anchors_clear(s); // anchors do not cross documents
    return 0;
  case TANDREL_EVENT_STREAM_END: return 0;
  case TANDREL_EVENT_SEQUENCE_START:
  case TANDREL_EVENT_MAPPING_START: {
    if (s->depth >= TDR_DOM_MAX_DEPTH) return dom_fail(s, TANDREL_E_DEPTH, line, col);
    uint8_t kind = e->kind == TANDREL_EVENT_SEQUENCE_START ? TDR_NODE_SEQUENCE
                                                           : TDR_NODE_MAPPING;
    uint32_t n = dom_open_node(s, kind, e->tag, e->anchor, 1, e->style, e->plain, e->flow);
    if (n == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, col);
    s->nodes[n].tag_id = e->tag_id;
    if (e->anchor_id && dom_anchor_set(s, e->anchor_id, n) < 0) return -1;
    if (dom_place(s, n) < 0 || dom_push(s, n) < 0) return -1;
    if (s->keys && kind == TDR_NODE_MAPPING)
      tdr_keycheck_open(s->keys, static_cast<uint32_t>(s->depth - 1));
    return 0;
  }
  case TANDREL_EVENT_SEQUENCE_END:
  case TANDREL_EVENT_MAPPING_END: {
    if (s->depth <= 0) return dom_fail(s, TANDREL_E_INTERNAL, line, col);
    int32_t d = s->depth - 1;
    uint8_t want = e->kind == TANDREL_EVENT_SEQUENCE_END ? TDR_NODE_SEQUENCE
                                                         : TDR_NODE_MAPPING;
    // An end that does not match its start, or a mapping left with a key
    // and no value, would leave a tree that lies about its input.
    if (dom_kind(s->nodes[s->stack[d]]) != want || s->pending_key[d] != TDR_NONE)
      return dom_fail(s, TANDREL_E_INTERNAL, line, col);
    return dom_pop(s);
  }
  case TANDREL_EVENT_SCALAR:
    if (s->keys && dom_at_key(s) && check_key(s, e) < 0) return -1;
    return add_scalar(s, e->value, e->tag, e->anchor, e->anchor_id, e->tag_id, e->style,
                      e->plain, e->flow, e->in_input, line, col);
  case TANDREL_EVENT_ALIAS: {
    uint32_t target = anchor_target(s, e->anchor_id);
    if (target == TDR_NONE) return dom_fail(s, TANDREL_E_UNDEFINED_ALIAS, line, col);
    uint32_t n = TDR_NONE;
    tdr_strref v;
    if (dom_str_in(s, e->value, e->in_input, &v) == 0)
      n = dom_open_node(s, TDR_NODE_ALIAS, e->tag, e->anchor, 1, 0, 0, 0);
    if (n == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, col);
    s->nodes[n].value = v;
    s->nodes[n].alias_target = target;
    return dom_place(s, n);
  }
  default: return dom_fail(s, TANDREL_E_INTERNAL, line, col);
  }
}

} // namespace

int tdr_dom_on_event(void *ctx, const tdr_event *e) {
  tdr_dom *s = S(ctx);
  int rc = on_event(s, e);
  // Primitives deep down record failures without a position; the event
  // that failed has one.
  if (rc < 0) dom_fail(s, TANDREL_E_INTERNAL, e->start_line, e->start_column);
  return rc;
}

int dom_on_scalar(void *ctx, const tdr_span *value, const tdr_span *tag,
                  const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id, uint8_t style,
                  uint8_t plain, uint8_t flow, uint8_t in_input) {
  return add_scalar(S(ctx), value ? *value : kNoSpan, tag ? *tag : kNoSpan,
                    anchor ? *anchor : kNoSpan, anchor_id, tag_id, style, plain, flow,
                    in_input, 0, 0);
}

int dom_on_block_open(void *ctx, const tdr_span *key, uint32_t line, uint32_t indent) {
  tdr_dom *s = S(ctx);
  if (s->depth >= TDR_DOM_MAX_DEPTH) return 0; // the events report the depth
  uint32_t m = dom_open_node(s, TDR_NODE_MAPPING, kNoSpan, 0, 0, 0, 0);
  if (m == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, indent + 1);
  if (dom_place(s, m) < 0 || dom_push(s, m) < 0) return -1;
  // The mapping is placed now: from here on a failure must stop the run
  // (-1), never decline, or the engine would emit the mapping a second time.
  uint32_t k = lane_scalar(s, key ? *key : kNoSpan, 1, kNoSpan);
  if (k == TDR_NONE || dom_place(s, k) < 0) {
    dom_pop(s);
    return dom_fail(s, TANDREL_E_NOMEM, line, indent + 1);
  }
  return 1;
}

int dom_on_block_item(void *ctx, const tdr_block_value *item) {
  tdr_dom *s = S(ctx);
  if (item->shape != TDR_BLOCK_PLAIN) return 0; // only plain scalars come this way
  uint32_t n = lane_scalar(s, item->value, item->in_input, kNoSpan);
  if (n == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, 0, 0);
  return dom_place(s, n) < 0 ? -1 : 1;
}

int dom_on_block_pair(void *ctx, const tdr_span *key, const tdr_block_value *value,
                      uint32_t line, uint32_t indent, uint32_t value_column) {
  tdr_dom *s = S(ctx);
  uint32_t target = TDR_NONE;
  if (value->shape == TDR_BLOCK_ALIAS) {
    // Decline before anything is built: the alias event path then reports
    // the unknown anchor with its position.
    target = anchor_target(s, value->anchor_id);
    if (target == TDR_NONE) return 0;
  } else if (value->shape != TDR_BLOCK_PLAIN && value->shape != TDR_BLOCK_ANCHORED) {
    return 0;
  }
  uint32_t k = lane_scalar(s, key ? *key : kNoSpan, 1, kNoSpan);
  if (k == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, indent + 1);
  if (dom_place(s, k) < 0) return -1;
  uint32_t v;
  if (value->shape == TDR_BLOCK_ALIAS) {
    v = TDR_NONE;
    tdr_strref name;
    if (dom_str_in(s, value->value, 1, &name) == 0)
      v = dom_open_node(s, TDR_NODE_ALIAS, kNoSpan, 0, 0, 0, 0);
    if (v != TDR_NONE) {
      s->nodes[v].value = name;
      s->nodes[v].alias_target = target;
    }
  } else {
    tdr_span anchor = value->shape == TDR_BLOCK_ANCHORED ? value->anchor : kNoSpan;
    v = lane_scalar(s, value->value, value->in_input, anchor);
  }
  if (v == TDR_NONE) return dom_fail(s, TANDREL_E_NOMEM, line, value_column + 1);
  if (value->shape == TDR_BLOCK_ANCHORED && value->anchor_id &&
      dom_anchor_set(s, value->anchor_id, v) < 0)
    return -1;
  return dom_place(s, v) < 0 ? -1 : 1;
}

void dom_sink_init(tdr_sink *sink, tdr_dom *store, unsigned lanes) {
  std::memset(sink, 0, sizeof *sink);
  sink->on_event = tdr_dom_on_event;
  sink->ctx = store;
  if (lanes & TDR_DOM_LANE_SCALAR) sink->on_scalar = dom_on_scalar;
  if (lanes & TDR_DOM_LANE_BLOCK) {
    sink->on_block_open = dom_on_block_open;
    sink->on_block_pair = dom_on_block_pair;
    sink->on_block_item = dom_on_block_item;
  }
  if (lanes & TDR_DOM_LANE_FLOW) {
    sink->on_flow_build = dom_on_flow_build;
    sink->on_flow_commit = dom_on_flow_commit;
    sink->on_flow_rollback = dom_on_flow_rollback;
  }
}
