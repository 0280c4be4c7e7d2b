// The strict JSON tape: tandrel_parse_json_tape and tandrel_tape_free.
//
// Where the CPU has the structural index kernel, a text of some size is
// walked over its index first (json_tape_index.cpp), which checks UTF-8 on
// the way; whatever that walk refuses or leaves alone goes down the roads
// below, so every verdict, message and offset is theirs.
//
// The walks come first, without a validation pass: the one-pass walk,
// then (when it gave up, say at a TAB) the general walk, whose verdict is
// the validator's. Only a text that both refuse is validated, to report
// the offset the validator gives, so the error offsets are the same as on
// every other JSON road. The text is checked as UTF-8 after its grammar
// held (a grammar error is reported first, as the validating road does);
// for printable ASCII that check is a single gate pass.
//
// A scalar root is read by the library's recognisers on its own: it needs
// two entries, and the block is sized for them only.
#include <cstring>

#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "json/json_tape.h"
#include "json/json_validate.h"

namespace {

inline bool ws_byte(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The shortest text that takes the structural index.
constexpr uint64_t kIndexMin = TDR_TAPE_INDEX_MIN;


int too_deep(uint64_t at) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_DEPTH, 0, 0, at, "nesting too deep at byte %zu",
                static_cast<size_t>(at));
  return TANDREL_ERR_DEPTH;
}

// Validation with the validator's verdict turned into a status: 0 valid,
// else the status after the last error was set.
int validated(const uint8_t *t, uint64_t len) {
  uint64_t at = 0;
  tdr_json_counts counts{0, 0};
  int deep = 0;
  if (!json_validate_counting(t, len, &at, &counts, &deep))
    return deep ? too_deep(at) : json_not_strict(t, len, at);
  return TANDREL_OK;
}

// Entry 1 of a validated scalar root at t[p].
int scalar_root(const uint8_t *t, uint64_t len, uint64_t p, tandrel_tape *tape) {
  uint8_t kind = 0;
  uint64_t a = p, b = 0, q = p;
  const uint8_t c = t[p];
  if (c == '"') {
    uint64_t close = 0;
    int escaped = 0;
    if (tdr_json_string(t, len, &q, &close, &escaped)) {
      kind = TDR_TK_STRING;
      a = p + 1;
      b = close - p - 1;
    }
  } else if (c == 't' || c == 'f' || c == 'n') {
    const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
    if (tdr_json_literal(t, len, &q, word) == 1) {
      kind = c == 't' ? TDR_TK_TRUE : c == 'f' ? TDR_TK_FALSE : TDR_TK_NULL;
      b = q - p;
    }
  } else {
    int is_float = 0;
    if (tdr_json_number_shape(t, len, &q, &is_float)) {
      kind = is_float ? TDR_TK_FLOAT : TDR_TK_INT;
      b = q - p;
    }
  }
  if (kind == 0) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_INTERNAL, 0, 0, p,
                  "tape scalar conversion rejected a validated root at byte %zu",
                  static_cast<size_t>(p));
    return TANDREL_ERR_ABORTED;
  }
  return tape_set_scalar_root(tape, t, len, kind, a, b) == TDR_TW_OK ? TANDREL_OK
                                                                     : TANDREL_ERR_NOMEM;
}

// Steps after validation: the general walk for a container root, or the
// scalar root.
int build_validated(const uint8_t *t, uint64_t len, tandrel_tape *tape) {
  uint64_t p = 0;
  while (p < len && ws_byte(t[p])) p++;
  if (t[p] != '[' && t[p] != '{') return scalar_root(t, len, p, tape);
  const int r = tape_walk(t, len, p, tape, TDR_TW_TAB | TDR_TW_STRICT_NUMBERS, nullptr);
  if (r == TDR_TW_OK) return TANDREL_OK;
  if (r == TDR_TW_NOMEM) return TANDREL_ERR_NOMEM;
  tdr_error_set(&tdr_tls_error, TANDREL_E_INTERNAL, 0, 0, p,
                "tape walk rejected a validated document at byte %zu", static_cast<size_t>(p));
  return TANDREL_ERR_ABORTED;
}

} // namespace

int tape_check_args(const char *text, uint64_t len, tandrel_tape *tape) {
  if (!tape || (!text && len)) return TANDREL_ERR_ARG;
  std::memset(tape, 0, sizeof *tape);
  if (len > TDR_TAPE_MAX_TEXT) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0,
                  "tape spans are uint32; document exceeds 4 GiB");
    return TANDREL_ERR_ARG;
  }
  return TANDREL_OK;
}

extern "C" {

TANDREL_API int tandrel_parse_json_tape(const char *text, uint64_t len, tandrel_tape *tape) {
  const int arg = tape_check_args(text, len, tape);
  if (arg != TANDREL_OK) return arg;
  if (len == 0) return json_not_strict(nullptr, 0, 0);
  const auto *t = reinterpret_cast<const uint8_t *>(text);

  uint64_t p = 0;
  while (p < len && ws_byte(t[p])) p++;
  if (p < len && (t[p] == '[' || t[p] == '{')) {
    // Texts of some size go through the structural index where this CPU
    // has the kernel; a refusal there is settled by the walks below.
    const tdr_json_index_fn kernel = len >= kIndexMin ? tdr_json_index() : nullptr;
    if (kernel) {
      const int r = tape_index_walk(t, len, p, tape, kernel);
      if (r == TDR_TW_OK) return TANDREL_OK; // UTF-8 checked on the way
      if (r == TDR_TW_NOMEM) return TANDREL_ERR_NOMEM;
    }
    tdr_tape_walk_info info{0, 0};
    int r = tape_walk(t, len, p, tape, TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END, &info);
    if (r == TDR_TW_REJECT) // a TAB, or something to report: the general walk
      r = tape_walk(t, len, p, tape, TDR_TW_TAB | TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END,
                    &info);
    if (r == TDR_TW_NOMEM) return TANDREL_ERR_NOMEM;
    if (r == TDR_TW_DEEP) return too_deep(info.stop);
    if (r == TDR_TW_OK) {
      // The grammar held; the bytes must be UTF-8 too. (The check is one
      // gate pass for printable ASCII, the common case.)
      uint64_t at = 0;
      if (validate(t, len, &at, 0)) return TANDREL_OK;
      tandrel_tape_free(tape);
      tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at,
                    "ill-formed UTF-8 at byte %zu", static_cast<size_t>(at));
      return TANDREL_ERR_ENCODING;
    }
  }
  // Refused by the walks, a scalar root, or nothing but whitespace: the
  // validator has the last word and the offset to report.
  const int v = validated(t, len);
  if (v != TANDREL_OK) return v;
  uint64_t at = 0;
  if (!validate(t, len, &at, 0)) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, "ill-formed UTF-8 at byte %zu",
                  static_cast<size_t>(at));
    return TANDREL_ERR_ENCODING;
  }
  return build_validated(t, len, tape);
}

TANDREL_API void tandrel_tape_free(tandrel_tape *tape) {
  if (!tape) return;
  tape_block_put(tape->block);
  std::memset(tape, 0, sizeof *tape);
}

} // extern "C"
