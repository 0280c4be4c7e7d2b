// The engine set-up and the status mapping shared by the streaming entry
// points.
#include "frame/alloc.h"
#include "frame/error.h"
#include "stream/stream.h"
#include "text/text_ops.h"

tdr_engine *tdr_stream_engine_new(const uint8_t *text, uint64_t len) {
  tdr_engine *engine = tdr_engine_create(&tdr_sys_allocator);
  if (!engine || len == 0) return engine;
  // Every anchor definition starts with '&', so the count bounds the number
  // of names the table will hold. count_char gives the same number as the
  // scan_stats kernel's ampersand count without computing the other nine.
  uint64_t ampersands = tdr_text()->count_char(text, len, '&');
  if (ampersands) tdr_engine_presize_anchors(engine, ampersands);
  return engine;
}

int tdr_stream_status(const tdr_engine *engine, int run_result, bool sink_out_of_memory) {
  if (run_result == 0) return TANDREL_OK;
  if (sink_out_of_memory) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    return TANDREL_ERR_NOMEM;
  }
  const tdr_error *error = tdr_engine_error(engine);
  if (error->kind == TANDREL_E_NOMEM) {
    // A rejected run has already copied its record to the thread; a run
    // stopped for want of memory (-2) has not.
    if (run_result != -1) tdr_tls_error = *error;
    return TANDREL_ERR_NOMEM;
  }
  // A character allowed only inside quoted scalars, found outside one.
  if (error->kind == TANDREL_E_ENCODING) return TANDREL_ERR_ENCODING;
  return TANDREL_ERR_SYNTAX;
}
