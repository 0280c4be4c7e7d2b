// The YAML 1.1 compatibility schema: resolution of untagged plain scalars.
//
// Differences from the core schema: null and bool words match in any letter
// case and include yes/no/on/off and y/n; `=` is the value key and `<<` the
// merge key; timestamps; sexagesimal numbers (190:20:30); binary 0b and hex
// 0x integers with `_` separators; plain numbers with `_` and `,` anywhere
// in the mantissa; no 0o octal form. The first byte decides which shapes are
// possible; words compare as case-folded 32-bit units.
#include "scalar/num_text.h"
#include "scalar/schema.h"

using namespace tdr_num;

namespace {

// Up to `max` digits from p[*i]; returns how many were taken.
size_t take_digits(const char *p, size_t *i, size_t n, size_t max) {
  size_t k = 0;
  while (*i < n && k < max && is_digit(p[*i])) ++*i, ++k;
  return k;
}

// yyyy-m[m]-d[d], optionally followed by T, t or blanks (spaces, tabs),
// h[h]:m[m]:ss[.d+], blanks, and an end, a final Z, or a numeric zone: a
// sign and 1 to 4 digits, or two digits, ':' and up to two more. YAML 1.1's
// own example "2001-12-14 21:59:43.10 -5" has a blank before a one-digit
// zone. Field values are not range-checked.
bool timestamp(const char *p, size_t n) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  if (take_digits(p, &i, n, 4) != 4 || i == n || p[i++] != '-') return false;
  if (take_digits(p, &i, n, 2) == 0 || i == n || p[i++] != '-') return false;
  if (take_digits(p, &i, n, 2) == 0) return false;
  if (i == n) return true;
  if (p[i] == 'T' || p[i] == 't') {
    ++i;
  } else if (blank(p[i])) {
    while (i < n && blank(p[i])) ++i;
  } else {
    return false;
  }
  if (take_digits(p, &i, n, 2) == 0 || i == n || p[i++] != ':') return false;
  if (take_digits(p, &i, n, 2) == 0 || i == n || p[i++] != ':') return false;
  if (take_digits(p, &i, n, 2) != 2) return false;
  if (i < n && p[i] == '.') {
    ++i;
    if (take_digits(p, &i, n, SIZE_MAX) == 0) return false;
  }
  while (i < n && blank(p[i])) ++i;
  if (i == n) return true;
  if (p[i] == 'Z') return i + 1 == n;
  if (!is_sign(p[i])) return false;
  ++i;
  const size_t lead = take_digits(p, &i, n, 4);
  if (lead == 0) return false;
  if (lead == 2 && i < n && p[i] == ':') {
    ++i;
    take_digits(p, &i, n, 2);
  }
  return i == n;
}

// d (d|_)* then one or two groups ':' d or ':' [0-5] d, then optionally '.'
// (d|_)*. Returns int, float or str.
uint8_t sexagesimal(const char *p, size_t n) {
  size_t i = 1; // p[0] is a digit
  while (i < n && (is_digit(p[i]) || p[i] == '_')) ++i;
  int groups = 0;
  while (i < n && p[i] == ':') {
    if (++groups > 2) return TDR_TAG_STR;
    ++i;
    if (i == n || !is_digit(p[i])) return TDR_TAG_STR;
    const char first = p[i++];
    if (i < n && is_digit(p[i]) && first <= '5') ++i;
  }
  if (groups == 0) return TDR_TAG_STR;
  if (i == n) return TDR_TAG_INT;
  if (p[i] != '.') return TDR_TAG_STR;
  for (++i; i < n; ++i)
    if (!is_digit(p[i]) && p[i] != '_') return TDR_TAG_STR;
  return TDR_TAG_FLOAT;
}

