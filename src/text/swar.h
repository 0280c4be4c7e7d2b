// Word-at-a-time (SWAR) byte tests for the portable kernels.
//
// Eight bytes are loaded into a 64-bit word, least significant byte first,
// and tested all at once. Every test below is exact per byte: it marks bit 7
// of exactly the bytes that pass and nothing else, because no step lets a
// carry cross from one byte into the next (the well-known "haszero" trick
// without its false positives). Results are masks with 0x80 in the marked
// bytes; the first marked byte is ctz(mask) / 8.
//
// Only whole words that lie inside the buffer are loaded; callers finish the
// last 0-7 bytes byte by byte, or (line facts) copy them into a zeroed word.
#ifndef TANDREL_TEXT_SWAR_H
#define TANDREL_TEXT_SWAR_H

#include <cstdint>
#include <cstring>

namespace tdr_swar {

constexpr uint64_t k01 = 0x0101010101010101ull;
constexpr uint64_t k7f = 0x7F7F7F7F7F7F7F7Full;
constexpr uint64_t k80 = 0x8080808080808080ull;

inline uint64_t load(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// Loads n < 8 bytes into the low bytes of a zeroed word.
inline uint64_t load_partial(const uint8_t *p, uint64_t n) {
  uint64_t w = 0;
  for (uint64_t i = 0; i < n; i++) w |= uint64_t(p[i]) << (8 * i);
  return w;
}

constexpr uint64_t rep(uint8_t b) { return k01 * b; }

// Bit 7 set in every byte of x that is not zero. Adding 0x7F to the low
// seven bits sets bit 7 exactly when they are not all zero and cannot carry
// out of the byte (0x7F + 0x7F < 0x100); OR-ing x adds bytes whose own bit 7
// is set.
inline uint64_t nonzero(uint64_t x) { return ((x & k7f) + k7f) | x; }

// Bytes of w equal to the byte that v repeats.
inline uint64_t eq(uint64_t w, uint64_t v) { return ~nonzero(w ^ v) & k80; }

// Bytes of w equal to either of two repeated bytes.
inline uint64_t eq2(uint64_t w, uint64_t a, uint64_t b) {
  return ~(nonzero(w ^ a) & nonzero(w ^ b)) & k80;
}

// Bytes of w below 0x20 (unsigned). (b & 0x7F) + 0x60 reaches bit 7 exactly
// when the low seven bits are >= 0x20; a set bit 7 in b means b >= 0x80.
inline uint64_t below20(uint64_t w) { return ~(((w & k7f) + rep(0x60)) | w) & k80; }

// Bytes of w that are 0x7F or above: low seven bits all ones, or bit 7 set.
inline uint64_t from7f(uint64_t w) { return (((w & k7f) + k01) | w) & k80; }

// Index of the lowest marked byte of a non-zero mask.
inline unsigned first(uint64_t mask) { return unsigned(__builtin_ctzll(mask)) >> 3; }

// Sum of the eight byte lanes of an accumulator, each 0..255. Used to count
// marks without a population-count instruction (not in the x86-64
// baseline): callers add (mask >> 7) for at most 255 words, so no lane
// overflows, then fold. Pairs of lanes are widened to 16 bits first so the
// final multiply-sum (at most 8 * 255) cannot overflow its lane.
inline uint64_t fold(uint64_t lanes) {
  const uint64_t pairs = (lanes & 0x00FF00FF00FF00FFull) +
                         ((lanes >> 8) & 0x00FF00FF00FF00FFull);
  return (pairs * 0x0001000100010001ull) >> 48;
}

} // namespace tdr_swar

#endif
