// The fast block scanner (ytape_scan.h): lines in, tape records out.
//
// One pass over the lines. The line-facts kernel gives each line its end,
// its first content byte and its first '#' or ':' (the marker); most lines
// need nothing more, because a key ends at the marker and a value without a
// marker after its key's colon ends at the line end. A level stack records
// the open collections (indentation, kind, whether their opening record is
// written, and a key still waiting for its value). Each line first settles
// the key waiting at the innermost level (its value is the collection this
// line opens, or null), then closes the levels it is less indented than,
// then adds itself to the level at its indentation.
//
// The records are chosen exactly as the engine's lanes choose them for the
// tape sink:
//   - a mapping whose first key has a plain value on its line opens with a
//     mapping-start record and a pair record; with a quoted value, with a
//     mapping-start record and two scalar records;
//   - a mapping whose first key has its value on later lines (or none)
//     opens with a key record (kind 6) that makes the key its first key;
//   - a later key: a pair record for a plain value, else a scalar record for
//     the key and one for the value (null, quoted) or the nested collection;
//   - a sequence opens with its start record and takes item records.
// The same writers as the tape sink's are used, so the tape's bookkeeping
// (node and arena figures, open levels) comes out the same as well.
//
// The checks that keep the scanner on the engine's side of every rule:
//   - a plain value or entry may not continue on a later line: a line after
//     it that is more indented than its key or dash (comment lines too)
//     gives up, whatever it holds;
//   - a line more indented than its level must follow a key whose value is
//     still open; a dedent must land on an open level's indentation; no
//     line may stand left of the root mapping's keys;
//   - texts holding any tab, a carriage return not followed by a line feed,
//     NEL, LS, PS or U+FEFF give up before the first line (one pass of the
//     statistics kernel over the text finds them).
#include "ytape/ytape_scan.h"

#include <cstring>

#include "text/text_ops.h"
#include "ytape/ytape_write.h"

namespace {

// Levels: the root mapping and at most 254 nested collections.
constexpr int kMaxLevels = 255;
// Longest key the engine takes as an implicit key, measured as it does:
// from the key's first byte to its colon.
constexpr uint64_t kMaxKey = 1024;

struct level {
  uint32_t indent;
  uint8_t map;       // 1 mapping, 0 sequence
  uint8_t opened;    // its start record (or a key record) is written
  uint8_t pending;   // a mapping key waits for its value
  uint8_t at_key;    // a sequence standing in its key's column
  tdr_span key;      // the waiting key
};

struct scanner {
  tdr_ytape *t;
  const uint8_t *text;
  uint64_t len;
  const tdr_schema *schema;
  const tdr_text_ops *ops;
  int depth;     // levels in use
  int max_depth; // levels allowed: the caller's nesting limit, at most kMaxLevels
  level lv[kMaxLevels];
  // Indentation a line must not exceed after a scalar that ended a line
  // (-1: no such scalar): a deeper line would continue it.
  int64_t scalar_indent;
  uint64_t stop; // start of the line the scanner gave up on
};

// Bytes that may not start a plain key (whatever follows them).
bool key_first_excluded(uint8_t c) {
  switch (c) {
  case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}':
  case '#': case '&': case '*': case '!': case '|': case '>': case '\'': case '"':
  case '%': case '@': case '`':
    return true;
  default:
    return false;
  }
}

inline bool blank_or_end(const uint8_t *t, uint64_t p, uint64_t end) {
  return p >= end || t[p] == ' ';
}

inline tdr_span span(const uint8_t *t, uint64_t from, uint64_t to) {
  return tdr_span{t + from, to - from};
}

inline uint64_t trim_spaces(const uint8_t *t, uint64_t from, uint64_t to) {
  while (to > from && t[to - 1] == ' ') to--;
  return to;
}

// The end of a plain scalar that starts at `from` on a line ending at `end`
// (a carriage return before the line feed already excluded): before a
// comment and before trailing spaces. ~0 when a ':' followed by a blank or
// the line end lies inside (a key, or a colon YAML would read as one).
// `next` is the first '#' or ':' at or after `from`, or `end`.
uint64_t plain_end(const uint8_t *t, uint64_t from, uint64_t next, uint64_t end) {
  uint64_t p = next;
  while (p < end) {
    const uint8_t c = t[p];
    if (c == ':') {
      if (blank_or_end(t, p + 1, end)) return ~uint64_t{0};
    } else if (c == '#') {
      if (p > from && t[p - 1] == ' ') return trim_spaces(t, from, p);
    }
    p++;
    while (p < end && t[p] != ':' && t[p] != '#') p++;
  }
  return trim_spaces(t, from, end);
}

