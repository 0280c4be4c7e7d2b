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
//   - a sequence opens with its start record and takes item records;
//   - `? key` with `: value` on the next line: a scalar record for the key
//     in its open mapping, then a plain scalar record, or a mapping opened
//     at once whose first key is in scalar-record form (as an entry's).
// The same writers as the tape sink's are used, so the tape's bookkeeping
// (node and arena figures, open levels) comes out the same as well.
//
// The checks that keep the scanner on the engine's side of every rule:
//   - a plain value or entry may not continue on a later line: a content
//     line after it that is more indented than its key or dash gives up,
//     whatever it holds (comment lines end a scalar at any indentation);
//   - a line more indented than its level must follow a key whose value is
//     still open; a dedent must land on an open level's indentation; no
//     line may stand left of the root mapping's keys;
//   - texts holding any tab, a carriage return not followed by a line feed,
//     NEL, LS, PS or U+FEFF give up before the first line (one pass of the
//     statistics kernel over the text finds them).
#include "ytape/ytape_scan.h"

#include <cstring>

#include "frame/pool.h"
#include "scalar/json_scalar.h"
#include "text/swar.h"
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
  uint8_t compact;   // a mapping entry of a sequence, before its first value
  uint8_t key_style; // style of the waiting key
  uint8_t key_in;    // 0: the waiting key's text is in the tape's pool
  tdr_span key;      // the waiting key
  tdr_span anchor;   // the anchor of the waiting key's value (empty: none)
  uint32_t anchor_id;
};

// Anchors defined so far, for the aliases that name them: the latest
// definition of a name wins. Documents with more give up.
constexpr int kMaxAnchors = 256;
struct anchor_def {
  tdr_span name;
  uint32_t id;
};

struct scanner {
  tdr_ytape *t;
  const uint8_t *text;
  uint64_t len;
  const tdr_schema *schema;
  const tdr_text_ops *ops;
  int depth;     // levels in use
  int max_depth; // levels allowed: the caller's nesting limit, at most kMaxLevels
  int limit;     // the caller's nesting limit (1 to 1000)
  level lv[kMaxLevels];
  // Indentation a line must not exceed after a scalar that ended a line
  // (-1: no such scalar): a deeper line would continue it.
  int64_t scalar_indent;
  uint64_t stop;   // start of the line the scanner gave up on
  int marker_seen; // the `---` line before the root was met
  uint64_t resume; // where the next line starts, when a line took more (0: the next)
  uint64_t marker; // the current line's first ':' or '#' (its line facts), or its end
  // The facts of one line, kept when a scalar's look at the next line made
  // them, so the main loop does not scan that line again.
  uint64_t facts_pos;
  tdr_line_facts facts;
  int anchors; // definitions so far; the next one is numbered anchors + 1
  anchor_def anchor[kMaxAnchors];
  // A flow collection being read may go on over later lines when this is
  // 0 or more: the column its lines must stay right of (the indentation of
  // the mapping whose value it is). -1: it must close on its line.
  int64_t flow_parent;
  int lenient_flow; // the engine takes flow lines at any indentation
};

// Bytes that may not start a plain key (whatever follows them).
bool key_first_excluded(uint8_t c) {
  switch (c) {
  case '-':
  case '?':
  case ':':
  case ',':
  case '[':
  case ']':
  case '{':
  case '}':
  case '#':
  case '&':
  case '*':
  case '!':
  case '|':
  case '>':
  case '\'':
  case '"':
  case '%':
  case '@':
  case '`': return true;
  default: return false;
  }
}

// Whether a continuation line of a plain scalar starting at t[c] is one
// the scanner leaves to the engine: a comment, or an indicator followed by
// a blank that could be read as a new entry, key or value. Flow
// indicators, quotes, properties and the reserved '@' and '`' only matter
// at a scalar's first byte; on a later line they are text.
inline bool continuation_excluded(const uint8_t *t, uint64_t c, uint64_t len) {
  const uint8_t b = t[c];
  if (b == '#') return true;
  if (b != '-' && b != '?' && b != ':') return false;
  return c + 1 >= len || t[c + 1] == ' ' || t[c + 1] == '\n' || t[c + 1] == '\r';
}

inline bool blank_or_end(const uint8_t *t, uint64_t p, uint64_t end) {
  return p >= end || t[p] == ' ';
}

inline tdr_span span(const uint8_t *t, uint64_t from, uint64_t to) {
  return tdr_span{t + from, to - from};
}

// The first byte in [p, end) that is `a` or `b`, or end; eight bytes a step.
inline uint64_t find2(const uint8_t *t, uint64_t p, uint64_t end, uint8_t a, uint8_t b) {
  using namespace tdr_swar;
  while (p + 8 <= end) {
    const uint64_t m = eq2(load(t + p), rep(a), rep(b));
    if (m) return p + first(m);
    p += 8;
  }
  while (p < end && t[p] != a && t[p] != b) p++;
  return p;
}

// The end of the line holding c (its LF, or the CR of a CR LF: the scanner
// takes no lone CR), or len.
inline uint64_t line_end(const uint8_t *t, uint64_t c, uint64_t len) {
  const void *lf = std::memchr(t + c, '\n', len - c);
  if (!lf) return len;
  const uint64_t e = static_cast<uint64_t>(static_cast<const uint8_t *>(lf) - t);
  return e > c && t[e - 1] == '\r' ? e - 1 : e;
}

// The first byte at or after p (p <= len) that is not a space, or len;
// eight bytes a step while whole words fit in the text.
inline uint64_t skip_spaces(const uint8_t *t, uint64_t p, uint64_t len) {
  using namespace tdr_swar;
  while (p + 8 <= len) {
    const uint64_t m = nonzero(load(t + p) ^ rep(' ')) & k80;
    if (m) return p + first(m);
    p += 8;
  }
  while (p < len && t[p] == ' ') p++;
  return p;
}

// The first ':' or '#' in [p, end), or end; eight bytes a step (the text
// goes on to `len`, so whole words are loaded while they fit in it).
inline uint64_t colon_or_hash(const uint8_t *t, uint64_t p, uint64_t end, uint64_t len) {
  using namespace tdr_swar;
  while (p < end && p + 8 <= len) {
    const uint64_t m = eq2(load(t + p), rep(':'), rep('#'));
    if (m) {
      const uint64_t at = p + first(m);
      return at < end ? at : end;
    }
    p += 8;
  }
  while (p < end && t[p] != ':' && t[p] != '#') p++;
  return p;
}

inline uint64_t trim_spaces(const uint8_t *t, uint64_t from, uint64_t to) {
  while (to > from && t[to - 1] == ' ') to--;
  return to;
}

// The end of a plain scalar that starts at `from` on a line ending at `end`
// (a carriage return before the line feed already excluded): before a
// comment and before trailing spaces. ~0 when a ':' followed by a blank or
// the line end lies inside (a key, or a colon YAML would read as one).
// `next` is the first '#' or ':' at or after `from`, or `end`; the text goes
// on to `len`.
uint64_t plain_end(const uint8_t *t, uint64_t from, uint64_t next, uint64_t end,
                   uint64_t len) {
  uint64_t p = next;
  while (p < end) {
    const uint8_t c = t[p];
    if (c == ':') {
      if (blank_or_end(t, p + 1, end)) return ~uint64_t{0};
    } else if (c == '#') {
      if (p > from && t[p - 1] == ' ') return trim_spaces(t, from, p);
    }
    p = colon_or_hash(t, p + 1, end, len);
  }
  return trim_spaces(t, from, end);
}

// A plain value or entry that starts at `vs`: first byte checks. The
// indicators that may start one do so only before a non-blank.
bool plain_first_ok(const uint8_t *t, uint64_t vs, uint64_t end) {
  const uint8_t c = t[vs];
  switch (c) {
  case '-':
  case '?':
  case ':': return !blank_or_end(t, vs + 1, end);
  case ',':
  case '[':
  case ']':
  case '{':
  case '}':
  case '#':
  case '&':
  case '*':
  case '!':
  case '|':
  case '>':
  case '\'':
  case '"':
  case '%':
  case '@':
  case '`': return false;
  default: return true;
  }
}

// ---------------------------------------------------------------------------
// Records.

int w_start(scanner *s, bool map) {
  // One writer per kind, each folded for its constant.
  return map ? yt_w_bare_collection(s->t, TANDREL_EVENT_MAPPING_START)
             : yt_w_bare_collection(s->t, TANDREL_EVENT_SEQUENCE_START);
}

int w_end(scanner *s, bool map) {
  return map ? yt_w_bare_collection(s->t, TANDREL_EVENT_MAPPING_END)
             : yt_w_bare_collection(s->t, TANDREL_EVENT_SEQUENCE_END);
}

uint8_t resolve(const scanner *s, tdr_span v) {
  return s->schema->resolve(s->schema->user, reinterpret_cast<const char *>(v.ptr), v.len);
}

