// The engine record and the engine's internal functions.
//
// Only files of src/engine include this; everyone else uses engine/engine.h.
//
// Positions. `pos` is the current byte offset; `line` the 1-based number of
// the line holding `line_start`. Every routine that moves over a line break
// advances both (e_newline). Errors take their line from the offset when it
// lies on another line than the current one (look-ahead failures), see
// e_fail.
//
// Block structure. Open block collections live on `stack`, innermost last.
// A value that starts on a later line than its key or dash is not parsed by
// recursion: the node parser leaves a *pending value* (`pend`) and returns to
// the line loop, which decides on the next content line whether that line is
// the value or whether the value is empty. Values on the same line are parsed
// by a loop inside e_node. So the C stack depth does not grow with the
// document's nesting; flow collections use an explicit frame stack too.
#ifndef TANDREL_ENGINE_ENGINE_STATE_H
#define TANDREL_ENGINE_ENGINE_STATE_H

#include <cstdint>

#include "engine/engine.h"
#include "frame/error.h"
#include "frame/nametab.h"
#include "frame/pool.h"
#include "tandrel.h"
#include "text/swar.h"

struct tdr_schema;

inline constexpr uint32_t E_MAX_DEPTH = 1000;
inline constexpr uint32_t E_MAX_KEY = 1024;
inline constexpr uint32_t E_MAX_INDENT = 65535;
inline constexpr uint64_t E_NONE = ~uint64_t{0};

// Character classes (tdr_chartype_table).
enum : uint16_t {
  E_CT_BLANK = 0x001,  // tab, space
  E_CT_BLANK2 = 0x002, // tab, space
  E_CT_BREAK = 0x004,  // LF, CR
  E_CT_BREAK2 = 0x008, // LF, CR
  E_CT_DIGIT = 0x010,
  E_CT_ALPHA = 0x020,
  E_CT_HEX = 0x040,
  E_CT_INDICATOR = 0x080,
  E_CT_FLOW = 0x100,  // , [ ] { }
  E_CT_HIGH = 0x200,  // 0x80..0xFF
  E_CT_PRINT = 0x400, // tab, LF, CR, 0x20..0x7E
};
extern const uint16_t tdr_chartype_table[256];

