// The lenient JSON tape: tandrel_parse_json_tape_lenient.
//
// One fused pass writes packed words without validating first. What it
// lets through beyond strict JSON (the header lists it for callers):
// numbers as unchecked runs of 0-9 + - . e E (kind 10), TAB as whitespace,
// and a root that is not a container, string or literal kept whole as one
// unchecked kind-10 entry. Structure (brackets, commas, colons, string
// keys) and strings (escapes, no raw control bytes) are checked as in
// strict JSON.
//
// Text that is not printable ASCII goes to the strict producer instead, so
// that no ill-formed UTF-8 gets into a tape. A string body or number run of
// 16 MiB or more does not fit a packed word; the walk then declines and the
// same walk writes columns instead.
#include "frame/error.h"
#include "json/json_tape.h"
#include "text/text_ops.h"

namespace {

inline bool ws_byte(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int empty(uint64_t at) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at, "empty document (lenient tape)");
  return TANDREL_ERR_SYNTAX;
}

int bad_root(uint64_t at) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                "not strict JSON at byte %zu (lenient tape)", static_cast<size_t>(at));
  return TANDREL_ERR_SYNTAX;
}

// A root that is not a container: entry 1 in column form.
int scalar_root(const uint8_t *t, uint64_t len, uint64_t p, tandrel_tape *tape) {
  uint8_t kind;
  uint64_t a = p, b, q = p;
  const uint8_t c = t[p];
  if (c == '"' || c == 't' || c == 'f' || c == 'n') {
    if (c == '"') {
      uint64_t close = 0;
      int escaped = 0;
      if (!tdr_json_string(t, len, &q, &close, &escaped)) return bad_root(p);
      kind = TDR_TK_STRING;
      a = p + 1;
      b = close - p - 1;
    } else {
      const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (tdr_json_literal(t, len, &q, word) != 1) return bad_root(p);
      kind = c == 't' ? TDR_TK_TRUE : c == 'f' ? TDR_TK_FALSE : TDR_TK_NULL;
      b = q - p;
    }
    while (q < len && ws_byte(t[q])) q++;
    if (q < len) return bad_root(p);
  } else {
    uint64_t e = len; // the text up to its last byte that is not whitespace
    while (e > p && ws_byte(t[e - 1])) e--;
    kind = TDR_TK_RAW;
    b = e - p;
  }
  return tape_set_scalar_root(tape, t, len, kind, a, b) == TDR_TW_OK ? TANDREL_OK
                                                                     : TANDREL_ERR_NOMEM;
}

inline int status_of(int walk, const tdr_tape_walk_info &info) {
  switch (walk) {
  case TDR_TW_OK: return TANDREL_OK;
  case TDR_TW_NOMEM: return TANDREL_ERR_NOMEM;
  case TDR_TW_DEEP:
    tdr_error_set(&tdr_tls_error, TANDREL_E_DEPTH, 0, 0, info.stop,
                  "nesting too deep at byte %zu", static_cast<size_t>(info.stop));
    return TANDREL_ERR_DEPTH;
  default: return TANDREL_ERR_SYNTAX;
  }
}

} // namespace

extern "C" TANDREL_API int tandrel_parse_json_tape_lenient(const char *text, uint64_t len,
                                                           tandrel_tape *tape) {
  const int arg = tape_check_args(text, len, tape);
  if (arg != TANDREL_OK) return arg;
  if (len == 0) return empty(0);
  const auto *t = reinterpret_cast<const uint8_t *>(text);
  if (tdr_text()->gate_scan(t, len)) return tandrel_parse_json_tape(text, len, tape);
  uint64_t p = 0;
  while (p < len && ws_byte(t[p])) p++;
  if (p >= len) return empty(len);
  if (t[p] != '[' && t[p] != '{') return scalar_root(t, len, p, tape);
  const unsigned lenient = TDR_TW_TAB | TDR_TW_REQUIRE_END;
  tdr_tape_walk_info info{0, 0};
  int r = tdr_tape_walk_lenient_fused(t, len, p, tape, lenient, &info);
  if (r == TDR_TW_DECLINE) r = tape_walk(t, len, p, tape, lenient, &info);
  return status_of(r, info);
}
