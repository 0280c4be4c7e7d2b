// The general flow parser: [ ... ] and { ... } with everything YAML allows
// inside (plain and multi-line scalars, single quotes, properties, aliases,
// comments, explicit '?' keys, implicit single-pair mappings in sequences).
//
// It is an explicit-stack state machine: one frame per open collection, so
// deep nesting costs frames, not C stack. Each frame's `phase` says where it
// stands in its current entry:
//
//   mapping   E_PH_WANT_KEY, E_PH_AFTER_COLON (want a value), E_PH_KEY_READ
//             (a key read, no ':')
//   pair      the same for the implicit single-pair mapping of a sequence
//             entry (pair_open), plus E_PH_VALUE_READ: its value was read
//
// A sequence entry might turn out to be the key of a single-pair mapping
// ([a: b]) only when its ':' is seen, so its events are held back from the
// entry's first event (e_buf_wrap then inserts the mapping start in front of
// them); see engine_events.cpp.
#include <cstdio>
#include <cstring>
#ifdef TANDREL_FLOW_TRACE
#include <cstdlib>
#endif

#include "engine/engine_state.h"
#include "frame/alloc.h"

namespace {

// A ':' at p that acts as a value indicator by what follows it.
inline bool colon_indicator(const uint8_t *t, uint64_t len, uint64_t p) {
  return t[p] == ':' && (e_ws_or_end(t, len, p + 1) || e_is_flow_ind(t[p + 1]));
}

// Checks the line that starts at line_start, reached inside a flow
// collection: no document markers, and under the indentation check no
// content at or left of the block parent's column.
int flow_line_check(tdr_engine *e) {
  const e_line li = *e_line_info_here(e);
  if (li.flags & (E_LF_DOCSTART | E_LF_DOCEND))
    return e_fail(e, TANDREL_E_SYNTAX, li.start, "document marker inside a flow collection");
  if (li.flags & (E_LF_BLANK | E_LF_COMMENT)) return 0;
  if (e->flow_check_indent && li.indent <= e->flow_parent_indent) {
    if (li.flags & E_LF_TAB) return e_fail(e, TANDREL_E_TAB_INDENT, li.content);
    // YAML 1.2 requires every line of a flow collection to sit right of
    // the block node that holds it; older readers accepted less, so say
    // exactly what is wrong and what accepts it. Most often the closing
    // bracket is missing and the line is the next key: say that first.
    if (e->frames && e->flow_depth > 0 && e->flow_depth <= int32_t{E_MAX_DEPTH}) {
      const e_frame &f = e->frames[e->flow_depth - 1];
      char msg[160];
      std::snprintf(msg, sizeof msg,
                    "missing '%c' of the flow %s opened at line %u: this line is not "
                    "indented more than its parent block node (the lenient flow "
                    "setting accepts such lines)",
                    f.kind ? '}' : ']', f.kind ? "mapping" : "sequence", f.open_line);
      return e_fail(e, TANDREL_E_SYNTAX, li.content, msg);
    }
    return e_fail(e, TANDREL_E_SYNTAX, li.content,
                  "flow collection line is not indented more than its parent "
                  "block node (the lenient flow setting accepts it)");
  }
  return 0;
}

// The text ends inside the innermost open flow collection.
int unclosed(tdr_engine *e) {
  if (e->frames && e->flow_depth > 0 && e->flow_depth <= int32_t{E_MAX_DEPTH}) {
    const e_frame &f = e->frames[e->flow_depth - 1];
    char msg[96];
    std::snprintf(msg, sizeof msg, "the flow %s opened at line %u has no closing '%c'",
                  f.kind ? "mapping" : "sequence", f.open_line, f.kind ? '}' : ']');
    return e_fail(e, TANDREL_E_SYNTAX, e->text_len, msg);
  }
  return e_fail(e, TANDREL_E_SYNTAX, e->text_len, "unterminated flow collection");
}

// What was read as the node of an entry.
struct node_info {
  uint8_t collection; // a nested collection (already closed)
  uint8_t quoted;
  uint8_t multiline;
  uint64_t src_len; // source length of a scalar key, for the key limit
};

int stop_holding(tdr_engine *e, e_frame *f) {
  if (f->held_from < 0) return 0;
  f->held_from = -1;
  e->hold_depth--;
  if (e->hold_depth == 0) return e_flush_held(e);
  return 0;
}

// Ends the current entry of frame f at a ',' or a closing bracket: empty
// values for keys still waiting, the end of an open single-pair mapping.
int end_entry(tdr_engine *e, e_frame *f) {
  const uint32_t col = e_col(e, e->pos);
  int r;
  if (f->kind == E_MAP) {
    if (f->phase == E_PH_WANT_KEY && f->explicit_key) {
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
    } else if (f->phase == E_PH_AFTER_COLON || f->phase == E_PH_KEY_READ) {
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
    }
  } else if (f->pair_open) {
    if (f->phase == E_PH_WANT_KEY) {
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
    } else if (f->phase == E_PH_AFTER_COLON || f->phase == E_PH_KEY_READ) {
      if ((r = e_emit_empty(e, nullptr, e->line, col))) return r;
    }
    tdr_event ev;
    e_event_init(&ev, TANDREL_EVENT_MAPPING_END);
    ev.start_line = ev.end_line = e->line;
    ev.start_column = ev.end_column = col;
    if ((r = emit_now(e, &ev))) return r;
    f->pair_open = 0;
    e->flow_depth--;
  }
  if (f->kind == E_SEQ && (r = stop_holding(e, f))) return r;
  f->phase = E_PH_WANT_KEY;
  f->explicit_key = 0;
  return 0;
}

// A separator missing in a flow collection. The library writes nothing to
// the standard streams: only a build made with -DTANDREL_FLOW_TRACE traces
// it, to stderr, when TDR_TRACE is set in the environment.
#ifdef TANDREL_FLOW_TRACE
void trace_missing(const tdr_engine *e, const e_frame *f) {
  // Read once per process: getenv is not safe against a concurrent setenv.
  static const bool on = std::getenv("TDR_TRACE") != nullptr;
  if (!on) return;
  uint8_t c = e->pos < e->text_len ? e->text[e->pos] : 0;
  if (c >= 0x20 && c < 0x7f)
    std::fprintf(stderr, "[mc] pos=%c kind=%d ent=%u sep=%u pk=%u jc=%u\n", c, f->kind,
                 f->entries, 0u, f->phase, f->after_collection);
  else
    std::fprintf(stderr, "[mc] pos=\\x%02x kind=%d ent=%u sep=%u pk=%u jc=%u\n", c, f->kind,
                 f->entries, 0u, f->phase, f->after_collection);
}
#else
inline void trace_missing(const tdr_engine *, const e_frame *) {}
#endif

// Whether frame f can take a node now (a separator is not missing).
bool can_take_node(const e_frame *f) {
  if (f->kind == E_MAP) {
    if (f->phase == E_PH_KEY_READ) return false;
    if (f->phase == E_PH_WANT_KEY && f->entry_read && !f->explicit_key) return false;
    return true;
  }
  if (!f->pair_open) return !f->entry_read;
  return f->phase == E_PH_WANT_KEY || f->phase == E_PH_AFTER_COLON;
}

// Turns the current entry of sequence frame f into a single-pair mapping:
// the mapping start goes in front of the entry's held events. The mapping
// is a collection level of its own for the nesting limit.
int open_pair(tdr_engine *e, e_frame *f, uint32_t line, uint32_t column, uint64_t at) {
  if (e_depth_check(e, at)) return -1;
  int r = e_buf_wrap(e, static_cast<uint32_t>(f->held_from), line, column);
  if (r) return r;
  if ((r = stop_holding(e, f))) return r;
  f->pair_open = 1;
  e->flow_depth++;
  return 0;
}

int open_frame(tdr_engine *e, e_frame *frames, uint32_t *fd, const e_props_t *props) {
  const uint8_t c = e->text[e->pos];
  if (e_depth_check(e, e->pos)) return -1;
  e_frame &f = frames[(*fd)++];
  std::memset(&f, 0, sizeof f);
  f.kind = c == '{' ? E_MAP : E_SEQ;
  f.held_from = -1;
  f.open_line = e->line;
  e->flow_depth++;
  tdr_event ev;
  e_event_init(&ev, f.kind ? TANDREL_EVENT_MAPPING_START : TANDREL_EVENT_SEQUENCE_START);
  e_set_props(&ev, props);
  ev.flow = 1;
  ev.start_line = ev.end_line = e->line;
  ev.start_column = ev.end_column = e_col(e, e->pos);
  e->pos++;
  return emit_now(e, &ev);
}

// A plain scalar in flow context at pos, continued over lines.
int flow_plain(tdr_engine *e, tdr_event *ev, node_info *ni) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  e_plain_scan s = tdr_scan_plain(t, len, e->pos, 1);
  // The first piece enters the fragment table only when a second follows:
  // a scalar on one line never touches it.
  e->frag_count = 0;
  uint32_t pieces = 1;
  ev->end_line = e->line;
  ev->end_column = e_col(e, s.end);
  uint64_t last_end = s.end;
  uint32_t reason = s.reason;
  while (reason == 1) {
    // At the line end after the last piece: look at the following lines.
    e->pos = e_line_end(e, last_end);
    uint32_t breaks = 0;
    const uint64_t save_pos = e->pos, save_ls = e->line_start;
    const uint32_t save_line = e->line;
    while (e->pos < len && e_is_break(t[e->pos])) {
      e_newline(e);
      breaks++;
      if (flow_line_check(e)) return -1;
      e_skip_blanks(e);
    }
    uint64_t p = e->pos;
    bool stop = p >= len || t[p] == ',' || t[p] == ']' || t[p] == '}' || t[p] == '[' ||
                t[p] == '{' || e_comment_at(e, p) || colon_indicator(t, len, p);
    if (!stop) {
      e_plain_scan q = tdr_scan_plain(t, len, p, 1);
      if (q.end == q.start) {
        stop = true;
      } else {
        if (pieces == 1 && e_frag_push(e, t + s.start, s.end - s.start, 0, 0)) return -1;
        if (e_frag_push(e, t + q.start, q.end - q.start, breaks, 0)) return -1;
        pieces++;
        ev->end_line = e->line;
        ev->end_column = e_col(e, q.end);
        last_end = q.end;
        reason = q.reason;
        continue;
      }
    }
    // The scalar ended on an earlier line; the whitespace after it is
    // skipped by the caller again, so step back to keep positions simple.
    e->pos = save_pos;
    e->line = save_line;
    e->line_start = save_ls;
    break;
  }
  if (reason != 1) e->pos = last_end;
  if (pieces == 1) {
    ev->value.ptr = t + s.start;
    ev->value.len = s.end - s.start;
    ev->in_input = 1;
  } else {
    uint64_t n = 0;
    const uint8_t *v = tdr_fold_plain(e->frags, e->frag_count, e->pool, &n);
    if (!v) return e_fail(e, TANDREL_E_NOMEM, e->pos);
    ev->value.ptr = v;
    ev->value.len = n;
    ev->in_input = 0;
    ev->multiline = 1;
    ni->multiline = 1;
  }
  ni->src_len = ev->value.len;
  e->frag_count = 0;
  return 0;
}

