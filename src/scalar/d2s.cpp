// Shortest double formatting: the 128-bit digit generator and the text form.
// The algorithm is described in d2s.h; the big-integer fallback lives in
// dragon_bigint.cpp.
#include "scalar/d2s.h"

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

// The common range (binary exponent below 2, at most 27 decimal scale
// steps: about 1e-10 <= |v| < 2^54) without digit generation. The value
// and the two ends of its rounding interval, in units of 2^(e-2), are
// scaled by 10^k (k the floor of log10 2^(e-2), one less beyond 2^-1) to
// integers vr, vp, vm of at most 19 digits, exactly: times 5^-k (a 64-bit
// number) and shifted, the shifted-out bits telling whether each is exact.
// Then the selection: digits are removed from all three while the ends
// still differ in what is left (vm exact and inclusive may lose more), and
// the last digit of vr rounds, half to even only when vr is exact; vr + 1
// is taken when vr fell below the interval. That is the shortest text in
// the interval and the nearest of those, as the digit loops give it.
constexpr auto kPow5x27 = [] {
  std::array<uint64_t, 28> t{};
  t[0] = 1;
  for (int i = 1; i < 28; i++) t[i] = t[i - 1] * 5;
  return t;
}();

int exact_common(uint64_t m, int e, bool halved, bool inclusive, tdr_d2s_digits *out) {
  const int e2 = e - 2;
  if (e2 >= 0 || (m >> 53) != 0 || m == 0) return -1;
  const int big_e = -e2;
  const int e10 = tdr_floor_log10_pow2(e2) - (big_e > 1 ? 1 : 0);
  const int k = -e10;      // scale by 10^k = 5^k * 2^k
  const int q = big_e - k; // then divide by 2^q
  if (k > 27 || q < 0 || q > 120) return -1;
  const uint64_t mv = 4 * m, mm = mv - 1 - (halved ? 0 : 1);
  const u128 f = kPow5x27[k];
  const u128 nr = u128{mv} * f, np = nr + 2 * f, nm = nr - (mv - mm) * f;
  const u128 low_bits = (u128{1} << q) - 1;
  if ((np >> q) >> 64) return -1;
  uint64_t vr = static_cast<uint64_t>(nr >> q), vp = static_cast<uint64_t>(np >> q),
           vm = static_cast<uint64_t>(nm >> q);
  bool vr_exact = (nr & low_bits) == 0;
  bool vm_exact = inclusive && (nm & low_bits) == 0;
  if (!inclusive && (np & low_bits) == 0) vp--;
  int removed = 0;
  unsigned last = 0;
  uint64_t output;
  if (vm_exact || vr_exact) {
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
    bool up = false;
    if (vp / 100 > vm / 100) {
      up = vr % 100 >= 50;
      vr /= 100;
      vp /= 100;
      vm /= 100;
      removed += 2;
    }
    while (vp / 10 > vm / 10) {
      up = vr % 10 >= 5;
      vr /= 10;
      vp /= 10;
      vm /= 10;
      removed++;
    }
    output = vr + (vr == vm || up);
  }
  while (output != 0 && output % 10 == 0) { // not expected at the shortest length
    output /= 10;
    removed++;
  }
  // Seventeen places, zero-padded, then the leading zeros skipped.
  if (output >= 100000000000000000u) return -1;
  char tmp[40];
  std::memset(tmp + 17, '0', 17); // what the fixed-size moves after the digits read
  const uint64_t top = output / 10000000000000000u, rest = output % 10000000000000000u;
  tmp[0] = static_cast<char>('0' + top);
  tdr_d2s_put_eight(tmp + 1, static_cast<uint32_t>(rest / kTdrD2sTen8));
  tdr_d2s_put_eight(tmp + 9, static_cast<uint32_t>(rest % kTdrD2sTen8));
  int z = 0;
  while (tmp[z] == '0') z++;
  const int n = 17 - z;
  std::memcpy(out->digit, tmp + z, 17);
  out->count = n;
  out->point = n + e10 + removed;
  return 0;
}

} // namespace

int tdr_d2s_digits_of(double value, tdr_d2s_digits *digits_out) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7ffu;
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0x7ff || (biased == 0 && fraction == 0)) return -1;
  const uint64_t m = biased != 0 ? fraction | (uint64_t{1} << 52) : fraction;
  const int e = biased != 0 ? static_cast<int>(biased) - 1075 : -1074;
  // The double below is half as far away only when v is a power of two and
  // not the smallest normal: below 2^-1022 the subnormals keep the spacing.
  const int halved = fraction == 0 && biased > 1;
  const int inclusive = (m & 1) == 0;
  if (exact_common(m, e, halved != 0, inclusive != 0, digits_out) == 0) return 0;
  if (tdr_d2s_fast128(m, e, halved, inclusive, digits_out) == 0) return 0;
  return tdr_dragon_shortest(m, e, halved, inclusive, digits_out);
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
    // Cleared so that the fixed-size moves below copy only initialised
    // bytes; whatever lies beyond the digits is overwritten or cut off.
    tdr_d2s_digits dg;
    std::memset(dg.digit, '0', sizeof dg.digit);
    if (tdr_d2s_digits_of(value, &dg) != 0) return 0;
    const int n = dg.count, p = dg.point;
    if (p >= -3 && p <= 16) {
      if (p <= 0) { // 0.00ddd
        std::memcpy(o, "0.000000", 8);
        std::memcpy(o + 2 - p, dg.digit, 17);
        o += 2 - p + n;
      } else if (p < n) { // ddd.dd
        std::memcpy(o, dg.digit, 16);
        o[p] = '.';
        std::memcpy(o + p + 1, dg.digit + p, 16);
        o += n + 1;
      } else { // ddd000.0
        std::memcpy(o, dg.digit, 17);
        std::memset(o + n, '0', 16);
        o[p] = '.';
        o[p + 1] = '0';
        o += p + 2;
      }
    } else { // d.ddde+XX
      o[0] = dg.digit[0];
      o[1] = '.';
      std::memcpy(o + 2, dg.digit + 1, 16);
      if (n == 1) o[2] = '0';
      o += n == 1 ? 3 : n + 1;
      int x = p - 1;
      *o++ = 'e';
      *o++ = x < 0 ? '-' : '+';
      if (x < 0) x = -x;
      if (x >= 100) {
        *o++ = static_cast<char>('0' + x / 100);
        x %= 100;
      }
      o[0] = static_cast<char>('0' + x / 10);
      o[1] = static_cast<char>('0' + x % 10);
      o += 2;
    }
  }
  const unsigned len = static_cast<unsigned>(o - tmp);
  copy_short(out, tmp, len);
  return len;
}
