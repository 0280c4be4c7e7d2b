// Shortest double formatting: the 128-bit digit generator and the text form.
// The algorithm is described in d2s.h; the big-integer fallback lives in
// dragon_bigint.cpp.
#include "scalar/d2s.h"

#include "scalar/d2s_pow5_table.h"

#include <array>
#include <bit>
#include <cstring>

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
// Write v = m2 * 2^e2 with the mantissa scaled by four (mv = 4*m2, e2 two
// below the double's binary exponent), so that the two ends of the rounding
// interval are integers in the same unit: mp = mv + 2 above, mm = mv - 1 or
// mv - 2 below (the gap below is half as wide at a power of two). Each of
// the three is scaled by a power of ten 10^-e10, chosen so that the scaled
// interval is at least about 10 wide and the scaled values have at most 19
// digits, and rounded down to an integer: vr, vp, vm. Then digits are
// removed from all three while the interval ends still differ in what is
// left: the shortest decimal in the interval has as many digits as vp has
// then, and the rounded vr (or vr + 1 when vr fell below the interval) is
// the nearest among those. The rounding-down of the scaled ends is exact
// enough because an end that is a decimal of the final length is only
// accepted when the interval is inclusive (m2 even, round-to-even reading
// maps the midpoint back to v), and that case is tracked below: whether the
// bits rounded away were all zero ("vm exact", "vr exact"); vp is pulled
// in by one when it is exact and excluded. A tie in the last removed digit
// (a 5 with nothing after it) goes to the even digit.
//
// The scaling is one multiplication by a 126-bit power of five from
// d2s_pow5_table.h and a shift, and it must give the exact floor:
// - e2 >= 0: vr = floor(mv * 2^(e2-q) / 5^q) with q = max(0, floor(log10
//   2^e2) - 1) and e10 = q. The entry is 2^j / 5^q rounded up, so the
//   computed quotient exceeds the exact one by less than mv / 2^j' (j' the
//   final shift), below 2^-60. It can only come out one too high when the
//   exact quotient lies that close below an integer, that is when
//   mv * 2^(e2-q) mod 5^q is within 5^q * 2^-60 of 5^q.
// - e2 < 0: vr = floor(mv * 5^i / 2^q) with q = max(0, floor(log10 5^-e2)
//   - 1), i = -e2 - q and e10 = q + e2. The entry is the top 125 bits of
//   5^i rounded down (exact while 5^i has at most 125 bits), so the
//   computed quotient falls short by less than 2^-60 of the unit. Where the
//   entry is inexact, q > 55 and the exact quotient is never an integer
//   (mv < 2^55 has fewer than q factors two); it can only come out one too
//   low when mv * 5^i mod 2^q is below 2^q * 2^-60.
// Neither happens: that is the precision the 125-bit entries are sized for
// (the smallest such remainder over all mantissas below 2^55, found per
// exponent through the continued fraction of the scale factor, stays far
// above 2^-60 of the range at every exponent of the doubles). It is not
// re-derived at run time; the tests check every exponent at both ends of
// the mantissa range and at random mantissas, and 10^8 random doubles,
// against an independent formatter.
// The trailing-zero flags need the exact remainders only where q is small:
// for e2 >= 0 and q <= 21 by testing mv, mp or mm for the factor 5^q (a
// scaled end is exact only if its unscaled value has it, and at most one of
// the three can be a multiple of 5); for e2 < 0 by testing for 2^q, which
// for q <= 1 is known from the form of mv, mp and mm.
constexpr uint32_t floor_log10_pow5(int e) {
  return static_cast<uint32_t>((e * 732923) >> 20);
}
// Bit length of 5^e (1 for e = 0).
constexpr int pow5_bits(int e) {
  return static_cast<int>((static_cast<uint32_t>(e) * 1217359) >> 19) + 1;
}