// Reads the node at pos: 1 a scalar or alias in *ev, 2 a nested collection
// starts at pos (its properties in *props).
int e_flow_node(tdr_engine *e, tdr_event *ev, e_props_t *props, node_info *ni) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  std::memset(props, 0, sizeof *props);
  const uint64_t start = e->pos;
  const uint32_t sline = e->line, scol = e_col(e, start);
  if (e_props(e, props)) return -1;
  if (props->line) {
    if (e_flow_ws(e)) return -1;
    if (e->pos >= len) return unclosed(e);
  }
  const uint8_t c = t[e->pos];
  if (c == '[' || c == '{') return 2;
  e_event_init(ev, TANDREL_EVENT_SCALAR);
  ev->start_line = sline;
  ev->start_column = scol;
  if (props->line && (c == ',' || c == ']' || c == '}' || colon_indicator(t, len, e->pos))) {
    if (e_anchor_define(e, props)) return -1;
    e_set_props(ev, props);
    ev->style = TANDREL_STYLE_PLAIN;
    ev->plain = props->tag.len ? 0 : 1;
    ev->in_input = 1;
    ev->end_line = e->line;
    ev->end_column = e_col(e, e->pos);
    return 1;
  }
  if (c == '*') {
    if (props->line)
      return e_fail(e, TANDREL_E_SYNTAX, props->offset, "properties on an alias");
    if (e_alias(e, ev)) return -1;
    ni->src_len = ev->value.len;
    return 1;
  }
  if (e_anchor_define(e, props)) return -1;
  if (c == '"' || c == '\'') {
    uint64_t open = e->pos;
    if (e_quoted_floor(e, ev, e->flow_parent_indent, e->flow_check_indent)) return -1;
    ev->start_line = sline;
    ev->start_column = scol;
    e_set_props(ev, props);
    ni->quoted = 1;
    ni->multiline = ev->multiline;
    // Source between the quotes: up to the closing quote before pos.
    uint64_t close = e->pos;
    while (close > open && t[close - 1] != c) close--;
    ni->src_len = close > open + 1 ? close - open - 2 : 0;
    return 1;
  }
  if ((c == '-' || c == '?' || c == ':') &&
      (e_ws_or_end(t, len, e->pos + 1) || e_is_flow_ind(t[e->pos + 1])))
    return e_fail(e, TANDREL_E_SYNTAX, e->pos, "indicator without a node");
  switch (c) {
  case '|':
  case '>':
  case '@':
  case '`':
  case '%':
  case '#':
  case '!':
  case '&':
    return e_fail(e, TANDREL_E_SYNTAX, e->pos, "unexpected indicator in a flow collection");
  default: break;
  }
  ev->style = TANDREL_STYLE_PLAIN;
  if (flow_plain(e, ev, ni)) return -1;
  e_set_props(ev, props);
  ev->plain = ev->tag.len ? 0 : 1;
  return 1;
}

} // namespace

