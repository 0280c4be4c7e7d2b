// Free-format digit generation on big integers: the fallback of the shortest
// double formatter for magnitudes the 128-bit path cannot hold.
//
// The numbers live in fixed arrays of 44 little-endian 32-bit limbs on the
// stack; nothing is allocated. What keeps the loop affordable:
//  - Scaling cancels common powers of two. The exact ratio is
//      r / s = 4m * 2^(e-2) / 10^p = 4m * 2^E * 5^F   (E = e-2-p, F = -p),
//    and each power goes to the numerator when its exponent is positive and
//    to the denominator otherwise, so 5e-324 needs about 750 bits instead of
//    about 2150, and DBL_MAX about 720.
//  - Powers of five come from a table built at compile time, so setting up
//    takes one short multiplication instead of dozens of passes.
//  - The divisor is normalised once so that its top limb lies in
//    [2^24, 2^25); then 100r < 100s has no more limbs than s, and the
//    quotient is estimated from the top 32 bits of s and r with the
//    reciprocal of tdr_d2s_recip (never too large, at most one too small).
//    Two digits then cost one pass computing r = 100r - q*s, one pass for
//    m- times 100, and comparisons that read from the top and almost always
//    stop at once.
#include <array>
#include <bit>

#include "emit/d2s.h"

