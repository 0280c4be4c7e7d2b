// The token index, portable form: the bytes of a block classified through a
// table into the raw masks, then the shared step (json_token_index.h).
#include <initializer_list>

#include "text/json_token_index.h"

namespace {

enum : uint8_t { kQuote = 1, kBackslash = 2, kOp = 4, kWs = 8, kControl = 16 };

struct Classes {
  uint8_t cls[256];
};

consteval Classes make_classes() {
  Classes t{};
  for (int c = 0; c < 0x20; c++) t.cls[c] = kControl;
  for (char c : {' ', '\t', '\n', '\r'}) t.cls[uint8_t(c)] |= kWs;
  t.cls[uint8_t('"')] = kQuote;
  t.cls[uint8_t('\\')] = kBackslash;
  for (char c : {',', ':', '[', ']', '{', '}'}) t.cls[uint8_t(c)] = kOp;
  return t;
}

constexpr Classes kClasses = make_classes();

uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

} // namespace

uint64_t tdr_token_index_scalar(tdr_token_index_state *st, const uint8_t *data, uint64_t len,
                                uint64_t from, uint32_t *pos, uint8_t *chr) {
  // The carried state lives in registers meanwhile: the stores of tokens
  // could otherwise alias it.
  tdr_token_index_state carried = *st;
  uint64_t n = 0;
  for (uint64_t b = 0; b < TDR_TOKEN_BATCH_BLOCKS; b++) {
    const uint64_t base = from + 64 * b;
    if (base >= len) break;
    const unsigned size = len - base < 64 ? unsigned(len - base) : 64;
    tdr_token_raw m{0, 0, 0, 0, 0, size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1};
    for (unsigned i = 0; i < size; i++) {
      carried.high |= data[base + i] >> 7;
      const uint64_t k = kClasses.cls[data[base + i]];
      m.quote |= (k & 1) << i;
      m.backslash |= ((k >> 1) & 1) << i;
      m.op |= ((k >> 2) & 1) << i;
      m.ws |= ((k >> 3) & 1) << i;
      m.control |= ((k >> 4) & 1) << i;
    }
    for (uint64_t s = tdr_token_step(&carried, m, prefix_xor); s; s &= s - 1) {
      const uint64_t at = base + unsigned(__builtin_ctzll(s));
      pos[n] = uint32_t(at);
      chr[n++] = data[at];
    }
  }
  *st = carried;
  return n;
}
