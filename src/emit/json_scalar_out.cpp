// Strict JSON output of one scalar: its type, then its JSON form.
//
// The type is the node's tag id: from the schema for an untagged plain
// text, str for quoted and block texts, or from an explicit tag, which
// thereby decides the type (`!!str 5` is a string, `!!int "42"` a number).
// A tag the library knows no type for (a local `!x` or any other URI)
// says nothing: the text is typed as if untagged, by the schema when it is
// plain and as a string otherwise. A text its type cannot read (`!!int
// abc`) is written as a string rather than lost.
#include <cstring>

#include "scalar/schema.h"
#include "emit/json_strict.h"

namespace {

// The words a !!bool tag reads: 1 true, 0 false, -1 neither.
int bool_word(const uint8_t *t, uint64_t n) {
  const char *s = reinterpret_cast<const char *>(t);
  if (tdr_num_bool_ci(s, static_cast<uint32_t>(n))) return 1;
  static const char *const kFalse[] = {"n", "no", "off", "false"};
  for (const char *f : kFalse)
    if (std::strlen(f) == n && strncasecmp(f, s, n) == 0) return 0;
  return -1;
}

} // namespace

void jw_scalar(tdr_jw *j, uint32_t index, const tdr_dom_node &node) {
  jw_scalar_text(j, index, emit_str(j->dom, node.value), node.value.len, node.tag_id,
                 dom_style(node) == TANDREL_STYLE_PLAIN);
}

void jw_scalar_text(tdr_jw *j, uint32_t index, const uint8_t *t, uint64_t n, uint8_t tag_id,
                    bool plain) {
  tdr_emit_writer *w = &j->w;
  uint8_t type = tag_id;
  if (type == TDR_TAG_OTHER) {
    type = plain ? tdr_schema_resolve(j->schema, reinterpret_cast<const char *>(t), n)
                 : TDR_TAG_STR;
  }
  switch (type) {
  case TDR_TAG_STR: emit_json_string(w, t, n); return;
  case TDR_TAG_NULL: wr_text(w, "null", 4); return;
  case TDR_TAG_BOOL: {
    const int b = bool_word(t, n);
    if (b < 0) break;
    if (b)
      wr_text(w, "true", 4);
    else
      wr_text(w, "false", 5);
    return;
  }
  case TDR_TAG_INT: {
    if (jn_is_json_int(t, n)) {
      wr_text(w, t, n);
      return;
    }
    const int r = jn_write_int(w, t, n, tdr_schema_is_compat11(j->schema));
    if (r > 0) return;
    if (r < 0) {
      jw_fail(j, TDR_JW_INT_TOO_LONG, index);
      return;
    }
    break;
  }
  case TDR_TAG_FLOAT: {
    if (jn_is_json_number(t, n)) {
      wr_text(w, t, n);
      return;
    }
    bool neg = false, nan = false;
    const int r = jn_write_float(w, t, n, &neg, &nan);
    if (r == 1) return;
    if (r == 2) {
      if (j->nonfinite_error) {
        jw_fail(j, TDR_JW_NONFINITE, index);
        return;
      }
      if (nan)
        wr_text(w, "\".nan\"", 6);
      else if (neg)
        wr_text(w, "\"-.inf\"", 7);
      else
        wr_text(w, "\".inf\"", 6);
      return;
    }
    break;
  }
  default: break;
  }
  emit_json_string(w, t, n);
}
