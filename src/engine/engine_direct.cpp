// The direct roads for the commonest lines of long block collections:
// `- value` in a sequence already open at the line's indentation, and
// `key: value` in a mapping already open at it, where the value is a plain
// scalar that ends on its line.
//
// Long lists and configuration files are made of such lines, one or two
// short scalars each. The general road would dispatch the line
// (close_for_line, the fast classifier, the plain scanner, the continuation
// check) to reach the same events; here the line is settled from its cached
// classification:
// - no tab in its indentation, no marker, directive or comment flag;
// - no pending later-line value, no pending properties, a document open,
//   and the innermost collection of the right kind at the line's column;
// - dash lines: no '#' and no ':' on the line (the line facts' marker);
//   key lines: the marker is the key's ':' followed by a blank, the key
//   starts a plain scalar and no '#' or ':' follows in the value;
// - the value's first byte starts a plain scalar, and the next line does not
//   continue it: the text ends, or the next line is a marker or comment
//   line, or it is not blank and indented no more than the line.
// Anything else goes to the general road, which gives the same events for
// the lines taken here.
#include "engine/engine_state.h"

namespace {

// Moves over the break at `lend` (LF, CR or CR LF) to the next line and
// caches its classification in e->line_info. 1 when a line follows that
// ends the scalar of the line before (indented no more than `n`), 0 when
// the text ends there, -1 when the next line may continue the scalar: then
// the engine is back at the start of the line before (`ls0`, `line0`), its
// classification cached again, for the general road.
inline int next_line(tdr_engine *e, uint64_t lend, uint32_t n, uint64_t ls0, uint32_t line0) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  e->pos = lend;
  if (lend >= len) return 0;
  uint64_t p = lend + 1;
  if (t[lend] == '\r' && p < len && t[p] == '\n') p++;
  e->pos = p;
  e->line++;
  e->line_start = p;
  if (p >= len) return 0;
  tdr_scan_line(e, p, &e->line_info);
  if (e_line_ends_plain(&e->line_info, n, 0)) return 1;
  e->pos = ls0;
  e->line = line0;
  e->line_start = ls0;
  tdr_scan_line(e, ls0, &e->line_info);
  return -1;
}

// How the events of a direct road reach the sink, settled once per run of
// lines: with no tag id to settle, nothing held back and no scalar lane,
// an event goes straight to on_event (what emit_now would do).
struct road_sink {
  const tdr_sink *sink;
  bool direct;

  explicit road_sink(const tdr_engine *e)
      : sink(e->sink),
        direct(sink && e->hold_depth == 0 && e->no_tag_ids && !sink->on_scalar) {}

  int emit(tdr_engine *e, tdr_event *ev) const {
    if (direct) return sink->on_event(sink->ctx, ev) ? -2 : 0;
    return emit_now(e, ev) ? -2 : 0;
  }
};

// A plain scalar of one line that lies in the input.
inline void plain_event(tdr_event *ev) {
  e_event_init(ev, TANDREL_EVENT_SCALAR);
  ev->style = TANDREL_STYLE_PLAIN;
  ev->plain = 1;
  ev->in_input = 1;
}

inline void set_span(tdr_event *ev, const uint8_t *t, uint64_t s, uint64_t end, uint64_t ls,
                     uint32_t line) {
  ev->value.ptr = t + s;
  ev->value.len = end - s;
  ev->start_line = ev->end_line = line;
  ev->start_column = static_cast<uint32_t>(s - ls + 1);
  ev->end_column = static_cast<uint32_t>(end - ls + 1);
}

// The value of a line that ends at `lend`, from the blanks at `from` on:
// settled when it starts a plain scalar, holds no '#' or ':' (searched only
// when `search`; a dash line has none), and the next line does not continue
// it. Then the engine is at the next line (see next_line) and *v says where
// the value lies.
struct line_value {
  uint64_t start, end; // the value, trailing blanks removed
  uint64_t line_start; // of its line
  uint32_t line;
  int more; // 1: a line follows (classified in e->line_info), 0: the text ends
};

