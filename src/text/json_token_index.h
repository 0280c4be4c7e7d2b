// The token index of JSON text: the offset and the first byte of every
// token, in text order, produced 64-byte block by block for a walk that
// reads tokens instead of bytes.
//
// A token is
//   - an operator outside strings: , : [ ] { }
//   - a quote that opens or closes a string (escaped quotes are not);
//   - a backslash inside a string that starts an escape (so that a walk
//     learns that a string has escapes from its tokens alone);
//   - the first byte of a run of other bytes outside strings, where a run
//     is everything that is not whitespace (space, TAB, LF, CR), an
//     operator or a quote: the start of a number or a literal, or of
//     something that is neither (a byte a strict walk rejects).
//
// So whitespace and string bodies never reach the walk. What the index
// checks itself is only what it sees at no extra cost: control bytes
// inside strings (flagged in `errors`); and it notes whether it met any
// byte of 0x80 or above (in `high`), so that a walk checks UTF-8 only where
// there can be more than ASCII. Whether the bytes of a run form a
// number or a literal, and whether a string's escapes are sound, is the
// walk's to check at the token, and so is the grammar. The index is exact
// up to the first backslash outside a string, which is itself the start
// or the inside of a run, so a walk that checks every run meets it before
// anything the index got wrong.
//
// The text is indexed in batches (a caller's buffer of positions and
// bytes, TDR_TOKEN_BATCH_BLOCKS blocks at a time), the state carried from
// block to block in tdr_token_index_state.
#ifndef TANDREL_TEXT_JSON_TOKEN_INDEX_H
#define TANDREL_TEXT_JSON_TOKEN_INDEX_H

#include <cstdint>

struct tdr_token_index_state {
  uint64_t escaped = 0;   // 1: the next block's first byte is escaped
  uint64_t in_string = 0; // all ones: the next block starts inside a string
  uint64_t in_run = 0;    // 1: the previous block ended inside a run
  uint64_t errors = 0;    // nonzero: a control byte inside a string
  uint64_t high = 0;      // nonzero: a byte of 0x80 or above was seen
};

// The masks of one block (bit i for byte i; bytes past the text's end are
// in none of them but `valid`'s complement).
struct tdr_token_raw {
  uint64_t quote, backslash, op, ws, control, valid;
};

// The token mask of a block from its raw masks, carrying the state on.
// `prefix_xor` gives bit i = XOR of bits 0..i of its argument (a carry-less
// multiply by all ones in the vector form).
template <class PrefixXor>
__attribute__((always_inline)) inline uint64_t tdr_token_step(tdr_token_index_state *st,
                                                              const tdr_token_raw &m,
                                                              PrefixXor prefix_xor) {
  constexpr uint64_t even = 0x5555555555555555ull;
  // Escapes. A byte is escaped when the run of backslashes before it has
  // odd length. Adding the starts of the runs that begin on odd bits to the
  // backslash mask clears those runs and leaves a carry just past each,
  // which flips the parity test below for them. A run that reaches bit 63
  // from an odd start has odd length, and only such a run carries out:
  // that carry escapes the next block's first byte. Most blocks hold no
  // backslash at all, and then only the carry in matters.
  uint64_t escaped = st->escaped;
  if (__builtin_expect(m.backslash != 0, 0)) {
    const uint64_t bs = m.backslash & ~st->escaped;
    const uint64_t follows = (bs << 1) | st->escaped;
    const uint64_t odd_starts = bs & ~even & ~follows;
    uint64_t sum;
    st->escaped = __builtin_add_overflow(odd_starts, bs, &sum);
    escaped = (even ^ (sum << 1)) & follows;
  } else {
    st->escaped = 0;
  }
  // Strings: the prefix XOR of the unescaped quotes is 1 from each opening
  // quote up to, not including, its closing one.
  const uint64_t quotes = m.quote & ~escaped;
  const uint64_t inside = prefix_xor(quotes) ^ st->in_string;
  st->in_string = uint64_t(int64_t(inside) >> 63);
  st->errors |= m.control & inside;
  // Runs of other bytes outside strings, and their first bytes.
  const uint64_t other = m.valid & ~(m.ws | m.op | quotes | inside);
  const uint64_t starts = other & ~((other << 1) | st->in_run);
  st->in_run = other >> 63;
  return (m.op & ~inside) | quotes | (m.backslash & ~escaped & inside) | starts;
}

// Blocks per batch, and the room a batch needs: every byte a token, plus
// the slack the vector kernel writes past the last token.
inline constexpr uint64_t TDR_TOKEN_BATCH_BLOCKS = 64;
inline constexpr uint64_t TDR_TOKEN_BATCH_ROOM = TDR_TOKEN_BATCH_BLOCKS * 64 + 64;

// Indexes the blocks of data[0 .. len) from offset `from` (a multiple of
// 64, below len), at most TDR_TOKEN_BATCH_BLOCKS of them: the tokens'
// offsets to pos and their bytes to chr (room for TDR_TOKEN_BATCH_ROOM
// each), in order. Returns the number of tokens; the next batch starts at
// from + 64 * TDR_TOKEN_BATCH_BLOCKS.
using tdr_token_index_fn = uint64_t (*)(tdr_token_index_state *st, const uint8_t *data,
                                        uint64_t len, uint64_t from, uint32_t *pos,
                                        uint8_t *chr);

// The portable form, and the 512-bit one (call it only where
// tdr_token_index_avx512_ok() holds).
uint64_t tdr_token_index_scalar(tdr_token_index_state *st, const uint8_t *data, uint64_t len,
                                uint64_t from, uint32_t *pos, uint8_t *chr);
uint64_t tdr_token_index_avx512(tdr_token_index_state *st, const uint8_t *data, uint64_t len,
                                uint64_t from, uint32_t *pos, uint8_t *chr);

// True when this CPU and its operating system run the 512-bit form
// (AVX-512 F, BW and VBMI2, with the ZMM state saved, and PCLMULQDQ).
bool tdr_token_index_avx512_ok();

#endif
