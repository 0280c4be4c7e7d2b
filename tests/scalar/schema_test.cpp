// Scalar resolution under the core and compatibility schemas, the tag-id
// name table and the mapping of explicit tag texts to ids.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "tandrel.h"

namespace {

// Checks how plain scalar texts are given a tag id, how ids map to tag URIs and back, and how the
// true words are recognised. Two hand-written tables fix the results of the core and the
// compatibility schema, and both go through resolve(), which calls a schema by its function slot.
// Generated texts then cover what the tables cannot: long digit runs, and random numbers judged by
// a second, plain grammar. A last group ties resolution to conversion, so that a text resolved as
// a number is also readable as one. The tests share no state and can run in any order.
struct resolve_case {
  const char *text;
  uint8_t id;
};

uint8_t resolve(const tdr_schema &schema, const std::string &text) {
  // An exact-size heap copy, so that a read past the length is caught by
  // AddressSanitizer.
  char *copy = new char[text.size() ? text.size() : 1];
  // For an empty text nothing is copied and the one-byte buffer only supplies a non-null pointer.
  // The null pointer with length 0 is tried separately in NumberSlotAndTable.
  std::memcpy(copy, text.data(), text.size());
  const uint8_t id = schema.resolve(schema.user, copy, text.size());
  delete[] copy;
  return id;
}

// Short names keep each table row readable as a text and its id. The value and merge ids are
// spelled out where they occur, in the compatibility table.
constexpr uint8_t S = TDR_TAG_STR, I = TDR_TAG_INT, F = TDR_TAG_FLOAT, B = TDR_TAG_BOOL,
                  N = TDR_TAG_NULL, T = TDR_TAG_TIMESTAMP;

// Accepted spellings stand next to their near misses. A leading zero does not mean octal here, so
// "09" is an int, while "0o8" fails on its digit. The prefix letters differ too: "0X1f" is an int
// but "0O17" is a string. A sign may precede .inf but not .nan, and a point needs a digit on at
// least one side, so "1." is a float and "." is a string.
TEST(Core12, ResolutionTable) {
  static const resolve_case cases[] = {
      // null
      {"", N},
      {"~", N},
      {"null", N},
      {"Null", N},
      {"NULL", N},
      {"nULL", S},
      {"nul", S},
      {"nulls", S},
      {"~~", S},
      {"none", S},
      // bool
      {"true", B},
      {"True", B},
      {"TRUE", B},
      {"false", B},
      {"False", B},
      {"FALSE", B},
      {"tRUE", S},
      {"FaLSE", S},
      {"falsE", S},
      {"yes", S},
      {"no", S},
      {"on", S},
      {"off", S},
      {"y", S},
      {"truex", S},
      // int
      {"0", I},
      {"-0", I},
      {"3", I},
      {"-19", I},
      {"+12345", I},
      {"012", I},
      {"09", I},
      {"0o14", I},
      {"0o7", I},
      {"-0o17", I},
      {"0x3A", I},
      {"0x0", I},
      {"+0x1F", I},
      {"0X1f", I},
      {"-0xabcdef", I},
      {"1234567890123456789012345", I},
      // float
      {"0.", F},
      {"-0.0", F},
      {".5", F},
      {"+12e03", F},
      {"-2E+05", F},
      {"1e5", F},
      {"1.", F},
      {"1.e5", F},
      {"3.14", F},
      {".5e-3", F},
      {".inf", F},
      {".Inf", F},
      {".INF", F},
      {"-.inf", F},
      {"+.INF", F},
      {".nan", F},
      {".NaN", F},
      {".NAN", F},
      // str
      {"12 ", S},
      {" 12", S},
      {"+", S},
      {"-", S},
      {".", S},
      {"0x", S},
      {"0o", S},
      {"-0x", S},
      {"0O17", S},
      {"0o8", S},
      {"0b101", S},
      {"0x1G", S},
      {".iNf", S},
      {"-.nan", S},
      {"+.nan", S},
      {".nAn", S},
      {"1_000", S},
      {"1,000", S},
      {"e5", S},
      {".e5", S},
      {"1e", S},
      {"1e+", S},
      {"1.2.3", S},
      {"1e5.0", S},
      {"1e5e5", S},
      {"+-1", S},
      {"..5", S},
      {"1:20", S},
      {"2001-12-14", S},
      {"inf", S},
      {"nan", S},
      {"0xx1", S},
      {"-.", S},
      {"hello", S},
      {"=", S},
      {"<<", S},
  };
  // The quotes in the message make an empty text or a trailing blank visible when a row fails.
  for (const auto &c : cases)
    EXPECT_EQ(resolve(tdr_schema_core12, c.text), c.id) << '"' << c.text << '"';
}

// Digit runs are scanned eight bytes at a time: runs of every length up to
// 24 with one other byte at every position (bytes next to the digits in
// both nibbles, and with bit 7 set).
TEST(Core12, LongDigitRuns) {
  // With the leading "1" the integers have 2 to 25 digits, so a run ends at every offset within an
  // eight-byte step and can span three full steps.
  for (size_t n = 1; n <= 24; n++) {
    const std::string digits = [n] {
      std::string s;
      // Multiplying by 7 visits all ten digits before repeating: 3, 0, 7, 4, 1, 8, 5, 2, 9, 6.
      for (size_t i = 0; i < n; i++) s += static_cast<char>('0' + (i * 7 + 3) % 10);
      return s;
    }();
    // The longest of these has 25 digits and exceeds 64 bits, yet it is still an int: resolution
    // looks at the shape of a text, not at its range.
    EXPECT_EQ(resolve(tdr_schema_core12, "1" + digits), I) << digits;
    // The replacement bytes leave out the point and the letter e, because those could turn the
    // text into a valid float and the expected result would no longer be the same for all
    // positions.
    for (size_t at = 0; at < n; at++)
      for (const char c :
           {'/', ':', '?', '@', 'A', ' ', '\x10', '\x20', '\xb0', '\xb9', '\x3a'}) {
        std::string t = "1" + digits;
        // Index 0 holds the leading "1", which stays in place, so the text still starts like a
        // number and the bad byte has to be found by the digit scan.
        t[1 + at] = c;
        EXPECT_EQ(resolve(tdr_schema_core12, t), S) << t;
        // Dropping the "1" and writing "1." in its place moves the same bad byte into the
        // fraction, so that scan is checked as well.
        EXPECT_EQ(resolve(tdr_schema_core12, "1." + t.substr(1)), S) << t;
      }
    EXPECT_EQ(resolve(tdr_schema_core12, "1." + digits), F) << digits;
    // The run is used twice, so the fraction and the exponent each get every length. At 24 digits
    // the text is 51 bytes long.
    EXPECT_EQ(resolve(tdr_schema_core12, "1." + digits + "e" + digits), F) << digits;
  }
}

// Numbers of every length around the 16-byte step, from the bytes that
// decide a decimal's shape, against the grammar written out plainly:
// int [-+]?[0-9]+, float [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?.
TEST(Core12, DecimalShapesAgainstGrammar) {
  // Moves i past the digits and returns how many there were, which lets the caller tell a missing
  // part from a present one.
  auto digits = [](const std::string &t, size_t &i) {
    const size_t from = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') i++;
    return i - from;
  };
  // The reference answer, kept as a simple left to right walk so that it shares nothing with the
  // code under test. For "1.e5" it counts one whole digit, no fraction digits and one exponent
  // digit, giving a float. For ".e5" both counts are zero and the result is a string. It knows no
  // null, words, hex or octal, which is enough because the bytes used below cannot spell them.
  auto expect = [&](const std::string &t) -> uint8_t {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
    const size_t whole = digits(t, i);
    // Text that ends here is an int or, as with a sign alone, a string. Returning now also keeps
    // the reads of t[i] below inside the text.
    if (i == t.size()) return whole ? I : S;
    size_t frac = 0;
    bool point = false;
    if (t[i] == '.') {
      point = true;
      i++;
      frac = digits(t, i);
    }
    // This has to come before the exponent is read, or ".e5" would pass as a float.
    if (whole == 0 && frac == 0) return S;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      i++;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
      if (digits(t, i) == 0) return S;
      return i == t.size() ? F : S;
    }
    // Without a point, this line is reached only with a stray byte after the digits, as in "1:",
    // so the text is a string.
    return i == t.size() && point ? F : S;
  };
  // The fixed seed produces the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  // The point is listed four times to make fractions and double points common. Subtracting one
  // from the size keeps the terminator out, which leaves 12 bytes.
  const char others[] = "....+-eE /:\xb0";
  for (size_t n = 1; n <= 20; n++)
    for (int round = 0; round < 3000; round++) {
      std::string t;
      for (size_t i = 0; i < n; i++) {
        // Mostly digits, so that the numbers and their near misses come up.
        const uint32_t r = rng() % 64;
        // Of the 64 values of r, 52 give a digit and the other 12 pick one entry of the list each,
        // so about four bytes in five are digits. Changing the list's length upsets this even
        // spread.
        t += r < 52 ? static_cast<char>('0' + r % 10) : others[(r - 52) % (sizeof others - 1)];
      }
      // Every fourth text gets a sign or a point in front. As 4 and 3 have no common factor,
      // rounds 0, 4 and 8 yield "+", "-" and "." in turn. At length 1 that byte is the whole text.
      if (round % 4 == 0) t[0] = "+-."[round % 3];
      EXPECT_EQ(resolve(tdr_schema_core12, t), expect(t)) << '"' << t << '"';
    }
}