// A scalar of the text as its own record: plain ones with their tag id
// resolved, quoted ones as strings.
// Flattened: the record writer is specialised for a scalar without tag or
// anchor.
__attribute__((flatten)) int w_scalar(scanner *s, tdr_span v, uint8_t style,
                                      uint8_t in_input = 1) {
  const bool plain = style == TANDREL_STYLE_PLAIN;
  return yt_w_scalar(s->t, v, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0,
                     plain ? resolve(s, v) : TDR_TAG_STR, style, plain ? 1 : 0, 0, in_input);
}

int w_null(scanner *s) {
  return yt_w_scalar(s->t, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0,
                     TDR_TAG_NULL, TANDREL_STYLE_PLAIN, 1, 0, 1);
}

// The mapping of level `l` gets its start record if nothing of it is
// written yet.
int w_opened(scanner *s, level *l) {
  if (l->opened) return 0;
  l->opened = 1;
  return w_start(s, true);
}

// The waiting key of level `l` gets a value that is written after it (a
// nested collection or null): a plain key opens its mapping with a key
// record when nothing of the mapping is written yet; otherwise the mapping
// is open (or opened now) and the key is a scalar record.
int w_waiting_key(scanner *s, level *l) {
  l->pending = 0;
  l->compact = 0;
  if (!l->opened && l->key_style == TANDREL_STYLE_PLAIN) {
    l->opened = 1;
    return yt_w_open(s->t, l->key);
  }
  return w_opened(s, l) || w_scalar(s, l->key, l->key_style, l->key_in);
}

