// The double-quoted decoder: escapes, surrogates and U+FFFD, copy-through of
// malformed escapes, the fixed-capacity rule, line folding and the escape
// mark, appending to a buffer that already holds bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/pool.h"
#include "scalar/json_scalar.h"
#include "scalar_guard.h"
#include "tandrel.h"

namespace {

const uint8_t *bytes(const std::string &s) {
  return reinterpret_cast<const uint8_t *>(s.data());
}

std::string show(const std::string &s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// Decodes with an arena-backed buffer.
std::string decode(const uint8_t *text, uint64_t len, int fold) {
  tdr_pool pool;
  tdr_pool_init(&pool, &tdr_sys_allocator);
  tdr_buf buf;
  tdr_buf_init(&buf, &pool);
  const uint32_t n = finish_double_body(text, 0, len, fold, &buf);
  EXPECT_EQ(n, buf.len);
  EXPECT_FALSE(buf.failed);
  std::string out(reinterpret_cast<const char *>(buf.data), buf.len);
  tdr_pool_reset(&pool);
  return out;
}

struct Case {
  std::string body;
  std::string out;
};

const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80"; // U+1F600

// Folding off: what JSON strings and single-line YAML scalars get.
std::vector<Case> escape_cases() {
  return {
      {"", ""},
      {"plain text", "plain text"},
      // JSON escapes.
      {"\\\"\\\\\\/\\b\\f\\n\\r\\t", "\"\\/\b\f\n\r\t"},
      {"\\u0041\\u00e9\\u20AC\\uFFFF", "A\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF"},
      {"\\u0000", std::string(1, '\0')},
      // YAML escapes.
      {"\\0\\a\\v\\e", std::string("\0\a\v\x1B", 4)},
      {"\\ |\\\t|", " |\t|"},
      {"\\N\\_\\L\\P", "\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\xA9"},
      {"\\x41\\xe9\\x7F\\x00", std::string("A\xC3\xA9\x7F\0", 5)},
      {"\\U00000041\\U0001F600\\U0010FFFF", "A" + kGrin + "\xF4\x8F\xBF\xBF"},
      // Surrogates: a \u pair combines; everything else is U+FFFD and takes
      // only its own escape.
      {"\\ud83d\\ude00", kGrin},
      {"\\uD83D\\uDE00", kGrin},
      {"\\ud83d", kFFFD},
      {"\\ude00", kFFFD},
      {"\\ud83dx", kFFFD + "x"},
      {"\\ud83d\\u0041", kFFFD + "A"},
      {"\\ud83d\\ud83d\\ude00", kFFFD + kGrin},
      {"\\ude00\\ud83d", kFFFD + kFFFD},
      {"\\ud83d\\ude0", kFFFD + "\\ude0"},
      {"\\ud83d\\", kFFFD},
      {"\\U0000D800", kFFFD},
      {"\\U0000DFFF", kFFFD},
      {"\\U0000d83d\\ude00", kFFFD + kFFFD},
      // Beyond U+10FFFF: never the ill-formed four-byte pattern.
      {"\\U00110000", kFFFD},
      {"\\UFFFFFFFF", kFFFD},
      {"\\U7FFFFFFF|", kFFFD + "|"},
      // Malformed escapes go through unchanged.
      {"a\\qb", "a\\qb"},
      {"\\u12", "\\u12"},
      {"\\u12G4", "\\u12G4"},
      {"\\x4", "\\x4"},
      {"\\xZZ", "\\xZZ"},
      {"\\U0001F60", "\\U0001F60"},
      {"\\u", "\\u"},
      {"\\'", "\\'"},
      {"\\\xC3\xA9", "\\\xC3\xA9"},
      // A final lone backslash is dropped.
      {"ab\\", "ab"},
      {"\\", ""},
      // Escaped line breaks swallow the break and the next line's indent.
      {"a\\\n   b", "ab"},
      {"a\\\r\n \tb", "ab"},
      {"a\\\rb", "ab"},
      {"a\\\n\n b", "a\n b"},
      // With folding off raw breaks and whitespace are copied as they are.
      {"a\nb", "a\nb"},
      {"a  \r\n  b  ", "a  \r\n  b  "},
      // Bytes 0x80 and above are copied, whatever they are.
      {"\xC3\xA9\xFF", "\xC3\xA9\xFF"},
  };
}

TEST(JsonUnescape, EscapeTable) {
  for (const Case &c : escape_cases()) {
    SCOPED_TRACE(show(c.body));
    const std::string got = decode(bytes(c.body), c.body.size(), 0);
    EXPECT_EQ(show(got), show(c.out));

    // The exported fixed-capacity form gives the same bytes whenever the
    // output fits the body's size.
    if (c.out.size() <= c.body.size()) {
      std::vector<uint8_t> out(c.body.size() + 1, 0xAA);
      const uint32_t n = tdr_finish_double_into(bytes(c.body), 0, uint32_t(c.body.size()),
                                                out.data(), uint32_t(c.body.size()));
      EXPECT_EQ(show(std::string(out.begin(), out.begin() + n)), show(c.out));
      EXPECT_EQ(out[c.body.size()], 0xAA) << "wrote past cap";
    }
  }
}

TEST(JsonUnescape, BodiesEndingAtGuardPage) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const Case &c : escape_cases()) {
    SCOPED_TRACE(show(c.body));
    const uint8_t *text = guard.place(c.body);
    EXPECT_EQ(show(decode(text, c.body.size(), 0)), show(c.out));
    decode(text, c.body.size(), 1); // folding reads the same bytes
  }
}

