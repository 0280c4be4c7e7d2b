// Float conversion of scalar texts: tdr_num_f64.
//
// The roads, cheapest first:
//  0. Plain decimals of up to 19 significant digits: tdr_decimal_f64
//     (num_decimal.cpp), road 1 folded in, and a 128-bit product with the
//     power of five for the rest; it declines what it cannot settle.
//  1. An exact fast path for short decimals (at most 15 digits, leading
//     zeros included, and a decimal exponent within +-22 once the point is
//     folded in): the digits and the power of ten are both exact doubles, so
//     the one multiplication or division rounds once and the result is
//     correctly rounded. Measured faster than from_chars for such texts.
//  2. std::from_chars on a plain decimal that is too long for road 1. It is
//     correctly rounded for any length and ignores the locale.
//  3. Only then are `_` and `,` removed, and the rest tried: road 1 again,
//     the YAML forms .inf and .nan in any letter case, sexagesimal
//     h:m[.f] / h:m:s[.f], and finally what the C library's conversion
//     accepts, reproduced around from_chars: leading white space, a '+'
//     sign, hexadecimal floats with a 0x prefix, inf/infinity/nan words,
//     and infinities and zeros (not errors) on overflow and underflow.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "scalar/exact_pow10.h"
#include "scalar/num_text.h"
#include "scalar/schema.h"

using namespace tdr_num;

