// The iterator parser: one document's events per call.
//
// Each call runs the engine from the offset consumed so far, recording
// events until the first document end, where the sink stops the run. The
// engine's stop offset (the start of the line that ended the document) is
// where the next call begins, and its line number the next line base, so
// events carry the positions of a whole parse. The input checks and the
// line-break normalisation run once, in tandrel_iterparse_new, and the
// engine then parses the prepared text exactly as it is: every offset it
// reports is one in the text the iterator walks, and no call looks at more
// than the document it returns (plus the line that ends it), which keeps a
// long stream of small documents linear.
#include <cstdlib>
#include <cstring>

#include "engine/engine_input.h"
#include "frame/alloc.h"
#include "frame/error.h"
#include "frame/encoding.h"
#include "frame/pool.h"
#include "stream/stream.h"
#include "stream/stream_input.h"

struct tandrel_iterparse {
  const uint8_t *text; // the caller's text, or `owned`
  uint64_t len;
  uint8_t *owned; // the converted copy, when one was needed
  // The first character allowed only inside quoted scalars, UINT64_MAX for
  // none: each run is told where its next one lies.
  uint64_t quoted_only;
  uint64_t consumed;
  uint32_t line_base;
  bool finished;
  bool start_delivered;
  bool end_pending; // finished, the stream end not yet handed out
  int status;
  int line, column;
  tdr_engine *engine; // made by the first call, reused by every run
  tdr_rec_buf buf;    // the records of the latest run
  tandrel_event *out; // what tandrel_iterparse_next returns
  uint64_t out_capacity;
  tandrel_event lone[2];         // stream start and end on their own
  uint32_t end_line, end_column; // of the stream end, from the last run
};

namespace {

struct iter_ctx {
  tdr_rec_buf *buf;
  bool document_ended;
  bool stream_ended;
  uint32_t end_line, end_column;
};

// The sink: records like tdr_rec_on_event, except the stream events (the
// iterator makes those itself), and stops after the first document end.
int iter_on_event(void *ctx, const tdr_event *ev) {
  iter_ctx *c = static_cast<iter_ctx *>(ctx);
  if (ev->kind == TANDREL_EVENT_STREAM_START) return 0;
  if (ev->kind == TANDREL_EVENT_STREAM_END) {
    c->stream_ended = true;
    c->end_line = ev->start_line;
    c->end_column = ev->start_column;
    return 0;
  }
  int r = tdr_rec_on_event(c->buf, ev);
  if (r) return r;
  if (ev->kind != TANDREL_EVENT_DOCUMENT_END) return 0;
  c->document_ended = true;
  c->end_line = ev->start_line; // where the stream ends, if it ends here
  c->end_column = ev->start_column;
  return 1;
}

void stream_event(tandrel_event *out, uint32_t kind, uint32_t line, uint32_t column) {
  std::memset(out, 0, sizeof *out);
  out->kind = kind;
  out->start_line = out->end_line = line;
  out->start_column = out->end_column = column;
}

const tandrel_event *fail(tandrel_iterparse *it, int status) {
  it->finished = true;
  it->end_pending = false;
  it->status = status;
  if (status == TANDREL_ERR_NOMEM)
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
  return nullptr;
}

// Hands out the latest run's records, after the stream start on the first
// call.
const tandrel_event *deliver(tandrel_iterparse *it, uint64_t *count) {
  const uint64_t n = it->buf.count + (it->start_delivered ? 0 : 1);
  if (n > it->out_capacity) {
    uint64_t capacity = it->out_capacity ? it->out_capacity : 64;
    while (capacity < n) capacity *= 2;
    void *grown = capacity <= SIZE_MAX / sizeof(tandrel_event)
                      ? std::realloc(it->out, capacity * sizeof(tandrel_event))
                      : nullptr;
    if (!grown) return fail(it, TANDREL_ERR_NOMEM);
    it->out = static_cast<tandrel_event *>(grown);
    it->out_capacity = capacity;
  }
  uint64_t i = 0;
  if (!it->start_delivered) {
    stream_event(&it->out[i++], TANDREL_EVENT_STREAM_START, 1, 1);
    it->start_delivered = true;
  }
  for (uint64_t k = 0; k < it->buf.count; k++)
    tdr_rec_to_event(&it->buf.recs[k], it->buf.arena, &it->out[i++]);
  if (count) *count = n;
  return it->out;
}

// The stream end, with the stream start in front when no document came.
const tandrel_event *deliver_end(tandrel_iterparse *it, uint64_t *count) {
  it->end_pending = false;
  uint64_t n = 0;
  if (!it->start_delivered) {
    stream_event(&it->lone[n++], TANDREL_EVENT_STREAM_START, 1, 1);
    it->start_delivered = true;
  }
  stream_event(&it->lone[n++], TANDREL_EVENT_STREAM_END, it->end_line, it->end_column);
  if (count) *count = n;
  return it->lone;
}

} // namespace