TEST(JsonUnescape, DecodesOnlyTheRangeBetweenStartAndEnd) {
  const std::string text = "\"a\\u00e9b\\n\"";
  std::vector<uint8_t> out(16, 0);
  const uint32_t n =
      tdr_finish_double_into(bytes(text), 1, uint32_t(text.size() - 1), out.data(), 10);
  EXPECT_EQ(std::string(out.begin(), out.begin() + n), "a\xC3\xA9"
                                                       "b\n");
  EXPECT_EQ(tdr_finish_double_into(bytes(text), 5, 5, out.data(), 10), 0u);
  EXPECT_EQ(tdr_finish_double_into(bytes(text), 6, 5, out.data(), 10), 0u);
  EXPECT_EQ(tdr_finish_double_into(bytes(text), 1, 3, nullptr, 0), 0u);
}

struct CapCase {
  std::string body;
  uint32_t cap;
  std::string out;
};

// Writes that do not fit are dropped whole; later writes that fit are made;
// no UTF-8 sequence is ever cut, decoded or copied.
TEST(JsonUnescape, FixedCapacityNeverSplitsASequence) {
  const std::vector<CapCase> cases = {
      {"\\u00e9\\u00e9", 2, "\xC3\xA9"},
      {"\\u00e9\\u00e9", 3, "\xC3\xA9"},
      {"\\u00e9\\u00e9", 1, ""},
      {"ab\\u00e9c", 3, "abc"},
      {"\\U0001F600", 3, ""},
      {"\\U0001F600", 4, kGrin},
      {"\\ud83d\\ude00z", 4, kGrin},
      {"\\ud83dz", 3, kFFFD},
      {"\\ud83dz", 2, "z"},
      {"\\N", 1, ""},
      {"\\L\\n", 2, "\n"},
      {"\\n\\t", 1, "\n"},
      {"abc", 0, ""},
      {"abcdef", 4, "abcd"},
      // Raw multi-byte sequences in the input are kept whole too.
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
      {"a\xC3\xA9", 2, "a"},
      {"\xF0\x9F\x98\x80x", 3, "x"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
      {"a\\q\xC3\xA9", 3, "a\\q"},
      {"\\\xC3\xA9", 2, "\\"},
      {"x\xC3\xA9\\n", 2, "x\n"},
  };
  for (const CapCase &c : cases) {
    SCOPED_TRACE(show(c.body) + " cap " + std::to_string(c.cap));
    std::vector<uint8_t> out(c.cap + 8, 0xAA);
    const uint32_t n =
        tdr_finish_double_into(bytes(c.body), 0, uint32_t(c.body.size()), out.data(), c.cap);
    EXPECT_EQ(show(std::string(out.begin(), out.begin() + n)), show(c.out));
    for (size_t i = c.cap; i < out.size(); i++) ASSERT_EQ(out[i], 0xAA) << "wrote past cap";
  }
}

// Folding on: YAML double-quoted scalars that span lines.
TEST(JsonUnescape, FoldTable) {
  const std::vector<Case> cases = {
      {"a \n  b", "a b"},
      {"a\n\nb", "a\nb"},
      {"a\n \n\nb", "a\n\nb"},
      {"a\\t\t\nb", "a\t b"}, // the raw TAB is trimmed, the escaped one stays
      {"a\\t\nb", "a\t b"},   // an escape-produced TAB right before the break
      {"a\\t  \t\nb", "a\t b"},
      {"a\\ \nb", "a  b"}, // an escaped space survives as well
      {"a\\x20\\x09 \nb", "a \t b"},
      {"a\\\n   b", "ab"}, // an escaped break
      {"a \\\n  b", "a b"},
      {"a\n", "a "},
      {"a\n\n", "a\n"},
      {"a\r", "a "},
      {"a\r\nb", "a b"},
      {"a\r\n\r\nb", "a\nb"},
      {"a\rb", "a b"},
      {"a\r\rb", "a\nb"},
      {"a\n\r\nb", "a\nb"},
      {"\na", " a"},
      {"a \t\n\t \n\tb", "a\nb"},
      {"a  ", "a  "},         // no break, nothing trimmed
      {"a\n \\  b", "a   b"}, // content after a fold may start with an escape
      {"a\nb\n\nc\n\n\nd", "a b\nc\n\nd"},
      {"\\u00e9 \n \xC3\xA9", "\xC3\xA9 \xC3\xA9"},
  };
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const Case &c : cases) {
    SCOPED_TRACE(show(c.body));
    EXPECT_EQ(show(decode(bytes(c.body), c.body.size(), 1)), show(c.out));
    EXPECT_EQ(show(decode(guard.place(c.body), c.body.size(), 1)), show(c.out));
  }
}

// The buffer may already hold bytes (the engine's pool buffer): they are
// kept, the result counts them, and folding never trims into them.
TEST(JsonUnescape, AppendsWithoutTrimmingEarlierBytes) {
  tdr_pool pool;
  tdr_pool_init(&pool, &tdr_sys_allocator);
  tdr_buf buf;
  tdr_buf_init(&buf, &pool);
  tdr_buf_put(&buf, "ab  ", 4);
  const std::string body = "\nc";
  EXPECT_EQ(finish_double_body(bytes(body), 0, body.size(), 1, &buf), 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.data), buf.len), "ab   c");
  EXPECT_FALSE(buf.failed);
  tdr_pool_reset(&pool);
}

// Large bodies grow an arena buffer through several doublings.
TEST(JsonUnescape, GrowsArenaBuffer) {
  std::string body, want;
  for (int i = 0; i < 5000; i++) {
    body += "x\\u00e9\\n\\U0001F600";
    want += "x\xC3\xA9\n" + kGrin;
  }
  EXPECT_EQ(decode(bytes(body), body.size(), 0), want);
  EXPECT_EQ(decode(bytes(body), body.size(), 1), want);
}

} // namespace