// Covers the schema structs themselves and the helpers that accept a null schema. The core schema
// fills its number slot and the compatibility schema leaves it null, but tdr_schema_number must
// answer alike for both: int for 0 and float for 1.
TEST(Core12, NumberSlotAndTable) {
  EXPECT_EQ(tdr_schema_core12.resolve, &tdr_core12_resolve);
  ASSERT_NE(tdr_schema_core12.number, nullptr);
  EXPECT_EQ(tdr_schema_core12.number(nullptr, 0), TDR_TAG_INT);
  EXPECT_EQ(tdr_schema_core12.number(nullptr, 1), TDR_TAG_FLOAT);
  EXPECT_EQ(tdr_schema_core12.user, nullptr);
  EXPECT_EQ(tdr_schema_compat11.resolve, &tdr_compat11_resolve);
  EXPECT_EQ(tdr_schema_compat11.number, nullptr);
  EXPECT_EQ(tdr_schema_compat11.user, nullptr);
  EXPECT_FALSE(tdr_schema_is_compat11(nullptr));
  EXPECT_FALSE(tdr_schema_is_compat11(&tdr_schema_core12));
  EXPECT_TRUE(tdr_schema_is_compat11(&tdr_schema_compat11));
  // The defaults: a null schema is core, a null number slot is the rule.
  EXPECT_EQ(tdr_schema_resolve(nullptr, "0x1F", 4), TDR_TAG_INT);
  // "0x1F" is an int in both schemas, so it cannot show which one was used. The "yes" checks can,
  // being a string in one and a bool in the other.
  EXPECT_EQ(tdr_schema_resolve(&tdr_schema_compat11, "0x1F", 4), TDR_TAG_INT);
  EXPECT_EQ(tdr_schema_resolve(nullptr, "yes", 3), TDR_TAG_STR);
  EXPECT_EQ(tdr_schema_resolve(&tdr_schema_compat11, "yes", 3), TDR_TAG_BOOL);
  for (const tdr_schema *s :
       {(const tdr_schema *)nullptr, &tdr_schema_core12, &tdr_schema_compat11}) {
    EXPECT_EQ(tdr_schema_number(s, 0), TDR_TAG_INT);
    EXPECT_EQ(tdr_schema_number(s, 1), TDR_TAG_FLOAT);
  }
  // An empty text may come with a null pointer.
  EXPECT_EQ(tdr_core12_resolve(nullptr, nullptr, 0), TDR_TAG_NULL);
  EXPECT_EQ(tdr_compat11_resolve(nullptr, nullptr, 0), TDR_TAG_NULL);
}

