// JSON tapes: the walks that write them and the helpers their producers
// share.
//
// A tape (tandrel_tape, tandrel.h, where the layout is documented word by
// word) is one flat array of entries in document order, each a kind byte
// and two 32-bit fields A and B, held either as three columns (kinds,
// starts, lengths) or as one packed 64-bit word per entry (kind | B << 8 |
// A << 32). Every producer here drives one walker, written once as a
// template (json_tape_walk.cpp) and instantiated for the settings below:
//
//   one-pass walk      columns; LF, CR and space are whitespace; numbers
//                      checked. The first road for printable-ASCII text:
//                      a TAB or anything wrong makes it give up, and the
//                      general walk runs (so only clean text pays nothing
//                      extra).
//   general walk       columns; TAB is whitespace too. Runs after the
//                      one-pass walk gave up, and after validation for text
//                      that is not printable ASCII.
//   index walk         columns, the general walk's settings with only
//                      whitespace after the root; not this walker but one
//                      over the structural index (json_tape_index.cpp),
//                      the first road for texts of 256 bytes and more where
//                      the CPU has the index kernel (the public tape's, and
//                      the document's with strings marked as the document's
//                      walk marks them). Same entries as the
//                      general walk wherever that accepts a text that is
//                      also well-formed UTF-8; it refuses everything else.
//   fused walk         packed words, in its strict setting (numbers
//                      checked, TAB not whitespace, string bodies 0x20-0x7F)
//                      or its lenient one (numbers kept as unchecked runs,
//                      TAB is whitespace, bodies any byte from 0x20 up).
//
// Because one walker makes every tape, the one-pass and general walks give
// identical tapes wherever both accept, and the fused walk's packed words
// unpack to exactly those columns (kinds aside: a lenient run is kind 10).
//
// Bounds. The walker reads no byte at or beyond `len`: word-wide tests load
// only words that lie wholly inside. A packed word holds B in 24 bits, so a
// string body or number run of 16 MiB or more cannot be packed: the fused
// walk then declines (TDR_TW_DECLINE) and its callers take the column form,
// which has 32 bits for B. No word is ever written with B spilling into A.
//
// Depth. One budget for the library: at most TDR_DOM_MAX_DEPTH (1000) open
// containers, the root included; the 1001st opener fails with
// TDR_TW_DEEP.
#ifndef TANDREL_JSON_JSON_TAPE_H
#define TANDREL_JSON_JSON_TAPE_H

#include <cstdint>

#include "frame/depth.h"
#include "frame/key_check.h"
#include "tandrel.h"
#include "text/swar.h"
#include "text/text_ops.h"

// Longest text a tape takes: A and B are 32-bit.
inline constexpr uint64_t TDR_TAPE_MAX_TEXT = 0xFFFFFFF0ull;
// Open containers a walk allows, the root included.
inline constexpr int32_t TDR_TAPE_MAX_DEPTH = TDR_MAX_DEPTH;
// Largest B a packed word holds.
inline constexpr uint64_t TDR_TAPE_PACKED_MAX_B = 0xFFFFFFu;

// Entry kinds: the public TANDREL_TAPE_* values.
enum : uint8_t {
  TDR_TK_HEADER = TANDREL_TAPE_HEADER,
  TDR_TK_NULL = TANDREL_TAPE_NULL,
  TDR_TK_TRUE = TANDREL_TAPE_TRUE,
  TDR_TK_FALSE = TANDREL_TAPE_FALSE,
  TDR_TK_INT = TANDREL_TAPE_INT,     // number without fraction or exponent
  TDR_TK_FLOAT = TANDREL_TAPE_FLOAT, // number with a fraction or an exponent
  TDR_TK_STRING = TANDREL_TAPE_STRING,
  TDR_TK_SEQ = TANDREL_TAPE_SEQUENCE,
  TDR_TK_MAP = TANDREL_TAPE_MAPPING,
  TDR_TK_END = TANDREL_TAPE_END,
  TDR_TK_RAW = TANDREL_TAPE_RAW, // unchecked run or unquoted root (lenient)
  TDR_TK_ESCAPED = 0x80,         // mark on strings under TDR_TW_MARK_ESCAPES
};

