// Exact decimal to double for texts of up to 19 significant digits:
// tdr_decimal_f64.
//
// The digits w (at most 19, so they fit 64 bits exactly) and the decimal
// exponent q give the value w * 10^q. With w shifted so that its top bit is
// set, the product of w and the 128-bit truncation of 5^q (the table in
// num_pow5_table.h) holds the leading bits of the value; the power of two
// is known from q alone. The first 64x64 multiplication gives 64 bits of
// the product, enough for the 53-bit result plus rounding bits unless the
// bits below the rounding position are all ones, and then the low half of
// the table entry refines it. What is left uncertain after that (the low
// product still all ones), subnormal and overflowing results, and texts of
// more digits are not decided here: the caller then takes the correctly
// rounded library conversion, so every answer given is the correctly
// rounded double (round half to even), bit for bit that conversion's.
//
// Accepted text: [+-] digits [. digits] or [+-] [digits] . digits, then an
// optional exponent e|E [+-] digits, and nothing else.
#include "scalar/num_text.h"
#include "scalar/num_pow5_table.h"

#include <cstring>

using namespace tdr_num;

namespace {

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

constexpr uint64_t kPow10u[9] = {1,      10,      100,      1000,     10000,
                                 100000, 1000000, 10000000, 100000000};

// Takes the first k (1-8) digits held in the low bytes of v into *w.
inline void take(uint64_t v, unsigned k, uint64_t *w) {
  *w = *w * kPow10u[k] + eight_value(v << (64 - 8 * k));
}

// The digits from q on into *w (modulo 2^64): the end of the run. Words are
// read only inside [text, end): the last bytes of a text through the word
// that ends at `end`.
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
  const unsigned r = unsigned(end - q);
  if (r == 0) return q;
  if (end - text >= 8) {
    const uint64_t v = load8(end - 8) >> (8 * (8 - r));
    const uint64_t m = non_digits(v) | (0x8080808080808080ull << (8 * r));
    const unsigned k = unsigned(__builtin_ctzll(m)) >> 3;
    if (k) take(v, k, w);
    return q + k;
  }
  for (; q < end && is_digit(*q); ++q) *w = *w * 10 + (uc(*q) - '0');
  return q;
}

constexpr double kExact10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

} // namespace

bool tdr_decimal_f64(const char *p, size_t n, double *out) {
  const char *q = p, *const end = p + n;
  const bool neg = n > 0 && p[0] == '-';
  if (n > 0 && is_sign(p[0])) ++q;
  const char *const first = q;
  uint64_t w = 0;
  q = digits(p, q, end, &w);
  int64_t nd = q - first;
  int64_t shift = 0; // digits after the point
  if (q < end && *q == '.') {
    const char *f = ++q;
    q = digits(p, q, end, &w);
    shift = q - f;
    nd += shift;
  }
  if (nd == 0) return false;
  if (nd > 19) {
    // Leading zeros are not significant: w is exact (below 10^19, so no
    // wrap) when at most 19 digits follow them.
    int64_t zeros = 0;
    for (const char *z = first; z < q && (*z == '0' || *z == '.'); ++z) zeros += *z == '0';
    if (nd - zeros > 19) return false;
  }
  int64_t exp = 0;
  if (q < end && (*q == 'e' || *q == 'E')) {
    ++q;
    bool eneg = false;
    if (q < end && is_sign(*q)) eneg = *q++ == '-';
    if (q == end) return false;
    for (; q < end && is_digit(*q); ++q)
      if (exp < 100000) exp = exp * 10 + (uc(*q) - '0');
    if (eneg) exp = -exp;
  }
  if (q != end) return false;
  const int64_t e10 = exp - shift;
  // Digits and power of ten both exact doubles: one correctly rounded
  // operation.
  if (w < (uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    double v = static_cast<double>(w);
    v = e10 >= 0 ? v * kExact10[e10] : v / kExact10[-e10];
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
