// Decimal to double, inline: the road for the plain decimal (the common
// float text, [+-] digits [. digits] of at most 19 digits), the exponent of
// the text, and the correctly rounded double of the digits w (below 10^19,
// exact) times 10^e10. The typed float read of the document inlines the
// road; num_decimal.cpp holds tdr_decimal_f64 and the general reader.
//
// With w shifted so that its top bit is set, the product of w and the
// 128-bit truncation of 5^e10 (the table in num_pow5_table.h) holds the
// leading bits of the value; the power of two is known from e10 alone. The
// first 64x64 multiplication gives 64 bits of the product, enough for the
// 53-bit result plus rounding bits unless the bits below the rounding
// position are all ones, and then the low half of the table entry refines
// it. What is left uncertain after that (the low product still all ones),
// subnormal and overflowing results are not decided here: the caller then
// takes the correctly rounded library conversion, so every answer given is
// the correctly rounded double (round half to even), bit for bit that
// conversion's.
#ifndef TANDREL_SCALAR_NUM_DECIMAL_CORE_H
#define TANDREL_SCALAR_NUM_DECIMAL_CORE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scalar/exact_pow10.h"
#include "scalar/num_pow5_table.h"
#include "scalar/num_text.h"

// The exponent digits after the 'e': [+-] digits to the very end of the
// text, saturating far beyond any double's range. False when the form is
// broken (no digits, or something after them).
inline bool tdr_decimal_exponent(const char *q, const char *end, int64_t *exp) {
  bool eneg = false;
  if (q < end && (*q == '+' || *q == '-')) eneg = *q++ == '-';
  if (q == end) return false;
  int64_t e = 0;
  for (unsigned d; q < end && (d = static_cast<unsigned char>(*q) - '0') < 10; ++q)
    if (e < 100000) e = e * 10 + d;
  if (q != end) return false;
  *exp = eneg ? -e : e;
  return true;
}