namespace {

constexpr int kLimbs = 44;

struct big {
  uint32_t w[kLimbs];
  int n;  // limbs in use; w[n-1] != 0 whenever n > 0
};

void big_trim(big &a) {
  while (a.n > 0 && a.w[a.n - 1] == 0) a.n--;
}

void big_set(big &a, uint64_t v) {
  a.w[0] = static_cast<uint32_t>(v);
  a.w[1] = static_cast<uint32_t>(v >> 32);
  a.n = 2;
  big_trim(a);
}

// 5^(kPow5Step * i) for i = 0 .. kPow5Entries-1, up to 5^351, which covers
// every scale a double needs (|p| <= 326).
constexpr int kPow5Step = 27;  // 5^27 < 2^64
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

// out = factor * 5^k, for factor < 2^64 and k < kPow5Step * kPow5Entries.
bool big_set_pow5(big &out, uint64_t factor, int k) {
  const pow5_entry &e = kPow5Table[k / kPow5Step];
  // factor * 5^(k mod 27) has at most 128 bits: four limbs.
  const unsigned __int128 f =
      static_cast<unsigned __int128>(factor) * kPow5Small[k % kPow5Step];
  const uint32_t fw[4] = {
      static_cast<uint32_t>(f), static_cast<uint32_t>(f >> 32),
      static_cast<uint32_t>(f >> 64), static_cast<uint32_t>(f >> 96)};
  const int fn = 4;
  if (e.n + fn > kLimbs) return false;
  for (int i = 0; i < e.n + fn; i++) out.w[i] = 0;
  for (int j = 0; j < fn; j++) {
    uint64_t carry = 0;
    for (int i = 0; i < e.n; i++) {
      const uint64_t x = uint64_t{e.w[i]} * fw[j] + out.w[i + j] + carry;
      out.w[i + j] = static_cast<uint32_t>(x);
      carry = x >> 32;
    }
    out.w[e.n + j] = static_cast<uint32_t>(carry);
  }
  out.n = e.n + fn;
  big_trim(out);
  return true;
}

bool big_mul_small(big &a, uint32_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < a.n; i++) {
    const uint64_t t = uint64_t{a.w[i]} * factor + carry;
    a.w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  if (carry != 0) {
    if (a.n == kLimbs) return false;
    a.w[a.n++] = static_cast<uint32_t>(carry);
  }
  return true;
}

bool big_shl(big &a, int bits) {
  if (a.n == 0 || bits == 0) return true;
  const int limbs = bits / 32, rem = bits % 32;
  const uint32_t spill = rem != 0 ? a.w[a.n - 1] >> (32 - rem) : 0;
  const int n = a.n + limbs + (spill != 0 ? 1 : 0);
  if (n > kLimbs) return false;
  if (rem == 0) {
    for (int i = a.n - 1; i >= 0; i--) a.w[i + limbs] = a.w[i];
  } else {
    if (spill != 0) a.w[a.n + limbs] = spill;
    for (int i = a.n - 1; i > 0; i--)
      a.w[i + limbs] = (a.w[i] << rem) | (a.w[i - 1] >> (32 - rem));
    a.w[limbs] = a.w[0] << rem;
  }
  for (int i = 0; i < limbs; i++) a.w[i] = 0;
  a.n = n;
  return true;
}

int big_cmp(const big &a, const big &b) {
  if (a.n != b.n) return a.n < b.n ? -1 : 1;
  for (int i = a.n - 1; i >= 0; i--)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  return 0;
}

// a -= b, for a >= b.
void big_sub(big &a, const big &b) {
  uint64_t borrow = 0;
  int i = 0;
  for (; i < b.n; i++) {
    const uint64_t t = uint64_t{a.w[i]} - b.w[i] - borrow;
    a.w[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  for (; borrow != 0 && i < a.n; i++) {
    const uint64_t t = uint64_t{a.w[i]} - borrow;
    a.w[i] = static_cast<uint32_t>(t);
    borrow = (t >> 32) & 1;
  }
  big_trim(a);
}

// Sign of (a + b) - c, read from the top limb down. After limb i the value
// is acc * 2^(32i) plus a rest in (-2^(32i), 2 * 2^(32i)), so acc >= 1 or
// acc <= -2 settles it; otherwise acc is 0 or -1 and the next limb fits in
// the 64-bit accumulator.
int big_add_cmp(const big &a, const big &b, const big &c) {
  int n = a.n > b.n ? a.n : b.n;
  if (c.n > n) n = c.n;
  int64_t acc = 0;
  for (int i = n - 1; i >= 0; i--) {
    const int64_t ai = i < a.n ? a.w[i] : 0, bi = i < b.n ? b.w[i] : 0;
    const int64_t ci = i < c.n ? c.w[i] : 0;
    acc = acc * (int64_t{1} << 32) + ai + bi - ci;
    if (acc >= 1) return 1;
    if (acc <= -2) return -1;
  }
  return acc == 0 ? 0 : -1;
}

// a += b.
bool big_add(big &a, const big &b) {
  uint64_t carry = 0;
  const int n = a.n > b.n ? a.n : b.n;
  for (int i = 0; i < n; i++) {
    const uint64_t t =
        uint64_t{i < a.n ? a.w[i] : 0u} + (i < b.n ? b.w[i] : 0u) + carry;
    a.w[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  a.n = n;
  if (carry != 0) {
    if (n == kLimbs) return false;
    a.w[a.n++] = static_cast<uint32_t>(carry);
  }
  return true;
}

// The normalised divisor: its top limb lies in [2^24, 2^25), so that 100s
// (and with it 100r for r < s) has no more limbs than s.
constexpr int kTopBits = 25;

// r = f*r - q*s with q = f*r div s, for f in {1, 10, 100}, r < s (r < 10s
// when f is 1) and s normalised; `recip` is tdr_d2s_recip(top 32 bits of s,
// f). Returns q, or 100 when r breaks that contract (the caller fails).
unsigned big_step(big &r, const big &s, uint32_t f, uint64_t recip) {
  const int t = s.n - 1;
  if (r.n > s.n) return 100;
  for (int i = r.n; i <= t; i++) r.w[i] = 0;
  // r's bits at the positions of the top 32 bits of s (below 2^36).
  const uint32_t below = t > 0 ? r.w[t - 1] : 0;
  const uint64_t r_top =
      (uint64_t{r.w[t]} << (32 - kTopBits)) | (below >> kTopBits);
  unsigned q = static_cast<unsigned>(
      (static_cast<unsigned __int128>(r_top) * recip) >> 64);
  // One pass for both products; the estimate never exceeds the quotient,
  // so the difference is never negative.
  uint64_t carry_f = 0, carry_q = 0, borrow = 0;
  for (int i = 0; i <= t; i++) {
    const uint64_t fr = uint64_t{r.w[i]} * f + carry_f;
    carry_f = fr >> 32;
    const uint64_t qs = uint64_t{s.w[i]} * q + carry_q;
    carry_q = qs >> 32;
    const uint64_t diff = (fr & 0xffffffffu) - (qs & 0xffffffffu) - borrow;
    r.w[i] = static_cast<uint32_t>(diff);
    borrow = (diff >> 32) & 1;
  }
  // f*r - q*s lies in [0, 2s), below 2^(32(t+1)), so the carries cancel.
  r.n = t + 1;
  big_trim(r);
  while (big_cmp(r, s) >= 0) {
    big_sub(r, s);
    q++;
  }
  return q;
}

}  // namespace

// The loop follows the 128-bit one in d2s.cpp: two steps at a time (one pass
// for r = 100r - q*s), the first step's stop tests done on ten times every
// quantity and skipped when its remainder cannot be near either end.
int tdr_dragon_shortest(uint64_t mantissa, int binary_exponent,
                        int lower_gap_halved, int bounds_inclusive,
                        tdr_d2s_digits *digits_out) {
  if (mantissa == 0 || (mantissa >> 62) != 0) return -1;
  // Far outside the doubles; also keeps the exponent arithmetic small.
  if (binary_exponent < -1200 || binary_exponent > 1200) return -1;
  const bool halved = lower_gap_halved != 0;
  const bool inclusive = bounds_inclusive != 0;
  const int b = binary_exponent + std::bit_width(mantissa) - 1;
  // v lies in [2^b, 2^(b+1)), so p is this or one more.
  int p = tdr_floor_log10_pow2(b) + 1;

  // In units of 2^(e-2): v = 4m, the gap above 2, and the gap below 2, or 1
  // when halved.
  const int e2 = binary_exponent - 2 - p, e5 = -p;
  if (e5 >= kPow5Step * kPow5Entries || -e5 >= kPow5Step * kPow5Entries)
    return -1;
  big r, s, mm, mp_store;
  if (e5 >= 0) {
    if (!big_set_pow5(r, mantissa << 2, e5) || !big_set_pow5(mm, 1, e5))
      return -1;
    big_set(s, 1);
  } else {
    big_set(r, mantissa << 2);
    big_set(mm, 1);
    if (!big_set_pow5(s, 1, -e5)) return -1;
  }
  // Shift so that s's top limb lands in [2^24, 2^25): the bit length of s
  // after its own power of two, rounded up to 25 mod 32.
  const int s_shift = e2 < 0 ? -e2 : 0;
  const int s_bits = 32 * (s.n - 1) + std::bit_width(s.w[s.n - 1]) + s_shift;
  const int norm = ((kTopBits - s_bits) % 32 + 32) % 32;
  const int r_shift = (e2 > 0 ? e2 : 0) + norm;
  if (!big_shl(s, s_shift + norm) || !big_shl(r, r_shift)) return -1;
  mp_store = mm;
  if (!big_shl(mp_store, r_shift + 1)) return -1;
  if (!big_shl(mm, r_shift + (halved ? 0 : 1))) return -1;
  // Without the halving the two gaps stay equal, so one number serves both.
  big &mp = halved ? mp_store : mm;
  big s10 = s;
  if (!big_mul_small(s10, 10)) return -1;

  const uint32_t s_top = (s.w[s.n - 1] << (32 - kTopBits)) |
                         (s.n > 1 ? s.w[s.n - 2] >> kTopBits : 0u);
  auto is_low = [&](const big &rem, const big &m_low) {
    const int c = big_cmp(rem, m_low);
    return inclusive ? c <= 0 : c < 0;
  };
  auto is_high = [&](const big &rem, const big &m_high, const big &div) {
    const int c = big_add_cmp(rem, m_high, div);
    return inclusive ? c >= 0 : c > 0;
  };
  tdr_d2s_digits &dg = *digits_out;
  dg.count = 0;
  auto finish = [&](unsigned d, bool low, bool high, const big &rem,
                    const big &div) {
    const int twice = low && high ? big_add_cmp(rem, rem, div) : 0;
    tdr_d2s_put_last(&dg, d, tdr_d2s_round_up(low, high, twice, d));
    return 0;
  };

  if (big_cmp(r, s) >= 0) {
    // v >= 10^p: the estimate was one short. Rather than multiply s by ten
    // (and normalise again), the first step skips its multiplications: with
    // p + 1, ten times r/10s is r/s again, and r < 10s.
    p++;
    dg.point = p;
    const unsigned d = big_step(r, s, 1, tdr_d2s_recip(s_top, 1));
    if (d > 9) return -1;
    const bool low = is_low(r, mm), high = is_high(r, mp, s);
    if (low || high) return finish(d, low, high, r, s);
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
  dg.point = p;
  const uint64_t recip10 = tdr_d2s_recip(s_top, 10);
  const uint64_t recip100 = tdr_d2s_recip(s_top, 100);
  for (;;) {
    if (dg.count + 2 <= kTdrD2sMaxDigits) {
      if (!big_mul_small(mm, 100)) return -1;
      if (halved && !big_mul_small(mp, 100)) return -1;
      const unsigned q = big_step(r, s, 100, recip100);
      if (q > 99) return -1;
      const unsigned d1 = q / 10, d2 = q % 10;
      if (d2 == 0 || d2 == 9 || big_cmp(mp, s) >= 0) {
        // Ten times the first step's remainder: r2 + d2*s.
        big r1x10 = s;
        if (!big_mul_small(r1x10, d2) || !big_add(r1x10, r)) return -1;
        big_trim(r1x10);
        const bool low = is_low(r1x10, mm), high = is_high(r1x10, mp, s10);
        if (low || high) return finish(d1, low, high, r1x10, s10);
      }
      dg.digit[dg.count++] = static_cast<char>('0' + d1);
      const bool low = is_low(r, mm), high = is_high(r, mp, s);
      if (low || high) return finish(d2, low, high, r, s);
      dg.digit[dg.count++] = static_cast<char>('0' + d2);
      continue;
    }
    if (!big_mul_small(mm, 10)) return -1;
    if (halved && !big_mul_small(mp, 10)) return -1;
    const unsigned d = big_step(r, s, 10, recip10);
    if (d > 9) return -1;
    const bool low = is_low(r, mm), high = is_high(r, mp, s);
    if (low || high) return finish(d, low, high, r, s);
    if (dg.count == kTdrD2sMaxDigits - 1) return -1;
    dg.digit[dg.count++] = static_cast<char>('0' + d);
  }
}
