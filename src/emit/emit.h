// The emitter: documents to YAML and JSON text.
//
// Shape. One serialisation is one tdr_emitter: the store being written, a
// writer, and (canonical output only) the table that renames anchors. The
// driver (emit_run.cpp) writes the document markers and hands each root to
// emit_node (emit_layout.cpp), which lays collections out in block or flow
// layout and hands scalars to emit_scalar (emit_scalar.cpp) and properties
// to the writers of emit_props.cpp. Nothing here changes the store.
//
// Passes and modes. Every byte goes through the writer, which has four
// modes: measure (count only), fixed (the caller's buffer, bounds-checked),
// grow (a heap buffer that doubles) and stream (a 128 KiB buffer handed to a
// callback from 64 KiB on). Two-pass entry points measure first and then
// write into an exactly sized buffer. Both passes must produce the same
// bytes, so every decision is a function of the store and the options
// alone; the one piece of state carried from the first pass to the second
// is the style cache (the route chosen for each scalar of 32 bytes or more),
// which the second pass replays in the same order. Should the passes
// disagree all the same, the fixed mode refuses to write past the measured
// size and the call fails instead.
//
// Reading back. The output reads back as the same data, through this
// library and through any YAML 1.2 reader. That is what most of the rules
// are for:
//   - a plain scalar stays plain only when its text is plain-safe in the
//     context it lands in (block or flow) and resolves under the store's
//     schema to the tag id it has; otherwise it is quoted;
//   - texts with control characters, C1 controls, NEL, LS, PS, U+FEFF,
//     U+FFFE or U+FFFF are double-quoted with escapes (the input checks
//     reject them raw, and NEL/LS/PS would be read as line breaks);
//   - everything below a flow collection is written in flow layout, and
//     block scalars there become double-quoted;
//   - empty nulls are written as nothing where YAML allows it and as `~` as
//     items of flow sequences, where nothing does not parse; an empty
//     document gets its own `---` line;
//   - keys whose rendering would pass the 1024-byte limit of implicit keys
//     take the explicit `? key` / `: value` form;
//   - an alias whose name ends in `:` ends its line in flow layout, where
//     the `,` or `}` after it would cut the name short;
//   - a few valid forms that readers in use get wrong are avoided: plain
//     texts starting with `:` in flow layout, a sequence with a bare `-`
//     item in its key's column, keys broken over lines, a root block
//     scalar with properties on a line of its own;
//   - in canonical and JSON output every value is written: integers in
//     decimal, floats through the library's own locale-free conversion and
//     shortest formatting, infinities and NaN as .inf / -.inf / .nan.
#ifndef TANDREL_EMIT_EMIT_H
#define TANDREL_EMIT_EMIT_H

#include <cstdint>
#include <cstring>

#include "dom/dom_store.h"
#include "frame/nametab.h"
#include "scalar/schema.h"
#include "tandrel.h"

// ---------------------------------------------------------------------------
// The writer.

enum : uint8_t {
  TDR_WR_MEASURE = 0, // count only
  TDR_WR_FIXED = 1,   // the caller's buffer: `limit` bytes, no more
  TDR_WR_GROW = 2,    // a C-heap buffer that doubles
  TDR_WR_STREAM = 3,  // a fixed buffer handed to `fn` from `threshold` on
};

// Size of the stream buffer and the fill level at which it is handed over.
inline constexpr uint64_t TDR_EMIT_STREAM_BUF = 131072;
inline constexpr uint64_t TDR_EMIT_STREAM_FLUSH = 65536;

struct tdr_emit_writer {
  uint8_t *out;       // buffer start (null when measuring)
  uint64_t count;     // bytes in the buffer (or counted)
  uint64_t limit;     // bytes the buffer takes (the NUL's byte excluded)
  uint64_t capacity;  // allocated bytes (grow mode)
  uint64_t threshold; // stream mode: hand over from this fill on
  uint64_t handed;    // bytes already passed to the callback
  uint64_t column;    // bytes since the last LF
  tandrel_write_fn fn;
  void *user;
  uint8_t mode; // TDR_WR_*
  uint8_t last; // last byte written or counted (0 at the start)
  // Storing has stopped: the growable buffer could not grow, the fixed
  // buffer would overflow, or the callback refused. Bytes are still
  // counted so that the pass runs to its end; the call fails.
  uint8_t dead;
  // The call fails (set with `dead`, and for structural failures such as a
  // renaming table that cannot grow or a corrupt node tree).
  uint8_t failed;
  uint8_t canonical;
  uint8_t explicit_start;
  uint8_t json;
  uint8_t compact;
  uint8_t tag_shorthand; // standard tags as `!!name`
  uint8_t layout;        // TANDREL_LAYOUT_*: keep, all block, all flow
  int32_t width;         // wrap width of flow collections; 0: never wrap
  // The inline writers store without further checks while count stays at
  // or below this: min(limit, threshold - 1) while storing, 0 when
  // measuring or dead. wr_sync sets it; every change of mode, dead, limit
  // or threshold is followed by a wr_sync.
  uint64_t fast_end;
};

