// The YAML 1.2 core schema: resolution of untagged plain scalars.
//
// The first byte decides which shapes are possible at all, so most texts
// (keys, words) are classified as str after one switch. Words compare as
// whole 32-bit units. Only the shape decides: "12 " is a string, and a
// 25-digit integer is an int that will simply not convert.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scalar/num_text.h"
#include "scalar/schema.h"
#include "text/swar.h"

using namespace tdr_num;

namespace {

// Eight bytes at a time: a byte is a digit when its high nibble is 3 and
// its low nibble plus 6 stays below 0x10 (no carry between bytes).
// Short runs (most integers) take the byte loop.
inline size_t skip_digits(const char *p, size_t i, size_t n) {
  using namespace tdr_swar;
  if (n - i < 8) {
    while (i < n && is_digit(p[i])) ++i;
    return i;
  }
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = load(reinterpret_cast<const uint8_t *>(p) + i);
    const uint64_t other = nonzero((w & rep(0xf0)) ^ rep(0x30)) |
                           ((((w & rep(0x0f)) + rep(0x06)) & rep(0x10)) << 3);
    if (other & k80) return i + first(other & k80);
  }
  if (i == n) return n;
  // The last 1-7 bytes: the word that ends at the end (the run had eight
  // bytes or more), without the bytes before i.
  const uint64_t w = load(reinterpret_cast<const uint8_t *>(p) + n - 8);
  const uint64_t other = (nonzero((w & rep(0xf0)) ^ rep(0x30)) |
                          ((((w & rep(0x0f)) + rep(0x06)) & rep(0x10)) << 3)) &
                         k80 & (~uint64_t{0} << (8 * (8 - (n - i))));
  return other ? n - 8 + first(other) : n;
}

// [eE] [sign] d+ running exactly to the end.
bool exponent_to_end(const char *p, size_t i, size_t n) {
  if (i == n || (p[i] != 'e' && p[i] != 'E')) return false;
  ++i;
  if (i < n && is_sign(p[i])) ++i;
  const size_t j = skip_digits(p, i, n);
  return j > i && j == n;
}

#if defined(__SSE2__)
// The common numbers, [sign] digits and at most one point (with a digit
// somewhere), of 4 to 16 bytes, in one 16-byte step: int without a point,
// float with one. Anything else (exponents, hex, octal, .inf, strings)
// answers 0 and takes the full road. The text is read by two overlapping
// loads within its bytes, put together zero-filled past its end.
inline uint8_t decimal_block(const char *p, size_t n) {
  uint64_t lo, hi;
  if (n >= 8) {
    std::memcpy(&lo, p, 8);
    std::memcpy(&hi, p + n - 8, 8);
    hi = n == 8 ? 0 : hi >> (8 * (16 - n));
  } else {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    lo = a | (uint64_t{b} >> (8 * (8 - n))) << 32;
    hi = 0;
  }
  const __m128i v = _mm_set_epi64x(static_cast<int64_t>(hi), static_cast<int64_t>(lo));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const uint32_t digit = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
  const uint32_t point =
      static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.'))));
  const uint32_t body = ((uint32_t{1} << n) - 1) & ~uint32_t{is_sign(p[0])};
  if (((digit | point) & body) != body || (digit & body) == 0) return 0;
  const uint32_t points = point & body;
  if (points == 0) return TDR_TAG_INT;
  return (points & (points - 1)) == 0 ? TDR_TAG_FLOAT : 0;
}
#endif

// Texts starting with a sign, a point or a digit, the full road (kept out
// of line, so the common numbers' step needs no saved registers).
__attribute__((noinline)) uint8_t numeric_full(const char *p, size_t n) {
  size_t i = 0;
  const bool sign = is_sign(p[0]);
  if (sign) i = 1;
  if (i == n) return TDR_TAG_STR;
  if (p[i] == '.') {
    if (n - i == 4) {
      const uint32_t w = load32(p + i);
      if (w == word32(".inf") || w == word32(".Inf") || w == word32(".INF"))
        return TDR_TAG_FLOAT;
      if (!sign && (w == word32(".nan") || w == word32(".NaN") || w == word32(".NAN")))
        return TDR_TAG_FLOAT;
    }
    const size_t j = skip_digits(p, i + 1, n);
    if (j == i + 1) return TDR_TAG_STR;
    return j == n || exponent_to_end(p, j, n) ? TDR_TAG_FLOAT : TDR_TAG_STR;
  }
  if (p[i] == '0' && n - i > 2) {
    if (p[i + 1] == 'x' || p[i + 1] == 'X') {
      for (size_t j = i + 2; j < n; ++j)
        if (!is_hex(p[j])) return TDR_TAG_STR;
      return TDR_TAG_INT;
    }
    if (p[i + 1] == 'o') {
      for (size_t j = i + 2; j < n; ++j)
        if (uc(p[j]) - '0' >= 8u) return TDR_TAG_STR;
      return TDR_TAG_INT;
    }
  }
  const size_t j = skip_digits(p, i, n);
  if (j == i) return TDR_TAG_STR;
  if (j == n) return TDR_TAG_INT;
  size_t k = j;
  if (p[k] == '.') {
    k = skip_digits(p, k + 1, n);
    if (k == n) return TDR_TAG_FLOAT;
  }
  return exponent_to_end(p, k, n) ? TDR_TAG_FLOAT : TDR_TAG_STR;
}

// Texts starting with a sign, a point or a digit.
inline uint8_t numeric(const char *p, size_t n) {
#if defined(__SSE2__)
  if (n - 4 <= 12)
    if (const uint8_t tag = decimal_block(p, n)) return tag;
#endif
  return numeric_full(p, n);
}

} // namespace

uint8_t tdr_core12_resolve(void *, const char *p, size_t n) {
  if (n == 0) return TDR_TAG_NULL;
  switch (p[0]) {
  case '~': return n == 1 ? TDR_TAG_NULL : TDR_TAG_STR;
  case 'n':
  case 'N':
    if (n == 4) {
      const uint32_t w = load32(p);
      if (w == word32("null") || w == word32("Null") || w == word32("NULL"))
        return TDR_TAG_NULL;
    }
    return TDR_TAG_STR;
  case 't':
  case 'T':
    if (n == 4) {
      const uint32_t w = load32(p);
      if (w == word32("true") || w == word32("True") || w == word32("TRUE"))
        return TDR_TAG_BOOL;
    }
    return TDR_TAG_STR;
  case 'f':
  case 'F':
    if (n == 5) {
      const uint32_t w = load32(p);
      if (((w == word32("fals") || w == word32("Fals")) && p[4] == 'e') ||
          (w == word32("FALS") && p[4] == 'E'))
        return TDR_TAG_BOOL;
    }
    return TDR_TAG_STR;
  case '+':
  case '-':
  case '.':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': return numeric(p, n);
  default: return TDR_TAG_STR;
  }
}

uint8_t tdr_core12_number(void *, int has_fraction_or_exponent) {
  return has_fraction_or_exponent ? TDR_TAG_FLOAT : TDR_TAG_INT;
}

const tdr_schema tdr_schema_core12 = {tdr_core12_resolve, tdr_core12_number, nullptr};
