// The engine driver: the run, the line loop, documents, and the stack of
// open block collections.
//
// The loop always stands at the start of a line. It classifies the line
// (cached), handles directives and document markers itself, skips blank and
// comment lines, and for a content line first settles a pending later-line
// value (e_resolve_pend), then closes what the line's indentation ends and
// hands the line to the fast classifier or the node parser. Every node
// parser leaves pos at the start of the next line it has not consumed.
#include <cstring>

#include "engine/engine_state.h"
#include "frame/alloc.h"
#include "frame/encoding.h"

int e_directive(tdr_engine *e, const e_line *li);

// ---------------------------------------------------------------------------
// Small helpers

int e_fail(tdr_engine *e, uint32_t kind, uint64_t offset, const char *msg) {
  if (offset > e->text_len) offset = e->text_len;
  const uint8_t *t = e->text;
  uint64_t ls = e->line_start;
  int64_t line = e->line;
  if (offset >= ls) {
    for (uint64_t i = ls; i < offset; i++) {
      if (t[i] == '\n' || (t[i] == '\r' && !(i + 1 < e->text_len && t[i + 1] == '\n'))) {
        line++;
        ls = i + 1;
      }
    }
  } else {
    // The offset lies on an earlier line: count back.
    for (uint64_t i = ls; i > offset; i--) {
      uint8_t c = t[i - 1];
      if (c == '\n' || (c == '\r' && !(i < e->text_len && t[i] == '\n'))) line--;
    }
    ls = offset;
    while (ls > 0 && t[ls - 1] != '\n' && t[ls - 1] != '\r') ls--;
  }
  if (line < 1) line = 1;
  tdr_error_set(&e->error, kind, static_cast<int32_t>(line),
                static_cast<int32_t>(offset - ls + 1), offset, msg ? "%s" : nullptr, msg);
  return -1;
}

int e_end_of_line(tdr_engine *e) {
  e_skip_blanks(e);
  const uint8_t *t = e->text;
  uint64_t p = e->pos;
  if (p < e->text_len && !e_is_break(t[p])) {
    if (!e_comment_at(e, p)) return e_trailing_fail(e, p);
    p = e_line_end(e, p);
  }
  e->pos = p;
  if (p < e->text_len) e_newline(e);
  return 0;
}

int e_trailing_fail(tdr_engine *e, uint64_t p) {
  const uint8_t *t = e->text;
  const uint8_t c = t[p];
  if (e->quoted_end != E_NONE && e->quoted_end <= p &&
      e_skip_blanks_to(t, e->quoted_end, p) == p) {
    // Text right after a closing quote: most often a quote inside the
    // scalar that was meant as content.
    return e_fail(e, TANDREL_E_SYNTAX, p,
                  e->quoted_char == '"'
                      ? "unexpected text after a double-quoted scalar (write a '\"' inside "
                        "it as \\\", or quote the whole value with ')"
                      : "unexpected text after a single-quoted scalar (write a ' inside it "
                        "as '')");
  }
  if (c == ']' || c == '}')
    return e_fail(e, TANDREL_E_SYNTAX, p,
                  c == ']' ? "extra ']': no flow sequence is open here"
                           : "extra '}': no flow mapping is open here");
  if (c == ',') return e_fail(e, TANDREL_E_SYNTAX, p, "',' outside a flow collection");
  return e_fail(e, TANDREL_E_SYNTAX, p,
                "unexpected text after the node: only a comment may follow it on "
                "this line");
}

int e_depth_check(tdr_engine *e, uint64_t at) {
  if (static_cast<uint32_t>(e->depth + e->flow_depth) >= e->max_depth)
    return e_fail(e, TANDREL_E_DEPTH, at);
  return 0;
}