extern "C" {

TANDREL_API tandrel_iterparse *tandrel_iterparse_new(const char *text, uint64_t len) {
  if (!text && len) return nullptr;
  tandrel_iterparse *it =
      static_cast<tandrel_iterparse *>(std::calloc(1, sizeof(tandrel_iterparse)));
  if (!it) return nullptr;
  // The same input checks as the document parse and the pull parser: NEL,
  // LS and PS are content (the core schema), and the characters YAML allows
  // only in quoted scalars are checked by the engine where they lie.
  tdr_input in;
  int status = tdr_input_prepare(reinterpret_cast<const uint8_t *>(text), len, 0, &in);
  if (status == TANDREL_ERR_NOMEM) {
    std::free(it);
    return nullptr;
  }
  it->text = in.text;
  it->len = in.len;
  it->owned = in.owned;
  in.owned = nullptr; // the iterator owns the copy now
  it->quoted_only = in.quoted_only;
  if (status != 0) {
    it->finished = true;
    it->status = status;
  }
  return it;
}

TANDREL_API const tandrel_event *tandrel_iterparse_next(tandrel_iterparse *it,
                                                        uint64_t *count) {
  if (count) *count = 0;
  if (!it) return nullptr;
  if (it->finished) return it->end_pending ? deliver_end(it, count) : nullptr;
  if (!it->engine) {
    it->engine = tdr_engine_create(&tdr_sys_allocator);
    if (!it->engine) return fail(it, TANDREL_ERR_NOMEM);
    tdr_engine_set_prenormalized(it->engine, 1); // tandrel_iterparse_new did it
  }
  tdr_rec_buf_reset(&it->buf);
  tdr_pool_reset(tdr_engine_pool(it->engine)); // the records hold copies
  tdr_engine_set_line_base(it->engine, it->line_base);
  iter_ctx ctx = {&it->buf, false, false, 0, 0};
  tdr_sink sink = {};
  sink.on_event = iter_on_event;
  sink.ctx = &ctx;
  const uint8_t *from = it->text ? it->text + it->consumed : nullptr;
  // Offsets of this run count from where it starts.
  if (it->quoted_only != UINT64_MAX && it->quoted_only < it->consumed)
    it->quoted_only = next_quoted_only(it->text, it->len, it->consumed);
  tdr_engine_set_quoted_only(it->engine, it->quoted_only == UINT64_MAX
                                             ? UINT64_MAX
                                             : it->quoted_only - it->consumed);
  int rc = engine_run_impl(it->engine, from, it->len - it->consumed, &sink, 1, 1);

  if (rc == 0 || (rc == -2 && ctx.document_ended)) {
    if (rc == 0) {
      // No document end: what was left held no document.
      it->finished = true;
      it->end_pending = true;
      it->end_line = ctx.end_line;
      it->end_column = ctx.end_column;
      return deliver_end(it, count);
    }
    const uint64_t stop = tdr_engine_offset(it->engine);
    if (stop == 0) { // a document takes at least one byte; never loop
      tdr_error_set(&tdr_tls_error, TANDREL_E_INTERNAL, 0, 0, it->consumed, nullptr);
      return fail(it, TANDREL_ERR_SYNTAX);
    }
    // A character allowed only inside quoted scalars that this document
    // held outside them: a whole run reports it at the end of the text, a
    // stopped run has to ask.
    if (tdr_engine_quoted_only_before(it->engine, stop) != 0) {
      const tdr_error *error = tdr_engine_error(it->engine);
      it->line = error->line;
      it->column = error->column;
      fail(it, TANDREL_ERR_ENCODING);
      return it->buf.count || !it->start_delivered ? deliver(it, count) : nullptr;
    }
    it->consumed += stop;
    it->line_base = tdr_engine_line(it->engine) - 1;
    if (it->consumed == it->len) {
      // The document ended with the text, perhaps in the middle of a line;
      // a run over the empty rest would put the stream end at a new line's
      // start. The stream ends where the document did.
      it->finished = true;
      it->end_pending = true;
      it->end_line = ctx.end_line;
      it->end_column = ctx.end_column;
    }
    return deliver(it, count);
  }

  // Rejected, or out of memory (a record that could not be stored, or the
  // engine's own kind-2 failure): the events before the failure are handed
  // out, and no stream end follows.
  it->status = tdr_stream_status(it->engine, rc, it->buf.out_of_memory);
  // Every rejection the engine positions (syntax, and the characters YAML
  // allows only inside quoted scalars) carries its line and column, as the
  // pull parser's does.
  if (it->status != TANDREL_OK && it->status != TANDREL_ERR_NOMEM) {
    const tdr_error *error = tdr_engine_error(it->engine);
    it->line = error->line;
    it->column = error->column;
  }
  it->finished = true;
  it->end_pending = false;
  if (it->buf.count || !it->start_delivered) return deliver(it, count);
  return nullptr;
}

TANDREL_API int tandrel_iterparse_status(tandrel_iterparse *it, int *line, int *column) {
  if (!it) return TANDREL_ERR_ARG;
  if (line) *line = it->line;
  if (column) *column = it->column;
  return it->status;
}

TANDREL_API void tandrel_iterparse_free(tandrel_iterparse *it) {
  if (!it) return;
  tdr_engine_destroy(it->engine);
  tdr_rec_buf_free(&it->buf);
  std::free(it->out);
  tdr_free(&tdr_sys_allocator, it->owned);
  std::free(it);
}

} // extern "C"