namespace {

// Powers of ten that are exact doubles: the library's one table.
constexpr const auto &kPow10 = tdr_exact_pow10;

// Road 1. kLong means the text began like a plain decimal but has too many
// digits or too large an exponent for the exact path: from_chars is then
// the next thing to try, before any search for separators.
enum fast_result { kDone, kLong, kOther };

fast_result fast_exact(const char *p, size_t n, double *out) {
  if (n == 0) return kOther;
  // Fifteen digits with a sign and a point take 17 bytes; anything longer
  // needs an exponent, which sits in the last five bytes ("e-308"). Long
  // decimals without one (17 significant digits are common in machine
  // output) skip the digit loop, which would only give up at digit 16.
  // Purely a shortcut: from_chars gives the same result for every text.
  if (n > 17) {
    bool exp_near_end = false;
    for (size_t k = n - 5; k < n - 1; ++k) exp_near_end |= (p[k] | 0x20) == 'e';
    if (!exp_near_end) return kLong;
  }
  size_t i = 0;
  const bool neg = p[0] == '-';
  if (is_sign(p[0])) i = 1;
  uint64_t m = 0;
  int digits = 0, after_point = 0;
  bool point = false;
  for (; i < n; ++i) {
    const unsigned d = uc(p[i]) - '0';
    if (d < 10) {
      if (++digits > 15) return kLong;
      m = m * 10 + d;
      after_point += point;
    } else if (p[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return kOther; // ".", "-", "e5"
  int exp = 0;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && is_sign(p[i])) eneg = p[i++] == '-';
    if (i == n) return kOther; // "1e", "1e+"
    for (; i < n && is_digit(p[i]); ++i) {
      exp = exp * 10 + (p[i] - '0');
      if (exp > 308) return kLong;
    }
    if (eneg) exp = -exp;
  }
  if (i != n) return kOther;
  // m < 10^15 < 2^53 is exact, and so is every power in the table, so the
  // one multiplication or division below is correctly rounded.
  const int e = exp - after_point;
  if (e < -22 || e > 22) return kLong;
  double v = static_cast<double>(m);
  v = e >= 0 ? v * kPow10[e] : v / kPow10[-e];
  *out = neg ? -v : v;
  return kDone;
}

// After from_chars reported out-of-range for a whole, well-formed numeral:
// was it too large (then infinity) or too small (then zero)? Out of range
// means a magnitude near 10^309 or 10^-324 (2^1024 or 2^-1075 for hex), so
// the position of the leading non-zero digit plus the exponent tells the
// two apart with a wide margin. The estimate counts decimal digits, or bits
// for hex (four per digit, against a binary exponent).
bool too_large(const char *p, size_t n, bool hex) {
  const int64_t unit = hex ? 4 : 1;
  size_t i = 0;
  int64_t position = 0; // of the leading non-zero digit, in digit units
  bool seen = false, point = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (hex ? !is_hex(c) : !is_digit(c)) break;
    if (!seen && c != '0') seen = true;
    if (seen && !point) ++position;
    if (!seen && point) --position;
  }
  int64_t exp = 0;
  if (i < n && ((p[i] | 0x20) == (hex ? 'p' : 'e'))) {
    ++i;
    bool eneg = false;
    if (i < n && is_sign(p[i])) eneg = p[i++] == '-';
    for (; i < n && is_digit(p[i]); ++i)
      if (exp < (int64_t(1) << 40)) exp = exp * 10 + (p[i] - '0');
    if (eneg) exp = -exp;
  }
  // position is bounded by the text length (< 2^33 after compaction of a
  // u32 text), exp by 2^44: the sum cannot overflow.
  return position * unit + exp > 0;
}

// Road 3: the C library's accept set, converted with from_chars.
bool c_style(const char *p, size_t n, double *out) {
  size_t i = 0;
  while (i < n && is_c_space(p[i])) ++i;
  bool neg = false;
  if (i < n && is_sign(p[i])) neg = p[i++] == '-';
  if (i == n) return false;
  const char *first = p + i;
  const char *last = p + n;
  bool hex = false;
  if (p[i] == '0' && n - i >= 2 && (p[i + 1] | 0x20) == 'x') {
    // A hex float needs a hex digit after the prefix, possibly after the
    // point; otherwise the C library reads only the "0", which is not the
    // whole text.
    const size_t k = i + 2;
    if (!(k < n && (is_hex(p[k]) || (p[k] == '.' && k + 1 < n && is_hex(p[k + 1])))))
      return false;
    first = p + k;
    hex = true;
  } else if (is_sign(p[i])) {
    return false; // from_chars would take this second sign
  }
  double v = 0;
  const auto r = std::from_chars(first, last, v,
                                 hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ptr != last) return false;
  if (r.ec == std::errc::result_out_of_range)
    v = too_large(first, size_t(last - first), hex) ? std::numeric_limits<double>::infinity()
                                                    : 0.0;
  else if (r.ec != std::errc())
    return false;
  *out = neg ? -v : v;
  return true;
}

// A decimal group "d+[.d*]" of a sexagesimal float: [p + i, end).
struct group {
  const char *int_p;
  size_t int_n;
  const char *frac_p; // digits after the point, or null without a point
  size_t frac_n;
};

bool parse_group(const char *p, size_t n, bool allow_empty, bool allow_frac, group *g) {
  size_t i = 0;
  while (i < n && is_digit(p[i])) ++i;
  if (i == 0 && !allow_empty) return false;
  g->int_p = p;
  g->int_n = i;
  g->frac_p = nullptr;
  g->frac_n = 0;
  if (i < n && p[i] == '.' && allow_frac) {
    g->frac_p = p + i + 1;
    ++i;
    while (i < n && is_digit(p[i])) ++i;
    g->frac_n = size_t(p + i - g->frac_p);
  }
  return i == n;
}

double decimal_to_double(const char *p, size_t n) {
  double v = 0;
  const auto r = std::from_chars(p, p + n, v);
  if (r.ec == std::errc::result_out_of_range)
    return std::numeric_limits<double>::infinity(); // only digits: too big
  return v;
}

bool small_u64(const group &g, uint64_t *v) {
  uint64_t x = 0;
  for (size_t i = 0; i < g.int_n; ++i)
    if (__builtin_mul_overflow(x, uint64_t(10), &x) ||
        __builtin_add_overflow(x, uint64_t(g.int_p[i] - '0'), &x))
      return false;
  *v = x;
  return true;
}

// Road 2b: [sign] h ':' m[.f] [':' s[.f]], h possibly empty; the magnitude
// is h * 3600 + m * 60 + s. When the whole-number part fits in 64 bits and
// only the last group has a fraction (the usual 190:20:30.15), the value is
// written out as one decimal "I.fff" and converted once, so it is correctly
// rounded; otherwise the groups are combined in double arithmetic (an
// infinity when they are too large).
bool sexagesimal(const char *p, size_t n, double *out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && is_sign(p[i])) neg = p[i++] == '-';
  const char *colon1 = static_cast<const char *>(std::memchr(p + i, ':', n - i));
  if (!colon1) return false;
  const char *end = p + n;
  const char *colon2 =
      static_cast<const char *>(std::memchr(colon1 + 1, ':', size_t(end - colon1 - 1)));
  group g[3];
  size_t groups = colon2 ? 3 : 2;
  if (!parse_group(p + i, size_t(colon1 - p - i), true, false, &g[0])) return false;
  const char *m_end = colon2 ? colon2 : end;
  if (!parse_group(colon1 + 1, size_t(m_end - colon1 - 1), false, true, &g[1])) return false;
  if (colon2 && !parse_group(colon2 + 1, size_t(end - colon2 - 1), false, true, &g[2]))
    return false;

