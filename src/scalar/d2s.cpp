// Shortest double formatting: the 128-bit digit generator and the text form.
// The algorithm is described in d2s.h; the big-integer fallback lives in
// dragon_bigint.cpp.
#include "scalar/d2s.h"

#include "scalar/d2s_pow10_table.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using u128 = unsigned __int128;

// (2^128 - 1) / 10: the largest quantity that may still be multiplied by 10.
constexpr uint64_t kTimesTenLimitHigh = 0x1999999999999999u;
constexpr u128 kTimesTenLimit = (u128{kTimesTenLimitHigh} << 64) | u128{0x9999999999999999u};

// The fast path scales by at most this many powers of ten either way; 5^25
// still fits in 64 bits.
constexpr int kMaxScale = 25;

constexpr auto kPow5 = [] {
  std::array<uint64_t, kMaxScale + 1> t{};
  t[0] = 1;
  for (int i = 1; i <= kMaxScale; i++) t[i] = t[i - 1] * 5;
  return t;
}();

// The fixed scale of the digit loop: s is shifted to exactly this many bits
// (a common factor of all four quantities changes no digit). Then its top
// 32 bits sit at a fixed position, so the digit estimate needs no variable
// shift, and 100s < 2^128, so two steps can be taken at once.
constexpr int kScaleBits = 121;
constexpr int kTopShift = kScaleBits - 32;

int bit_width128(u128 x) {
  const uint64_t hi = static_cast<uint64_t>(x >> 64);
  return hi != 0 ? 64 + std::bit_width(hi) : std::bit_width(static_cast<uint64_t>(x));
}

