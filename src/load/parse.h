// The parse entry: text in, document out.
//
// Both exported entry points and the JSON entry's fallback go through
// parse_impl, a fixed pipeline:
//
//   1. unless the text is trusted: drop a byte order mark, transcode UTF-16
//      and UTF-32 into a UTF-8 copy, validate (the gate kernel decides in
//      one pass whether the full check is needed at all), and, under the
//      compatibility schema only, normalise NEL, LS and PS into a copy when
//      the text holds any and is not one JSON collection (YAML 1.2 and JSON
//      read them as ordinary characters) (tdr_input_prepare,
//      engine/engine_input.h, which the push, pull and iterator parsers
//      run too);
//   2. the tape road (default): a document that is one JSON-shaped flow
//      collection is recorded by the flow shortcut without running the
//      engine; otherwise the engine runs into the tape sink. The document
//      keeps the tape and builds its store on first access. A tape that hits
//      its word budget hands the text to the store road;
//   3. the store road: the engine runs straight into the document builder.
//
// Exactly one layer normalises line breaks: step 1. The engine is told the
// text is already normalised, so every span it reports with in_input points
// into the text the document records as its input.
#ifndef TANDREL_LOAD_PARSE_H
#define TANDREL_LOAD_PARSE_H

#include <cstdint>

#include "engine/engine_input.h"
#include "frame/alloc.h"
#include "tandrel.h"

// What a parse is asked to do, from either public record.
struct tdr_parse_config {
  int32_t schema = 0;    // 1: the compatibility schema
  int32_t max_depth = 0; // <= 0: 1000
  bool allow_duplicate_keys = false;
  bool lenient_flow = false;
};
// The configuration tandrel_parse_ex gives `options` (may be null).
tdr_parse_config tdr_parse_config_of(const tandrel_parse_options *options);

// `trusted` 1 skips step 1 and the anchor pre-count (the caller has checked
// the text); `use_tape` 0 takes the store road. Writes `status` (may be
// null) on every failure and leaves it untouched on success; a null result
// with status 0 means the text held no document. `options` as for
// tandrel_parse_ex; parse_config takes the whole configuration.
tandrel_document *parse_impl(const uint8_t *text, uint64_t len,
                             const tandrel_parse_options *options, int trusted, int use_tape,
                             int *status);
tandrel_document *parse_config(const uint8_t *text, uint64_t len,
                               const tdr_parse_config &config, int trusted, int use_tape,
                               int *status);

// How a parse runs, beyond what it is asked: which road, which of the
// tape road's shortcuts, which allocator. The exported entry points take
// the defaults; tests set the rest to run both roads on one text, a road
// without its shortcuts, or every allocation failing in turn, through this
// code rather than a copy of its road selection.
enum class tdr_parse_road : uint8_t {
  tape,  // step 2 (the default), which may hand the text to the store road
  store, // step 3 only
};
struct tdr_parse_run {
  tdr_parse_config config;
  bool trusted = false; // as `trusted` above
  tdr_parse_road road = tdr_parse_road::tape;
  bool flow_shortcut = true; // tape road: the flow shortcut first
  bool block_scanner = true; // tape road: then the fast block scanner
  // Every record of the parse (engine, store, tape, key sets, document and
  // the input's converted copy) comes from here.
  const tandrel_allocator *allocator = &tdr_sys_allocator;
};
// What a parse did, for tests that hold a road to its word.
struct tdr_parse_trace {
  bool flow_shortcut = false; // the flow shortcut wrote the tape
  bool block_scanned = false; // the block scanner wrote the tape
  bool fell_back = false;     // the tape road handed the text to the store road
};
// The parse, as parse_config (which runs it with the defaults) describes;
// `trace` (may be null) is filled in on the way.
tandrel_document *parse_run(const uint8_t *text, uint64_t len, const tdr_parse_run &run,
                            int *status, tdr_parse_trace *trace = nullptr);

#endif
