// Free-format digit generation on big integers: the fallback of the shortest
// double formatter for magnitudes the 128-bit path cannot hold.
//
// The numbers live in fixed arrays of up to 44 little-endian 32-bit limbs on
// the stack; nothing is allocated. What keeps the loop affordable:
//  - Scaling cancels common powers of two. The exact ratio is
//      r / s = 4m * 2^(e-2) / 10^p = 4m * 2^E * 5^F   (E = e-2-p, F = -p),
//    and each power goes to the numerator when its exponent is positive and
//    to the denominator otherwise, so 5e-324 needs about 750 bits instead of
//    about 2150, and DBL_MAX about 720.
//  - Powers of five come from a table built at compile time, so setting up
//    takes one short multiplication per number instead of dozens of passes.
//  - The divisor is normalised once so that its top limb lies in
//    [2^24, 2^25). Every number is then kept at exactly s's limb count N
//    (r < s, and m-, m+ < s until the loop stops, so 100 times any of them
//    still fits), which gives every loop the same trip count, and the
//    quotient is estimated from the top 32 bits of s and r with the
//    reciprocal of tdr_d2s_recip (never too large, at most one too small).
//  - A step is one pass that computes r = f*r - q*s and multiplies m- (and
//    m+ when it differs) by f, for f = 100 or 10^8 (the groupings are those
//    of the 128-bit path in d2s.cpp); comparisons read from the top limb and
//    almost always stop there.
#include <array>
#include <bit>

#include "emit/d2s.h"

