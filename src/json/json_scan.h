// The byte-level scanners of the JSON walks (the tape walk and the plan
// walk over text): whitespace runs, string bodies and the four-letter
// literals, always inlined, since they run between and inside every token.
#ifndef TANDREL_JSON_JSON_SCAN_H
#define TANDREL_JSON_JSON_SCAN_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scalar/json_scalar.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace tdr_jscan {

inline bool is_ws(uint8_t c, bool tab) {
  return c == ' ' || c == '\n' || c == '\r' || (tab && c == '\t');
}

// The first byte at or after p that is not whitespace, or len. A token
// right after the last one costs one test, a single separating space or
// break two; a longer run (a line break and its indentation, which can be
// most of a pretty-printed text) goes eight bytes per step, one branch per
// word rather than one per byte.
// Always inlined: it runs between every two tokens.
template <bool kTab>
__attribute__((always_inline)) inline uint64_t skip_ws(const uint8_t *t, uint64_t len,
                                                       uint64_t p) {
  using namespace tdr_swar;
  if (p >= len || t[p] > ' ' || !is_ws(t[p], kTab)) return p;
  if (++p >= len || t[p] > ' ') return p;
  while (len - p >= 8) {
    const uint64_t w = load(t + p);
    // Indentation is spaces: a word of spaces, or spaces up to a token, is
    // settled by one XOR (the lowest byte that differs from a space is the
    // first byte that is not one). Only a word that holds another blank or
    // a control byte takes the exact test below.
    const uint64_t x = w ^ rep(' ');
    if (x == 0) {
      p += 8;
      continue;
    }
    const uint64_t k = p + (unsigned(__builtin_ctzll(x)) >> 3);
    if (t[k] > ' ') return k;
    uint64_t ws = eq2(w, rep(' '), rep('\n')) | eq(w, rep('\r'));
    if (kTab) ws |= eq(w, rep('\t'));
    const uint64_t other = ~ws & k80;
    if (other) return p + first(other);
    p += 8;
  }
  while (p < len && is_ws(t[p], kTab)) p++;
  return p;
}

// A mask whose lowest marked byte is the first byte that ends a clean
// string run: '"', backslash, a control byte and, with kAscii, a byte of
// 0x80 or above; zero when the word holds none. Only the lowest mark is
// exact, which is all the caller uses: (x - 0x01..) & ~x marks the bytes
// of x that are zero, and (w - 0x20..) & ~w the bytes below 0x20, exactly
// up to the first such byte (above it a borrow may mark others too); the
// lowest mark of the union is the lowest of the exact first marks.
template <bool kAscii> inline uint64_t stop_mask(uint64_t w) {
  using namespace tdr_swar;
  const uint64_t q = w ^ rep('"'), b = w ^ rep('\\');
  uint64_t m = ((q - k01) & ~q) | ((b - k01) & ~b) | ((w - rep(0x20)) & ~w);
  if (kAscii) m |= w;
  return m & k80;
}

// True when some byte of t[a .. b) is 0x80 or above.
inline bool has_high(const uint8_t *t, uint64_t a, uint64_t b) {
  for (; b - a >= 8; a += 8)
    if (tdr_swar::load(t + a) & tdr_swar::k80) return true;
  for (; a < b; a++)
    if (t[a] & 0x80) return true;
  return false;
}

// The string whose opening quote is at `open`: the offset of its closing
// quote, or 0 when it is malformed (a closing quote is never at offset 0).
// *escaped is set when the body holds a backslash (left alone otherwise).
template <bool kAscii>
__attribute__((always_inline)) inline uint64_t string_close(const uint8_t *t, uint64_t len,
                                                            uint64_t open, bool *escaped) {
  uint64_t q = open + 1;
#if defined(__SSE2__)
  // Sixteen bytes per step: most keys and many values end within the first
  // one, so the branch that leaves the loop is taken at the first test.
  for (int steps = 0; len - q >= 16;) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + q));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                      _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)),
                                                     _mm_set1_epi8(0x1F)));
    unsigned m = unsigned(_mm_movemask_epi8(stop));
    if (kAscii) m |= unsigned(_mm_movemask_epi8(v));
    if (m) {
      q += unsigned(__builtin_ctz(m));
      goto settled;
    }
    q += 16;
    if (!kAscii && ++steps == 2) { // a long clean run: the vector kernel
      const int64_t i = tdr_text()->qbc_find(t + q, len - q);
      q = i < 0 ? len : q + uint64_t(i);
      goto settled;
    }
  }
#endif
  for (int words = 0;;) {
    if (len - q < 8) { // the last bytes one by one, never a wider load
      for (; q < len; q++) {
        const uint8_t c = t[q];
        if (c == '"' || c == '\\' || c < 0x20 || (kAscii && c >= 0x80)) break;
      }
      break;
    }
    const uint64_t m = stop_mask<kAscii>(tdr_swar::load(t + q));
    if (m) {
      q += tdr_swar::first(m);
      break;
    }
    q += 8;
    if (!kAscii && ++words == 2) { // a long clean run: the vector kernel
      const int64_t i = tdr_text()->qbc_find(t + q, len - q);
      q = i < 0 ? len : q + uint64_t(i);
      break;
    }
  }
#if defined(__SSE2__)
settled:
#endif
  if (q >= len) return 0; // unterminated
  if (t[q] == '"') return q;
  if (t[q] != '\\') return 0; // a control byte, or a high byte under kAscii
  // Escapes: the recogniser checks them all and finds the true close.
  *escaped = true;
  uint64_t pos = open, close = 0;
  int any = 0;
  if (!tdr_json_string(t, len, &pos, &close, &any)) return 0;
  if (kAscii && has_high(t, q, close)) return 0;
  return close;
}

// The escape whose backslash is at b: the offset after it, or 0 when it is
// invalid (the rules tdr_json_string checks while it scans).
inline uint64_t escape_end(const uint8_t *t, uint64_t len, uint64_t b) {
  return tdr_json_escape_end(t, len, b);
}

inline bool lit4(const uint8_t *t, uint64_t len, uint64_t p, const char *word) {
  return len - p >= 4 && std::memcmp(t + p, word, 4) == 0;
}

} // namespace tdr_jscan

#endif // TANDREL_JSON_JSON_SCAN_H
