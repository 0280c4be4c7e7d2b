// JSON documents: the validator, the builder and the JSON parse entry.
//
// A JSON text becomes a document in two passes over the bytes:
//
//   1. validation (tdr_json_document, exported): exactly one strict JSON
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
#ifndef TANDREL_JSON_JSON_DOCUMENT_H
#define TANDREL_JSON_JSON_DOCUMENT_H

#include <cstdint>

#include "dom/dom_store.h"
#include "tandrel.h"

// JSON whitespace (TAB, LF, CR, space) from p on: the offset of the first
// other byte, or len. Both passes call it between every two tokens, so the
// common cases are kept short: no whitespace at all is one test, a single
// byte of it two. A longer run goes eight bytes at a time: a word of eight
// spaces (the indentation of pretty-printed text, which can be most of its
// bytes) with one compare, any other word with a test for the four bytes
// that marks where the run ends. Only whole words inside the buffer are
// loaded.
inline bool jd_ws(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
uint64_t jd_skip_ws_run(const uint8_t *t, uint64_t len, uint64_t p); // the rest
inline uint64_t jd_skip_ws(const uint8_t *t, uint64_t len, uint64_t p) {
  if (p >= len || !jd_ws(t[p])) return p;
  if (++p >= len || !jd_ws(t[p])) return p; // one separating space or break
  return jd_skip_ws_run(t, len, p);
}

// Deepest nesting the validator accepts: the library's one budget, so a
// 1001st nested opener fails.
inline constexpr int32_t TDR_JSON_DOC_MAX_DEPTH = TDR_DOM_MAX_DEPTH;

// What a validated text will build.
struct tdr_json_counts {
  uint64_t nodes;       // values, keys included (one node each)
  uint64_t arena_bytes; // body bytes of the strings that hold escapes
};

// tdr_json_document with the counts: the same verdict and error offset,
// and, on acceptance, the counts of the value written through `counts`
// (which must not be null). `too_deep` (may be null) receives 1 when the
// text was refused because an opener passed the nesting budget, else 0.
int json_validate_counting(const uint8_t *text, uint64_t len, uint64_t *err_pos,
                           tdr_json_counts *counts, int *too_deep = nullptr);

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

// What the JSON text t[0 .. n) was expected to hold at `offset`, where
// the validator stopped ("expected ',' or ']', found '3'", "a malformed
// number", ...), as a NUL-terminated text in out[0 .. cap); empty when the
// text is a whole JSON value (json_expect.cpp).
void json_expected_at(const uint8_t *t, uint64_t n, uint64_t offset, char *out, size_t cap);
// Records the validator's rejection of t[0 .. n) at `at` in the thread's
// last error: kind syntax, line and column 0, offset `at`, the message "not
// strict JSON at byte N: <what was expected>". Returns TANDREL_ERR_SYNTAX.
int json_not_strict(const uint8_t *t, uint64_t n, uint64_t at);

// tandrel_parse_json, also reporting through `road` (may be null) which
// road produced the result. With `try_tape` false the tape road is skipped
// (tests of the builder use it to hold the validating road to its word).
tandrel_document *json_parse_document(const uint8_t *text, uint64_t len,
                                      int *status, int *road, bool try_tape = true);

#endif // TANDREL_JSON_JSON_DOCUMENT_H
