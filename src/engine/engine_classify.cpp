// The fast lane for the two commonest block lines, `key: value` and
// `- value`.
//
// The line is classified once (cached by its start offset): its shape, the
// key's span (found through the line_facts marker, the first '#' or ':' of
// the line, so most keys need no scan at all) and the shape of its value.
// Lines whose shape or value falls outside the few eligible combinations are
// left to the general node parser; where both could run they give the same
// events. Eligible pairs and items may be taken by the sink's block lanes in
// one call.
#include "engine/engine_state.h"

namespace {

// First bytes that rule a plain value (or a plain key) out.
inline bool excluded_value_first(uint8_t c) {
  switch (c) {
  case '!':
  case '"':
  case '%':
  case '\'':
  case ',':
  case '>':
  case ']':
  case '|':
  case '}':
  case '@':
  case '`':
  case '#': return true;
  default: return false;
  }
}

void classify(tdr_engine *e, const e_line *li, e_class *k) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  k->line_start = li->start;
  k->line_shape = E_LINE_OTHER;
  k->value_shape = E_VALUE_OTHER;
  k->dash_key = 0;
  if (li->flags) return;
  const uint64_t c0 = li->content;
  const uint8_t c = t[c0];
  uint64_t vs;
  if (c == '-' && c0 + 1 < len && (e_is_blank(t[c0 + 1]) || e_is_break(t[c0 + 1]))) {
    k->line_shape = E_LINE_DASH;
    k->dash = c0;
    vs = c0 + 1;
  } else {
    switch (c) {
    case '%':
    case ',':
    case ']':
    case '}':
    case '@':
    case '`':
    case '!':
    case '"':
    case '&':
    case '\'':
    case '*':
    case '[':
    case '{':
    case '|':
    case '>':
    case '#': return;
    default: break;
    }
    if ((c == '?' || c == ':' || c == '-') && e_ws_or_end(t, len, c0 + 1)) return;
    uint64_t key_end = 0, colon = 0;
    bool found = false;
    if (li->has_marker) {
      uint64_t m = li->marker;
      if (t[m] == ':' && e_ws_or_end(t, len, m + 1)) {
        colon = m;
        key_end = m;
        found = true;
      } else if (t[m] == '#' && (m == c0 || e_is_blank(t[m - 1]))) {
        return;
      }
    }
    if (!found) {
      e_plain_scan s = e_scan_plain_line(e, li, c0);
      if (s.reason != 3) return;
      key_end = s.end;
      colon = s.end;
      while (t[colon] != ':') colon++;
      found = true;
    }
    while (key_end > c0 && e_is_blank(t[key_end - 1])) key_end--;
    k->line_shape = E_LINE_KEY;
    k->key_start = c0;
    k->key_end = key_end;
    k->colon = colon;
    vs = colon + 1;
  }
  while (vs < len && e_is_blank(t[vs])) vs++;
  k->value_start = vs;
  if (vs >= len || e_is_break(t[vs]) || (t[vs] == '#')) {
    // '#' right after the blanks that follow the indicator is a comment.
    k->value_shape = E_VALUE_EMPTY;
    return;
  }
  const uint8_t v = t[vs];
  if (v == '*') {
    k->value_shape = E_VALUE_ALIAS;
    return;
  }
  if (v == '[' || v == '{') {
    k->value_shape = E_VALUE_FLOW;
    return;
  }
  if (v == '"' || v == '\'') {
    k->value_shape = E_VALUE_QUOTED;
    return;
  }
  if (excluded_value_first(v)) return;
  if ((v == '-' || v == '?' || v == ':') && e_ws_or_end(t, len, vs + 1)) return;
  uint64_t ps = vs;
  if (v == '&') {
    uint64_t q = vs + 1;
    while (q < len && !e_is_blank(t[q]) && !e_is_break(t[q]) && !e_is_flow_ind(t[q])) q++;
    if (q == vs + 1) return;
    k->anchor_end = q;
    while (q < len && e_is_blank(t[q])) q++;
    if (q >= len || e_is_break(t[q])) return;
    uint8_t w = t[q];
    if (excluded_value_first(w) || w == '*' || w == '[' || w == '{' || w == '&') return;
    if ((w == '-' || w == '?' || w == ':') && e_ws_or_end(t, len, q + 1)) return;
    ps = q;
  }
  e_plain_scan s = e_scan_plain_line(e, li, ps);
  if (s.reason == 3 && k->line_shape == E_LINE_DASH && v != '&' &&
      s.end - s.start <= E_MAX_KEY) {
    // "- key: ...": a mapping inside the entry, its key already found.
    // A tab between the dash and the key is the node parser's to report.
    bool tab = false;
    for (uint64_t q = k->dash + 1; q < vs; q++) tab |= t[q] == '\t';
    if (!tab) {
      k->dash_key = 1;
      k->key_start = s.start;
      k->key_end = s.end;
      uint64_t colon = s.end;
      while (t[colon] != ':') colon++;
      k->colon = colon;
    }
    return;
  }
  if (s.reason == 3 || s.end == s.start) return;
  k->plain_start = s.start;
  k->plain_end = s.end;
  k->plain_stop = s.reason;
  k->plain_stop_at = s.stop;
  k->value_shape = v == '&' ? E_VALUE_ANCHORED : E_VALUE_PLAIN;
}

