// The direct road for the commonest line of long block lists: `- value` in
// a sequence already open at the line's indentation, where the value is a
// plain scalar that ends on its line.
//
// Long lists of numbers or words are made of such lines, one short scalar
// each. The general road would dispatch the line (close_for_line, the fast
// classifier, the plain scanner, the continuation check) to reach the same
// single event; here the line is settled from its cached classification:
// - no '#' and no ':' on it (the line facts' marker), no tab in its
//   indentation, no marker, directive or comment flag;
// - no pending later-line value, no pending properties, a document open,
//   and the innermost collection a sequence at the dash's column;
// - the value's first byte starts a plain scalar, and the next line does not
//   continue it: the text ends, or the next line is a marker or comment
//   line, or it is not blank and indented no more than the dash.
// Anything else goes to the general road, which gives the same events for
// the lines taken here.
#include "engine/engine_state.h"

int e_dash_line(tdr_engine *e, const e_line *li) {
  if (e->pend.active || e->pending.line || !e->doc_open || e->depth == 0) return 0;
  const e_level &top = e->stack[e->depth - 1];
  const uint32_t n = top.indent;
  if (top.kind != 0 || n > E_MAX_INDENT) return 0;
  // Nothing done here changes the state checked above (the sink sees only
  // finished values), so a run of such lines is taken in one loop.
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const tdr_sink *sink = e->sink;
  const bool item_lane = sink && e->hold_depth == 0 && sink->on_block_item;
  // What emit_now would do, settled once: with no tag id to settle, nothing
  // held back and no scalar lane, the event goes straight to on_event.
  const bool direct = sink && e->hold_depth == 0 && e->no_tag_ids && !sink->on_scalar;
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_SCALAR);
  ev.style = TANDREL_STYLE_PLAIN;
  ev.plain = 1;
  ev.in_input = 1;
  int done = 0;
  for (;;) {
    const uint64_t c0 = li->content;
    const uint64_t lend = li->end;
    if (li->flags || li->has_marker || li->indent != n || t[c0] != '-' ||
        c0 + 1 >= lend || !e_is_blank(t[c0 + 1]))
      return done;
    uint64_t vs = c0 + 2;
    while (vs < lend && e_is_blank(t[vs])) vs++;
    if (vs >= lend) return done;
    const uint8_t v = t[vs];
    if (tdr_chartype_table[v] & E_CT_INDICATOR) {
      // Of the indicators only '-' and '?' may start a plain scalar here
      // (':' is not on the line), and only when no blank follows them.
      if (v != '-' && v != '?') return done;
      if (vs + 1 >= lend || e_is_blank(t[vs + 1])) return done;
    }
    uint64_t end = lend;
    while (end > vs && e_is_blank(t[end - 1])) end--;
    // The next line: where the scalar would continue.
    const uint64_t ls0 = e->line_start;
    const uint32_t line0 = e->line;
    bool more = false;
    e->pos = lend;
    if (lend < len) {
      // Over the break at lend (LF, CR or CR LF) to the next line, and its
      // classification into the cache.
      uint64_t p = lend + 1;
      if (t[lend] == '\r' && p < len && t[p] == '\n') p++;
      e->pos = p;
      e->line++;
      e->line_start = p;
      if (p < len) {
        tdr_scan_line(e, p, &e->line_info);
        li = &e->line_info;
        if (!e_line_ends_plain(li, n, 0)) {
          // It may continue the scalar: back to this line for the general
          // road, with its classification cached again.
          e->pos = ls0;
          e->line = line0;
          e->line_start = ls0;
          tdr_scan_line(e, ls0, &e->line_info);
          return done;
        }
        more = true;
      }
    }
    ev.value.ptr = t + vs;
    ev.value.len = end - vs;
    ev.start_line = ev.end_line = line0;
    ev.start_column = static_cast<uint32_t>(vs - ls0 + 1);
    ev.end_column = static_cast<uint32_t>(end - ls0 + 1);
    done = 1;
    e->doc_has_content = 1;
    int h = 0;
    if (item_lane) {
      tdr_block_value item{};
      item.shape = 2;
      item.in_input = 1;
      item.value = ev.value;
      h = sink->on_block_item(sink->ctx, &item);
      if (h < 0) return -2;
    }
    if (h != 1) {
      if (direct) {
        if (sink->on_event(sink->ctx, &ev)) return -2;
      } else if (emit_now(e, &ev)) {
        return -2;
      }
    }
    if (!more) return done;
  }
}