namespace {

// Column (1-based) of the first non-space byte at or after pos on the
// current line: where closing events are reported.
uint32_t close_column(const tdr_engine *e) {
  uint64_t p = e->pos;
  while (p < e->text_len && e->text[p] == ' ') p++;
  return e_col(e, p);
}

int emit_doc(tdr_engine *e, uint32_t kind, uint8_t marker, uint32_t sl, uint32_t sc,
             uint32_t el, uint32_t ec) {
  // A character allowed only inside quoted scalars that the document held
  // outside them is reported when the document ends, before any later
  // document is read; one between documents (in a comment after `...`) when
  // the next document begins. So every reader, whole or document by
  // document, stops at the same place.
  if (e->quoted_only_next != E_NONE && e_quoted_only_check(e, e->pos, e->pos)) return -1;
  tdr_event ev;
  e_event_init(&ev, kind);
  ev.style = marker;
  ev.start_line = sl;
  ev.start_column = sc;
  ev.end_line = el;
  ev.end_column = ec;
  return emit_now(e, &ev);
}

void forget_document(tdr_engine *e) {
  e->tag_dir_count = 0;
  tdr_nametab_clear(&e->anchors);
  e_alias_cache_clear(e);
}

void next_line(tdr_engine *e, const e_line *li) {
  e->pos = li->end;
  if (e->pos < e->text_len) e_newline(e);
}

// Ends whatever is open before a document boundary: the pending
// value, the open collections, and the document's empty root if it had no
// content. Does not emit the document end.
int close_document_content(tdr_engine *e) {
  int r = e_pend_empty(e);
  if (r) return r;
  r = e_close_to(e, 0);
  if (r) return r;
  if (e->doc_open && !e->doc_has_content) {
    e_props_t none{};
    const e_props_t *props = e->pending.line ? &e->pending : &none;
    r = e_emit_empty(e, props, e->line, close_column(e), TANDREL_STYLE_ANY);
    std::memset(&e->pending, 0, sizeof e->pending);
    if (r) return r;
  }
  return 0;
}

// Line number of the line that starts at `mark`, an earlier line start.
uint32_t line_of_mark(const tdr_engine *e, uint64_t mark) {
  uint32_t back = 0;
  for (uint64_t i = mark; i < e->line_start; i++)
    if (e->text[i] == '\n' ||
        (e->text[i] == '\r' && !(i + 1 < e->text_len && e->text[i + 1] == '\n')))
      back++;
  return e->line - back;
}

int start_implicit_doc(tdr_engine *e, uint64_t at) {
  if (e->doc_open) return 0;
  uint32_t line = e->line, col = e_col(e, at);
  if (e->doc_mark != E_NONE)
    return e_fail(e, TANDREL_E_DIRECTIVE, at,
                  "expected '---' after the directives before the document");
  e->doc_mark = E_NONE;
  e->doc_open = 1;
  e->doc_has_content = 0;
  return emit_doc(e, TANDREL_EVENT_DOCUMENT_START, 0, line, col, line, col);
}

int doc_start(tdr_engine *e, const e_line *li) {
  int r = close_document_content(e);
  if (r) return r;
  uint32_t col = 1;
  if (e->doc_open) {
    r = emit_doc(e, TANDREL_EVENT_DOCUMENT_END, 0, e->line, col, e->line, col);
    if (r) return r;
    forget_document(e);
  }
  uint32_t sl = e->line, sc = 1;
  if (e->doc_mark != E_NONE) sl = line_of_mark(e, e->doc_mark);
  e->doc_mark = E_NONE;
  e->yaml_directive_seen = 0;
  e->root_flow_done = 0;
  e->doc_open = 1;
  e->doc_has_content = 0;
  r = emit_doc(e, TANDREL_EVENT_DOCUMENT_START, 1, sl, sc, e->line, 4);
  if (r) return r;
  e->pos = li->start + 3;
  e_skip_blanks(e);
  const uint8_t *t = e->text;
  if (e->pos >= e->text_len || e_is_break(t[e->pos]) || t[e->pos] == '#') {
    // '#' here always follows the blank that ends the marker.
    next_line(e, li);
    return 0;
  }
  e->on_marker_line = 1;
  r = e_node(e, E_CTX_LINE, 0);
  e->on_marker_line = 0;
  if (r) return r;
  e->doc_has_content = 1;
  return 0;
}

int doc_end(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  uint64_t p = li->start + 3;
  while (p < li->end && (e_is_blank(t[p]) || t[p] == '\r')) p++;
  if (p < li->end && t[p] != '#')
    return e_fail(e, TANDREL_E_SYNTAX, p, "only a comment may follow '...' on its line");
  if (!e->doc_open && (e->tag_dir_count || e->yaml_directive_seen))
    return e_fail(e, TANDREL_E_DIRECTIVE, li->start, "directives without a document");
  e->pos = li->start;
  int r = close_document_content(e);
  if (r) return r;
  if (e->doc_open) {
    r = emit_doc(e, TANDREL_EVENT_DOCUMENT_END, 1, e->line, 1, e->line, 4);
    if (r) return r;
    forget_document(e);
  }
  e->doc_open = 0;
  e->doc_has_content = 0;
  e->yaml_directive_seen = 0;
  e->doc_mark = E_NONE;
  e->root_flow_done = 0;
  next_line(e, li);
  return 0;
}

bool can_start_key(uint8_t c) {
  if (c >= 0x80) return true;
  if (c < 0x20 || c == 0x7f) return false;
  switch (c) {
  case '%':
  case '@':
  case '`':
  case '|':
  case '>':
  case ',':
  case ']':
  case '}': return false;
  default: return true;
  }
}

inline bool dash_entry(const uint8_t *t, uint64_t len, uint64_t p) {
  return t[p] == '-' && e_ws_or_end(t, len, p + 1);
}

// Closes what a content line at indent n ends. `dash`: the line is "- ".
int close_for_line(tdr_engine *e, uint32_t n, bool dash, uint8_t first) {
  int32_t keep = e->depth;
  while (keep > 0) {
    const e_level &l = e->stack[keep - 1];
    if (l.indent > n) {
      keep--;
      continue;
    }
    if (l.indent == n) {
      if (dash) {
        if (l.kind == E_MAP) {
          keep--;
          continue;
        }
      } else if (l.kind == E_SEQ || l.on_marker ||
                 (l.kind == E_MAP && !can_start_key(first))) {
        keep--;
        continue;
      }
    }
    break;
  }
  return e_close_to(e, keep);
}

int content_line(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  uint64_t cpos = li->content;
  uint32_t n = li->indent;
  if (n > E_MAX_INDENT)
    return e_fail(e, TANDREL_E_INDENT, cpos, "indentation beyond 65535 columns");
  if (li->flags & E_LF_TAB) {
    uint64_t nb = cpos;
    while (nb < li->end && e_is_blank(t[nb])) nb++;
    bool value_sep = e->pend.active && (e->pend.ctx == E_CTX_LINE || n > e->pend.parent);
    // The root node of a document has no indentation to keep, so tabs may
    // separate it from the line start like any other blank ("\t0" is the
    // integer 0). It cannot be a block collection then: those check for a
    // tab before them on their line and fail.
    bool root_sep = !e->pend.active && e->depth == 0 && !e->doc_has_content;
    if (t[nb] == '[' || t[nb] == '{') {
      if (!value_sep) n = static_cast<uint32_t>(nb - li->start);
      cpos = nb;
    } else if (value_sep || root_sep) {
      cpos = nb;
    } else {
      return e_fail(e, TANDREL_E_TAB_INDENT, cpos);
    }
  }
  int r = start_implicit_doc(e, cpos);
  if (r) return r;
  e->pos = cpos;
  if (e->pend.active) {
    r = e_resolve_pend(e, n);
    if (r < 0) return r;
    if (r == 1) {
      e->doc_has_content = 1;
      return 0;
    }
    e->pos = cpos;
  }
  const bool dash = dash_entry(t, len, cpos);
  r = close_for_line(e, n, dash, t[cpos]);
  if (r) return r;
  if (e->depth == 0) {
    if (e->doc_has_content)
      return e_fail(e, TANDREL_E_SYNTAX, cpos,
                    "second root node: the document's top-level node ended before "
                    "this line (wrong indentation, or a missing '---'?)");
  } else if (e->stack[e->depth - 1].indent < n) {
    return e_fail(e, TANDREL_E_INDENT, cpos);
  }
  e->pos = cpos;
  const uint8_t c = t[cpos];
  const bool colon_entry = c == ':' && e_ws_or_end(t, len, cpos + 1);
  e_level *top = e->depth ? &e->stack[e->depth - 1] : nullptr;
  if (colon_entry) {
    if (e->root_flow_done)
      return e_fail(e, TANDREL_E_SYNTAX, cpos,
                    "':' after a complete flow collection at the top level");
    if (cpos != li->content) return e_fail(e, TANDREL_E_TAB_INDENT, li->content);
    if (!top || top->kind != E_MAP || top->indent != n) {
      r = e_open_map(e, n, e->line, e_col(e, cpos), &e->pending, 0);
      std::memset(&e->pending, 0, sizeof e->pending);
      if (r) return r;
      top = &e->stack[e->depth - 1];
    }
    if (top->explicit_pending) {
      top->explicit_pending = 0;
    } else {
      r = e_emit_empty(e, nullptr, e->line, e_col(e, cpos));
      if (r) return r;
    }
    e->pos = cpos + 1;
    e->doc_has_content = 1;
    // The value of an explicit entry may be a compact collection (": - a").
    r = e_parse_value(e, E_CTX_EXPLICIT_VALUE, n);
    if (r <= 0) return r;
    return e_node(e, E_CTX_EXPLICIT_VALUE, n);
  }
  if (top && top->kind == E_MAP && top->indent == n && top->explicit_pending) {
    // A new entry: the explicit key before it had no value.
    top->explicit_pending = 0;
    r = e_emit_empty(e, nullptr, e->line, e_col(e, cpos));
    if (r) return r;
  }
  if (top && !e->pending.line && !e->general_only &&
      ((top->kind == E_MAP && top->indent == n && !top->on_marker) ||
       (dash && top->kind == E_SEQ && top->indent == n))) {
    r = e_classified(e);
    if (r < 0) return r;
    if (r == 1) {
      e->doc_has_content = 1;
      return 0;
    }
  }
  e->root_flow_done = 0;
  r = e_node(e, E_CTX_LINE, top ? top->indent : 0);
  if (r) return r;
  e->doc_has_content = 1;
  return 0;
}

int run_lines(tdr_engine *e) {
  while (e->pos < e->text_len) {
    const e_line *li = e_line_info_here(e);
    const uint32_t f = li->flags;
    int r;
    if (f & E_LF_DIRECTIVE) {
      r = e_directive(e, li);
    } else if (f & (E_LF_BLANK | E_LF_COMMENT)) {
      next_line(e, li);
      r = 0;
    } else if (f & E_LF_DOCSTART) {
      r = doc_start(e, li);
    } else if (f & E_LF_DOCEND) {
      r = doc_end(e, li);
    } else {
      // A dash line without '#' or ':' in the sequence open at its column,
      // or a line with a ':' in the mapping open at its column: a direct
      // road's line, unless its key or value says otherwise.
      if (f == 0 && e->depth && !e->general_only &&
          e->stack[e->depth - 1].indent == li->indent) {
        const e_coll kind = e->stack[e->depth - 1].kind;
        r = 0;
        if (kind == E_SEQ && li->first == '-' && !li->has_marker)
          r = e_dash_line(e, li);
        else if (kind == E_MAP && li->has_marker)
          r = e_key_line(e, li);
        if (r > 0) continue;
        if (r < 0) return r;
      }
      e_line copy = *li; // the node parser moves the cache on
      r = content_line(e, &copy);
    }
    if (r) return r;
  }
  return 0;
}

int end_of_text(tdr_engine *e, int stream_end) {
  // A character allowed only inside quoted scalars that no quoted scalar
  // held.
  if (e->quoted_only_next != E_NONE && e_quoted_only_check(e, e->text_len, e->text_len))
    return -1;
  if (!e->doc_open && (e->tag_dir_count || e->yaml_directive_seen))
    return e_fail(e, TANDREL_E_DIRECTIVE, e->text_len, "directives without a document");
  e->pos = e->text_len;
  int r = close_document_content(e);
  if (r) return r;
  uint32_t col = e_col(e, e->text_len);
  if (e->doc_open) {
    r = emit_doc(e, TANDREL_EVENT_DOCUMENT_END, 0, e->line, col, e->line, col);
    if (r) return r;
    forget_document(e);
    e->doc_open = 0;
  }
  if (stream_end) {
    r = emit_doc(e, TANDREL_EVENT_STREAM_END, 0, e->line, col, e->line, col);
    if (r) return r;
  }
  return 0;
}

void reset(tdr_engine *e, const tdr_sink *sink) {
  e->pos = 0;
  e->line = e->line_base + 1;
  e->line_start = 0;
  e->line_info.start = E_NONE;
  e->classified.line_start = E_NONE;
  e->depth = 0;
  e->flow_depth = 0;
  tdr_nametab_clear(&e->anchors);
  e_alias_cache_clear(e);
  e->frag_count = 0;
  std::memset(&e->pending, 0, sizeof e->pending);
  std::memset(&e->pend, 0, sizeof e->pend);
  e->doc_open = 0;
  e->doc_has_content = 0;
  e->yaml_directive_seen = 0;
  e->root_flow_done = 0;
  e->on_marker_line = 0;
  e->flow_check_indent = 0;
  e->flow_parent_indent = 0;
  e->quoted_end = E_NONE;
  e->quoted_only_next = e->quoted_only_first;
  e->tag_dir_count = 0;
  e->doc_mark = E_NONE;
  e->held_count = 0;
  e->hold_depth = 0;
  tdr_error_clear(&e->error);
  e->sink = sink;
}

} // namespace