// Walk settings (bits).
enum : unsigned {
  TDR_TW_TAB = 1,            // TAB is whitespace
  TDR_TW_STRICT_NUMBERS = 2, // numbers checked, kinds 4 / 5; else kind 10 runs
  TDR_TW_ASCII_TEXT = 4,     // string bodies 0x20-0x7F only
  TDR_TW_REQUIRE_END = 8,    // only whitespace may follow the root's closer
  TDR_TW_REUSE = 16,         // fused walk: keep a block that is large enough
  TDR_TW_MARK_ESCAPES = 32,  // column walk: a string whose body holds a
                             // backslash gets kind TDR_TK_STRING |
                             // TDR_TK_ESCAPED (private tapes only: no
                             // public kind has that bit)
};

// Walk results.
enum : int {
  TDR_TW_OK = 0,
  TDR_TW_REJECT = 1, // not what the settings accept
  TDR_TW_NOMEM = 2,
  TDR_TW_DEEP = 3,    // a container would open beyond the budget
  TDR_TW_DECLINE = 4, // fused walk only: a B of 2^24 or more
};

// Where a walk ended: the root's closer, or the byte it stopped at.
struct tdr_tape_walk_info {
  uint64_t close; // offset of the root's closer (success)
  uint64_t stop;  // offset where a failed walk stopped
};

// Bytes before a block's arrays (the block's own record), and the size
// from which a released block is kept as the spare (json_tape_block.cpp).
inline constexpr uint64_t TDR_TAPE_BLOCK_HEADER = 64;
inline constexpr uint64_t TDR_TAPE_SPARE_MIN = uint64_t{32} << 20;

// A block of `size` usable bytes from TDR_TAPE_BLOCK_HEADER on (the spare
// when it fits), or null; and its release (null ignored), which may keep it
// as the spare.
void *tape_block_get(uint64_t size);
void tape_block_put(void *block);

// Gives `tape` a block for a text of `len` bytes (capacity len + 2 entries;
// `packed` adds the packed words) and points its arrays into it. The rest
// of the record is left as it was. 0, or TDR_TW_NOMEM.
int tape_alloc(tandrel_tape *tape, uint64_t len, bool packed);

// A column-form tape of a scalar root: the header and one entry of `kind`
// with fields a and b, over `text`. 0, or TDR_TW_NOMEM (the tape then all
// zero).
int tape_set_scalar_root(tandrel_tape *tape, const uint8_t *text, uint64_t len, uint8_t kind,
                         uint64_t a, uint64_t b);

// Column-form walk from the opener at text[start] (the caller checked it is
// '[' or '{'). Allocates the block, sized for the len - start bytes from
// the opener on (every entry takes at least one of them); on success fills count, source,
// source_len, sets columns_ready = 1, is_packed = 0, and returns TDR_TW_OK.
// On failure the tape is released (all zero). `info` may be null.
int tape_walk(const uint8_t *text, uint64_t len, uint64_t start, tandrel_tape *tape,
              unsigned settings, tdr_tape_walk_info *info);

// Packed-form walk, same contract, is_packed = 1 and columns_ready = 0 on
// success. With TDR_TW_REUSE a block already in the tape that has packed
// words and room for this walk's entries is kept.
int tdr_tape_walk_lenient_fused(const uint8_t *text, uint64_t len, uint64_t start,
                                tandrel_tape *tape, unsigned settings,
                                tdr_tape_walk_info *info);

