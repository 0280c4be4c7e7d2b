// Shortest round-trip formatting of doubles.
//
// tdr_d2s_shortest (declared in tandrel.h) writes a finite double as the
// shortest decimal text that reads back as the same double, in the library's
// one float form: always a decimal point, fixed notation for
// 0.0001 <= |v| < 1e16 and `d.ddde+XX` otherwise.
//
// The library's formatter selects the digits from the value and its
// rounding interval scaled by a power of ten (tdr_d2s_digits_of, d2s.cpp).
// Two digit generators give the same digits by other means: free-format
// digit generation (Steele and White's
// algorithm, as refined for Dragon4): the value v = m * 2^e is scaled to an
// exact fraction r/s = v / 10^p with 0.1 <= r/s < 1, together with the half
// gaps m- and m+ to the neighbouring doubles on the same scale. Each step
// multiplies r, m- and m+ by ten, takes the digit r div s and keeps r mod s,
// and stops as soon as the digits so far, or the digits with the last one
// raised by one, lie strictly inside the rounding interval (inclusive when m
// is even, because round-to-even reading then maps the midpoints back to v).
// When both candidates qualify, the nearer wins and a tie goes to the even
// digit. The result is the shortest string that reads back as v and the
// nearest to v among those.
//
// Two implementations of the same steps exist. The fast one keeps the four
// quantities in unsigned 128-bit integers and covers decimal exponents
// -25..25; it gives up whenever a quantity could overflow, and the caller
// then uses tdr_dragon_shortest, which runs on fixed-size big integers of
// 32-bit limbs and covers every finite double. Both produce identical
// digits; tests compare each against an independent formatter.
//
// Neither takes the steps one by one where it can prove the outcome: a
// group of k steps (k = 2, 4 or 8) is one division of 10^k * r by s, whose
// quotient holds the k digits and whose remainder is that of the last step.
// While m+ * 10^k < s and the last of the k digits is 1..8, no earlier step
// of the group can stop (see the loops), so only the last one is tested;
// the digits are exactly those of single steps.
#ifndef TANDREL_SCALAR_D2S_H
#define TANDREL_SCALAR_D2S_H

#include <array>
#include <cstdint>
#include <cstring>

#include "tandrel.h"

// The digits of a shortest representation: |v| ~ 0.d1...dn * 10^point.
struct tdr_d2s_digits {
  char digit[32]; // ASCII '0'..'9', digit[0] != '0', not NUL-terminated;
                  // room beyond the 17 digits lets the text writer use
                  // fixed-size moves
  int count;      // n, 1..17
  int point;      // p, the decimal point position
};

// Most digits either path generates; 17 are enough for every double.
inline constexpr int kTdrD2sMaxDigits = 17;

// Big-integer digit generation for v = mantissa * 2^binary_exponent.
// `lower_gap_halved` (nonzero) says the double below v is half as far away
// as the one above (v's fraction bits are zero and its biased exponent is
// above 1); `bounds_inclusive` (nonzero) says both interval ends read back
// as v (mantissa even). Returns 0 with the digits written, or -1 (mantissa 0
// or above 2^62, an exponent far outside the doubles' range, a quantity
// that would need more than 44 limbs, or no termination within 17 digits;
// no finite double causes any of these).
// Only digit[0..count) is written; on failure the record may have been
// partly written.
int tdr_dragon_shortest(uint64_t mantissa, int binary_exponent, int lower_gap_halved,
                        int bounds_inclusive, tdr_d2s_digits *digits_out);

// The 128-bit digit loop with the same arguments and results (mantissa below
// 2^53). Returns -1 (the record perhaps partly written) whenever its
// quantities would not fit, which means decimal exponents beyond -25..25;
// the caller then uses tdr_dragon_shortest. Exposed so tests can check it
// on its own.
int tdr_d2s_fast128(uint64_t mantissa, int binary_exponent, int lower_gap_halved,
                    int bounds_inclusive, tdr_d2s_digits *digits_out);

// Digits of a finite, non-zero double (its sign is ignored), by the
// selection on scaled integers in d2s.cpp (a multiplication by a 128-bit
// power of ten, no digit generation), which covers every finite double.
// Returns 0, or -1 for zero, an infinity or NaN. tdr_d2s_shortest uses the
// same selection; the digit loops above are independent ways to the same
// digits, kept for the tests that compare them.
int tdr_d2s_digits_of(double value, tdr_d2s_digits *digits_out);

// Room tdr_d2s_put needs at `out`.
inline constexpr unsigned kTdrD2sPutRoom = 48;

