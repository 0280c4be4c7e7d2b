// Marshal encodings of longs, strings, big integers and scalar values.
#include <cmath>
#include <cstring>

#include "scalar/num_text.h"
#include "scalar/schema.h"
#include "values/marshal.h"

namespace {

// A magnitude as a big integer: 'l', sign, word count, little-endian bytes.
void e_bignum_words(tdr_marshal_out *out, bool negative, const uint16_t *words,
                    uint32_t count) {
  out->byte('l');
  out->byte(negative ? '-' : '+');
  e_long(out, count);
  for (uint32_t i = 0; i < count; i++) {
    out->byte(static_cast<uint8_t>(words[i]));
    out->byte(static_cast<uint8_t>(words[i] >> 8));
  }
}

void e_bignum_i64(tdr_marshal_out *out, int64_t v) {
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  uint16_t words[4];
  uint32_t count = 0;
  while (m) {
    words[count++] = static_cast<uint16_t>(m);
    m >>= 16;
  }
  e_bignum_words(out, v < 0, words, count);
}

// A symbol; names with bytes above 0x7F carry the UTF-8 encoding, so that
// they load as the same symbol a UTF-8 literal gives.
void e_symbol(tdr_marshal_out *out, const uint8_t *name, uint64_t len) {
  bool ascii = true;
  for (uint64_t i = 0; i < len && ascii; i++) ascii = name[i] < 0x80;
  if (!ascii) out->byte('I');
  out->byte(':');
  e_long(out, static_cast<int64_t>(len));
  out->bytes(name, len);
  out->symbols++; // the loader enters the symbol before its encoding
  if (!ascii) e_utf8_ivar(out);
}

void e_float(tdr_marshal_out *out, double d) {
  char buf[32];
  const char *text = buf;
  unsigned n;
  if (std::isnan(d)) {
    text = "nan";
    n = 3;
  } else if (std::isinf(d)) {
    text = d < 0 ? "-inf" : "inf";
    n = d < 0 ? 4 : 3;
  } else {
    n = tdr_d2s_shortest(buf, d);
  }
  out->byte('f');
  e_long(out, n);
  out->bytes(text, n);
}

} // namespace

void e_utf8_ivar_first(tdr_marshal_out *out) {
  out->byte(0x06);
  out->byte(':');
  out->byte(0x06);
  out->byte('E');
  out->e_symbol = static_cast<int64_t>(out->symbols++);
  out->byte('T');
}

bool e_float_text_is_string(const uint8_t *text, uint64_t len) {
  if (!std::memchr(text, '.', len) && !std::memchr(text, ':', len)) return true;
  const void *e = std::memchr(text, 'e', len);
  if (!e) e = std::memchr(text, 'E', len);
  if (!e) return false;
  const uint64_t at = static_cast<uint64_t>(static_cast<const uint8_t *>(e) - text);
  return at + 1 >= len || (text[at + 1] != '+' && text[at + 1] != '-');
}

void e_long_wide(tdr_marshal_out *out, int64_t v) {
  // Count bytes of the magnitude; negative values store the low bytes of
  // 2^(8c) - |v|, which the loader sign-extends.
  const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int c = 1;
  for (uint64_t x = m; x >= 256; x >>= 8) c++;
  const uint64_t bits = v < 0 ? (c == 8 ? 0 - m : (uint64_t{1} << (8 * c)) - m) : m;
  out->byte(static_cast<uint8_t>(v < 0 ? -c : c));
  for (int i = 0; i < c; i++) out->byte(static_cast<uint8_t>(bits >> (8 * i)));
}

