// JSON string recognition: escapes and surrogates, raw control bytes, the
// eight-byte fast path near the end of the buffer, and a differential run
// against a byte-at-a-time recogniser.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "scalar_guard.h"
#include "tandrel.h"

namespace {

struct StrCase {
  std::string text; // opening quote at offset 0
  int ok;
  uint64_t close;
  int has_escape;
};

StrCase A(std::string t, uint64_t close, int esc) { return {std::move(t), 1, close, esc}; }
StrCase X(std::string t) { return {std::move(t), 0, 0, 0}; }

std::vector<StrCase> string_cases() {
  return {
      // Plain strings around the eight-byte window.
      A("\"\"", 1, 0),
      A("\"a\"", 2, 0),
      A("\"abcdefg\"", 8, 0),
      A("\"abcdefgh\"", 9, 0),
      A("\"abcdefghi\"", 10, 0),
      A("\"" + std::string(100, 'x') + "\"", 101, 0),
      A("\"a\"trailing", 2, 0),
      A("\"\x7f\"", 2, 0),
      // Bytes 0x80 and above pass unchecked, even ill-formed ones.
      A("\"\xc3\xa9\"", 3, 0),
      A("\"\xff\xfe\"", 3, 0),
      // Unterminated.
      X("\""),
      X("\"ab"),
      X("\"abcdefg"),
      X("\"abcdefgh"),
      X("\"" + std::string(100, 'x')),
      // Raw control bytes: TAB, LF and CR included.
      X("\"a\tb\""),
      X("\"a\nb\""),
      X("\"a\rb\""),
      X(std::string("\"\0\"", 3)),
      X("\"\x1f\""),
      X("\"" + std::string(40, 'x') + "\t\""),
      // The eight simple escapes.
      A("\"\\\"\"", 3, 1),
      A("\"\\\\\"", 3, 1),
      A("\"\\/\"", 3, 1),
      A("\"\\b\\f\\n\\r\\t\"", 11, 1),
      A("\"a\\\"b\"", 5, 1),
      A("\"\\\\\"x\"", 3, 1),
      A("\"" + std::string(30, 'x') + "\\n" + std::string(30, 'y') + "\"", 63, 1),
      // Escapes JSON does not have (YAML's among them).
      X("\"\\x41\""),
      X("\"\\a\""),
      X("\"\\0\""),
      X("\"\\e\""),
      X("\"\\N\""),
      X("\"\\ \""),
      X("\"\\U0001F600\""),
      X("\"\\\t\""),
      X("\"\\\n\""),
      X("\"\\'\""),
      // \u with four hex digits of either case; U+0000 is fine.
      A("\"\\u0041\"", 7, 1),
      A("\"\\u00e9\"", 7, 1),
      A("\"\\uABCD\"", 7, 1),
      A("\"\\uabcd\"", 7, 1),
      A("\"\\u0000\"", 7, 1),
      A("\"\\uFFFF\"", 7, 1),
      X("\"\\u12\""),
      X("\"\\u12G4\""),
      X("\"\\u\""),
      X("\"\\u 123\""),
      X("\"\\U0041\""),
      // Surrogates: only a high-low pair is accepted.
      A("\"\\ud83d\\ude00\"", 13, 1),
      A("\"\\uD800\\uDC00\"", 13, 1),
      A("\"\\uDBFF\\uDFFF\"", 13, 1),
      A("\"x\\ud83d\\ude00y\"", 15, 1),
      X("\"\\ude00\""),
      X("\"\\ud83d\""),
      X("\"\\ud83dx\""),
      X("\"\\ud83d\\u0041\""),
      X("\"\\ud83d\\ud83d\""),
      X("\"\\uDC00\\uD800\""),
      X("\"\\ud83d\\n\""),
      X("\"\\ud83d\\ude0\""),
      X("\"\\ud83d\\ude00"),
      X("\"\\ud83d\\"),
      // Escapes cut by the end of the buffer.
      X("\"\\"),
      X("\"\\\""),
      X("\"\\u"),
      X("\"\\u00"),
      X("\"\\u0041"),
      X("\"ab\\"),
  };
}

void check_string(const StrCase &c, const uint8_t *text) {
  uint64_t pos = 0, close = 999;
  int esc = -1;
  const int r = tdr_json_string(text, c.text.size(), &pos, &close, &esc);
  EXPECT_EQ(r, c.ok);
  if (c.ok) {
    EXPECT_EQ(close, c.close);
    EXPECT_EQ(pos, c.close + 1);
    EXPECT_EQ(esc, c.has_escape);
  } else {
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(close, 999u);
    EXPECT_EQ(esc, -1);
  }
  pos = 0;
  EXPECT_EQ(tdr_json_string(text, c.text.size(), &pos, nullptr, nullptr), c.ok)
      << "null outputs";
}

TEST(JsonString, TableInExactSizeBuffers) {
  for (const StrCase &c : string_cases()) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> exact(c.text.begin(), c.text.end());
    check_string(c, exact.data());
  }
}

