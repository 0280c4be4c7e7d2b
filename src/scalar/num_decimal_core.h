// The two halves of decimal to double conversion after the digits are read
// (num_decimal.cpp): the exponent of the text, and the correctly rounded
// double of the digits w (below 10^19, exact) times 10^e10.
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

#endif
