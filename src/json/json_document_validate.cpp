// The JSON validator: is a buffer exactly one strict JSON value?
//
// The walk is written as three code positions instead of a state byte
// tested at every token: `value` (a value must start here), `key` (a
// mapping key must start here) and `after` (a value just ended: a `,`, the
// innermost closer, or, at the top, the end of the text). Each position
// knows the only bytes it may meet, so a token costs one dispatch; an empty
// container is settled where it opens, which keeps `]` and `}` out of the
// value position (that is how `[1,]` and `{"a":1,}` fail). The six states
// of the token walker map onto it: 0 and 2 are the empty checks at the
// openers, 1 and 3 are `value` and `key`, 4 is the `:` check inside `key`,
// 5 is `after`.
//
// Tokens are read by the library's recognisers (tdr_json_string, the number
// shape reader, the literal matcher), so this accepts what every other JSON
// path accepts. A level needs one byte of state (its kind); the 1000 levels
// of the nesting budget fit in a small array on the stack.
//
// Error offsets: the offending byte for errors of structure; the start of
// a string or number its recogniser refused; just past a literal followed
// by a byte that does not delimit it. A scalar in key position is read
// first and refused where its reading stopped, so `{1:2}` fails at 2 and
// `{true:1}` at 5, while a malformed one (`{01:2}`) fails at its start.
#include "json/json_validate.h"

#include "scalar/json_scalar.h"
#include "text/swar.h"

// The rest of a whitespace run of two or more bytes (jd_skip_ws).
uint64_t jd_skip_ws_run(const uint8_t *t, uint64_t len, uint64_t p) {
  using namespace tdr_swar;
  while (len - p >= 8) {
    const uint64_t w = load(t + p);
    if (w == rep(' ')) {
      p += 8;
      continue;
    }
    const uint64_t other = ~(eq2(w, rep(' '), rep('\n')) | eq2(w, rep('\r'), rep('\t'))) & k80;
    if (other) return p + first(other);
    p += 8;
  }
  while (p < len && jd_ws(t[p])) p++;
  return p;
}

namespace {

// Matches the literal that starts with t[p] (one of t, f, n). Returns true
// with *p past it, or false with *p where the failure is reported: past the
// word when the word is complete but not delimited, else unchanged. The
// common case is tested here, the rest goes to tdr_json_literal, which
// decides both the verdict and the offset.
inline bool literal(const uint8_t *t, uint64_t len, uint64_t *p) {
  const uint64_t at = *p;
  const char *word = t[at] == 't' ? "true" : t[at] == 'f' ? "false" : "null";
  const uint64_t n = t[at] == 'f' ? 5 : 4;
  if (len - at > n && t[at + 1] == uint8_t(word[1]) && t[at + 2] == uint8_t(word[2]) &&
      t[at + 3] == uint8_t(word[3]) && t[at + n - 1] == uint8_t(word[n - 1]) &&
      tdr_json_delims.member[t[at + n]]) {
    *p = at + n;
    return true;
  }
  return tdr_json_literal(t, len, p, word) == 1;
}

template <bool kCount>
int validate(const uint8_t *t, uint64_t len, uint64_t *err_pos, tdr_json_counts *counts,
             int *too_deep) {
  uint8_t is_map[TDR_JSON_DOC_MAX_DEPTH]; // kind of each open level
  int32_t depth = 0;
  uint64_t nodes = 0, arena = 0;
  uint64_t fail_at;
  uint64_t p = jd_skip_ws(t, len, 0);
  if (p >= len) {
    fail_at = len; // empty (0) or all whitespace (len)
    goto fail;
  }

value: // p < len; a value must start at p
  if (kCount) nodes++;
  switch (t[p]) {
  case '[':
  case '{': {
    if (depth >= TDR_JSON_DOC_MAX_DEPTH) {
      if (too_deep) *too_deep = 1;
      fail_at = p;
      goto fail;
    }
    const bool map = t[p] == '{';
    is_map[depth++] = map;
    p = jd_skip_ws(t, len, p + 1);
    if (p >= len) {
      fail_at = len;
      goto fail;
    }
    if (t[p] == (map ? '}' : ']')) { // empty
      p++;
      depth--;
      goto after;
    }
    if (map) goto key;
    goto value;
  }
  case '"': {
    uint64_t q = p, close = 0;
    int escaped = 0;
    if (!tdr_json_string(t, len, &q, &close, &escaped)) {
      fail_at = p;
      goto fail;
    }
    if (kCount && escaped) arena += close - p - 1;
    p = q;
    goto after;
  }
  case 't':
  case 'f':
  case 'n':
    if (!literal(t, len, &p)) {
      fail_at = p;
      goto fail;
    }
    goto after;
  case '-':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9':
    if (!tdr_json_number_shape(t, len, &p, nullptr)) {
      fail_at = p;
      goto fail;
    }
    goto after;
  default: fail_at = p; goto fail;
  }

key: // p < len, inside a mapping; a key must start at p
  if (t[p] == '"') {
    uint64_t q = p, close = 0;
    int escaped = 0;
    if (!tdr_json_string(t, len, &q, &close, &escaped)) {
      fail_at = p;
      goto fail;
    }
    if (kCount) {
      nodes++;
      if (escaped) arena += close - p - 1;
    }
    p = jd_skip_ws(t, len, q);
    if (p >= len || t[p] != ':') {
      fail_at = p;
      goto fail;
    }
    p = jd_skip_ws(t, len, p + 1);
    if (p >= len) {
      fail_at = len;
      goto fail;
    }
    goto value;
  }
  {
    // Not a string: refused. A number or literal is read first so the
    // offset is where its reading stopped (unchanged when it was malformed).
    uint64_t q = p;
    const uint8_t c = t[p];
    if (c == 't' || c == 'f' || c == 'n')
      literal(t, len, &q);
    else if (c == '-' || uint8_t(c - '0') < 10)
      tdr_json_number_shape(t, len, &q, nullptr);
    fail_at = q;
    goto fail;
  }

after: // a value ended just before p
  if (depth == 0) {
    p = jd_skip_ws(t, len, p);
    if (p < len) {
      fail_at = p;
      goto fail;
    }
    if (kCount) *counts = tdr_json_counts{nodes, arena};
    return 1;
  }
  p = jd_skip_ws(t, len, p);
  if (p >= len) {
    fail_at = len;
    goto fail;
  }
  if (t[p] == ',') {
    p = jd_skip_ws(t, len, p + 1);
    if (p >= len) {
      fail_at = len;
      goto fail;
    }
    if (is_map[depth - 1]) goto key;
    goto value;
  }
  if (t[p] == (is_map[depth - 1] ? '}' : ']')) {
    p++;
    depth--;
    goto after;
  }
  fail_at = p;
  goto fail;

fail:
  if (err_pos) *err_pos = fail_at;
  return 0;
}

} // namespace

int json_validate_counting(const uint8_t *text, uint64_t len, uint64_t *err_pos,
                           tdr_json_counts *counts, int *too_deep) {
  if (err_pos) *err_pos = 0;
  if (too_deep) *too_deep = 0;
  if (!text) return 0;
  return validate<true>(text, len, err_pos, counts, too_deep);
}

extern "C" TANDREL_API int tdr_json_document(const uint8_t *text, uint64_t len,
                                             uint64_t *err_pos) {
  if (err_pos) *err_pos = 0;
  if (!text) return 0; // nothing to read: rejected at 0
  return validate<false>(text, len, err_pos, nullptr, nullptr);
}
