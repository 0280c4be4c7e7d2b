// YAML number texts as JSON numbers.
//
// A text that is a JSON number already is copied by the caller; these
// functions handle the rest. Integers become their exact decimal value:
// decimal texts by copying digits (sign, leading zeros and separators
// dropped), other bases and sexagesimal through a small big integer in
// base 10^9 limbs, fed several digits at a time (7 hexadecimal, 10 octal,
// 30 binary digits per multiplication), which is quadratic in the length;
// that is why those forms stop at TDR_JW_MAX_INT_DIGITS digits. Floats
// become the shortest text that reads back as the same double; a finite
// text whose value overflows (+1e999) is written as the same decimal in
// JSON's grammar instead, since no double can say it.
#include <cstdlib>
#include <cstring>

#include "emit/json_strict.h"

namespace {

inline bool is_digit(uint8_t c) { return static_cast<unsigned>(c - '0') <= 9; }

inline bool is_sep(uint8_t c) { return c == '_' || c == ','; }

// Value of a digit in `base`, or -1.
inline int digit_value(uint8_t c, unsigned base) {
  int v;
  if (is_digit(c))
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  else
    return -1;
  return static_cast<unsigned>(v) < base ? v : -1;
}

constexpr uint32_t kLimb = 1000000000u;

// A non-negative integer in base 10^9 limbs, least significant first.
struct Big {
  uint32_t *limb;
  uint64_t count = 0;
  uint64_t cap;

  // limb = limb * mul + add, with mul < 2^32 and add < 2^32.
  void mul_add(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (uint64_t i = 0; i < count; i++) {
      const uint64_t v = uint64_t{limb[i]} * mul + carry;
      limb[i] = static_cast<uint32_t>(v % kLimb);
      carry = v / kLimb;
    }
    while (carry && count < cap) {
      limb[count++] = static_cast<uint32_t>(carry % kLimb);
      carry /= kLimb;
    }
  }

  void write(tdr_emit_writer *w, bool negative) const {
    if (count == 0) {
      wr_byte(w, '0');
      return;
    }
    if (negative) wr_byte(w, '-');
    char buf[10];
    uint32_t top = limb[count - 1];
    int n = 0;
    do {
      buf[9 - n++] = static_cast<char>('0' + top % 10);
      top /= 10;
    } while (top);
    wr_text(w, buf + 10 - n, static_cast<uint64_t>(n));
    for (uint64_t i = count - 1; i-- > 0;) {
      uint32_t v = limb[i];
      for (int k = 8; k >= 0; k--) {
        buf[k] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      wr_text(w, buf, 9);
    }
  }
};

// Writes the digits t[b .. n) of `base` (separators skipped, already
// checked) as a decimal. Returns 1, or -1 when too long.
int write_based(tdr_emit_writer *w, const uint8_t *t, uint64_t b, uint64_t n, unsigned base,
                bool negative) {
  uint64_t digits = 0;
  for (uint64_t i = b; i < n; i++) digits += !is_sep(t[i]);
  if (digits > TDR_JW_MAX_INT_DIGITS) return -1;
  // Decimal digits needed: at most 1.21 per hexadecimal digit.
  const uint64_t cap = digits * 121 / 900 + 3;
  uint32_t stack[256];
  uint32_t *limbs = cap <= 256 ? stack : static_cast<uint32_t *>(std::malloc(cap * 4));
  if (!limbs) return -1;
  Big big{limbs, 0, cap};
  const unsigned per = base == 16 ? 7 : base == 8 ? 10 : 30; // digits per step
  uint32_t acc = 0, mul = 1;
  unsigned used = 0;
  for (uint64_t i = b; i < n; i++) {
    if (is_sep(t[i])) continue;
    acc = acc * base + static_cast<uint32_t>(digit_value(t[i], base));
    mul *= base;
    if (++used == per) {
      big.mul_add(mul, acc);
      acc = 0;
      mul = 1;
      used = 0;
    }
  }
  if (used) big.mul_add(mul, acc);
  big.write(w, negative);
  if (limbs != stack) std::free(limbs);
  return 1;
}

// Sexagesimal h:m[:s...] (compatibility schema): each group after the
// first is at most two digits. Returns 1, 0 for another shape, -1 too long.
int write_sexagesimal(tdr_emit_writer *w, const uint8_t *t, uint64_t b, uint64_t n,
                      bool negative) {
  uint64_t first_end = b;
  while (first_end < n && t[first_end] != ':') first_end++;
  uint64_t digits = 0;
  for (uint64_t i = b; i < first_end; i++) {
    if (is_sep(t[i])) continue;
    if (!is_digit(t[i])) return 0;
    digits++;
  }
  if (digits == 0) return 0;
  // Check the later groups before writing anything.
  uint64_t groups = 0;
  for (uint64_t i = first_end; i < n;) {
    uint64_t g = 0, j = i + 1;
    for (; j < n && t[j] != ':'; j++, g++)
      if (!is_digit(t[j])) return 0;
    if (g == 0 || g > 2) return 0;
    groups++;
    i = j;
  }
  if (digits + 2 * groups > TDR_JW_MAX_INT_DIGITS) return -1;
  const uint64_t cap = (digits + 2 * groups) / 9 + 3;
  uint32_t stack[256];
  uint32_t *limbs = cap <= 256 ? stack : static_cast<uint32_t *>(std::malloc(cap * 4));
  if (!limbs) return -1;
  Big big{limbs, 0, cap};
  for (uint64_t i = b; i < first_end; i++)
    if (!is_sep(t[i])) big.mul_add(10, static_cast<uint32_t>(t[i] - '0'));
  for (uint64_t i = first_end; i < n;) {
    uint32_t g = 0;
    uint64_t j = i + 1;
    for (; j < n && t[j] != ':'; j++) g = g * 10 + static_cast<uint32_t>(t[j] - '0');
    big.mul_add(60, g);
    i = j;
  }
  big.write(w, negative);
  if (limbs != stack) std::free(limbs);
  return 1;
}

// Digits of `base` from b on, separators allowed, at least one digit.
bool all_digits(const uint8_t *t, uint64_t b, uint64_t n, unsigned base) {
  bool any = false;
  for (uint64_t i = b; i < n; i++) {
    if (is_sep(t[i])) continue;
    if (digit_value(t[i], base) < 0) return false;
    any = true;
  }
  return any;
}

// Writes [-]digits[.frac][e[+-]exp] of a decimal float text whose value
// overflows a double. False when the text is not of that shape.
bool write_decimal_float(tdr_emit_writer *w, const uint8_t *t, uint64_t n) {
  uint64_t i = 0;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  const uint64_t int_start = i;
  while (i < n && (is_digit(t[i]) || is_sep(t[i]))) i++;
  const uint64_t int_end = i;
  uint64_t frac_start = i, frac_end = i;
  if (i < n && t[i] == '.') {
    frac_start = ++i;
    while (i < n && (is_digit(t[i]) || is_sep(t[i]))) i++;
    frac_end = i;
  }
  uint64_t exp_start = i;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    exp_start = ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) i++;
    if (i == n || !is_digit(t[i])) return false;
    while (i < n && is_digit(t[i])) i++;
  }
  if (i != n) return false;
  if (negative) wr_byte(w, '-');
  uint64_t k = int_start;
  while (k < int_end && (t[k] == '0' || is_sep(t[k]))) k++;
  if (k == int_end) wr_byte(w, '0');
  for (; k < int_end; k++)
    if (!is_sep(t[k])) wr_byte(w, t[k]);
  bool frac = false;
  for (uint64_t f = frac_start; f < frac_end; f++) {
    if (is_sep(t[f])) continue;
    if (!frac) wr_byte(w, '.');
    frac = true;
    wr_byte(w, t[f]);
  }
  if (exp_start != frac_end) {
    wr_byte(w, 'e');
    wr_text(w, t + exp_start, n - exp_start);
  }
  return true;
}

} // namespace

