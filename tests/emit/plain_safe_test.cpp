// The word-at-a-time plain-safety scan against the rules written as a byte
// loop: every string of up to three symbols over an alphabet of the bytes
// the rules name (and neighbours of their ranges), placed at every offset
// of texts long enough to cross one and two 8-byte words, and random long
// texts. Also the special-character test beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "emit/emit.h"
#include "scalar/schema.h"

namespace {

bool in(const char *set, unsigned char c) {
  for (; *set; set++)
    if (static_cast<unsigned char>(*set) == c) return true;
  return false;
}

// The rules, one byte at a time, exactly as documented.
int reference(const unsigned char *t, size_t n, bool flow) {
  if (n == 0) return 0;
  auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  const unsigned char f = t[0], l = t[n - 1];
  if (blank(f) || blank(l) || l == ':') return 0;
  if (in("!\"#%&'*,>@[]{|}`", f)) return 0;
  if ((f == '-' || f == '?') && (n == 1 || blank(t[1]))) return 0;
  if (flow && f == ':') return 0;
  if (n >= 3 && (f == '-' || f == '.') && t[1] == f && t[2] == f && (n == 3 || blank(t[3])))
    return 0;
  bool high = false;
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = t[i];
    if (c < 0x20 || c == 0x7f) return 0;
    if (c == '#' && i > 0 && t[i - 1] == ' ') return 0;
    if (c == ':' && i + 1 < n && t[i + 1] == ' ') return 0;
    if (flow && in(",[]{}", c)) return 0;
    if (c >= 0x80) high = true;
  }
  return high ? 2 : 1;
}
int reference(const std::string &t, bool flow) {
  return reference(reinterpret_cast<const unsigned char *>(t.data()), t.size(), flow);
}

int scan(const std::string &t, bool flow) {
  return emit_plain_scan(reinterpret_cast<const uint8_t *>(t.data()), t.size(), flow);
}

// Bytes the rules single out, and neighbours of the ranges they test.
const std::string kAlphabet = [] {
  static const char kBytes[] = " \t\n\r:#-?.!,[]{}|'a\x01\x1f\x7f\x80\xff";
  return std::string(kBytes, sizeof kBytes - 1) + std::string(1, '\0');
}();

TEST(PlainSafe, EveryShortStringAtEveryOffset) {
  std::vector<std::string> shorts{""};
  for (size_t len = 1; len <= 3; len++) {
    std::vector<std::string> next;
    for (const std::string &s : shorts)
      if (s.size() == len - 1)
        for (char c : kAlphabet) next.push_back(s + c);
    shorts.insert(shorts.end(), next.begin(), next.end());
  }
  long checked = 0;
  unsigned char buf[32];
  for (const std::string &s : shorts) {
    // Alone, then inside filler that puts it at every offset of a word, in
    // the word path (enough bytes after it) and in the byte path.
    for (bool flow : {false, true}) {
      ASSERT_EQ(scan(s, flow), reference(s, flow)) << "'" << s << "' flow " << flow;
      for (size_t before = 0; before <= 8; before++)
        for (size_t after : {0, 1, 3, 6, 8, 9}) {
          size_t n = 0;
          for (size_t i = 0; i < before; i++) buf[n++] = 'x';
          for (char c : s) buf[n++] = static_cast<unsigned char>(c);
          for (size_t i = 0; i < after; i++) buf[n++] = 'y';
          ASSERT_EQ(emit_plain_scan(buf, n, flow), reference(buf, n, flow))
              << "'" << std::string(reinterpret_cast<char *>(buf), n) << "' flow " << flow;
          checked++;
        }
    }
  }
  EXPECT_GT(checked, 1000000);
}