// The column-form walk of tape_walk with TAB as whitespace, strict numbers
// and only whitespace after the root, written from the structural index
// that `kernel` makes (json_tape_index.cpp), for a text that must also be
// well-formed UTF-8: the same entries wherever that walk accepts a
// well-formed text. TDR_TW_OK with the tape filled as tape_walk fills it;
// TDR_TW_NOMEM; or TDR_TW_REJECT for anything it refuses or leaves to
// tape_walk (ill-formed UTF-8, nesting too deep, a control byte in a
// string), the tape then released: the caller runs tape_walk for the
// verdict. `settings` is 0, or TDR_TW_MARK_ESCAPES for the document's
// variant, which marks the strings holding a backslash as tape_walk does
// under that setting (anything else is refused).
int tape_index_walk(const uint8_t *text, uint64_t len, uint64_t start, tandrel_tape *tape,
                    tdr_json_index_fn kernel, unsigned settings = 0);
// The bytes the index walk has indexed at a time.
inline constexpr uint64_t TDR_TAPE_INDEX_WINDOW = 16384;
// The shortest text its producers hand the index walk: below it, setting
// up the index costs more than the byte walk spends finding tokens.
inline constexpr uint64_t TDR_TAPE_INDEX_MIN = 256;

// What a walk would write, without writing it.
struct tdr_tape_stats {
  uint64_t nodes;         // entries other than the header and closers
  uint64_t escaped_bytes; // body bytes of the strings holding a backslash
  uint64_t longest_key;   // body length of the longest mapping key
  int32_t deepest;        // most containers open at once, the root included
};

// Where a stats walk enters the mappings and keys it passes, for a caller
// that checks keys for repeats by their bytes (dom/key_check.h): each
// mapping opens level `level + depth - 1` of `check` (the root is depth
// 1), and each key body is entered there unless it holds a backslash (its
// bytes are not its text). The walk sets `seen` when a key may repeat (or
// the check ran out of memory) and `escaped` when a key held a backslash.
struct tdr_tape_key_sink {
  tdr_keycheck *check;
  uint32_t level;
  int32_t seen;
  int32_t escaped;
};

// The walk of tape_walk with the same settings and verdict, writing no
// entries and allocating nothing: only *stats (and `info`, may be null),
// and the mappings and keys to `keys` (may be null).
int tape_walk_stats(const uint8_t *text, uint64_t len, uint64_t start, unsigned settings,
                    tdr_tape_stats *stats, tdr_tape_walk_info *info,
                    tdr_tape_key_sink *keys = nullptr);

// The column view of a tape, checked: true when kinds, starts and lengths
// may be read for every entry below count (unpacking a packed tape first).
bool tape_columns_usable(tandrel_tape *tape);

// The span of entry i, checked against the source: true with the bytes'
// start and length when start + length <= source_len.
inline bool tape_span(const tandrel_tape *tape, uint64_t i, const uint8_t **at, uint64_t *n) {
  const uint64_t s = tape->starts[i], l = tape->lengths[i];
  if (!tape->source || s + l > tape->source_len) return false;
  *at = reinterpret_cast<const uint8_t *>(tape->source) + s;
  *n = l;
  return true;
}

// The argument checks every producer starts with: 6 for a null tape or a
// null text with a length (the record untouched); otherwise the record is
// zeroed, and a text above TDR_TAPE_MAX_TEXT gives 6 with the last error
// set. 0 when the build may go on.
int tape_check_args(const char *text, uint64_t len, tandrel_tape *tape);

// True when the string body t[0 .. n) holds a backslash, i.e. escapes to
// decode (tapes keep bodies as written). Bodies are mostly short: a word
// at a time here, the kernel for long ones.
inline bool tape_body_has_backslash(const uint8_t *t, uint64_t n) {
  using namespace tdr_swar;
  if (n > 64) return tdr_text()->contains(t, n, '\\') != 0;
  uint64_t i = 0;
  for (; n - i >= 8; i += 8)
    if (eq(load(t + i), rep('\\'))) return true;
  for (; i < n; i++)
    if (t[i] == '\\') return true;
  return false;
}

#endif // TANDREL_JSON_JSON_TAPE_H
