// Block nodes: what stands at a place on a line, and the values of keys and
// dashes.
//
// e_node parses the node at pos. Nested nodes on the same line (`- - a`,
// `- a: b`, `? - x`, `key: value`) are handled by its loop: each indicator
// opens its collection and moves the loop on to the node after it with a new
// context, so no recursion is needed. When a key's or dash's value is not on
// its line, the node parser records a pending value (e->pend) and returns;
// the line loop settles it on the next content line (e_resolve_pend).
//
// Contexts: 0 a node at a line start or the document root; 1 the value of a
// sequence entry; 2 the value of a mapping key on the key's line; 3 the key
// of an explicit entry; 4 a value that starts on a later line than its key.
#include <cstring>

#include "engine/engine_state.h"
#include "text/swar.h"

namespace {

// Whether a tab separates the node at `at` from the indicator before it on
// the same line (a block collection may not start after a tab).
bool tab_before(const tdr_engine *e, uint64_t at) {
  const uint8_t *t = e->text;
  uint64_t p = at;
  while (p > e->line_start && e_is_blank(t[p - 1])) {
    if (t[p - 1] == '\t') return true;
    p--;
  }
  return false;
}

// The failure for a block collection at `at` after a tab on its line. A
// root node may follow tabs, but when it turns out to be a block mapping or
// sequence with only blanks before it on the line, the tab stands where its
// indentation would be, and that is what the message says. (A flow key
// after tabs, or a nested value after a tab, keeps the plain syntax error.)
int tab_fail(tdr_engine *e, uint64_t at, const char *what) {
  const uint8_t *t = e->text;
  uint64_t p = e->line_start;
  uint64_t first_tab = at;
  for (; p < at && e_is_blank(t[p]); p++)
    if (t[p] == '\t' && first_tab == at) first_tab = p;
  if (e->depth == 0 && p == at && t[at] != '[' && t[at] != '{')
    return e_fail(e, TANDREL_E_TAB_INDENT, first_tab);
  return e_fail(e, TANDREL_E_SYNTAX, at, what);
}

// Whether the line holding `from` has, at or after it, a closing bracket
// followed by blanks and a mapping colon. A flow collection starting at
// `from` can be a key only then (its closer must be on this line with the
// colon behind it), so without the pattern the look behind the collection
// is not needed: its answer would be "not a key".
bool closer_colon_on_line(tdr_engine *e, uint64_t from) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint64_t end = e_line_end(e, from);
  const uint64_t sq = tdr_swar::rep(']'), br = tdr_swar::rep('}');
  for (uint64_t q = from; q < end; q++) {
    // To the next closer, eight bytes at a time while whole words fit.
    while (q + 8 <= end) {
      const uint64_t m = tdr_swar::eq2(tdr_swar::load(t + q), sq, br);
      if (m) {
        q += tdr_swar::first(m);
        break;
      }
      q += 8;
    }
    if (q >= end) break;
    if (t[q] != ']' && t[q] != '}') continue;
    uint64_t r = q + 1;
    while (r < end && e_is_blank(t[r])) r++;
    if (r < end && t[r] == ':' && e_ws_or_end(t, len, r + 1)) return true;
  }
  return false;
}

void take_pending(tdr_engine *e, e_props_t *out) {
  *out = e->pending;
  std::memset(&e->pending, 0, sizeof e->pending);
}

// Properties of a node: those written here win over pending ones.
// Properties on the node's line and on the lines before it belong to one
// node only when they do not repeat: a node has at most one anchor and one
// tag. -1 with the error recorded at the repeated property's line.
int two_props(tdr_engine *e, const e_props_t &here, const e_props_t &pend) {
  if (pend.anchor.len && here.anchor.len)
    return e_fail(e, TANDREL_E_SYNTAX, here.offset, "a node may have only one anchor");
  if (pend.tag.len && here.tag.len)
    return e_fail(e, TANDREL_E_SYNTAX, here.offset, "a node may have only one tag");
  return 0;
}