int e_open_seq_level(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                     const e_props_t *props) {
  if (e_depth_check(e, e->pos)) return -1;
  // A sequence written at its key's column ("key:" then "- x" lines).
  uint8_t in_map = 0;
  for (int32_t i = e->depth - 1; i >= 0; i--)
    if (e->stack[i].kind == E_MAP) {
      in_map = e->stack[i].indent == indent;
      break;
    }
  e_level &l = e->stack[e->depth++];
  l.indent = indent;
  l.kind = E_SEQ;
  l.on_marker = e->on_marker_line;
  l.explicit_pending = 0;
  e->on_marker_line = 0;
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_SEQUENCE_START);
  e_set_props(&ev, props);
  ev.start_line = ev.end_line = line;
  ev.start_column = column;
  ev.end_column = column + in_map;
  return emit_now(e, &ev);
}

int e_open_map_level(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                     const e_props_t *props, int silent) {
  if (e_depth_check(e, e->pos)) return -1;
  e_level &l = e->stack[e->depth++];
  l.indent = indent;
  l.kind = E_MAP;
  l.on_marker = e->on_marker_line;
  l.explicit_pending = 0;
  e->on_marker_line = 0;
  if (silent) return 0;
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_MAPPING_START);
  e_set_props(&ev, props);
  ev.start_line = ev.end_line = line;
  ev.start_column = ev.end_column = column;
  return emit_now(e, &ev);
}

