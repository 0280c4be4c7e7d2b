// utf8_ok_avx512: the well-formedness check of the library's 256-bit
// kernel, on 64-byte blocks. Each byte's error bits are three nibble
// lookups (the high and low nibble of the byte before it, the high nibble
// of the byte itself) ANDed together, XORed with "two or three bytes back
// was a three- or four-byte lead", which must coincide with the
// continuation that the lookups expect there. The bytes one, two and three
// back come from one cross-lane byte permutation of the block and the one
// before it. Blocks of ASCII are skipped unless the block before ended
// inside a character. The last block is a masked load, zero beyond the
// end, so a character cut by the end shows as a too-short sequence on the
// zero after it; when the text fills its last block exactly, one block of
// zeros follows for the same reason.
#include "cbor/cbor_utf8.h"

#include "text/text_ops.h"
#include "text/utf8_classes.h"

#include <immintrin.h>

#define TDR_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi,bmi2")))

namespace cbor {

std::atomic<int> utf8_wide_state{-1};

int detect_utf8_wide() {
  uint16_t word = tdr_cpu_cached.load(std::memory_order_relaxed);
  if (!(word & TDR_CPU_DETECTED)) word = tdr_cpu_detect(&tdr_cpu_probe_hw);
  const uint16_t need = TDR_CPU_AVX512 | TDR_CPU_BMI2;
  const int ok = (word & need) == need;
  utf8_wide_state.store(ok, std::memory_order_relaxed);
  return ok;
}

namespace {

using namespace tdr_utf8cls;

// Byte j of the permutation index that puts the byte k places back in
// front of byte j, taking [previous block, this block] as 128 bytes: 64 -
// k + j, where bit 6 picks this block.
constexpr auto kBack = [] {
  struct T {
    uint8_t b[3][64];
  } t{};
  for (int k = 1; k <= 3; k++)
    for (int j = 0; j < 64; j++) t.b[k - 1][j] = static_cast<uint8_t>(64 - k + j);
  return t;
}();

// A nibble table in each of the four lanes (byte shuffles index within
// their lane).
TDR_AVX512 inline __m512i nibbles(const uint8_t (&t)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF,
                                      _mm_load_si128(reinterpret_cast<const __m128i *>(t)));
}

} // namespace

// The check from block `i` on (every byte before it ASCII).
static TDR_AVX512 __attribute__((noinline)) bool check_from(const uint8_t *p, uint64_t n,
                                                            uint64_t i) {
  const __m512i prev_high = nibbles(kPrevHigh), prev_low = nibbles(kPrevLow),
                cur_high = nibbles(kCurHigh);
  const __m512i low4 = _mm512_set1_epi8(0x0F);
  const __m512i third = _mm512_set1_epi8(static_cast<char>(0xE0 - 0x80));
  const __m512i fourth = _mm512_set1_epi8(static_cast<char>(0xF0 - 0x80));
  const __m512i bit7 = _mm512_set1_epi8(static_cast<char>(0x80));
  // A lead in the last byte, a three- or four-byte lead in the second
  // last, a four-byte lead in the third last: the block ends inside a
  // character (nonzero after a saturating subtraction).
  const __m512i tail_max =
      _mm512_mask_blend_epi8(0xE000000000000000ull, _mm512_set1_epi8(-1),
                             _mm512_set_epi64(static_cast<int64_t>(0xBFDFEF0000000000ull), 0,
                                              0, 0, 0, 0, 0, 0));
  __m512i prev = _mm512_setzero_si512();
  bool cut = false; // the block before ended inside a character
  for (;; i += 64) {
    const uint64_t left = n - i;
    const bool last = left < 64;
    const __m512i cur = last ? _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, left), p + i)
                             : _mm512_loadu_si512(p + i);
    if (_mm512_movepi8_mask(cur) == 0 && !cut) {
      if (last) return true;
      prev = cur;
      continue;
    }
    const __m512i p1 = _mm512_permutex2var_epi8(prev, _mm512_loadu_si512(kBack.b[0]), cur);
    const __m512i p2 = _mm512_permutex2var_epi8(prev, _mm512_loadu_si512(kBack.b[1]), cur);
    const __m512i p3 = _mm512_permutex2var_epi8(prev, _mm512_loadu_si512(kBack.b[2]), cur);
    const __m512i hi1 = _mm512_and_si512(_mm512_srli_epi16(p1, 4), low4);
    const __m512i lo1 = _mm512_and_si512(p1, low4);
    const __m512i hi0 = _mm512_and_si512(_mm512_srli_epi16(cur, 4), low4);
    const __m512i classes = _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(prev_high, hi1),
                                                      _mm512_shuffle_epi8(prev_low, lo1),
                                                      _mm512_shuffle_epi8(cur_high, hi0),
                                                      0x80);
    const __m512i later =
        _mm512_or_si512(_mm512_subs_epu8(p2, third), _mm512_subs_epu8(p3, fourth));
    // classes ^ (later & bit7)
    const __m512i err = _mm512_ternarylogic_epi32(classes, later, bit7, 0x78);
    if (_mm512_test_epi8_mask(err, err) != 0) return false;
    if (last) return true;
    const __m512i open = _mm512_subs_epu8(cur, tail_max);
    cut = _mm512_test_epi8_mask(open, open) != 0;
    prev = cur;
  }
}

// ASCII without the tables: most strings that reach here are.
TDR_AVX512 bool utf8_ok_avx512(const uint8_t *p, uint64_t n) {
  uint64_t i = 0;
  for (; n - i >= 64; i += 64)
    if (_mm512_movepi8_mask(_mm512_loadu_si512(p + i)) != 0) return check_from(p, n, i);
  const __m512i tail = _mm512_maskz_loadu_epi8(_bzhi_u64(~0ull, n - i), p + i);
  return _mm512_movepi8_mask(tail) == 0 || check_from(p, n, i);
}

} // namespace cbor
