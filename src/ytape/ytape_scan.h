// The fast block scanner: the tape of a common block document without the
// event engine.
//
// Most YAML handed to the library is one block mapping of plain keys with
// simple values, nested a few levels: configuration files, manifests, data
// dumps. For that shape the default parse runs yt_f_run first, a single
// forward pass over the lines that writes the same tape records the engine
// with the tape sink would write (ytape_write.h), word for word. It takes a
// narrow subset and gives up at the first line outside it; the parse entry
// then clears the tape and runs the engine over the whole text, which also
// reports every real error. The scanner never decides that a text is
// invalid, never writes the last-error record and has no error of its own.
//
// The subset, in short (ytape_scan.cpp has the exact rules):
//   - one document whose root is a block mapping, with at most a `---` line
//     before it; no directives, other markers, tags, anchors or aliases;
//   - keys are plain scalars on one line without '#' or another ':', or
//     quoted scalars on one line, or `? key` (a plain scalar on its line)
//     with `: value` on the next line in the same column;
//   - values are plain scalars that end on their line, quoted scalars on
//     one line (escapes of the common kinds: no surrogates), literal and
//     folded block scalars without an indentation indicator, flow
//     collections that close on their line (or, as the value of a key, on
//     a later one, with comments between tokens), nested mappings and
//     sequences, or nothing (null);
//   - sequence entries are plain or quoted scalars, or mappings (`- k: v`),
//     and every sequence is the value of a key;
//   - indentation by spaces only; no tab, carriage return without a line
//     feed after it, NEL, LS, PS or byte order mark anywhere in the text.
// Whatever falls outside gives up, so on every text the scanner accepts the
// tape is exactly the engine's (tests/ytape/ytape_scan_test.cpp and
// fuzz/block_scanner_agree.cpp hold it to that).
#ifndef TANDREL_YTAPE_YTAPE_SCAN_H
#define TANDREL_YTAPE_YTAPE_SCAN_H

#include "scalar/schema.h"
#include "ytape/ytape.h"

// The text is one that passed the parse entry's input checks (well-formed,
// printable UTF-8); the scanner relies on that and checks no encoding.
//
// Writes the whole stream for the tape's text into `tape` (which must hold
// no words) and returns 0, or gives up and returns 1 (the tape's content is
// then meaningless: clear it with yt_tape_clear before another writer
// runs). `schema` (null: the core 1.2 table) resolves the tag ids the
// scanner writes itself, exactly as the engine would under it. A text that
// would open `max_depth` or more collections (0 means 1000) gives up, so the
// engine reports the caller's nesting limit as on every other road. Texts
// of block scalars are built in the tape's pool (made on first need).
// `gave_up_at` (may be null) receives the offset of the line the scanner
// gave up on (0 when it gave up before the first line or took the text).
// `lenient_flow` is the engine's setting of that name: 1 when it takes the
// lines of a flow collection at any indentation, 0 when they must stand
// right of the collection's block parent.
int yt_f_run(tdr_ytape *tape, const tdr_schema *schema, uint32_t max_depth,
             uint64_t *gave_up_at = nullptr, int lenient_flow = 0);

#endif
