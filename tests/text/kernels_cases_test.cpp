// Hand-picked cases, one table of cases per behaviour, run on both kernel
// tables. The randomised comparison (kernels_diff_test) covers breadth;
// these pin the documented corner cases and serve as readable examples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/text_ops.h"

namespace {

const uint8_t *u(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

class Kernels : public ::testing::TestWithParam<const tdr_text_ops *> {
protected:
  void SetUp() override {
    if (GetParam() != &tdr_text_kernels_scalar &&
        !tdr_cpu_avx2_ok(tdr_cpu_detect(&tdr_cpu_probe_hw)))
      GTEST_SKIP() << "this CPU lacks AVX2, BMI1 or POPCNT: the vector table is not tested";
  }
  const tdr_text_ops &ops() const { return *GetParam(); }
};

TEST_P(Kernels, EmptyInputGivesEmptyResults) {
  static const uint8_t d[1] = {'x'}; // never read with len 0
  EXPECT_EQ(ops().contains(d, 0, 'x'), 0);
  EXPECT_EQ(ops().find(d, 0, 'x'), -1);
  EXPECT_EQ(ops().find3(d, 0, 'x', 'x', 'x'), -1);
  EXPECT_EQ(ops().count_char(d, 0, 'x'), 0u);
  EXPECT_EQ(ops().find_not(d, 0, 'y'), -1);
  EXPECT_EQ(ops().stopset_find(&tdr_plain_stop_flow, d, 0), -1);
  EXPECT_EQ(ops().qbc_find(d, 0), -1);
  EXPECT_EQ(ops().gate_scan(d, 0), 0);
  int flag = 5;
  EXPECT_EQ(ops().quote_scan(d, 0, '"', &flag), -1);
  EXPECT_EQ(flag, 0);
  uint64_t a = 1, b = 1, c = 1;
  ops().count3(d, 0, 'x', 'y', 'z', &a, &b, &c);
  EXPECT_EQ(a + b + c, 0u);
  a = b = c = 1;
  ops().copy_count3(nullptr, d, 0, 'x', 'y', 'z', &a, &b, &c);
  EXPECT_EQ(a + b + c, 0u);
  tdr_scan_stats s;
  std::memset(&s, 0xFF, sizeof s);
  ops().scan_stats(nullptr, 100, &s); // null data counts as empty
  const tdr_scan_stats zero{};
  EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
  tdr_line_facts f{9, 9, 9, 9};
  ops().line_facts(d, 0, 0, &f);
  EXPECT_EQ(f.line_end, 0u);
  EXPECT_EQ(f.content_start, 0u);
  EXPECT_EQ(f.marker, 0u);
  EXPECT_EQ(f.has_marker, 0u);
}

TEST_P(Kernels, Find3) {
  struct Case {
    std::string text;
    int64_t want;
  } cases[] = {
      {"ab", -1},
      {"xabc", 1},
      {"abc", 0},
      {"xxxxxxxxxab", -1},
      {"xxxxxxxxxxabc", 10},
      {"aabababc", 5},
      {"ab"
       "c",
       0},
      {"xxxxxxxxabxxxxxxabc", 16},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ops().find3(u(c.text), c.text.size(), 'a', 'b', 'c'), c.want) << c.text;
  // The b0 candidate sits in the last two bytes: no read of data[len].
  EXPECT_EQ(ops().find3(u("xxxxxxxxxxxxxxab"), 16, 'a', 'b', 'c'), -1);
}

TEST_P(Kernels, QuoteScan) {
  struct Case {
    std::string text;
    int quote;
    int64_t want;
    int flag;
  } cases[] = {
      {"a\\\"b\"", '"', 4, 1},
      {"abc\\", '"', -1, 1}, // a final backslash passes over the end
      {"abc\\\"", '"', -1, 1},
      {"x\\\\\"", '"', 3, 1}, // an escaped backslash does not escape the quote
      {"plain text here\"", '"', 15, 0},
      {"it''s'", '\'', 5, 1},
      {"x''", '\'', -1, 1},
      {"x'", '\'', 1, 0}, // a final quote closes
      {"''''''''''''''''x'", '\'', 17, 1},
      {"'''", '\'', 2, 1},
      {"ab\\\"cd\"", 'c', 4, 0}, // any other byte: plain search, flag 0
  };
  for (const Case &c : cases) {
    int flag = 9;
    EXPECT_EQ(ops().quote_scan(u(c.text), c.text.size(), c.quote, &flag), c.want) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
  }
}

TEST_P(Kernels, GateScan) {
  for (int c = 0; c < 256; c++) {
    const uint8_t b = uint8_t(c);
    const int want = !(b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E));
    // Alone, and at every position of a 24-byte clean line.
    EXPECT_EQ(ops().gate_scan(&b, 1), want) << c;
    for (int at = 0; at < 24; at++) {
      uint8_t line[24];
      std::memset(line, 'a', sizeof line);
      line[at] = b;
      EXPECT_EQ(ops().gate_scan(line, sizeof line), want) << c << " at " << at;
    }
  }
}

TEST_P(Kernels, ScanStats) {
  const std::string text = "--- a: [1, {b: 'c'}]\n\"d\" | &e\r\x7F";
  tdr_scan_stats s;
  ops().scan_stats(u(text), text.size(), &s);
  EXPECT_EQ(s.dashes, 3u);
  EXPECT_EQ(s.colons, 2u);
  EXPECT_EQ(s.brackets, 1u);
  EXPECT_EQ(s.braces, 1u);
  EXPECT_EQ(s.commas, 1u);
  EXPECT_EQ(s.single_quotes, 2u);
  EXPECT_EQ(s.double_quotes, 2u);
  EXPECT_EQ(s.newlines, 1u);
  EXPECT_EQ(s.pipes, 1u);
  EXPECT_EQ(s.ampersands, 1u);
  EXPECT_EQ(s.has_high, 0u);
  EXPECT_EQ(s.has_control, 1u); // 0x7F
  ops().scan_stats(u("a\r\n\tb"), 5, &s);
  EXPECT_EQ(s.has_control, 0u); // CR, LF, TAB are not control here
  ops().scan_stats(u("abcdefgh\x80"), 9, &s);
  EXPECT_EQ(s.has_high, 1u);
}

TEST_P(Kernels, LineFacts) {
  struct Case {
    std::string text;
    uint64_t pos;
    tdr_line_facts want;
  } cases[] = {
      {"  key: v # c\n", 0, {12, 2, 5, 1}},
      {"   \r\n", 0, {3, 3, 3, 0}},
      {"\tx", 0, {2, 0, 2, 0}}, // TAB is content
      {"no break here", 0, {13, 0, 13, 0}},
      {"a\nb: c", 2, {6, 2, 3, 1}},          // positions are absolute
      {"abc", 3, {3, 3, 3, 0}},              // pos == len
      {"        # c", 0, {11, 8, 8, 1}},     // marker at the content start
      {"            x", 0, {13, 12, 13, 0}}, // content in the second word
      {"xxxxxxx\n#", 0, {7, 0, 7, 0}},       // marker after the break is not
      {"xxxxxxxx:", 0, {9, 0, 8, 1}},        // marker in a partial last word
      {"       ", 0, {7, 7, 7, 0}},          // only spaces, no break
      {"a\rb", 0, {1, 0, 1, 0}},
  };
  for (const Case &c : cases) {
    tdr_line_facts f{99, 99, 99, 99};
    ops().line_facts(u(c.text), c.text.size(), c.pos, &f);
    EXPECT_EQ(f.line_end, c.want.line_end) << c.text;
    EXPECT_EQ(f.content_start, c.want.content_start) << c.text;
    EXPECT_EQ(f.marker, c.want.marker) << c.text;
    EXPECT_EQ(f.has_marker, c.want.has_marker) << c.text;
  }
}

// Lines that end in the second 32-byte block or just past it, with the
// content start and the marker on either side of the block edge, against
// the portable kernel.
TEST_P(Kernels, LineFactsAcrossTwoBlocks) {
  for (size_t end : {32, 33, 47, 62, 63, 64, 65, 70})
    for (size_t content : {size_t(0), size_t(31), size_t(32), end - 1, end})
      for (size_t marker : {size_t(0), size_t(31), size_t(32), size_t(40), end - 1, end + 1}) {
        if (content > end) continue;
        std::string text(content, ' ');
        text += std::string(end - content, 'x');
        text += '\n';
        text += std::string(20, 'y');
        if (marker < text.size() && marker != end) text[marker] = marker % 2 ? ':' : '#';
        for (uint64_t pos : {uint64_t{0}, uint64_t{1}}) {
          tdr_line_facts want, f{99, 99, 99, 99};
          tdr_text_line_facts_scalar(u(text), text.size(), pos, &want);
          ops().line_facts(u(text), text.size(), pos, &f);
          EXPECT_EQ(f.line_end, want.line_end) << end << " " << content << " " << marker;
          EXPECT_EQ(f.content_start, want.content_start)
              << end << " " << content << " " << marker;
          EXPECT_EQ(f.marker, want.marker) << end << " " << content << " " << marker;
          EXPECT_EQ(f.has_marker, want.has_marker) << end << " " << content << " " << marker;
        }
      }
}

// The capped routine declines exactly when the line may go on past the cap.
TEST(LineFacts, CappedRoutineDeclinesExactlyWhenTheLineMayGoOn) {
  struct Case {
    size_t rest;   // bytes from pos to the end of the buffer
    long break_at; // offset of the LF from pos, -1 for none
    uint64_t cap;
    int want;
    uint32_t line_end; // relative to pos, when want is 1
  } cases[] = {
      {200, -1, 128, 0, 0}, {100, -1, 128, 1, 100},  {128, -1, 128, 1, 128},
      {129, -1, 128, 0, 0}, {200, 127, 128, 1, 127}, {200, 128, 128, 0, 0},
      {10, -1, 0, 0, 0},    {0, -1, 0, 1, 0},        {10, 3, 4, 1, 3},
      {10, 4, 4, 0, 0},
  };
  for (const Case &c : cases) {
    const uint64_t pos = 5;
    std::string text(pos, 'z');
    text += std::string(c.rest, 'a');
    if (c.break_at >= 0) text[pos + size_t(c.break_at)] = '\n';
    tdr_line_facts f{77, 77, 77, 77};
    const int r = tdr_text_line_facts_capped(u(text), text.size(), pos, c.cap, &f);
    EXPECT_EQ(r, c.want) << c.rest << " " << c.break_at << " " << c.cap;
    if (r) {
      EXPECT_EQ(f.line_end, pos + c.line_end);
    } else {
      EXPECT_EQ(f.line_end, 77u) << "record written on decline";
    }
  }
}

TEST_P(Kernels, QbcFindAndFindNot) {
  EXPECT_EQ(ops().qbc_find(u("abcdefghij\"k"), 12), 10);
  EXPECT_EQ(ops().qbc_find(u("abcdefghijk\\"), 12), 11);
  EXPECT_EQ(ops().qbc_find(u("abcdefghijk\x1F"), 12), 11);
  EXPECT_EQ(ops().qbc_find(u("abcdefghijk\x7F\x80 "), 14), -1);
  EXPECT_EQ(ops().find_not(u("          x"), 11, ' '), 10);
  EXPECT_EQ(ops().find_not(u("        "), 8, ' '), -1);
}

// The block walks of the vector kernels: hits at and across the 32-byte
// edges, and lines long enough to leave the 128-byte first pass.
TEST_P(Kernels, HitsAtAndAcrossBlockEdges) {
  for (size_t len : {31, 32, 33, 63, 64, 65, 200}) {
    for (size_t at : {size_t(0), size_t(31), size_t(32), len - 1}) {
      if (at >= len) continue;
      std::string text(len, 'a');
      text[at] = '#';
      EXPECT_EQ(ops().find(u(text), len, '#'), int64_t(at)) << len << " " << at;
      EXPECT_EQ(ops().contains(u(text), len, '#'), 1) << len << " " << at;
      EXPECT_EQ(ops().stopset_find(&tdr_plain_stop_block, u(text), len), int64_t(at));
      EXPECT_EQ(ops().count_char(u(text), len, 'a'), len - 1);
      std::string spaces(len, ' ');
      spaces[at] = 'x';
      EXPECT_EQ(ops().find_not(u(spaces), len, ' '), int64_t(at)) << len << " " << at;
      text[at] = char(0x80); // the only unusual byte
      EXPECT_EQ(ops().gate_scan(u(text), len), 1) << len << " " << at;
      EXPECT_EQ(ops().qbc_find(u(text), len), -1);
      text[at] = '\\';
      EXPECT_EQ(ops().qbc_find(u(text), len), int64_t(at));
    }
  }
  std::string block(64, 'a');
  block[17] = char(0x80);
  EXPECT_EQ(ops().gate_scan(u(block), 32), 1);
  EXPECT_EQ(ops().gate_scan(u(block) + 18, 32), 0);
}

TEST_P(Kernels, Find3AcrossBlockEdges) {
  for (size_t len : {34, 35, 40, 64, 65, 66, 100}) {
    for (size_t at = 28; at + 3 <= len && at < 36; at++) {
      std::string text(len, 'a');
      text.replace(at, 3, "xyz");
      EXPECT_EQ(ops().find3(u(text), len, 'x', 'y', 'z'), int64_t(at)) << len << " " << at;
    }
    std::string text(len, 'a');
    text.replace(len - 3, 3, "xyz"); // ends at the last byte
    EXPECT_EQ(ops().find3(u(text), len, 'x', 'y', 'z'), int64_t(len - 3)) << len;
    EXPECT_EQ(ops().find3(u(text), len - 1, 'x', 'y', 'z'), -1) << len;
  }
}

TEST_P(Kernels, QuoteScanAcrossBlockEdges) {
  struct Case {
    size_t len;
    std::vector<std::pair<size_t, char>> bytes;
    int quote;
    int64_t want;
    int flag;
  } cases[] = {
      {64, {{31, '\\'}, {32, '"'}, {40, '"'}}, '"', 40, 1}, // the escaped quote opens block 2
      {64, {{30, '\\'}, {31, '"'}, {32, '"'}}, '"', 32, 1},
      {64, {{31, '\\'}, {32, '\\'}, {33, '"'}}, '"', 33, 1},
      {64, {{63, '\\'}}, '"', -1, 1}, // passes over the end
      {33, {{31, '\\'}, {32, '"'}}, '"', -1, 1},
      {64, {{31, '\''}, {32, '\''}, {50, '\''}}, '\'', 50, 1}, // a pair straddles the edge
      {64, {{32, '\''}, {33, '\''}, {34, '\''}}, '\'', 34, 1},
      {64, {{63, '\''}}, '\'', 63, 0}, // a final quote closes
      {65, {{63, '\''}, {64, '\''}}, '\'', -1, 1},
      {200, {{150, '"'}}, '"', 150, 0},
  };
  for (const Case &c : cases) {
    std::string text(c.len, 'a');
    for (const auto &[at, b] : c.bytes) text[at] = b;
    int flag = 9;
    EXPECT_EQ(ops().quote_scan(u(text), c.len, c.quote, &flag), c.want) << c.len;
    EXPECT_EQ(flag, c.flag) << c.len;
  }
}

// Every member of the two-group flow set and of the high-bit break-lead set
// at every position of three blocks, among near misses: bytes that share a
// nibble with a member, members with bit 7 flipped.
TEST_P(Kernels, StopSetMembersAtEveryPosition) {
  const std::string near_misses = "a\xC3\xE3\x42\x62\x82\xA2\xAC\xBA\xDB\xFB\x8A\x8D+<|\\\xA3";
  struct Case {
    const tdr_stopset *set;
    std::string members;
  } cases[] = {{&tdr_plain_stop_flow, "\n\r#,:[]{}"}, {&tdr_norm_break_leads, "\xC2\xE2"}};
  for (const Case &c : cases) {
    tdr_stopset flat = *c.set;
    flat.stop_groups = 0;
    for (char m : c.members) {
      for (size_t at = 0; at < 96; at++) {
        std::string text(96, 'a');
        for (size_t i = 0; i < 96; i++) text[i] = near_misses[i % near_misses.size()];
        text[at] = m;
        EXPECT_EQ(ops().stopset_find(c.set, u(text), 96), int64_t(at))
            << int(uint8_t(m)) << " " << at;
        EXPECT_EQ(ops().stopset_find(&flat, u(text), 96), int64_t(at))
            << int(uint8_t(m)) << " " << at;
      }
    }
    std::string none(96, 'a');
    for (size_t i = 0; i < 96; i++) none[i] = near_misses[i % near_misses.size()];
    EXPECT_EQ(ops().stopset_find(c.set, u(none), 96), -1);
  }
}

TEST_P(Kernels, LongLines) {
  struct Case {
    std::string text;
    uint64_t pos;
    tdr_line_facts want;
  } cases[] = {
      {std::string(300, ' ') + "a: b\n", 0, {304, 300, 301, 1}},
      {std::string(300, 'x'), 0, {300, 0, 300, 0}},
      {std::string(300, ' '), 0, {300, 300, 300, 0}},
      {"k: " + std::string(250, 'v') + "\n", 0, {253, 0, 1, 1}}, // marker in the first pass
      {std::string(140, ' ') + "#" + std::string(100, 'z'), 0, {241, 140, 140, 1}},
      {"a\n" + std::string(200, ' ') + "b:\r", 2, {204, 202, 203, 1}}, // absolute positions
      {std::string(129, 'q') + "\n", 0, {129, 0, 129, 0}},
      {std::string(160, 'q') + "\n:", 0, {160, 0, 160, 0}}, // marker after the break
  };
  for (const Case &c : cases) {
    tdr_line_facts f{99, 99, 99, 99};
    ops().line_facts(u(c.text), c.text.size(), c.pos, &f);
    EXPECT_EQ(f.line_end, c.want.line_end) << c.text.size();
    EXPECT_EQ(f.content_start, c.want.content_start) << c.text.size();
    EXPECT_EQ(f.marker, c.want.marker) << c.text.size();
    EXPECT_EQ(f.has_marker, c.want.has_marker) << c.text.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Kernels,
                         ::testing::Values(&tdr_text_kernels_scalar, &tdr_text_kernels_avx2),
                         [](const ::testing::TestParamInfo<const tdr_text_ops *> &p) {
                           return std::string(p.param == &tdr_text_kernels_scalar ? "portable"
                                                                                  : "avx2");
                         });

} // namespace
