// The JSON-shaped flow path, and the skip that looks behind a collection.
//
// Most flow collections in real files hold only JSON values: quoted strings,
// numbers, true/false/null and nested brackets. For those the engine first
// checks the whole collection's shape (the JSON token walker's verdict,
// engine_json_shape.cpp) and then emits its events in a second, lighter
// pass, with no held-back events and no state machine; a sink may instead
// build the collection itself (on_flow_build). Whatever the check does not
// accept (plain scalars, single quotes, properties, comments, tabs, implicit
// pairs in sequences, nesting beyond the walker's levels) goes to the
// general flow parser. The emit pass settles the core schema's tag ids of
// numbers and literals itself and counts the line breaks it passes, so
// neither the schema nor a third scan over the collection is needed.
#include "scalar/schema.h"
#include "engine/engine_state.h"
#include "scalar/json_scalar.h"
#include "text/text_ops.h"

namespace {

// Counts the line breaks in [from, to) (CR LF once) and moves *last_start
// past the last one. Runs of 64 bytes or more are counted by the count3
// kernel: when they hold no CR, the breaks are exactly the LFs and the last
// line starts after the last LF, found by a walk back over that one line.
// Short runs, and runs with a CR, take the byte loop.
void count_breaks(const uint8_t *t, uint64_t len, uint64_t from, uint64_t to, uint32_t *lines,
                  uint64_t *last_start) {
  if (to - from >= 64) {
    uint64_t lf = 0, cr = 0, cr_again = 0;
    tdr_text()->count3(t + from, to - from, '\n', '\r', '\r', &lf, &cr, &cr_again);
    if (cr == 0) {
      if (lf == 0) return;
      *lines += static_cast<uint32_t>(lf);
      uint64_t i = to;
      while (t[i - 1] != '\n') i--;
      *last_start = i;
      return;
    }
  }
  for (uint64_t i = from; i < to; i++) {
    uint8_t c = t[i];
    if (c == '\n' || (c == '\r' && !(i + 1 < len && t[i + 1] == '\n'))) {
      (*lines)++;
      *last_start = i + 1;
    }
  }
}

// The two reasons to leave a finished collection to the general road: a
// mapping colon after it (the collection is a key), or a continuation line
// that is not indented beyond the block parent.
bool reject_after(const tdr_engine *e, uint64_t open, uint64_t close) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  uint64_t p = close + 1;
  while (p < len && e_is_blank(t[p])) p++;
  if (p < len && t[p] == ':' && e_ws_or_end(t, len, p + 1)) return true;
  if (e->flow_check_indent) {
    // Only the lines after a break matter: the kernel jumps from break to
    // break.
    const tdr_text_ops *ops = tdr_text();
    for (uint64_t i = open; i < close; i++) {
      const int64_t b = ops->stopset_find(&tdr_break_stopset, t + i, close - i);
      if (b < 0) break;
      i += static_cast<uint64_t>(b);
      uint64_t s = i + 1;
      if (t[i] == '\r' && s < len && t[s] == '\n') continue; // CR of CR LF
      uint64_t q = s;
      while (q < close && t[q] == ' ') q++;
      if (q <= close && t[q] != '\n' && t[q] != '\r' && q - s <= e->flow_parent_indent)
        return true;
    }
  }
  return false;
}

// Moves pos past the closing bracket at `close`, with line and line_start
// of the line that holds it.
void step_to(tdr_engine *e, uint64_t close, uint32_t line, uint64_t line_start) {
  e->line = line;
  e->line_start = line_start;
  e->pos = close + 1;
  e_skip_blanks(e);
}

// The same, counting the line breaks from `open` (a collection a sink built).
void step_past(tdr_engine *e, uint64_t open, uint64_t close) {
  uint32_t lines = 0;
  uint64_t ls = e->line_start;
  count_breaks(e->text, e->text_len, open, close, &lines, &ls);
  step_to(e, close, e->line + lines, ls);
}