namespace {

constexpr int kLimbs = 44;

// A number of the loop: N limbs (N is the divisor's limb count), little
// endian, leading limbs may be zero.
struct big {
  uint32_t w[kLimbs];
};

// 5^(kPow5Step * i) for i = 0 .. kPow5Entries-1, up to 5^351, which covers
// every scale a double needs (|p| <= 326).
constexpr int kPow5Step = 27;  // 5^26 < 2^61
constexpr int kPow5Entries = 14;
constexpr int kPow5Limbs = 26;  // 5^351 < 2^815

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

// Limbs of v * 2^rem (rem < 32), at most 160 bits; returns the count used.
int limbs_of(u128 v, int rem, uint32_t out[5]) {
  const u128 lo = v << rem;
  out[0] = static_cast<uint32_t>(lo);
  out[1] = static_cast<uint32_t>(lo >> 32);
  out[2] = static_cast<uint32_t>(lo >> 64);
  out[3] = static_cast<uint32_t>(lo >> 96);
  out[4] = rem != 0 ? static_cast<uint32_t>(v >> (128 - rem)) : 0u;
  int n = 5;
  while (n > 0 && out[n - 1] == 0) n--;
  return n;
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

// out[0..n) = 5^(kPow5Step * entry) * v * 2^rem (rem < 32), zero above;
// false when that needs more than n limbs.
bool set_pow5_times(uint32_t *out, int n, int entry, u128 v, int rem) {
  const pow5_entry &e = kPow5Table[entry];
  uint32_t f[5];
  const int fn = limbs_of(v, rem, f);
  if (e.n + fn > kLimbs) return false;
  uint32_t prod[kLimbs] = {};
  for (int j = 0; j < fn; j++) {
    uint64_t carry = 0;
    for (int i = 0; i < e.n; i++) {
      const uint64_t x = uint64_t{e.w[i]} * f[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint32_t>(x);
      carry = x >> 32;
    }
    prod[e.n + j] = static_cast<uint32_t>(carry);
  }
  const int pn = used_limbs(prod, e.n + fn);
  if (pn > n) return false;
  for (int i = 0; i < n; i++) out[i] = i < pn ? prod[i] : 0u;
  return true;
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
    acc = acc * (int64_t{1} << 32) + int64_t{a.w[i]} + int64_t{b.w[i]} -
          int64_t{c.w[i]};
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
    const u128 t = u128{a.w[i]} * f +
                   (add != nullptr ? u128{add->w[i]} * g : u128{0}) + carry;
    a.w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  return carry == 0;
}

// The numbers of the loop and one step over them.
struct state {
  big r, s, mm, mp;  // mp is used only when the lower gap is halved
  int n;             // N, the divisor's limb count
  bool halved;
  uint32_t s_top;    // the top 32 bits of s
};

// Into `out`: r = f*r - q*s with q = f*r div s, and m- (and m+) times f,
// in one pass; returns q. Requires r < s (r < 10s for f = 1) and q below
// 2^32. `over` reports that f*m+ needed more than N limbs, which the caller
// takes as m+ >= s. `out` may be `in`.
uint32_t step(state &out, const state &in, uint32_t f, uint64_t recip,
              bool *over) {
  const int n = in.n, t = n - 1;
  // r's bits at the positions of the top 32 bits of s (below 2^36).
  const uint32_t below = t > 0 ? in.r.w[t - 1] : 0;
  const uint64_t r_top =
      (uint64_t{in.r.w[t]} << 7) | (below >> 25);
  uint32_t q =
      static_cast<uint32_t>((static_cast<u128>(r_top) * recip) >> 64);
  uint64_t cr = 0, cq = 0, borrow = 0, cm = 0, cp = 0;
  for (int i = 0; i < n; i++) {
    const uint64_t fr = uint64_t{in.r.w[i]} * f + cr;
    cr = fr >> 32;
    const uint64_t qs = uint64_t{in.s.w[i]} * q + cq;
    cq = qs >> 32;
    const uint64_t diff = (fr & 0xffffffffu) - (qs & 0xffffffffu) - borrow;
    out.r.w[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
    const uint64_t fm = uint64_t{in.mm.w[i]} * f + cm;
    out.mm.w[i] = static_cast<uint32_t>(fm);
    cm = fm >> 32;
    if (in.halved) {
      const uint64_t fp = uint64_t{in.mp.w[i]} * f + cp;
      out.mp.w[i] = static_cast<uint32_t>(fp);
      cp = fp >> 32;
    }
  }
  // f*r - q*s lies in [0, 2s), below 2^(32N), so its carries cancel; the
  // estimate never exceeds the quotient, so it is never negative.
  *over = (in.halved ? cp : cm) != 0;
  if (cmp_n(out.r, in.s, n) >= 0) {
    sub_n(out.r, in.s, n);
    q++;
  }
  return q;
}

}  // namespace

int tdr_dragon_shortest(uint64_t mantissa, int binary_exponent,
                        int lower_gap_halved, int bounds_inclusive,
                        tdr_d2s_digits *digits_out) {
  if (mantissa == 0 || (mantissa >> 62) != 0) return -1;
  // Far outside the doubles; also keeps the exponent arithmetic small.
  if (binary_exponent < -1200 || binary_exponent > 1200) return -1;
  const bool inclusive = bounds_inclusive != 0;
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

  state st;
  st.halved = lower_gap_halved != 0;
  // The divisor first: its bit length fixes N and the normalising shift.
  int s_bits;
  if (e5 >= 0) {
    s_bits = down2 + 1;
  } else {
    uint32_t tmp[kLimbs];
    if (!set_pow5_times(tmp, kLimbs, entry, small5, 0)) return -1;
    const int tn = used_limbs(tmp, kLimbs);
    s_bits = 32 * (tn - 1) + std::bit_width(tmp[tn - 1]) + down2;
  }
  const int norm = ((25 - s_bits) % 32 + 32) % 32;
  const int n = (s_bits + norm + 31) / 32;
  if (n > kLimbs) return -1;
  st.n = n;
  const int shift = up2 + norm;  // of the numerator side
  const u128 m4 = u128{mantissa} << 2;
  const int mm_extra = st.halved ? 0 : 1;
  bool ok;
  if (e5 >= 0) {
    // v < 1: s is a power of two; r, m-, m+ carry the power of five.
    ok = set_shifted(st.s.w, n, 1, down2 + norm) &&
         set_pow5_times(st.r.w, n, entry, m4 * small5, shift % 32) &&
         set_pow5_times(st.mm.w, n, entry, small5, shift % 32);
    // shift < 32 here: e2 < 0 whenever v < 1, so only `norm` remains.
    ok = ok && shift < 32;
    if (ok && mm_extra != 0) ok = mul_add_n(st.mm, 2, nullptr, 0, n);
    if (ok && st.halved) {
      st.mp = st.mm;
      ok = mul_add_n(st.mp, 2, nullptr, 0, n);
    }
  } else {
    ok = set_pow5_times(st.s.w, n, entry, small5, 0) &&
         set_shifted(st.r.w, n, m4, shift) &&
         set_shifted(st.mm.w, n, 1, shift + mm_extra) &&
         (!st.halved || set_shifted(st.mp.w, n, 1, shift + 1));
    if (ok) {
      // Shift s into place: down2 + norm bits.
      big shifted;
      ok = set_shifted(shifted.w, n, 0, 0);
      const int limbs = (down2 + norm) / 32, rem = (down2 + norm) % 32;
      for (int i = n - 1; ok && i >= 0; i--) {
        const int src = i - limbs;
        const uint32_t hi = src >= 0 ? st.s.w[src] : 0u;
        const uint32_t lo = src >= 1 ? st.s.w[src - 1] : 0u;
        shifted.w[i] = rem != 0 ? (hi << rem) | (lo >> (32 - rem)) : hi;
      }
      st.s = shifted;
    }
  }
  if (!ok) return -1;
  const big &s = st.s;
  st.s_top = (s.w[n - 1] << 7) | (n > 1 ? s.w[n - 2] >> 25 : 0u);
  big s10 = s;
  if (!mul_add_n(s10, 10, nullptr, 0, n)) return -1;

  auto mp_of = [&](const state &x) -> const big & {
    return x.halved ? x.mp : x.mm;
  };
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
  auto finish = [&](unsigned d, bool low, bool high, const big &rem,
                    const big &div) {
    const int twice = low && high ? add_cmp_n(rem, rem, div, n) : 0;
    tdr_d2s_put_last(&dg, d, tdr_d2s_round_up(low, high, twice, d));
    return 0;
  };

  bool over = false;
  if (cmp_n(st.r, s, n) >= 0) {
    // v >= 10^p: the estimate was one short. Rather than multiply s by ten
    // (and normalise again), the first step multiplies by one: with p + 1,
    // ten times r/10s is r/s again, and r < 10s.
    p++;
    dg.point = p;
    const unsigned d = step(st, st, 1, tdr_d2s_recip(st.s_top, 1), &over);
    if (d > 9) return -1;
    const bool low = is_low(st.r, st.mm), high = is_high(st.r, mp_of(st), s);
    if (low || high) return finish(d, low, high, st.r, s);
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
  dg.point = p;

  // Eight steps at once while m+ * 10^8 < s and the last of the eight
  // digits is 1..8 (the argument is at the same loop in d2s.cpp).
  const uint64_t recip1e8 = tdr_d2s_recip(st.s_top, kTdrD2sTen8);
  while (dg.count + 8 <= kTdrD2sMaxDigits) {
    state next;
    next.n = n;
    next.halved = st.halved;
    const uint32_t q = step(next, st, kTdrD2sTen8, recip1e8, &over);
    if (over || cmp_n(mp_of(next), s, n) >= 0) break;
    if (q >= kTdrD2sTen8) return -1;
    const unsigned last = q % 10;
    if (last - 1 >= 8) break;
    tdr_d2s_put_eight(dg.digit + dg.count, q);
    const bool low = is_low(next.r, next.mm);
    const bool high = is_high(next.r, mp_of(next), s);
    if (low || high) {
      dg.count += 7;
      return finish(last, low, high, next.r, s);
    }
    dg.count += 8;
    st.r = next.r;
    st.mm = next.mm;
    if (st.halved) st.mp = next.mp;
  }

  const uint64_t recip10 = tdr_d2s_recip(st.s_top, 10);
  const uint64_t recip100 = tdr_d2s_recip(st.s_top, 100);
  for (;;) {
    if (dg.count + 2 <= kTdrD2sMaxDigits) {
      // Two steps; the first one's tests on ten times every quantity.
      const unsigned q = step(st, st, 100, recip100, &over);
      if (over || q > 99) return -1;
      const unsigned d1 = q / 10, d2 = q % 10;
      if (d2 - 1 >= 8 || cmp_n(mp_of(st), s, n) >= 0) {
        big r1x10 = st.r;  // r2 + d2*s
        if (!mul_add_n(r1x10, 1, &s, d2, n)) return -1;
        const bool low = is_low(r1x10, st.mm);
        const bool high = is_high(r1x10, mp_of(st), s10);
        if (low || high) return finish(d1, low, high, r1x10, s10);
      }
      dg.digit[dg.count++] = static_cast<char>('0' + d1);
      const bool low = is_low(st.r, st.mm);
      const bool high = is_high(st.r, mp_of(st), s);
      if (low || high) return finish(d2, low, high, st.r, s);
      dg.digit[dg.count++] = static_cast<char>('0' + d2);
      continue;
    }
    const unsigned d = step(st, st, 10, recip10, &over);
    if (over || d > 9) return -1;
    const bool low = is_low(st.r, st.mm), high = is_high(st.r, mp_of(st), s);
    if (low || high) return finish(d, low, high, st.r, s);
    if (dg.count == kTdrD2sMaxDigits - 1) return -1;
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
}
