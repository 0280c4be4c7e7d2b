// Exact decimal to double for texts of up to 19 significant digits:
// tdr_decimal_f64, and its byte-wise digit reader.
//
// The digits w (at most 19, so they fit 64 bits exactly) and the decimal
// exponent q give the value w * 10^q, which tdr_decimal_finish
// (num_decimal_core.h) rounds. Texts of more digits are not decided here:
// the caller then takes the correctly rounded library conversion.
//
// Accepted text: [+-] digits [. digits] or [+-] [digits] . digits, then an
// optional exponent e|E [+-] digits, and nothing else.
#include "scalar/num_text.h"
#include "scalar/num_decimal_core.h"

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
  for (; q < end && is_digit(*q); ++q) *w = *w * 10 + (uc(*q) - '0');
  return q;
}


// Every accepted form: exponents, more than 19 digits (of which leading
// zeros may not count), and the texts that are no decimal at all. Out of
// line, so that the plain decimal road below keeps few registers.
__attribute__((noinline)) bool general(const char *p, size_t n, double *out) {
  const char *q = p, *const end = p + n;
  const bool neg = n > 0 && p[0] == '-';
  if (n > 0 && is_sign(p[0])) ++q;
  const char *const first = q;
  uint64_t w = 0;
  // The whole part is usually short (a digit or three), so it goes a byte
  // at a time; the fraction goes eight digits at a time.
  for (unsigned d; q < end && (d = uc(*q) - '0') < 10; ++q) w = w * 10 + d;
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
  if (q < end) {
    if (*q != 'e' && *q != 'E') return false;
    if (!tdr_decimal_exponent(q + 1, end, &exp)) return false;
  }
  return tdr_decimal_finish(w, exp - shift, neg, out);
}

} // namespace

// The plain decimal, [+-] digits [. digits] of at most 19 digits, is settled
// here; anything else goes the general way.
bool tdr_decimal_f64(const char *p, size_t n, double *out) {
  if (n == 0) return false;
  const char *q = p, *const end = p + n;
  const bool neg = *q == '-';
  q += neg || *q == '+';
  const char *const first = q;
  uint64_t w = 0;
  for (unsigned d; q < end && (d = uc(*q) - '0') < 10; ++q) w = w * 10 + d;
  uint64_t nd = uint64_t(q - first);
  int64_t shift = 0; // digits after the point
  if (q < end && *q == '.') {
    const char *f = ++q;
    q = digits(p, q, end, &w);
    shift = q - f;
    nd += uint64_t(shift);
  }
  if (q != end || nd - 1 >= 19) return general(p, n, out);
  return tdr_decimal_finish(w, -shift, neg, out);
}
