// Scalars and tags on CBOR output: what each scalar node becomes.
//
// The node's tag id decides: bool, null, int and float become CBOR's own
// types through the library's schema conversions (so every form the
// document's schema reads as a number encodes: 0x1F, 1_000, .inf), binary
// becomes a byte string, and everything else a text string (or a byte
// string when the text is not UTF-8); a plain scalar whose only tags are
// semantic ones takes the type its text resolves to. An untagged plain
// text `undefined` or
// `simple(N)` is the simple value it names, which is how the decoder writes
// those values into documents; a quoted or tagged text never is.
//
// Floats take the shortest of the three widths that holds the value
// exactly. The tests compare through exact conversions only: the half
// candidate is made by rounding the double's bits and converted back, and
// the single candidate is made only for magnitudes within the float range,
// where the conversion is defined.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "cbor/cbor_base64.h"
#include "cbor/cbor_decode.h"
#include "cbor/cbor_encode.h"
#include "scalar/schema.h"
#include "tandrel.h"

namespace {

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

// Every half is a single, so a value that is no single (most doubles
// read from decimal text) is settled by the one conversion to float.
void float_scalar(double x, cbor_scalar *out) {
  if (std::isnan(x) || std::isinf(x)) {
    out->kind = CBOR_SC_HALF;
    out->arg = cbor_d2h(x);
    return;
  }
  if (std::fabs(x) <= FLT_MAX) {
    const float f = static_cast<float>(x);
    if (static_cast<double>(f) == x) {
      const uint16_t h = cbor_d2h(x);
      if (cbor::half_to_double(h) == x) {
        out->kind = CBOR_SC_HALF;
        out->arg = h;
        return;
      }
      uint32_t b;
      std::memcpy(&b, &f, 4);
      out->kind = CBOR_SC_SINGLE;
      out->arg = b;
      return;
    }
  }
  out->kind = CBOR_SC_DOUBLE;
  out->arg = bits_of(x);
}

void simple_scalar(unsigned v, cbor_scalar *out) {
  out->kind = CBOR_SC_HEAD;
  out->major = 7;
  out->arg = v; // below 24 inline, else 0xF8 v: the head rules give both
}

// An integer text outside the signed 64-bit range, as the nearest double.
bool big_integer(const uint8_t *t, uint64_t len, double *x) {
  uint64_t pos = 0;
  int kind = -1;
  return tdr_json_number_scan(t, len, &pos, &kind, nullptr, x) && pos == len && kind == 2;
}

} // namespace

uint16_t cbor_d2h(double x) {
  const uint64_t b = bits_of(x);
  const uint16_t sign = static_cast<uint16_t>((b >> 48) & 0x8000);
  const int e = static_cast<int>((b >> 52) & 0x7ff);
  const uint64_t frac = b & ((uint64_t{1} << 52) - 1);
  if (e == 0x7ff) return frac ? 0x7e00 : static_cast<uint16_t>(sign | 0x7c00);
  const int ue = e - 1023;   // x = full * 2^(ue - 52)
  if (ue < -25) return sign; // below 2^-25: rounds to zero (2^-25 itself ties to 0)
  if (ue > 15) return static_cast<uint16_t>(sign | 0x7c00);
  const uint64_t full = frac | (uint64_t{1} << 52);
  // Normal halves keep 10 fraction bits; subnormals count units of 2^-24.
  const int shift = ue >= -14 ? 42 : 28 - ue;
  uint64_t q = full >> shift;
  const uint64_t rem = full & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rem > half || (rem == half && (q & 1))) q++;
  if (ue < -14) return static_cast<uint16_t>(sign | q); // q = 1024 is 2^-14 exactly
  int he = ue + 15;
  if (q == 2048) {
    q = 1024;
    he++;
  }
  if (he >= 31) return static_cast<uint16_t>(sign | 0x7c00);
  return static_cast<uint16_t>(sign | he << 10 | (q - 1024));
}

