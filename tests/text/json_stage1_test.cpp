// The stage-1 structural index: documented cases, both forms, escapes and
// strings across the 64-byte block boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernel_reference.h"
#include "tandrel.h"
#include "text/text_ops.h"

namespace {

struct Result {
  std::vector<uint32_t> positions;
  int flags = 0;
  int closed = -1;
};

// Runs both exported forms and checks they agree before returning.
Result run(const std::string &text) {
  const auto *d = reinterpret_cast<const uint8_t *>(text.data());
  Result r;
  r.positions.resize(text.size());
  uint64_t n = 0;
  r.closed = tdr_json_stage1_scalar(d, text.size(), r.positions.data(), &n, &r.flags);
  r.positions.resize(n);

  std::vector<tdr_json_block> blocks((text.size() + 63) / 64);
  uint64_t nb = 0;
  int flags = 0;
  EXPECT_EQ(tdr_json_stage1_masks_scalar(d, text.size(), blocks.data(), &nb, &flags),
            r.closed);
  EXPECT_EQ(nb, blocks.size());
  EXPECT_EQ(flags, r.flags);
  std::vector<uint32_t> from_masks;
  for (size_t b = 0; b < blocks.size(); b++)
    for (uint64_t m = blocks[b].structural; m; m &= m - 1)
      from_masks.push_back(uint32_t(b * 64 + unsigned(__builtin_ctzll(m))));
  EXPECT_EQ(from_masks, r.positions) << text;
  return r;
}

TEST(JsonStage1, DocumentedCases) {
  struct Case {
    std::string text;
    std::vector<uint32_t> positions;
    int flags;
    int closed;
  } cases[] = {
      {"[\"a,b\"]", {0, 1, 6}, 0, 1},
      {"", {}, 0, 1},
      {"\"\\\\\",", {0, 4}, 2, 1}, // two backslashes: the quote closes
      {"\"\\\\\\\",", {0}, 2, 0},  // three: it does not
      {"\"a\tb\"", {0}, 1, 1},     // raw TAB inside a string
      {"[\t1\n]", {0, 4}, 0, 1},   // outside a string it does not count
      {"\"abc", {0}, 0, 0},        // unterminated
      {"{\"k\":\"v\"}", {0, 1, 4, 5, 8}, 0, 1},
      {"\\[", {1}, 2, 1},   // an escaped operator is still an operator
      {"\\\"[", {2}, 2, 1}, // an escaped quote opens nothing
  };
  for (const Case &c : cases) {
    const Result r = run(c.text);
    EXPECT_EQ(r.positions, c.positions) << c.text;
    EXPECT_EQ(r.flags, c.flags) << c.text;
    EXPECT_EQ(r.closed, c.closed) << c.text;
  }
}

// Backslash runs of every length ending at every offset around the block
// boundary, inside a string that opens in the first block.
TEST(JsonStage1, EscapesAcrossTheBlockBoundary) {
  for (size_t run_len = 1; run_len <= 6; run_len++) {
    for (size_t end = 58; end <= 70; end++) {
      std::string text(80, 'x');
      text[0] = '"';
      for (size_t i = end - run_len; i < end; i++) text[i] = '\\';
      text[end] = '"';
      text[79] = ',';
      const Result r = run(text);
      const bool closes = run_len % 2 == 0;
      // Closed at `end`: the comma at 79 is structural. Escaped: the string
      // stays open and swallows it.
      const std::vector<uint32_t> want = closes ? std::vector<uint32_t>{0, 79}
                                                : std::vector<uint32_t>{0};
      EXPECT_EQ(r.positions, want) << "run " << run_len << " ending before " << end;
      EXPECT_EQ(r.closed, closes ? 1 : 0);
      EXPECT_EQ(r.flags, 2);
    }
  }
}

TEST(JsonStage1, StringSpanningBlocks) {
  std::string text = "[\"" + std::string(100, 'a') + ",:{}[]" + std::string(30, 'b') + "\",1]";
  const Result r = run(text);
  EXPECT_EQ(r.positions, (std::vector<uint32_t>{0, 1, uint32_t(text.size() - 3),
                                                uint32_t(text.size() - 1)}));
  EXPECT_EQ(r.closed, 1);
  EXPECT_EQ(r.flags, 0);
}

TEST(JsonStage1, BlockCounts) {
  for (size_t len : {0, 1, 63, 64, 65, 128, 129}) {
    const std::string text(len, ' ');
    std::vector<tdr_json_block> blocks(3);
    uint64_t n = 99;
    int flags = 0;
    tdr_json_stage1_masks_scalar(reinterpret_cast<const uint8_t *>(text.data()), len,
                                 blocks.data(), &n, &flags);
    EXPECT_EQ(n, (len + 63) / 64) << len;
  }
}

// Flags are only ever OR-ed in; len 0 leaves them alone.
TEST(JsonStage1, FlagsAccumulate) {
  int flags = 4;
  uint64_t n = 7;
  uint32_t pos[4];
  EXPECT_EQ(tdr_json_stage1_scalar(reinterpret_cast<const uint8_t *>(""), 0, pos, &n, &flags),
            1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(flags, 4);
  EXPECT_EQ(tdr_json_stage1_scalar(reinterpret_cast<const uint8_t *>("\"\\n\""), 4, pos, &n,
                                   &flags),
            1);
  EXPECT_EQ(flags, 6);
}

// A JSON-shaped random text (dense in quotes and backslashes) against the
// byte-by-byte reference, at lengths around several block boundaries.
TEST(JsonStage1, MatchesReferenceOnJsonShapedText) {
  std::mt19937_64 rng(4242);
  const char alphabet[] = "\"\"\"\\\\\\,:[]{}ab 1\t\n";
  for (int round = 0; round < 3000; round++) {
    const size_t len = rng() % 400;
    std::string text(len, ' ');
    for (char &c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    const Result r = run(text);
    const ref::Stage1 want = ref::stage1(reinterpret_cast<const uint8_t *>(text.data()), len);
    ASSERT_EQ(r.positions, want.positions) << text;
    ASSERT_EQ(r.flags, want.flags) << text;
    ASSERT_EQ(r.closed, want.closed) << text;
  }
}

} // namespace