int e_close_levels(tdr_engine *e, int32_t keep) {
  uint32_t col = close_column(e);
  while (e->depth > keep) {
    e_level &l = e->stack[e->depth - 1];
    if (l.kind == E_MAP && l.explicit_pending) {
      l.explicit_pending = 0;
      if (e_emit_empty(e, nullptr, e->line, col)) return -2;
    }
    e->depth--;
    tdr_event ev;
    e_event_init(&ev, l.kind ? TANDREL_EVENT_MAPPING_END : TANDREL_EVENT_SEQUENCE_END);
    ev.start_line = ev.end_line = e->line;
    ev.start_column = ev.end_column = col;
    if (emit_now(e, &ev)) return -2;
  }
  return 0;
}

int engine_run_impl(tdr_engine *e, const uint8_t *text, uint64_t text_len,
                    const tdr_sink *sink, int stream_start, int stream_end) {
  if (!e || (!text && text_len)) return -1;
  if (e->normalized) {
    tdr_free(e->allocator, e->normalized);
    e->normalized = nullptr;
  }
  e->text = text;
  e->text_len = text_len;
  reset(e, sink);
  if (text_len >= 0xffffffffu) {
    tdr_error_set(&e->error, TANDREL_E_SYNTAX, 0, 0, 0, "text longer than 4 GiB");
    tdr_tls_error = e->error;
    return -1;
  }
  if (!e->prenormalized && e->compat && text_len &&
      !tdr_engine_json_document(text, text_len)) {
    uint8_t *copy = nullptr;
    uint64_t copy_len = 0;
    int nr = tdr_engine_normalize_breaks(e->allocator, text, text_len, &copy, &copy_len);
    if (nr < 0) {
      tdr_error_set(&e->error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
      tdr_tls_error = e->error;
      return -1;
    }
    if (nr == 1) {
      e->normalized = copy;
      e->text = copy;
      e->text_len = copy_len;
    }
  }
  int r = 0;
  if (stream_start) {
    tdr_event ev;
    e_event_init(&ev, TANDREL_EVENT_STREAM_START);
    ev.start_line = ev.end_line = 1;
    ev.start_column = ev.end_column = 1;
    r = emit_now(e, &ev);
  }
  if (!r) r = run_lines(e);
  if (!r) r = end_of_text(e, stream_end);
  if (r && e->error.kind) tdr_tls_error = e->error;
  e->hold_depth = 0;
  e->held_count = 0;
  return r;
}