int cbor_simple_of(const uint8_t *t, uint64_t len) {
  if (len == 9 && std::memcmp(t, "undefined", 9) == 0) return 23;
  if (len < 9 || len > 11 || std::memcmp(t, "simple(", 7) != 0 || t[len - 1] != ')') return -1;
  unsigned v = 0;
  for (uint64_t i = 7; i + 1 < len; i++) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  if (v > 255 || (v >= 24 && v <= 31)) return -1;
  return static_cast<int>(v);
}

int64_t cbor_tag_heads(const uint8_t *t, uint64_t len, uint8_t *out) {
  if (len == 0) return 0;
  if (t[0] < '0' || t[0] > '9') {
    // Tags that only fix the type: the core tags, `!`, `!binary`.
    return tdr_tag_id_of(reinterpret_cast<const char *>(t), len, 1) <= TDR_TAG_VALUE ? 0 : -1;
  }
  int64_t size = 0;
  uint64_t i = 0;
  for (;;) {
    uint64_t v = 0;
    const uint64_t start = i;
    for (; i < len && t[i] >= '0' && t[i] <= '9'; i++) {
      const unsigned digit = t[i] - '0';
      if (v > (UINT64_MAX - digit) / 10) return -1;
      v = v * 10 + digit;
    }
    if (i == start) return -1;
    const uint64_t n = cbor_head_size(v);
    if (out) cbor_put_head(out + size, 6, v);
    size += static_cast<int64_t>(n);
    if (i == len) return size;
    if (t[i] != ' ') return -1;
    i++;
  }
}

int cbor_scalar_of(const tdr_dom *s, const tdr_dom_node &n, cbor_scalar *out) {
  const uint8_t *t = dom_str_ptr(s, n.value);
  const uint32_t len = n.value.len;
  const char *c = reinterpret_cast<const char *>(t);
  uint8_t type = n.tag_id;
  // A plain scalar with semantic tags, read back from YAML text (where such
  // tags are unknown, id 11), has the type its text resolves to: the
  // YAML output writes a decoded `1(5)` as `!<1> 5`.
  if (type == TDR_TAG_OTHER && dom_style(n) == TANDREL_STYLE_PLAIN && n.tag.len) {
    const uint8_t *tag = dom_str_ptr(s, n.tag);
    if (tag[0] >= '0' && tag[0] <= '9') type = dom_resolve(s, t, len);
  }
  switch (type) {
  case TDR_TAG_BOOL: simple_scalar(tdr_num_bool_ci(c, len) ? 21 : 20, out); return 0;
  case TDR_TAG_NULL: simple_scalar(22, out); return 0;
  case TDR_TAG_INT: {
    int64_t v;
    if (tdr_schema_to_i64(s->schema, c, len, &v) == 0) {
      out->kind = CBOR_SC_HEAD;
      out->major = v < 0 ? 1 : 0;
      // -1 - v for a negative v, in unsigned arithmetic: ~v.
      out->arg = v < 0 ? ~static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      return 0;
    }
    double x;
    if (!big_integer(t, len, &x)) return TANDREL_ERR_UNSUPPORTED;
    float_scalar(x, out);
    return 0;
  }
  case TDR_TAG_FLOAT: {
    double x;
    if (tdr_num_f64(c, len, &x) != 0) return TANDREL_ERR_UNSUPPORTED;
    float_scalar(x, out);
    return 0;
  }
  case TDR_TAG_BINARY: {
    const int64_t bytes = cbor_b64_decode(t, len, nullptr);
    if (bytes < 0) return TANDREL_ERR_UNSUPPORTED;
    out->kind = CBOR_SC_BASE64;
    out->major = 2;
    out->arg = static_cast<uint64_t>(bytes);
    out->data = t;
    out->len = len;
    return 0;
  }
  default: break;
  }
  if (n.tag.len == 0 && (n.flags & TDR_NF_PLAIN) && len >= 9 && len <= 11) {
    const int v = cbor_simple_of(t, len);
    if (v >= 0) {
      simple_scalar(static_cast<unsigned>(v), out);
      return 0;
    }
  }
  out->kind = CBOR_SC_STRING;
  out->major = cbor::utf8_ok(t, len) ? 3 : 2;
  out->data = t;
  out->len = len;
  return 0;
}