// The digit loop, instantiated per interval shape (inclusive bounds; m+ is
// m- or 2m-) so that neither costs anything per digit.
//
// While at least two digits remain before the 17-digit limit, it takes two
// steps at once: q = 100r div s gives both digits d1 d2 and the remainder
// r2 of the second step. The remainder of the first step is
// r1 = (r2 + d2*s) / 10, so its stop tests are done on ten times every
// quantity, which needs no division: r1 < m-1 is r2 + d2*s < m-2, and
// r1 + m+1 > s is m+2 > 10s - r2 - d2*s. Most of the time even that is
// skipped: with 1 <= d2 <= 8, r1 lies in [s/10, 9s/10), which cannot stop
// while m+2 < s. The results are exactly those of single steps.
template <bool kInclusive, bool kHalved>
int gen_digits(u128 r, const u128 s, u128 mm, const int point, tdr_d2s_digits *digits_out) {
  const uint32_t s_top = static_cast<uint32_t>(s >> kTopShift);
  const uint64_t recip100 = tdr_d2s_recip(s_top, 100);
  const uint64_t recip1e8 = tdr_d2s_recip(s_top, kTdrD2sTen8);
  const uint64_t recip1e4 = tdr_d2s_recip(s_top, 10000);
  auto is_low = [](u128 rem, u128 m_low) { return kInclusive ? rem <= m_low : rem < m_low; };
  // r + m+ > s, given s - r: the sum, which may pass 128 bits, is never
  // formed.
  auto is_high = [](u128 gap, u128 m_high) {
    return kInclusive ? m_high >= gap : m_high > gap;
  };
  // The count stays local: stored in the record, it would be reloaded after
  // every digit, since a char store may alias it.
  char *const digit = digits_out->digit;
  int count = 0;
  auto finish = [&](unsigned d, bool low, bool high, u128 twice_r, u128 s_) {
    const int cmp = twice_r < s_ ? -1 : twice_r > s_ ? 1 : 0;
    digits_out->count = count;
    digits_out->point = point;
    tdr_d2s_put_last(digits_out, d, tdr_d2s_round_up(low, high, cmp, d));
    return 0;
  };
  u128 mp = kHalved ? mm << 1 : mm;

  // Eight (then four) steps at once while m+ is far below s: Q = 10^k r
  // div s gives k digits and the remainder rk = 10^k r - Q*s of the last
  // step (computed modulo 2^128, which is exact since rk < 2s). The
  // argument of the pair step extends to any number of steps: the remainder
  // after step j lies in [t*s, (t+1)*s) / 10^(k-j), where t is formed by the
  // digits after j and so ends in the last digit of Q. When that digit is
  // 1..8, t is neither 0 nor all nines, so every earlier remainder keeps a
  // distance of s / 10^(k-j) from both ends, more than m+ and m- at that
  // step while m+ * 10^k < s: no earlier step stops, and only the last one
  // needs its tests. Otherwise the pair loop below takes over unchanged.
  // The skipped steps never hold more than r_j < s and m+_j < s.
  // One group of k = 8 or 4 steps (f = 10^k); 1 when it was taken, 0 when
  // it does not apply here, 2 when its last step stopped the loop.
  auto group = [&](int k, uint64_t f, uint64_t recip) {
    if (count + k > kTdrD2sMaxDigits) return 0;
    if (static_cast<uint64_t>(mp >> 64) >= ~uint64_t{0} / f) return 0;
    const u128 mpk = mp * f; // below 2^128 by the test above
    if (mpk >= s) return 0;
    const uint64_t top = static_cast<uint64_t>(r >> kTopShift);
    uint64_t q = static_cast<uint64_t>((u128{top} * recip) >> 64);
    u128 rk = r * f - u128{q} * s;
    if (rk >= s) [[unlikely]] {
      rk -= s;
      q++;
    }
    const unsigned last = static_cast<unsigned>(q % 10);
    if (last - 1 >= 8) return 0;
    if (k == 8)
      tdr_d2s_put_eight(digit + count, static_cast<uint32_t>(q));
    else
      tdr_d2s_put_four(digit + count, static_cast<uint32_t>(q));
    const u128 mmk = mm * f;
    const bool low = is_low(rk, mmk);
    const bool high = is_high(s - rk, mpk);
    if (low || high) {
      count += k - 1;
      finish(last, low, high, rk << 1, s);
      return 2;
    }
    count += k;
    r = rk;
    mm = mmk;
    mp = mpk;
    return 1;
  };
  int taken;
  while ((taken = group(8, kTdrD2sTen8, recip1e8)) == 1) {
  }
  if (taken == 2) return 0;
  while ((taken = group(4, 10000, recip1e4)) == 1) {
  }
  if (taken == 2) return 0;

  for (;;) {
    // Seventeen digits always suffice for a double; the limit only guards
    // against a broken invariant.
    if (count >= kTdrD2sMaxDigits) return -1;
    // The overflow guard before the multiplications by ten. Its exact form
    // runs only when a high half comes near the limit, which the scale rules
    // out (r < s < 2^121, and m+ <= s - r after a step that did not stop);
    // the second step of a pair multiplies r1 < s and m+1 < s/10.
    if ((static_cast<uint64_t>(r >> 64) | static_cast<uint64_t>(mp >> 64)) >=
        kTimesTenLimitHigh) [[unlikely]] {
      if (r > kTimesTenLimit || mp > kTimesTenLimit) return -1;
    }
    const uint64_t top = static_cast<uint64_t>(r >> kTopShift);
    if (count + 2 <= kTdrD2sMaxDigits) [[likely]] {
      unsigned q = static_cast<unsigned>((u128{top} * recip100) >> 64);
      u128 r2 = r * 100 - u128{q} * s;
      if (r2 >= s) [[unlikely]] {
        r2 -= s;
        q++;
      }
      const u128 mm2 = mm * 100, mp2 = kHalved ? mm2 << 1 : mm2;
      const unsigned d1 = q / 10, d2 = q % 10;
      if (d2 - 1 >= 8 || mp2 >= s) {
        const u128 r1x10 = r2 + u128{d2} * s, s_x10 = s * 10;
        const bool low = is_low(r1x10, mm2);
        const bool high = is_high(s_x10 - r1x10, mp2);
        if (low || high) [[unlikely]]
          return finish(d1, low, high, r1x10 << 1, s_x10);
      }
      digit[count++] = static_cast<char>('0' + d1);
      const bool low = is_low(r2, mm2);
      const bool high = is_high(s - r2, mp2);
      if (low || high) return finish(d2, low, high, r2 << 1, s);
      digit[count++] = static_cast<char>('0' + d2);
      r = r2;
      mm = mm2;
      mp = mp2;
      continue;
    }
    // One step.
    unsigned d = static_cast<unsigned>((u128{top} * tdr_d2s_recip(s_top, 10)) >> 64);
    r = r * 10 - u128{d} * s;
    if (r >= s) [[unlikely]] {
      r -= s;
      d++;
    }
    mm *= 10;
    mp = kHalved ? mm << 1 : mm;
    const bool low = is_low(r, mm);
    const bool high = is_high(s - r, mp);
    if (low || high) return finish(d, low, high, r << 1, s);
    digit[count++] = static_cast<char>('0' + d);
  }
}