inline void wr_sync(tdr_emit_writer *w) {
  if (w->mode == TDR_WR_MEASURE || w->dead) {
    w->fast_end = 0;
    return;
  }
  w->fast_end = w->threshold - 1 < w->limit ? w->threshold - 1 : w->limit;
}

// Slow half of the writer: the piece does not fit (or the stream buffer
// reached its threshold). Defined in emit_writer.cpp.
void wr_spill(tdr_emit_writer *w, const uint8_t *bytes, uint64_t n);

// Copies n bytes; short pieces (most scalars, keys and separators) with
// two overlapping loads and stores instead of a library call.
inline void wr_copy(uint8_t *d, const uint8_t *p, uint64_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(d, &a, 8);
    std::memcpy(d + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(d, &a, 4);
    std::memcpy(d + n - 4, &b, 4);
  } else if (n < 4) {
    for (uint64_t i = 0; i < n; i++) d[i] = p[i];
  } else {
    std::memcpy(d, p, n);
  }
}

// Appends bytes that hold no LF.
inline void wr_text(tdr_emit_writer *w, const void *bytes, uint64_t n) {
  if (n == 0) return;
  const auto *p = static_cast<const uint8_t *>(bytes);
  w->column += n;
  w->last = p[n - 1];
  if (w->count + n <= w->fast_end) {
    wr_copy(w->out + w->count, p, n);
    w->count += n;
    return;
  }
  if (w->mode == TDR_WR_MEASURE || w->dead) {
    w->count += n;
    return;
  }
  wr_spill(w, p, n);
}

// Appends any bytes; the column restarts after the last LF of the piece.
inline void wr_put(tdr_emit_writer *w, const void *bytes, uint64_t n) {
  if (n == 0) return;
  const auto *p = static_cast<const uint8_t *>(bytes);
  const void *lf = memrchr(p, '\n', n);
  const uint64_t col = lf ? n - 1 - static_cast<uint64_t>(static_cast<const uint8_t *>(lf) - p)
                          : w->column + n;
  wr_text(w, p, n);
  w->column = col;
}

inline void wr_byte(tdr_emit_writer *w, uint8_t c) {
  if (w->count < w->fast_end) {
    w->out[w->count++] = c;
    w->last = c;
    w->column = c == '\n' ? 0 : w->column + 1;
    return;
  }
  wr_text(w, &c, 1);
  if (c == '\n') w->column = 0;
}

inline void wr_lf(tdr_emit_writer *w) { wr_byte(w, '\n'); }

// Makes room for n bytes at out + count, as the fast path of the inline
// writers would find it: grows the buffer, or hands the stream buffer over.
// False when storing has stopped or the room cannot be made (a fixed
// buffer too small, a stream piece larger than its buffer); the caller
// then writes through wr_text.
bool wr_reserve(tdr_emit_writer *w, uint64_t n);

// n spaces.
void wr_spaces(tdr_emit_writer *w, uint64_t n);

// Stream mode: hands the bytes still in the buffer to the callback.
void wr_stream_finish(tdr_emit_writer *w);

// ---------------------------------------------------------------------------
// The emitter.

struct tdr_emitter {
  const tdr_dom *dom;
  tdr_emit_writer w;
  // Canonical output: anchor name -> number, emptied at the start of every
  // pass so that both passes number alike. Null otherwise.
  tdr_nametab *names;
  uint32_t next_anchor;     // the next number to hand out
  const tdr_schema *schema; // the store's (null: core 1.2)
  // Style cache (two-pass YAML output only): one route code per scalar of
  // TDR_STYLE_CACHE_MIN bytes or more, in visiting order.
  uint8_t *style_cache;
  uint32_t style_cache_len;
  uint32_t style_cursor;
  uint8_t style_cache_filled; // 0: the measuring pass records, 1: replays
  uint32_t depth;             // collections open on the way down, against corrupt trees
  uint64_t flow_column;       // column after the bracket of the innermost flow
                              // collection being written
  uint32_t in_key;            // complex keys being written (they are not wrapped)
};

