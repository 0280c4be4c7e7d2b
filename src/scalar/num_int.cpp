// Integer conversion of scalar texts: tdr_num_i64 and its schema-aware form.
//
// The accepted forms are those of the C library's signed conversion applied
// to a separator-free copy of the text with the base chosen from a prefix,
// but the digits are accumulated here with checked arithmetic. That keeps the
// result independent of the locale, lets texts of any length convert (or
// fail cleanly), and makes overflow a failure instead of a wrapped value.
#include <cstring>

#include "scalar/num_text.h"
#include "scalar/schema.h"

using namespace tdr_num;

namespace {

constexpr uint64_t kMaxNeg = uint64_t(1) << 63; // |INT64_MIN|

// Signed value of a magnitude, or false when it is out of range.
bool apply_sign(uint64_t mag, bool neg, int64_t *out) {
  if (mag > (neg ? kMaxNeg : kMaxNeg - 1)) return false;
  *out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

// All of [p, p + n) as digits of `base`, at least one, into a checked
// magnitude.
bool digits_to_u64(const char *p, size_t n, unsigned base, uint64_t *mag) {
  if (n == 0) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const unsigned d = digit_value(p[i]);
    if (d >= base) return false;
    if (__builtin_mul_overflow(v, uint64_t(base), &v) ||
        __builtin_add_overflow(v, uint64_t(d), &v))
      return false;
  }
  *mag = v;
  return true;
}

// The C library's signed conversion of a whole text in a fixed base, without
// its base-16 prefix skip (callers strip prefixes themselves): leading white
// space, an optional sign, then one or more digits up to the end.
bool c_style(const char *p, size_t n, unsigned base, int64_t *out) {
  size_t i = 0;
  while (i < n && is_c_space(p[i])) ++i;
  bool neg = false;
  if (i < n && is_sign(p[i])) neg = p[i++] == '-';
  uint64_t mag;
  return digits_to_u64(p + i, n - i, base, &mag) && apply_sign(mag, neg, out);
}

// h:m or h:m:s with decimal groups; h may be empty, m and s may not. The
// magnitude is h * 3600 + m * 60 + s, computed with overflow checks, and the
// sign applies to the whole value.
bool sexagesimal(const char *p, size_t n, int64_t *out) {
  size_t i = 0;
  bool neg = false;
  if (i < n && is_sign(p[i])) neg = p[i++] == '-';
  uint64_t group[3] = {0, 0, 0};
  size_t groups = 0;
  for (;;) {
    size_t j = i;
    while (j < n && p[j] != ':') ++j;
    // The hours may be empty; minutes and seconds need a digit.
    if (j > i) {
      if (!digits_to_u64(p + i, j - i, 10, &group[groups])) return false;
    } else if (groups > 0) {
      return false;
    }
    ++groups;
    if (j == n) break;
    if (groups == 3) return false;
    i = j + 1;
  }
  if (groups < 2) return false;
  uint64_t mag, part;
  if (groups == 2) { // hours and minutes
    if (__builtin_mul_overflow(group[0], uint64_t(3600), &mag) ||
        __builtin_mul_overflow(group[1], uint64_t(60), &part) ||
        __builtin_add_overflow(mag, part, &mag))
      return false;
  } else {
    if (__builtin_mul_overflow(group[0], uint64_t(3600), &mag) ||
        __builtin_mul_overflow(group[1], uint64_t(60), &part) ||
        __builtin_add_overflow(mag, part, &mag) || __builtin_add_overflow(mag, group[2], &mag))
      return false;
  }
  return apply_sign(mag, neg, out);
}

// The conversion on a separator-free text. `octal_zero` selects whether a
// leading 0 followed by another character means octal (the 1.1 reading) or
// is an ordinary decimal digit (the core reading).
bool convert(const char *p, size_t n, bool octal_zero, int64_t *out) {
  if (n == 0) return false;
  if (std::memchr(p, ':', n)) return sexagesimal(p, n, out);
  const size_t s = is_sign(p[0]) ? 1 : 0; // base detection follows a sign
  const bool neg = s == 1 && p[0] == '-';
  if (n - s >= 2 && p[s] == '0') {
    const char c = p[s + 1];
    uint64_t mag;
    if (c == 'x' || c == 'X') // [sign] 0x hex-digits
      return digits_to_u64(p + s + 2, n - s - 2, 16, &mag) && apply_sign(mag, neg, out);
    if (c == 'o') { // the 'o' is dropped: [sign] 0 octal-digits*
      if (n - s == 2) return apply_sign(0, neg, out);
      return digits_to_u64(p + s + 2, n - s - 2, 8, &mag) && apply_sign(mag, neg, out);
    }
    if (c == 'b' || c == 'B') {
      // The prefix is dropped and the conversion runs on what is left, so a
      // leading sign stays in force (-0b101 is -5). Without a sign the rest
      // is converted as it stands, as the C library would.
      if (s == 1)
        return digits_to_u64(p + s + 2, n - s - 2, 2, &mag) && apply_sign(mag, neg, out);
      return c_style(p + 2, n - 2, 2, out);
    }
    if (c != '.' && octal_zero) // 012 is 10, 08 fails
      return digits_to_u64(p + s, n - s, 8, &mag) && apply_sign(mag, neg, out);
  }
  return c_style(p, n, 10, out);
}

// The common case in one tight loop: an optional sign and up to 18 decimal
// digits (no overflow possible), not starting with a 0 that would select
// octal. Anything else returns false and takes the general road.
bool short_decimal(const char *p, size_t n, bool octal_zero, int64_t *out) {
  const size_t s = is_sign(p[0]) ? 1 : 0;
  const size_t digits = n - s;
  if (digits == 0 || digits > 18) return false;
  if (octal_zero && p[s] == '0' && digits > 1) return false;
  int64_t v = 0;
  for (size_t i = s; i < n; ++i) {
    const unsigned d = uc(p[i]) - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  *out = p[0] == '-' ? -v : v;
  return true;
}

bool convert_text(const char *text, uint32_t length, bool octal_zero, int64_t *out) {
  if (!text || length == 0 || !out) return false;
  if (short_decimal(text, length, octal_zero, out)) return true;
  sep_free v;
  if (!v.set(text, length)) return false;
  return convert(v.data(), v.size(), octal_zero, out);
}

} // namespace

int tdr_num_i64(const char *text, uint32_t length, int64_t *out) {
  return convert_text(text, length, true, out) ? 0 : 1;
}

int tdr_schema_to_i64(const tdr_schema *schema, const char *text, uint32_t length,
                      int64_t *out) {
  return convert_text(text, length, tdr_schema_is_compat11(schema), out) ? 0 : 1;
}