void e_key_event(const tdr_engine *e, const e_class *k, tdr_event *ev) {
  e_event_init(ev, TANDREL_EVENT_SCALAR);
  ev->style = TANDREL_STYLE_PLAIN;
  ev->plain = 1;
  ev->in_input = 1;
  ev->value.ptr = e->text + k->key_start;
  ev->value.len = k->key_end - k->key_start;
  ev->start_line = ev->end_line = e->line;
  ev->start_column = e_col(e, k->key_start);
  ev->end_column = e_col(e, k->key_end);
}

// An empty flow collection ("[]" or "{}") at `open`, alone on its line but
// for a comment: its two events, the same as the JSON-shaped path gives
// them. 1 when taken (pos after it), 0 when not such a collection, -1/-2.
int empty_flow(tdr_engine *e, uint64_t open) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint8_t o = t[open];
  if (open + 1 >= len || t[open + 1] != (o == '[' ? ']' : '}')) return 0;
  const uint64_t p = e_skip_blanks_to(t, open + 2, len);
  if (p < len && !e_is_break(t[p]) && !e_comment_at(e, p)) return 0;
  if (e_depth_check(e, open)) return -1;
  const uint32_t col = e_col(e, open);
  tdr_event ev;
  e_event_init(&ev, o == '{' ? TANDREL_EVENT_MAPPING_START : TANDREL_EVENT_SEQUENCE_START);
  ev.flow = 1;
  ev.start_line = ev.end_line = e->line;
  ev.start_column = ev.end_column = col;
  if (e_deliver(e, &ev)) return -2;
  e_event_init(&ev, o == '{' ? TANDREL_EVENT_MAPPING_END : TANDREL_EVENT_SEQUENCE_END);
  ev.start_line = ev.end_line = e->line;
  ev.start_column = ev.end_column = col + 1;
  if (e_deliver(e, &ev)) return -2;
  e->pos = p;
  return 1;
}

// The value of a classified line is a flow collection.
int e_shape_flow_value(tdr_engine *e, const e_class *k, uint32_t indent, e_ctx ctx) {
  e->pos = k->value_start;
  // A sink that builds flow collections itself is left to do so.
  const tdr_sink *s = e->sink;
  if (!(e->hold_depth == 0 && s && s->on_flow_build)) {
    const int r = empty_flow(e, k->value_start);
    if (r < 0) return r;
    if (r == 1) return e_end_of_line(e);
  }
  e->flow_parent_indent = indent;
  e->flow_check_indent = !e->lenient_flow;
  e_props_t none{};
  int r = e_flow_json(e, &none);
  if (r < 0) return r;
  if (r == 1) return e_end_of_line(e);
  r = e_flow_line_map(e, k->value_start);
  if (r < 0) return r;
  if (r == 1) return e_end_of_line(e);
  bool key_done = false;
  uint32_t key_indent = 0;
  r = e_block_flow(e, ctx, indent, k->value_start, none, none, 1, &key_done, &key_indent);
  if (r || !key_done) return r;
  // "- [a]: b": the collection was the key of a mapping inside the entry.
  r = e_parse_value(e, E_CTX_VALUE, key_indent);
  if (r <= 0) return r;
  return e_node(e, E_CTX_VALUE, key_indent);
}

int plain_value(tdr_engine *e, const e_class *k, uint32_t parent, tdr_event *ev) {
  e_plain_scan s{k->plain_start, k->plain_end, k->plain_stop, k->plain_stop_at};
  e_event_init(ev, TANDREL_EVENT_SCALAR);
  ev->style = TANDREL_STYLE_PLAIN;
  ev->plain = 1;
  ev->start_line = e->line;
  ev->start_column = e_col(e, k->value_start);
  return e_plain_multiline(e, &s, parent, ev, 0);
}