// floor(m * c / 2^j) for a 126-bit c = {low, high}, m < 2^55 and j - 64
// in 1..63 (54..61 at the binary exponents of the doubles), where the
// result fits 64 bits: the low 64 bits of the product never matter, and
// the shift is one double-word shift.
inline uint64_t mul_shift(uint64_t m, const uint64_t *c, int j) {
  const u128 sum = ((u128{m} * c[0]) >> 64) + u128{m} * c[1];
  const int shift = j - 64;
  return (static_cast<uint64_t>(sum >> 64) << (64 - shift)) |
         (static_cast<uint64_t>(sum) >> shift);
}

// Removes the last k digits from vr, vp and vm (ten_k = 10^k) when vp and
// vm still differ without them, noting in `up` whether the first of the
// removed digits of vr is 5 or more.
template <uint64_t kTenK>
inline bool drop_digits(uint64_t &vr, uint64_t &vp, uint64_t &vm, bool &up) {
  const uint64_t vp_k = vp / kTenK, vm_k = vm / kTenK;
  if (vp_k <= vm_k) return false;
  const uint64_t vr_k = vr / kTenK;
  up = vr - vr_k * kTenK >= kTenK / 2;
  vr = vr_k;
  vp = vp_k;
  vm = vm_k;
  return true;
}

inline bool multiple_of_pow5(uint64_t v, uint32_t p) {
  // v * (1/5 mod 2^64) is v / 5 when 5 divides v and a number above
  // (2^64 - 1) / 5 otherwise.
  constexpr uint64_t kInv5 = 0xcccccccccccccccdu, kMax = 0x3333333333333333u;
  for (uint32_t n = 0; n < p; n++) {
    v *= kInv5;
    if (v > kMax) return false;
  }
  return true;
}

inline bool multiple_of_pow2(uint64_t v, uint32_t p) {
  return (v & ((uint64_t{1} << p) - 1)) == 0;
}

struct decimal64 {
  uint64_t digits; // no trailing zeros, below 10^17
  int exponent;    // |v| = digits * 10^exponent
};

