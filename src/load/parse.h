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
                             const tandrel_parse_options *options, int trusted,
                             int use_tape, int *status);
tandrel_document *parse_config(const uint8_t *text, uint64_t len,
                               const tdr_parse_config &config, int trusted,
                               int use_tape, int *status);

#endif