// Opens a level for a collection at `indent`. A sequence is opened by its
// start record at once; a mapping without an anchor waits for its first
// line, which decides between a start record and a key record. An anchored
// collection (`anchor` not empty) is always opened by its start record,
// carrying the anchor, and its first entry is written in scalar-record form.
int push(scanner *s, uint32_t indent, bool map, bool at_key, tdr_span anchor = {nullptr, 0},
         uint32_t id = 0) {
  if (s->depth + 1 >= s->max_depth) return 1;
  level &l = s->lv[s->depth++];
  l.indent = indent;
  l.map = map;
  l.pending = 0;
  l.at_key = at_key;
  l.anchor = tdr_span{nullptr, 0};
  l.compact = anchor.len ? 1 : 0;
  l.opened = !map || anchor.len;
  if (!l.opened) return 0;
  if (!anchor.len && !id) return w_start(s, map);
  tdr_event e{};
  e.kind = map ? TANDREL_EVENT_MAPPING_START : TANDREL_EVENT_SEQUENCE_START;
  e.anchor = anchor;
  e.anchor_id = id;
  return yt_w_event(s->t, &e);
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
// belongs to. 0, or 1 to give up. The common line, the next entry of the
// innermost collection, is settled inline (place), everything else here.
__attribute__((noinline)) int place_other(scanner *s, uint32_t indent, line_kind k) {
  level *top = &s->lv[s->depth - 1];
  if (top->map && top->pending) {
    const bool opens = indent > top->indent || (indent == top->indent && k == ENTRY_LINE);
    if (top->anchor.len) {
      // `key: &name` holds the collection this line opens; the key is a
      // scalar record in its open mapping.
      if (!opens) return 1; // an anchored empty value
      const tdr_span anchor = top->anchor;
      top->pending = 0;
      top->anchor = tdr_span{nullptr, 0};
      top->compact = 0;
      if (w_opened(s, top) || w_scalar(s, top->key, top->key_style, top->key_in)) return 1;
      return push(s, indent, k == KEY_LINE, indent == top->indent, anchor, top->anchor_id);
    }
    if (opens) {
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

__attribute__((always_inline)) inline int place(scanner *s, uint32_t indent, line_kind k) {
  const level *top = &s->lv[s->depth - 1];
  if (!top->pending && top->indent == indent && top->map == (k == KEY_LINE)) return 0;
  return place_other(s, indent, k);
}

// The tape's pool, made on first need; null when memory ran out.
tdr_pool *pool(scanner *s) {
  if (!s->t->pool) s->t->pool = tdr_pool_create(s->t->allocator);
  return s->t->pool;
}

// `n` bytes in the tape's pool; null when memory ran out.
uint8_t *pool_bytes(scanner *s, uint64_t n) {
  return pool(s) ? static_cast<uint8_t *>(tdr_pool_alloc(s->t->pool, n ? n : 1)) : nullptr;
}

inline int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

// The escape whose backslash is at `p` (before `end`): its length, or 0
// when it is one the scanner leaves to the engine (an unknown letter, bad
// or missing hex digits, a surrogate, a code point beyond Unicode).
uint64_t escape_len(const uint8_t *t, uint64_t p, uint64_t end) {
  if (p + 1 >= end) return 0;
  int digits = 0;
  switch (t[p + 1]) {
  case '0':
  case 'a':
  case 'b':
  case 't':
  case 'n':
  case 'v':
  case 'f':
  case 'r':
  case 'e':
  case ' ':
  case '"':
  case '/':
  case '\\':
  case 'N':
  case '_':
  case 'L':
  case 'P': return 2;
  case 'x': digits = 2; break;
  case 'u': digits = 4; break;
  case 'U': digits = 8; break;
  default: return 0;
  }
  if (p + 2 + static_cast<uint64_t>(digits) > end) return 0;
  uint32_t v = 0;
  for (int i = 0; i < digits; i++) {
    const int h = hex_digit(t[p + 2 + static_cast<uint64_t>(i)]);
    if (h < 0) return 0;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  if ((v >= 0xd800 && v <= 0xdfff) || v > 0x10ffff) return 0;
  return 2 + static_cast<uint64_t>(digits);
}

// A quoted scalar whose opening quote is at `q0` on a line ending at `end`:
// the offset of its closing quote, or 0 when it does not close on the line
// or holds an escape the scanner leaves to the engine. *escaped counts the
// doubled quotes ('') of a single-quoted scalar, or the escapes of a
// double-quoted one.
uint64_t quoted_close(const uint8_t *t, uint64_t q0, uint64_t end, uint64_t *escaped) {
  const uint8_t c = t[q0];
  *escaped = 0;
  uint64_t from = q0 + 1;
  if (c == '"') {
    // Most have no escape: the first quote closes them.
    const void *hit = std::memchr(t + from, '"', end - from);
    if (!hit) return 0;
    const uint64_t q = static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - t);
    if (!std::memchr(t + from, '\\', q - from)) return q;
    for (uint64_t p = from; p < end; p++) {
      if (t[p] == '"') return p;
      if (t[p] == '\\') {
        const uint64_t n = escape_len(t, p, end);
        if (!n) return 0;
        ++*escaped;
        p += n - 1;
      }
    }
    return 0;
  }
  for (;;) {
    const void *hit = std::memchr(t + from, c, end - from);
    if (!hit) return 0;
    const uint64_t q = static_cast<uint64_t>(static_cast<const uint8_t *>(hit) - t);
    if (q + 1 < end && t[q + 1] == '\'') {
      ++*escaped;
      from = q + 2;
      continue;
    }
    return q;
  }
}

struct quoted_text {
  tdr_span text;
  uint8_t style;
  uint8_t in_input; // 0: decoded into the tape's pool
  uint64_t close;   // offset of the closing quote
};

// Reads the quoted scalar at `q0`; one with escapes or doubled quotes is
// decoded into the tape's pool, by the engine's own decoder for double
// quotes. 0, or 1 to give up.
int read_quoted(scanner *s, uint64_t q0, uint64_t end, quoted_text *out) {
  const uint8_t *t = s->text;
  uint64_t doubled;
  const uint64_t q = quoted_close(t, q0, end, &doubled);
  if (!q) return 1;
  out->close = q;
  out->style = t[q0] == '"' ? TANDREL_STYLE_DOUBLE_QUOTED : TANDREL_STYLE_SINGLE_QUOTED;
  if (!doubled) {
    out->text = span(t, q0 + 1, q);
    out->in_input = 1;
    return 0;
  }
  if (out->style == TANDREL_STYLE_DOUBLE_QUOTED) {
    tdr_buf b;
    tdr_buf_init(&b, pool(s));
    if (!b.pool) return 1;
    tdr_buf_reserve(&b, q - q0);
    finish_double_body(t, q0 + 1, q, 0, &b);
    if (b.failed) return 1;
    tdr_buf_trim(&b);
    out->text = tdr_span{b.data ? b.data : reinterpret_cast<const uint8_t *>(""), b.len};
    out->in_input = 0;
    return 0;
  }
  uint8_t *buf = pool_bytes(s, q - q0 - 1 - doubled);
  if (!buf) return 1;
  uint64_t o = 0;
  for (uint64_t p = q0 + 1; p < q; p++) {
    buf[o++] = t[p];
    if (t[p] == '\'') p++;
  }
  out->text = tdr_span{buf, o};
  out->in_input = 0;
  return 0;
}

// Only blanks, or blanks and a comment, from `p` to the line end.
bool rest_is_empty(const uint8_t *t, uint64_t p, uint64_t end) {
  const uint64_t from = p;
  while (p < end && t[p] == ' ') p++;
  return p >= end || (t[p] == '#' && p > from);
}

// A quoted scalar at `q0` that does not close on its line (ending at
// `end`), the value of a key or an entry whose line is indented `n`: its
// lines are folded as YAML folds quoted lines (trailing blanks of a line and
// leading blanks of the next go; one line break becomes a space, each empty
// line a line feed) into the tape's pool. *resume is the start of the line
// after the closing quote. A double-quoted text is decoded, folds and
// escapes alike, by the engine's own decoder. 0, or 1 to give up: a
// continuation line not indented past `n`, no closing quote, or more than
// blanks and a comment after it.
int quoted_lines(scanner *s, uint64_t q0, uint64_t end, uint32_t n, quoted_text *out,
                 uint64_t *resume) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  const uint8_t qc = t[q0];
  // The stops of a quoted line: its quote, and a backslash in double quotes.
  const uint8_t qb = qc == '"' ? '\\' : qc;
  // The first line holds no closing quote.
  for (uint64_t p = q0 + 1;;) {
    p = find2(t, p, end, qc, qb);
    if (p >= end) break;
    if (qc == '"' && t[p] == '\\') {
      if (p + 1 >= end) break; // an escaped line break
      const uint64_t el = escape_len(t, p, end);
      if (!el) return 1; // the engine's error to report
      p += el;
      continue;
    }
    if (qc == '"' || p + 1 >= end || t[p + 1] != '\'') return 1;
    p += 2; // a doubled quote
  }
  uint8_t *buf = nullptr;
  uint64_t o = 0, close = 0, after = 0;
  // Pass 0 finds the closing quote and the size, pass 1 writes the text.
  for (int pass = 0; pass < 2; pass++) {
    uint64_t seg = q0 + 1, seg_end = end; // the first line's text
    while (seg_end > seg && t[seg_end - 1] == ' ') seg_end--;
    uint64_t written = 0;
    auto put = [&](uint64_t from, uint64_t to) {
      if (qc == '"' || !std::memchr(t + from, '\'', to - from)) { // copied as it is
        if (pass == 1) std::memcpy(buf + written, t + from, to - from);
        written += to - from;
        return;
      }
      for (uint64_t p = from; p < to; p++) {
        if (pass == 1) buf[written] = t[p];
        written++;
        if (qc == '\'' && t[p] == '\'') p++; // one of a doubled pair
      }
    };
    put(seg, seg_end);
    uint64_t q = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
    uint64_t empty = 0;
    for (;;) {
      if (q >= len) return 1; // never closed
      const uint64_t c = skip_spaces(t, q, len);
      const uint64_t le = line_end(t, c, len);
      if (c == le) { // an empty line
        empty++;
        q = le < len ? le + (t[le] == '\r' ? 2 : 1) : len;
        continue;
      }
      if (c - q <= n) return 1; // not indented past its key or dash
      // This line's text, up to the closing quote when it holds one.
      uint64_t e = c, found = 0;
      for (;;) {
        e = find2(t, e, le, qc, qb);
        if (e >= le) break;
        if (qc == '"' && t[e] == '\\') {
          if (e + 1 >= le) break; // an escaped line break
          const uint64_t el = escape_len(t, e, le);
          if (!el) return 1;
          e += el;
          continue;
        }
        if (qc == '\'' && e + 1 < le && t[e + 1] == '\'') {
          e += 2; // a doubled quote
          continue;
        }
        found = 1;
        break;
      }
      if (pass == 1) {
        if (empty == 0) buf[written] = ' ';
        for (uint64_t i = 0; i < empty; i++) buf[written + i] = '\n';
      }
      written += empty ? empty : 1;
      empty = 0;
      if (found) {
        put(c, e);
        close = e;
        after = le < len ? le + (t[le] == '\r' ? 2 : 1) : len;
        if (!rest_is_empty(t, e + 1, le)) return 1;
        break;
      }
      uint64_t to = le;
      while (to > c && t[to - 1] == ' ') to--;
      put(c, to);
      q = after = le < len ? le + (t[le] == '\r' ? 2 : 1) : len;
    }
    if (pass == 0 && qc == '"') break;
    if (pass == 0) {
      buf = pool_bytes(s, written ? written : 1);
      if (!buf) return 1;
    }
    o = written;
  }
  if (qc == '"') {
    tdr_buf b;
    tdr_buf_init(&b, pool(s));
    if (!b.pool) return 1;
    tdr_buf_reserve(&b, close - q0);
    finish_double_body(t, q0 + 1, close, 1, &b);
    if (b.failed) return 1;
    tdr_buf_trim(&b);
    buf = const_cast<uint8_t *>(b.data ? b.data : reinterpret_cast<const uint8_t *>(""));
    o = b.len;
  }
  out->text = tdr_span{buf, o};
  out->in_input = 0;
  out->close = close;
  out->style = qc == '"' ? TANDREL_STYLE_DOUBLE_QUOTED : TANDREL_STYLE_SINGLE_QUOTED;
  *resume = after;
  return 0;
}


// A block scalar whose indicator is at `hs` (on a line ending at `end`),
// the value of a key at indentation `n`: its text is built in the tape's
// pool exactly as YAML's literal (`|`) or folded (`>`) style gives it, with
// clip, strip (`-`) or keep (`+`) chomping. *resume is the start of the
// first line after it. 0, or 1 to give up: an indentation indicator, a
// header with more than a comment after it, no content line, a leading
// empty line more indented than the content, a blank line holding more
// spaces than the content's indentation, an empty result.
int block_scalar(scanner *s, uint64_t hs, uint64_t end, uint32_t n, tdr_span *out,
                 uint8_t *style, uint64_t *resume) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  const bool folded = t[hs] == '>';
  uint64_t p = hs + 1;
  const uint8_t chomp = p < end && (t[p] == '-' || t[p] == '+') ? t[p++] : 0;
  if (!rest_is_empty(t, p, end)) return 1;
  // The lines of the block: from the header's next line to the first
  // content line indented less than the content.
  const uint64_t first = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
  uint64_t ci = 0, lead = 0, q = first;
  while (q < len) {
    const uint64_t c = skip_spaces(t, q, len);
    if (c < len && t[c] != '\n' && t[c] != '\r') {
      ci = c - q;
      break;
    }
    if (c - q > lead) lead = c - q;
    if (c >= len) break;
    q = c + (t[c] == '\r' ? 2 : 1);
  }
  if (ci <= n || lead > ci) return 1;
  // The lines of the region, found once: a line break is a LF, or the CR
  // of a CR LF (the scanner takes no lone CR). The first lines' bounds are
  // kept for the pass that writes the text; a longer block finds the rest
  // again.
  constexpr uint32_t kKept = 128;
  uint32_t content[kKept], ends[kKept];
  uint32_t kept = 0;
  auto after_break = [t, len](uint64_t e) {
    return e < len ? e + (t[e] == '\r' ? 2 : 1) : len;
  };
  // Every byte of the region, plus a final line feed, bounds the text.
  uint64_t stop = first;
  for (q = first; q < len;) {
    const uint64_t c = skip_spaces(t, q, len);
    const bool empty = c >= len || t[c] == '\n' || t[c] == '\r';
    if (!empty && c - q < ci) break; // the line after the block
    if (empty && c - q > ci) return 1;
    const uint64_t e = empty ? c : line_end(t, c, len);
    if (kept < kKept) {
      content[kept] = static_cast<uint32_t>(c);
      ends[kept] = static_cast<uint32_t>(e);
      kept++;
    }
    q = after_break(e);
    stop = q;
  }
  uint8_t *buf = pool_bytes(s, stop - first + 1);
  if (!buf) return 1;
  uint64_t o = 0;
  uint64_t breaks = 0;      // line breaks not yet written
  bool have = false;        // a content line was written
  bool prev_spaced = false; // the last content line began with a blank
  uint32_t line = 0;
  for (q = first; q < stop; line++) {
    uint64_t c, e;
    if (line < kept) {
      c = content[line];
      e = ends[line];
    } else {
      c = skip_spaces(t, q, stop);
      e = c < stop && t[c] != '\n' && t[c] != '\r' ? line_end(t, c, len) : c;
    }
    const uint64_t next = after_break(e);
    if (c == e) { // an empty line
      breaks++;
      q = next;
      continue;
    }
    const uint64_t from = q + ci;
    const bool spaced = t[from] == ' ';
    if (have) {
      // The breaks since the last content line: a single break between two
      // lines of text folds into a space; before, after or between spaced
      // lines, and in literal style, every break is kept; otherwise the
      // first break is dropped and each empty line gives a line feed.
      if (folded && !spaced && !prev_spaced) {
        if (breaks == 1)
          buf[o++] = ' ';
        else
          for (uint64_t i = 1; i < breaks; i++) buf[o++] = '\n';
      } else {
        for (uint64_t i = 0; i < breaks; i++) buf[o++] = '\n';
      }
    } else {
      for (uint64_t i = 0; i < breaks; i++) buf[o++] = '\n'; // leading empty lines
    }
    std::memcpy(buf + o, t + from, e - from);
    o += e - from;
    have = true;
    prev_spaced = spaced;
    breaks = e < len ? 1 : 0; // the break after this line (none at the end of the text)
    q = next;
  }
  // Chomping: the last content line's break and the empty lines after it.
  if (chomp == '+') {
    for (uint64_t i = 0; i < breaks; i++) buf[o++] = '\n';
  } else if (chomp == 0) {
    buf[o++] = '\n';
  }
  if (o == 0) return 1;
  *out = tdr_span{buf, o};
  *style = folded ? TANDREL_STYLE_FOLDED : TANDREL_STYLE_LITERAL;
  *resume = stop;
  return 0;
}

// The line facts of the line starting at `pos`, through the one-line cache.
inline const tdr_line_facts &facts_at(scanner *s, uint64_t pos) {
  if (s->facts_pos != pos) {
    s->ops->line_facts(s->text, s->len, pos, &s->facts);
    s->facts_pos = pos;
  }
  return s->facts;
}

// A plain scalar whose first line runs from `vs` to `ve` (before a comment
// when `commented`) on a line ending at `end`, with the lines after it that
// continue it: lines more indented than `n` (the indentation of its key or
// dash) that are not comment lines. One line stays a span of the text;
// several are folded into the tape's pool as YAML folds plain scalars (a
// single break becomes a space, each empty line a line feed), and *resume is
// set after the last of them. 0, or 1 to give up: a continuation after a
// comment, one that starts with an indicator or holds a ':' that would make
// a key, or `multi` 0 and more than one line.
//
// The lines after the first are read out of line (plain_lines): most
// scalars are followed by a line that is not indented deeper, or by a
// comment line, which settles it with the next line's facts (the main loop
// then takes them from the cache) at the call.
__attribute__((noinline)) int plain_lines(scanner *s, uint64_t vs, uint64_t ve, bool commented,
                                          uint64_t end, uint32_t n, bool multi, tdr_span *out,
                                          uint8_t *in_input) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  uint8_t *buf = nullptr;
  uint64_t o = 0, stop = 0;
  // Pass 0 finds the lines and their extent, pass 1 writes the text.
  for (int pass = 0; pass < 2; pass++) {
    bool comment = commented;
    uint64_t q = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
    uint64_t blank = 0;
    bool any = false;
    if (pass == 1) {
      std::memcpy(buf, t + vs, ve - vs);
      o = ve - vs;
    }
    while (q < len) {
      const uint64_t c = skip_spaces(t, q, len);
      if (c >= len || t[c] == '\n' || t[c] == '\r') { // an empty line
        if (c >= len) break;
        blank++;
        q = c + (t[c] == '\r' ? 2 : 1);
        continue;
      }
      if (c - q <= n || t[c] == '#') break; // not a continuation
      if (comment || !multi || continuation_excluded(t, c, len)) return 1;
      uint64_t e = c;
      uint64_t cut = ~uint64_t{0};
      for (;;) { // the line's ':', '#' and break, eight bytes a step
        using namespace tdr_swar;
        uint64_t m = 0;
        while (e + 8 <= len) {
          const uint64_t w = load(t + e);
          m = eq2(w, rep(':'), rep('#')) | eq2(w, rep('\n'), rep('\r'));
          if (m) break;
          e += 8;
        }
        if (m) {
          e += first(m);
        } else {
          while (e < len && t[e] != ':' && t[e] != '#' && t[e] != '\n' && t[e] != '\r') e++;
        }
        if (e >= len || t[e] == '\n' || t[e] == '\r') break;
        if (t[e] == ':') {
          if (e + 1 >= len || t[e + 1] == ' ' || t[e + 1] == '\n' || t[e + 1] == '\r')
            return 1; // a key inside the scalar
        } else if (t[e - 1] == ' ' && cut == ~uint64_t{0}) {
          cut = e; // a comment
        }
        e++;
      }
      const uint64_t to = trim_spaces(t, c, cut == ~uint64_t{0} ? e : cut);
      if (cut != ~uint64_t{0}) comment = true;
      if (pass == 1) {
        if (blank == 0) buf[o++] = ' ';
        for (uint64_t i = 0; i < blank; i++) buf[o++] = '\n';
        std::memcpy(buf + o, t + c, to - c);
        o += to - c;
      }
      any = true;
      blank = 0;
      q = e < len ? e + (t[e] == '\r' ? 2 : 1) : len;
      stop = q;
    }
    if (!any) return 0; // one line
    if (pass == 0) {
      buf = pool_bytes(s, stop - vs);
      if (!buf) return 1;
    }
  }
  *out = tdr_span{buf, o};
  *in_input = 0;
  s->resume = stop;
  return 0;
}

__attribute__((always_inline)) inline int plain_scalar(scanner *s, uint64_t vs, uint64_t ve,
                                                       bool commented, uint64_t end,
                                                       uint32_t n, bool multi, tdr_span *out,
                                                       uint8_t *in_input) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  *out = span(t, vs, ve);
  *in_input = 1;
  const uint64_t next = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
  if (next >= len) return 0;
  const tdr_line_facts &f = facts_at(s, next);
  if (f.content_start < f.line_end &&
      (f.content_start - next <= n || t[f.content_start] == '#'))
    return 0;
  return plain_lines(s, vs, ve, commented, end, n, multi, out, in_input);
}

