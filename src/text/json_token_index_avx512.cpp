// The token index, 512-bit form: a block's raw masks from byte compares
// into mask registers, the prefix XOR of its quotes by one carry-less
// multiply, and the tokens written by compressing the block's byte numbers
// and bytes into registers (a compress straight to memory is slow on some
// of the CPUs that have it) and storing them whole; the slack after the
// last token is the caller's room (TDR_TOKEN_BATCH_ROOM).
#include <immintrin.h>

// The compiler's own 512-bit intrinsics start some results from an
// undefined register, which its uninitialised-use analysis reports once
// they are inlined here; nothing of ours is uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "text/json_token_index.h"

#define TDR_AVX512_TARGET \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,pclmul,bmi,bmi2,popcnt")))

namespace {

TDR_AVX512_TARGET inline uint64_t clmul_prefix_xor(uint64_t x) {
  return uint64_t(_mm_cvtsi128_si64(
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(x)), _mm_set1_epi8(char(0xFF)), 0)));
}

// The raw masks of the block v whose valid bytes are `valid`.
TDR_AVX512_TARGET inline tdr_token_raw classify(__m512i v, uint64_t valid) {
  // Whitespace by one table lookup on the low nibble: the table holds each
  // blank at its own nibble and zero elsewhere (no byte with a nonzero low
  // nibble is zero; bytes of 0x80 and above look up zero).
  const __m512i ws_table = _mm512_broadcast_i32x4(
      _mm_setr_epi8(' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, 0, '\r', 0, 0));
  const __m512i low = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  tdr_token_raw m;
  m.valid = valid;
  m.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  m.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  // '[' and '{', ']' and '}' differ only in bit 5.
  m.op = _mm512_cmpeq_epi8_mask(low, _mm512_set1_epi8('{')) |
         _mm512_cmpeq_epi8_mask(low, _mm512_set1_epi8('}')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(',')) |
         _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':'));
  m.ws = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(ws_table, v), v) & valid;
  m.control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) & valid;
  return m;
}

// The tokens of mask s in the block at `base` (bytes v) stored at pos + n
// and chr + n: the new count.
TDR_AVX512_TARGET inline uint64_t store_tokens(uint64_t s, __m512i v, uint64_t base,
                                               uint64_t n, uint32_t *pos, uint8_t *chr) {
  const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50,
                                       49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36,
                                       35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22,
                                       21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                       6, 5, 4, 3, 2, 1, 0);
  const unsigned count = unsigned(_mm_popcnt_u64(s));
  _mm512_storeu_si512(chr + n, _mm512_maskz_compress_epi8(s, v));
  const __m512i at = _mm512_maskz_compress_epi8(s, iota);
  const __m512i start = _mm512_set1_epi32(int(uint32_t(base)));
  // Sixteen offsets per store, as many stores as the count needs.
  _mm512_storeu_si512(pos + n, _mm512_add_epi32(start, _mm512_cvtepu8_epi32(
                                                           _mm512_castsi512_si128(at))));
  if (count > 16)
    _mm512_storeu_si512(pos + n + 16,
                        _mm512_add_epi32(start, _mm512_cvtepu8_epi32(
                                                    _mm512_extracti32x4_epi32(at, 1))));
  if (count > 32) {
    _mm512_storeu_si512(pos + n + 32,
                        _mm512_add_epi32(start, _mm512_cvtepu8_epi32(
                                                    _mm512_extracti32x4_epi32(at, 2))));
    _mm512_storeu_si512(pos + n + 48,
                        _mm512_add_epi32(start, _mm512_cvtepu8_epi32(
                                                    _mm512_extracti32x4_epi32(at, 3))));
  }
  return n + count;
}

} // namespace

TDR_AVX512_TARGET uint64_t tdr_token_index_avx512(tdr_token_index_state *st,
                                                  const uint8_t *data, uint64_t len,
                                                  uint64_t from, uint32_t *pos, uint8_t *chr) {
  // The carried state lives in registers meanwhile: the stores of tokens
  // could otherwise alias it.
  tdr_token_index_state carried = *st;
  uint64_t n = 0;
  // Whole blocks first, where every byte is valid, then the last, short
  // one through a masked load (faults are suppressed past the end).
  uint64_t b = 0;
  __m512i high = _mm512_setzero_si512();
  for (; b < TDR_TOKEN_BATCH_BLOCKS && len - from - 64 * b >= 64; b++) {
    const uint64_t base = from + 64 * b;
    const __m512i v = _mm512_loadu_si512(data + base);
    high = _mm512_or_si512(high, v);
    const uint64_t s = tdr_token_step(&carried, classify(v, ~uint64_t{0}), clmul_prefix_xor);
    // No test for a block without tokens: its stores write nothing that
    // counts, and a branch on it would be mispredicted often.
    n = store_tokens(s, v, base, n, pos, chr);
  }
  if (b < TDR_TOKEN_BATCH_BLOCKS && from + 64 * b < len) {
    const uint64_t base = from + 64 * b;
    const uint64_t valid = (uint64_t{1} << (len - base)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, data + base);
    high = _mm512_or_si512(high, v);
    const uint64_t s = tdr_token_step(&carried, classify(v, valid), clmul_prefix_xor);
    n = store_tokens(s, v, base, n, pos, chr);
  }
  if (_mm512_movepi8_mask(high)) carried.high = 1;
  *st = carried;
  return n;
}

bool tdr_token_index_avx512_ok() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