int e_flow_ws(tdr_engine *e) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  while (e->pos < len) {
    uint8_t c = t[e->pos];
    if (c == ' ' || c == '\t') {
      e->pos++;
    } else if (c == '\n' || c == '\r') {
      e_newline(e);
      if (flow_line_check(e)) return -1;
    } else if (c == '#' && e_comment_at(e, e->pos)) {
      e->pos = e_line_end(e, e->pos);
    } else {
      break;
    }
  }
  return 0;
}

int e_flow(tdr_engine *e, const e_props_t *props_in) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  if (!e->frames) {
    e->frames = static_cast<e_frame *>(tdr_alloc(e->allocator, sizeof(e_frame) * E_MAX_DEPTH));
    if (!e->frames) return e_fail(e, TANDREL_E_NOMEM, e->pos);
  }
  e_frame *frames = e->frames;
  uint32_t fd = 0;
  const int32_t flow_base = e->flow_depth;
  e_props_t props = *props_in;
  if (e_anchor_define(e, &props)) return -1;
  int r = open_frame(e, frames, &fd, &props);
  if (r) return r;
  for (;;) {
    e_frame *f = &frames[fd - 1];
    if (e_flow_ws(e)) return -1;
    if (e->pos >= len) return unclosed(e);
    const uint64_t p = e->pos;
    const uint8_t c = t[p];
    const bool vi = colon_indicator(t, len, p);
    node_info ni{};

    if (c == ']' || c == '}') {
      if ((c == '}') != (f->kind == E_MAP))
        return e_fail(e, TANDREL_E_SYNTAX, p, "mismatched bracket");
      if ((r = end_entry(e, f))) return r;
      tdr_event ev;
      e_event_init(&ev, f->kind ? TANDREL_EVENT_MAPPING_END : TANDREL_EVENT_SEQUENCE_END);
      ev.start_line = ev.end_line = e->line;
      ev.start_column = ev.end_column = e_col(e, p);
      if ((r = emit_now(e, &ev))) return r;
      e->pos = p + 1;
      fd--;
      e->flow_depth--;
      if (fd == 0) {
        e->flow_depth = flow_base;
        if (e->hold_depth > 0) return e_fail(e, TANDREL_E_INTERNAL, e->pos);
        if ((r = e_flush_held(e))) return r;
        e_skip_blanks(e);
        return 0;
      }
      f = &frames[fd - 1];
      ni.collection = 1;
      // fall through to the handling of a finished node
    } else if (c == ',') {
      bool something = f->entry_read || f->pair_open ||
                       (f->kind == E_MAP && f->phase != E_PH_WANT_KEY);
      if (!something) return e_fail(e, TANDREL_E_SYNTAX, p, "empty entry before ','");
      if ((r = end_entry(e, f))) return r;
      f->entry_read = 0;
      f->after_collection = 0;
      e->pos = p + 1;
      continue;
    } else {
      // A new entry of a sequence: hold its events until its end shows
      // whether it is the key of a single-pair mapping.
      if (f->kind == E_SEQ && !f->pair_open && !f->entry_read && f->held_from < 0) {
        f->held_from = static_cast<int32_t>(e->held_count);
        f->entry_line = e->line;
        f->entry_column = e_col(e, p);
        e->hold_depth++;
      }
      if (c == '?' && (e_ws_or_end(t, len, p + 1) || e_is_flow_ind(t[p + 1]))) {
        // An explicit key only starts an entry.
        const bool fresh = f->kind == E_MAP ? (f->phase == E_PH_WANT_KEY && !f->entry_read)
                                            : (!f->pair_open && !f->entry_read);
        if (!fresh) {
          trace_missing(e, f);
          return e_fail(e, TANDREL_E_SYNTAX, p, "missing ',' in flow collection");
        }
        f->explicit_key = 1;
        f->entry_read = 1;
        f->entries++;
        if (f->kind == E_SEQ) {
          if ((r = open_pair(e, f, e->line, e_col(e, p), p))) return r;
          f->phase = E_PH_WANT_KEY;
        }
        e->pos = p + 1;
        continue;
      }
      if (vi) {
        // A ':' with no key before it.
        if (f->kind == E_MAP) {
          if (f->phase == E_PH_AFTER_COLON ||
              (f->phase == E_PH_WANT_KEY && f->entry_read && !f->explicit_key)) {
            trace_missing(e, f);
            return e_fail(e, TANDREL_E_SYNTAX, p, "unexpected ':'");
          }
          if (f->phase == E_PH_WANT_KEY &&
              (r = e_emit_empty(e, nullptr, e->line, e_col(e, p))))
            return r;
          f->phase = E_PH_AFTER_COLON;
        } else if (!f->pair_open) {
          if (f->entry_read) {
            trace_missing(e, f);
            return e_fail(e, TANDREL_E_SYNTAX, p, "unexpected ':'");
          }
          if ((r = open_pair(e, f, e->line, e_col(e, p), p))) return r;
          if ((r = e_emit_empty(e, nullptr, e->line, e_col(e, p)))) return r;
          f->phase = E_PH_AFTER_COLON;
        } else {
          if (f->phase == E_PH_AFTER_COLON || f->phase == E_PH_VALUE_READ)
            return e_fail(e, TANDREL_E_SYNTAX, p, "unexpected ':'");
          if (f->phase == E_PH_WANT_KEY &&
              (r = e_emit_empty(e, nullptr, e->line, e_col(e, p))))
            return r;
          f->phase = E_PH_AFTER_COLON;
        }
        f->entry_read = 1;
        e->pos = p + 1;
        continue;
      }
      if (!can_take_node(f)) {
        trace_missing(e, f);
        return e_fail(e, TANDREL_E_SYNTAX, p, "missing ',' in flow collection");
      }
      tdr_event ev;
      e_props_t np;
      r = e_flow_node(e, &ev, &np, &ni);
      if (r < 0) return r;
      if (r == 2) {
        if (e_anchor_define(e, &np)) return -1;
        if ((r = open_frame(e, frames, &fd, &np))) return r;
        continue;
      }
      if ((r = emit_now(e, &ev))) return r;
    }

    // A node (scalar, alias or nested collection) was read into frame f.
    f->entry_read = 1;
    f->entries++;
    f->after_collection = ni.collection;
    if (e_flow_ws(e)) return -1;
    if (e->pos >= len) return unclosed(e);
    const uint64_t q = e->pos;
    const bool json_like = ni.collection || ni.quoted;
    const bool colon = t[q] == ':' && (json_like || colon_indicator(t, len, q));
    const bool key_pos = f->kind == E_MAP ? f->phase == E_PH_WANT_KEY
                                          : (!f->pair_open || f->phase == E_PH_WANT_KEY);
    if (colon && key_pos) {
      // Only the implicit key of a single pair inside a flow sequence is
      // limited; keys of flow mappings and explicit `? key`s may be any size.
      if (f->kind == E_SEQ && !ni.collection && !f->explicit_key &&
          ni.src_len > (ni.quoted ? E_MAX_KEY - 2 : E_MAX_KEY))
        return e_fail(e, TANDREL_E_KEY_TOO_LONG, q);
      if (f->kind == E_SEQ && !f->pair_open) {
        // The entry is the key of an implicit single-pair mapping, which
        // must lie on one line.
        if (ni.multiline) return e_fail(e, TANDREL_E_SYNTAX, q, "multi-line implicit key");
        if (f->entry_line != e->line)
          return e_fail(e, TANDREL_E_SYNTAX, q + 1, "implicit key and ':' on different lines");
        if ((r = open_pair(e, f, f->entry_line, f->entry_column, q))) return r;
      }
      f->phase = E_PH_AFTER_COLON;
      e->pos = q + 1;
      continue;
    }
    if (f->kind == E_MAP) {
      if (f->phase == E_PH_WANT_KEY)
        f->phase = E_PH_KEY_READ;
      else if (f->phase == E_PH_AFTER_COLON) {
        f->phase = E_PH_WANT_KEY;
        f->explicit_key = 0;
      }
    } else if (f->pair_open) {
      if (f->phase == E_PH_WANT_KEY)
        f->phase = E_PH_KEY_READ;
      else if (f->phase == E_PH_AFTER_COLON)
        f->phase = E_PH_VALUE_READ;
    }
  }
}