// Copies n (1..48) bytes with at most two overlapping fixed-size moves, so
// short texts cost no library call.
inline void copy_short(char *dst, const char *src, unsigned n) {
  if (n >= 16) {
    std::memcpy(dst, src, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
    if (n > 32) std::memcpy(dst + 16, src + 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (unsigned i = 0; i < n; i++) dst[i] = src[i];
  }
}

} // namespace

int tdr_d2s_fast128(uint64_t mantissa, int binary_exponent, int lower_gap_halved,
                    int bounds_inclusive, tdr_d2s_digits *digits_out) {
  if (mantissa == 0 || (mantissa >> 53) != 0) return -1;
  if (binary_exponent < -1200 || binary_exponent > 1200) return -1;
  const int b = binary_exponent + std::bit_width(mantissa) - 1;
  // v lies in [2^b, 2^(b+1)), so p is this or one more.
  int p = tdr_floor_log10_pow2(b) + 1;
  if (p < -kMaxScale || p > kMaxScale) return -1;

  // r/s = v / 10^p in units of 2^(e-2): v = 4m, the gap above 2, the gap
  // below 2, or 1 when halved. Only m- is kept (m+ is m- or 2m-). Common
  // powers of two and five are cancelled, as in the big-integer path, by
  // putting each on the side where its exponent is positive; for |p| <= 25
  // that keeps every quantity near 2^117 at most.
  const bool halved = lower_gap_halved != 0;
  const int e2 = binary_exponent - 2 - p, e5 = -p;
  const uint64_t up5 = kPow5[e5 > 0 ? e5 : 0];
  u128 r = u128{mantissa << 2} * up5;
  u128 mm = u128{up5} << (halved ? 0 : 1);
  u128 s = kPow5[e5 < 0 ? -e5 : 0];
  if (e2 > 0) {
    if (e2 > kScaleBits - bit_width128(r)) return -1;
    r <<= e2;
    mm <<= e2;
  } else if (e2 < 0) {
    if (-e2 > kScaleBits - bit_width128(s)) return -1;
    s <<= -e2;
  }
  if (r >= s) { // v >= 10^p: the estimate was one short
    s *= 10;    // below 2^125
    p++;
  }
  const int sw = bit_width128(s);
  if (sw > kScaleBits) return -1;
  r <<= kScaleBits - sw;
  mm <<= kScaleBits - sw;
  s <<= kScaleBits - sw;
  if (bounds_inclusive != 0)
    return halved ? gen_digits<true, true>(r, s, mm, p, digits_out)
                  : gen_digits<true, false>(r, s, mm, p, digits_out);
  return halved ? gen_digits<false, true>(r, s, mm, p, digits_out)
                : gen_digits<false, false>(r, s, mm, p, digits_out);
}

namespace {

// The shortest digits of every finite double, without digit generation.
//
// Write v = c * 2^q (c the mantissa with its hidden bit). Its rounding
// interval R runs from cbl to cbr in units of 2^q / 4: cbl = 4c - 2 (4c - 1
// when the gap below is halved, at a power of two above the smallest
// normal), cbr = 4c + 2; it is closed when c is even (round-to-even reading
// maps the ends back to v) and open otherwise. R is 2^q wide (3/4 of that
// when halved); k is the floor of log10 of that width, so R is at least 1
// and less than 10 units of 10^k wide.
//
// All three are scaled by 10^-k, keeping the factor four: vbl, vb, vbr,
// and the lower and upper ends with the openness folded in (lower = vbl +
// 1, upper = vbr - 1 when open; see the rounding below). In that scale a
// decimal of unit 10^k is 4n and one of unit 10^(k+1) is 40m. As R is
// narrower than 40, at most one multiple of 40 lies in it: when one does, it
// is the shortest decimal in R (its own trailing zeros are stripped
// afterwards). Otherwise, with s = floor(vb / 4), 4s <= vb < 4s + 4 and R,
// at least 4 wide, holds 4s or 4s + 4: when only one, that one; when both,
// the nearer to vb, a tie going to the even one. So the result is the
// shortest decimal in R and the nearest to v of those.
//
// The scaling multiplies cb, cbl and cbr, shifted left by h (1..4, which
// puts the scaled value, with its factor four, in the top 64 bits of the
// product) by g, 10^-k as a 128-bit number in [2^127, 2^128) rounded up
// (d2s_pow10_table.h), and keeps the top 64 bits of the 192-bit product
// rounded to odd: the lowest bit is set when the rest is not zero. Every
// decision above compares a scaled quantity X with an even integer E (4n,
// 40m, the midpoint 4s + 2), and rounding to odd keeps those answers: when
// X is not an integer its rounded form is odd, so it is never equal to E,
// and it lies on the same side of E as X does; lower = vbl + 1 <= E is then
// vbl < E, the open end. The table's excess over 10^-k is below 2^-127 of
// it, which moves the product by less than cp < 2^59 units of its 128th
// bit: an exact product then shows at most 1 in the middle 64 bits, which
// is why only a rest above 1 counts as inexact, while an inexact one keeps a
// rest far above that: the smallest nonzero fraction of c * 2^(q+2) * 10^-k
// over all mantissas and exponents of the doubles is above 2^-62 (the
// bound the 128-bit precision is chosen for, from the continued fractions
// of the scale factors; not re-derived here). The tests check every
// exponent at both ends of the mantissa range and at random mantissas, and
// 10^8 random doubles, against an independent formatter.
constexpr int floor_log10_pow2(int e) { return (e * 315653) >> 20; }
// floor(log10(3/4 * 2^e)).
constexpr int floor_log10_three_quarters_pow2(int e) { return (e * 315653 - 131237) >> 20; }
constexpr int floor_log2_pow10(int e) { return (e * 1741647) >> 19; }

// The top 64 bits of g * cp (g = {low, high}), rounded to odd as above.
inline uint64_t round_to_odd(const uint64_t *g, uint64_t cp) {
  const u128 x = u128{g[0]} * cp;
  const u128 y = u128{g[1]} * cp + static_cast<uint64_t>(x >> 64);
  return static_cast<uint64_t>(y >> 64) | (static_cast<uint64_t>(y) > 1 ? 1u : 0u);
}

struct decimal64 {
  uint64_t digits; // no trailing zeros, below 10^17
  int exponent;    // |v| = digits * 10^exponent
};

// Strips trailing zeros from d > 0, adding their count to *exponent.
inline uint64_t strip_zeros(uint64_t d, int *exponent) {
  while (d % kTdrD2sTen8 == 0) {
    d /= kTdrD2sTen8;
    *exponent += 8;
  }
  if (d % 10000 == 0) {
    d /= 10000;
    *exponent += 4;
  }
  if (d % 100 == 0) {
    d /= 100;
    *exponent += 2;
  }
  if (d % 10 == 0) {
    d /= 10;
    *exponent += 1;
  }
  return d;
}

[[gnu::always_inline]] inline decimal64 shortest_decimal(uint64_t bits) {
  const uint32_t biased = static_cast<uint32_t>(bits >> 52) & 0x7ffu;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  uint64_t c;
  int q;
  if (biased == 0) {
    c = fraction;
    q = -1074;
  } else {
    c = fraction | (uint64_t{1} << 52);
    q = static_cast<int>(biased) - 1075;
  }
  const bool even = (c & 1) == 0;
  const bool halved = fraction == 0 && biased > 1;
  const uint64_t cb = 4 * c, cbr = cb + 2, cbl = cb - 2 + (halved ? 1 : 0);
  const int k = halved ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  const int h = q + floor_log2_pow10(-k) + 1;
  const uint64_t *g = kTdrD2sPow10[-k - kTdrD2sPow10Min];
  const uint64_t vb = round_to_odd(g, cb << h);
  const uint64_t vbl = round_to_odd(g, cbl << h);
  const uint64_t vbr = round_to_odd(g, cbr << h);
  const uint64_t lower = vbl + (even ? 0 : 1), upper = vbr - (even ? 0 : 1);

  const uint64_t s = vb >> 2;
  if (s >= 10) {
    const uint64_t sp = s / 10;
    const bool up_inside = lower <= 40 * sp, wp_inside = 40 * sp + 40 <= upper;
    if (up_inside != wp_inside) {
      int exponent = k + 1;
      const uint64_t d = sp + (wp_inside ? 1 : 0);
      return {strip_zeros(d, &exponent), exponent};
    }
  }
  const bool u_inside = lower <= 4 * s, w_inside = 4 * s + 4 <= upper;
  uint64_t d;
  if (u_inside != w_inside) {
    d = s + (w_inside ? 1 : 0);
  } else {
    const uint64_t mid = 4 * s + 2;
    d = s + ((vb > mid || (vb == mid && (s & 1) != 0)) ? 1 : 0);
  }
  int exponent = k;
  if (d % 10 == 0) [[unlikely]] // not expected at this length
    d = strip_zeros(d, &exponent);
  return {d, exponent};
}

// Eight ASCII digits of x < 10^8, the first in the lowest byte: the two
// halves of four digits, then the four pairs, then the eight digits are
// split in parallel lanes of one 64-bit word. x / 100 = (x * 10486) >> 20
// for x < 10^4 and x / 10 = (x * 103) >> 10 for x < 100; no lane's product
// reaches the next lane.
inline uint64_t eight_digits(uint32_t x) {
  uint64_t v = (x / 10000) | (uint64_t{x % 10000} << 32);
  uint64_t q = ((v * 10486) >> 20) & 0x0000007f0000007fu;
  v = q | ((v - q * 100) << 16);
  q = ((v * 103) >> 10) & 0x000f000f000f000fu;
  v = q | ((v - q * 10) << 8);
  return v + 0x3030303030303030u;
}

constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> t{};
  t[0] = 1;
  for (int i = 1; i < 20; i++) t[i] = t[i - 1] * 10;
  return t;
}();

// Number of decimal digits of x >= 1: the bit length times log10(2)
// (1233 / 4096, exact enough below 2^64) is the count or one more.
inline int decimal_length(uint64_t x) {
  const int t = (std::bit_width(x) * 1233) >> 12;
  return t + (x >= kPow10[t] ? 1 : 0);
}

// Sixteen ASCII digits of x < 10^16, the first at out[0]. With SSE2 (every
// x86-64) the four groups of four digits are split in the lanes of one
// vector: x / 10^8 and its remainder in two 64-bit lanes, each split by
// 10^4 (x / 10^4 = (x * 109951163) >> 40 for x < 10^8), the four groups
// in 32-bit lanes split by 100 ((x * 5243) >> 19 for x < 10^4), the eight
// pairs in 16-bit lanes split by 10 ((x * 6554) >> 16 for x < 100), each
// quotient landing before its remainder in memory order.
inline void sixteen_digits(char *out, uint64_t x) {
#if defined(__SSE2__)
  const __m128i halves = _mm_set_epi64x(static_cast<int64_t>(x % kTdrD2sTen8),
                                        static_cast<int64_t>(x / kTdrD2sTen8));
  const __m128i q4 = _mm_srli_epi64(_mm_mul_epu32(halves, _mm_set1_epi64x(109951163)), 40);
  const __m128i r4 = _mm_sub_epi64(halves, _mm_mul_epu32(q4, _mm_set1_epi64x(10000)));
  __m128i v = _mm_or_si128(q4, _mm_slli_epi64(r4, 32));
  const __m128i q2 = _mm_srli_epi16(_mm_mulhi_epu16(v, _mm_set1_epi16(5243)), 3);
  const __m128i r2 = _mm_sub_epi16(v, _mm_mullo_epi16(q2, _mm_set1_epi16(100)));
  v = _mm_or_si128(q2, _mm_slli_epi32(r2, 16));
  const __m128i q1 = _mm_mulhi_epu16(v, _mm_set1_epi16(6554));
  const __m128i r1 = _mm_sub_epi16(v, _mm_mullo_epi16(q1, _mm_set1_epi16(10)));
  v = _mm_or_si128(q1, _mm_slli_epi16(r1, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_add_epi8(v, _mm_set1_epi8('0')));
#else
  const uint64_t w0 = eight_digits(static_cast<uint32_t>(x / kTdrD2sTen8));
  const uint64_t w1 = eight_digits(static_cast<uint32_t>(x % kTdrD2sTen8));
  std::memcpy(out, &w0, 8);
  std::memcpy(out + 8, &w1, 8);
#endif
}

// Writes the digits of `output` (below 10^17, n digits) to pad[17 - n ..
// 17) and '0' to pad[17 .. 49), and returns pad + 17 - n, so that the
// digits are followed by at least 32 - n zeros for fixed-size moves of up
// to 32 bytes from the digits.
inline const char *put_digits(char *pad, uint64_t output, int n) {
  constexpr uint64_t kTen16 = 10000000000000000u;
  const uint64_t zeros = 0x3030303030303030u;
  pad[0] = '0';
  if (output >= kTen16) [[unlikely]] { // seventeen digits
    pad[0] = static_cast<char>('0' + output / kTen16);
    output %= kTen16;
  }
  sixteen_digits(pad + 1, output);
  for (int i = 17; i < 49; i += 8) std::memcpy(pad + i, &zeros, 8);
  return pad + 17 - n;
}

} // namespace

int tdr_d2s_digits_of(double value, tdr_d2s_digits *digits_out) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  if ((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u || (bits << 1) == 0) return -1;
  const decimal64 d = shortest_decimal(bits);
  const int n = decimal_length(d.digits);
  char pad[64];
  std::memcpy(digits_out->digit, put_digits(pad, d.digits, n), sizeof digits_out->digit);
  digits_out->count = n;
  digits_out->point = n + d.exponent;
  return 0;
}

unsigned tdr_d2s_put(char *out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  if ((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u) return 0;
  // Fixed-size moves put the text together; they may run past its end,
  // never past out + kTdrD2sPutRoom.
  char *o = out;
  if ((bits >> 63) != 0) *o++ = '-';
  if ((bits << 1) == 0) {
    std::memcpy(o, "0.0", 3);
    o += 3;
  } else {
    const decimal64 dec = shortest_decimal(bits);
    const int n = decimal_length(dec.digits), p = n + dec.exponent;
    // The digits, followed by zeros that the moves below may copy.
    char pad[64];
    const char *digit = put_digits(pad, dec.digits, n);
    if (p >= -3 && p <= 16) {
      if (p <= 0) { // 0.00ddd
        std::memcpy(o, "0.000000", 8);
        std::memcpy(o + 2 - p, digit, 17);
        o += 2 - p + n;
      } else if (p < n) { // ddd.dd
        std::memcpy(o, digit, 16);
        o[p] = '.';
        std::memcpy(o + p + 1, digit + p, 16);
        o += n + 1;
      } else { // ddd000.0
        std::memcpy(o, digit, 17);
        std::memcpy(o + n, "0000000000000000", 16);
        o[p] = '.';
        o[p + 1] = '0';
        o += p + 2;
      }
    } else { // d.ddde+XX
      o[0] = digit[0];
      o[1] = '.';
      std::memcpy(o + 2, digit + 1, 16);
      o += n == 1 ? 3 : n + 1;
      int x = p - 1;
      *o++ = 'e';
      *o++ = x < 0 ? '-' : '+';
      if (x < 0) x = -x;
      if (x >= 100) {
        *o++ = static_cast<char>('0' + x / 100);
        x %= 100;
      }
      std::memcpy(o, &kTdrDigitPairs[2 * x], 2);
      o += 2;
    }
  }
  return static_cast<unsigned>(o - out);
}

unsigned tdr_d2s_shortest(char *out, double value) {
  // Written to a scratch buffer, then copied out, so that `out` receives
  // exactly the text and nothing after it.
  char tmp[kTdrD2sPutRoom];
  const unsigned len = tdr_d2s_put(tmp, value);
  copy_short(out, tmp, len);
  return len;
}