// A plain value or entry that starts at `vs`: first byte checks. The
// indicators that may start one do so only before a non-blank.
bool plain_first_ok(const uint8_t *t, uint64_t vs, uint64_t end) {
  const uint8_t c = t[vs];
  switch (c) {
  case '-': case '?': case ':':
    return !blank_or_end(t, vs + 1, end);
  case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*':
  case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
    return false;
  default:
    return true;
  }
}

// ---------------------------------------------------------------------------
// Records.

int w_start(scanner *s, bool map) {
  tdr_event e{};
  e.kind = map ? TANDREL_EVENT_MAPPING_START : TANDREL_EVENT_SEQUENCE_START;
  return yt_w_event(s->t, &e);
}

int w_end(scanner *s, bool map) {
  tdr_event e{};
  e.kind = map ? TANDREL_EVENT_MAPPING_END : TANDREL_EVENT_SEQUENCE_END;
  return yt_w_event(s->t, &e);
}

uint8_t resolve(const scanner *s, tdr_span v) {
  return s->schema->resolve(s->schema->user, reinterpret_cast<const char *>(v.ptr), v.len);
}

// A plain key (or entry) as its own scalar record, its tag id resolved.
int w_plain(scanner *s, tdr_span v) {
  return yt_w_scalar(s->t, v, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0, resolve(s, v),
                     TANDREL_STYLE_PLAIN, 1, 0, 1);
}

int w_null(scanner *s) {
  return yt_w_scalar(s->t, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, tdr_span{nullptr, 0},
                     0, TDR_TAG_NULL, TANDREL_STYLE_PLAIN, 1, 0, 1);
}

int w_quoted(scanner *s, tdr_span v, uint8_t style) {
  return yt_w_scalar(s->t, v, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0, TDR_TAG_STR,
                     style, 0, 0, 1);
}

int w_pair(scanner *s, tdr_span key, tdr_span value) {
  tdr_block_value v{};
  v.shape = 2;
  v.value = value;
  v.in_input = 1;
  return yt_w_pair(s->t, key, &v);
}

// The waiting key of level `l` gets a value that is written after it (a
// nested collection or null): the key record opens the mapping when
// nothing of it is written yet, else the key is a scalar record.
int w_waiting_key(scanner *s, level *l) {
  l->pending = 0;
  if (!l->opened) {
    l->opened = 1;
    return yt_w_open(s->t, l->key);
  }
  return w_plain(s, l->key);
}

int push(scanner *s, uint32_t indent, bool map, bool at_key) {
  if (s->depth + 1 >= s->max_depth) return 1;
  level &l = s->lv[s->depth++];
  l.indent = indent;
  l.map = map;
  l.opened = 0;
  l.pending = 0;
  l.at_key = at_key;
  if (!map) {
    l.opened = 1; // a sequence always opens with its start record
    if (w_start(s, false)) return 1;
  }
  return 0;
}

int pop(scanner *s) {
  level &l = s->lv[--s->depth];
  // Every level that reaches here has written its opening: a mapping's
  // first line either wrote it or left a key waiting, and a waiting key is
  // settled before its level can close.
  return w_end(s, l.map);
}

// ---------------------------------------------------------------------------
// Lines.

enum line_kind { KEY_LINE, ENTRY_LINE };

// Settles the innermost level against a content line of kind `k` at
// `indent`: its waiting key, the levels the line closes, the level the line
// belongs to. 0, or 1 to give up.
int place(scanner *s, uint32_t indent, line_kind k) {
  level *top = &s->lv[s->depth - 1];
  if (top->map && top->pending) {
    if (indent > top->indent || (indent == top->indent && k == ENTRY_LINE)) {
      // The line opens the waiting key's value.
      if (w_waiting_key(s, top)) return 1;
      return push(s, indent, k == KEY_LINE, indent == top->indent);
    }
    if (w_waiting_key(s, top) || w_null(s)) return 1;
  }
  while (s->depth > 0 && s->lv[s->depth - 1].indent > indent)
    if (pop(s)) return 1;
  if (s->depth == 0) return 1; // left of the root mapping's keys
  top = &s->lv[s->depth - 1];
  if (top->indent != indent) return 1; // between levels, or deeper
  if (top->map == (k == KEY_LINE)) return 0;
  if (!top->map && top->at_key && k == KEY_LINE) {
    // A sequence in its key's column ends at the next key of that mapping.
    if (pop(s)) return 1;
    return s->lv[s->depth - 1].map ? 0 : 1;
  }
  return 1;
}