inline constexpr uint32_t TDR_STYLE_CACHE_MIN = 32;
// Deeper than any store can be built; only a corrupt tree gets there.
inline constexpr uint32_t TDR_EMIT_MAX_DEPTH = TDR_DOM_MAX_DEPTH + 16;

// Flags of emit_node / emit_scalar.
enum : unsigned {
  TDR_EF_KEY = 1,      // the node is a mapping key
  TDR_EF_FLOW = 2,     // inside a flow collection (or a complex key)
  TDR_EF_NOPROPS = 4,  // the tag and anchor were written already
  TDR_EF_SEQ_ITEM = 8, // an item of a flow sequence
  TDR_EF_ROOT = 16,    // a document root
};

// Scalar renderings (sc_route's codes).
enum : uint8_t {
  TDR_SC_NOTHING = 0,
  TDR_SC_PLAIN = 1,
  TDR_SC_SINGLE = 2,
  TDR_SC_DOUBLE = 3,
  TDR_SC_LITERAL = 4,
  TDR_SC_TILDE = 5, // an empty null where nothing cannot stand: `~`
};

// Writes the whole stream (or, in measure mode, counts it) and returns the
// number of bytes produced: bytes in the buffer plus bytes handed over.
// Resets the per-pass state first.
uint64_t tdr_emit_run(tdr_emitter *e);

// Writes node `n` and everything below it. `indent` is the indentation of
// the collection it belongs to (-2 for a root): its entries start at
// column indent + 2.
void emit_node(tdr_emitter *e, uint32_t n, int64_t indent, unsigned flags);

// Writes the scalar's text (its properties are written by the caller).
void emit_scalar(tdr_emitter *e, const tdr_dom_node &node, int64_t indent, unsigned flags);

// The rendering the scalar gets in YAML output, from its text, style, tag,
// tag id and where it stands (flags). Never TDR_SC_LITERAL for keys or in
// flow layout.
uint8_t sc_route(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *text,
                 uint64_t len, unsigned flags);


// The value of a block mapping entry after its `:` (or a block sequence
// item after its `-`), when it is a quoted text without properties that
// stays in its quotes (double-quoted; single-quoted and printable ASCII):
// writes the space and the text as the general path would and returns
// true. False, with nothing written, for every other node. Block layout
// only (not canonical or JSON output).
bool emit_quoted_value_lane(tdr_emitter *e, const tdr_dom_node &node);

// True when emit_scalar writes the node with a tag of its type that the
// node does not carry (a plain typed text that must be quoted where it
// lands): the key then has a tag on output, as on the next read.
bool emit_writes_implied_tag(const tdr_emitter *e, const tdr_dom_node &node, unsigned flags);

// Double-quoted YAML scalar with escapes (YAML's table; C1 controls as
// \x80 .. \x9f).
void emit_dq(tdr_emit_writer *w, const uint8_t *text, uint64_t len);
// JSON string: `"` and backslash escaped, bytes below 0x20 by the JSON
// table, and DEL, C1 controls, NEL, LS, PS, U+FEFF, U+FFFE, U+FFFF as
// \uXXXX so that a YAML reader reads the same text.
void emit_json_string(tdr_emit_writer *w, const uint8_t *text, uint64_t len);

// Texts that canonical and JSON output may copy as they are, because the
// conversion would give them back unchanged. An integer: an optional `-`
// and at most 18 digits without a leading zero (not "-0"), which every
// schema reads as that decimal and which fits in 64 bits. A float: fixed
// notation exactly as tdr_d2s_shortest writes it (no leading zeros, `.`,
// no trailing zeros but the one of `N.0`), |v| in [0.0001, 10^15), with at
// most 15 significant digits: distinct decimals of 15 digits or fewer read
// as distinct doubles, so no shorter or nearer text reads back as the same
// double, and the shortest form is the text itself.
bool emit_int_is_canonical(const uint8_t *text, uint64_t len);
bool emit_float_is_shortest(const uint8_t *text, uint64_t len);