// tdr_d2s_shortest without the final copy, for writers with room to spare:
// writes the same text at `out` and returns its length (0 for an infinity
// or NaN), but may also overwrite bytes after the text, up to
// out + kTdrD2sPutRoom.
unsigned tdr_d2s_put(char *out, double value);

// Shared last step of both paths: whether the final digit d goes up by one.
// `low`: the digits so far (ending in d) lie inside the interval; `high`:
// those digits with d raised by one do. When both do, `twice_r_vs_s` is the
// sign of 2r - s, which says whether v lies above the midpoint between the
// two candidates; an exact tie goes to the even digit.
inline bool tdr_d2s_round_up(bool low, bool high, int twice_r_vs_s, unsigned d) {
  if (!high) return false;
  if (!low) return true;
  return twice_r_vs_s > 0 || (twice_r_vs_s == 0 && (d & 1u) != 0);
}

// Appends the final digit d (raised by one when `up`) to the `count` digits
// already in `digit`, carrying through trailing 9s; a carry out of the first
// digit leaves the single digit 1 and raises `point`. Trailing zeros a carry
// leaves behind are dropped, so the string stays minimal.
inline void tdr_d2s_put_last(tdr_d2s_digits *dg, unsigned d, bool up) {
  unsigned last = d + (up ? 1u : 0u);
  if (last < 10) {
    dg->digit[dg->count++] = static_cast<char>('0' + last);
    return;
  }
  while (dg->count > 0 && dg->digit[dg->count - 1] == '9') dg->count--;
  if (dg->count == 0) {
    dg->digit[0] = '1';
    dg->count = 1;
    dg->point++;
  } else {
    dg->digit[dg->count - 1]++;
  }
}

// The quotient-digit estimate both paths use. For a divisor s whose top 32
// bits are S (2^31 <= S < 2^32, s = S * 2^k + lower bits) and a remainder
// r < s whose bits from position k up are R, the quotient f*r div s for
// f = 1, 10, 100, 10^4 or 10^8 is
//   (R * tdr_d2s_recip(S, f)) >> 64,  recip ~ floor(f * 2^64 / (S + 1)),
// or one more: the estimate never exceeds fR / (S + 1) <= fr / s, and falls
// short of fr / s by less than 2f/S + 2^-31, at most 0.1 for f = 10^8. The
// reciprocal is computed in double precision and pulled down by a relative
// 2^-40, so it never exceeds the exact floor (each double rounding is within
// 2^-53) and is still exact to 2^-39; that costs one division per call
// instead of one per digit.
inline uint64_t tdr_d2s_recip(uint32_t top, uint32_t factor) {
  const double two_64 = 18446744073709551616.0;
  const double shrink = 1.0 - 0x1p-40;
  return static_cast<uint64_t>(static_cast<double>(factor) * two_64 /
                               (static_cast<double>(top) + 1.0) * shrink);
}

// The largest group of steps both paths take at once.
inline constexpr uint32_t kTdrD2sTen8 = 100000000;

// "00" "01" ... "99".
inline constexpr auto kTdrDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; i++) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes q < 10^8 as exactly eight digits.
inline void tdr_d2s_put_eight(char *out, uint32_t q) {
  const uint32_t hi = q / 10000, lo = q % 10000;
  std::memcpy(out, &kTdrDigitPairs[2 * (hi / 100)], 2);
  std::memcpy(out + 2, &kTdrDigitPairs[2 * (hi % 100)], 2);
  std::memcpy(out + 4, &kTdrDigitPairs[2 * (lo / 100)], 2);
  std::memcpy(out + 6, &kTdrDigitPairs[2 * (lo % 100)], 2);
}

// Writes q < 10^4 as exactly four digits.
inline void tdr_d2s_put_four(char *out, uint32_t q) {
  std::memcpy(out, &kTdrDigitPairs[2 * (q / 100)], 2);
  std::memcpy(out + 2, &kTdrDigitPairs[2 * (q % 100)], 2);
}

// Floor of log10(2^b) for |b| <= 1650, exactly; used to estimate p.
inline int tdr_floor_log10_pow2(int b) {
  // 78913 / 2^18 lies just below log10(2), close enough that the floor is
  // exact on this range; a negative b is mirrored because -b*log10(2) is
  // never an integer there, so floor(b*L) = -floor(-b*L) - 1.
  return b >= 0 ? (b * 78913) >> 18 : -(((-b) * 78913) >> 18) - 1;
}

#endif