// The double nearest to w * 10^e10 (w < 10^19), negated when neg; false
// when it is left to the library conversion.
__attribute__((always_inline)) inline bool tdr_decimal_finish(uint64_t w, int64_t e10,
                                                              bool neg, double *out) {
  // Digits and power of ten both exact doubles: one correctly rounded
  // operation.
  if (w < (uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double v = static_cast<double>(w);
    v = e10 >= 0 ? v * tdr_exact_pow10[e10] : v / tdr_exact_pow10[-e10];
    *out = neg ? -v : v;
    return true;
  }
  if (w == 0) {
    *out = neg ? -0.0 : 0.0;
    return true;
  }
  const int64_t q10 = e10;
  if (q10 < kPow5Min || q10 > kPow5Max) return false;

  const int lz = __builtin_clzll(w);
  w <<= lz;
  const size_t at = size_t(2 * (q10 - kPow5Min));
  unsigned __int128 prod = static_cast<unsigned __int128>(w) * kPow5[at];
  uint64_t hi = uint64_t(prod >> 64), lo = uint64_t(prod);
  // 55 bits are needed (52 stored, the hidden bit, a rounding bit and the
  // bit that tells the top bit's place): the nine bits below them all ones
  // mean a carry from below could change them.
  if ((hi & 0x1FF) == 0x1FF) {
    const uint64_t below = uint64_t((static_cast<unsigned __int128>(w) * kPow5[at + 1]) >> 64);
    lo += below;
    if (below > lo) hi++;
  }
  if (lo == ~uint64_t{0}) return false; // a carry from further below: undecided
  const int upper = int(hi >> 63);
  const int sh = upper + 64 - 52 - 3;
  uint64_t mant = hi >> sh;
  // floor(log2(10^q)) + 63, the power of two of the product's top bit.
  const int32_t q32 = int32_t(q10);
  int32_t power2 = (((152170 + 65536) * q32) >> 16) + 63 + upper - lz + 1023;
  if (power2 <= 0) return false; // subnormal or zero: the library decides
  // A product that is exactly halfway between two doubles can only come
  // from small exponents, where the table entries are exact: round to even.
  if (lo <= 1 && q10 >= -4 && q10 <= 23 && (mant & 3) == 1 && (mant << sh) == hi)
    mant &= ~uint64_t{1};
  mant += mant & 1;
  mant >>= 1;
  if (mant >= (uint64_t{2} << 52)) {
    mant = uint64_t{1} << 52;
    power2++;
  }
  mant &= ~(uint64_t{1} << 52);
  if (power2 >= 0x7FF) return false; // overflow: the library decides
  const uint64_t bits = mant | uint64_t(power2) << 52 | uint64_t(neg) << 63;
  std::memcpy(out, &bits, sizeof bits);
  return true;
}

// The digit readers of the plain decimal road, eight digits a step.
namespace tdr_dec {

inline uint64_t load8(const char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The lowest byte of v that is not an ASCII digit has its top bit set in
// the result, and no byte below it has (only the lowest mark is exact).
inline uint64_t non_digits(uint64_t v) {
  return ((v + 0x4646464646464646ull) | (v - 0x3030303030303030ull)) & 0x8080808080808080ull;
}

// The value of eight ASCII digits (first digit in the lowest byte); zero
// bytes in the low positions read as leading zeros.
inline uint64_t eight_value(uint64_t v) {
  v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

inline constexpr uint64_t kPow10u[9] = {1,      10,      100,      1000,     10000,
                                        100000, 1000000, 10000000, 100000000};

// Takes the first k (1-8) digits held in the low bytes of v into *w.
inline void take(uint64_t v, unsigned k, uint64_t *w) {
  *w = *w * kPow10u[k] + eight_value(v << (64 - 8 * k));
}

// Up to eight digits at q (k of them, 1-8, in the low bytes of v) into *w.
// The text's last bytes are read as the word that ends at `end`, so no byte
// outside [text, end) is read: the callers only come here with at least
// eight bytes of text.
inline const char *tail_digits(const char *q, const char *end, uint64_t *w) {
  const unsigned r = unsigned(end - q); // 1..7
  const uint64_t v = load8(end - 8) >> (8 * (8 - r));
  const uint64_t m = non_digits(v) | (0x8080808080808080ull << (8 * r));
  const unsigned k = unsigned(__builtin_ctzll(m)) >> 3;
  if (k) take(v, k, w);
  return q + k;
}

// The digits from q on into *w (modulo 2^64): the end of the run. Words are
// read only inside [text, end).
__attribute__((always_inline)) inline const char *digits(const char *text, const char *q,
                                                         const char *end, uint64_t *w) {
  while (end - q >= 8) {
    const uint64_t v = load8(q);
    const uint64_t m = non_digits(v);
    if (m == 0) {
      *w = *w * 100000000 + eight_value(v);
      q += 8;
      continue;
    }
    const unsigned k = unsigned(__builtin_ctzll(m)) >> 3;
    if (k) take(v, k, w);
    return q + k;
  }
  if (q == end) return q;
  if (end - text >= 8) return tail_digits(q, end, w);
  for (; q < end && tdr_num::is_digit(*q); ++q) *w = *w * 10 + (tdr_num::uc(*q) - '0');
  return q;
}

// The machine-written decimal by whole words: d[d..] . d[d..] with one to
// seven whole digits, one to sixteen fraction digits and at most 19 in all,
// from q (after a '-') to end, which is at least eight bytes on. The whole
// digits and the point are in the first word; the fraction is the next word
// (when it has more than eight digits) and the last word of the text, so no
// byte outside [q, end) is read and no digit is looked at one by one. False
// for every other text (the byte-wise road then takes it), and when the
// rounding is left to the library; true with *out set otherwise.
__attribute__((always_inline)) inline bool words(const char *q, const char *end, bool neg,
                                                 double *out) {
  const uint64_t a = load8(q);
  const uint64_t ma = non_digits(a);
  if (ma == 0) return false; // eight or more whole digits
  const unsigned k = unsigned(__builtin_ctzll(ma)) >> 3;
  if (k == 0 || ((a >> (8 * k)) & 0xFF) != '.') return false;
  const char *const f = q + k + 1;
  const unsigned r = unsigned(end - f); // fraction digits, when all are digits
  if (r - 1 >= 16 || k + r > 19) return false;
  uint64_t w = eight_value(a << (64 - 8 * k));
  const uint64_t last = load8(end - 8);
  if (r <= 8) {
    // The fraction is the top r bytes of the last word; the lowest mark of
    // a non-digit among them is exact.
    const uint64_t v = last >> (8 * (8 - r));
    if (non_digits(v) & (~uint64_t{0} >> (8 * (8 - r)))) return false;
    w = w * kPow10u[r] + eight_value(v << (64 - 8 * r));
  } else {
    const uint64_t b = load8(f);
    const unsigned r2 = r - 8;
    const uint64_t v = last >> (8 * (8 - r2));
    if (non_digits(b) | (non_digits(v) & (~uint64_t{0} >> (8 * (8 - r2))))) return false;
    w = (w * 100000000 + eight_value(b)) * kPow10u[r2] + eight_value(v << (64 - 8 * r2));
  }
  return tdr_decimal_finish(w, -int64_t(r), neg, out);
}

} // namespace tdr_dec

// Every form tdr_decimal_f64 accepts (num_decimal.cpp); the road below
// hands it all but the plain decimal.
bool tdr_decimal_general(const char *text, size_t length, double *out);

// The plain decimal, [+-] digits [. digits] of at most 19 digits, is settled
// here; anything else goes the general way.
__attribute__((always_inline)) inline bool tdr_decimal_plain(const char *p, size_t n,
                                                             double *out) {
  if (n == 0) return false;
  const char *q = p, *const end = p + n;
  const bool neg = *q == '-';
  if (end - (q + neg) >= 8) {
    double v;
    if (tdr_dec::words(q + neg, end, neg, &v)) {
      *out = v;
      return true;
    }
  }
  q += neg || *q == '+';
  const char *const first = q;
  uint64_t w = 0;
  for (unsigned d; q < end && (d = tdr_num::uc(*q) - '0') < 10; ++q) w = w * 10 + d;
  uint64_t nd = uint64_t(q - first);
  int64_t shift = 0; // digits after the point
  if (q < end && *q == '.') {
    const char *f = ++q;
    q = tdr_dec::digits(p, q, end, &w);
    shift = q - f;
    nd += uint64_t(shift);
  }
  if (q != end || nd - 1 >= 19) return tdr_decimal_general(p, n, out);
  return tdr_decimal_finish(w, -shift, neg, out);
}

#endif