// `key:` at [cs, colon) with its value from `vs` on a line ending at `end`.
int key_line(scanner *s, uint32_t indent, uint64_t cs, uint64_t colon, uint64_t end,
             uint64_t next_marker) {
  const uint8_t *t = s->text;
  if (key_first_excluded(t[cs]) || colon - cs > kMaxKey) return 1;
  if (!blank_or_end(t, colon + 1, end)) return 1; // a:b is no key
  const tdr_span key = span(t, cs, trim_spaces(t, cs, colon));
  if (s->depth == 0) {
    // The root mapping, at the first key's column.
    s->depth = 1;
    level &l = s->lv[0];
    l.indent = indent;
    l.map = 1;
    l.opened = l.pending = l.at_key = 0;
  } else if (place(s, indent, KEY_LINE)) {
    return 1;
  }
  level *l = &s->lv[s->depth - 1];
  uint64_t vs = colon + 1;
  while (vs < end && t[vs] == ' ') vs++;
  if (vs >= end || t[vs] == '#') {
    l->pending = 1;
    l->key = key;
    s->scalar_indent = -1;
    return 0;
  }
  const uint8_t c = t[vs];
  if (c == '"' || c == '\'') {
    const uint8_t *close = static_cast<const uint8_t *>(std::memchr(t + vs + 1, c, end - vs - 1));
    if (!close) return 1; // spans lines
    const uint64_t q = static_cast<uint64_t>(close - t);
    if (c == '"' ? std::memchr(t + vs + 1, '\\', q - vs - 1) != nullptr
                 : q + 1 < end && t[q + 1] == '\'')
      return 1; // escapes, or a doubled quote
    uint64_t p = q + 1;
    while (p < end && t[p] == ' ') p++;
    if (p < end && !(t[p] == '#' && p > q + 1)) return 1;
    if (!l->opened) {
      l->opened = 1;
      if (w_start(s, true)) return 1;
    }
    if (w_plain(s, key) ||
        w_quoted(s, span(t, vs + 1, q),
                 c == '"' ? TANDREL_STYLE_DOUBLE_QUOTED : TANDREL_STYLE_SINGLE_QUOTED))
      return 1;
    s->scalar_indent = indent;
    return 0;
  }
  if (!plain_first_ok(t, vs, end)) return 1;
  const uint64_t ve = plain_end(t, vs, next_marker < vs ? vs : next_marker, end);
  if (ve == ~uint64_t{0}) return 1;
  if (!l->opened) {
    l->opened = 1;
    if (w_start(s, true)) return 1;
  }
  if (w_pair(s, key, span(t, vs, ve))) return 1;
  s->scalar_indent = indent;
  return 0;
}

// `- value` with the dash at cs.
int entry_line(scanner *s, uint32_t indent, uint64_t cs, uint64_t end, uint64_t marker) {
  const uint8_t *t = s->text;
  if (s->depth == 0) return 1; // a root sequence
  if (place(s, indent, ENTRY_LINE)) return 1;
  uint64_t vs = cs + 1;
  while (vs < end && t[vs] == ' ') vs++;
  if (vs >= end || !plain_first_ok(t, vs, end)) return 1;
  const uint64_t ve = plain_end(t, vs, marker, end);
  if (ve == ~uint64_t{0} || ve == vs) return 1;
  if (yt_w_item(s->t, span(t, vs, ve), 1)) return 1;
  s->scalar_indent = indent;
  return 0;
}

