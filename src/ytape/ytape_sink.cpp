// The tape sink: the event engine writing tape records instead of nodes.
//
// It takes every lane the engine offers: a `key: value` line becomes one
// pair record (three words when key and value lie in the text), `key:` one
// key word, `- item` one item word, a JSON-shaped flow collection one flow
// record; everything else arrives as events and becomes general or scalar
// records. Texts are never copied: spans point into the text, and texts
// outside it (folded scalars, decoded escapes, expanded tags) are recorded
// by address in the engine's pool, which the parse hands to the document
// with the tape.
//
// Every callback that stops the run records why in the tape first.
#include <cstring>

#include "ytape/ytape.h"
#include "ytape/ytape_write.h"

namespace {

inline tdr_ytape *T(void *ctx) { return static_cast<tdr_ytape *>(ctx); }

constexpr tdr_span kNoSpan{nullptr, 0};

} // namespace

int yt_on_event(void *ctx, const tdr_event *e) {
  tdr_ytape *t = T(ctx);
  if (e->kind >= TANDREL_EVENT_STREAM_START && e->kind <= TANDREL_EVENT_DOCUMENT_END) {
    if (yt_w_simple(t, e->kind) == 0) return 0;
    return yt_fail(t, TANDREL_E_NOMEM, e->start_line, e->start_column);
  }
  if (e->kind == 0 || e->kind > TANDREL_EVENT_ALIAS) return 0; // not event kinds: ignored
  return yt_w_event(t, e);
}

int yt_on_scalar(void *ctx, const tdr_span *value, const tdr_span *tag, const tdr_span *anchor,
                 uint32_t anchor_id, uint8_t tag_id, uint8_t style, uint8_t plain,
                 uint8_t flow, uint8_t in_input) {
  return yt_w_scalar(T(ctx), value ? *value : kNoSpan, tag ? *tag : kNoSpan,
                     anchor ? *anchor : kNoSpan, anchor_id, tag_id, style, plain, flow,
                     in_input);
}

int yt_on_block_open(void *ctx, const tdr_span *key, uint32_t line, uint32_t indent) {
  tdr_ytape *t = T(ctx);
  if (t->depth >= YT_MAX_DEPTH) return 0; // the engine's events report the depth
  if (yt_w_open(t, key ? *key : kNoSpan) < 0)
    return yt_fail(t, TANDREL_E_NOMEM, line, indent + 1);
  return 1;
}

int yt_on_block_item(void *ctx, const tdr_block_value *item) {
  tdr_ytape *t = T(ctx);
  return yt_w_item(t, item->value, item->in_input) < 0 ? -1 : 1;
}

int yt_on_block_pair(void *ctx, const tdr_span *key, const tdr_block_value *value,
                     uint32_t line, uint32_t indent, uint32_t value_column) {
  (void)value_column;
  tdr_ytape *t = T(ctx);
  // Only the three shapes the record knows; anything else goes as events.
  if (value->shape < TDR_BLOCK_PLAIN || value->shape > TDR_BLOCK_ANCHORED) return 0;
  if (yt_w_pair(t, key ? *key : kNoSpan, value) < 0)
    return yt_fail(t, TANDREL_E_NOMEM, line, indent + 1);
  return 1;
}

int yt_on_flow_build(void *ctx, const uint8_t *text, uint64_t start, uint64_t text_len,
                     uint32_t line, uint64_t line_start, const uint8_t *anchor,
                     uint64_t anchor_len, const uint8_t *tag, uint64_t tag_len,
                     uint32_t anchor_id, uint32_t max_depth, uint64_t *close_out) {
  (void)line_start;
  tdr_ytape *t = T(ctx);
  if (t->depth >= YT_MAX_DEPTH) return 0;
  int r = yt_flow_classify_record(t, text, start, text_len, tdr_span{anchor, anchor_len},
                                  tdr_span{tag, tag_len}, anchor_id, max_depth, close_out);
  if (r < 0) yt_fail(t, TANDREL_E_NOMEM, line, 0);
  return r;
}

int yt_on_flow_commit(void *ctx) {
  tdr_ytape *t = T(ctx);
  if (!t->flow_pending) return yt_fail(t, TANDREL_E_INTERNAL, 0, 0);
  t->flow_pending = 0; // the record is in place already
  return 1;
}

int yt_on_flow_rollback(void *ctx) {
  tdr_ytape *t = T(ctx);
  if (t->flow_pending) {
    t->flow_pending = 0;
    t->count = t->saved_count;
    t->nodes -= t->flow_nodes;
    t->arena_bytes -= t->flow_arena;
    yt_placed(t); // the collection is no longer in its parent
  }
  return 0;
}

void yt_sink_init(tdr_sink *sink, tdr_ytape *tape) {
  std::memset(sink, 0, sizeof *sink);
  sink->on_event = yt_on_event;
  sink->ctx = tape;
  sink->on_flow_build = yt_on_flow_build;
  sink->on_flow_commit = yt_on_flow_commit;
  sink->on_flow_rollback = yt_on_flow_rollback;
  sink->on_block_pair = yt_on_block_pair;
  sink->on_block_open = yt_on_block_open;
  sink->on_block_item = yt_on_block_item;
  sink->on_scalar = yt_on_scalar;
}