// Much depends on small differences. A leading zero means octal, so "007" is an int, "08" is a
// string, and "08.5" is a float again. Sexagesimal parts after the first stay below 60 and there
// are at most three. Timestamps are matched by shape, not by calendar, so "9999-99-99" counts.
// Blanks may follow the seconds but not a "Z", and a one-digit zone hour cannot take minutes: "+5"
// passes and "+1:30" does not.
TEST(Compat11, ResolutionTable) {
  static const resolve_case cases[] = {
      // null, value, merge
      {"", N},
      {"~", N},
      {"null", N},
      {"nULL", N},
      {"NULL", N},
      {"Null", N},
      {"=", TDR_TAG_VALUE},
      {"<<", TDR_TAG_MERGE},
      {"==", S},
      {"<", S},
      {"<<<", S},
      {"nul", S},
      {"~a", S},
      // bool words in any case, single letters
      {"yes", B},
      {"Yes", B},
      {"yEs", B},
      {"no", B},
      {"NO", B},
      {"true", B},
      {"tRUE", B},
      {"false", B},
      {"fAlSe", B},
      {"on", B},
      {"oFF", B},
      {"off", B},
      {"y", B},
      {"Y", B},
      {"n", B},
      {"N", B},
      {"yess", S},
      {"o", S},
      {"t", S},
      {"of", S},
      {"ye", S},
      {"falsy", S},
      // a sign alone
      {"+", S},
      {"-", S},
      // timestamps
      {"2001-12-14", T},
      {"-2001-12-14", T},
      {"+2001-12-14", T},
      {"2001-1-1", T},
      {"9999-99-99", T},
      {"2001-12-14t21:59:43.10-05:00", T},
      {"2001-12-14T21:59:43.10+05:30", T},
      {"2001-12-14T12:00:00Z", T},
      {"2001-12-14 21:59:43.10", T},
      {"2002-12-14 1:2:03", T},
      {"2001-12-14T12:00:00   ", T},
      {"2001-12-14T12:00:00 Z", T},
      {"2001-12-14T12:00:00+5", T},
      {"2001-12-14T12:00:00+0530", T},
      {"2001-12-14T12:00:00-05:", T},
      {"2001-12-14T12:00:00+05:3", T},
      {"2001-12-14T12:00:00Z ", S},
      {"2001-12-14 21:59:43.10 -5", T},
      {"2001-12-14\t21:59:43.10\t-05:00", T},
      {"2001-12-14  1:2:03 Z", T},
      {"2001-12-14T12:00:00+1:30", S},
      {"2001-12-14T12:00:00+12345", S},
      {"2001-12-14T12:00:00+05:301", S},
      {"2001-12-14T12:00:00+", S},
      {"2001-12-14T12:00:00.", S},
      {"2001-12-14T12:00:0", S},
      {"2001-12-14T12:00:000", S},
      {"20011-12-14", S},
      {"2001-12-14x", S},
      {"2001-12-14T", S},
      {"2001-123-14", S},
      {"2001-12-", S},
      {"2001-12-14T12:00", S},
      {"2001-12-14ZZ", S},
      // .inf and .nan in any case, signed too
      {".inf", F},
      {"-.INF", F},
      {".iNf", F},
      {".NaN", F},
      {"-.nan", F},
      {"+.nan", F},
      {".infx", S},
      // sexagesimal
      {"190:20:30", I},
      {"1:20", I},
      {"1:5", I},
      {"-1:20", I},
      {"1:59", I},
      {"1_0:20", I},
      {"1:2:3", I},
      {"1:20.5", F},
      {"1:20.", F},
      {"190:20:30.15", F},
      {"1:20.5_0", F},
      {"1:60", S},
      {"1:2:3:4", S},
      {"1:", S},
      {":20", S},
      {"1:20.a", S},
      {"1:20.5.5", S},
      {"_1:20", S},
      // binary and hex
      {"0b101", I},
      {"-0b101", I},
      {"0b2", S},
      {"0b12", S},
      {"0B1_0", I},
      {"0b_1", S},
      {"0b", S},
      {"0x1F", I},
      {"-0x1f", I},
      {"0X1F", I},
      {"0x_1", I},
      {"0x1_F", I},
      {"0x", S},
      {"0x_", S},
      {"0xg", S},
      {"0o17", S},
      // plain numbers with separators
      {"12", I},
      {"1,000", I},
      {"_1", I},
      {"1_", I},
      {"007", I},
      {"08", S},
      {"09", S},
      {"-019", S},
      {"08.5", F},
      {",5", I},
      {"1.", F},
      {".5", F},
      {"._5", F},
      {"1_000.5", F},
      {"1,000.5", F},
      {"1e5", F},
      {"1E+5", F},
      {"1.5e-3", F},
      {"1e", S},
      {"1e+", S},
      {"1e_5", S},
      {"1e5,0", S},
      {"1.2.3", S},
      {"1e5e5", S},
      {".", S},
      {"_", S},
      {",", S},
      {"._", S},
      {"12 ", S},
      {"1.5 ", S},
      {"1 e5", S},
      {"+-1", S},
      {"0o", S},
      // words that are numbers only in the core schema are still numbers
      // here; others are strings
      {"hello", S},
      {"inf", S},
  };
  for (const auto &c : cases)
    EXPECT_EQ(resolve(tdr_schema_compat11, c.text), c.id) << '"' << c.text << '"';
}