// Texts with bytes the scanner does not follow the engine on.
bool text_excluded(const tdr_text_ops *ops, const uint8_t *t, uint64_t len) {
  if (ops->contains(t, len, '\t')) return true;
  if (ops->contains(t, len, '\r')) {
    // CR LF line ends are fine; a lone CR is a line break of its own.
    for (const uint8_t *p = t, *e = t + len;
         (p = static_cast<const uint8_t *>(std::memchr(p, '\r', e - p))) != nullptr; p++)
      if (p + 1 >= e || p[1] != '\n') return true;
  }
  if (ops->gate_scan(t, len)) {
    // High bytes: NEL (C2 85), LS and PS (E2 80 A8/A9) and U+FEFF (EF BB BF)
    // are read differently depending on the schema and the road.
    for (uint64_t i = 0; i + 1 < len; i++) {
      const uint8_t c = t[i];
      if (c < 0xC2) continue;
      if (c == 0xC2 && t[i + 1] == 0x85) return true;
      if (i + 2 < len && c == 0xE2 && t[i + 1] == 0x80 && (t[i + 2] & 0xFE) == 0xA8)
        return true;
      if (i + 2 < len && c == 0xEF && t[i + 1] == 0xBB && t[i + 2] == 0xBF) return true;
    }
  }
  return false;
}

int run(scanner *s) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  if (len == 0 || text_excluded(s->ops, t, len)) return 1;
  tdr_ytape *tape = s->t;
  if (yt_w_simple(tape, TANDREL_EVENT_STREAM_START) ||
      yt_w_simple(tape, TANDREL_EVENT_DOCUMENT_START))
    return 1;
  uint64_t pos = 0;
  tdr_line_facts f;
  while (pos < len) {
    s->ops->line_facts(t, len, pos, &f);
    uint64_t end = f.line_end; // at the CR of a CR LF, or the LF
    const uint64_t cs = f.content_start;
    const uint64_t next = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
    if (cs >= end) { // blank
      pos = next;
      continue;
    }
    const uint32_t indent = static_cast<uint32_t>(cs - pos);
    s->stop = pos;
    if (s->scalar_indent >= 0 && indent > s->scalar_indent) return 1; // continues it
    const uint8_t c = t[cs];
    if (c == '#') { // a comment line
      pos = next;
      continue;
    }
    if (indent == 0 && end - cs >= 3 &&
        ((c == '-' && t[cs + 1] == '-' && t[cs + 2] == '-') ||
         (c == '.' && t[cs + 1] == '.' && t[cs + 2] == '.')))
      return 1; // a document marker, or close enough to one
    const uint64_t marker = f.has_marker ? f.marker : end;
    int r;
    if (c == '-' && blank_or_end(t, cs + 1, end)) {
      r = entry_line(s, indent, cs, end, marker);
    } else {
      if (marker >= end || t[marker] != ':') return 1; // no key, or '#' in it
      uint64_t after = marker + 1;
      while (after < end && t[after] != ':' && t[after] != '#') after++;
      r = key_line(s, indent, cs, marker, end, after);
    }
    if (r) {
      s->stop = pos;
      return 1;
    }
    pos = next;
  }
  if (s->depth == 0) return 1; // only comments and blank lines
  if (s->lv[s->depth - 1].map && s->lv[s->depth - 1].pending) return 1;
  while (s->depth > 0)
    if (pop(s)) return 1;
  if (tape->overflow || yt_failed(tape)) return 1;
  if (yt_w_simple(tape, TANDREL_EVENT_DOCUMENT_END) ||
      yt_w_simple(tape, TANDREL_EVENT_STREAM_END))
    return 1;
  return 0;
}

} // namespace

int yt_f_run(tdr_ytape *tape, const tdr_schema *schema, uint32_t max_depth,
             uint64_t *gave_up_at) {
  if (gave_up_at) *gave_up_at = 0;
  if (!tape || tape->count != 0) return 1;
  scanner s;
  s.t = tape;
  s.text = tape->text;
  s.len = tape->text_len;
  s.schema = schema ? schema : &tdr_schema_core12;
  s.ops = tdr_text();
  s.depth = 0;
  s.max_depth = max_depth == 0 || max_depth > kMaxLevels ? kMaxLevels
                                                          : static_cast<int>(max_depth);
  s.scalar_indent = -1;
  s.stop = 0;
  if (run(&s) == 0 && !yt_failed(tape)) return 0;
  if (gave_up_at) *gave_up_at = s.stop;
  return 1;
}
