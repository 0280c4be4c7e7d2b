// The push parser: engine events translated one by one into public events
// and handed to the caller's function. Zero-copy: every text points into the
// parsed text or the engine's pool, which is why the record is valid only
// during the call.
#include "engine/engine_input.h"
#include "stream/stream.h"

namespace {

struct push_ctx {
  int (*callback)(void *user, const tandrel_event *event);
  void *user;
};

const char *text_of(const tdr_span &span) {
  return span.len ? reinterpret_cast<const char *>(span.ptr) : nullptr;
}

int push_on_event(void *ctx, const tdr_event *ev) {
  const push_ctx *push = static_cast<const push_ctx *>(ctx);
  const uint32_t kind = ev->kind;
  if (kind - 1u >= static_cast<uint32_t>(TANDREL_EVENT_ALIAS)) return 0; // 0 or unknown
  // Every field is written one by one: a zero-initialised record compiles
  // to a block clear on every event, a measurable share of a push parse.
  // Style and plain belong to scalars, the explicit flag to document
  // boundaries; the other kinds report 0 there.
  const bool scalar = kind == TANDREL_EVENT_SCALAR;
  const bool doc = kind == TANDREL_EVENT_DOCUMENT_START || kind == TANDREL_EVENT_DOCUMENT_END;
  tandrel_event out;
  out.kind = kind;
  out.style = scalar ? ev->style : 0;
  out.plain = scalar ? ev->plain : 0;
  out.explicit_ = doc && ev->style == 1;
  out.end_line = 0;
  out.end_column = 0;
  out.flow = ev->flow;
  out.value = text_of(ev->value);
  out.value_len = ev->value.len;
  out.anchor = text_of(ev->anchor);
  out.anchor_len = ev->anchor.len;
  out.tag = text_of(ev->tag);
  out.tag_len = ev->tag.len;
  out.start_line = ev->start_line;
  out.start_column = ev->start_column;
  return push->callback(push->user, &out);
}

} // namespace

extern "C" TANDREL_API int tandrel_push_parse(const char *text, uint64_t len,
                                              int (*callback)(void *user,
                                                              const tandrel_event *event),
                                              void *user) {
  if ((!text && len) || !callback) return TANDREL_ERR_ARG;
  // The same input checks as the document parse: no event is delivered for
  // bytes that tandrel_parse would refuse.
  tdr_input in;
  if (int refused = tdr_input_prepare(reinterpret_cast<const uint8_t *>(text), len, 0, &in))
    return refused;
  const uint8_t *bytes = in.text;
  len = in.len;
  tdr_engine *engine = tdr_stream_engine_new(bytes, len);
  if (!engine) return TANDREL_ERR_NOMEM;
  tdr_engine_set_quoted_only(engine, in.quoted_only);
  // The public event has no tag id: settling one per scalar would be wasted.
  tdr_engine_set_tag_ids(engine, 0);
  push_ctx ctx = {callback, user};
  tdr_sink sink = {};
  sink.on_event = push_on_event;
  sink.ctx = &ctx;
  int rc = engine_run_impl(engine, bytes, len, &sink, 1, 1);
  int status = tdr_stream_status(engine, rc, false);
  tdr_engine_destroy(engine);
  return status;
}
