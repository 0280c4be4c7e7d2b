// Streaming interfaces: the push and pull parsers and the compact event
// records they share with the recorder and the iterator parser.
//
// Every streaming object is a sink on a fresh engine. The push parser
// translates each engine event straight into a tandrel_event on the stack and
// hands it to the caller (nothing is copied). The others record: each event
// becomes one 44-byte tdr_rec whose texts (value, anchor, tag) are copied
// into a byte arena, so the records outlive both the engine and the caller's
// text. Records refer to texts by 32-bit offset; the arena therefore stops
// at 4 GiB - 1 bytes, and a text that would cross that line stops the run as
// an out-of-memory failure instead of wrapping an offset.
//
//     tdr_rec_buf buf = {};
//     tdr_sink sink = {};
//     sink.on_event = tdr_rec_on_event;
//     sink.ctx = &buf;
//     engine_run_impl(engine, text, len, &sink, 1, 1);
//     ... buf.recs[0 .. buf.count), texts at buf.arena + off ...
//     tdr_rec_buf_free(&buf);
//
// Record buffers grow with the C heap (they are handed to callers, who never
// see the allocator table).
#ifndef TANDREL_STREAM_STREAM_H
#define TANDREL_STREAM_STREAM_H

#include <cstdint>

#include "engine/engine.h"
#include "tandrel.h"

struct tdr_rec_buf {
  tdr_rec *recs;
  uint64_t count, capacity; // records in use, records allocated
  uint8_t *arena;
  uint64_t used, arena_capacity; // bytes in use, bytes allocated
  // Set when a growth failed or the arena reached its 4 GiB bound; the run
  // was stopped for want of memory, not by a syntax error.
  bool out_of_memory;
  // Set with out_of_memory when it was the 4 GiB bound of the offsets.
  bool arena_full;
};

// Largest arena the 32-bit offsets and lengths of tdr_rec can address.
inline constexpr uint64_t TDR_REC_ARENA_MAX = 0xffffffffu;

// Sink callback (ctx is a tdr_rec_buf): appends one compact record. Kinds 0
// and above 10 record nothing. Returns 0, or -1 when memory ran out (the
// buffer's out_of_memory flag is then set and the engine stops).
int tdr_rec_on_event(void *buffer, const tdr_event *event);

// Appends `n` bytes to the arena and stores their offset through `off`.
// n 0 stores offset 0 and allocates nothing. Returns 1, or 0 when the arena
// cannot grow or would pass TDR_REC_ARENA_MAX (out_of_memory is set, and
// arena_full too in the second case).
int arena_put(tdr_rec_buf *buf, const uint8_t *bytes, uint64_t n, uint32_t *off);

// Empties the buffer for reuse, keeping its allocations.
void tdr_rec_buf_reset(tdr_rec_buf *buf);

// Releases both arrays and zeroes the record.
void tdr_rec_buf_free(tdr_rec_buf *buf);

// Fills a public event from record `rec`; texts point into `arena`.
void tdr_rec_to_event(const tdr_rec *rec, const uint8_t *arena, tandrel_event *out);

// The engine every streaming entry point runs: built-in allocator, core
// schema, and the anchor table pre-sized from the text's count of '&' bytes
// so that it does not grow during the run. Null when it cannot be made.
tdr_engine *tdr_stream_engine_new(const uint8_t *text, uint64_t len);

// Maps a finished run to the status the streaming entry points report and
// keeps the thread's last error in step: 0 success; 2 when memory ran out
// (the engine's own kind-2 failure, or `sink_out_of_memory`), with the
// last error set to it; 1 otherwise (rejected text, or a sink that stopped
// the run).
int tdr_stream_status(const tdr_engine *engine, int run_result, bool sink_out_of_memory);

#endif
