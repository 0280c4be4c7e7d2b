// One UTF-8 character checked at a time: the decoder behind the portable
// well-formedness kernel (utf8_check) and the printable-set walk of the
// input validator.
//
// The second-byte ranges after E0, ED, F0 and F4 are what exclude overlong
// forms, UTF-16 surrogates and values above U+10FFFF without decoding:
//
//   C2..DF  80..BF                 U+0080..U+07FF
//   E0      A0..BF  80..BF         U+0800..U+0FFF     (E0 80..9F overlong)
//   E1..EC  80..BF  80..BF
//   ED      80..9F  80..BF         U+D000..U+D7FF     (ED A0.. surrogates)
//   EE..EF  80..BF  80..BF
//   F0      90..BF  80..BF  80..BF U+10000..          (F0 80..8F overlong)
//   F1..F3  80..BF  80..BF  80..BF
//   F4      80..8F  80..BF  80..BF ..U+10FFFF         (F4 90.. too large)
//
// C0, C1 (overlong two-byte forms), F5..FF and stray continuation bytes are
// rejected as lead bytes.
#ifndef TANDREL_TEXT_UTF8_CHAR_H
#define TANDREL_TEXT_UTF8_CHAR_H

#include <cstdint>

inline bool tdr_utf8_ascii_printable(uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E);
}

// Checks the character at text[i] (i < len); returns its length, or 0 with
// *bad set to the offending offset: the lead byte for a bad lead, a
// sequence cut by the end of the text or (with `printable`) a character
// outside YAML's printable set, the continuation byte that is out of range
// otherwise.
inline uint64_t tdr_utf8_char(const uint8_t *text, uint64_t len, uint64_t i, int printable,
                              uint64_t *bad) {
  const auto cont = [](uint8_t c) { return (c & 0xC0) == 0x80; };
  const uint8_t c = text[i];
  if (c < 0x80) {
    if (printable && !tdr_utf8_ascii_printable(c)) return *bad = i, 0;
    return 1;
  }
  uint64_t n;
  uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return *bad = i, 0;
  }
  if (len - i < n) return *bad = i, 0;
  const uint8_t c1 = text[i + 1];
  if (c1 < lo || c1 > hi) return *bad = i + 1, 0;
  if (n >= 3 && !cont(text[i + 2])) return *bad = i + 2, 0;
  if (n == 4 && !cont(text[i + 3])) return *bad = i + 3, 0;
  if (printable) {
    // Two-byte forms: only U+0085 and U+00A0 and above are printable, i.e.
    // after C2 the second byte must be 85 or A0..BF. Three-byte forms: only
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are excluded; surrogates are
    // already gone. Four-byte forms are all printable.
    if (c == 0xC2 && c1 != 0x85 && c1 < 0xA0) return *bad = i, 0;
    if (c == 0xEF && c1 == 0xBF && text[i + 2] >= 0xBE) return *bad = i, 0;
  }
  return n;
}

#endif