TEST(JsonString, TableAgainstGuardPage) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const StrCase &c : string_cases()) {
    SCOPED_TRACE(c.text);
    check_string(c, guard.place(c.text));
  }
}

TEST(JsonString, StartsInsideBuffer) {
  const std::string t = "{\"key\":1}";
  uint64_t pos = 1, close = 0;
  int esc = -1;
  ASSERT_EQ(tdr_json_string(reinterpret_cast<const uint8_t *>(t.data()), t.size(), &pos,
                            &close, &esc),
            1);
  EXPECT_EQ(close, 5u);
  EXPECT_EQ(pos, 6u);
  EXPECT_EQ(esc, 0);
}

// Every short string length where the eight-byte window would cross len,
// terminated or not, with the buffer's last byte against the guard page.
TEST(JsonString, FastPathNeverCrossesLen) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (size_t n = 0; n <= 20; n++) {
    const std::string body(n, 'a');
    for (const std::string &t :
         {"\"" + body, "\"" + body + "\"", "\"" + body + "\\", "\"" + body + "\\u00"}) {
      SCOPED_TRACE(t);
      uint64_t pos = 0, close = 0;
      const int r = tdr_json_string(guard.place(t), t.size(), &pos, &close, nullptr);
      const bool closed = t.back() == '"' && t.size() > 1;
      EXPECT_EQ(r, closed ? 1 : 0);
      if (closed) {
        EXPECT_EQ(close, t.size() - 1);
      }
    }
  }
}

// Byte-at-a-time recogniser following the rules directly.
int reference_string(const std::string &t, uint64_t *close, int *esc) {
  auto hex = [](unsigned char c) { return std::isxdigit(c) != 0; };
  auto hex4 = [&](size_t at) -> long {
    if (at + 4 > t.size()) return -1;
    for (size_t k = 0; k < 4; k++)
      if (!hex(static_cast<unsigned char>(t[at + k]))) return -1;
    return std::stol(t.substr(at, 4), nullptr, 16);
  };
  int e = 0;
  for (size_t i = 1; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      *close = i;
      *esc = e;
      return 1;
    }
    if (c < 0x20) return 0;
    if (c != '\\') {
      i++;
      continue;
    }
    if (i + 1 >= t.size()) return 0;
    e = 1;
    const char n = t[i + 1];
    if (std::string("\"\\/bfnrt").find(n) != std::string::npos) {
      i += 2;
      continue;
    }
    if (n != 'u') return 0;
    const long u = hex4(i + 2);
    if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return 0;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 7 >= t.size() || t[i + 6] != '\\' || t[i + 7] != 'u') return 0;
      const long lo = hex4(i + 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return 0;
      i += 12;
    } else {
      i += 6;
    }
  }
  return 0;
}

// Random strings over an alphabet rich in the bytes that matter, of
// lengths that exercise the window, the kernel's vector blocks and its
// tails; compared with the reference, each placed against the guard page.
TEST(JsonString, RandomStringsMatchByteAtATimeReference) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  const char *pieces[] = {"a",
                          "b",
                          "\"",
                          "\\",
                          "\\\\",
                          "\\\"",
                          "\\n",
                          "\\u00e9",
                          "\\ud83d",
                          "\\ude00",
                          "\\ud83d\\ude00",
                          "\\uZZ",
                          "\t",
                          "\x01",
                          "\xc3\xa9",
                          "\x7f",
                          "xxxxxxxxxxxxxxxx",
                          "\\x41"};
  std::mt19937_64 rng(99);
  for (int it = 0; it < 100000; it++) {
    std::string t = "\"";
    const size_t parts = rng() % 40;
    for (size_t k = 0; k < parts; k++) {
      // Mostly plain letters, so that strings often get long before a hit.
      t += rng() % 3 ? pieces[rng() % 2] : pieces[rng() % (sizeof pieces / sizeof *pieces)];
    }
    if (rng() % 2) t += "\"";
    uint64_t want_close = 0, got_close = 0, pos = 0;
    int want_esc = 0, got_esc = 0;
    const int want = reference_string(t, &want_close, &want_esc);
    const int got = tdr_json_string(guard.place(t), t.size(), &pos, &got_close, &got_esc);
    ASSERT_EQ(got, want) << t;
    if (want) {
      ASSERT_EQ(got_close, want_close) << t;
      ASSERT_EQ(got_esc, want_esc) << t;
      ASSERT_EQ(pos, want_close + 1) << t;
    }
  }
}

} // namespace