e_props_t merge(const e_props_t &here, const e_props_t &pend) {
  e_props_t m = pend;
  if (here.anchor.len) {
    m.anchor = here.anchor;
    m.anchor_id = here.anchor_id;
  }
  if (here.tag.len) m.tag = here.tag;
  if (!m.line) {
    m.line = here.line;
    m.column = here.column;
    m.offset = here.offset;
  }
  return m;
}

// Records a value that starts on a later line, and moves to the next line.
int set_pend(tdr_engine *e, e_ctx ctx, uint32_t parent, uint64_t empty_at) {
  // On a later line an explicit value is a key's value.
  if (ctx == E_CTX_EXPLICIT_VALUE) ctx = E_CTX_VALUE;
  e->pend.active = 1;
  e->pend.ctx = ctx;
  e->pend.parent = parent;
  e->pend.empty_line = e->line;
  e->pend.empty_column = e_col(e, empty_at);
  return e_end_of_line(e);
}

// The key of a block mapping was read (quoted, alias, plain or flow): the
// mapping is opened at the node's column with the pending properties, the
// key event is emitted (unless `key` is null: a flow key already emitted).
int open_for_key(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                 const e_props_t *map_props, tdr_event *key) {
  int r = e_open_map(e, indent, line, column, map_props, 0);
  if (r) return r;
  return key ? emit_now(e, key) : 0;
}

} // namespace

int e_simple_key_ok(tdr_engine *e, uint64_t key_start, uint64_t key_end) {
  if (key_end - key_start > E_MAX_KEY) return e_fail(e, TANDREL_E_KEY_TOO_LONG, key_start);
  return 0;
}

// After an indicator (':' of a key, '-', '?'): the value on the same line,
// or a pending value. Returns 0 when the line is done (pending value set),
// 1 when the loop goes on at pos with `ctx`, <0 on failure.
int e_parse_value(tdr_engine *e, e_ctx ctx, uint32_t parent) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint64_t after = e->pos;
  e_skip_blanks(e);
  uint64_t p = e->pos;
  if (p >= len || e_is_break(t[p]) || e_comment_at(e, p)) {
    int r = set_pend(e, ctx, parent, after);
    return r ? r : 0;
  }
  if (ctx == E_CTX_VALUE && t[p] == '-' && e_ws_or_end(t, len, p + 1))
    return e_fail(e, TANDREL_E_SYNTAX, p, "block sequence entry after a key");
  return 1;
}

int e_pend_empty(tdr_engine *e) {
  if (!e->pend.active) {
    return 0;
  }
  e->pend.active = 0;
  e_props_t props;
  take_pending(e, &props);
  if (props.anchor.len && e_anchor_define(e, &props)) return -1;
  return e_emit_empty(e, &props, e->pend.empty_line, e->pend.empty_column);
}

