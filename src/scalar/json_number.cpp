// JSON numbers: the RFC 8259 grammar, integer conversion eight digits per
// step, and correctly rounded doubles of any length.
//
// Grammar: '-'? ( '0' | [1-9][0-9]* ) ( '.' [0-9]+ )? ( [eE] [+-]? [0-9]+ )?
// followed by the end of the buffer or a delimiter. Digit runs are skipped
// eight bytes per step with a SWAR digit test, but only while eight whole
// bytes remain inside the buffer; the last 0-7 bytes go one at a time, so a
// number whose digits run to `len` is never read past.
//
// Doubles: the common exact case (at most 2^53 as digits, a decimal
// exponent within 22) is computed directly from the digits; the rest goes
// to std::from_chars, which is correctly rounded for any number of digits
// (big-integer arithmetic beyond 19 significant ones), ignores the process
// locale and does not allocate. It reports magnitudes beyond the double
// range as an error instead of a value; those are resolved here to the
// correctly rounded infinity or zero.
#include <charconv>
#include <cmath>
#include <system_error>

#include "scalar/exact_pow10.h"
#include "scalar/json_number_shape.h"
#include "scalar/json_scalar.h"
#include "text/swar.h"

namespace {

using namespace tdr_jnum;


// The value of eight ASCII digits, first digit in the lowest byte. One
// multiply-add forms 10 * a + b in the low byte of every 16-bit pair; then
// two multiplies weigh the four pairs by 10^6, 10^4, 10^2 and 1 at once:
// each operand holds two pairs 32 bits apart, so the wanted cross terms
// meet in the high half of the sum and the rest is shifted out.
inline uint64_t parse8(uint64_t w) {
  w -= tdr_swar::rep('0');
  w = w * 10 + (w >> 8);
  const uint64_t mask = 0x000000FF000000FFull;
  const uint64_t mul1 = 100 + (1000000ull << 32);
  const uint64_t mul2 = 1 + (10000ull << 32);
  return (((w & mask) * mul1) + (((w >> 16) & mask) * mul2)) >> 32;
}

constexpr uint64_t kPow10u[9] = {1,      10,      100,      1000,     10000,
                                 100000, 1000000, 10000000, 100000000};

// The first n (1..7) digits of the word w, as a number: they are moved to
// the top bytes and the bytes below filled with '0', so parse8 reads them
// with leading zeros.
inline uint64_t parse_first(uint64_t w, unsigned n) {
  return parse8((w << (8 * (8 - n))) | (tdr_swar::rep('0') >> (8 * n)));
}

// Continues the integer value `*value` over the digit run at q. Eight-digit
// steps run while eight whole bytes remain and the value is at most
// 184467440736, so that value * 10^8 + 99999999 stays below 2^64; a word
// that holds the end of the run adds its last 1-7 digits in one step too.
// Near the end of the buffer, or for longer runs, the digits go one by one,
// each added only while the value fits in 64 bits; once one does not,
// `*overflow` is set and the rest of the run is only skipped. The result
// equals plain digit-by-digit accumulation. Returns the run's end.
uint64_t convert_run(const uint8_t *text, uint64_t len, uint64_t q, uint64_t *value,
                     bool *overflow) {
  uint64_t v = *value;
  *overflow = false;
  while (len - q >= 8 && v <= 184467440736ull) {
    const uint64_t w = tdr_swar::load(text + q);
    const uint64_t digits = digit_mask(w);
    if (digits == tdr_swar::k80) {
      v = v * 100000000ull + parse8(w);
      q += 8;
      continue;
    }
    const unsigned n = tdr_swar::first(~digits & tdr_swar::k80);
    if (n) v = v * kPow10u[n] + parse_first(w, n);
    *value = v;
    return q + n;
  }
  // v * 10 + d cannot pass 2^64 - 1 while v < (2^64 - 1) / 10, whatever the
  // digit; at exactly that value only digits up to 5 fit.
  constexpr uint64_t kTenth = UINT64_MAX / 10;
  for (; q < len && is_digit(text[q]); q++) {
    const uint64_t d = uint64_t(text[q] - '0');
    if (v < kTenth || (v == kTenth && d <= UINT64_MAX % 10)) {
      v = v * 10 + d;
    } else {
      *overflow = true;
      q = skip_digits(text, len, q);
      break;
    }
  }
  *value = v;
  return q;
}


constexpr int64_t kSaturate = int64_t(1) << 40;

// The value of a grammar-valid number whose magnitude std::from_chars found
// outside the double range: infinity when it is too large, zero when too
// small, with the number's sign. Out of range means at least 10^308 or below
// 10^-323, so the decimal exponent of the first significant digit (counts
// saturated, never overflowing) tells the two apart without doubt.
double out_of_range(const uint8_t *s, uint64_t n) {
  uint64_t i = 0;
  const bool neg = s[0] == '-';
  if (neg) i++;
  int64_t lead; // decimal exponent of the first significant digit, before e
  if (s[i] != '0') {
    const uint64_t run = skip_digits(s, n, i) - i;
    lead = int64_t(run < uint64_t(kSaturate) ? run : uint64_t(kSaturate)) - 1;
    i += run;
    if (i < n && s[i] == '.') i = skip_digits(s, n, i + 1);
  } else {
    i++;
    lead = -1;
    if (i < n && s[i] == '.') {
      i++;
      uint64_t zeros = 0;
      while (i < n && s[i] == '0') zeros++, i++;
      lead = -1 - int64_t(zeros < uint64_t(kSaturate) ? zeros : uint64_t(kSaturate));
      i = skip_digits(s, n, i);
    }
  }
  int64_t exp = 0;
  if (i < n && (s[i] | 0x20) == 'e') {
    i++;
    const bool eneg = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') i++;
    for (; i < n && is_digit(s[i]); i++)
      if (exp < kSaturate) exp = exp * 10 + (s[i] - '0');
    if (eneg) exp = -exp;
  }
  const double mag = lead + exp > 0 ? HUGE_VAL : 0.0;
  return neg ? -mag : mag;
}

// The correctly rounded double of the grammar-valid number s[0 .. n).
double to_double(const uint8_t *s, uint64_t n) {
  const char *b = reinterpret_cast<const char *>(s);
  double d = 0.0;
  const std::from_chars_result r = std::from_chars(b, b + n, d);
  if (r.ec == std::errc::result_out_of_range) d = out_of_range(s, n);
  return d;
}

// Powers of ten that are exact doubles: the library's one table.
constexpr const auto &kPow10 = tdr_exact_pow10;

constexpr uint64_t kExactMax = uint64_t(1) << 53;

// The exact case of decimal-to-double conversion (Clinger): when the
// significant digits form an integer m <= 2^53 and the decimal exponent e
// has |e| <= 22, m and 10^|e| are both exact doubles, so one IEEE multiply
// or divide gives the correctly rounded result. Zero is exact whatever the
// exponent. False sends the number to std::from_chars.
// `e_known` false means e was not tracked, which only zero survives.
inline bool exact_double(uint64_t m, int64_t e, bool e_known, bool neg, double *out) {
  if (m == 0) {
    *out = neg ? -0.0 : 0.0;
    return true;
  }
  if (!e_known || m > kExactMax || e < -22 || e > 22) return false;
  const double d = e < 0 ? double(m) / kPow10[-e] : double(m) * kPow10[e];
  *out = neg ? -d : d;
  return true;
}

// Reads the fraction digit run at q and returns its end. While *exact
// holds, its digits are appended to the significand *m, a word at a time
// as in convert_run, and *exact is cleared once *m would pass 2^53; from
// then on the digits are only skipped.
uint64_t fraction_run(const uint8_t *text, uint64_t len, uint64_t q, uint64_t *m,
                      bool *exact) {
  uint64_t x = *m;
  bool ok = *exact;
  while (ok && len - q >= 8) {
    const uint64_t w = tdr_swar::load(text + q);
    const uint64_t digits = digit_mask(w);
    const unsigned n = digits == tdr_swar::k80 ? 8 : tdr_swar::first(~digits & tdr_swar::k80);
    if (x > kExactMax / kPow10u[n]) {
      ok = false;
      break;
    }
    if (n) x = x * kPow10u[n] + (n == 8 ? parse8(w) : parse_first(w, n));
    q += n;
    if (n < 8) {
      *m = x;
      *exact = x <= kExactMax;
      return q;
    }
  }
  // The last 0-7 bytes of the buffer go one digit at a time.
  for (; ok && q < len && is_digit(text[q]); q++) {
    if (x > kExactMax / 10) {
      ok = false;
      break;
    }
    x = x * 10 + uint64_t(text[q] - '0');
  }
  if (!ok) q = skip_digits(text, len, q);
  *m = x;
  *exact = ok && x <= kExactMax;
  return q;
}

// Everything but the short integers: long digit runs, fractions,
// exponents and rejections. q is the offset after the digits read so far,
// whose value is v; `more` says that the digit run goes on at q. The
// fraction and exponent are read once, collecting on the way what the
// exact case needs (the significant digits while they stay below 2^53, and
// the exponent, saturated).
[[gnu::noinline]] int scan_rest(const uint8_t *text, uint64_t len, uint64_t *pos, uint64_t q,
                                bool neg, uint64_t v, bool more, int *kind, int64_t *ival,
                                double *fval) {
  bool overflow = false;
  if (more) {
    q = convert_run(text, len, q, &v, &overflow);
    // A plain integer that fits ends here, as most long ones do.
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    if (!overflow && v <= limit && (q >= len || tdr_json_delims.member[text[q]])) {
      if (ival) *ival = static_cast<int64_t>(neg ? 0 - v : v);
      if (kind) *kind = 0;
      *pos = q;
      return 1;
    }
  }
  bool is_float = false;
  bool exact = !overflow && v <= kExactMax;
  uint64_t m = v;
  int64_t e = 0;
  bool e_known = true;
  if (q < len && text[q] == '.') {
    if (++q >= len || !is_digit(text[q])) return 0;
    const uint64_t first = q;
    q = fraction_run(text, len, q, &m, &exact);
    // Leading zeros keep m small, so a long fraction can still be exact
    // with a large exponent; beyond a million digits it is not tracked.
    if (q - first > 1000000) e_known = false;
    if (exact && e_known) e = -int64_t(q - first);
    is_float = true;
  }
  if (q < len && (text[q] | 0x20) == 'e') {
    bool eneg = false;
    if (++q < len && (text[q] == '+' || text[q] == '-')) eneg = text[q++] == '-';
    if (q >= len || !is_digit(text[q])) return 0;
    int64_t x = 0;
    for (; q < len && is_digit(text[q]); q++) {
      if (x < 100000)
        x = x * 10 + (text[q] - '0');
      else
        e_known = false; // saturated: not tracked
    }
    e += eneg ? -x : x;
    is_float = true;
  }
  if (!tdr_json_delimited(text, len, q)) return 0;

  int k;
  if (is_float) {
    k = 1;
  } else {
    // The magnitude limit is 2^63 - 1, or 2^63 with a minus sign.
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    k = overflow || v > limit ? 2 : 0;
  }
  if (k == 0) {
    // Unsigned negation, then the modular conversion C++20 defines: the
    // magnitude 2^63 with '-' becomes INT64_MIN.
    if (ival) *ival = static_cast<int64_t>(neg ? 0 - v : v);
  } else if (fval) {
    double d;
    if (k == 2 && !overflow)
      d = neg ? -double(v) : double(v); // u64 to double rounds correctly
    else if (!exact || !exact_double(m, e, e_known, neg, &d))
      d = to_double(text + *pos, q - *pos);
    *fval = d;
  }
  if (kind) *kind = k;
  *pos = q;
  return 1;
}

} // namespace

