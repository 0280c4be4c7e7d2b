// Property: however a stream is cut into chunks, the recorder's records of
// all feeds together equal the records of one engine run over the whole
// text (after the same input checks), with the same status and, for a
// rejection, the same error position (but for a quoted scalar open at a
// document boundary, see below); a failure is final (the next feed returns
// 6). UTF-8 that fails the checks fails with 4 and the offset a whole parse
// reports.
//
// The whole input is the stream. Its first bytes also choose the cuts:
// with the top bit of the first byte set, pieces of 1 to 8 bytes (its low
// three bits); otherwise 1 to 8 cuts, at offsets scaled from the following
// bytes. Odd second bytes use the compatibility schema.
//
// fuzz-needs: tandrel_recorder_new_ex tandrel_recorder_feed tandrel_recorder_records tandrel_recorder_arena tandrel_recorder_free
// fuzz-seeds: yaml-test-suite bench/yaml
// fuzz-dict: yaml
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "engine/engine_input.h"
#include "frame/error.h"
#include "fuzz_util.h"
#include "stream/stream.h"
#include "stream/stream_input.h"
#include "tandrel.h"

namespace {

struct Rec {
  uint8_t kind, style, flags, tag_id;
  uint32_t sl, sc, el, ec;
  std::string value, anchor, tag;
  bool operator==(const Rec &) const = default;
};

Rec copy(const tdr_rec &r, const char *arena, uint64_t arena_len) {
  FUZZ_CHECK(uint64_t{r.value_off} + r.value_len <= arena_len &&
                 uint64_t{r.anchor_off} + r.anchor_len <= arena_len &&
                 uint64_t{r.tag_off} + r.tag_len <= arena_len,
             "record texts outside the arena of %llu bytes", (unsigned long long)arena_len);
  return {r.kind,
          r.style,
          r.flags,
          r.tag_id,
          r.start_line,
          r.start_column,
          r.end_line,
          r.end_column,
          std::string(arena + r.value_off, r.value_len),
          std::string(arena + r.anchor_off, r.anchor_len),
          std::string(arena + r.tag_off, r.tag_len)};
}

struct Outcome {
  std::vector<Rec> recs;
  int status = 0;
  tdr_error error = {};
};

Outcome whole(const uint8_t *data, size_t size, int schema) {
  Outcome out;
  tdr_input in;
  out.status = tdr_input_prepare(data, size, schema, &in);
  if (out.status) {
    out.error = tdr_tls_error;
    return out;
  }
  const uint8_t *t = in.text;
  const uint64_t n = in.len;
  tdr_engine *engine = tdr_stream_engine_new(t, n);
  FUZZ_CHECK(engine != nullptr, "no engine");
  tdr_engine_set_quoted_only(engine, in.quoted_only);
  tdr_engine_set_schema(engine, schema ? &tdr_schema_compat11 : &tdr_schema_core12);
  tdr_engine_set_compat(engine, schema);
  tdr_rec_buf buf = {};
  tdr_sink sink = {};
  sink.on_event = tdr_rec_on_event;
  sink.ctx = &buf;
  int rc = engine_run_impl(engine, t, n, &sink, 1, 1);
  out.status = tdr_stream_status(engine, rc, buf.out_of_memory);
  if (out.status) out.error = *tdr_engine_error(engine);
  for (uint64_t i = 0; i < buf.count; i++)
    out.recs.push_back(copy(buf.recs[i], reinterpret_cast<const char *>(buf.arena), buf.used));
  tdr_rec_buf_free(&buf);
  tdr_engine_destroy(engine);
  return out;
}

Outcome fed(const uint8_t *data, size_t size, const std::vector<size_t> &cuts, int schema) {
  Outcome out;
  tandrel_recorder *r = tandrel_recorder_new_ex(schema);
  FUZZ_CHECK(r != nullptr, "no recorder");
  size_t at = 0;
  for (size_t i = 0; i <= cuts.size(); i++) {
    const bool last = i == cuts.size();
    const size_t end = last ? size : cuts[i];
    const char *piece = reinterpret_cast<const char *>(data) + at;
    out.status = tandrel_recorder_feed(r, end > at ? piece : nullptr, end - at, last);
    at = end;
    uint64_t count = 0, arena_len = 0;
    const tdr_rec *recs = tandrel_recorder_records(r, &count);
    const char *arena = tandrel_recorder_arena(r, &arena_len);
    FUZZ_CHECK(recs && arena, "records %p, arena %p", (const void *)recs, (const void *)arena);
    for (uint64_t k = 0; k < count; k++) out.recs.push_back(copy(recs[k], arena, arena_len));
    if (out.status) {
      out.error = tdr_tls_error;
      FUZZ_CHECK(tandrel_recorder_feed(r, "x", 1, 0) == TANDREL_ERR_ARG,
                 "a feed after failure %d was accepted", out.status);
      break;
    }
  }
  if (out.status == 0)
    FUZZ_CHECK(tandrel_recorder_feed(r, "x", 1, 1) == TANDREL_ERR_ARG,
               "a feed after the last was accepted");
  tandrel_recorder_free(r);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t b0 = size > 0 ? data[0] : 0;
  const int schema = size > 1 && (data[1] & 1) ? 1 : 0;
  std::vector<size_t> cuts;
  if (b0 & 0x80) {
    const size_t piece = 1 + (b0 & 7);
    for (size_t at = piece; at < size; at += piece) cuts.push_back(at);
  } else if (size > 1) {
    const size_t n = 1 + (b0 & 7);
    for (size_t i = 0; i < n; i++) {
      const uint8_t b = 1 + i < size ? data[1 + i] : uint8_t(i * 37);
      cuts.push_back(size * b / 256);
    }
    std::sort(cuts.begin(), cuts.end());
  }

  const Outcome want = whole(data, size, schema);
  const Outcome got = fed(data, size, cuts, schema);
  if (want.status == TANDREL_ERR_ENCODING) {
    // The checks run on each piece as it comes, so a stream rejected whole
    // may first fail on a document completed before the bad byte arrived.
    FUZZ_CHECK(got.status == TANDREL_ERR_ENCODING || got.status == TANDREL_ERR_SYNTAX,
               "input checks failed whole, chunked status %d", got.status);
    // UTF-8 failures are at the same offset. A whole UTF-16/32 text is
    // transcoded before it is validated (and an odd length is seen first);
    // in pieces, the first fault in stream order is reported.
    int encoding = 0;
    tdr_bom_sniff(data, size, &encoding);
    // A character allowed only inside quoted scalars passes the checks and
    // is refused by the parser, so a document completed before the bad byte
    // arrived may be refused for one, earlier in the stream.
    const bool earlier_outside_quotes =
        got.error.offset < want.error.offset &&
        std::strstr(got.error.message, "outside a quoted scalar") != nullptr;
    if (got.status == TANDREL_ERR_ENCODING && encoding < TDR_ENC_UTF16LE &&
        !earlier_outside_quotes)
      FUZZ_CHECK(got.error.offset == want.error.offset,
                 "encoding failure at %llu, chunked at %llu",
                 (unsigned long long)want.error.offset, (unsigned long long)got.error.offset);
    return 0;
  }
  FUZZ_CHECK(got.status == want.status, "whole status %d, chunked %d (%s)", want.status,
             got.status, tdr_tls_error.message);
  FUZZ_CHECK(got.recs.size() == want.recs.size(), "whole %zu records, chunked %zu",
             want.recs.size(), got.recs.size());
  for (size_t i = 0; i < want.recs.size(); i++)
    FUZZ_CHECK(got.recs[i] == want.recs[i],
               "record %zu: whole kind %u at %u:%u `%s`, chunked kind %u at %u:%u `%s`", i,
               want.recs[i].kind, want.recs[i].sl, want.recs[i].sc, want.recs[i].value.c_str(),
               got.recs[i].kind, got.recs[i].sl, got.recs[i].sc, got.recs[i].value.c_str());
  // A quoted scalar still open at a document boundary: the recorder reports
  // it unterminated at its start, where the whole run, which may find a
  // closing quote later in the stream, names a fault inside it (see
  // recorder.cpp).
  const bool may_differ =
      std::string(got.error.message).rfind("unterminated quoted scalar", 0) == 0 &&
      (want.error.line > got.error.line ||
       (want.error.line == got.error.line && want.error.column >= got.error.column));
  if (want.status == TANDREL_ERR_SYNTAX && !may_differ)
    FUZZ_CHECK(got.error.line == want.error.line && got.error.column == want.error.column &&
                   std::string(got.error.message) == want.error.message,
               "whole rejection at %d:%d (%s), chunked at %d:%d (%s)", want.error.line,
               want.error.column, want.error.message, got.error.line, got.error.column,
               got.error.message);
  return 0;
}