// Whatever a schema resolves as int or float must convert (short texts
// cannot overflow), under the schema's own reading. Random texts over the
// bytes that matter, each on an exact-size heap copy.
TEST(Resolution, ResolvedNumbersConvert) {
  static const char alphabet[] = "0123456789+-._,:eExXoObB Zt";
  std::mt19937 rng(99);
  int ints = 0, floats = 0;
  for (int iter = 0; iter < 300000; ++iter) {
    std::string t;
    // Lengths run from 0 to 11. Even eleven nines stay far below the 64-bit limit, so a failed
    // conversion means a disagreement about syntax. A longer limit could bring in real overflows.
    const int n = int(rng() % 12);
    for (int i = 0; i < n; ++i) t += alphabet[rng() % (sizeof alphabet - 1)];
    std::vector<char> copy(t.begin(), t.end());
    // data() of an empty vector may be null, so an empty text gets a valid pointer instead.
    const char *p = copy.empty() ? "" : copy.data();
    const uint32_t len = uint32_t(copy.size());
    int64_t iv;
    double dv;
    const uint8_t core = tdr_core12_resolve(nullptr, p, len);
    if (core == TDR_TAG_INT) {
      ++ints;
      EXPECT_EQ(tdr_schema_to_i64(&tdr_schema_core12, p, len, &iv), 0) << t;
    }
    if (core == TDR_TAG_FLOAT || core == TDR_TAG_INT) {
      ++floats;
      // Every core number also reads as a float ("0x1F" as hex, "0o7"
      // does not: the C library knows no 0o).
      if (t.find('o') == std::string::npos) {
        // An upper case O needs no exception, since the core schema already resolves "0O17" as a
        // string.
        EXPECT_EQ(tdr_num_f64(p, len, &dv), 0) << t;
      }
    }
    const uint8_t compat = tdr_compat11_resolve(nullptr, p, len);
    if (compat == TDR_TAG_INT) {
      EXPECT_EQ(tdr_schema_to_i64(&tdr_schema_compat11, p, len, &iv), 0) << t;
    }
    if (compat == TDR_TAG_FLOAT) {
      // Compatibility floats include texts with separators, such as "1_000.5", and sexagesimal
      // ones, such as "1:20.5", so the float reader has to accept those forms too.
      EXPECT_EQ(tdr_num_f64(p, len, &dv), 0) << t;
    }
  }
  // Guards against a generator that hardly makes any numbers, in which case the conversion checks
  // above would pass without having run.
  EXPECT_GT(ints, 1000);
  EXPECT_GT(floats, 1000);
}