// The second pass: one event per token. The shape check has already accepted
// the text from `open` to `close`, so this pass only needs to find token
// boundaries: no number conversion, no state checks beyond knowing which
// strings are mapping keys (for the key length limit). Line breaks can only
// stand between tokens (JSON strings hold no raw control bytes), so
// the line count kept here ends as the line of the closing bracket, which
// *end_line and *end_ls receive.
int emit_scan(tdr_engine *e, uint64_t open, uint64_t close, e_props_t *props,
              uint32_t *end_line, uint64_t *end_ls) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const tdr_text_ops *ops = tdr_text();
  int depth = 0;
  uint32_t line = e->line;
  uint64_t ls = e->line_start;
  if (e_anchor_define(e, props)) return -1;
  const bool core = !e->schema || e->schema == &tdr_schema_core12;
  tdr_event ev;
  uint64_t p = open;
  while (p <= close) {
    const uint8_t c = t[p];
    if (c == ' ') {
      p = e_skip_spaces(t, len, p); // the closing bracket ends any run
      continue;
    }
    if (c == '\n' || c == '\r') {
      if (c == '\r' && p + 1 < len && t[p + 1] == '\n') p++;
      p++;
      line++;
      ls = p;
      continue;
    }
    const uint32_t col = static_cast<uint32_t>(p - ls + 1);
    if (c == ',' || c == ':') {
      p++;
      continue;
    }
    if (c == '[' || c == '{') {
      e_event_init(&ev, c == '{' ? TANDREL_EVENT_MAPPING_START : TANDREL_EVENT_SEQUENCE_START);
      if (depth == 0) e_set_props(&ev, props);
      ev.flow = 1;
      ev.start_line = ev.end_line = line;
      ev.start_column = ev.end_column = col;
      if (depth >= 256) return e_fail(e, TANDREL_E_INTERNAL, p);
      depth++;
      p++;
    } else if (c == ']' || c == '}') {
      e_event_init(&ev, c == '}' ? TANDREL_EVENT_MAPPING_END : TANDREL_EVENT_SEQUENCE_END);
      ev.start_line = ev.end_line = line;
      ev.start_column = ev.end_column = col;
      depth--;
      p++;
    } else if (c == '"') {
      int esc = 0;
      int64_t i = ops->quote_scan(t + p + 1, len - p - 1, '"', &esc);
      if (i < 0) return e_fail(e, TANDREL_E_INTERNAL, p);
      const uint64_t q = p + 1 + static_cast<uint64_t>(i); // closing quote
      if (e_quoted_only(e, p, q)) return -1;
      e_event_init(&ev, TANDREL_EVENT_SCALAR);
      ev.style = TANDREL_STYLE_DOUBLE_QUOTED;
      if (esc) {
        tdr_buf b;
        tdr_buf_init(&b, e->pool);
        tdr_buf_reserve(&b, q - p);
        finish_double_body(t, p + 1, q, 0, &b);
        if (b.failed) return e_fail(e, TANDREL_E_NOMEM, p);
        tdr_buf_trim(&b);
        ev.value.ptr = b.data ? b.data : t + p + 1;
        ev.value.len = b.len;
        ev.in_input = 0;
      } else {
        ev.value.ptr = t + p + 1;
        ev.value.len = q - p - 1;
        ev.in_input = 1;
      }
      ev.start_line = ev.end_line = line;
      ev.start_column = col;
      ev.end_column = col + static_cast<uint32_t>(q + 1 - p);
      p = q + 1;
    } else {
      // A number or true/false/null: up to the next delimiter.
      uint64_t q = p + 1;
      bool fraction = false; // a '.' or an exponent: only numbers have them
      while (q < len && !tdr_json_delimited(t, len, q)) {
        const uint8_t d = t[q];
        fraction |= d == '.' || d == 'e' || d == 'E';
        q++;
      }
      e_event_init(&ev, TANDREL_EVENT_SCALAR);
      ev.style = TANDREL_STYLE_PLAIN;
      ev.plain = 1;
      ev.in_input = 1;
      ev.value.ptr = t + p;
      ev.value.len = q - p;
      ev.start_line = ev.end_line = line;
      ev.start_column = col;
      ev.end_column = col + static_cast<uint32_t>(q - p);
      p = q;
      if (!core) {
        if (emit_now(e, &ev)) return -2;
        continue;
      }
      // The core schema's verdict on a token the shape check accepted: a
      // JSON number is an int without a fraction or exponent and a float
      // with one; the literals are the lower-case bool and null words.
      ev.tag_id = c == 't' || c == 'f' ? TDR_TAG_BOOL
                  : c == 'n'           ? TDR_TAG_NULL
                  : fraction           ? TDR_TAG_FLOAT
                                       : TDR_TAG_INT;
    }
    // Collections and strings need no tag id (theirs is 0).
    if (e_deliver(e, &ev)) return -2;
  }
  *end_line = line;
  *end_ls = ls;
  return 0;
}

} // namespace