int jn_write_int(tdr_emit_writer *w, const uint8_t *t, uint64_t n, bool compat) {
  uint64_t i = 0;
  bool negative = false;
  if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == n) return 0;
  if (compat && std::memchr(t + i, ':', n - i)) return write_sexagesimal(w, t, i, n, negative);
  unsigned base = 10;
  if (t[i] == '0' && i + 1 < n) {
    const uint8_t p = t[i + 1];
    if (p == 'x' || p == 'X') {
      base = 16;
      i += 2;
    } else if (p == 'o' || p == 'O') {
      base = 8;
      i += 2;
    } else if (p == 'b' || p == 'B') {
      base = 2;
      i += 2;
    } else if (compat) {
      base = 8; // 1.1: a leading zero means octal
      i += 1;
    }
  }
  if (!all_digits(t, i, n, base)) return 0;
  if (base != 10) return write_based(w, t, i, n, base, negative);
  while (i < n && (t[i] == '0' || is_sep(t[i]))) i++;
  if (i == n) {
    wr_byte(w, '0');
    return 1;
  }
  if (negative) wr_byte(w, '-');
  for (uint64_t run = i; i <= n; i++) {
    if (i == n || is_sep(t[i])) {
      wr_text(w, t + run, i - run);
      run = i + 1;
    }
  }
  return 1;
}

int jn_write_float(tdr_emit_writer *w, const uint8_t *t, uint64_t n, bool *neg, bool *nan) {
  double d;
  if (n == 0 ||
      tdr_num_f64(reinterpret_cast<const char *>(t), static_cast<uint32_t>(n), &d) != 0)
    return 0;
  if (d != d) {
    *nan = true;
    *neg = false;
    return 2;
  }
  if (d - d != 0) { // infinite
    const bool word = std::memchr(t, 'i', n) || std::memchr(t, 'I', n);
    if (!word && write_decimal_float(w, t, n)) return 1;
    *nan = false;
    *neg = d < 0;
    return 2;
  }
  char buf[32];
  wr_text(w, buf, tdr_d2s_shortest(buf, d));
  return 1;
}
