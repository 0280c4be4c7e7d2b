// JSON stage-1 structural index, portable form (kernel slots 13-15).
//
// The text is walked in 64-byte blocks. Each block is classified into bit
// masks (bit i for byte i), then two facts carried from block to block turn
// the raw masks into string-aware ones:
//
//  - escaped: whether the block's first byte follows an odd run of
//    backslashes that ended the previous block;
//  - in_string: whether the block starts inside a string.
//
// Escapes. A byte is escaped when the run of backslashes right before it has
// odd length, i.e. when its distance from the run's first backslash is odd.
// Adding the starts of the runs that begin on odd bits to the backslash mask
// clears exactly those runs (the carry ripples through each to the bit past
// its end), which tells the two kinds of run apart for the whole block in
// one addition; a parity mask then picks the escaped bytes. The addition's
// carry out is the escape carried into the next block (see Stage1::step).
//
// Strings. The prefix XOR of the unescaped quotes (bit i = XOR of quote bits
// 0..i) is 1 from each opening quote up to, not including, its closing
// quote; inverting it when the block starts inside a string continues the
// previous block's string. Its top bit is the state for the next block.
//
// Structural bytes are then the operators outside strings plus the quotes
// inside the in-string mask (exactly the opening ones).
#include <initializer_list>

#include "tandrel.h"
#include "text/text_ops.h"

namespace {

enum : uint8_t {
  kQuote = 1,
  kBackslash = 2,
  kOperator = 4,
  kControl = 8,
  kScalarStart = 16,
};

struct ClassTable {
  uint8_t cls[256];
};

consteval ClassTable make_classes() {
  ClassTable t{};
  for (int c = 0; c < 0x20; c++) t.cls[c] = kControl;
  t.cls[uint8_t('"')] = kQuote;
  t.cls[uint8_t('\\')] = kBackslash;
  for (char c : {',', ':', '[', ']', '{', '}'}) t.cls[uint8_t(c)] = kOperator;
  for (char c : {'-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'f', 'n', 't'})
    t.cls[uint8_t(c)] = kScalarStart;
  return t;
}

constexpr ClassTable kClasses = make_classes();

struct RawMasks {
  uint64_t quote, backslash, op, control;
};

// Classifies n <= 64 bytes without a branch per byte.
inline RawMasks classify(const uint8_t *p, unsigned n) {
  RawMasks m{0, 0, 0, 0};
  for (unsigned i = 0; i < n; i++) {
    const uint64_t c = kClasses.cls[p[i]];
    m.quote |= (c & 1) << i;
    m.backslash |= ((c >> 1) & 1) << i;
    m.op |= ((c >> 2) & 1) << i;
    m.control |= ((c >> 3) & 1) << i;
  }
  return m;
}

// Carried state and the per-block step shared by both stage-1 forms.
struct Stage1 {
  uint64_t escaped = 0;   // 1: the next block's first byte is escaped
  uint64_t in_string = 0; // all ones: the next block starts inside a string
  int flags = 0;

  // Returns the structural mask of a block with raw masks m.
  uint64_t step(const RawMasks &m) {
    constexpr uint64_t even = 0x5555555555555555ull;
    // A backslash escaped from the previous block starts no run.
    const uint64_t bs = m.backslash & ~escaped;
    // Bytes right after a backslash: the only ones that can be escaped.
    const uint64_t follows = (bs << 1) | escaped;
    // Adding the starts of the runs that begin on odd bits clears those runs
    // and leaves a carry bit just past each; runs that begin on even bits
    // are left standing. Shifted by one, this marks the bytes after
    // even-start runs (and not after odd-start ones), which flips the
    // parity test below for them.
    const uint64_t odd_starts = bs & ~even & ~follows;
    uint64_t sum;
    const bool carry = __builtin_add_overflow(odd_starts, bs, &sum);
    // A byte is escaped when its distance from the run start is odd: even
    // bits after odd-start runs, odd bits after even-start runs.
    const uint64_t escaped_mask = (even ^ (sum << 1)) & follows;
    // An odd-start run that reaches bit 63 has odd length (64 - start), and
    // only such runs carry out: that carry escapes the next block's byte 0.
    escaped = carry;

    const uint64_t quotes = m.quote & ~escaped_mask;
    uint64_t inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    inside ^= inside << 16;
    inside ^= inside << 32;
    inside ^= in_string;
    in_string = uint64_t(int64_t(inside) >> 63);

    if (m.backslash) flags |= 2;
    if (m.control & inside) flags |= 1;
    return (m.op & ~inside) | (quotes & inside);
  }
};

} // namespace

tdr_json_chunk *tdr_text_json_chunk_scalar(tdr_json_chunk *out, const uint8_t *data,
                                           uint64_t len) {
  const unsigned n = len < 32 ? unsigned(len) : 32;
  tdr_json_chunk c{0, 0, 0, 0, 0, 0};
  for (unsigned i = 0; i < n; i++) {
    const uint32_t k = kClasses.cls[data[i]];
    c.quote |= (k & 1) << i;
    c.backslash |= ((k >> 1) & 1) << i;
    c.operator_ |= ((k >> 2) & 1) << i;
    c.control |= ((k >> 3) & 1) << i;
    c.scalar_start |= ((k >> 4) & 1) << i;
  }
  c.valid = n == 32 ? 0xFFFFFFFFu : (uint32_t(1) << n) - 1;
  *out = c;
  return out;
}

int tdr_json_stage1_scalar(const uint8_t *data, uint64_t len, uint32_t *positions,
                           uint64_t *count_out, int *io_flags) {
  Stage1 st;
  uint64_t count = 0;
  for (uint64_t base = 0; base < len; base += 64) {
    const unsigned n = len - base < 64 ? unsigned(len - base) : 64;
    uint64_t s = st.step(classify(data + base, n));
    // The offsets of one block are appended in one burst.
    while (s) {
      positions[count++] = uint32_t(base + unsigned(__builtin_ctzll(s)));
      s &= s - 1;
    }
  }
  if (count_out) *count_out = count;
  if (io_flags) *io_flags |= st.flags;
  return st.in_string == 0;
}

int tdr_json_stage1_masks_scalar(const uint8_t *data, uint64_t len, tdr_json_block *blocks,
                                 uint64_t *count_out, int *io_flags) {
  Stage1 st;
  uint64_t count = 0;
  for (uint64_t base = 0; base < len; base += 64) {
    const unsigned n = len - base < 64 ? unsigned(len - base) : 64;
    const RawMasks m = classify(data + base, n);
    tdr_json_block &b = blocks[count++];
    b.quote = m.quote;
    b.backslash = m.backslash;
    b.operator_ = m.op;
    b.control = m.control;
    b.structural = st.step(m);
  }
  if (count_out) *count_out = count;
  if (io_flags) *io_flags |= st.flags;
  return st.in_string == 0;
}