int e_flow_json(tdr_engine *e, e_props_t *props_io) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint64_t open = e->pos;
  if (len - open < 24) return 0;
  // The anchor is numbered once, here or by the caller's general parse of
  // the same collection (props_io keeps the number).
  e_props_t &props = *props_io;
  const tdr_sink *s = e->sink;
  if (e->hold_depth == 0 && s && s->on_flow_build) {
    if (e_depth_check(e, open)) return -1;
    if (e_anchor_define(e, &props)) return -1;
    uint64_t close = 0;
    uint32_t room = e->max_depth - static_cast<uint32_t>(e->depth + e->flow_depth);
    int r = s->on_flow_build(s->ctx, t, open, len, e->line, e->line_start, props.anchor.ptr,
                             props.anchor.len, props.tag.ptr, props.tag.len, props.anchor_id,
                             room, &close);
    if (r < 0) return -2;
    if (r == 0) return 0;
    if (r == 1) {
      // A close that is not a closing bracket after the opener is the
      // sink's mistake; the engine then parses the collection itself.
      if (close <= open || close >= len || (t[close] != ']' && t[close] != '}') ||
          reject_after(e, open, close)) {
        s->on_flow_rollback(s->ctx);
        return 0;
      }
      if (s->on_flow_commit(s->ctx) != 1) return -2;
      step_past(e, open, close);
      return 1;
    }
    // Any other result: declined, but the JSON walk below may take it.
  }
  int32_t room = static_cast<int32_t>(e->max_depth) - e->depth - e->flow_depth;
  uint64_t close = 0;
  if (!e_json_shape(t, len, open, room < 1 ? 1 : room, &close)) return 0;
  if (reject_after(e, open, close)) return 0;
  if (e_depth_check(e, open)) return -1;
  uint32_t end_line = 0;
  uint64_t end_ls = 0;
  int r = emit_scan(e, open, close, &props, &end_line, &end_ls);
  if (r) return r;
  step_to(e, close, end_line, end_ls);
  return 1;
}

int e_skip_flow(tdr_engine *e) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const tdr_text_ops *ops = tdr_text();
  uint8_t kinds[E_MAX_DEPTH];
  uint32_t depth = 0;
  uint64_t p = e->pos;
  bool node_start = true; // a node may start here (a quote opens a string)
  bool adjacent = false;  // right after a quoted scalar or a collection
  while (p < len) {
    const uint8_t c = t[p];
    if (c == '[' || c == '{') {
      if (depth + static_cast<uint32_t>(e->depth + e->flow_depth) >= e->max_depth ||
          depth >= E_MAX_DEPTH)
        return e_fail(e, TANDREL_E_DEPTH, p);
      kinds[depth++] = c == '{';
      node_start = true;
      adjacent = false;
      p++;
    } else if (c == ']' || c == '}') {
      if (depth == 0 || kinds[depth - 1] != (c == '}'))
        return e_fail(e, TANDREL_E_SYNTAX, p, "mismatched bracket");
      depth--;
      p++;
      node_start = false;
      adjacent = true;
      if (depth == 0) {
        e->pos = p;
        return 0;
      }
    } else if (c == ',') {
      node_start = true;
      adjacent = false;
      p++;
    } else if ((c == '"' || c == '\'') && node_start) {
      int64_t i = ops->quote_scan(t + p + 1, len - p - 1, c, nullptr);
      if (i < 0) return e_fail(e, TANDREL_E_UNTERMINATED, p);
      uint64_t close = p + 1 + static_cast<uint64_t>(i);
      count_breaks(t, len, p, close, &e->line, &e->line_start);
      p = close + 1;
      node_start = false;
      adjacent = true;
    } else if (c == '#' && (p == 0 || e_is_blank(t[p - 1]) || e_is_break(t[p - 1]))) {
      p = e_line_end(e, p);
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && p + 1 < len && t[p + 1] == '\n') p++;
      p++;
      e->line++;
      e->line_start = p;
    } else if (c == ' ' || c == '\t') {
      p++;
    } else if (c == ':' && (adjacent || e_ws_or_end(t, len, p + 1) ||
                            (p + 1 < len && e_is_flow_ind(t[p + 1])))) {
      node_start = true;
      adjacent = false;
      p++;
    } else if (c == '?' && node_start &&
               (e_ws_or_end(t, len, p + 1) || (p + 1 < len && e_is_flow_ind(t[p + 1])))) {
      p++;
    } else if ((c == '!' || c == '&') && node_start) {
      // A verbatim tag may hold flow indicators (`!<tag:yaml.org,2002:str>`):
      // it ends at its '>'. Other properties end at a flow indicator.
      if (c == '!' && p + 1 < len && t[p + 1] == '<') {
        uint64_t q = p + 2;
        while (q < len && t[q] != '>' && !e_is_blank(t[q]) && !e_is_break(t[q])) q++;
        p = q < len && t[q] == '>' ? q + 1 : q;
      }
      while (p < len && !e_is_blank(t[p]) && !e_is_break(t[p]) && !e_is_flow_ind(t[p])) p++;
    } else {
      node_start = false;
      adjacent = false;
      p++;
    }
  }
  return e_fail(e, TANDREL_E_SYNTAX, len, "unterminated flow collection");
}