  const group &last = g[groups - 1];
  uint64_t h, m, s = 0, whole, part;
  bool exact = small_u64(g[0], &h) && small_u64(g[1], &m) &&
               (groups == 2 || small_u64(g[2], &s)) && (groups == 2 || !g[1].frac_p) &&
               !__builtin_mul_overflow(h, uint64_t(3600), &whole) &&
               !__builtin_mul_overflow(m, uint64_t(60), &part) &&
               !__builtin_add_overflow(whole, part, &whole) &&
               !__builtin_add_overflow(whole, s, &whole);
  double v;
  if (exact && groups == 2 && g[1].frac_p) {
    // m has the fraction: m * 60 is not a plain decimal shift, so combine
    // the exact whole part with the scaled fraction.
    scratch buf;
    char *t = buf.reserve(g[1].frac_n + 2);
    if (!t) return false;
    t[0] = '0';
    t[1] = '.';
    std::memcpy(t + 2, g[1].frac_p, g[1].frac_n);
    v = static_cast<double>(whole) + decimal_to_double(t, g[1].frac_n + 2) * 60;
  } else if (exact) {
    scratch buf;
    char *t = buf.reserve(21 + 1 + last.frac_n);
    if (!t) return false;
    const auto r = std::to_chars(t, t + 21, whole);
    char *q = r.ptr;
    if (last.frac_n) {
      *q++ = '.';
      std::memcpy(q, last.frac_p, last.frac_n);
      q += last.frac_n;
    }
    v = decimal_to_double(t, size_t(q - t));
  } else {
    // Too large for exact integers: double arithmetic throughout. Only the
    // hours may be empty, and they carry no fraction.
    double d[3] = {0, 0, 0};
    for (size_t k = 0; k < groups; ++k) {
      const group &gk = g[k];
      if (gk.int_n == 0) continue;
      const size_t len = gk.frac_p ? size_t(gk.frac_p + gk.frac_n - gk.int_p) : gk.int_n;
      d[k] = decimal_to_double(gk.int_p, len);
    }
    v = d[0] * 3600 + d[1] * 60 + d[2];
  }
  *out = neg ? -v : v;
  return true;
}

// A plain decimal that from_chars reads to the very end is read the same
// way by the C library, and none of the other forms can be read to the end
// by it (.inf stops at the point, h:m at the colon, 0x at the x, a separator
// at itself), so this is tried first, on the caller's own text.
bool plain_decimal(const char *p, size_t n, double *out) {
  const size_t s = is_sign(p[0]) ? 1 : 0;
  if (s == n || !(is_digit(p[s]) || p[s] == '.')) return false;
  double v;
  const auto r = std::from_chars(p + s, p + n, v);
  if (r.ptr != p + n || r.ec != std::errc()) return false;
  *out = p[0] == '-' ? -v : v;
  return true;
}

// Everything else, on a separator-free text.
bool convert_slow(const char *p, size_t n, double *out) {
  if (n == 0) return false;
  if (plain_decimal(p, n, out)) return true;
  const size_t s = is_sign(p[0]) ? 1 : 0;
  if (n - s == 4 && p[s] == '.') {
    if (eq_ci(p + s, ".inf", 4)) {
      const double inf = std::numeric_limits<double>::infinity();
      *out = p[0] == '-' ? -inf : inf;
      return true;
    }
    if (eq_ci(p + s, ".nan", 4)) {
      *out = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
  }
  if (std::memchr(p, ':', n)) return sexagesimal(p, n, out);
  return c_style(p, n, out);
}


// The rare texts: separators to remove, YAML forms, the C library's forms.
// Kept out of line so that the entry point stays small for the quick roads.
__attribute__((noinline)) int convert_rest(const char *text, uint32_t length, double *out) {
  sep_free v;
  if (!v.set(text, length)) return 1;
  if (v.data() != text && fast_exact(v.data(), v.size(), out) == kDone) return 0;
  return convert_slow(v.data(), v.size(), out) ? 0 : 1;
}

} // namespace

int tdr_num_f64(const char *text, uint32_t length, double *out) {
  if (!text || length == 0 || !out) return 1;
  // The quick roads stop at a separator, so they run on the caller's text
  // before any search for separators is made.
  if (tdr_decimal_f64(text, length, out)) return 0;
  const fast_result f = fast_exact(text, length, out);
  if (f == kDone) return 0;
  if (f == kLong && plain_decimal(text, length, out)) return 0;
  return convert_rest(text, length, out);
}