int e_resolve_pend(tdr_engine *e, uint32_t m) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint64_t c0 = e->pos;
  const uint8_t c = t[c0];
  const uint32_t a = e->pend.parent;
  const e_ctx ctx = e->pend.ctx;
  bool value = false;
  if (ctx == E_CTX_LINE) {
    value = e->depth == 0 || m > e->stack[e->depth - 1].indent;
  } else if (m > a) {
    value = true;
  } else if (m == a) {
    const bool dash = c == '-' && e_ws_or_end(t, len, c0 + 1);
    if (ctx == E_CTX_VALUE) {
      // A block sequence at its key's own indentation is the value. A block
      // scalar or a flow collection there is not: YAML requires those to be
      // indented more than their key (a flow collection there may be the
      // mapping's next key: `a:\n[b]: c` is {a: null, [b]: c}).
      if (c == '|' || c == '>')
        return e_fail(e, TANDREL_E_INDENT, c0, "block scalar not indented more than its key");
      if (dash) {
        value = true;
      } else if (c == '!' || c == '&') {
        // Properties alone on the line would belong to nothing.
        e_props_t tmp{};
        uint64_t save = e->pos;
        if (e_props(e, &tmp)) return -1;
        e_skip_blanks(e);
        bool alone = e->pos >= len || e_is_break(t[e->pos]) || e_comment_at(e, e->pos);
        e->pos = save;
        if (alone) return e_fail(e, TANDREL_E_SYNTAX, c0, "properties without a node");
      }
    } else if (ctx == E_CTX_ENTRY) {
      value = c == '[' || c == '{';
    } else if (ctx == E_CTX_EXPLICIT_KEY) {
      value = dash;
    }
  }
  if (!value) {
    int r = e_pend_empty(e);
    return r ? r : 0;
  }
  e->pend.active = 0;
  const uint32_t parent = ctx == E_CTX_LINE ? (e->depth ? e->stack[e->depth - 1].indent : 0)
                                            : a;
  int r = e_node(e, E_CTX_RESUMED, parent);
  return r ? r : 1;
}

// A flow collection in block context at pos (properties already read).
int e_block_flow(tdr_engine *e, e_ctx ctx, uint32_t parent, uint64_t node_at,
                 const e_props_t &here, const e_props_t &pend, int json_tried, bool *key_done,
                 uint32_t *key_indent) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  *key_done = false;
  e->flow_parent_indent = parent;
  e->flow_check_indent = e->depth > 0 && !e->lenient_flow;
  e_props_t all = merge(here, pend);
  int r;
  if (!json_tried && !e->general_only) {
    r = e_flow_json(e, &all);
    if (r < 0) return r;
    if (r == 1) {
      if (e->depth == 0) e->root_flow_done = 1;
      return e_end_of_line(e);
    }
  }
  if (ctx == E_CTX_VALUE) {
    // After a key the collection cannot be a key itself: parse it, and a
    // colon behind it is a second key on the line.
    r = e_flow(e, &all);
    if (r) return r;
    uint64_t p = e->pos;
    if (p < len && t[p] == ':' && e_ws_or_end(t, len, p + 1))
      return e_fail(e, TANDREL_E_SYNTAX, p, "second key on a line");
    return e_end_of_line(e);
  }
  // Look behind the collection for a mapping colon on the same line.
  const uint64_t save_pos = e->pos, save_ls = e->line_start;
  const uint32_t save_line = e->line;
  bool is_key = false;
  uint64_t colon = 0;
  if (closer_colon_on_line(e, save_pos)) {
    tdr_error saved_err = e->error;
    if (e_skip_flow(e) == 0 && e->line == save_line) {
      uint64_t p = e->pos;
      while (p < len && e_is_blank(t[p])) p++;
      if (p < len && t[p] == ':' && e_ws_or_end(t, len, p + 1)) {
        is_key = true;
        colon = p;
      }
    }
    e->error = saved_err;
    e->pos = save_pos;
    e->line = save_line;
    e->line_start = save_ls;
  }
  if (!is_key) {
    r = e_flow(e, &all);
    if (r) return r;
    if (e->depth == 0) e->root_flow_done = 1;
    return e_end_of_line(e);
  }
  if (colon - node_at > E_MAX_KEY) return e_fail(e, TANDREL_E_KEY_TOO_LONG, node_at);
  if (tab_before(e, node_at)) return tab_fail(e, node_at, "mapping after a tab");
  const uint32_t indent = static_cast<uint32_t>(node_at - e->line_start);
  e_props_t mp = pend;
  r = open_for_key(e, indent, e->line, e_col(e, node_at), &mp, nullptr);
  if (r) return r;
  e_props_t kp = here;
  r = e_flow(e, &kp);
  if (r) return r;
  e_skip_blanks(e);
  if (e->pos >= len || t[e->pos] != ':')
    return e_fail(e, TANDREL_E_SYNTAX, e->pos,
                  "expected ':' after the flow collection used as a mapping key");
  e->pos++;
  *key_done = true;
  *key_indent = indent;
  return 0;
}