// A quoted scalar as the value of a key found by the classifier: what the
// node parser does after the key for a value that starts with a quote,
// without dispatching on it first. 0 when done, or the failure.
int quoted_value(tdr_engine *e, const e_class *k, uint32_t kc) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  e->pos = k->value_start;
  tdr_event val;
  e_event_init(&val, TANDREL_EVENT_SCALAR);
  val.start_line = e->line;
  val.start_column = e_col(e, k->value_start);
  int r = e_quoted_floor(e, &val, kc, 1);
  if (r) return r;
  const uint64_t p = e->pos;
  if (p < len && t[p] == ':') {
    if (!e_ws_or_end(t, len, p + 1))
      return e_fail(e, TANDREL_E_SYNTAX, p,
                    "expected a space after ':' following a quoted key");
    return e_fail(e, TANDREL_E_SYNTAX, p,
                  val.multiline ? "multi-line key" : "second key on a line");
  }
  r = emit_now(e, &val);
  if (r) return r;
  return e_end_of_line(e);
}

// Opens the mapping of a key found by the classifier at the key's column
// `kc` (unless it is open) and delivers the key. 0, or the failure.
int open_with_key(tdr_engine *e, const e_class *k, uint32_t kc) {
  tdr_event key;
  e_key_event(e, k, &key);
  int r = e_open_map(e, kc, e->line, e_col(e, k->key_start), nullptr, 0);
  return r ? r : emit_now(e, &key);
}

// The node parser's key road from a key found by the classifier: open the
// mapping at the key's column `kc`, deliver the key, and parse its value.
// 1 when done, or the failure.
int key_road(tdr_engine *e, const e_class *k, uint32_t kc) {
  int r = open_with_key(e, k, kc);
  if (r) return r;
  e->pos = k->colon + 1;
  r = e_parse_value(e, E_CTX_VALUE, kc);
  if (r <= 0) return r < 0 ? r : 1;
  r = e_node(e, E_CTX_VALUE, kc);
  return r ? r : 1;
}

} // namespace

