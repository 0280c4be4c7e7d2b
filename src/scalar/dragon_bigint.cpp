// Free-format digit generation on big integers: the fallback of the shortest
// double formatter for magnitudes the 128-bit path cannot hold.
//
// The numbers live in fixed arrays of up to 44 little-endian 32-bit limbs on
// the stack; nothing is allocated. What keeps the loop affordable:
//  - Scaling cancels common powers of two. The exact ratio is
//      r / s = 4m * 2^(e-2) / 10^p = 4m * 2^E * 5^F   (E = e-2-p, F = -p),
//    and each power goes to the numerator when its exponent is positive and
//    to the denominator otherwise: 5e-324 needs about 750 bits instead of
//    about 1080, DBL_MAX about 720 instead of about 1030.
//  - Powers of five come from a table built at compile time, so setting up
//    takes one short multiplication per number instead of dozens of passes.
//  - The divisor is normalised once so that its top limb lies in
//    [2^24, 2^25). Every number is then kept at exactly s's limb count N
//    (r < s, and m-, m+ < s until the loop stops, so 100 times any of them
//    still fits), which gives every loop the same trip count, and the
//    quotient is estimated from the top 32 bits of s and r with the
//    reciprocal of tdr_d2s_recip (never too large, at most one too small).
//  - A step is one pass that computes r = f*r - q*s and multiplies m- (and
//    m+ when it differs) by f, for f = 10^8, 10^4, 100 or 10 (the groups of
//    steps of d2s.h); comparisons read from the top limb and almost always
//    stop there.
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "scalar/d2s.h"