int e_node(tdr_engine *e, e_ctx ctx, uint32_t parent) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  for (;;) {
    // The fast lane, for a node that starts its line.
    if ((ctx == E_CTX_LINE || ctx == E_CTX_RESUMED) && !e->pending.line && !e->general_only) {
      const e_line *li = e_line_info_here(e);
      if (e->pos == li->content && !(li->flags & E_LF_TAB)) {
        int r = e_classified(e);
        if (r < 0) return r;
        if (r == 1) return 0;
      }
    }
    const uint64_t node_at = e->pos;
    e_props_t here{};
    if (e_props(e, &here)) return -1;
    e_props_t pend;
    take_pending(e, &pend);
    e_skip_blanks(e);
    uint64_t p = e->pos;
    if (here.line && (p >= len || e_is_break(t[p]) || e_comment_at(e, p))) {
      // Properties alone on their line: they belong to the node below,
      // which cannot be a key of the mapping open at this indentation.
      if (ctx == E_CTX_LINE && e->depth > 0 &&
          static_cast<uint32_t>(node_at - e->line_start) == e->stack[e->depth - 1].indent &&
          e->stack[e->depth - 1].kind == E_MAP)
        return e_fail(e, TANDREL_E_SYNTAX, here.offset,
                      "properties without a key in a mapping");
      if (two_props(e, here, pend)) return -1;
      e_props_t m = merge(here, pend);
      if (here.anchor.len && e_anchor_define(e, &m)) return -1;
      e->pending = m;
      const e_ctx pctx = ctx == E_CTX_RESUMED ? e->pend.ctx : ctx;
      return set_pend(e, pctx, parent, p);
    }
    if (p >= len || e_is_break(t[p]) || e_comment_at(e, p)) {
      // Nothing here (only after an indicator, which the callers handle).
      e->pending = pend;
      return e_end_of_line(e);
    }
    const uint8_t c = t[p];
    const uint32_t node_indent = static_cast<uint32_t>(node_at - e->line_start);
    const uint32_t node_col = e_col(e, node_at);
    const uint32_t node_line = e->line;
    const bool in_block = e->depth > 0;
    // A node that starts a line at the indentation of the open block
    // mapping must be a key: without its ':' it is an entry with no key,
    // whatever kind of node it is.
    const bool keyless_entry = ctx == E_CTX_LINE && e->depth > 0 &&
                               node_indent == e->stack[e->depth - 1].indent &&
                               e->stack[e->depth - 1].kind == E_MAP;
    tdr_event ev;
    e_event_init(&ev, TANDREL_EVENT_SCALAR);
    ev.start_line = node_line;
    ev.start_column = node_col;

    if (c == '"' || c == '\'' || c == '*') {
      int r;
      if (c == '*') {
        if (here.line)
          return e_fail(e, TANDREL_E_SYNTAX, here.offset, "properties on an alias");
        r = e_alias(e, &ev);
        ev.start_column = node_col;
      } else {
        if (here.anchor.len && e_anchor_define(e, &here)) return -1;
        r = e_quoted_floor(e, &ev, parent, in_block);
      }
      if (r) return r;
      p = e->pos;
      if (p < len && t[p] == ':') {
        if (!e_ws_or_end(t, len, p + 1))
          return e_fail(e, TANDREL_E_SYNTAX, p,
                        "expected a space after ':' following a quoted key");
        if (ctx == E_CTX_VALUE || ev.multiline)
          return e_fail(e, TANDREL_E_SYNTAX, p,
                        ev.multiline ? "multi-line key" : "second key on a line");
        if (p - node_at > E_MAX_KEY) return e_fail(e, TANDREL_E_KEY_TOO_LONG, node_at);
        if (tab_before(e, node_at)) return tab_fail(e, node_at, "mapping after a tab");
        if (c != '*') e_set_props(&ev, &here);
        r = open_for_key(e, node_indent, node_line, node_col, &pend, &ev);
        if (r) return r;
        e->pos = p + 1;
        ctx = E_CTX_VALUE;
        parent = node_indent;
        r = e_parse_value(e, ctx, parent);
        if (r <= 0) return r;
        continue;
      }
      if (keyless_entry)
        return e_fail(e, TANDREL_E_SYNTAX, p, "a mapping entry needs a key and ':'");
      if (c == '*' && pend.line)
        return e_fail(e, TANDREL_E_SYNTAX, pend.offset, "properties on an alias");
      if (c != '*') {
        if (two_props(e, here, pend)) return -1;
        e_props_t m = merge(here, pend);
        e_set_props(&ev, &m);
      }
      r = emit_now(e, &ev);
      if (r) return r;
      return e_end_of_line(e);
    }

    if (c == '-' && e_ws_or_end(t, len, p + 1)) {
      if (here.line)
        return e_fail(e, TANDREL_E_SYNTAX, p, "properties before a sequence entry");
      if (e->on_marker_line && e->depth == 0)
        return e_fail(e, TANDREL_E_SYNTAX, p,
                      "a block sequence cannot start on the '---' line");
      if (tab_before(e, p)) return tab_fail(e, p, "sequence entry after a tab");
      const uint32_t d = static_cast<uint32_t>(p - e->line_start);
      int r = e_open_seq(e, d, e->line, e_col(e, p), &pend);
      if (r) return r;
      e->pos = p + 1;
      ctx = E_CTX_ENTRY;
      parent = d;
      r = e_parse_value(e, ctx, parent);
      if (r <= 0) return r;
      // "- : x": a mapping with an empty key inside the entry.
      p = e->pos;
      if (t[p] == ':' && e_ws_or_end(t, len, p + 1)) {
        const uint32_t k = static_cast<uint32_t>(p - e->line_start);
        r = e_open_map(e, k, e->line, e_col(e, p), nullptr, 0);
        if (r) return r;
        r = e_emit_empty(e, nullptr, e->line, e_col(e, p));
        if (r) return r;
        e->pos = p + 1;
        ctx = E_CTX_VALUE;
        parent = k;
        r = e_parse_value(e, ctx, parent);
        if (r <= 0) return r;
      }
      continue;
    }

    if (c == '?' && e_ws_or_end(t, len, p + 1)) {
      if (ctx == E_CTX_VALUE)
        return e_fail(e, TANDREL_E_SYNTAX, p, "explicit key after a key");
      if (here.line)
        return e_fail(e, TANDREL_E_SYNTAX, p, "properties before an explicit key");
      if (tab_before(e, p)) return tab_fail(e, p, "explicit key after a tab");
      const uint32_t k = static_cast<uint32_t>(p - e->line_start);
      int r = e_open_map(e, k, e->line, e_col(e, p), &pend, 0);
      if (r) return r;
      e_level &lvl = e->stack[e->depth - 1];
      if (lvl.explicit_pending) {
        r = e_emit_empty(e, nullptr, e->line, e_col(e, p));
        if (r) return r;
      }
      lvl.explicit_pending = 1;
      e->pos = p + 1;
      ctx = E_CTX_EXPLICIT_KEY;
      parent = k;
      r = e_parse_value(e, ctx, parent);
      if (r <= 0) return r;
      continue;
    }

    if (c == '|' || c == '>') {
      if (keyless_entry)
        return e_fail(e, TANDREL_E_SYNTAX, p, "a mapping entry needs a key and ':'");
      if (two_props(e, here, pend)) return -1;
      e_props_t m = merge(here, pend);
      if (here.anchor.len && e_anchor_define(e, &m)) return -1;
      e->pos = p;
      int r = e_block_scalar(e, &ev, in_block ? static_cast<int64_t>(parent) : -1);
      if (r) return r;
      e_set_props(&ev, &m);
      return emit_now(e, &ev);
    }

    if (c == '[' || c == '{') {
      e->pos = p;
      bool key_done = false;
      uint32_t key_indent = 0;
      int r = e_block_flow(e, ctx, parent, node_at, here, pend, 0, &key_done, &key_indent);
      if (!r && !key_done && keyless_entry)
        return e_fail(e, TANDREL_E_SYNTAX, p, "a mapping entry needs a key and ':'");
      if (r || !key_done) return r;
      ctx = E_CTX_VALUE;
      parent = key_indent;
      r = e_parse_value(e, ctx, parent);
      if (r <= 0) return r;
      continue;
    }

    if (c == ']' || c == '}')
      return e_fail(e, TANDREL_E_SYNTAX, p,
                    c == ']' ? "unexpected ']': no flow sequence is open here"
                             : "unexpected '}': no flow mapping is open here");
    if (c == ',')
      return e_fail(e, TANDREL_E_SYNTAX, p, "unexpected ',' outside a flow collection");
    if (c == '%' || c == '@' || c == '`')
      return e_fail(e, TANDREL_E_SYNTAX, p,
                    c == '%'   ? "a plain scalar cannot start with '%': quote the value"
                    : c == '@' ? "a plain scalar cannot start with '@' (a reserved "
                                 "indicator): quote the value"
                               : "a plain scalar cannot start with '`' (a reserved "
                                 "indicator): quote the value");

    // A plain scalar.
    e_plain_scan s = e->line_info.start == e->line_start
                         ? e_scan_plain_line(e, &e->line_info, p)
                         : tdr_scan_plain(t, len, p, 0);
    if (s.reason == 3) {
      if (ctx == E_CTX_VALUE)
        return e_fail(e, TANDREL_E_SYNTAX, s.end, "second key on a line");
      if (tab_before(e, node_at)) return tab_fail(e, node_at, "mapping after a tab");
      if (e_simple_key_ok(e, s.start, s.end)) return -1;
      if (e->on_marker_line && here.line)
        return e_fail(e, TANDREL_E_SYNTAX, node_at, "key with properties on a marker line");
      if (here.anchor.len && e_anchor_define(e, &here)) return -1;
      ev.style = TANDREL_STYLE_PLAIN;
      ev.plain = here.tag.len ? 0 : 1;
      ev.in_input = 1;
      ev.value.ptr = t + s.start;
      ev.value.len = s.end - s.start;
      ev.start_column = e_col(e, s.start);
      ev.end_line = e->line;
      ev.end_column = e_col(e, s.end);
      e_set_props(&ev, &here);
      int r = open_for_key(e, node_indent, node_line, node_col, &pend, &ev);
      if (r) return r;
      e->pos = s.end;
      while (t[e->pos] != ':') e->pos++;
      e->pos++;
      ctx = E_CTX_VALUE;
      parent = node_indent;
      r = e_parse_value(e, ctx, parent);
      if (r <= 0) return r;
      continue;
    }
    if (two_props(e, here, pend)) return -1;
    if (ctx == E_CTX_LINE && e->depth > 0 && node_indent == e->stack[e->depth - 1].indent &&
        e->stack[e->depth - 1].kind == E_MAP)
      return e_fail(e, TANDREL_E_SYNTAX, s.end, "a mapping entry needs a key and ':'");
    e_props_t m = merge(here, pend);
    if (here.anchor.len && e_anchor_define(e, &m)) return -1;
    ev.style = TANDREL_STYLE_PLAIN;
    int r = e_plain_multiline(e, &s, parent, &ev, e->depth == 0);
    if (r) return r;
    e_set_props(&ev, &m);
    ev.plain = ev.tag.len ? 0 : 1;
    return emit_now(e, &ev);
  }
}
