// The JSON validator: is a buffer exactly one strict JSON value, and what
// will it build?
//
// Validation (tdr_json_document, exported, and json_validate_counting
// here) accepts exactly one strict JSON value with optional whitespace
// around it, at most 1000 levels deep (the library's one nesting budget,
// shared with the stores and the tapes). The counting form also counts the
// nodes a build will make and the arena bytes its escaped strings need, so
// that the JSON document builder (load/json_document.h) sizes its store
// exactly once. The tape producers call it to report the offset of a text
// they refuse.
//
// JSON whitespace is TAB, LF, CR and space everywhere here: unlike the token
// walker of the YAML flow paths, nothing stops at a TAB.
#ifndef TANDREL_JSON_JSON_VALIDATE_H
#define TANDREL_JSON_JSON_VALIDATE_H

#include <cstddef>
#include <cstdint>

#include "frame/depth.h"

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
inline constexpr int32_t TDR_JSON_DOC_MAX_DEPTH = TDR_MAX_DEPTH;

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

// What the JSON text t[0 .. n) was expected to hold at `offset`, where
// the validator stopped ("expected ',' or ']', found '3'", "a malformed
// number", ...), as a NUL-terminated text in out[0 .. cap); empty when the
// text is a whole JSON value (json_expect.cpp).
void json_expected_at(const uint8_t *t, uint64_t n, uint64_t offset, char *out, size_t cap);
// Records the validator's rejection of t[0 .. n) at `at` in the thread's
// last error: kind syntax, line and column 0, offset `at`, the message "not
// strict JSON at byte N: <what was expected>". Returns TANDREL_ERR_SYNTAX.
int json_not_strict(const uint8_t *t, uint64_t n, uint64_t at);

#endif // TANDREL_JSON_JSON_VALIDATE_H
