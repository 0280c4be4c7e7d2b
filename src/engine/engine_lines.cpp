// Line classification and the character class table.
//
// The driver looks at every line once through tdr_scan_line: the line_facts
// kernel finds the line end, the first non-space byte and the first '#' or
// ':' in one pass; a look at the first bytes adds the marker, directive and
// tab flags. The result for the current line is cached by its start offset,
// so the driver, the node parser and the fast classifier all share one scan.
#include "engine/engine_state.h"
#include "text/text_ops.h"

namespace {

constexpr uint16_t ct_of(int c) {
  uint16_t v = 0;
  if (c == ' ' || c == '\t') v |= E_CT_BLANK | E_CT_BLANK2;
  if (c == '\n' || c == '\r') v |= E_CT_BREAK | E_CT_BREAK2;
  if (c >= '0' && c <= '9') v |= E_CT_DIGIT | E_CT_HEX;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) v |= E_CT_ALPHA;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) v |= E_CT_HEX;
  switch (c) {
  case '!':
  case '"':
  case '#':
  case '%':
  case '&':
  case '\'':
  case '*':
  case ',':
  case '-':
  case ':':
  case '>':
  case '?':
  case '@':
  case '[':
  case ']':
  case '`':
  case '{':
  case '|':
  case '}': v |= E_CT_INDICATOR; break;
  default: break;
  }
  if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') v |= E_CT_FLOW;
  if (c >= 0x80) v |= E_CT_HIGH;
  if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7e)) v |= E_CT_PRINT;
  return v;
}

struct ct_table {
  uint16_t v[256];
};

constexpr ct_table make_ct() {
  ct_table t{};
  for (int c = 0; c < 256; c++) t.v[c] = ct_of(c);
  return t;
}

constexpr ct_table k_ct = make_ct();

// A marker ("---" or "...") at the start of a line: three bytes followed by
// the line end, a space or a tab.
inline bool marker3(const uint8_t *t, uint64_t len, uint64_t at, uint8_t c) {
  if (at + 3 > len) return false;
  if (t[at] != c || t[at + 1] != c || t[at + 2] != c) return false;
  if (at + 3 == len) return true;
  uint8_t n = t[at + 3];
  return n == ' ' || n == '\t' || n == '\n' || n == '\r';
}

} // namespace

// Copied out of the constexpr builder so that the table is plain constant
// data with external linkage (the JSON string scanner reads it too).
#define E_CT4(i) k_ct.v[i], k_ct.v[i + 1], k_ct.v[i + 2], k_ct.v[i + 3]
#define E_CT16(i) E_CT4(i), E_CT4(i + 4), E_CT4(i + 8), E_CT4(i + 12)
#define E_CT64(i) E_CT16(i), E_CT16(i + 16), E_CT16(i + 32), E_CT16(i + 48)
const uint16_t tdr_chartype_table[256] = {E_CT64(0), E_CT64(64), E_CT64(128), E_CT64(192)};
#undef E_CT64
#undef E_CT16
#undef E_CT4

void tdr_scan_line(const tdr_engine *e, uint64_t start, e_line *out) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  tdr_line_facts f;
  tdr_text()->line_facts(t, len, start, &f);
  out->start = start;
  out->end = f.line_end;
  out->content = f.content_start;
  out->indent = static_cast<uint32_t>(f.content_start - start);
  out->has_marker = static_cast<uint8_t>(f.has_marker);
  out->marker = f.marker;
  uint32_t flags = 0;
  uint8_t first = 0;
  if (out->content >= out->end) {
    flags = E_LF_BLANK;
  } else {
    first = t[out->content];
    if (first == '\t') {
      uint64_t p = out->content;
      while (p < out->end && e_is_blank(t[p])) p++;
      if (p >= out->end) {
        flags = E_LF_BLANK;
        if (out->content == start) flags |= E_LF_TAB;
        first = 0;
      } else {
        flags = E_LF_TAB;
        // A comment after tabs is still a comment line.
        if (t[p] == '#') flags |= E_LF_COMMENT;
      }
    } else if (first == '#') {
      flags = E_LF_COMMENT;
    } else if (out->content == start) {
      if (first == '-' && marker3(t, len, start, '-'))
        flags = E_LF_DOCSTART;
      else if (first == '.' && marker3(t, len, start, '.'))
        flags = E_LF_DOCEND;
      else if (first == '%')
        flags = E_LF_DIRECTIVE;
    }
  }
  out->flags = flags;
  out->first = first;
}

uint64_t e_line_end_scan(const tdr_engine *e, uint64_t from) {
  if (from >= e->text_len) return e->text_len;
  int64_t i = tdr_text()->stopset_find(&tdr_break_stopset, e->text + from, e->text_len - from);
  return i < 0 ? e->text_len : from + static_cast<uint64_t>(i);
}