int tdr_json_number_shape(const uint8_t *text, uint64_t len, uint64_t *pos, int *is_float) {
  uint64_t end;
  bool f;
  if (!number_shape(text, len, *pos, &end, &f)) return 0;
  *pos = end;
  if (is_float) *is_float = f ? 1 : 0;
  return 1;
}

int tdr_json_number(const uint8_t *text, uint64_t len, uint64_t *pos) {
  uint64_t end;
  bool f;
  if (!number_shape(text, len, *pos, &end, &f)) return 0;
  *pos = end;
  return 1;
}

int tdr_json_number_scan(const uint8_t *text, uint64_t len, uint64_t *pos, int *kind,
                         int64_t *ival, double *fval) {
  uint64_t q = *pos;
  if (q >= len) return 0;
  const bool neg = text[q] == '-';
  if (neg && ++q >= len) return 0;
  const uint8_t c = text[q];
  uint64_t v;
  if (c == '0') {
    v = 0;
    q++;
  } else if (uint8_t(c - '1') < 9) {
    // Up to three digits straight, with no loop and no overflow to fear:
    // most numbers in real documents are short integers and end here. A
    // fourth digit hands the run, value so far included, to the eight-digit
    // converter.
    v = uint64_t(c - '0');
    q++;
    if (q < len && is_digit(text[q])) {
      v = v * 10 + uint64_t(text[q++] - '0');
      if (q < len && is_digit(text[q])) {
        v = v * 10 + uint64_t(text[q++] - '0');
        if (q < len && is_digit(text[q]))
          return scan_rest(text, len, pos, q, neg, v, true, kind, ival, fval);
      }
    }
  } else {
    return 0;
  }
  if (q < len && !tdr_json_delims.member[text[q]])
    return scan_rest(text, len, pos, q, neg, v, false, kind, ival, fval);
  // "-0" is kind 0 with value 0: an integer has no negative zero.
  if (ival) *ival = neg ? -int64_t(v) : int64_t(v);
  if (kind) *kind = 0;
  *pos = q;
  return 1;
}
