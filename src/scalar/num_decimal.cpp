// Exact decimal to double for texts of up to 19 significant digits:
// tdr_decimal_f64, and the reader of every form beyond the plain decimal.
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

using namespace tdr_num;
using namespace tdr_dec;

// Every accepted form: exponents, more than 19 digits (of which leading
// zeros may not count), and the texts that are no decimal at all. Out of
// line, so that the plain decimal road (num_decimal_core.h) keeps few
// registers.
bool tdr_decimal_general(const char *p, size_t n, double *out) {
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

bool tdr_decimal_f64(const char *p, size_t n, double *out) {
  return tdr_decimal_plain(p, n, out);
}