TEST(TagNames, UriTable) {
  // The position of a word is its tag id, so the order must follow the ids.
  static const char *const words[] = {"str", "int", "float",  "bool",  "null", "timestamp",
                                      "seq", "map", "binary", "merge", "value"};
  for (int id = 0; id <= 10; ++id) {
    ASSERT_NE(tandrel_tag_uri(id), nullptr) << id;
    EXPECT_EQ(std::string(tandrel_tag_uri(id)), std::string("tag:yaml.org,2002:") + words[id]);
    EXPECT_EQ(tdr_tag_names[id].id, id);
    // Compares addresses, not texts: the table and the function must hand out the same string.
    EXPECT_EQ(tdr_tag_names[id].uri, tandrel_tag_uri(id));
  }
  EXPECT_EQ(tandrel_tag_uri(11), nullptr);
  EXPECT_EQ(tandrel_tag_uri(255), nullptr);
  // The low eight bits of -1 are 255, so this gives null like the line before it.
  EXPECT_EQ(tandrel_tag_uri(-1), nullptr);
  // Only the low eight bits count.
  EXPECT_EQ(tandrel_tag_uri(256), tandrel_tag_uri(0));
  // 266 keeps 10 in its low eight bits, the last id with a name, and 267 keeps 11, which has none.
  EXPECT_EQ(tandrel_tag_uri(256 + 10), tandrel_tag_uri(10));
  EXPECT_EQ(tandrel_tag_uri(256 + 11), nullptr);
}