// Mantissa of d, '_' and ',' with at most one '.', at least one d; then
// optionally [eE] [sign] d*. Int without point and exponent, float with a
// point, float with an exponent that has a digit, else str.
uint8_t plain_number(const char *p, size_t n) {
  size_t i = 0;
  bool point = false, digit = false;
  for (; i < n; ++i) {
    const char c = p[i];
    if (is_digit(c))
      digit = true;
    else if (c == '.' && !point)
      point = true;
    else if (c != '_' && c != ',')
      break;
  }
  if (!digit) return TDR_TAG_STR;
  if (i == n && !point) {
    // A leading zero (separators are ignored) makes an octal integer: "08"
    // and "09" are strings, as a text resolves to int only when it reads
    // as one.
    size_t k = 0;
    while (p[k] == '_' || p[k] == ',') ++k;
    if (p[k] == '0')
      for (++k; k < n; ++k)
        if (p[k] == '8' || p[k] == '9') return TDR_TAG_STR;
    return TDR_TAG_INT;
  }
  if (i == n) return point ? TDR_TAG_FLOAT : TDR_TAG_INT;
  if (p[i] != 'e' && p[i] != 'E') return TDR_TAG_STR;
  ++i;
  if (i < n && is_sign(p[i])) ++i;
  const size_t start = i;
  while (i < n && is_digit(p[i])) ++i;
  return i == n && i > start ? TDR_TAG_FLOAT : TDR_TAG_STR;
}

// Texts starting with a sign, a digit, '.', '_' or ','.
uint8_t numeric(const char *p, size_t n) {
  if (is_sign(p[0])) {
    ++p;
    --n;
    if (n == 0) return TDR_TAG_STR;
  }
  if (is_digit(p[0])) {
    if (timestamp(p, n)) return TDR_TAG_TIMESTAMP;
    const uint8_t s = sexagesimal(p, n);
    if (s != TDR_TAG_STR) return s;
    if (p[0] == '0' && n > 2) {
      const char x = p[1];
      if (x == 'b' || x == 'B') {
        // Only binary digits: "0b2" is a string, not an int that fails.
        if (p[2] != '0' && p[2] != '1') return TDR_TAG_STR;
        for (size_t i = 3; i < n; ++i)
          if (p[i] != '0' && p[i] != '1' && p[i] != '_') return TDR_TAG_STR;
        return TDR_TAG_INT;
      }
      if (x == 'x' || x == 'X') {
        bool hex = false;
        for (size_t i = 2; i < n; ++i) {
          if (is_hex(p[i]))
            hex = true;
          else if (p[i] != '_')
            return TDR_TAG_STR;
        }
        return hex ? TDR_TAG_INT : TDR_TAG_STR;
      }
    }
  } else if (p[0] == '.' && n == 4) {
    if (eq_ci(p, ".inf", 4) || eq_ci(p, ".nan", 4)) return TDR_TAG_FLOAT;
  }
  return plain_number(p, n);
}

} // namespace

uint8_t tdr_compat11_resolve(void *, const char *p, size_t n) {
  if (n == 0) return TDR_TAG_NULL;
  switch (p[0]) {
  case '~': return n == 1 ? TDR_TAG_NULL : TDR_TAG_STR;
  case '=': return n == 1 ? TDR_TAG_VALUE : TDR_TAG_STR;
  case '<': return n == 2 && p[1] == '<' ? TDR_TAG_MERGE : TDR_TAG_STR;
  case '+':
  case '-':
  case '.':
  case '_':
  case ',':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': return numeric(p, n);
  default: break;
  }
  // Letters: null and bool words in any letter case.
  switch (n) {
  case 1: return (p[0] | 0x20) == 'y' || (p[0] | 0x20) == 'n' ? TDR_TAG_BOOL : TDR_TAG_STR;
  case 2: return eq_ci(p, "on", 2) || eq_ci(p, "no", 2) ? TDR_TAG_BOOL : TDR_TAG_STR;
  case 3: return eq_ci(p, "yes", 3) || eq_ci(p, "off", 3) ? TDR_TAG_BOOL : TDR_TAG_STR;
  case 4: {
    const uint32_t w = load32(p) | kFold32;
    if (w == word32("null")) return TDR_TAG_NULL;
    return w == word32("true") ? TDR_TAG_BOOL : TDR_TAG_STR;
  }
  case 5:
    return (load32(p) | kFold32) == word32("fals") && (p[4] | 0x20) == 'e' ? TDR_TAG_BOOL
                                                                           : TDR_TAG_STR;
  default: return TDR_TAG_STR;
  }
}

const tdr_schema tdr_schema_compat11 = {tdr_compat11_resolve, nullptr, nullptr};
