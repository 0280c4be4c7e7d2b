// Number readings of scalar nodes.
//
// A node's text is converted only when it resolved (or was tagged) as the
// wanted type; the conversion follows the schema the store was built with,
// so that under the core schema a leading zero is an ordinary decimal digit
// ("012" is 12) while the compatibility schema keeps its octal reading.
#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "scalar/num_decimal_core.h"
#include "scalar/num_text.h"
#include "scalar/schema.h"
#include "tandrel.h"

namespace {

// The node `index` of store `s` reads as, aliases followed: its record
// when it is a scalar, else null.
inline const tdr_dom_node *scalar_of(const tdr_dom *s, uint32_t index) {
  const tdr_dom_node *n = &s->nodes[index];
  if (dom_kind(*n) == TDR_NODE_ALIAS) n = &s->nodes[dom_through_alias(s, index)];
  return dom_kind(*n) == TDR_NODE_SCALAR ? n : nullptr;
}

inline const char *text_of(const tdr_dom *s, const tdr_dom_node &n) {
  return reinterpret_cast<const char *>(dom_str_ptr(s, n.value));
}

// Eight decimal digits at p as their value, or false when any byte is not
// a digit.
inline bool eight_digits(const char *p, uint64_t *out) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  // Every byte 0x30..0x39: its high nibble is 3, and adding 6 keeps it 3.
  if (((v & 0xF0F0F0F0F0F0F0F0u) | ((v + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4) !=
      0x3333333333333333u)
    return false;
  v -= 0x3030303030303030u;
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFu;
  *out = (v * 10000 + (v >> 32)) & 0xFFFFFFFFu;
  return true;
}

// The reading of the common integer text, [sign] and 1 to 18 decimal digits
// (so no overflow), not starting with a 0 that the compatibility schema
// reads as octal: exactly what the schema's conversion gives it, eight
// digits a step while eight remain (marked unlikely, so that the short
// integers, nearly all, keep a lean road). False for every other text,
// which the schema converts.
inline bool quick_i64(const char *t, uint32_t n, bool compat, int64_t *out) {
  const uint32_t s = n > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const uint32_t digits = n - s;
  if (digits == 0 || digits > 18) return false;
  if (compat && t[s] == '0' && digits > 1) return false;
  uint64_t v = 0;
  uint32_t i = s;
  if (__builtin_expect(digits >= 8, 0)) {
    for (uint64_t eight; n - i >= 8; i += 8) {
      if (!eight_digits(t + i, &eight)) return false;
      v = v * 100000000u + eight;
    }
  }
  for (; i < n; i++) {
    const unsigned d = static_cast<unsigned char>(t[i]) - unsigned{'0'};
    if (d > 9) return false;
    v = v * 10 + d;
  }
  const int64_t m = static_cast<int64_t>(v);
  *out = t[0] == '-' ? -m : m;
  return true;
}

// [sign] digits, with `_` and `,` separators; under the compatibility
// schema not with a leading zero (that is octal there).
bool plain_decimal(const char *t, uint32_t n, bool compat) {
  uint32_t i = 0;
  if (i < n && (t[i] == '+' || t[i] == '-')) i++;
  bool digit = false, first = true;
  for (; i < n; i++) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      if (first && c == '0' && compat) return false;
      first = false;
      digit = true;
    } else if (c != '_' && c != ',') {
      return false;
    }
  }
  return digit;
}

// tandrel_node_int for the texts its short road leaves: longer integers
// on the quick road, everything else through the schema's conversion.
__attribute__((noinline)) int int_rest(const tdr_dom *s, const char *t, uint32_t len,
                                       int64_t *out) {
  if (quick_i64(t, len, tdr_schema_is_compat11(s->schema), out)) return TANDREL_OK;
  return tdr_schema_to_i64(s->schema, t, len, out) == 0 ? TANDREL_OK : 1;
}

// tandrel_node_float for the texts the quick road leaves: the schema's
// float conversion, and integers (out of line, keeping the common float
// read short).
__attribute__((noinline)) int float_rest(const tdr_dom *s, const tdr_dom_node &n,
                                         double *out) {
  const char *t = text_of(s, n);
  const uint32_t len = n.value.len;
  if (n.tag_id == TDR_TAG_FLOAT)
    return tdr_schema_to_f64(s->schema, t, len, out) == 0 ? TANDREL_OK : 1;
  if (n.tag_id != TDR_TAG_INT) return 1;
  // An integer reads as its nearest double: through the integer reading
  // (which knows the schema's prefixed and octal forms) when it fits 64
  // bits, else, for a plain decimal, through the correctly rounded float
  // conversion of the same digits.
  int64_t v = 0;
  if (quick_i64(t, len, tdr_schema_is_compat11(s->schema), &v) ||
      tdr_schema_to_i64(s->schema, t, len, &v) == 0) {
    *out = static_cast<double>(v);
    return TANDREL_OK;
  }
  return plain_decimal(t, len, tdr_schema_is_compat11(s->schema)) &&
                 tdr_num_f64(t, len, out) == 0
             ? TANDREL_OK
             : 1;
}

} // namespace

extern "C" {

// Both readers look the store up once: a handle's store is found through
// its document, which is not free.
TANDREL_API int tandrel_node_int(const tandrel_node *node, int64_t *out) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s || !out) return TANDREL_ERR_ARG;
  const tdr_dom_node *n = scalar_of(s, node->index);
  if (!n || n->tag_id != TDR_TAG_INT) return 1;
  const char *t = text_of(s, *n);
  const uint32_t len = n->value.len;
  // [sign] and one to seven digits (most integers) right here; the rest
  // after a jump, so that this road needs no saved registers.
  const uint32_t sign = len > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const uint32_t digits = len - sign;
  if (digits - 1 < 7 && !(t[sign] == '0' && digits > 1 && tdr_schema_is_compat11(s->schema))) {
    uint64_t v = 0;
    uint32_t i = sign;
    for (unsigned d; i < len && (d = static_cast<unsigned char>(t[i]) - unsigned{'0'}) < 10;
         i++)
      v = v * 10 + d;
    if (i == len) {
      const int64_t m = static_cast<int64_t>(v);
      *out = t[0] == '-' ? -m : m;
      return TANDREL_OK;
    }
  }
  return int_rest(s, t, len, out);
}

TANDREL_API int tandrel_node_float(const tandrel_node *node, double *out) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s || !out) return TANDREL_ERR_ARG;
  const tdr_dom_node *n = scalar_of(s, node->index);
  if (!n) return 1;
  if (n->flags & TDR_NF_KEPT_F64) { // the double the text was written from
    std::memcpy(out, text_of(s, *n) - sizeof(double), sizeof(double));
    return TANDREL_OK;
  }
  // A float's text takes the quick exact road first, as the schema's
  // conversion does: most float texts are plain decimals it settles.
  if (n->tag_id == TDR_TAG_FLOAT && tdr_decimal_plain(text_of(s, *n), n->value.len, out))
    return TANDREL_OK;
  return float_rest(s, *n, out);
}

} // extern "C"