[[gnu::always_inline]] inline decimal64 shortest_decimal(uint64_t bits) {
  const uint32_t biased = static_cast<uint32_t>(bits >> 52) & 0x7ffu;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  int e2;
  uint64_t m2;
  if (biased == 0) {
    e2 = 1 - 1075 - 2;
    m2 = fraction;
  } else {
    e2 = static_cast<int>(biased) - 1075 - 2;
    m2 = fraction | (uint64_t{1} << 52);
  }
  const bool inclusive = (m2 & 1) == 0;
  const uint64_t mv = 4 * m2;
  // 1 unless the gap below is halved (v a power of two above the smallest
  // normal).
  const uint32_t mm_shift = fraction != 0 || biased <= 1;
  const uint64_t mp = mv + 2, mm = mv - 1 - mm_shift;

  uint64_t vr, vp, vm;
  int e10;
  bool vm_exact = false, vr_exact = false;
  if (e2 >= 0) {
    const uint32_t q = static_cast<uint32_t>(tdr_floor_log10_pow2(e2)) - (e2 > 3 ? 1 : 0);
    e10 = static_cast<int>(q);
    const int k = 125 + pow5_bits(static_cast<int>(q)) - 1;
    const int j = -e2 + static_cast<int>(q) + k;
    const uint64_t *c = kTdrD2sPow5Inv[q];
    vr = mul_shift(mv, c, j);
    vp = mul_shift(mp, c, j);
    vm = mul_shift(mm, c, j);
    if (q <= 21) {
      if (mv % 5 == 0)
        vr_exact = multiple_of_pow5(mv, q);
      else if (inclusive)
        vm_exact = multiple_of_pow5(mm, q);
      else
        vp -= multiple_of_pow5(mp, q) ? 1 : 0;
    }
  } else {
    const uint32_t q = floor_log10_pow5(-e2) - (-e2 > 1 ? 1 : 0);
    e10 = static_cast<int>(q) + e2;
    const int i = -e2 - static_cast<int>(q);
    const int k = pow5_bits(i) - 125;
    const int j = static_cast<int>(q) - k;
    const uint64_t *c = kTdrD2sPow5[i];
    vr = mul_shift(mv, c, j);
    vp = mul_shift(mp, c, j);
    vm = mul_shift(mm, c, j);
    if (q <= 1) {
      // mv has two factors two, mp one, mm one exactly when mm_shift is 1.
      vr_exact = true;
      if (inclusive)
        vm_exact = mm_shift == 1;
      else
        vp--;
    } else if (q < 63) {
      vr_exact = multiple_of_pow2(mv, q);
    }
  }

  int removed = 0;
  uint64_t output;
  if (vm_exact || vr_exact) [[unlikely]] {
    unsigned last = 0;
    while (vp / 10 > vm / 10) {
      vm_exact &= vm % 10 == 0;
      vr_exact &= last == 0;
      last = static_cast<unsigned>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      removed++;
    }
    if (vm_exact) {
      while (vm % 10 == 0) {
        vr_exact &= last == 0;
        last = static_cast<unsigned>(vr % 10);
        vr /= 10;
        vp /= 10;
        vm /= 10;
        removed++;
      }
    }
    if (vr_exact && last == 5 && vr % 2 == 0) last = 4; // a tie goes to even
    output = vr + ((vr == vm && (!inclusive || !vm_exact)) || last >= 5);
  } else {
    // Here only the last digit removed decides the rounding, so digits can
    // go in blocks: k at once when vp and vm still differ without their
    // last k digits, the last removed digit being the block's first. The
    // test is monotone in k, so any sequence of blocks that tries each
    // count once reaches the largest one. Most doubles lose one to three
    // digits (vr has 17 to 19), which the first tests settle; shorter texts
    // continue with blocks of 8 and then one each of 4 and 2.
    bool up = false;
    if (drop_digits<100>(vr, vp, vm, up)) {
      removed = 2;
      if (drop_digits<100>(vr, vp, vm, up)) {
        removed = 4;
        while (drop_digits<kTdrD2sTen8>(vr, vp, vm, up)) removed += 8;
        if (drop_digits<10000>(vr, vp, vm, up)) removed += 4;
        if (drop_digits<100>(vr, vp, vm, up)) removed += 2;
      }
    }
    if (drop_digits<10>(vr, vp, vm, up)) removed += 1;
    output = vr + (vr == vm || up);
  }
  while (output % 10 == 0) [[unlikely]] { // not expected at the shortest length
      output /= 10;
      removed++;
    }
  return {output, e10 + removed};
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

// Writes the digits of `output` (below 10^17, n digits) to pad[17 - n ..
// 17) and '0' to pad[17 .. 49), and returns pad + 17 - n, so that the
// digits are followed by at least 32 - n zeros for fixed-size moves of up
// to 32 bytes from the digits.
inline const char *put_digits(char *pad, uint64_t output, int n) {
  const uint64_t top = output / kTdrD2sTen8, low = output % kTdrD2sTen8;
  const uint64_t w0 = eight_digits(static_cast<uint32_t>(top % kTdrD2sTen8));
  const uint64_t w1 = eight_digits(static_cast<uint32_t>(low));
  pad[0] = static_cast<char>('0' + top / kTdrD2sTen8);
  std::memcpy(pad + 1, &w0, 8);
  std::memcpy(pad + 9, &w1, 8);
  std::memset(pad + 17, '0', 32);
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

unsigned tdr_d2s_shortest(char *out, double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  if ((bits & 0x7ff0000000000000u) == 0x7ff0000000000000u) return 0;
  // The text is put together in a scratch buffer with fixed-size moves that
  // may run past its end, then copied out, so `out` receives exactly the
  // text and nothing after it.
  char tmp[64];
  char *o = tmp;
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
        std::memset(o + n, '0', 16);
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
  const unsigned len = static_cast<unsigned>(o - tmp);
  copy_short(out, tmp, len);
  return len;
}
