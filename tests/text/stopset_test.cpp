// The library's stop sets: members, group counts, and the nibble tables
// checked against the bitmap for all 256 byte values.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "text/stopset_build.h"
#include "text/text_ops.h"

namespace {

// Checks that a stop set's nibble tables and its bitmap name the same bytes. A byte counts as a
// member here when, in some used group, the entry for its low four bits and the entry for its high
// four bits share a bit; '#' (0x23) reads lo[g][3] and hi[g][2]. One test runs this over the
// library's four sets, the other over sets filled at random.
bool by_nibbles(const tdr_stopset &s, uint8_t c) {
  for (int g = 0; g < s.stop_groups; g++)
    if (s.lo[g][c & 15] & s.hi[g][c >> 4]) return true;
  return false;
}

// The invariant the vector kernel relies on.
void expect_nibbles_match_bitmap(const tdr_stopset &s, const char *name) {
  ASSERT_TRUE(s.stop_groups == 1 || s.stop_groups == 2) << name;
  for (int c = 0; c < 256; c++)
    EXPECT_EQ(by_nibbles(s, uint8_t(c)), tdr_stopset_has(&s, uint8_t(c)))
        << name << " byte " << c;
  // Groups past stop_groups must be all zero, up to the fourth.
  for (int g = s.stop_groups; g < 4; g++)
    for (int i = 0; i < 16; i++) {
      EXPECT_EQ(s.lo[g][i], 0) << name;
      EXPECT_EQ(s.hi[g][i], 0) << name;
    }
}

TEST(Stopsets, LibrarySetsHaveTheirMembersAndExactTables) {
  struct Case {
    const char *name;
    const tdr_stopset *set;
    std::set<int> members;
    int groups;
  } cases[] = {
      {"break", &tdr_break_stopset, {'\n', '\r'}, 1},
      {"plain block", &tdr_plain_stop_block, {'\n', '\r', '#', ':'}, 1},
      {"plain flow", &tdr_plain_stop_flow, {'\n', '\r', '#', ',', ':', '[', ']', '{', '}'}, 2},
      {"break leads", &tdr_norm_break_leads, {0xC2, 0xE2}, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(c.set->stop_groups, c.groups) << c.name;
    for (int b = 0; b < 256; b++)
      EXPECT_EQ(tdr_stopset_has(c.set, uint8_t(b)), c.members.count(b) == 1)
          << c.name << " " << b;
    expect_nibbles_match_bitmap(*c.set, c.name);
  }
}

// The builder must be exact for any member set it accepts, not only for the
// four above.
TEST(Stopsets, BuilderIsExactForRandomSets) {
  std::mt19937_64 rng(99);
  int filled = 0, declined = 0;
  for (int round = 0; round < 2000; round++) {
    tdr_stopset s{};
    const int members = 1 + int(rng() % 40);
    for (int i = 0; i < members; i++) {
      const uint8_t c = uint8_t(rng());
      // One bit for each byte value: 0x23 sets bit 3 of bitmap[4]. A value drawn twice sets the
      // same bit, so the set can be smaller than members.
      s.bitmap[c >> 3] |= uint8_t(1u << (c & 7));
    }
    const tdr_stopset bitmap_only = s;
    if (tdr_stopset_fill_nibbles(s, 1 + int(rng() % 2))) {
      filled++;
      expect_nibbles_match_bitmap(s, "random");
    } else {
      declined++;
      EXPECT_EQ(std::memcmp(&s, &bitmap_only, sizeof s), 0)
          << "declined set keeps bitmap only";
    }
    // An ASSERT in the helper leaves only the helper, so this ends the test at the first bad
    // round.
    if (HasFailure()) return;
  }
  // Both outcomes must occur, or one branch above would go untested unnoticed.
  EXPECT_GT(filled, 100);
  EXPECT_GT(declined, 0);
}

} // namespace