// Inlined into both roads: a call per line costs them a tenth of their time.
__attribute__((always_inline)) inline bool settle_value(tdr_engine *e, uint64_t from,
                                                        uint64_t lend, uint32_t n, bool search,
                                                        line_value *v) {
  const uint8_t *t = e->text;
  const uint64_t vs = e_skip_blanks_to(t, from, lend);
  if (vs >= lend || !e_plain_first(t, vs, lend)) return false;
  if (search && e_next_hash_or_colon(t, vs, lend) < lend) return false;
  v->start = vs;
  v->end = e_trim_blanks(t, vs, lend);
  v->line_start = e->line_start;
  v->line = e->line;
  v->more = next_line(e, lend, n, v->line_start, v->line);
  return v->more >= 0;
}

inline bool road_open(const tdr_engine *e) {
  return !e->pend.active && !e->pending.line && e->doc_open && e->depth > 0;
}

} // namespace

int e_dash_line(tdr_engine *e, const e_line *li) {
  if (!road_open(e)) return 0;
  const e_level &top = e->stack[e->depth - 1];
  const uint32_t n = top.indent;
  if (top.kind != E_SEQ || n > E_MAX_INDENT) return 0;
  // Nothing done here changes the state checked above (the sink sees only
  // finished values), so a run of such lines is taken in one loop.
  const uint8_t *t = e->text;
  const tdr_sink *sink = e->sink;
  const bool item_lane = sink && e->hold_depth == 0 && sink->on_block_item;
  const road_sink out(e);
  tdr_event ev;
  plain_event(&ev);
  int done = 0;
  for (;;) {
    const uint64_t c0 = li->content;
    const uint64_t lend = li->end;
    if (li->flags || li->has_marker || li->indent != n || t[c0] != '-' || c0 + 1 >= lend ||
        !e_is_blank(t[c0 + 1]))
      return done;
    line_value v;
    if (!settle_value(e, c0 + 2, lend, n, false, &v)) return done;
    li = &e->line_info;
    set_span(&ev, t, v.start, v.end, v.line_start, v.line);
    done = 1;
    e->doc_has_content = 1;
    int h = 0;
    if (item_lane) {
      tdr_block_value item{};
      item.shape = TDR_BLOCK_PLAIN;
      item.in_input = 1;
      item.value = ev.value;
      h = sink->on_block_item(sink->ctx, &item);
      if (h < 0) return -2;
    }
    if (h != 1 && out.emit(e, &ev)) return -2;
    if (!v.more) return done;
  }
}

int e_key_line(tdr_engine *e, const e_line *li) {
  if (!road_open(e)) return 0;
  const e_level &top = e->stack[e->depth - 1];
  const uint32_t n = top.indent;
  if (top.kind != E_MAP || top.on_marker || top.explicit_pending || n > E_MAX_INDENT) return 0;
  const uint8_t *t = e->text;
  const tdr_sink *sink = e->sink;
  const bool pair_lane = sink && e->hold_depth == 0 && sink->on_block_pair;
  const road_sink out(e);
  tdr_event key, val;
  plain_event(&key);
  plain_event(&val);
  int done = 0;
  for (;;) {
    const uint64_t c0 = li->content;
    const uint64_t lend = li->end;
    const uint64_t colon = li->marker;
    if (li->flags || !li->has_marker || li->indent != n || t[colon] != ':' ||
        colon + 1 >= lend || !e_is_blank(t[colon + 1]))
      return done;
    // The key: a plain scalar start (a control byte closes the mapping on
    // the general road), not too long (the general road reports that).
    const uint8_t c = t[c0];
    if (c < 0x20 || c == 0x7f || !e_plain_first(t, c0, lend)) return done;
    const uint64_t key_end = e_trim_blanks(t, c0, colon);
    if (key_end - c0 > E_MAX_KEY) return done;
    // A '#' or ':' in the value may end it early or make it a second key.
    line_value v;
    if (!settle_value(e, colon + 1, lend, n, true, &v)) return done;
    li = &e->line_info;
    set_span(&key, t, c0, key_end, v.line_start, v.line);
    set_span(&val, t, v.start, v.end, v.line_start, v.line);
    done = 1;
    e->doc_has_content = 1;
    int h = 0;
    if (pair_lane) {
      tdr_block_value bv{};
      bv.shape = TDR_BLOCK_PLAIN;
      bv.in_input = 1;
      bv.value = val.value;
      h = sink->on_block_pair(sink->ctx, &key.value, &bv, v.line, n,
                              static_cast<uint32_t>(v.start - v.line_start));
      if (h < 0) return -2;
    }
    if (h != 1 && (out.emit(e, &key) || out.emit(e, &val))) return -2;
    if (!v.more) return done;
  }
}