inline bool e_is_blank(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool e_is_break(uint8_t c) { return c == '\n' || c == '\r'; }
// The end of the text, or a space, tab or line break at p: what must follow
// an indicator ('-', ':', '?') for it to act as one.
inline bool e_ws_or_end(const uint8_t *t, uint64_t len, uint64_t p) {
  return p >= len || e_is_blank(t[p]) || e_is_break(t[p]);
}
// The value of a hex digit, -1 for any other byte.
inline int e_hexval(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline bool e_is_flow_ind(uint8_t c) { return tdr_chartype_table[c] & E_CT_FLOW; }

// Past the spaces and tabs from p, up to lim.
inline uint64_t e_skip_blanks_to(const uint8_t *t, uint64_t p, uint64_t lim) {
  while (p < lim && e_is_blank(t[p])) p++;
  return p;
}
// The end of [from, end) without its trailing spaces and tabs.
inline uint64_t e_trim_blanks(const uint8_t *t, uint64_t from, uint64_t end) {
  while (end > from && e_is_blank(t[end - 1])) end--;
  return end;
}

// The first offset at or after p that does not hold a space (len when none),
// eight bytes at a time: indentation in pretty-printed flow text comes in
// long runs.
inline uint64_t e_skip_spaces(const uint8_t *t, uint64_t len, uint64_t p) {
  const uint64_t spaces = tdr_swar::rep(' ');
  for (; p + 8 <= len; p += 8) {
    const uint64_t other = ~tdr_swar::eq(tdr_swar::load(t + p), spaces) & tdr_swar::k80;
    if (other) return p + tdr_swar::first(other);
  }
  while (p < len && t[p] == ' ') p++;
  return p;
}

// Line flags.
enum : uint32_t {
  E_LF_BLANK = 0x01,
  E_LF_COMMENT = 0x02,
  E_LF_DOCSTART = 0x04,
  E_LF_DOCEND = 0x08,
  E_LF_DIRECTIVE = 0x10,
  E_LF_TAB = 0x20,
};

// Classification of one line.
struct e_line {
  uint64_t start;   // first byte of the line
  uint64_t end;     // its LF or CR, or the end of the text
  uint64_t content; // first byte that is not a space (== end when none)
  uint32_t indent;  // number of leading spaces (content - start)
  uint32_t flags;
  uint8_t first; // byte at content, 0 for a blank line
  uint8_t has_marker;
  uint64_t marker; // first '#' or ':' at/after content, from line_facts
};

// The shape of a line, as the fast classifier sees it.
enum e_line_shape : uint32_t {
  E_LINE_OTHER = 0, // neither below: the general road reads it
  E_LINE_DASH = 1,  // "- "
  E_LINE_KEY = 2,   // "key: "
};

// The shape of the value on a classified line. Plain, alias and anchored
// plain are the block lanes' shapes (tdr_block_value.shape).
enum e_value_shape : uint32_t {
  E_VALUE_OTHER = 0, // none the lanes take
  E_VALUE_EMPTY = 1,
  E_VALUE_PLAIN = TDR_BLOCK_PLAIN,
  E_VALUE_ALIAS = TDR_BLOCK_ALIAS,
  E_VALUE_ANCHORED = TDR_BLOCK_ANCHORED, // an anchored plain scalar
  E_VALUE_FLOW = 5,                      // a flow collection
  E_VALUE_QUOTED = 6,                    // a quoted scalar
};

// The kind of an open collection, block (e_level) or flow (e_frame).
enum e_coll : uint8_t {
  E_SEQ = 0,
  E_MAP = 1,
};

// What the node parser reads a node as (e_node's `ctx`; a pending value's
// e_pend_t.ctx holds one of the first four).
enum e_ctx : uint8_t {
  E_CTX_LINE = 0,           // a node that starts a content line: a document root,
                            // or the next node of the open block collections
  E_CTX_ENTRY = 1,          // the value of a block sequence entry ("- ")
  E_CTX_VALUE = 2,          // the value of a mapping key (": ")
  E_CTX_EXPLICIT_KEY = 3,   // an explicit key ("? ")
  E_CTX_RESUMED = 4,        // a pending value found on a later line; what it is
                            // the value of is in e_pend_t.ctx
  E_CTX_EXPLICIT_VALUE = 5, // the value of an explicit entry (": " at the
                            // start of a line)
};

// The fast classifier's view of one line.
struct e_class {
  uint64_t line_start; // which line this belongs to (E_NONE: empty cache)
  e_line_shape line_shape;
  e_value_shape value_shape;
  uint64_t dash, key_start, key_end, colon, value_start, anchor_end;
  uint64_t plain_start, plain_end;
  uint32_t plain_stop;
  uint64_t plain_stop_at;
  // "- key: ..." (E_LINE_DASH, E_VALUE_OTHER): the entry's value is a plain
  // key, in key_start/key_end/colon (no tab after the dash, not too long).
  uint8_t dash_key;
};

// One open block collection.
struct e_level {
  uint32_t indent;
  e_coll kind;
  uint8_t on_marker;        // opened by a node on a "---" line
  uint8_t explicit_pending; // mapping: a "? key" awaits its ": value"
};

// Node properties.
struct e_props_t {
  tdr_span anchor;
  tdr_span tag;
  uint32_t anchor_id;
  uint32_t line, column; // where the first property starts (0: none)
  uint64_t offset;
};

// A value that is to start on a later line (see the file comment).
struct e_pend_t {
  uint8_t active;
  e_ctx ctx;           // E_CTX_LINE (a root) .. E_CTX_EXPLICIT_KEY
  uint32_t parent;     // indent of the key, dash or '?' (0 at the root)
  uint32_t empty_line; // where an empty value is reported
  uint32_t empty_column;
};

// A piece of a multi-line scalar.
struct e_frag {
  const uint8_t *ptr;
  uint32_t len;
  uint32_t breaks;
  uint32_t more;
};

// Where an entry of a flow collection stands (see engine_flow.cpp).
enum e_phase : uint8_t {
  E_PH_WANT_KEY = 0,    // a key may come next
  E_PH_AFTER_COLON = 1, // the ':' was read, the value may come next
  E_PH_KEY_READ = 2,    // a key was read and no ':' yet
  E_PH_VALUE_READ = 3,  // (a pair) the value was read
};

// One open flow collection of the general flow parser.
struct e_frame {
  e_coll kind;
  e_phase phase;
  uint8_t after_collection; // the last node was a nested collection
  uint8_t pair_open;        // sequence: an implicit single-pair mapping is open
  uint8_t entry_read;       // something was read since the last ',' or opener
  uint8_t explicit_key;     // a '?' key is being read
  int32_t held_from;        // index of the entry's first held event, or -1
  uint32_t entry_line;      // where the held entry began
  uint32_t entry_column;
  uint32_t entries;   // entries so far
  uint32_t open_line; // where its bracket is
};

struct e_tagdir {
  tdr_span handle;
  tdr_span prefix;
};

struct tdr_engine {
  const tandrel_allocator *allocator;
  tdr_pool *pool;
  const uint8_t *text;
  uint64_t text_len;
  uint64_t pos;
  uint32_t line;
  uint64_t line_start;
  e_line line_info; // cached classification (line_info.start = E_NONE: empty)
  e_class classified;
  uint32_t line_base;
  tdr_error error;
  const tdr_sink *sink;
  e_level stack[E_MAX_DEPTH];
  int32_t depth;      // block collections open
  int32_t flow_depth; // flow collections open (counted with depth)
  tdr_nametab anchors;
  uint32_t anchor_counter;
  // alias cache
  const uint8_t *alias_name;
  uint64_t alias_len;
  uint32_t alias_id;
  // fragments (growable)
  e_frag *frags;
  uint32_t frag_count, frag_cap;
  e_props_t pending;
  e_pend_t pend;
  uint8_t doc_open;
  uint8_t doc_has_content;
  uint8_t yaml_directive_seen;
  uint8_t root_flow_done;
  uint8_t compat;
  uint8_t lenient_flow; // flow lines at the parent's indentation are accepted
  uint8_t on_marker_line;
  uint8_t flow_check_indent;
  uint8_t prenormalized;
  uint8_t no_tag_ids;   // the sink reads no tag ids (tdr_engine_set_tag_ids)
  uint8_t general_only; // fast roads off (tdr_engine_set_general_roads)
  uint32_t flow_parent_indent;
  // Just after the closing quote of the last quoted scalar, and its quote:
  // tells a stray quote from other trailing text in messages.
  uint64_t quoted_end;
  uint8_t quoted_char;
  // Characters allowed only inside quoted scalars (DEL, C1, U+FFFE/FFFF):
  // the first one in the text (a setting, E_NONE for none) and, during a
  // run, the next one not yet found inside a quoted scalar.
  uint64_t quoted_only_first;
  uint64_t quoted_only_next;
  e_tagdir *tag_dirs; // the document's %TAG handles (grown on demand)
  uint32_t tag_dir_count, tag_dir_cap;
  uint64_t doc_mark;
  tdr_event *held;
  uint32_t held_count, held_cap;
  int32_t hold_depth;
  uint8_t *normalized; // the engine's normalised copy of the text, or null
  const tdr_schema *schema;
  uint32_t max_depth;
  e_frame *frames; // max_depth frames, allocated on first flow collection
};

// ---------------------------------------------------------------------------
// Driver (engine_driver.cpp)

// Records a failure of `kind` at byte `offset` (line and column computed from
// the offset) and returns -1. `msg` may be null (default message).
int e_fail(tdr_engine *e, uint32_t kind, uint64_t offset, const char *msg = nullptr);
// Steps over the line break at pos (LF, CR or CR LF): pos, line, line_start.
// Nothing happens when pos is not at a break.
inline void e_newline(tdr_engine *e) {
  const uint8_t *t = e->text;
  uint64_t p = e->pos;
  if (p < e->text_len && t[p] == '\r') p++;
  if (p < e->text_len && t[p] == '\n' && (p == e->pos || t[p - 1] == '\r')) p++;
  if (p == e->pos) return;
  e->pos = p;
  e->line++;
  e->line_start = p;
}
// Skips spaces and tabs at pos.
inline void e_skip_blanks(tdr_engine *e) {
  const uint8_t *t = e->text;
  uint64_t p = e->pos;
  while (p < e->text_len && e_is_blank(t[p])) p++;
  e->pos = p;
}
// 1-based column of offset `at` on the current line.
inline uint32_t e_col(const tdr_engine *e, uint64_t at) {
  return at >= e->line_start ? static_cast<uint32_t>(at - e->line_start + 1) : 1;
}
// Opening and closing block collections. The common case, the collection
// already being open (or nothing to close), is decided inline; the *_levels
// functions do the work.
int e_open_seq_level(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                     const e_props_t *props);
int e_open_map_level(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                     const e_props_t *props, int silent);
int e_close_levels(tdr_engine *e, int32_t keep);
inline bool e_top_is(const tdr_engine *e, e_coll kind, uint32_t indent) {
  return e->depth && e->stack[e->depth - 1].kind == kind &&
         e->stack[e->depth - 1].indent == indent;
}
// Opens a block sequence at `indent` unless the innermost collection is one.
inline int e_open_seq(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                      const e_props_t *props) {
  if (e_top_is(e, E_SEQ, indent)) return 0;
  return e_open_seq_level(e, indent, line, column, props);
}
// Opens a block mapping at `indent` unless the innermost collection is one;
// `silent`: push the level without emitting its start.
inline int e_open_map(tdr_engine *e, uint32_t indent, uint32_t line, uint32_t column,
                      const e_props_t *props, int silent) {
  if (e_top_is(e, E_MAP, indent)) return 0;
  return e_open_map_level(e, indent, line, column, props, silent);
}
// Closes collections until `keep` remain open.
inline int e_close_to(tdr_engine *e, int32_t keep) {
  if (e->depth <= keep) return 0;
  return e_close_levels(e, keep);
}
// Checks the combined nesting (block + flow) before one more collection opens;
// -1 with kind 3 at `at` when it would exceed max_depth.
int e_depth_check(tdr_engine *e, uint64_t at);
// Only spaces, tabs and a comment may follow on this line; then pos moves to
// the next line start. Kind 1 at the first other byte.
int e_end_of_line(tdr_engine *e);
// The failure for text at `p` after a complete node on its line, with a
// message that says what was found (a stray quote, an extra bracket, ...).
int e_trailing_fail(tdr_engine *e, uint64_t p);
// Is `at` at a comment start ('#' after a blank or at a line start)?
inline bool e_comment_at(const tdr_engine *e, uint64_t at) {
  return at < e->text_len && e->text[at] == '#' &&
         (at == 0 || e_is_blank(e->text[at - 1]) || e_is_break(e->text[at - 1]));
}

// ---------------------------------------------------------------------------
// Lines (engine_lines.cpp)

// Classification of the line that starts at `start` (cached for the current
// one).
void tdr_scan_line(const tdr_engine *e, uint64_t start, e_line *out);
inline const e_line *e_line_info_here(tdr_engine *e) {
  if (e->line_info.start != e->line_start) tdr_scan_line(e, e->line_start, &e->line_info);
  return &e->line_info;
}
// Whether the line `li` that follows a plain scalar's piece ends the
// scalar: it is not blank, and it is a document marker or comment line, or
// (below the top level) indented no more than the scalar's parent.
inline bool e_line_ends_plain(const e_line *li, uint32_t parent, int top_level) {
  return !(li->flags & E_LF_BLANK) &&
         ((li->flags & (E_LF_DOCSTART | E_LF_DOCEND | E_LF_COMMENT)) ||
          (!top_level && li->indent <= parent));
}
// Offset of the first LF/CR at or after `from` (text_len when none).
uint64_t e_line_end_scan(const tdr_engine *e, uint64_t from);
// On the current line, when its classification is cached, the answer is
// already known: no byte is searched again.
inline uint64_t e_line_end(const tdr_engine *e, uint64_t from) {
  const e_line &li = e->line_info;
  if (li.start == e->line_start && from >= li.start && from <= li.end) return li.end;
  return e_line_end_scan(e, from);
}

// ---------------------------------------------------------------------------
// Events (engine_events.cpp)

// Field by field rather than one memset: the compiler turns a memset of the
// whole record into `rep stos`, whose start-up cost is paid on every event.
inline void e_event_init(tdr_event *ev, uint32_t kind) {
  ev->kind = kind;
  ev->value = tdr_span{nullptr, 0};
  ev->anchor = tdr_span{nullptr, 0};
  ev->tag = tdr_span{nullptr, 0};
  ev->style = 0;
  ev->plain = 0;
  ev->flow = 0;
  ev->multiline = 0;
  ev->tag_id = 0;
  ev->in_input = 0;
  ev->anchor_id = 0;
  ev->start_line = 0;
  ev->start_column = 0;
  ev->end_line = 0;
  ev->end_column = 0;
}
// Settles the tag id of a scalar and delivers (or holds) the event. 0, or
// -2 when the sink stopped the run / holding failed.
int emit_now(tdr_engine *e, tdr_event *ev);
// Delivers (or holds) an event whose tag id is already settled.
int e_deliver(tdr_engine *e, const tdr_event *ev);
// An empty plain scalar with `props`, both marks at (line, column).
int e_emit_empty(tdr_engine *e, const e_props_t *props, uint32_t line, uint32_t column,
                 uint8_t style = TANDREL_STYLE_PLAIN);
// Inserts a flow mapping start into the held array at `index`.
int e_buf_wrap(tdr_engine *e, uint32_t index, uint32_t line, uint32_t column);
// Delivers and empties the held array.
int e_flush_held(tdr_engine *e);
inline void e_set_props(tdr_event *ev, const e_props_t *props) {
  if (!props) return;
  ev->anchor = props->anchor;
  ev->tag = props->tag;
  ev->anchor_id = props->anchor_id;
}

// ---------------------------------------------------------------------------
// Block nodes (engine_block.cpp)

int e_node(tdr_engine *e, e_ctx ctx, uint32_t parent);
// Decides a pending later-line value at the current content line. Returns 1
// when the line was consumed as the value, 0 when the value was empty (the
// line is then handled normally), -1/-2 on failure.
int e_resolve_pend(tdr_engine *e, uint32_t indent);
// After an indicator (a key's ':', '-', '?') at pos: 0 when the value is on
// a later line (pending value set, pos at the next line), 1 when it is on
// this line (pos at it), <0 on failure.
int e_parse_value(tdr_engine *e, e_ctx ctx, uint32_t parent);
// Emits the empty value of a pending value (marker line, end of text).
int e_pend_empty(tdr_engine *e);
int e_simple_key_ok(tdr_engine *e, uint64_t key_start, uint64_t key_end);
// A flow collection at pos in block context, in node context `ctx`, whose
// node (properties included) started at node_at. json_tried: the
// JSON-shaped path already declined it. When the collection is a mapping
// key, *key_done is set and pos is after its ':'.
int e_block_flow(tdr_engine *e, e_ctx ctx, uint32_t parent, uint64_t node_at,
                 const e_props_t &here, const e_props_t &pend, int json_tried, bool *key_done,
                 uint32_t *key_indent);

// Fast lane (engine_classify.cpp): 1 handled, 0 not eligible, -1/-2.
int e_classified(tdr_engine *e);
// The direct roads (engine_direct.cpp) for "- plain" lines in an open
// sequence and "key: plain" lines in an open mapping, from the start of the
// line `li` (the cached classification): 1 when one line or more were taken
// (pos at the next line), 0 when the first was not eligible (nothing
// changed), -2 when the sink stopped the run.
int e_dash_line(tdr_engine *e, const e_line *li);
int e_key_line(tdr_engine *e, const e_line *li);

// ---------------------------------------------------------------------------
// Scalars

struct e_plain_scan {
  uint64_t start, end; // the scalar's text, trailing blanks removed
  uint32_t reason;
  uint64_t stop; // where the scan stopped (the break, '#', ':' or end)
};
// Plain scan of one line from `start` (engine_plain.cpp).
e_plain_scan tdr_scan_plain(const uint8_t *text, uint64_t len, uint64_t start, int flow);
// The same scan when no byte of the stop set lies in [start, from): the
// search begins at `from`.
e_plain_scan e_scan_plain_from(const uint8_t *text, uint64_t len, uint64_t start,
                               uint64_t from, int flow);
// A block-mode scan from `start` on the line that `li` classifies: the line
// facts' marker (the line's first '#' or ':') tells where the first stop
// byte at or after the content lies, so the bytes before it are not
// searched again. Same result as tdr_scan_plain(text, len, start, 0).
e_plain_scan e_scan_plain_line_search(const tdr_engine *e, const e_line *li, uint64_t start);
// The first '#' or ':' in [p, lim), a range without line breaks, or lim.
uint64_t e_next_hash_or_colon(const uint8_t *t, uint64_t p, uint64_t lim);
// Whether the node at `vs` (before the line end `lend`), on a line with no
// ':' after it, starts a plain scalar: of the indicators only '-' and '?'
// do, and only when no blank follows them.
inline bool e_plain_first(const uint8_t *t, uint64_t vs, uint64_t lend) {
  const uint8_t v = t[vs];
  if (!(tdr_chartype_table[v] & E_CT_INDICATOR)) return true;
  if (v != '-' && v != '?') return false;
  return vs + 1 < lend && !e_is_blank(t[vs + 1]);
}
inline e_plain_scan e_scan_plain_line(const tdr_engine *e, const e_line *li, uint64_t start) {
  // A line without '#' and ':' ends the scalar at its end: only the blanks
  // before it are dropped (the short "- 1.5" / "- a" entries).
  if (!li->has_marker && start >= li->content && start <= li->end) {
    const uint8_t *t = e->text;
    uint64_t end = li->end;
    while (end > start && e_is_blank(t[end - 1])) end--;
    return e_plain_scan{start, end, li->end < e->text_len ? 1u : 0u, li->end};
  }
  return e_scan_plain_line_search(e, li, start);
}
const uint8_t *tdr_fold_plain(const e_frag *frags, uint32_t count, tdr_pool *pool,
                              uint64_t *out_len);
int e_frag_push(tdr_engine *e, const uint8_t *ptr, uint64_t len, uint32_t breaks,
                uint32_t more);
int e_plain_multiline(tdr_engine *e, const e_plain_scan *first, uint32_t parent, tdr_event *ev,
                      int top_level);
// Quoted scalars (engine_quoted.cpp).
// Every character allowed only inside quoted scalars that lies before
// `close` must lie after `open` (the scalar's opening quote): -1 with the
// failure recorded at the first that does not.
int e_quoted_only_check(tdr_engine *e, uint64_t open, uint64_t close);
inline int e_quoted_only(tdr_engine *e, uint64_t open, uint64_t close) {
  return e->quoted_only_next != E_NONE && e->quoted_only_next < close
             ? e_quoted_only_check(e, open, close)
             : 0;
}
int e_quoted_floor(tdr_engine *e, tdr_event *ev, uint32_t parent, int in_block);
// Block scalars (engine_blockscalar.cpp). pos at the indicator.
int e_block_scalar(tdr_engine *e, tdr_event *ev, int64_t base);

// ---------------------------------------------------------------------------
// Flow collections

// props: the collection's properties; a new anchor is numbered in place.
int e_flow_json(tdr_engine *e, e_props_t *props);
// The verdict of the JSON token walker on the collection whose bracket is at
// `open`, with `max_depth` levels allowed: true when it holds only JSON
// values (*close: offset of the closing bracket). Numbers are recognised,
// not converted (engine_json_shape.cpp).
bool e_json_shape(const uint8_t *text, uint64_t len, uint64_t open, int32_t max_depth,
                  uint64_t *close);
int e_flow(tdr_engine *e, const e_props_t *props);
// A flow mapping of `plain: plain` entries at `open` that closes on its line,
// with only blanks or a comment after it (engine_flow_line.cpp): its events,
// pos after the blanks that follow it, and 1; 0 when it is not such a
// mapping (nothing done), -2 when the sink stopped the run.
int e_flow_line_map(tdr_engine *e, uint64_t open);
int e_skip_flow(tdr_engine *e);
int e_flow_ws(tdr_engine *e);

// ---------------------------------------------------------------------------
// Properties (engine_props.cpp)

// Reads properties at pos into *out (only the fields present are set).
// Returns 0, or -1 with the error recorded. Most nodes have none: that is
// seen inline, and pos stays where it was.
int e_props_read(tdr_engine *e, e_props_t *out);
inline int e_props(tdr_engine *e, e_props_t *out) {
  const uint8_t *t = e->text;
  uint64_t p = e->pos;
  while (p < e->text_len && e_is_blank(t[p])) p++;
  if (p >= e->text_len || (t[p] != '!' && t[p] != '&')) return 0;
  return e_props_read(e, out);
}
// Gives a new anchor its number and enters it in the table.
int e_anchor_define(tdr_engine *e, e_props_t *props);
int e_alias(tdr_engine *e, tdr_event *ev);
void e_alias_cache_clear(tdr_engine *e);
// Tag id of a tag text (engine_events.cpp).
uint8_t e_tag_id(const tdr_engine *e, const uint8_t *tag, uint64_t len);

#endif
