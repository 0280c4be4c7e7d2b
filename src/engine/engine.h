// The YAML event engine: one buffer of YAML text in, events out to a sink.
//
// How it works, in brief. The engine is single-pass and line-driven. At each
// line the driver (engine_driver.cpp) looks at the cached classification of
// the line (indent, first byte, marker and directive flags), closes the block
// collections that the line's indentation ends, and hands the rest of the
// line to the block node parser (engine_block.cpp). Values that start on the
// same line are parsed there and then; values that start on a later line are
// found by looking ahead over blank and comment lines. The two commonest line
// shapes, `key: value` and `- value`, go through a fast classifier
// (engine_classify.cpp) that settles them with one look at the line and can
// hand whole pairs and items to a sink's fast lanes. Scalars, flow
// collections and node properties have files of their own.
//
// The roads. The general road is the node parser (e_node, engine_block.cpp)
// with the scalar, flow (e_flow, engine_flow.cpp) and property parsers under
// it; it reads every construct. The fast roads below each stand for a part
// of it on the inputs they accept, give the same events, errors and
// positions, and leave everything else to it untouched:
//
//   road                  chosen in                   settles
//   direct dash road      run_lines (engine_driver)   `- plain` lines of a
//                         -> e_dash_line              sequence open at the
//                         (engine_direct.cpp)         line's column
//   direct key road       run_lines -> e_key_line     `key: plain` lines of a
//                         (engine_direct.cpp)         mapping open at the
//                                                     line's column
//   line classifier       content_line and e_node     `key: value`, `- value`
//                         -> e_classified             and `- key: value` lines
//                         (engine_classify.cpp)       with plain or quoted
//                                                     values, empty `[]`/`{}`
//                                                     values; hands pairs and
//                                                     items to sink lanes
//   JSON-shaped flow      e_block_flow and the        flow collections of JSON
//                         classifier -> e_flow_json   values only (shape check
//                         (engine_flow_json.cpp,      first, then a light
//                         engine_json_shape.cpp)      emit pass)
//   one-line flow map     the classifier              `{ a: b, c: d }` of plain
//                         -> e_flow_line_map          scalars closing on its
//                         (engine_flow_line.cpp)      line
//
// The first three stand for e_node's block paths, the last two for e_flow.
// tdr_engine_set_general_roads(e, 1) turns all of them off, so a test or
// fuzz target can hold them to the general road (tests/engine/roads_test.cpp,
// fuzz/fast_roads_agree.cpp).
//
// Nothing here knows about documents: every consumer (document builder, tape
// builder, push and pull parsers, recorder, value drains) is a tdr_sink
// (engine/sink.h). A sink with only on_event set sees the complete event stream;
// the optional lanes let it take a `key: value` line, a `- value` line or a
// JSON-shaped flow collection in one call. Whatever the sink accepts or
// declines, the document it ends up with is the same.
//
// Use:
//
//     tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
//     tdr_engine_set_max_depth(e, 200);            // optional settings
//     int rc = engine_run_impl(e, text, len, &sink, 1, 1);
//     // rc 0: parsed; -1: rejected, tdr_engine_error(e) says why (and the
//     // thread's last error holds a copy); -2: the sink stopped the run.
//     tdr_engine_destroy(e);
//
// Values the engine hands out with in_input 0 live in the engine's pool until
// the engine is destroyed (or until the pool is detached, see below).
#ifndef TANDREL_ENGINE_ENGINE_H
#define TANDREL_ENGINE_ENGINE_H

#include <cstdint>

#include "frame/error.h"
#include "frame/nametab.h"
#include "engine/sink.h"
#include "frame/pool.h"
#include "tandrel.h"

struct tdr_engine; // opaque; the record is in engine/engine_state.h
struct tdr_schema; // scalar/schema.h

// A new, empty engine made through `allocator` (null allocator: null). Its
// nesting limit is 1000, its schema the core 1.2 table, compat off, line
// base 0. Null when an allocation fails (nothing is left allocated).
tdr_engine *tdr_engine_create(const tandrel_allocator *allocator);

// Releases the engine and everything it owns (pool, anchor table, copies).
// Null is ignored.
void tdr_engine_destroy(tdr_engine *engine);

// Parses the whole text and reports its events to `sink` (null: events are
// dropped). `stream_start` / `stream_end` ask for the stream events.
// Returns 0 on success; -1 when the text was rejected (the engine's error
// record says why and has been copied over the calling thread's record);
// -2 when the sink stopped the run (no error is recorded for that), or when
// holding events back ran out of memory (kind 2 recorded). A null engine, or
// a null text with a non-zero length, gives -1 without touching any record.
// The engine may be run again; each run starts clean except for the anchor
// counter, the pool and the settings below.
int engine_run_impl(tdr_engine *engine, const uint8_t *text, uint64_t text_len,
                    const tdr_sink *sink, int stream_start, int stream_end);