// The last argument of tdr_tag_id_of chooses the reading: 0 for the core schema and 1 for the
// compatibility schema.
TEST(TagNames, TagTextToId) {
  for (int id = 0; id <= 10; ++id) {
    const char *uri = tandrel_tag_uri(id);
    EXPECT_EQ(tdr_tag_id_of(uri, std::strlen(uri), 0), id) << uri;
    EXPECT_EQ(tdr_tag_id_of(uri, std::strlen(uri), 1), id) << uri;
    // A prefix of a URI, or a URI with a byte more, is some other tag.
    EXPECT_EQ(tdr_tag_id_of(uri, std::strlen(uri) - 1, 0), TDR_TAG_OTHER);
    // Together with the shortened length above, this shows that the whole text must match, neither
    // less nor more.
    const std::string longer = std::string(uri) + "x";
    EXPECT_EQ(tdr_tag_id_of(longer.data(), longer.size(), 0), TDR_TAG_OTHER);
  }
  struct {
    const char *tag;
    uint8_t core, compat;
  } cases[] = {
      {"!", TDR_TAG_STR, TDR_TAG_STR},
      {"!binary", TDR_TAG_OTHER, TDR_TAG_BINARY},
      {"!binar", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"!str", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"!!str", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"!foo", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:yaml.org,2002:", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:yaml.org,2002:Str", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:yaml.org,2002:omap", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:yaml.org,2002:set", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:yaml.org,2003:str", TDR_TAG_OTHER, TDR_TAG_OTHER},
      {"tag:example.com,2000:app/x", TDR_TAG_OTHER, TDR_TAG_OTHER},
  };
  // Only "!binary" differs between the two readings. Shorthand such as "!!str" is not expanded at
  // this level, so it counts as some other tag.
  for (const auto &c : cases) {
    EXPECT_EQ(tdr_tag_id_of(c.tag, std::strlen(c.tag), 0), c.core) << c.tag;
    EXPECT_EQ(tdr_tag_id_of(c.tag, std::strlen(c.tag), 1), c.compat) << c.tag;
  }
}

// Both functions return 1 for a true word and 0 for everything else, so a result of 0 does not
// tell "no" from a text that is no bool at all. The exact list takes lower case, capitalised and
// upper case forms, while the other takes any mix, as "TRUe" shows.
TEST(Bools, WordLists) {
  struct {
    const char *text;
    int exact, any_case;
  } cases[] = {
      {"y", 1, 1},    {"Y", 1, 1},   {"yes", 1, 1},   {"Yes", 1, 1},  {"YES", 1, 1},
      {"on", 1, 1},   {"On", 1, 1},  {"ON", 1, 1},    {"true", 1, 1}, {"True", 1, 1},
      {"TRUE", 1, 1}, {"yEs", 0, 1}, {"oN", 0, 1},    {"tRUE", 0, 1}, {"YeS", 0, 1},
      {"n", 0, 0},    {"no", 0, 0},  {"false", 0, 0}, {"off", 0, 0},  {"", 0, 0},
      {"yes ", 0, 0}, {"tru", 0, 0}, {"truee", 0, 0}, {"1", 0, 0},    {"t", 0, 0},
      {"o", 0, 0},    {"9", 0, 0},   {"TRUe", 0, 1},
  };
  for (const auto &c : cases) {
    const uint32_t n = uint32_t(std::strlen(c.text));
    EXPECT_EQ(tdr_num_bool(c.text, n), c.exact) << c.text;
    EXPECT_EQ(tdr_num_bool_ci(c.text, n), c.any_case) << c.text;
  }
  // Bytes that fold onto letters under a careless case fold are not letters.
  EXPECT_EQ(tdr_num_bool_ci("\x54\x52\x55\x45", 4), 1); // TRUE
  // These are the bytes of TRUE with 0x40 taken away, 0x54 becoming 0x14, and the next check does
  // the same to "Y". A fold that merely sets or masks bits could take them for letters.
  EXPECT_EQ(tdr_num_bool_ci("\x14\x12\x15\x05", 4), 0);
  EXPECT_EQ(tdr_num_bool_ci("\x19", 1), 0);
  // A null pointer gives 0 even with a non-zero length, so it is not read.
  EXPECT_EQ(tdr_num_bool(nullptr, 4), 0);
  EXPECT_EQ(tdr_num_bool_ci(nullptr, 4), 0);
  // The length decides, not a terminator.
  EXPECT_EQ(tdr_num_bool("yes", 2), 0);
  EXPECT_EQ(tdr_num_bool_ci("true", 3), 0);
}

} // namespace