TEST(PlainSafe, RandomLongTexts) {
  // TDR_TEST_ITERATIONS raises the count for a longer run.
  long iterations = 100000;
  if (const char *env = std::getenv("TDR_TEST_ITERATIONS")) iterations = std::atol(env);
  std::mt19937_64 rng(20240611);
  for (long it = 0; it < iterations; it++) {
    unsigned char t[70];
    const size_t n = rng() % sizeof t;
    for (size_t i = 0; i < n; i++) {
      // Mostly safe letters, so that texts pass the early rules often and
      // the rarer bytes land at every position.
      t[i] = static_cast<unsigned char>(rng() % 8 ? "abcdefgh"[rng() % 8]
                                                  : kAlphabet[rng() % kAlphabet.size()]);
    }
    const bool flow = rng() & 1;
    ASSERT_EQ(emit_plain_scan(t, n, flow), reference(t, n, flow))
        << "'" << std::string(reinterpret_cast<char *>(t), n) << "' flow " << flow;
  }
}

// The emitter skips the scan for texts the core schema types as null, bool,
// int or float, because all of them are plain-safe in both layouts: every
// string of up to four symbols over the bytes those shapes use (and bytes
// that break plain style), the words, and long numbers.
TEST(PlainSafe, CoreTypedTextsArePlainSafe) {
  static const char kNum[] = "0179aAfFxXoeE+-._:# ,~n";
  std::vector<std::string> texts{"",
                                 ".inf",
                                 "-.Inf",
                                 "+.INF",
                                 ".nan",
                                 ".NaN",
                                 ".NAN",
                                 "true",
                                 "True",
                                 "TRUE",
                                 "false",
                                 "False",
                                 "FALSE",
                                 "null",
                                 "Null",
                                 "NULL",
                                 "~",
                                 "-65.613616999999977",
                                 "1e+308",
                                 "0x123456789abcdefABCDEF",
                                 "0o1234567012345670"};
  std::vector<std::string> level{""};
  for (size_t len = 1; len <= 4; len++) {
    std::vector<std::string> next;
    for (const std::string &t : level)
      for (const char *c = kNum; *c; c++) next.push_back(t + *c);
    texts.insert(texts.end(), next.begin(), next.end());
    level = std::move(next);
  }
  long typed = 0;
  for (const std::string &t : texts) {
    if (t.empty()) continue;
    if (tdr_core12_resolve(nullptr, t.data(), t.size()) == TDR_TAG_STR) continue;
    typed++;
    for (bool flow : {false, true})
      ASSERT_EQ(scan(t, flow), 1) << "'" << t << "' flow " << flow;
  }
  EXPECT_GT(typed, 1000);
}

TEST(PlainSafe, ExportedFormIsTheBlockRule) {
  for (const char *t : {"a", "a: b", "a,b", "[a", "- a", "---", "a\tb", "x:"}) {
    const std::string s(t);
    EXPECT_EQ(tdr_style_plain_safe(reinterpret_cast<const uint8_t *>(t), s.size()),
              reference(s, false) != 0)
        << t;
  }
}

TEST(PlainSafe, SpecialCharacters) {
  const struct {
    const char *text;
    bool special;
  } kCases[] = {
      {"plain", false},        {"caf\xc3\xa9", false},  {"\xc2\xa0", false},
      {"\xc2\x80", true},      {"a\xc2\x85", true},     {"\xc2\x9f", true},
      {"\xc2\xa0\xc2", false}, {"\xe2\x80\xa8", true},  {"\xe2\x80\xa9z", true},
      {"\xe2\x80\xaa", false}, {"\xef\xbb\xbf", true},  {"\xef\xbf\xbe", true},
      {"\xef\xbf\xbf", true},  {"\xef\xbf\xbd", false}, {"\xef\xbf", false},
  };
  for (const auto &c : kCases) {
    // Alone, and inside texts long enough for the kernel road, at several
    // offsets.
    for (size_t before : {0, 1, 31, 40}) {
      for (size_t after : {0, 2, 33}) {
        const std::string s = std::string(before, 'x') + c.text + std::string(after, 'y');
        EXPECT_EQ(emit_has_special(reinterpret_cast<const uint8_t *>(s.data()), s.size()),
                  c.special)
            << c.text << " " << before << "+" << after;
      }
    }
  }
}

} // namespace