// ---------------------------------------------------------------------------
// Settings, made between creation and a run.

// Schema table used to resolve untagged plain scalars; null selects the
// core 1.2 table.
void tdr_engine_set_schema(tdr_engine *engine, const tdr_schema *schema);
// Compatibility mode (the 1.1 schema, the value drain, the recorder): lets
// the local tag !binary resolve as binary and sets the flow leniency below
// to the same value.
void tdr_engine_set_compat(tdr_engine *engine, int compat);
// 1: turns off the indentation check of multi-line flow collections (lines
// at their parent block node's indentation are accepted, as older readers
// did); 0: YAML 1.2's rule. Made after tdr_engine_set_compat.
void tdr_engine_set_lenient_flow(tdr_engine *engine, int lenient);
// Nesting limit, clamped to 1..1000 (0 keeps 1000).
void tdr_engine_set_max_depth(tdr_engine *engine, uint32_t max_depth);
// Lines consumed by earlier calls; a run's first line is line_base + 1.
void tdr_engine_set_line_base(tdr_engine *engine, uint32_t line_base);
// NEL, LS and PS are ordinary characters in YAML 1.2; only YAML 1.1 reads
// them as line breaks. 1: the caller has already decided (and normalised
// where the compatibility schema wants it), so the engine parses the text
// exactly as given and every in_input span points into the caller's buffer.
// 0 (the default): in compatibility mode the engine makes its own
// normalised copy when the text holds such breaks and is not one JSON-shaped
// collection, and in_input spans then point into that copy (which lives as
// long as the engine); otherwise the text is parsed as given.
void tdr_engine_set_prenormalized(tdr_engine *engine, int prenormalized);
// Whether the whole text is one JSON-shaped flow collection (blanks and line
// breaks around it). The compatibility reading of NEL, LS and PS as line
// breaks is applied only to texts that are not: inside JSON strings they
// are ordinary characters.
bool tdr_engine_json_document(const uint8_t *text, uint64_t len);
// The offset of the first character of the text that YAML allows only
// inside quoted scalars (validate_yaml in frame/encoding.h), UINT64_MAX for
// none (the default). The run then fails, with the encoding kind, at the
// first such character outside a quoted scalar. Only the engine's own
// readers of quoted scalars check: a sink that takes flow collections whole
// (the flow lane) must not be used with such a text.
void tdr_engine_set_quoted_only(tdr_engine *engine, uint64_t first);
// 0: the sink reads no tag ids (the push parser's public events carry
// none), so untagged scalars are not run through the schema and their
// tag_id stays 0. 1 (the default): every scalar's tag id is settled.
void tdr_engine_set_tag_ids(tdr_engine *engine, int wanted);
// 1: every line and node goes through the general node and flow parsers,
// and none of the fast roads mapped at the top of this file is taken. For
// tests and fuzz targets that hold the fast roads to the general ones: the
// events, errors and positions must be the same either way. 0 (the
// default): the fast roads are taken wherever they apply.
void tdr_engine_set_general_roads(tdr_engine *engine, int general_only);
// Pre-sizes the anchor table for `anchor_count` anchors (a count of '&'
// bytes) so that no growth happens during the run. Failure is harmless.
void tdr_engine_presize_anchors(tdr_engine *engine, uint64_t anchor_count);

// ---------------------------------------------------------------------------
// Results and ownership.

// The engine's error record of the last run (kind 0 when it succeeded or a
// sink stopped it).
const tdr_error *tdr_engine_error(const tdr_engine *engine);
// The line the last run ended on (1-based, line base included).
uint32_t tdr_engine_line(const tdr_engine *engine);
// The offset the last run had reached when it ended, in the text it parsed
// (the caller's text, or the engine's normalised copy of it):
// the text's length after a complete run. A run that a sink stopped at a
// document end stopped at the start of the line that ended the document
// (its "---" or "..." line), or at the text's end.
uint64_t tdr_engine_offset(const tdr_engine *engine);
// After a run that a sink stopped: fails (-1, the error recorded in the
// engine and copied to the thread, encoding kind) when a character allowed
// only inside quoted scalars (tdr_engine_set_quoted_only) lies before `upto`
// outside every quoted scalar the run read; else 0. A complete run checks
// this itself at the end of the text.
int tdr_engine_quoted_only_before(tdr_engine *engine, uint64_t upto);
// The engine's pool (texts with in_input 0 live there).
tdr_pool *tdr_engine_pool(tdr_engine *engine);
// Hands the pool's blocks to a new pool record made through the engine's
// allocator and leaves the engine with an empty pool; the caller releases
// the result with tdr_pool_release. Null when the record cannot be made
// (the engine keeps its blocks then).
tdr_pool *tdr_engine_detach_pool(tdr_engine *engine);

#endif
