// The recorder: a YAML stream fed in chunks, recorded document by document.
//
// Each chunk goes through the input checks (stream_input.h) into the
// pending buffer, which holds the stream from the first byte not yet parsed.
// The boundary scan (doc_cut.h) looks at the new bytes only and reports the
// last point so far where the stream can be cut between documents; the
// engine, kept from the first feed to the end, then parses everything
// before that point in one run, with the line base carrying line numbers
// on from the earlier parts, and the rest moves to the front of the buffer.
// The last feed parses what is left and ends the stream. So every byte is
// scanned once and parsed once, whatever the chunk sizes, and the buffer
// holds no more than the unfinished document (plus the few bytes of a line
// start that cannot be decided yet).
//
// A run over the part before a "---" cut reports the events of a whole run
// up to there: the engine ends every block construct at the marker line.
// When that run fails, the whole run fails too, but perhaps differently: a
// flow collection left open at the end of the part is "unterminated"
// there, while in the whole text it runs into the marker, which is a
// different error at a different place. The recorder then parses the part
// once more with the marker's four bytes after it, which is where the
// whole run stops. Only these four bytes, never more of the line, so that
// the error cannot depend on where the chunks end. (One kind of error
// still differs: a quoted scalar that is open at the boundary is reported
// as unterminated, at its start. The whole run reads such a scalar up to
// its closing quote, wherever that comes later in the stream, and then
// names a fault inside it, the marker or an indentation; the recorder
// cannot hold the rest of the stream back to find out.)
#include <cstdlib>
#include <cstring>

#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "frame/pool.h"
#include "stream/doc_cut.h"
#include "stream/stream.h"
#include "stream/stream_input.h"

namespace {

// The engine parses texts shorter than 4 GiB - 1 bytes.
constexpr uint64_t kPendingMax = 0xfffffffeu;
constexpr uint64_t kPendingFirst = 4096;
// Line numbers stop growing here, so that a part's own lines (up to 2^30)
// never reach the sign bit of an error record's 32-bit line.
constexpr uint32_t kLineBaseMax = 0x3fffffffu;

} // namespace

struct tandrel_recorder {
  tdr_rec_buf buf; // the latest feed's records
  tdr_engine *engine;
  int schema; // 1 compatibility, 0 core
  int status; // 0, or the failure that finished the recorder
  int line, column;
  bool finished;
  bool parsed;  // a part was parsed: the stream start has been recorded
  bool no_cuts; // cutting was given up; everything waits for the last feed
  uint32_t line_base;
  uint64_t offset_base; // checked bytes of the parts already parsed
  uint8_t *pending;
  uint64_t used, capacity;
  tdr_doc_cut scan;
  tdr_chunk_input input;
};

namespace {

// tdr_input_out: appends checked text to the pending buffer.
int pending_put(void *ctx, const uint8_t *bytes, uint64_t n) {
  tandrel_recorder *r = static_cast<tandrel_recorder *>(ctx);
  if (n > kPendingMax - r->used) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0,
                  "recorder: a document of 4 GiB or more cannot be recorded");
    return -1;
  }
  const uint64_t need = r->used + n;
  if (need > r->capacity) {
    uint64_t capacity = r->capacity ? r->capacity : kPendingFirst;
    while (capacity < need) capacity *= 2; // need < 2^32: cannot wrap
    void *grown = std::realloc(r->pending, capacity);
    if (!grown) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
      return -1;
    }
    r->pending = static_cast<uint8_t *>(grown);
    r->capacity = capacity;
  }
  std::memcpy(r->pending + r->used, bytes, n);
  r->used = need;
  return 0;
}

// After a large feed or document: gives back memory the buffers no longer
// need, so that one burst does not pin its size for the rest of the stream.
void trim(tandrel_recorder *r) {
  if (r->capacity > (uint64_t{1} << 20) && r->used < r->capacity / 8) {
    uint64_t capacity = kPendingFirst;
    while (capacity < r->used * 2) capacity *= 2;
    if (void *smaller = std::realloc(r->pending, capacity)) {
      r->pending = static_cast<uint8_t *>(smaller);
      r->capacity = capacity;
    }
  }
  // The record buffer still holds the previous feed's counts here.
  tdr_rec_buf *buf = &r->buf;
  if (buf->capacity * sizeof(tdr_rec) > (uint64_t{1} << 20) &&
      buf->count < buf->capacity / 8) {
    std::free(buf->recs);
    buf->recs = nullptr;
    buf->capacity = 0;
  }
  if (buf->arena_capacity > (uint64_t{1} << 20) && buf->used < buf->arena_capacity / 8) {
    std::free(buf->arena);
    buf->arena = nullptr;
    buf->arena_capacity = 0;
  }
}

// One engine run over pending[0 .. len), recording into the record buffer.
int run(tandrel_recorder *r, uint64_t len, int stream_end) {
  // The pool holds the run's unescaped and folded texts; the records have
  // copies, so what earlier runs left there is dead.
  tdr_pool_reset(tdr_engine_pool(r->engine));
  tdr_engine_set_line_base(r->engine, r->line_base);
  // Where the first character allowed only inside quoted scalars lies in
  // this run's text: the engine checks that each one is inside one.
  tdr_engine_set_quoted_only(r->engine, r->input.quoted_only_seen
                                            ? next_quoted_only(r->pending, len, 0)
                                            : UINT64_MAX);
  tdr_sink sink = {};
  sink.on_event = tdr_rec_on_event;
  sink.ctx = &r->buf;
  return engine_run_impl(r->engine, r->pending, len, &sink, r->parsed ? 0 : 1, stream_end);
}

