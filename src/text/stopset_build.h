// Compile-time construction of stop sets from their member lists.
//
// The vector kernel classifies bytes with two 16-entry nibble tables per
// group: byte c is a member when lo[g][c & 15] & hi[g][c >> 4] is non-zero
// for some group g. The tables are derived here, never written by hand:
//
//  1. For each high nibble h, collect the set L(h) of low nibbles l such that
//     (h << 4) | l is a member.
//  2. High nibbles with the same non-empty L share one "pattern"; each
//     pattern p gets one bit of one group (patterns are dealt round-robin to
//     the requested number of groups, eight bits per group).
//  3. lo[g][l] gets the bit for every l in the pattern's L, hi[g][h] gets it
//     for every h with that L.
//
// Then lo & hi has the pattern's bit exactly for the bytes (h, l) with l in
// L(h): the tables describe the member set and nothing more. A set needing
// more patterns than 8 * groups does not compile. With groups 0 only the
// bitmap is filled (the vector kernel then uses the bitmap too).
#ifndef TANDREL_TEXT_STOPSET_BUILD_H
#define TANDREL_TEXT_STOPSET_BUILD_H

#include <cstddef>
#include <cstdint>

#include "text/text_ops.h"

// Fills the nibble tables of s from its bitmap for `groups` groups (1-4)
// and sets stop_groups. Returns false, leaving stop_groups 0 and the tables
// zero (bitmap only), when the members need more than 8 * groups patterns or
// groups is out of range. Usable at run time too (tests build random sets).
constexpr bool tdr_stopset_fill_nibbles(tdr_stopset &s, int groups) {
  for (int g = 0; g < 4; g++)
    for (int i = 0; i < 16; i++) s.lo[g][i] = s.hi[g][i] = 0;
  s.stop_groups = 0;
  if (groups < 1 || groups > 4) return false;

  // L(h) for every high nibble, as 16-bit sets of low nibbles.
  uint16_t low_set[16] = {};
  for (int c = 0; c < 256; c++)
    if ((s.bitmap[c >> 3] >> (c & 7)) & 1) low_set[c >> 4] |= uint16_t(1u << (c & 15));

  uint16_t patterns[16] = {};
  int count = 0;
  for (int h = 0; h < 16; h++) {
    if (low_set[h] == 0) continue;
    int p = 0;
    while (p < count && patterns[p] != low_set[h]) p++;
    if (p == count) {
      if (count == 8 * groups) {
        for (int g = 0; g < 4; g++)
          for (int i = 0; i < 16; i++) s.lo[g][i] = s.hi[g][i] = 0;
        return false;
      }
      patterns[count++] = low_set[h];
    }
    const int g = p % groups;
    const uint8_t bit = uint8_t(1u << (p / groups));
    s.hi[g][h] |= bit;
    for (int l = 0; l < 16; l++)
      if ((low_set[h] >> l) & 1) s.lo[g][l] |= bit;
  }
  s.stop_groups = uint8_t(groups);
  return true;
}

// Not defined anywhere: reaching it during constant evaluation stops the
// build with an error that names it.
void tdr_stopset_needs_more_groups();

// A stop set with the given members and nibble tables for `groups` groups
// (0: bitmap only). Evaluated at compile time only.
template <size_t N>
consteval tdr_stopset tdr_stopset_make(const uint8_t (&members)[N], int groups) {
  tdr_stopset s{};
  for (size_t i = 0; i < N; i++) s.bitmap[members[i] >> 3] |= uint8_t(1u << (members[i] & 7));
  if (groups != 0 && !tdr_stopset_fill_nibbles(s, groups)) tdr_stopset_needs_more_groups();
  return s;
}

#endif