// The end of an anchor or alias name that starts at `p`: names of the
// common letters only (letters, digits, '_', '-', '.'), ending at a blank or
// the line end; 0 for anything else (an empty name, a flow indicator or
// another byte the scanner leaves to the engine).
uint64_t name_end(const uint8_t *t, uint64_t p, uint64_t end) {
  const uint64_t from = p;
  while (p < end) {
    const uint8_t c = t[p];
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
    } else if ((c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
    } else {
      break;
    }
    p++;
  }
  if (p == from || (p < end && t[p] != ' ')) return 0;
  return p;
}

// Numbers a new anchor definition; 0 when the table is full.
uint32_t define_anchor(scanner *s, tdr_span name) {
  if (s->anchors >= kMaxAnchors) return 0;
  anchor_def &d = s->anchor[s->anchors++];
  d.name = name;
  d.id = static_cast<uint32_t>(s->anchors);
  return d.id;
}

// The number of the latest definition of `name`; 0 when there is none.
uint32_t find_anchor(const scanner *s, tdr_span name) {
  for (int i = s->anchors - 1; i >= 0; i--) {
    const anchor_def &d = s->anchor[i];
    if (d.name.len == name.len && std::memcmp(d.name.ptr, name.ptr, name.len) == 0)
      return d.id;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Flow collections on one line.

// Bytes that end a plain scalar in a flow collection, or may not appear in
// one the scanner writes: the flow indicators, '#', and the property and
// block indicators.
inline bool flow_stop(uint8_t c) {
  switch (c) {
  case ',':
  case '[':
  case ']':
  case '{':
  case '}':
  case '#':
  case '&':
  case '*':
  case '!':
  case '|':
  case '>':
  case '?':
  case '\'':
  case '"':
  case '%':
  case '@':
  case '`': return true;
  default: return false;
  }
}

// The bytes a plain flow scalar stops at or must look past: flow_stop's
// and ':'. One table load a byte.
struct flow_marks {
  bool stop_or_colon[256];
};
constexpr flow_marks make_flow_marks() {
  flow_marks m{};
  for (const char c : ",[]{}#&*!|>?'\"%@`:") m.stop_or_colon[static_cast<uint8_t>(c)] = true;
  return m;
}
constexpr flow_marks kFlowMarks = make_flow_marks();

// Bytes of w that can be no mark of flow_marks: ASCII letters, digits, '-',
// '.', '/', '_', and bytes above 0x7F, which make up most plain flow
// scalars. Each range is tested on the low seven bits, where adding to a
// byte cannot carry into the next; bit 7 of w marks the high bytes.
inline uint64_t flow_plain_bytes(uint64_t w) {
  using namespace tdr_swar;
  const uint64_t x = w & k7f;
  const uint64_t l = x | rep(0x20); // letters folded to lower case
  const uint64_t letter = (l + rep(0x80 - 'a')) & ~(l + rep(0x7F - 'z'));
  const uint64_t digit = (x + rep(0x80 - '-')) & ~(x + rep(0x7F - '9')); // "-./0-9"
  return (letter | digit | eq(w, rep('_')) | w) & k80;
}

// One scalar of a flow collection at `p` (before `end`): its text, style
// and the offset after it. A plain one may hold ':' only before a byte that
// continues it; 0, or 1 to give up.
int flow_scalar(scanner *s, uint64_t p, uint64_t end, tdr_span *v, uint8_t *style,
                uint8_t *in_input, uint64_t *after) {
  const uint8_t *t = s->text;
  const uint8_t c = t[p];
  if (c == '"' || c == '\'') {
    quoted_text q;
    if (read_quoted(s, p, end, &q)) return 1;
    *v = q.text;
    *style = q.style;
    *in_input = q.in_input;
    *after = q.close + 1;
    return 0;
  }
  if (flow_stop(c) || c == ':' || c == '-' || c == ' ') return 1;
  uint64_t e = p;
  for (;;) {
    // Eight bytes a step while they are all plain bytes, then the byte
    // that ended the step (or one of the last seven) through the table.
    while (e + 8 <= end) {
      const uint64_t other = ~flow_plain_bytes(tdr_swar::load(t + e)) & tdr_swar::k80;
      if (other) {
        e += tdr_swar::first(other);
        break;
      }
      e += 8;
    }
    if (e >= end) break;
    const uint8_t b = t[e];
    if (kFlowMarks.stop_or_colon[b] &&
        (b != ':' || e + 1 >= end || t[e + 1] == ' ' || flow_stop(t[e + 1])))
      break;
    e++;
  }
  const uint64_t to = trim_spaces(t, p, e);
  *v = span(t, p, to);
  *style = TANDREL_STYLE_PLAIN;
  *in_input = 1;
  *after = e;
  return 0;
}

// A scalar of a flow collection as a scalar event: the form the engine's
// flow parser gives scalars it held while an enclosing sequence's entry
// could still turn out to be a single pair.
int w_event_scalar(scanner *s, tdr_span v, uint8_t style, uint8_t in) {
  tdr_event ev{};
  ev.kind = TANDREL_EVENT_SCALAR;
  ev.value = v;
  ev.style = style;
  ev.plain = style == TANDREL_STYLE_PLAIN;
  ev.in_input = in;
  ev.tag_id = ev.plain ? resolve(s, v) : TDR_TAG_STR;
  return yt_w_event(s->t, &ev);
}

// An alias `*name` at `p` as an entry or a value of a flow collection: its
// event, with *after past the name. The name is one of the common letters
// (as name_end takes them) ending at a blank, ',', ']', '}' or the line end.
// 0, or 1 to give up (any other name, or one no anchor defined so far).
int flow_alias(scanner *s, uint64_t p, uint64_t end, uint64_t *after) {
  const uint8_t *t = s->text;
  uint64_t q = p + 1;
  while (q < end) {
    const uint8_t c = t[q];
    if (!(((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '-' || c == '.'))
      break;
    q++;
  }
  if (q == p + 1 || (q < end && t[q] != ' ' && t[q] != ',' && t[q] != ']' && t[q] != '}'))
    return 1;
  const tdr_span name = span(t, p + 1, q);
  const uint32_t id = find_anchor(s, name);
  if (!id) return 1; // an alias the engine reports
  tdr_event ev{};
  ev.kind = TANDREL_EVENT_ALIAS;
  ev.value = name;
  ev.in_input = 1;
  ev.anchor_id = id;
  if (yt_w_event(s->t, &ev)) return 1;
  *after = q;
  return 0;
}

// Moves *p past the blanks between two tokens of a flow collection, and
// past a comment and the line end behind them when the collection may go on
// over later lines (s->flow_parent >= 0), to the next content byte; *end
// follows to the end of the line *p is then on. Blank and comment lines are
// skipped; a content line must stand right of the collection's block parent
// (unless flow lines are lenient) and may not begin with a document marker.
// 0, or 1 to give up (the line ends where the collection may not go on, or
// the text ends).
int flow_gap(scanner *s, uint64_t *p, uint64_t *end) {
  const uint8_t *t = s->text;
  uint64_t q = *p, e = *end;
  for (;;) {
    const uint64_t from = q;
    while (q < e && t[q] == ' ') q++;
    if (q < e && !(t[q] == '#' && (q > from || (q > 0 && t[q - 1] == ' ')))) break;
    if (s->flow_parent < 0) return 1;
    // A comment or the line end: on to the next line with content.
    uint64_t ls = e < s->len ? e + (t[e] == '\r' ? 2 : 1) : s->len;
    for (;;) {
      if (ls >= s->len) return 1; // the collection never closes
      const void *lf = std::memchr(t + ls, '\n', s->len - ls);
      uint64_t le = lf ? static_cast<uint64_t>(static_cast<const uint8_t *>(lf) - t) : s->len;
      if (le > ls && t[le - 1] == '\r') le--;
      uint64_t c = ls;
      while (c < le && t[c] == ' ') c++;
      if (c < le && t[c] != '#') {
        if (c == ls && le - ls >= 3 &&
            ((t[c] == '-' && t[c + 1] == '-' && t[c + 2] == '-') ||
             (t[c] == '.' && t[c + 1] == '.' && t[c + 2] == '.')))
          return 1; // a document marker, or close enough to one
        if (!s->lenient_flow && static_cast<int64_t>(c - ls) <= s->flow_parent) return 1;
        q = c;
        e = le;
        break;
      }
      ls = le < s->len ? le + (t[le] == '\r' ? 2 : 1) : s->len;
    }
  }
  *p = q;
  *end = e;
  return 0;
}

// The events the engine's flow parser gives a collection at `open`: a
// sequence of scalars and sequences, or a mapping of scalar keys and values,
// where entries and values may be collections of the same kinds. Sequence
// entries go as scalar events, mapping entries as scalar records (the two
// lanes the parser uses for them), except inside a sequence (`held`), where
// the parser holds them and gives them as events. The collection closes on
// the line ending at *end, or on a later one when s->flow_parent allows (a
// line may then break after an opening bracket, a comma, a quoted scalar,
// an alias or a nested collection, with comments between tokens); *end
// becomes the end of the closing bracket's line. *close is the offset of the
// closing bracket; `room` the levels it may open. 0, or 1 to give up
// (anything else: properties, empty or implicit entries, mappings inside
// sequences, a key or a plain scalar that a line break follows).
int flow_events(scanner *s, uint64_t open, uint64_t *endp, int room, uint64_t *close,
                bool held = false) {
  const uint8_t *t = s->text;
  const bool map = t[open] == '{';
  if (room < 1) return 1;
  if (map ? yt_w_bare_collection(s->t, TANDREL_EVENT_MAPPING_START, true)
          : yt_w_bare_collection(s->t, TANDREL_EVENT_SEQUENCE_START, true))
    return 1;
  const uint8_t closer = map ? '}' : ']';
  uint64_t p = open + 1;
  uint64_t end = *endp;
  if (flow_gap(s, &p, &end)) return 1;
  if (t[p] == closer) goto closed; // empty
  for (;;) {
    // An entry, then ',' and the next entry, or the closing bracket.
    if (!map && (t[p] == '[' || t[p] == '{')) {
      uint64_t inner;
      if (flow_events(s, p, &end, room - 1, &inner, true)) return 1;
      p = inner + 1;
      while (p < end && t[p] == ' ') p++;
      if (p < end && t[p] == ':') return 1; // a single pair in a sequence
    } else if (!map && t[p] == '*') {
      if (flow_alias(s, p, end, &p)) return 1;
      while (p < end && t[p] == ' ') p++;
      if (p < end && t[p] == ':') return 1; // a single pair in a sequence
    } else {
      tdr_span v;
      uint8_t style, in;
      uint64_t after;
      if (flow_scalar(s, p, end, &v, &style, &in, &after)) return 1;
      bool plain = style == TANDREL_STYLE_PLAIN;
      p = after;
      while (p < end && t[p] == ' ') p++;
      if (map) {
        if (p >= end || t[p] != ':' || p + 1 >= end || t[p + 1] != ' ') return 1;
        if (held ? w_event_scalar(s, v, style, in) : w_scalar(s, v, style, in)) return 1;
        p += 2;
        while (p < end && t[p] == ' ') p++;
        if (p >= end) return 1;
        plain = false;
        if (t[p] == '[' || t[p] == '{') { // a collection as the value
          uint64_t inner;
          if (flow_events(s, p, &end, room - 1, &inner, held)) return 1;
          p = inner + 1;
        } else if (t[p] == '*') {
          if (flow_alias(s, p, end, &p)) return 1;
        } else {
          if (flow_scalar(s, p, end, &v, &style, &in, &after) ||
              (held ? w_event_scalar(s, v, style, in) : w_scalar(s, v, style, in)))
            return 1;
          plain = style == TANDREL_STYLE_PLAIN;
          p = after;
        }
      } else {
        if (p < end && t[p] == ':') return 1; // a single pair in a sequence
        if (w_event_scalar(s, v, style, in)) return 1;
      }
      // A plain scalar at its line's end might go on over the next line.
      if (plain && s->flow_parent >= 0) {
        uint64_t q = p;
        while (q < end && t[q] == ' ') q++;
        if (q >= end) return 1;
      }
    }
    if (flow_gap(s, &p, &end)) return 1;
    if (t[p] == closer) break;
    if (t[p] != ',') return 1;
    p++;
    if (flow_gap(s, &p, &end)) return 1;
    if (t[p] == ',') return 1; // a double comma
    if (t[p] == closer) break; // a trailing comma
  }
closed:
  if (map ? yt_w_bare_collection(s->t, TANDREL_EVENT_MAPPING_END)
          : yt_w_bare_collection(s->t, TANDREL_EVENT_SEQUENCE_END))
    return 1;
  *close = p;
  *endp = end;
  return 0;
}

// Whether the lines after the one ending at `end`, up to the one holding
// `close`, are lines the engine takes inside a flow collection: right of the
// block parent (unless flow lines are lenient) and no document marker.
// *close_end receives the end of the closing bracket's line.
bool flow_lines_ok(const scanner *s, uint64_t end, uint64_t close, uint64_t *close_end) {
  const uint8_t *t = s->text;
  uint64_t e = end;
  while (e < close) {
    const uint64_t ls = e + (t[e] == '\r' ? 2 : 1);
    const void *lf = std::memchr(t + ls, '\n', s->len - ls);
    e = lf ? static_cast<uint64_t>(static_cast<const uint8_t *>(lf) - t) : s->len;
    if (e > ls && t[e - 1] == '\r') e--;
    uint64_t c = ls;
    while (c < e && t[c] == ' ') c++;
    if (c >= e) continue;
    if (c == ls && e - ls >= 3 &&
        ((t[c] == '-' && t[c + 1] == '-' && t[c + 2] == '-') ||
         (t[c] == '.' && t[c + 1] == '.' && t[c + 2] == '.')))
      return false;
    if (!s->lenient_flow && static_cast<int64_t>(c - ls) <= s->flow_parent) return false;
  }
  *close_end = e;
  return true;
}

// A flow collection at `vs` as a node of the innermost level: recorded
// whole by the flow classifier where the engine offers it to the tape sink
// (24 bytes or more from the end of the text), else written as the flow
// parser's events. It must close on its line with nothing after it, or,
// when `parent` is 0 or more (the column its later lines must stay right
// of), on a later line; the next line to read is then set in s->resume.
// Whether the JSON walker could take the first token of the collection
// whose bracket is at `open`: after spaces, a bracket, a quote, a digit,
// '-' or the first letter of a literal (or a byte the walker reads as white
// space). Any other byte stops the walker at once, so the classifier
// declines without a walk.
bool json_first_token(const uint8_t *t, uint64_t open, uint64_t len) {
  uint64_t p = open + 1;
  while (p < len && t[p] == ' ') p++;
  if (p >= len) return false;
  switch (t[p]) {
  case '"':
  case '[':
  case ']':
  case '{':
  case '}':
  case '-':
  case 't':
  case 'f':
  case 'n':
  case '\t':
  case '\n':
  case '\r': return true;
  default: return t[p] >= '0' && t[p] <= '9';
  }
}

int flow_value(scanner *s, uint64_t vs, uint64_t end, int64_t parent = -1) {
  const uint8_t *t = s->text;
  const int room = s->limit - s->depth;
  uint64_t close = 0;
  const uint64_t line_end = end;
  bool recorded = false;
  s->flow_parent = parent;
  if (s->len - vs >= 24 && json_first_token(t, vs, s->len)) {
    const int r = yt_flow_classify_record(s->t, t, vs, s->len, tdr_span{nullptr, 0},
                                          tdr_span{nullptr, 0}, 0, static_cast<uint32_t>(room),
                                          &close);
    if (r < 0 || r == 2) return 1;
    if (r == 1) {
      if (yt_on_flow_commit(s->t) != 1) return 1;
      recorded = true;
      if (close >= end && (parent < 0 || !flow_lines_ok(s, end, close, &end))) return 1;
    }
  }
  if (!recorded && flow_events(s, vs, &end, room, &close)) return 1;
  if (!rest_is_empty(t, close + 1, end)) return 1;
  if (end != line_end) s->resume = end < s->len ? end + (t[end] == '\r' ? 2 : 1) : s->len;
  return 0;
}

// A key of the text: where its bytes are and how it was written.
struct key_text {
  tdr_span text;
  uint8_t style;
  uint8_t in_input;
};

// The value of a key whose colon is at `colon`, written into level `l` (a
// mapping, already placed) after the key `key`.
int value(scanner *s, level *l, uint32_t indent, const key_text &key, uint64_t colon,
          uint64_t end) {
  const uint8_t *t = s->text;
  uint64_t vs = colon + 1;
  while (vs < end && t[vs] == ' ') vs++;
  if (vs >= end || t[vs] == '#') {
    l->pending = 1;
    l->key = key.text;
    l->key_style = key.style;
    l->key_in = key.in_input;
    s->scalar_indent = -1;
    return 0;
  }
  const uint8_t c = t[vs];
  const bool compact = l->compact;
  l->compact = 0;
  const bool pair = key.style == TANDREL_STYLE_PLAIN && key.in_input && !compact;
  if (c == '&' || c == '*') {
    // `key: &name value`, `key: &name` before a collection, `key: *name`.
    const uint64_t ne = name_end(t, vs + 1, end);
    if (!ne) return 1;
    const tdr_span name = span(t, vs + 1, ne);
    tdr_block_value bv{};
    bv.in_input = 1;
    if (c == '*') {
      if (!pair || !rest_is_empty(t, ne, end)) return 1;
      bv.shape = TDR_BLOCK_ALIAS;
      bv.value = name;
      bv.anchor_id = find_anchor(s, name);
      if (!bv.anchor_id) return 1; // an alias the engine reports
    } else {
      uint64_t p = ne;
      while (p < end && t[p] == ' ') p++;
      const uint32_t id = define_anchor(s, name);
      if (!id) return 1;
      if (p >= end || t[p] == '#') {
        l->pending = 1;
        l->key = key.text;
        l->key_style = key.style;
        l->key_in = key.in_input;
        l->anchor = name;
        l->anchor_id = id;
        s->scalar_indent = -1;
        return 0;
      }
      if (t[p] == '"' || t[p] == '\'') {
        // `key: &name "text"`: the key and the anchored value as scalar
        // records, the value one line.
        quoted_text q;
        if (read_quoted(s, p, end, &q) || !rest_is_empty(t, q.close + 1, end)) return 1;
        if (w_opened(s, l) || w_scalar(s, key.text, key.style, key.in_input) ||
            yt_w_scalar(s->t, q.text, tdr_span{nullptr, 0}, name, id, TDR_TAG_STR, q.style, 0,
                        0, q.in_input))
          return 1;
        s->scalar_indent = indent;
        return 0;
      }
      if (!pair || !plain_first_ok(t, p, end)) return 1;
      const uint64_t ve = plain_end(t, p, colon_or_hash(t, p, end, s->len), end, s->len);
      if (ve == ~uint64_t{0}) return 1;
      tdr_span v;
      uint8_t v_in;
      if (plain_scalar(s, p, ve, ve < trim_spaces(t, p, end), end, indent, false, &v, &v_in))
        return 1;
      bv.shape = TDR_BLOCK_ANCHORED;
      bv.value = v;
      bv.anchor = name;
      bv.anchor_id = id;
    }
    if (w_opened(s, l) || yt_w_pair(s->t, key.text, &bv)) return 1;
    s->scalar_indent = indent;
    return 0;
  }
  if (c == '!' && vs + 1 < end && t[vs + 1] == ' ') {
    // `key: ! 'text'`: the non-specific tag on a quoted scalar of one line,
    // which keeps the tag's text and is a string.
    uint64_t p = vs + 1;
    while (p < end && t[p] == ' ') p++;
    quoted_text q;
    if (p >= end || (t[p] != '"' && t[p] != '\'') || read_quoted(s, p, end, &q) ||
        !rest_is_empty(t, q.close + 1, end))
      return 1;
    if (w_opened(s, l) || w_scalar(s, key.text, key.style, key.in_input) ||
        yt_w_scalar(s->t, q.text, span(t, vs, vs + 1), tdr_span{nullptr, 0}, 0, TDR_TAG_STR,
                    q.style, 0, 0, q.in_input))
      return 1;
    s->scalar_indent = indent;
    return 0;
  }
  if (c == '"' || c == '\'') {
    quoted_text q;
    uint64_t resume = 0;
    if (read_quoted(s, vs, end, &q)) {
      if (quoted_lines(s, vs, end, indent, &q, &resume)) return 1;
    } else if (!rest_is_empty(t, q.close + 1, end)) {
      return 1;
    }
    if (w_opened(s, l) || w_scalar(s, key.text, key.style, key.in_input) ||
        w_scalar(s, q.text, q.style, q.in_input))
      return 1;
    s->resume = resume;
    s->scalar_indent = resume ? -1 : int64_t{indent};
    return 0;
  }
  if (c == '|' || c == '>') {
    tdr_span text;
    uint8_t style;
    uint64_t resume;
    if (block_scalar(s, vs, end, l->indent, &text, &style, &resume)) return 1;
    if (w_opened(s, l) || w_scalar(s, key.text, key.style, key.in_input) ||
        yt_w_scalar(s->t, text, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0, TDR_TAG_STR,
                    style, 0, 0, 0))
      return 1;
    s->resume = resume;
    s->scalar_indent = -1;
    return 0;
  }
  if (c == '[' || c == '{') {
    if (w_opened(s, l) || w_scalar(s, key.text, key.style, key.in_input) ||
        flow_value(s, vs, end, l->indent))
      return 1;
    s->scalar_indent = indent;
    return 0;
  }
  if (!plain_first_ok(t, vs, end)) return 1;
  const uint64_t ve = plain_end(t, vs, colon_or_hash(t, vs, end, s->len), end, s->len);
  if (ve == ~uint64_t{0}) return 1;
  tdr_span v;
  uint8_t v_in;
  if (plain_scalar(s, vs, ve, ve < trim_spaces(t, vs, end), end, indent, true, &v, &v_in))
    return 1;
  if (w_opened(s, l)) return 1;
  if (pair) {
    tdr_block_value bv{};
    bv.shape = TDR_BLOCK_PLAIN;
    bv.value = v;
    bv.in_input = v_in;
    if (yt_w_pair(s->t, key.text, &bv)) return 1;
  } else if (w_scalar(s, key.text, key.style, key.in_input) ||
             w_scalar(s, v, TANDREL_STYLE_PLAIN, v_in)) {
    return 1;
  }
  s->scalar_indent = indent;
  return 0;
}

// A line holding only a flow collection, more indented than the key whose
// value it is (`key:` on the line before): the key is written as a waiting
// key is, then the collection. 0, or 1 to give up (any other line that
// starts with a bracket, or an anchored key's value).
int flow_line(scanner *s, uint32_t indent, uint64_t cs, uint64_t end) {
  if (s->depth <= 0) return 1;
  level *top = &s->lv[s->depth - 1];
  if (!top->map || !top->pending || top->anchor.len || indent <= top->indent) return 1;
  if (w_waiting_key(s, top) || flow_value(s, cs, end)) return 1;
  s->scalar_indent = indent;
  return 0;
}

// The key at `cs` of a line ending at `end`, and its colon. 0, or 1 when it
// is no key the scanner takes.
int read_key(scanner *s, uint64_t cs, uint64_t end, key_text *key, uint64_t *colon) {
  const uint8_t *t = s->text;
  const uint8_t c = t[cs];
  uint64_t p;
  if (c == '"' || c == '\'') {
    quoted_text q;
    if (read_quoted(s, cs, end, &q)) return 1;
    key->text = q.text;
    key->style = q.style;
    key->in_input = q.in_input;
    p = q.close + 1;
    while (p < end && t[p] == ' ') p++;
    if (p >= end || t[p] != ':') return 1;
  } else {
    if (key_first_excluded(c)) return 1;
    // The line facts found the line's first ':' or '#'; nothing before the
    // key can hold one (only blanks and dashes precede it).
    p = s->marker >= cs ? s->marker : colon_or_hash(t, cs, end, s->len);
    if (p >= end || t[p] != ':') return 1; // no colon, or a '#' in the key
    key->text = span(t, cs, trim_spaces(t, cs, p));
    key->style = TANDREL_STYLE_PLAIN;
    key->in_input = 1;
  }
  if (p - cs > kMaxKey || !blank_or_end(t, p + 1, end)) return 1; // a:b is no key
  *colon = p;
  return 0;
}

int key_line(scanner *s, uint32_t indent, uint64_t cs, uint64_t end) {
  key_text key;
  uint64_t colon;
  if (read_key(s, cs, end, &key, &colon)) return 1;
  if (s->depth == 0) {
    // The root mapping, at the first key's column.
    s->depth = 1;
    level &l = s->lv[0];
    l.indent = indent;
    l.map = 1;
    l.opened = l.pending = l.at_key = l.compact = 0;
    l.anchor = tdr_span{nullptr, 0};
  } else if (place(s, indent, KEY_LINE)) {
    return 1;
  }
  return value(s, &s->lv[s->depth - 1], indent, key, colon, end);
}

// `- value` with the dash at cs, on a line that starts at `ls`.
int entry_line(scanner *s, uint64_t ls, uint32_t indent, uint64_t cs, uint64_t end) {
  const uint8_t *t = s->text;
  if (s->depth == 0) {
    if (push(s, indent, false, false)) return 1; // the root sequence
  } else if (place(s, indent, ENTRY_LINE)) {
    return 1;
  }
  uint64_t vs = cs + 1;
  while (vs < end && t[vs] == ' ') vs++;
  if (vs >= end) return 1;
  // `- - x`: a sequence as the entry, standing at its own dash's column; its
  // first entry is written in scalar-record form.
  while (t[vs] == '-' && blank_or_end(t, vs + 1, end)) {
    s->lv[s->depth - 1].compact = 0;
    if (push(s, static_cast<uint32_t>(vs - ls), false, false)) return 1;
    s->lv[s->depth - 1].compact = 1;
    indent = static_cast<uint32_t>(vs - ls);
    vs++;
    while (vs < end && t[vs] == ' ') vs++;
    if (vs >= end) return 1;
  }
  const uint8_t c = t[vs];
  key_text key;
  uint64_t colon;
  if (c == '[' || c == '{') {
    s->lv[s->depth - 1].compact = 0;
    if (flow_value(s, vs, end)) return 1;
    s->scalar_indent = indent;
    return 0;
  }
  if (c == '|' || c == '>') {
    // `- |`: a block scalar as the entry, more indented than its dash.
    tdr_span text;
    uint8_t style;
    uint64_t resume;
    if (block_scalar(s, vs, end, indent, &text, &style, &resume)) return 1;
    s->lv[s->depth - 1].compact = 0;
    if (yt_w_scalar(s->t, text, tdr_span{nullptr, 0}, tdr_span{nullptr, 0}, 0, TDR_TAG_STR,
                    style, 0, 0, 0))
      return 1;
    s->resume = resume;
    s->scalar_indent = -1;
    return 0;
  }
  if (c == '"' || c == '\'') {
    quoted_text q;
    uint64_t resume = 0;
    if (read_quoted(s, vs, end, &q)) {
      if (quoted_lines(s, vs, end, indent, &q, &resume)) return 1;
      s->lv[s->depth - 1].compact = 0;
      if (w_scalar(s, q.text, q.style, q.in_input)) return 1;
      s->resume = resume;
      s->scalar_indent = -1;
      return 0;
    }
    if (!rest_is_empty(t, q.close + 1, end)) {
      // `- "key": value`: a mapping as the entry.
      if (read_key(s, vs, end, &key, &colon)) return 1;
    } else {
      s->lv[s->depth - 1].compact = 0;
      if (w_scalar(s, q.text, q.style, q.in_input)) return 1;
      s->scalar_indent = indent;
      return 0;
    }
  } else {
    if (!plain_first_ok(t, vs, end)) return 1;
    const uint64_t ve =
        plain_end(t, vs, s->marker >= vs ? s->marker : colon_or_hash(t, vs, end, s->len), end,
                  s->len);
    if (ve != ~uint64_t{0}) {
      level *sq = &s->lv[s->depth - 1];
      const bool first = sq->compact; // the first entry of an anchored sequence
      sq->compact = 0;
      tdr_span v;
      uint8_t v_in;
      if (ve == vs || plain_scalar(s, vs, ve, ve < trim_spaces(t, vs, end), end, indent,
                                   !first, &v, &v_in))
        return 1;
      if (first ? w_scalar(s, v, TANDREL_STYLE_PLAIN) : yt_w_item(s->t, v, v_in)) return 1;
      s->scalar_indent = indent;
      return 0;
    }
    // `- key: value`: a mapping as the entry.
    if (read_key(s, vs, end, &key, &colon)) return 1;
  }
  // The entry's mapping stands at its first key's column and is open at
  // once; its first key is written as a scalar record whatever its value.
  const uint32_t kc = static_cast<uint32_t>(vs - ls);
  s->lv[s->depth - 1].compact = 0;
  if (push(s, kc, true, false)) return 1;
  level *l = &s->lv[s->depth - 1];
  if (w_opened(s, l)) return 1;
  l->compact = 1;
  return value(s, l, kc, key, colon, end);
}

// `? key` at `cs`, a plain scalar on its line, with its value on the next
// line: `:` in the same column, then a plain scalar or a mapping (`: k: v`)
// whose first key stands right of the colon. The key is written as a
// scalar record in its open mapping, the value as a plain scalar record or
// as a mapping whose first key is in scalar-record form, as the entry
// mapping of a sequence is. 0, or 1 to give up (any other key or value, or
// a line between the two).
int explicit_line(scanner *s, uint32_t indent, uint64_t cs, uint64_t end) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  if (s->depth == 0 || place(s, indent, KEY_LINE)) return 1;
  level *l = &s->lv[s->depth - 1];
  if (l->compact) return 1;
  uint64_t vs = cs + 1;
  while (vs < end && t[vs] == ' ') vs++;
  if (vs >= end || t[vs] == '#' || !plain_first_ok(t, vs, end)) return 1;
  const uint64_t ke = plain_end(t, vs, colon_or_hash(t, vs, end, len), end, len);
  if (ke == ~uint64_t{0} || ke == vs) return 1;
  // The value line, right after the key's.
  const uint64_t vl = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
  if (vl >= len) return 1;
  const tdr_line_facts f = facts_at(s, vl);
  const uint64_t ve = f.line_end, cc = f.content_start;
  if (cc >= ve || cc - vl != indent || t[cc] != ':' || !blank_or_end(t, cc + 1, ve)) return 1;
  uint64_t v0 = cc + 1;
  while (v0 < ve && t[v0] == ' ') v0++;
  if (v0 >= ve || t[v0] == '#') return 1;
  if (w_opened(s, l) || w_scalar(s, span(t, vs, ke), TANDREL_STYLE_PLAIN)) return 1;
  s->stop = vl;
  s->marker = f.has_marker ? f.marker : ve;
  const uint64_t after = ve < len ? ve + (t[ve] == '\r' ? 2 : 1) : len;
  if (plain_first_ok(t, v0, ve)) {
    const uint64_t pe =
        plain_end(t, v0, s->marker > v0 ? s->marker : colon_or_hash(t, v0, ve, len), ve, len);
    if (pe != ~uint64_t{0}) {
      tdr_span v;
      uint8_t v_in;
      if (pe == v0 ||
          plain_scalar(s, v0, pe, pe < trim_spaces(t, v0, ve), ve, indent, false, &v, &v_in) ||
          w_scalar(s, v, TANDREL_STYLE_PLAIN, v_in))
        return 1;
      s->scalar_indent = indent;
      s->resume = after;
      return 0;
    }
  }
  key_text key;
  uint64_t colon;
  if (read_key(s, v0, ve, &key, &colon)) return 1;
  const uint32_t kc = static_cast<uint32_t>(v0 - vl);
  if (push(s, kc, true, false)) return 1;
  level *m = &s->lv[s->depth - 1];
  if (w_opened(s, m)) return 1;
  m->compact = 1;
  if (value(s, m, kc, key, colon, ve)) return 1;
  if (!s->resume) s->resume = after;
  return 0;
}

// Texts with bytes the scanner does not follow the engine on. `ascii`: the
// caller's gate found no byte above 0x7E and no control but TAB, LF, CR.
bool text_excluded(const tdr_text_ops *ops, const uint8_t *t, uint64_t len, bool ascii) {
  if (ops->contains(t, len, '\t')) return true;
  if (ops->contains(t, len, '\r')) {
    // CR LF line ends are fine; a lone CR is a line break of its own.
    for (const uint8_t *p = t, *e = t + len;
         (p = static_cast<const uint8_t *>(std::memchr(p, '\r', e - p))) != nullptr; p++)
      if (p + 1 >= e || p[1] != '\n') return true;
  }
  if (!ascii && ops->gate_scan(t, len)) {
    // High bytes: NEL (C2 85), LS and PS (E2 80 A8/A9) and U+FEFF (EF BB BF)
    // are read differently depending on the schema and the road. Their lead
    // bytes are rare even in non-Latin text, so each is looked for alone.
    const uint8_t *e = t + len;
    for (const uint8_t *p = t; (p = static_cast<const uint8_t *>(std::memchr(p, 0xC2, e - p)));
         p++)
      if (p + 1 < e && p[1] == 0x85) return true;
    for (const uint8_t *p = t; (p = static_cast<const uint8_t *>(std::memchr(p, 0xE2, e - p)));
         p++)
      if (p + 2 < e && p[1] == 0x80 && (p[2] & 0xFE) == 0xA8) return true;
    for (const uint8_t *p = t; (p = static_cast<const uint8_t *>(std::memchr(p, 0xEF, e - p)));
         p++)
      if (p + 2 < e && p[1] == 0xBB && p[2] == 0xBF) return true;
  }
  return false;
}

int run(scanner *s) {
  const uint8_t *t = s->text;
  const uint64_t len = s->len;
  if (len == 0 || text_excluded(s->ops, t, len, s->t->text_ascii != 0)) return 1;
  tdr_ytape *tape = s->t;
  // A large text gets the tape's whole array at once, from its line count
  // (the scanner's records take at most about six words a line): growing it
  // on the way would copy what is written so far two or three times. A
  // small text's first array mostly holds it already.
  if (len >= 65536) {
    const uint64_t words = yt_initial_words_for(t, len);
    if (words > tape->capacity && yt_grow(tape, words - tape->count)) return 1;
  }
  if (yt_w_simple(tape, TANDREL_EVENT_STREAM_START) ||
      yt_w_simple(tape, TANDREL_EVENT_DOCUMENT_START))
    return 1;
  uint64_t pos = 0;
  tdr_line_facts f;
  while (pos < len) {
    f = facts_at(s, pos);
    uint64_t end = f.line_end; // at the CR of a CR LF, or the LF
    const uint64_t cs = f.content_start;
    const uint64_t next = end < len ? end + (t[end] == '\r' ? 2 : 1) : len;
    if (cs >= end) { // blank
      pos = next;
      continue;
    }
    const uint32_t indent = static_cast<uint32_t>(cs - pos);
    s->stop = pos;
    const uint8_t c = t[cs];
    if (c == '#') { // a comment line, at any indentation: it ends a scalar
      pos = next;
      continue;
    }
    if (s->scalar_indent >= 0 && indent > s->scalar_indent) return 1; // continues it
    if (indent == 0 && end - cs >= 3 &&
        ((c == '-' && t[cs + 1] == '-' && t[cs + 2] == '-') ||
         (c == '.' && t[cs + 1] == '.' && t[cs + 2] == '.'))) {
      // The one marker taken: `---` alone before the root mapping, which
      // the document start record already stands for.
      if (c == '-' && s->depth == 0 && !s->marker_seen && rest_is_empty(t, cs + 3, end)) {
        s->marker_seen = 1;
        pos = next;
        continue;
      }
      return 1; // another marker, or close enough to one
    }
    s->marker = f.has_marker ? f.marker : end;
    int r;
    if (c == '-' && blank_or_end(t, cs + 1, end)) {
      r = entry_line(s, pos, indent, cs, end);
    } else if (c == '[' || c == '{') {
      r = flow_line(s, indent, cs, end);
    } else if (c == '?' && blank_or_end(t, cs + 1, end)) {
      r = explicit_line(s, indent, cs, end);
    } else {
      r = key_line(s, indent, cs, end);
    }
    if (r) {
      s->stop = pos;
      return 1;
    }
    pos = s->resume ? s->resume : next;
    s->resume = 0;
  }
  if (s->depth == 0) return 1; // only comments and blank lines
  level *last = &s->lv[s->depth - 1];
  if (last->map && last->pending && (last->anchor.len || w_waiting_key(s, last) || w_null(s)))
    return 1;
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
             uint64_t *gave_up_at, int lenient_flow) {
  if (gave_up_at) *gave_up_at = 0;
  if (!tape || tape->count != 0) return 1;
  scanner s;
  s.t = tape;
  s.text = tape->text;
  s.len = tape->text_len;
  s.schema = schema ? schema : &tdr_schema_core12;
  s.ops = tdr_text();
  s.depth = 0;
  s.limit = max_depth == 0 || max_depth > 1000 ? 1000 : static_cast<int>(max_depth);
  s.max_depth = s.limit > kMaxLevels ? kMaxLevels : s.limit;
  s.scalar_indent = -1;
  s.stop = 0;
  s.marker_seen = 0;
  s.resume = 0;
  s.anchors = 0;
  s.marker = 0;
  s.facts_pos = ~uint64_t{0};
  s.flow_parent = -1;
  s.lenient_flow = lenient_flow;
  if (run(&s) == 0 && !yt_failed(tape)) return 0;
  if (gave_up_at) *gave_up_at = s.stop;
  return 1;
}
