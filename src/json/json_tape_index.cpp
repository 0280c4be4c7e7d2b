// The strict tape written from the structural index: a walk that reads
// token positions instead of scanning bytes.
//
// The index kernel (text/text_ops.h) lists every operator, every quote,
// every escaping backslash inside a string and the first byte of every
// other run outside strings. It runs a window of the text at a time into a
// small buffer, and the walk takes positions from it, refilling it when it
// runs dry, so the index never grows with the text and stays in the cache
// between being written and being read.
//
// The walk has the code positions of the byte walker (json_tape_walk.cpp):
// `open`, `value`, `key` and `after` (with `after_scalar` in front of it),
// each reading one position and the byte there. What a token costs:
//   strings   the next position is the closing quote, or an escape's
//             backslash: each escape is checked where it stands, and the
//             next position after it taken;
//   numbers   the number grammar's shape reader, inline, as the byte
//             walker reads them (measured: reading the digit runs from one
//             mask of the 32 bytes at the start took more instructions on
//             every benchmark file, a third more on the number-heavy ones,
//             and more time there);
//   literals  one four-byte compare (five for false);
//   blanks    nothing: they are simply not listed.
// A string or a container ends where the next listed byte or whitespace
// begins, since any other byte after it starts a run and is listed. A
// number or literal has no such guarantee (its run may go on, as in
// "truex"), so `after_scalar` checks that the byte after the value is
// whitespace or is the next position.
//
// The walk accepts exactly what the byte walker accepts with TAB as
// whitespace, strict numbers and nothing but whitespace after the root, and
// writes the same entries. It only has one answer for what it refuses: it
// gives up, and the caller runs the byte walker, which finds the offset to
// report. It gives up too on what it leaves to that walker: nesting beyond
// the budget, a byte below 0x20 inside a string and ill-formed UTF-8 (both
// flagged by the index kernel).
//
// Two variants: the public tape's, and the document's (TDR_TW_MARK_ESCAPES:
// strings holding a backslash marked, as the byte walker marks them for
// the document's store build).
#include <cstring>

#include "frame/alloc.h"
#include "scalar/json_number_shape.h"
#include "scalar/json_scalar.h"
#include "json/json_scan.h"
#include "json/json_tape.h"
#include "text/text_ops.h"

