// One-line flow mappings of plain scalars, the commonest flow collection of
// hand-written files that is not JSON: `{ role: common, tags: [x] }` without
// the nesting, `{ name: web, port: 8080 }`.
//
// The whole mapping is checked first, with the same plain scanner the
// general flow parser uses, and its spans are kept; only when every entry
// is `plain: plain`, the mapping closes on its line and only blanks or a
// comment follow it are its events emitted, the same events the general
// parser gives. Anything else (quotes, nesting, properties, aliases, empty
// keys or values, a ':' after the mapping, more than kMaxPairs entries, a
// line break inside) leaves the text to the general parser, untouched.
#include "engine/engine_state.h"

namespace {

constexpr int kMaxPairs = 16;

struct span {
  uint64_t start, end;
};

// A plain scalar may start at p in flow context, and it is not one of the
// starts the general parser reads otherwise (':' first is left to it).
inline bool flow_plain_first(const uint8_t *t, uint64_t len, uint64_t p) {
  const uint8_t c = t[p];
  if (!(tdr_chartype_table[c] & E_CT_INDICATOR)) return c >= 0x20 && c != 0x7f;
  if (c != '-' && c != '?') return false;
  if (p + 1 >= len) return false;
  const uint8_t n = t[p + 1];
  return !e_is_blank(n) && !e_is_break(n) && !e_is_flow_ind(n);
}

int emit_plain(tdr_engine *e, const uint8_t *t, const span &s) {
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_SCALAR);
  ev.style = TANDREL_STYLE_PLAIN;
  ev.plain = 1;
  ev.in_input = 1;
  ev.value.ptr = t + s.start;
  ev.value.len = s.end - s.start;
  ev.start_line = ev.end_line = e->line;
  ev.start_column = e_col(e, s.start);
  ev.end_column = e_col(e, s.end);
  return emit_now(e, &ev);
}

int emit_mark(tdr_engine *e, uint32_t kind, uint64_t at) {
  tdr_event ev;
  e_event_init(&ev, kind);
  ev.flow = kind == TANDREL_EVENT_MAPPING_START ? 1 : 0;
  ev.start_line = ev.end_line = e->line;
  ev.start_column = ev.end_column = e_col(e, at);
  return emit_now(e, &ev);
}

} // namespace

int e_flow_line_map(tdr_engine *e, uint64_t open) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  if (t[open] != '{') return 0;
  if (static_cast<uint32_t>(e->depth + e->flow_depth) >= e->max_depth) return 0;
  span keys[kMaxPairs], values[kMaxPairs];
  int n = 0;
  uint64_t p = e_skip_blanks_to(t, open + 1, len);
  uint64_t close;
  for (;;) {
    if (n == kMaxPairs || p >= len || !flow_plain_first(t, len, p)) return 0;
    const e_plain_scan k = tdr_scan_plain(t, len, p, 1);
    // The key ends at ": " (a ':' before a flow indicator leaves no value).
    if (k.reason != 3 || k.stop + 1 >= len || !e_is_blank(t[k.stop + 1])) return 0;
    if (k.end - k.start > E_MAX_KEY) return 0;
    p = e_skip_blanks_to(t, k.stop + 1, len);
    if (p >= len || !flow_plain_first(t, len, p)) return 0;
    const e_plain_scan v = tdr_scan_plain(t, len, p, 1);
    // The value ends at the ',' or '}' that follows it.
    if (v.reason != 4 || (t[v.stop] != ',' && t[v.stop] != '}')) return 0;
    keys[n] = span{k.start, k.end};
    values[n] = span{v.start, v.end};
    n++;
    if (t[v.stop] == '}') {
      close = v.stop;
      break;
    }
    p = e_skip_blanks_to(t, v.stop + 1, len);
  }
  // Only blanks or a comment may follow on the line.
  const uint64_t after = e_skip_blanks_to(t, close + 1, len);
  if (after < len && !e_is_break(t[after]) && !e_comment_at(e, after)) return 0;
  int r = emit_mark(e, TANDREL_EVENT_MAPPING_START, open);
  for (int i = 0; i < n && !r; i++) {
    r = emit_plain(e, t, keys[i]);
    if (!r) r = emit_plain(e, t, values[i]);
  }
  if (!r) r = emit_mark(e, TANDREL_EVENT_MAPPING_END, close);
  if (r) return -2;
  e->pos = after;
  return 1;
}
