// Test helpers shared by the recorder and iterator tests: records and events
// copied into comparable values, the whole-text reference, and a recorder
// driven by a list of split points.
#ifndef TANDREL_TESTS_STREAM_STREAM_RECORDS_H
#define TANDREL_TESTS_STREAM_STREAM_RECORDS_H

#include <cstdlib>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "frame/alloc.h"
#include "engine/engine_input.h"
#include "frame/error.h"
#include "stream/stream.h"
#include "stream/stream_input.h"
#include "tandrel.h"

namespace streamtest {

// One record with its texts, comparable field by field.
struct Rec {
  tdr_rec r; // offsets zeroed: they depend on the arena, not the event
  std::string value, anchor, tag;
  bool operator==(const Rec &o) const {
    return r.kind == o.r.kind && r.style == o.r.style && r.flags == o.r.flags &&
           r.tag_id == o.r.tag_id && r.start_line == o.r.start_line &&
           r.start_column == o.r.start_column && r.end_line == o.r.end_line &&
           r.end_column == o.r.end_column && value == o.value && anchor == o.anchor &&
           tag == o.tag;
  }
};

inline Rec copy_rec(const tdr_rec &r, const char *arena) {
  Rec out;
  out.r = r;
  out.value.assign(arena + r.value_off, r.value_len);
  out.anchor.assign(arena + r.anchor_off, r.anchor_len);
  out.tag.assign(arena + r.tag_off, r.tag_len);
  out.r.value_off = out.r.anchor_off = out.r.tag_off = 0;
  return out;
}

inline std::string describe(const Rec &r) {
  return "kind " + std::to_string(r.r.kind) + " at " + std::to_string(r.r.start_line) + ":" +
         std::to_string(r.r.start_column) + "-" + std::to_string(r.r.end_line) + ":" +
         std::to_string(r.r.end_column) + " style " + std::to_string(r.r.style) + " flags " +
         std::to_string(r.r.flags) + " tag id " + std::to_string(r.r.tag_id) + " `" + r.value +
         "`";
}

// The first difference between two record lists, or "" when equal.
inline std::string difference(const std::vector<Rec> &want, const std::vector<Rec> &got) {
  for (size_t i = 0; i < want.size() || i < got.size(); i++) {
    if (i >= want.size()) return "extra record " + std::to_string(i) + ": " + describe(got[i]);
    if (i >= got.size())
      return "missing record " + std::to_string(i) + ": " + describe(want[i]);
    if (!(want[i] == got[i]))
      return "record " + std::to_string(i) + ": want " + describe(want[i]) + ", got " +
             describe(got[i]);
  }
  return "";
}

// The outcome of reading a whole stream: its records, the status, and the
// error position of a rejection.
struct Outcome {
  std::vector<Rec> recs;
  int status = 0;
  int line = 0, column = 0;
  std::string message; // of a rejection
};

// The reference: the text checked and prepared as a whole parse does it,
// then one engine run recording every event, as the pull parser runs it.
inline Outcome whole(const std::string &text, int schema = 0) {
  Outcome out;
  tdr_input in;
  out.status = tdr_input_prepare(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                 schema == 1, &in);
  if (out.status) return out;
  const uint8_t *t = in.text;
  const uint64_t n = in.len;
  tdr_engine *engine = tdr_stream_engine_new(t, n);
  tdr_engine_set_quoted_only(engine, in.quoted_only);
  tdr_engine_set_schema(engine, schema == 1 ? &tdr_schema_compat11 : &tdr_schema_core12);
  tdr_engine_set_compat(engine, schema == 1);
  tdr_rec_buf buf = {};
  tdr_sink sink = {};
  sink.on_event = tdr_rec_on_event;
  sink.ctx = &buf;
  int rc = engine_run_impl(engine, t, n, &sink, 1, 1);
  out.status = tdr_stream_status(engine, rc, buf.out_of_memory);
  if (out.status == TANDREL_ERR_SYNTAX) {
    out.line = tdr_engine_error(engine)->line;
    out.column = tdr_engine_error(engine)->column;
    out.message = tdr_engine_error(engine)->message;
  }
  for (uint64_t i = 0; i < buf.count; i++)
    out.recs.push_back(copy_rec(buf.recs[i], reinterpret_cast<const char *>(buf.arena)));
  tdr_rec_buf_free(&buf);
  tdr_engine_destroy(engine);
  return out;
}

// The stream fed to a recorder in pieces ending at `splits` (increasing
// offsets inside the text), then the rest with `last`. The status is that
// of the first feed that failed, or 0; the position that of the thread's
// last error after a rejection.
inline Outcome fed(const std::string &text, const std::vector<size_t> &splits,
                   int schema = 0) {
  Outcome out;
  tandrel_recorder *r = tandrel_recorder_new_ex(schema);
  size_t at = 0;
  for (size_t i = 0; i <= splits.size(); i++) {
    const bool last = i == splits.size();
    const size_t end = last ? text.size() : splits[i];
    int status = tandrel_recorder_feed(r, text.data() + at, end - at, last);
    at = end;
    uint64_t count = 0, arena_len = 0;
    const tdr_rec *recs = tandrel_recorder_records(r, &count);
    const char *arena = tandrel_recorder_arena(r, &arena_len);
    for (uint64_t k = 0; k < count; k++) out.recs.push_back(copy_rec(recs[k], arena));
    if (status != 0) {
      out.status = status;
      if (status == TANDREL_ERR_SYNTAX)
        out.message = tandrel_last_error(&out.line, &out.column);
      // Failures are final.
      if (tandrel_recorder_feed(r, "", 0, 1) != TANDREL_ERR_ARG) out.status = -100;
      break;
    }
  }
  tandrel_recorder_free(r);
  return out;
}

// Whether a recorder's rejection may stand at another place than the whole
// parse's: a quoted scalar still open at a document boundary is reported
// unterminated at its start, where the whole parse, which may find a
// closing quote later in the stream, names a fault inside it (a document
// marker, an indentation).
inline bool position_may_differ(const Outcome &want, const Outcome &got) {
  return got.message.rfind("unterminated quoted scalar", 0) == 0 &&
         (want.line > got.line || (want.line == got.line && want.column >= got.column));
}

// Pieces of `size` bytes.
inline std::vector<size_t> every(size_t size, size_t len) {
  std::vector<size_t> splits;
  for (size_t at = size; at < len; at += size) splits.push_back(at);
  return splits;
}

} // namespace streamtest

#endif