namespace {

// Bytes indexed per refill (TDR_TAPE_INDEX_WINDOW): the buffer takes at
// most one position per byte and the kernel's slack of 64. Measured: 16 KiB
// windows beat 4 KiB ones by some 4% on the benchmark files; the text and
// the positions of one window still fit the first-level cache.
constexpr uint64_t kWindow = TDR_TAPE_INDEX_WINDOW;

inline bool ws(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

struct Index {
  const uint8_t *text;
  uint64_t len;
  uint64_t next; // the first byte not yet indexed (a multiple of 64, or len)
  tdr_json_index_fn kernel;
  tdr_json_index_state st;
  uint32_t *buffer;

  // Indexes windows until one yields positions: [*at, *end) then holds
  // them. False when the text is used up.
  __attribute__((noinline)) bool refill(const uint32_t **at, const uint32_t **end) {
    while (next < len) {
      const uint64_t to = len - next > kWindow ? next + kWindow : len;
      const uint64_t n = kernel(text, len, next, to, &st, buffer);
      next = to;
      if (n) {
        *at = buffer;
        *end = buffer + n;
        return true;
      }
    }
    return false;
  }
};

// kMark: a string whose body holds a backslash gets kind TDR_TK_STRING |
// TDR_TK_ESCAPED (TDR_TW_MARK_ESCAPES). That costs nothing here: a body
// holds a backslash exactly when it holds an escape, and the first escape's
// backslash is the position the walk meets before the closing quote.
template <bool kMark>
int index_walk(Index &ix, uint64_t start, uint8_t *kinds, uint32_t *starts, uint32_t *lengths,
               uint64_t *count_out) {
  constexpr uint8_t kEscapedString = kMark ? uint8_t(TDR_TK_STRING | TDR_TK_ESCAPED)
                                           : uint8_t(TDR_TK_STRING);
  const uint8_t *const t = ix.text;
  const uint64_t len = ix.len;
  uint32_t opener[TDR_TAPE_MAX_DEPTH];
  uint8_t is_map[TDR_TAPE_MAX_DEPTH];
  int32_t depth = 0;
  bool in_map = false; // is_map[depth - 1]
  uint64_t n = 1;
  uint64_t p = 0, e = 0;
  uint8_t c = 0;
  const uint32_t *at = nullptr, *end = nullptr;

  const auto put = [&](uint64_t i, uint8_t kind, uint64_t a, uint64_t b) {
    kinds[i] = kind;
    starts[i] = uint32_t(a);
    lengths[i] = uint32_t(b);
  };
  // The next position into `var`; a text used up fails the walk.
#define TDR_NEXT(var)                                  \
  do {                                                 \
    if (at == end && !ix.refill(&at, &end)) goto fail; \
    (var) = *at++;                                     \
  } while (0)

  put(0, TDR_TK_HEADER, 0, 0);
  TDR_NEXT(p);
  if (p != start) goto fail;

open: // t[p] is '[' or '{'
  if (depth >= TDR_TAPE_MAX_DEPTH) goto fail;
  {
    const bool map = t[p] == '{';
    opener[depth] = uint32_t(n);
    is_map[depth++] = map;
    in_map = map;
    put(n++, map ? TDR_TK_MAP : TDR_TK_SEQ, 0, 0);
    TDR_NEXT(p);
    c = t[p];
    if (c == (map ? '}' : ']')) goto close;
    if (map) goto key;
  }

value:            // a value starts at p, c = t[p]
  if (c == '"') { // the most common value first, without the jump table
    uint64_t q;
    TDR_NEXT(q);
    uint8_t kind = TDR_TK_STRING;
    // Each escape is listed: checked where it stands, and the positions
    // inside it (the second half of a surrogate pair) passed over.
    while (t[q] == '\\') [[unlikely]] {
        kind = kEscapedString;
        const uint64_t past = tdr_jscan::escape_end(t, len, q);
        if (!past) goto fail;
        do TDR_NEXT(q);
        while (q < past);
      }
    put(n++, kind, p + 1, q - p - 1);
    goto after;
  }
  switch (c) {
  case '[':
  case '{': goto open;
  case 't':
    if (len - p < 4 || std::memcmp(t + p, "true", 4) != 0) goto fail;
    put(n++, TDR_TK_TRUE, p, 4);
    e = p + 4;
    goto after_scalar;
  case 'n':
    if (len - p < 4 || std::memcmp(t + p, "null", 4) != 0) goto fail;
    put(n++, TDR_TK_NULL, p, 4);
    e = p + 4;
    goto after_scalar;
  case 'f':
    if (len - p < 5 || std::memcmp(t + p + 1, "alse", 4) != 0) goto fail;
    put(n++, TDR_TK_FALSE, p, 5);
    e = p + 5;
    goto after_scalar;
  case '-':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': {
    bool is_float = false;
    if (!tdr_jnum::number_shape(t, len, p, &e, &is_float)) goto fail;
    put(n++, is_float ? TDR_TK_FLOAT : TDR_TK_INT, p, e - p);
    goto after_scalar;
  }
  default: goto fail;
  }

key: // inside a mapping, a key must start at p, c = t[p]
  if (c != '"') goto fail;
  {
    uint64_t q;
    TDR_NEXT(q);
    uint8_t kind = TDR_TK_STRING;
    while (t[q] == '\\') [[unlikely]] {
        kind = kEscapedString;
        const uint64_t past = tdr_jscan::escape_end(t, len, q);
        if (!past) goto fail;
        do TDR_NEXT(q);
        while (q < past);
      }
    put(n++, kind, p + 1, q - p - 1);
  }
  TDR_NEXT(p);
  if (t[p] != ':') goto fail;
  TDR_NEXT(p);
  c = t[p];
  goto value;

after_scalar: // a number or literal ended just before e
  TDR_NEXT(p);
  // Its run may go on: only whitespace may lie between it and the next
  // position, so if that is not right there, the byte there must be a
  // blank (and then all up to p are).
  if (p != e && !ws(t[e])) goto fail;
  goto next;

after: // a string or container ended: whatever follows it is listed
  TDR_NEXT(p);
next: // p follows a value inside an open container
  c = t[p];
  if (c == ',') {
    TDR_NEXT(p);
    c = t[p];
    if (in_map) goto key;
    goto value;
  }
  if (c != (in_map ? '}' : ']')) goto fail;

close : // t[p] closes the innermost container
{
  const uint32_t o = opener[--depth];
  put(n, TDR_TK_END, o, 0);
  starts[o] = uint32_t(n);
  n++;
  if (depth > 0) {
    in_map = is_map[depth - 1];
    goto after;
  }
}
  // Only whitespace after the root: nothing more is listed.
  if (at != end || ix.refill(&at, &end)) goto fail;
  if (ix.st.control || ix.st.utf8) goto fail;
  *count_out = n;
  return TDR_TW_OK;
#undef TDR_NEXT

fail:
  return TDR_TW_REJECT;
}

} // namespace

int tape_index_walk(const uint8_t *text, uint64_t len, uint64_t start, tandrel_tape *tape,
                    tdr_json_index_fn kernel, unsigned settings) {
  std::memset(tape, 0, sizeof *tape);
  if (settings & ~unsigned{TDR_TW_MARK_ESCAPES}) return TDR_TW_REJECT; // no such variant
  // Room for one window, or for the whole text when it is shorter.
  const uint64_t first = start & ~uint64_t{63};
  const uint64_t entries = (len - first < kWindow ? len - first : kWindow) + 64;
  auto *buffer =
      static_cast<uint32_t *>(tdr_alloc(&tdr_sys_allocator, entries * sizeof(uint32_t)));
  if (!buffer) return TDR_TW_NOMEM;
  if (tape_alloc(tape, len - start, false) != TDR_TW_OK) {
    tdr_free(&tdr_sys_allocator, buffer);
    return TDR_TW_NOMEM;
  }
  // Whitespace only before the opener: the first window may start at the
  // opener's block, with nothing carried into it.
  Index ix{text,  len, start & ~uint64_t{63}, kernel, tdr_json_index_state{0, 0, 0, 0, 0},
           buffer};
  const int r =
      settings & TDR_TW_MARK_ESCAPES
          ? index_walk<true>(ix, start, tape->kinds, tape->starts, tape->lengths, &tape->count)
          : index_walk<false>(ix, start, tape->kinds, tape->starts, tape->lengths,
                              &tape->count);
  tdr_free(&tdr_sys_allocator, buffer);
  if (r != TDR_TW_OK) {
    tandrel_tape_free(tape);
    return r;
  }
  tape->is_packed = 0;
  tape->columns_ready = 1;
  tape->source = reinterpret_cast<const char *>(text);
  tape->source_len = len;
  return TDR_TW_OK;
}
