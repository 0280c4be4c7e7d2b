// The decoder's wide UTF-8 check: text strings 64 bytes a step with
// 512-bit vectors, where the CPU has them.
#ifndef TANDREL_CBOR_CBOR_UTF8_H
#define TANDREL_CBOR_CBOR_UTF8_H

#include <atomic>
#include <cstdint>

namespace cbor {

// True when p[0 .. n) is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF). Callable only where utf8_wide() holds.
bool utf8_ok_avx512(const uint8_t *p, uint64_t n);

// 1 when this CPU and its OS run utf8_ok_avx512 (the library's feature
// word: AVX-512 with VBMI, and BMI2), 0 when not; -1 until detect_utf8_wide() ran. Written with the same
// value by whichever threads detect first, so relaxed access suffices.
extern std::atomic<int> utf8_wide_state;
int detect_utf8_wide();

inline bool utf8_wide() {
  const int s = utf8_wide_state.load(std::memory_order_relaxed);
  return (s < 0 ? detect_utf8_wide() : s) != 0;
}

} // namespace cbor

#endif
