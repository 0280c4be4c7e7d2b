// JSON documents: the builder and the JSON parse entry.
//
// A JSON text becomes a document in two passes over the bytes:
//
//   1. validation (tdr_json_document, exported; json/json_validate.h,
//      below the engine, where the tape producers call it too): exactly one strict JSON
//      value with optional whitespace around it, at most 1000 levels deep
//      (the library's one nesting budget, shared with the stores and the
//      tapes).
//      The validating walk also counts the nodes the build will make and the
//      arena bytes its escaped strings need, so the store is sized exactly
//      once and never grows during the build;
//   2. the build (jb_value): one value written into a document store through
//      the store's primitives, with the same node records every other road
//      makes: collections with the flow bit, strings double-quoted (style 3,
//      tag str), numbers and literals plain with their tag resolved by the
//      store's schema.
//
// JSON whitespace is TAB, LF, CR and space everywhere here: unlike the token
// walker of the YAML flow paths, nothing stops at a TAB.
//
// tandrel_parse_json drives both and wraps the store in a document. The two
// passes agree by construction (same recognisers, same structure rules), so
// the entry point's last resort, handing the text to the YAML parse entry
// when the build refuses what the validator accepted, is never taken for a
// validated text; json_parse_document reports which road a parse took so
// that tests can hold it to that.
//
// The documents refer to the caller's text: string bodies without escapes
// and every number and literal are input references, so the text must stay
// alive and unchanged until the document is freed.
#ifndef TANDREL_LOAD_JSON_DOCUMENT_H
#define TANDREL_LOAD_JSON_DOCUMENT_H

#include <cstdint>

#include "dom/dom_store.h"
#include "json/json_validate.h"
#include "tandrel.h"

// The builder's cursor: the store being filled, the text, its length and
// the current offset.
struct jb_cursor {
  tdr_dom *store;
  const uint8_t *text;
  uint64_t len;
  uint64_t pos;
};

// Builds one JSON value starting at cursor->pos (whitespace before it is
// skipped) under the store's innermost open collection, or as a new root at
// depth 0, and leaves pos just after the value (trailing whitespace is not
// consumed). Strings without escapes and all number and literal texts must
// lie in the store's input (dom_set_input) to be referenced rather than
// copied. Returns
//    0  built;
//   -1  the store refused a node or memory ran out (store->fail says which);
//   -2  the text is not shaped like strict JSON here, or the value would
//       open more than 1000 levels of the store's stack.
// On failure the nodes made so far stay in the store, unreachable from its
// roots only if the caller destroys the store (which every caller does).
int jb_value(jb_cursor *cursor);

// The road a JSON parse took, reported by json_parse_document.
enum : int {
  TDR_JSON_ROAD_NONE = 0,     // refused before any build (argument, size,
                              // syntax, encoding, memory)
  TDR_JSON_ROAD_BUILD = 1,    // validated and built by jb_value
  TDR_JSON_ROAD_FALLBACK = 2, // the builder refused: YAML parse entry
  TDR_JSON_ROAD_TAPE = 3,     // a tape-backed document (store built later)
};


// tandrel_parse_json, also reporting through `road` (may be null) which
// road produced the result. With `try_tape` false the tape road is skipped
// (tests of the builder use it to hold the validating road to its word).
tandrel_document *json_parse_document(const uint8_t *text, uint64_t len, int *status,
                                      int *road, bool try_tape = true);

// The tape road (json_tape_doc.cpp): a tape-backed document for `text`
// when a tape walk takes it (a container root; the index walk for texts of
// TDR_TAPE_INDEX_MIN bytes and more where the CPU has the index kernel, the
// one-pass walk otherwise or after it), else null with nothing reported.
// *status is written only when a document is returned. `caller_input` is
// what the caller passed (recorded in the document).
tandrel_document *json_tape_document(const uint8_t *text, uint64_t len,
                                     const void *caller_input, int *status);

#endif // TANDREL_LOAD_JSON_DOCUMENT_H
