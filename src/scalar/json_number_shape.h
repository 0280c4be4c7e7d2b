// The shape of a JSON number, inline: the grammar check every number
// reader runs (tdr_json_number_shape, the tape walks), always inlined,
// since it runs once per number and number-heavy texts are most of it.
//
// Grammar: '-'? ( '0' | [1-9][0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )?
// followed by the end of the buffer or a delimiter. Digit runs are skipped
// eight bytes per step with a SWAR digit test, but only while eight whole
// bytes remain inside the buffer; the last 0-7 bytes go one at a time, so a
// number whose digits run to `len` is never read past.
#ifndef TANDREL_SCALAR_JSON_NUMBER_SHAPE_H
#define TANDREL_SCALAR_JSON_NUMBER_SHAPE_H

#include <cstdint>

#include "scalar/json_scalar.h"
#include "text/swar.h"

namespace tdr_jnum {

inline bool is_digit(uint8_t c) { return uint8_t(c - '0') < 10; }

// Bytes of w that are ASCII digits, 0x30..0x39. On the low seven bits v of
// each byte, v + 0x50 reaches bit 7 exactly when v >= 0x30 and v + 0x46
// exactly when v >= 0x3A; neither sum leaves its byte (0x7F + 0x50 < 0x100),
// so no carry crosses lanes. A byte with bit 7 set is no digit.
inline uint64_t digit_mask(uint64_t w) {
  using namespace tdr_swar;
  const uint64_t v = w & k7f;
  return (v + rep(0x50)) & ~(v + rep(0x46)) & ~w & k80;
}

// The lowest byte of w that is not an ASCII digit has bit 7 set in the
// result, and no byte below it has: a byte below 0x30 sets bit 7 of w - 0x30
// (and may borrow from the bytes above it), a byte from 0x3A to 0xB9 sets
// bit 7 of w + 0x46 (carries only leave bytes from 0xBA up, which w - 0x30
// marks). Only the lowest mark is exact, which is all a scan needs; it is
// half the work of digit_mask.
inline uint64_t first_non_digit_mask(uint64_t w) {
  using namespace tdr_swar;
  return ((w + rep(0x46)) | (w - rep(0x30))) & k80;
}

// First offset at or after q (q <= len) that is not a digit, or len.
inline uint64_t skip_digits(const uint8_t *text, uint64_t len, uint64_t q) {
  while (len - q >= 8) {
    const uint64_t other = first_non_digit_mask(tdr_swar::load(text + q));
    if (other) return q + tdr_swar::first(other);
    q += 8;
  }
  while (q < len && is_digit(text[q])) q++;
  return q;
}

// The optional fraction and exponent after the integer digits that end at
// *q, and the delimiter. Advances *q and reports whether either part was
// present; false when the text is not a number.
__attribute__((always_inline)) inline bool number_rest(const uint8_t *text, uint64_t len,
                                                       uint64_t *q, bool *is_float) {
  uint64_t p = *q;
  bool f = false;
  if (p < len && text[p] == '.') {
    if (++p >= len || !is_digit(text[p])) return false;
    p = skip_digits(text, len, p + 1);
    f = true;
  }
  if (p < len && (text[p] | 0x20) == 'e') {
    if (++p < len && (text[p] == '+' || text[p] == '-')) p++;
    if (p >= len || !is_digit(text[p])) return false;
    p = skip_digits(text, len, p + 1);
    f = true;
  }
  if (!tdr_json_delimited(text, len, p)) return false;
  *q = p;
  *is_float = f;
  return true;
}

// Shape of the number at p: its end and whether it is a float. No
// conversion.
__attribute__((always_inline)) inline bool number_shape(const uint8_t *text, uint64_t len,
                                                        uint64_t p, uint64_t *end,
                                                        bool *is_float) {
  if (p >= len) return false;
  uint64_t q = p;
  if (text[q] == '-' && ++q >= len) return false;
  const uint8_t c = text[q];
  if (c == '0')
    q++;
  else if (uint8_t(c - '1') < 9)
    q = skip_digits(text, len, q + 1);
  else
    return false;
  if (!number_rest(text, len, &q, is_float)) return false;
  *end = q;
  return true;
}

} // namespace tdr_jnum

#endif // TANDREL_SCALAR_JSON_NUMBER_SHAPE_H