int e_bignum_text(tdr_marshal_out *out, const char *p, uint64_t n, int compat) {
  using namespace tdr_num;
  if (n > TDR_MARSHAL_BIGNUM_MAX_TEXT) return -1;
  uint64_t i = 0;
  bool negative = false;
  if (i < n && is_sign(p[i])) negative = p[i++] == '-';
  unsigned base = 10;
  if (i + 1 < n && p[i] == '0') {
    const char x = static_cast<char>(p[i + 1] | 0x20);
    if (x == 'x')
      base = 16, i += 2;
    else if (x == 'b')
      base = 2, i += 2;
    else if (x == 'o')
      base = 8, i += 2;
    else if (compat)
      base = 8, i += 1; // 1.1: a leading zero is octal
  }
  // Words for TDR_MARSHAL_BIGNUM_MAX_TEXT hex digits (4 bits each), with
  // room for the carry: every carry is kept.
  constexpr uint32_t kWords = (TDR_MARSHAL_BIGNUM_MAX_TEXT * 4 + 15) / 16 + 2;
  uint16_t words[kWords];
  uint32_t count = 0;
  bool any = false;
  for (; i < n; i++) {
    if (p[i] == '_' || p[i] == ',') continue;
    const unsigned d = digit_value(p[i]);
    if (d >= base) return 0;
    any = true;
    uint32_t carry = d;
    for (uint32_t k = 0; k < count; k++) {
      const uint32_t t = words[k] * base + carry;
      words[k] = static_cast<uint16_t>(t);
      carry = t >> 16;
    }
    if (carry) words[count++] = static_cast<uint16_t>(carry);
  }
  if (!any || count == 0) return 0;
  e_bignum_words(out, negative, words, count);
  return 1;
}

int e_scalar(tdr_marshal_out *out, const tandrel_value &v, const uint8_t *arena, int compat) {
  const uint8_t *text = v.text_len ? arena + v.text_off
                                   : reinterpret_cast<const uint8_t *>("");
  const uint64_t len = v.text_len;
  switch (v.kind) {
  case TANDREL_VALUE_NULL: out->byte('0'); return TDR_MARSHAL_IMMEDIATE;
  case TANDREL_VALUE_BOOL:
    if (len == 1) break; // y, Y, n, N: Ruby keeps these as strings
    out->byte(v.aux ? 'T' : 'F');
    return TDR_MARSHAL_IMMEDIATE;
  case TANDREL_VALUE_INT:
    if (v.payload > -(int64_t{1} << 30) && v.payload < (int64_t{1} << 30)) {
      out->byte('i');
      e_long(out, v.payload);
      return TDR_MARSHAL_IMMEDIATE;
    }
    e_bignum_i64(out, v.payload);
    return TDR_MARSHAL_OBJECT;
  case TANDREL_VALUE_FLOAT: {
    if (compat && v.aux && e_float_text_is_string(text, len)) break;
    // A text in plain decimal notation (the JSON number grammar) reads back
    // as the same double through the loader's correctly rounded strtod, so
    // it is written as it stands; other spellings (.inf, 1_000.5, 0x1p3,
    // 1:30.5, +1.5) as the shortest digits of the value.
    uint64_t at = 0;
    if (len && tdr_json_number_shape(text, len, &at, nullptr) && at == len) {
      out->byte('f');
      e_long(out, static_cast<int64_t>(len));
      out->bytes(text, len);
      return TDR_MARSHAL_OBJECT;
    }
    double d;
    std::memcpy(&d, &v.payload, sizeof d);
    e_float(out, d);
    return TDR_MARSHAL_OBJECT;
  }
  case TANDREL_VALUE_STRING:
    if (v.tag_id == TDR_TAG_INT) {
      // An int beyond 64 bits: a big integer when its digits allow.
      const int r = e_bignum_text(out, reinterpret_cast<const char *>(text), len, compat);
      if (r < 0) return TDR_MARSHAL_TOO_BIG;
      if (r > 0) return TDR_MARSHAL_OBJECT;
    } else if (e_symbol_text(v, arena)) {
      // A plain :name is a symbol; :"name" and :'name' name it in quotes.
      const uint8_t *name = text + 1;
      uint64_t n = len - 1;
      if (n >= 2 && (name[0] == '"' || name[0] == '\'') && name[n - 1] == name[0]) {
        name++;
        n -= 2;
      }
      e_symbol(out, name, n);
      return TDR_MARSHAL_IMMEDIATE;
    }
    break;
  default: break;
  }
  e_str(out, text, len);
  return TDR_MARSHAL_OBJECT;
}