int finish(tandrel_recorder *r, int status) {
  r->status = status;
  r->finished = true;
  std::free(r->pending);
  r->pending = nullptr;
  r->used = r->capacity = 0;
  return status;
}

// A failed run: the status, the position and the thread's last error.
int run_failed(tandrel_recorder *r, int rc) {
  int status = tdr_stream_status(r->engine, rc, r->buf.out_of_memory);
  // The engine counts bytes from the start of the part it ran; a caller
  // gets offsets in the whole stream, as a whole parse reports them.
  if (status == TANDREL_ERR_SYNTAX || status == TANDREL_ERR_ENCODING)
    tdr_tls_error.offset += r->offset_base;
  if (r->buf.arena_full)
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0,
                  "recorder: the texts of one feed reached 4 GiB");
  if (status == TANDREL_ERR_SYNTAX) {
    const tdr_error *error = tdr_engine_error(r->engine);
    r->line = error->line;
    r->column = error->column;
  }
  return finish(r, status);
}

bool marker_line(const tandrel_recorder *r, uint64_t at) {
  return at + 3 < r->used && r->pending[at] == '-' && r->pending[at + 1] == '-' &&
         r->pending[at + 2] == '-';
}

// Parses the part before `cut` and moves the rest to the front.
int take_part(tandrel_recorder *r, uint64_t cut) {
  int rc = run(r, cut, 0);
  if (rc != 0) {
    const bool syntax = !r->buf.out_of_memory &&
                        tdr_engine_error(r->engine)->kind != TANDREL_E_NOMEM;
    if (!syntax || !marker_line(r, cut)) return run_failed(r, rc);
    // See the file comment: the failure of the whole run is the one met
    // with the marker line in view.
    tdr_rec_buf_reset(&r->buf);
    rc = run(r, cut + 4, 0);
    if (rc != 0) return run_failed(r, rc);
    // The part failed alone but not with its successor's first line: the
    // boundary was not one. Nothing is recorded before the last feed then.
    tdr_rec_buf_reset(&r->buf);
    r->no_cuts = true;
    return 0;
  }
  r->parsed = true;
  uint32_t base = tdr_engine_line(r->engine) - 1;
  r->line_base = base < kLineBaseMax ? base : kLineBaseMax;
  r->offset_base += cut;
  std::memmove(r->pending, r->pending + cut, r->used - cut);
  r->used -= cut;
  tdr_doc_cut_shift(&r->scan, cut);
  return 0;
}

} // namespace

extern "C" {

TANDREL_API tandrel_recorder *tandrel_recorder_new_ex(int schema) {
  tandrel_recorder *r =
      static_cast<tandrel_recorder *>(std::calloc(1, sizeof(tandrel_recorder)));
  if (!r) return nullptr;
  r->schema = schema == 1 ? 1 : 0;
  tdr_doc_cut_init(&r->scan);
  tdr_chunk_input_init(&r->input, r->schema == 1);
  return r;
}

TANDREL_API tandrel_recorder *tandrel_recorder_new(void) { return tandrel_recorder_new_ex(0); }

TANDREL_API int tandrel_recorder_feed(tandrel_recorder *r, const char *chunk, uint64_t len,
                                      int last) {
  if (!r || (!chunk && len) || r->finished) return TANDREL_ERR_ARG;
  if (!r->engine) {
    tdr_engine *engine = tdr_engine_create(&tdr_sys_allocator);
    if (!engine) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
      return TANDREL_ERR_NOMEM;
    }
    tdr_engine_set_schema(engine, r->schema ? &tdr_schema_compat11 : &tdr_schema_core12);
    tdr_engine_set_compat(engine, r->schema);
    // The input checks have rewritten NEL, LS and PS already.
    tdr_engine_set_prenormalized(engine, 1);
    r->engine = engine;
  }
  if (last) r->finished = true;
  trim(r);
  tdr_rec_buf_reset(&r->buf);

  int rc = tdr_chunk_input_feed(&r->input, reinterpret_cast<const uint8_t *>(chunk), len, last,
                                pending_put, r);
  if (rc != 0) return finish(r, rc);
  if (last) {
    rc = run(r, r->used, 1);
    if (rc != 0) return run_failed(r, rc);
    return finish(r, TANDREL_OK);
  }
  if (r->no_cuts) return TANDREL_OK;
  const uint64_t cut = tdr_doc_cut_scan(&r->scan, r->pending, r->used);
  return cut ? take_part(r, cut) : TANDREL_OK;
}

TANDREL_API const tdr_rec *tandrel_recorder_records(tandrel_recorder *r, uint64_t *count) {
  static const tdr_rec kNone[1] = {};
  if (count) *count = r ? r->buf.count : 0;
  if (!r) return nullptr;
  return r->buf.recs ? r->buf.recs : kNone;
}

TANDREL_API const char *tandrel_recorder_arena(tandrel_recorder *r, uint64_t *len) {
  if (len) *len = r ? r->buf.used : 0;
  if (!r) return nullptr;
  return r->buf.arena ? reinterpret_cast<const char *>(r->buf.arena) : "";
}

TANDREL_API void tandrel_recorder_free(tandrel_recorder *r) {
  if (!r) return;
  tdr_engine_destroy(r->engine);
  tdr_rec_buf_free(&r->buf);
  std::free(r->pending);
  std::free(r);
}

} // extern "C"