int e_classified(tdr_engine *e) {
  const e_line *li = e_line_info_here(e);
  if (e->pos != li->content) return 0;
  e_class *k = &e->classified;
  if (k->line_start != li->start) classify(e, li, k);
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const tdr_sink *sink = e->sink;
  const bool lanes = sink && e->hold_depth == 0;
  if (k->line_shape == E_LINE_DASH) {
    // "- : x" (an empty key inside the entry) is the node parser's alone.
    const uint64_t v = k->value_start;
    if (k->value_shape != E_VALUE_EMPTY && v < len && t[v] == ':' &&
        e_ws_or_end(t, len, v + 1))
      return 0;
    const uint32_t d = static_cast<uint32_t>(k->dash - li->start);
    int r = e_open_seq(e, d, e->line, e_col(e, k->dash), nullptr);
    if (r) return r;
    if (k->value_shape == E_VALUE_EMPTY) {
      e->pos = k->dash + 1;
      r = e_parse_value(e, E_CTX_ENTRY, d);
      return r < 0 ? r : 1;
    }
    if (k->value_shape == E_VALUE_FLOW) {
      r = e_shape_flow_value(e, k, d, E_CTX_ENTRY);
      return r ? r : 1;
    }
    if (k->dash_key) {
      const uint32_t kc = static_cast<uint32_t>(k->key_start - li->start);
      const uint64_t lend = li->end;
      const uint64_t vs = e_skip_blanks_to(t, k->colon + 1, lend);
      if (vs < lend && e_plain_first(t, vs, lend) &&
          e_next_hash_or_colon(t, vs, lend) == lend) {
        // "- key: value" with a plain value that ends the line: the
        // entry's mapping, its key and the value, as the node parser's key
        // road gives them.
        r = open_with_key(e, k, kc);
        if (r) return r;
        const e_plain_scan s{vs, e_trim_blanks(t, vs, lend), lend < len ? 1u : 0u, lend};
        tdr_event val;
        e_event_init(&val, TANDREL_EVENT_SCALAR);
        val.style = TANDREL_STYLE_PLAIN;
        val.start_line = e->line;
        val.start_column = e_col(e, vs);
        r = e_plain_multiline(e, &s, kc, &val, 0);
        if (r) return r;
        val.plain = 1;
        r = emit_now(e, &val);
        return r ? r : 1;
      }
      // The node parser's key road for the entry's mapping, from the key
      // found here: open the mapping at the key's column, deliver the key,
      // and parse its value.
      e->pos = k->key_start;
      return key_road(e, k, kc);
    }
    if (k->value_shape != E_VALUE_PLAIN) {
      // An alias, or a value no lane takes (a quoted scalar, a key, a nested
      // entry, properties...): the node parser goes on after the dash just
      // as its own dash road would, without dispatching the line again.
      e->pos = v;
      r = e_node(e, E_CTX_ENTRY, d);
      return r ? r : 1;
    }
    tdr_event ev;
    r = plain_value(e, k, d, &ev);
    if (r) return r;
    if (lanes && sink->on_block_item) {
      tdr_block_value item{};
      item.shape = TDR_BLOCK_PLAIN;
      item.in_input = ev.in_input;
      item.value = ev.value;
      int h = sink->on_block_item(sink->ctx, &item);
      if (h < 0) return -2;
      if (h == 1) return 1;
    }
    r = emit_now(e, &ev);
    return r ? r : 1;
  }
  if (k->line_shape != E_LINE_KEY) return 0;
  const uint32_t kc = static_cast<uint32_t>(k->key_start - li->start);
  // Taken now: finishing a plain value classifies the next line, which
  // moves the line cache that `li` points to.
  const uint32_t vc = static_cast<uint32_t>(k->value_start - li->start);
  if (k->key_end - k->key_start > E_MAX_KEY)
    return e_fail(e, TANDREL_E_KEY_TOO_LONG, k->key_start);
  tdr_event key;
  e_key_event(e, k, &key);
  int r;
  if (k->value_shape == E_VALUE_QUOTED) {
    r = open_with_key(e, k, kc);
    if (r) return r;
    r = quoted_value(e, k, kc);
    return r ? r : 1;
  }
  if (k->value_shape < E_VALUE_EMPTY || k->value_shape > E_VALUE_FLOW) {
    // A value no lane takes (properties, a block scalar, a second key...):
    // the key is settled, so go on as the node parser's key road does
    // after it.
    return key_road(e, k, kc);
  }
  const bool map_open = e->depth && e->stack[e->depth - 1].kind == E_MAP &&
                        e->stack[e->depth - 1].indent == kc;
  if (k->value_shape == E_VALUE_EMPTY) {
    bool silent = false;
    if (lanes && sink->on_block_open && !map_open) {
      if (e_depth_check(e, k->key_start)) return -1;
      tdr_span ks{t + k->key_start, k->key_end - k->key_start};
      int h = sink->on_block_open(sink->ctx, &ks, e->line, kc);
      if (h < 0) return -2;
      silent = h == 1;
    }
    r = e_open_map(e, kc, e->line, e_col(e, k->key_start), nullptr, silent ? 1 : 0);
    if (r) return r;
    if (!silent) {
      r = emit_now(e, &key);
      if (r) return r;
    }
    e->pos = k->colon + 1;
    r = e_parse_value(e, E_CTX_VALUE, kc);
    return r < 0 ? r : 1;
  }
  r = e_open_map(e, kc, e->line, e_col(e, k->key_start), nullptr, 0);
  if (r) return r;
  if (k->value_shape == E_VALUE_FLOW) {
    r = emit_now(e, &key);
    if (r) return r;
    r = e_shape_flow_value(e, k, kc, E_CTX_VALUE);
    return r ? r : 1;
  }
  tdr_event val;
  tdr_block_value bv{};
  if (k->value_shape == E_VALUE_ALIAS) {
    e->pos = k->value_start;
    r = e_alias(e, &val);
    if (r) return r;
    uint64_t p = e->pos;
    if (p < len && !e_is_break(t[p]) && !e_comment_at(e, p)) return e_trailing_fail(e, p);
    bv.shape = TDR_BLOCK_ALIAS;
    bv.in_input = 1;
    bv.value = val.value;
    bv.anchor_id = val.anchor_id;
    e->pos = e_line_end(e, p);
    if (e->pos < len) e_newline(e);
  } else {
    e_props_t props{};
    if (k->value_shape == E_VALUE_ANCHORED) {
      props.anchor.ptr = t + k->value_start + 1;
      props.anchor.len = k->anchor_end - k->value_start - 1;
      if (e_anchor_define(e, &props)) return -1;
    }
    r = plain_value(e, k, kc, &val);
    if (r) return r;
    e_set_props(&val, &props);
    bv.shape = static_cast<uint8_t>(k->value_shape);
    bv.in_input = val.in_input;
    bv.value = val.value;
    bv.anchor = props.anchor;
    bv.anchor_id = props.anchor_id;
  }
  if (lanes && sink->on_block_pair) {
    tdr_span ks{t + k->key_start, k->key_end - k->key_start};
    int h = sink->on_block_pair(sink->ctx, &ks, &bv, key.start_line, kc, vc);
    if (h < 0) return -2;
    if (h == 1) return 1;
  }
  r = emit_now(e, &key);
  if (r) return r;
  return emit_now(e, &val) ? -2 : 1;
}