namespace {

constexpr int kLimbs = 44;

// A number of the loop: N limbs (N is the divisor's limb count), little
// endian, leading limbs may be zero.
struct big {
  uint32_t w[kLimbs + 5]; // the spare limbs take a product's leading zeros
};

// 5^(kPow5Step * i) for i = 0 .. kPow5Entries-1, up to 5^344, which covers
// every scale a double needs (|p| <= 326); about 4.5 KiB. The step is
// small so that the factor left to multiply by, 5^(k mod 8), is short.
constexpr int kPow5Step = 8;
constexpr int kPow5Entries = 44;
constexpr int kPow5Limbs = 26; // 5^344 < 2^799

struct pow5_entry {
  uint32_t w[kPow5Limbs];
  int n;
};

constexpr auto kPow5Table = [] {
  std::array<pow5_entry, kPow5Entries> t{};
  uint32_t w[kPow5Limbs] = {1};
  int n = 1;
  for (int i = 0; i < kPow5Entries; i++) {
    for (int j = 0; j < kPow5Limbs; j++) t[i].w[j] = w[j];
    t[i].n = n;
    for (int k = 0; k < kPow5Step && i + 1 < kPow5Entries; k++) {
      uint64_t carry = 0;
      for (int j = 0; j < n; j++) {
        const uint64_t x = uint64_t{w[j]} * 5 + carry;
        w[j] = static_cast<uint32_t>(x);
        carry = x >> 32;
      }
      if (carry != 0) w[n++] = static_cast<uint32_t>(carry);
    }
  }
  return t;
}();

constexpr auto kPow5Small = [] {
  std::array<uint64_t, kPow5Step> t{};
  t[0] = 1;
  for (int i = 1; i < kPow5Step; i++) t[i] = t[i - 1] * 5;
  return t;
}();

using u128 = unsigned __int128;

int bit_width128(u128 v) {
  const uint64_t hi = static_cast<uint64_t>(v >> 64);
  return hi != 0 ? 64 + std::bit_width(hi) : std::bit_width(static_cast<uint64_t>(v));
}

// Limbs of v * 2^rem (rem < 32), at most 160 bits; returns the count used.
int limbs_of(u128 v, int rem, uint32_t out[5]) {
  const u128 lo = v << rem;
  out[0] = static_cast<uint32_t>(lo);
  out[1] = static_cast<uint32_t>(lo >> 32);
  out[2] = static_cast<uint32_t>(lo >> 64);
  out[3] = static_cast<uint32_t>(lo >> 96);
  out[4] = rem != 0 ? static_cast<uint32_t>(v >> (128 - rem)) : 0u;
  return (bit_width128(v) + rem + 31) / 32;
}

int used_limbs(const uint32_t *w, int n) {
  while (n > 0 && w[n - 1] == 0) n--;
  return n;
}

// out[0..n) = v * 2^shift, zero elsewhere; false when that needs more
// than n limbs.
bool set_shifted(uint32_t *out, int n, u128 v, int shift) {
  uint32_t part[5];
  const int limbs = shift / 32, pn = limbs_of(v, shift % 32, part);
  if (limbs + pn > n) return false;
  for (int i = 0; i < n; i++) out[i] = 0;
  for (int i = 0; i < pn; i++) out[limbs + i] = part[i];
  return true;
}

// out[0..n) = 5^(kPow5Step * entry) * v * 2^rem (rem < 32), zero above
// (`out` has room for kLimbs + 5 limbs); false when that needs more than n
// limbs.
bool set_pow5_times(uint32_t *out, int n, int entry, u128 v, int rem) {
  const pow5_entry &e = kPow5Table[entry];
  uint32_t f[5];
  const int fn = limbs_of(v, rem, f);
  const int len = e.n + fn;
  const int clear = len > n ? len : n;
  for (int i = 0; i < clear; i++) out[i] = 0;
  for (int j = 0; j < fn; j++) {
    uint64_t carry = 0;
    for (int i = 0; i < e.n; i++) {
      const uint64_t x = uint64_t{e.w[i]} * f[j] + out[i + j] + carry;
      out[i + j] = static_cast<uint32_t>(x);
      carry = x >> 32;
    }
    out[e.n + j] = static_cast<uint32_t>(carry);
  }
  return used_limbs(out, len) <= n;
}

// Compare a and b over n limbs.
int cmp_n(const big &a, const big &b, int n) {
  for (int i = n - 1; i >= 0; i--)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// Sign of (a + b) - c over n limbs, read from the top limb down. After limb
// i the value is acc * 2^(32i) plus a rest in (-2^(32i), 2 * 2^(32i)), so
// acc >= 1 or acc <= -2 settles it; otherwise acc is 0 or -1 and the next
// limb fits in the 64-bit accumulator.
int add_cmp_n(const big &a, const big &b, const big &c, int n) {
  int64_t acc = 0;
  for (int i = n - 1; i >= 0; i--) {
    acc = acc * (int64_t{1} << 32) + int64_t{a.w[i]} + int64_t{b.w[i]} - int64_t{c.w[i]};
    if (acc >= 1) return 1;
    if (acc <= -2) return -1;
  }
  return acc == 0 ? 0 : -1;
}

// a -= b over n limbs, for a >= b.
void sub_n(big &a, const big &b, int n) {
  uint64_t borrow = 0;
  for (int i = 0; i < n; i++) {
    const uint64_t t = uint64_t{a.w[i]} - b.w[i] - borrow;
    a.w[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
}

// a = a * f + add * g over n limbs; false when the result needs more.
bool mul_add_n(big &a, uint32_t f, const big *add, uint32_t g, int n) {
  u128 carry = 0;
  for (int i = 0; i < n; i++) {
    const u128 t = u128{a.w[i]} * f + (add != nullptr ? u128{add->w[i]} * g : u128{0}) + carry;
    a.w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  return carry == 0;
}

// The numbers the loop changes; the divisor s stays apart.
struct nums {
  big r, mm, mp; // mp is used only when the lower gap is halved
};

// Into `out`: r = f*r - q*s with q = f*r div s, and m- (and m+) times f,
// in one pass over the n limbs; returns q. Requires r < s (r < 10s for
// f = 1) and f <= 10^8; `recip` is tdr_d2s_recip(top 32 bits of s, f).
// `over` reports that f*m+ needed more than n limbs, which the caller takes
// as m+ >= s. `out` may be `in`.
template <bool kHalved>
uint32_t step_impl(nums &out, const nums &in, const big &s, int n, uint32_t f, uint64_t recip,
                   bool *over) {
  const int t = n - 1;
  // r's bits at the positions of the top 32 bits of s (below 2^36).
  const uint32_t below = t > 0 ? in.r.w[t - 1] : 0;
  const uint64_t r_top = (uint64_t{in.r.w[t]} << 7) | (below >> 25);
  uint32_t q = static_cast<uint32_t>((static_cast<u128>(r_top) * recip) >> 64);
  // f and q are below 2^27, so each limb's f*r_i - q*s_i plus the signed
  // carry stays within 2^60 and one signed accumulator does the whole
  // difference (the arithmetic shift floors, which is the borrow).
  int64_t carry = 0;
  uint64_t cm = 0, cp = 0;
  for (int i = 0; i < n; i++) {
    const int64_t acc = static_cast<int64_t>(uint64_t{in.r.w[i]} * f) -
                        static_cast<int64_t>(uint64_t{s.w[i]} * q) + carry;
    out.r.w[i] = static_cast<uint32_t>(acc);
    carry = acc >> 32;
    const uint64_t fm = uint64_t{in.mm.w[i]} * f + cm;
    out.mm.w[i] = static_cast<uint32_t>(fm);
    cm = fm >> 32;
    if (kHalved) {
      const uint64_t fp = uint64_t{in.mp.w[i]} * f + cp;
      out.mp.w[i] = static_cast<uint32_t>(fp);
      cp = fp >> 32;
    }
  }
  // f*r - q*s lies in [0, 2s), below 2^(32n), so its carries cancel; the
  // estimate never exceeds the quotient, so it is never negative.
  *over = (kHalved ? cp : cm) != 0;
  if (cmp_n(out.r, s, n) >= 0) {
    sub_n(out.r, s, n);
    q++;
  }
  return q;
}

} // namespace

int tdr_dragon_shortest(uint64_t mantissa, int binary_exponent, int lower_gap_halved,
                        int bounds_inclusive, tdr_d2s_digits *digits_out) {
  if (mantissa == 0 || (mantissa >> 62) != 0) return -1;
  // Far outside the doubles; also keeps the exponent arithmetic small.
  if (binary_exponent < -1200 || binary_exponent > 1200) return -1;
  const bool inclusive = bounds_inclusive != 0;
  const bool halved = lower_gap_halved != 0;
  const int b = binary_exponent + std::bit_width(mantissa) - 1;
  // v lies in [2^b, 2^(b+1)), so p is this or one more.
  int p = tdr_floor_log10_pow2(b) + 1;

  // In units of 2^(e-2): v = 4m, the gap above 2, and the gap below 2, or 1
  // when halved. Numerator side: 2^max(E,0) * 5^max(F,0); denominator side:
  // 2^max(-E,0) * 5^max(-F,0); plus the normalising shift on both.
  const int e2 = binary_exponent - 2 - p, e5 = -p;
  const int k5 = e5 >= 0 ? e5 : -e5;
  if (k5 >= kPow5Step * kPow5Entries) return -1;
  const int entry = k5 / kPow5Step;
  const u128 small5 = kPow5Small[k5 % kPow5Step];
  const int up2 = e2 > 0 ? e2 : 0, down2 = e2 < 0 ? -e2 : 0;

  // The divisor first: its bit length fixes n and the normalising shift.
  big s, s5; // s5: the power of five of s, when it has one
  int s_bits;
  if (e5 >= 0) {
    s_bits = down2 + 1;
  } else {
    if (!set_pow5_times(s5.w, kLimbs, entry, small5, 0)) return -1;
    const int tn = used_limbs(s5.w, kLimbs);
    s_bits = 32 * (tn - 1) + std::bit_width(s5.w[tn - 1]) + down2;
  }
  const int norm = ((25 - s_bits) % 32 + 32) % 32;
  const int n = (s_bits + norm + 31) / 32;
  if (n > kLimbs) return -1;
  const int shift = up2 + norm; // of the numerator side
  const u128 m4 = u128{mantissa} << 2;
  const int mm_extra = halved ? 0 : 1;
  nums bufs[2];
  nums *cur = &bufs[0], *spare = &bufs[1];
  if (e5 >= 0) {
    // v < 1: s is a power of two; r, m-, m+ carry the power of five. Then
    // e2 < 0, so the numerator side shifts by `norm` only.
    if (shift >= 32 || !set_shifted(s.w, n, 1, down2 + norm) ||
        !set_pow5_times(cur->r.w, n, entry, m4 * small5, shift) ||
        !set_pow5_times(cur->mm.w, n, entry, small5 << mm_extra, shift) ||
        (halved && !set_pow5_times(cur->mp.w, n, entry, small5 << 1, shift)))
      return -1;
  } else {
    if (!set_shifted(cur->r.w, n, m4, shift) ||
        !set_shifted(cur->mm.w, n, 1, shift + mm_extra) ||
        (halved && !set_shifted(cur->mp.w, n, 1, shift + 1)))
      return -1;
    // s = s5 * 2^(down2 + norm), which fits n limbs by the choice of n.
    const int limbs = (down2 + norm) / 32, rem = (down2 + norm) % 32;
    for (int i = 0; i < n; i++) {
      const int src = i - limbs;
      const uint32_t hi = src >= 0 ? s5.w[src] : 0u;
      const uint32_t lo = src >= 1 ? s5.w[src - 1] : 0u;
      s.w[i] = rem != 0 ? (hi << rem) | (lo >> (32 - rem)) : hi;
    }
  }
  const uint32_t s_top = (s.w[n - 1] << 7) | (n > 1 ? s.w[n - 2] >> 25 : 0u);

  // The reciprocals of every factor, computed together (the divisions
  // overlap).
  const uint64_t recip[5] = {tdr_d2s_recip(s_top, 1), tdr_d2s_recip(s_top, 10),
                             tdr_d2s_recip(s_top, 100), tdr_d2s_recip(s_top, 10000),
                             tdr_d2s_recip(s_top, kTdrD2sTen8)};
  auto step = [&](nums &out, const nums &in, uint32_t f, bool *over) {
    const uint64_t rc = recip[f == 1 ? 0 : f == 10 ? 1 : f == 100 ? 2 : f == 10000 ? 3 : 4];
    return halved ? step_impl<true>(out, in, s, n, f, rc, over)
                  : step_impl<false>(out, in, s, n, f, rc, over);
  };
  auto mp_of = [&](const nums &x) -> const big & { return halved ? x.mp : x.mm; };
  auto is_low = [&](const big &rem, const big &m_low) {
    const int c = cmp_n(rem, m_low, n);
    return inclusive ? c <= 0 : c < 0;
  };
  auto is_high = [&](const big &rem, const big &m_high, const big &div) {
    const int c = add_cmp_n(rem, m_high, div, n);
    return inclusive ? c >= 0 : c > 0;
  };
  tdr_d2s_digits &dg = *digits_out;
  dg.count = 0;
  auto finish = [&](unsigned d, bool low, bool high, const big &rem, const big &div) {
    const int twice = low && high ? add_cmp_n(rem, rem, div, n) : 0;
    tdr_d2s_put_last(&dg, d, tdr_d2s_round_up(low, high, twice, d));
    return 0;
  };

  bool over = false;
  if (cmp_n(cur->r, s, n) >= 0) {
    // v >= 10^p: the estimate was one short. Rather than multiply s by ten
    // (and normalise again), the first step multiplies by one: with p + 1,
    // ten times r/10s is r/s again, and r < 10s.
    p++;
    dg.point = p;
    const unsigned d = step(*cur, *cur, 1, &over);
    if (d > 9) return -1;
    const bool low = is_low(cur->r, cur->mm);
    const bool high = is_high(cur->r, mp_of(*cur), s);
    if (low || high) return finish(d, low, high, cur->r, s);
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
  dg.point = p;

  // Eight, then four steps at once while m+ * 10^k < s and the last of the
  // k digits is 1..8 (the argument is at the same loop in d2s.cpp).
  for (const int k : {8, 4}) {
    const uint32_t f = k == 8 ? kTdrD2sTen8 : 10000;
    while (dg.count + k <= kTdrD2sMaxDigits) {
      const uint32_t q = step(*spare, *cur, f, &over);
      if (over || cmp_n(mp_of(*spare), s, n) >= 0) break;
      if (q >= f) return -1;
      const unsigned last = q % 10;
      if (last - 1 >= 8) break;
      if (k == 8)
        tdr_d2s_put_eight(dg.digit + dg.count, q);
      else
        tdr_d2s_put_four(dg.digit + dg.count, q);
      std::swap(cur, spare);
      const bool low = is_low(cur->r, cur->mm);
      const bool high = is_high(cur->r, mp_of(*cur), s);
      if (low || high) {
        dg.count += k - 1;
        return finish(last, low, high, cur->r, s);
      }
      dg.count += k;
    }
  }

  nums &x = *cur;
  for (;;) {
    // Seventeen digits suffice for a double, not for every mantissa below
    // 2^62: a longer result is a failure.
    if (dg.count >= kTdrD2sMaxDigits) return -1;
    if (dg.count + 2 <= kTdrD2sMaxDigits) {
      // Two steps; the first one's tests on ten times every quantity.
      const unsigned q = step(x, x, 100, &over);
      if (over || q > 99) return -1;
      const unsigned d1 = q / 10, d2 = q % 10;
      if (d2 - 1 >= 8 || cmp_n(mp_of(x), s, n) >= 0) {
        big r1x10 = x.r, s10 = s; // r2 + d2*s, and 10s
        if (!mul_add_n(r1x10, 1, &s, d2, n) || !mul_add_n(s10, 10, nullptr, 0, n)) return -1;
        const bool low = is_low(r1x10, x.mm);
        const bool high = is_high(r1x10, mp_of(x), s10);
        if (low || high) return finish(d1, low, high, r1x10, s10);
      }
      dg.digit[dg.count++] = static_cast<char>('0' + d1);
      const bool low = is_low(x.r, x.mm), high = is_high(x.r, mp_of(x), s);
      if (low || high) return finish(d2, low, high, x.r, s);
      dg.digit[dg.count++] = static_cast<char>('0' + d2);
      continue;
    }
    const unsigned d = step(x, x, 10, &over);
    if (over || d > 9) return -1;
    const bool low = is_low(x.r, x.mm), high = is_high(x.r, mp_of(x), s);
    if (low || high) return finish(d, low, high, x.r, s);
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
}
