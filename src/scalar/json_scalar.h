// JSON scalar primitives: the pieces every JSON path is made of.
//
// The exported recognisers (tdr_json_ws, tdr_json_literal, the number
// readers and tdr_json_string, declared in tandrel.h) decide what a JSON
// token is for the whole library: the validator, both JSON tapes, plan walks,
// visitors and the YAML engine's JSON-shaped flow path all call them, so
// their accept and reject sets must not drift apart. They are pure, read no
// byte at or beyond `len` (word-at-a-time fast paths only load words that lie
// wholly inside the buffer) and never allocate.
//
// The unescaper below is shared with the YAML engine: double-quoted YAML
// scalars decode through it with line folding on, JSON strings with folding
// off. It accepts a superset of both escape languages and never fails: the
// recognisers (or the engine's escape check) have rejected what is invalid
// before it runs, and whatever still reaches it malformed is copied through.
#ifndef TANDREL_SCALAR_JSON_SCALAR_H
#define TANDREL_SCALAR_JSON_SCALAR_H

#include <cstdint>

#include "frame/pool.h"

// The bytes that may follow a number or literal: TAB, LF, CR, space, ',',
// ':', ']', '}'. One table lookup instead of eight compares.
struct tdr_json_delim_table {
  bool member[256];
};
constexpr tdr_json_delim_table tdr_json_make_delims() {
  tdr_json_delim_table t{};
  const char members[] = "\t\n\r ,:]}";
  for (const char *c = members; *c; c++) t.member[static_cast<unsigned char>(*c)] = true;
  return t;
}
inline constexpr tdr_json_delim_table tdr_json_delims = tdr_json_make_delims();

// Hex digit values of bytes, either case; 0xFF for every other byte.
struct tdr_json_hex_table {
  uint8_t value[256];
};
constexpr tdr_json_hex_table tdr_json_make_hex() {
  tdr_json_hex_table t{};
  for (int i = 0; i < 256; i++) t.value[i] = 0xFF;
  for (int i = 0; i < 10; i++) t.value['0' + i] = uint8_t(i);
  for (int i = 0; i < 6; i++) t.value['a' + i] = t.value['A' + i] = uint8_t(10 + i);
  return t;
}
inline constexpr tdr_json_hex_table tdr_json_hex = tdr_json_make_hex();

// The value of four hex digits at h (inside the buffer), or -1.
inline int32_t tdr_json_hex4(const uint8_t *h) {
  const uint8_t *v = tdr_json_hex.value;
  const uint32_t a = v[h[0]], b = v[h[1]], c = v[h[2]], d = v[h[3]];
  if ((a | b | c | d) & 0x80) return -1;
  return int32_t(a << 12 | b << 8 | c << 4 | d);
}

// The escape whose backslash is at b (b < len): the offset after it, or 0
// when it is invalid (an escape is never at offset 0, after the quote). One
// of " \ / b f n r t, or u and four hex digits that are not a lone low
// surrogate; a high surrogate needs its low partner right after it, and at
// least one byte after the pair (the closing quote must still come).
inline uint64_t tdr_json_escape_end(const uint8_t *t, uint64_t len, uint64_t b) {
  if (len - b < 2) return 0;
  switch (t[b + 1]) {
  case '"':
  case '\\':
  case '/':
  case 'b':
  case 'f':
  case 'n':
  case 'r':
  case 't': return b + 2;
  case 'u': break;
  default: return 0;
  }
  if (len - b < 6) return 0;
  const int32_t u = tdr_json_hex4(t + b + 2);
  if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return 0; // bad digit, lone low
  if (u < 0xD800 || u > 0xDBFF) return b + 6;
  if (len - b < 13 || t[b + 6] != '\\' || t[b + 7] != 'u') return 0;
  const int32_t lo = tdr_json_hex4(t + b + 8);
  if (lo < 0xDC00 || lo > 0xDFFF) return 0;
  return b + 12;
}

// True when a token that ends at `at` is properly delimited: the buffer
// ends there or the byte there is a delimiter.
inline bool tdr_json_delimited(const uint8_t *text, uint64_t len, uint64_t at) {
  return at >= len || tdr_json_delims.member[text[at]];
}

// Decodes text[start .. end) (the body of a double-quoted scalar, without
// its quotes) and appends the result to `buffer`. Returns the buffer's
// length afterwards (cut to 32 bits; bodies are below 4 GiB).
//
// Escapes: the JSON set, the YAML set (\0 \a \v \e \N \_ \L \P, backslash +
// space or TAB, \xHH, \UHHHHHHHH) and escaped line breaks (backslash + LF,
// CR or CR LF: nothing is written and the spaces and TABs that follow are
// skipped). \u pairs of a high and a low surrogate give one code point; any
// other surrogate value, and \U above U+10FFFF, give U+FFFD, so the output
// is never ill-formed UTF-8 because of an escape. An unknown escape letter,
// or hex digits that are missing or cut by `end`, copy the backslash and
// the letter unchanged; a final lone backslash is dropped.
//
// With `fold` set (YAML scalars spanning lines) a raw line break starts a
// fold: the breaks up to the next content byte are counted (CR LF once,
// whitespace-only lines count their break), trailing spaces and TABs of
// the output are removed, and one space (one break) or count - 1 LFs are
// written. Trimming never goes below the "escape mark", the output length
// after the latest escape, so whitespace written by escapes survives; the
// mark starts at the buffer's length on entry, so bytes the buffer already
// held are never trimmed either.
//
// Output: a buffer with a pool grows as needed (a failed allocation sets
// its sticky `failed` flag). A buffer without a pool has a fixed capacity:
// each write (one byte, or one whole UTF-8 sequence, decoded or copied from
// the input) that would pass it is dropped entirely, and later writes that
// still fit are made, so no UTF-8 sequence is ever split.
uint32_t finish_double_body(const uint8_t *text, uint64_t start, uint64_t end, int fold,
                            tdr_buf *buffer);

#endif // TANDREL_SCALAR_JSON_SCALAR_H
