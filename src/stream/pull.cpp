// The pull parser: one engine run records the whole event stream, then the
// records are handed out in order. The engine is gone before tandrel_pull_new
// returns, so a pull object holds only its records and their arena.
#include <cstdlib>

#include "engine/engine_input.h"
#include "stream/stream.h"

struct tandrel_pull {
  tdr_rec_buf buf;
  uint64_t next; // index of the next record to hand out
  int status;    // 0, 1 rejected, 2 out of memory
  int line, column;
  tandrel_event event; // what tandrel_pull_next returns
};

extern "C" {

TANDREL_API tandrel_pull *tandrel_pull_new(const char *text, uint64_t len) {
  if (!text && len) return nullptr;
  tandrel_pull *pull = static_cast<tandrel_pull *>(std::calloc(1, sizeof(tandrel_pull)));
  if (!pull) return nullptr;
  // The same input checks as the document parse; a refused text gives a
  // pull object without events and the encoding status.
  tdr_input in;
  if (int refused = tdr_input_prepare(reinterpret_cast<const uint8_t *>(text), len, 0, &in)) {
    pull->status = refused;
    return pull;
  }
  const uint8_t *bytes = in.text;
  len = in.len;
  tdr_engine *engine = tdr_stream_engine_new(bytes, len);
  if (!engine) {
    std::free(pull);
    return nullptr;
  }
  tdr_engine_set_quoted_only(engine, in.quoted_only);
  tdr_sink sink = {};
  sink.on_event = tdr_rec_on_event;
  sink.ctx = &pull->buf;
  int rc = engine_run_impl(engine, bytes, len, &sink, 1, 1);
  pull->status = tdr_stream_status(engine, rc, pull->buf.out_of_memory);
  if (pull->status != TANDREL_OK && !pull->buf.out_of_memory) {
    const tdr_error *error = tdr_engine_error(engine);
    pull->line = error->line;
    pull->column = error->column;
  }
  tdr_engine_destroy(engine);
  return pull;
}

TANDREL_API const tandrel_event *tandrel_pull_next(tandrel_pull *pull) {
  if (!pull || pull->next >= pull->buf.count) return nullptr;
  tdr_rec_to_event(&pull->buf.recs[pull->next++], pull->buf.arena, &pull->event);
  return &pull->event;
}

TANDREL_API uint64_t tandrel_pull_next_batch(tandrel_pull *pull, tandrel_event *out,
                                             uint64_t max) {
  if (!pull || !out) return 0;
  uint64_t left = pull->buf.count - pull->next;
  uint64_t n = max < left ? max : left;
  const tdr_rec *recs = pull->buf.recs + pull->next;
  for (uint64_t i = 0; i < n; i++) tdr_rec_to_event(&recs[i], pull->buf.arena, &out[i]);
  pull->next += n;
  return n;
}

TANDREL_API int tandrel_pull_status(tandrel_pull *pull, int *line, int *column) {
  if (!pull) return TANDREL_ERR_ARG;
  if (line) *line = pull->line;
  if (column) *column = pull->column;
  return pull->status;
}

TANDREL_API void tandrel_pull_free(tandrel_pull *pull) {
  if (!pull) return;
  tdr_rec_buf_free(&pull->buf);
  std::free(pull);
}

} // extern "C"