// Plain-safety of a text. tdr_style_plain_safe is the test for block
// layout; emit_plain_scan also knows flow layout (where `,[]{}` are
// indicators) and reports non-ASCII bytes, which need the special-character
// check (emit_has_special) before a text can stand unquoted.
//   0: not plain-safe; 1: plain-safe, ASCII only; 2: plain-safe, has bytes
//   of 0x80 and above.
int tdr_style_plain_safe(const uint8_t *text, uint64_t len);
int emit_plain_scan(const uint8_t *text, uint64_t len, int flow);
// True when the text holds a C1 control (U+0080..U+009F, NEL among them),
// LS, PS, U+FEFF, U+FFFE or U+FFFF.
bool emit_has_special(const uint8_t *text, uint64_t len);

// Properties. emit_tag writes a tag (local tags as `!suffix`, others as
// `!<uri>`) and a space; emit_anchor_ex `&name ` (canonical: `&aN `);
// emit_alias_name the name after `*`; emit_props_tail ` !<uri>` and
// ` &name` for a block collection's introducing line. wr_tag_uri writes
// tag text with percent-encoding of every byte outside the URI set (and,
// for the shorthand form, of `!` and the flow indicators as well).
void emit_tag(tdr_emitter *e, const tdr_dom_node &node);
// The tag alone: `!suffix` for a local tag, `!!name` for a standard tag
// when the writer's tag_shorthand is set (verbatim `!<...>` otherwise);
// `local_short` 0 writes local tags verbatim too (a block collection's
// introducing line).
void emit_tag_text(tdr_emitter *e, const tdr_dom_node &node, int local_short);
void emit_anchor_ex(tdr_emitter *e, const tdr_dom_node &node);
void emit_anchor_name(tdr_emitter *e, const tdr_dom_node &node); // `&name`
void emit_alias_name(tdr_emitter *e, const tdr_dom_node &node);
void emit_props_tail(tdr_emitter *e, const tdr_dom_node &node);
void wr_tag_uri(tdr_emit_writer *w, const uint8_t *text, uint64_t len, int shorthand);

// True when collection `n` is written in flow layout of its own accord
// (its parsed style, unless the options ask for all block or all flow).
inline bool emit_is_flow(const tdr_emitter *e, const tdr_dom_node &n) {
  if (e->w.layout == TANDREL_LAYOUT_BLOCK) return false;
  if (e->w.layout == TANDREL_LAYOUT_FLOW) return true;
  return (n.flags & TDR_NF_FLOW) != 0;
}

// The bytes of a string of the store (dom_str_ptr, inlined: it runs for
// every scalar).
inline const uint8_t *emit_str(const tdr_dom *d, tdr_strref r) {
  static const uint8_t kEmpty[1] = {0};
  if (r.len == 0) return kEmpty;
  if (r.pos & TDR_STR_ARENA) return d->arena + (r.pos & ~TDR_STR_ARENA);
  return d->input ? d->input + r.pos : kEmpty;
}

// True when plain style reads back as this text with this tag id: the text
// is plain-safe where it lands (flow or block layout) and, unless the node
// has a tag, resolves under the store's schema to the node's tag id.
inline bool emit_plain_fits(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t,
                            uint64_t n, bool flow) {
  if (node.tag.len == 0 && n != 0) {
    // Untagged: the text must resolve to the tag id it has. That test comes
    // first because it settles most numbers on its own: every text the core
    // schema reads as null, bool, int or float is plain-safe in both
    // layouts (signs, digits, `.`, `e`, `x`, `o`, hexadecimal digits, `~`
    // and the words of .inf, .nan, true, false and null: no indicator in
    // first place, no blank, `#`, `:`, flow indicator or byte above 0x7E).
    const tdr_schema *s = e->schema;
    const char *text = reinterpret_cast<const char *>(t);
    if (!s || s->resolve == tdr_core12_resolve) {
      const uint8_t id = tdr_core12_resolve(nullptr, text, n);
      if (id != node.tag_id) return false;
      if (id != TDR_TAG_STR) return true;
    } else if (tdr_schema_resolve(s, text, n) != node.tag_id) {
      return false;
    }
  }
  // A tagged text (its tag decides the type) or a string: the text itself
  // must be plain-safe. (An empty text never is.)
  const int r = emit_plain_scan(t, n, flow);
  return r != 0 && !(r == 2 && emit_has_special(t, n));
}

#endif
