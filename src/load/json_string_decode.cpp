// JSON string bodies decoded for the store build (json_string_decode.h).
#include "load/json_string_decode.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scalar/json_scalar.h"

namespace {

// The byte each one-letter escape stands for; 0 for every other letter
// (no JSON escape stands for byte 0 in one letter).
struct SimpleTable {
  uint8_t byte[256];
};
constexpr SimpleTable make_simple() {
  SimpleTable t{};
  t.byte['"'] = '"';
  t.byte['\\'] = '\\';
  t.byte['/'] = '/';
  t.byte['b'] = 0x08;
  t.byte['f'] = 0x0C;
  t.byte['n'] = 0x0A;
  t.byte['r'] = 0x0D;
  t.byte['t'] = 0x09;
  return t;
}
constexpr SimpleTable kSimple = make_simple();

// Code point cp (not a surrogate, at most 0x10FFFF) as UTF-8 at out; its
// length.
inline uint32_t put_utf8(uint8_t *out, uint32_t cp) {
  if (cp < 0x80) {
    out[0] = uint8_t(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = uint8_t(0xC0 | cp >> 6);
    out[1] = uint8_t(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = uint8_t(0xE0 | cp >> 12);
    out[1] = uint8_t(0x80 | (cp >> 6 & 0x3F));
    out[2] = uint8_t(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = uint8_t(0xF0 | cp >> 18);
  out[1] = uint8_t(0x80 | (cp >> 12 & 0x3F));
  out[2] = uint8_t(0x80 | (cp >> 6 & 0x3F));
  out[3] = uint8_t(0x80 | (cp & 0x3F));
  return 4;
}

} // namespace

// Every escape takes at least as many bytes as it gives (two for one, six
// for at most three, twelve for four), so the output never runs ahead of
// the input: a sixteen-byte store at the output is inside the n bytes
// whenever sixteen input bytes remain.
uint32_t json_body_decode(const uint8_t *body, uint32_t n, uint8_t *out) {
  uint32_t i = 0, o = 0;
  for (;;) {
    bool escape = false;
#if defined(__SSE2__)
    const __m128i backslash = _mm_set1_epi8('\\');
    while (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(body + i));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + o), v);
      const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
      if (m) {
        const unsigned k = unsigned(__builtin_ctz(m));
        i += k;
        o += k;
        escape = true;
        break;
      }
      i += 16;
      o += 16;
    }
#endif
    if (!escape) {
      while (i < n && body[i] != '\\') out[o++] = body[i++];
      if (i >= n) return o;
    }
    // The escape whose backslash is at i.
    if (n - i < 2) break;
    const uint8_t e = body[i + 1];
    if (e != 'u') {
      const uint8_t c = kSimple.byte[e];
      if (!c) break;
      out[o++] = c;
      i += 2;
      continue;
    }
    if (n - i < 6) break;
    int32_t u = tdr_json_hex4(body + i + 2);
    if (u < 0) break;
    i += 6;
    if (u >= 0xD800 && u <= 0xDFFF) {
      // Only a high surrogate right before its low partner.
      if (u > 0xDBFF || n - i < 6 || body[i] != '\\' || body[i + 1] != 'u') break;
      const int32_t lo = tdr_json_hex4(body + i + 2);
      if (lo < 0xDC00 || lo > 0xDFFF) break;
      i += 6;
      u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
    o += put_utf8(out + o, uint32_t(u));
  }
  // Not a body the walks accept: the library's general reading.
  return tdr_finish_double_into(body, 0, n, out, n);
}
