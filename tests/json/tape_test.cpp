// JSON tapes: the exact entries of small texts, the producers' verdicts
// against JSONTestSuite and the validator, the one-pass and general walks
// against each other, the packed form against the columns, checked spans,
// conversion, and tape-backed documents against store-backed ones.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "load/json_document.h"
#include "json/json_tape.h"
#include "json_corpus.h"
#include "tandrel.h"

namespace {

using jdoc_corpus::bench_dir;
using jdoc_corpus::json_files;
using jdoc_corpus::read_file;
using jdoc_corpus::suite_dir;

// The pointer borrows from the string, so the string must outlive whatever reads through it; a
// temporary would do only for a call that ends within the same expression.
const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Copies the message into a string at once, so a comparison does not depend on what later library
// calls do to the library's own text.
std::string last_error() { return tandrel_last_error(nullptr, nullptr); }

// One tape entry as a value. For scalars, a is the byte offset in the source and b the byte
// length; for openers and closers, a is the index of the matching entry and b is 0.
struct Entry {
  int kind;
  uint32_t a, b;
  bool operator==(const Entry &o) const { return kind == o.kind && a == o.a && b == o.b; }
};

// The entries of a tape whose columns are usable.
std::vector<Entry> entries(tandrel_tape *t) {
  // A packed tape has to be unpacked before kinds, starts and lengths can be read. On a tape whose
  // columns are ready the call changes nothing, so this helper serves both forms.
  tandrel_tape_columns(t);
  std::vector<Entry> out;
  for (uint64_t i = 0; i < t->count; i++)
    out.push_back({t->kinds[i], t->starts[i], t->lengths[i]});
  return out;
}

// Tapes are compared through this text rather than as vectors, so a failed expectation prints both
// entry lists in full, for example (0 0 0)(7 2 0)(9 1 0) for an empty array.
std::string show(const std::vector<Entry> &es) {
  std::string s;
  for (const Entry &e : es)
    s += "(" + std::to_string(e.kind) + " " + std::to_string(e.a) + " " + std::to_string(e.b) +
         ")";
  return s;
}

bool all_zero(const tandrel_tape &t) {
  // The static object is zero-initialised, padding included, and memcmp compares padding too. The
  // library must therefore clear the whole record, not just assign zero to its fields.
  static const tandrel_tape zero{};
  return std::memcmp(&t, &zero, sizeof t) == 0;
}

// Two levels give "[[]]"; the text is 2 * levels bytes long, and the deepest opener stands at byte
// levels - 1.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// ---------------------------------------------------------------------------
// Layout.

TEST(JsonTape, EntriesOfSmallTexts) {
  struct Case {
    std::string text;
    std::vector<Entry> strict;
  };
  // Kinds seen here: 0 root, 1 null, 2 true, 3 false, 4 integer, 5 number with fraction or
  // exponent, 6 string, 7 array, 8 object, 9 closer. In {"a":[1,2.5]} the object at entry 1 names
  // its closer, 7, and entry 7 names 1 back; the array pairs 3 with 6 the same way. A string span
  // leaves out the quotes, so the key "a" is offset 2, length 1, and an empty string still has an
  // offset.
  const std::vector<Case> cases = {
      {"[]", {{0, 0, 0}, {7, 2, 0}, {9, 1, 0}}},
      {"{\"a\":[1,2.5]}",
       {{0, 0, 0},
        {8, 7, 0},
        {6, 2, 1},
        {7, 6, 0},
        {4, 6, 1},
        {5, 8, 3},
        {9, 3, 0},
        {9, 1, 0}}},
      {"\"x\"", {{0, 0, 0}, {6, 1, 1}}},
      {"  42 ", {{0, 0, 0}, {4, 2, 2}}},
      {"true", {{0, 0, 0}, {2, 0, 4}}},
      {"false", {{0, 0, 0}, {3, 0, 5}}},
      {" null", {{0, 0, 0}, {1, 1, 4}}},
      {"-1.5e3", {{0, 0, 0}, {5, 0, 6}}},
      {"[\"a\\nb\"]", {{0, 0, 0}, {7, 3, 0}, {6, 2, 4}, {9, 1, 0}}}, // escapes kept
      {"[\"\"]", {{0, 0, 0}, {7, 3, 0}, {6, 2, 0}, {9, 1, 0}}},
      {" [ 1 , {} ]\n", {{0, 0, 0}, {7, 5, 0}, {4, 3, 1}, {8, 4, 0}, {9, 3, 0}, {9, 1, 0}}},
      {"[1, 2.5, -3e2]", {{0, 0, 0}, {7, 5, 0}, {4, 1, 1}, {5, 4, 3}, {5, 9, 4}, {9, 1, 0}}},
      {"{\"k\" : null}", {{0, 0, 0}, {8, 4, 0}, {6, 2, 1}, {1, 7, 4}, {9, 1, 0}}},
  };
  for (const Case &c : cases) {
    tandrel_tape t;
    ASSERT_EQ(tandrel_parse_json_tape(c.text.data(), c.text.size(), &t), TANDREL_OK) << c.text;
    EXPECT_EQ(show(entries(&t)), show(c.strict)) << c.text;
    EXPECT_EQ(t.is_packed, 0u);
    EXPECT_EQ(t.columns_ready, 1u);
    EXPECT_EQ(t.has_big_int, 0u);
    // The tape points into the caller's text and does not copy it, so the text must stay alive and
    // in place while the tape is in use.
    EXPECT_EQ(t.source, c.text.data());
    EXPECT_EQ(t.source_len, c.text.size());
    tandrel_tape_free(&t);
    EXPECT_TRUE(all_zero(t));
  }
}

// The lenient producer checks structure, literals and strings but leaves numbers unjudged, and for
// a container root in printable ASCII it delays the columns by handing out the packed form.
TEST(JsonTape, LenientEntriesAndPackedForm) {
  struct Case {
    std::string text;
    int status;
    std::vector<Entry> lenient; // empty: none to check
  };
  // Kind 10 is a raw run: bytes standing where a number could, kept unchecked. "[1.2.3]" is
  // therefore accepted with one run at offset 1, length 5, while a misspelt literal such as
  // "[tru]" is still refused. A root run loses its trailing blanks: "hello world  " gives length
  // 11.
  const std::vector<Case> cases = {
      {"[1, 2.5, -3e2]",
       0,
       {{0, 0, 0}, {7, 5, 0}, {10, 1, 1}, {10, 4, 3}, {10, 9, 4}, {9, 1, 0}}},
      {"[1.2.3]", 0, {{0, 0, 0}, {7, 3, 0}, {10, 1, 5}, {9, 1, 0}}},
      {"[01]", 0, {{0, 0, 0}, {7, 3, 0}, {10, 1, 2}, {9, 1, 0}}},
      {"[-]", 0, {}},
      {"[1+2]", 0, {}},
      {"[1,\t2]", 0, {{0, 0, 0}, {7, 4, 0}, {10, 1, 1}, {10, 4, 1}, {9, 1, 0}}},
      {"{\"a\":true}", 0, {{0, 0, 0}, {8, 4, 0}, {6, 2, 1}, {2, 5, 4}, {9, 1, 0}}},
      {"hello world  ", 0, {{0, 0, 0}, {10, 0, 11}}},
      {"true  ", 0, {{0, 0, 0}, {2, 0, 4}}},
      {" \"s\" ", 0, {{0, 0, 0}, {6, 2, 1}}},
      {"[1,]", 1, {}},
      {"[1 2]", 1, {}},
      {"{1:2}", 1, {}},
      {"{\"a\" 1}", 1, {}},
      {"[true", 1, {}},
      {"[tru]", 1, {}},
      {"[\"a\x01\"]", 1, {}},
      {"[1] x", 1, {}},
      {nested(1000), 0, {}},
      {nested(1001), TANDREL_ERR_DEPTH, {}},
  };
  for (const Case &c : cases) {
    tandrel_tape t;
    ASSERT_EQ(tandrel_parse_json_tape_lenient(c.text.data(), c.text.size(), &t), c.status)
        << c.text;
    // After a failure the record holds nothing to free, which is why the loop may move on without
    // calling tandrel_tape_free.
    if (c.status != 0) {
      EXPECT_TRUE(all_zero(t)) << c.text;
      continue;
    }
    // True when the first bracket is also the first byte after blanks. Without a bracket,
    // find_first_of gives npos, which cannot equal the offset of a real byte, so scalar roots
    // expect the column form.
    const bool container = c.text.find_first_of("[{") == c.text.find_first_not_of(" \t");
    EXPECT_EQ(t.is_packed, container ? 1u : 0u) << c.text;
    EXPECT_EQ(t.columns_ready, container ? 0u : 1u) << c.text;
    if (!c.lenient.empty()) {
      EXPECT_EQ(show(entries(&t)), show(c.lenient)) << c.text;
    }
    // For cases with no expected entries this is the first unpacking; for the others entries() has
    // already done it and the call must leave the tape ready.
    tandrel_tape_columns(&t);
    EXPECT_EQ(t.columns_ready, 1u);
    tandrel_tape_free(&t);
  }
  // Root errors and messages.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"", "empty document (lenient tape)"},
      {"   ", "empty document (lenient tape)"},
      {"tru", "not strict JSON at byte 0 (lenient tape)"},
      {" trueX", "not strict JSON at byte 1 (lenient tape)"},
      {"\"a\" b", "not strict JSON at byte 0 (lenient tape)"},
  };
  // For scalar roots the reported byte is where the root value begins, not where the trouble is: "
  // trueX" names byte 1 and "a" followed by b names byte 0.
  for (const auto &e : errors) {
    tandrel_tape t;
    EXPECT_EQ(tandrel_parse_json_tape_lenient(e.first.data(), e.first.size(), &t), 1);
    EXPECT_EQ(last_error(), e.second);
  }
  // Not printable ASCII: the strict producer, column form.
  const std::string e = "[\"\xC3\xA9\"]";
  tandrel_tape t;
  ASSERT_EQ(tandrel_parse_json_tape_lenient(e.data(), e.size(), &t), 0);
  EXPECT_EQ(t.is_packed, 0u);
  EXPECT_EQ(show(entries(&t)), show({{0, 0, 0}, {7, 3, 0}, {6, 2, 2}, {9, 1, 0}}));
  tandrel_tape_free(&t);
  // The malformed number 01 passes the lenient producer in plain ASCII, but the non-ASCII string
  // sends this text to the strict one, which refuses it. Leniency thus depends on the bytes of the
  // whole text.
  const std::string bad = "[01, \"\xC3\xA9\"]";
  EXPECT_EQ(tandrel_parse_json_tape_lenient(bad.data(), bad.size(), &t), 1);
}

TEST(JsonTape, StatusesAndMessages) {
  struct Case {
    std::string text;
    int status;
    const char *message;
  };
  // Offsets are zero-based, so 1001 nested arrays fail at byte 1000, the 1001st opener. In the
  // last case six bytes come before the nested part and the outer array already uses one level, so
  // the 1000th inner opener, at byte 6 + 999 = 1005, is the one too many.
  const std::vector<Case> cases = {
      {"", 1, "not strict JSON at byte 0: the text holds no value"},
      {"   ", 1, "not strict JSON at byte 3: the text holds no value"},
      {"[1,]", 1, "not strict JSON at byte 3: expected a value, found ']'"},
      {"[1 2]", 1, "not strict JSON at byte 3: expected ',' or ']', found '2'"},
      {"{\"a\" 1}", 1, "not strict JSON at byte 5: expected ':', found '1'"},
      {"[01]", 1, "not strict JSON at byte 1: a malformed number"},
      {"[1,\t2x]", 1, "not strict JSON at byte 4: a malformed number"},
      {"[\"\xC3\xA9\", 01]", 1, "not strict JSON at byte 7: a malformed number"},
      {"[\"\xFF\"]", 4, "ill-formed UTF-8 at byte 2"},
      {nested(1001), 3, "nesting too deep at byte 1000"},
      {"[\"\xC3\xA9\"," + nested(1000) + "]", 3, "nesting too deep at byte 1005"},
  };
  for (const Case &c : cases) {
    tandrel_tape t;
    // Filling the record with a nonzero pattern proves that the producer clears it on failure,
    // rather than leaving it as the caller happened to pass it.
    std::memset(&t, 0xAB, sizeof t);
    EXPECT_EQ(tandrel_parse_json_tape(c.text.data(), c.text.size(), &t), c.status) << c.text;
    EXPECT_EQ(last_error(), c.message) << c.text;
    EXPECT_TRUE(all_zero(t)) << c.text;
  }
  tandrel_tape t;
  EXPECT_EQ(tandrel_parse_json_tape("[]", 2, nullptr), TANDREL_ERR_ARG);
  // A null text with a nonzero length is refused before the record is touched, so the pattern must
  // survive. This differs from a parse failure, which zeroes the record.
  std::memset(&t, 0xAB, sizeof t);
  EXPECT_EQ(tandrel_parse_json_tape(nullptr, 3, &t), TANDREL_ERR_ARG);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(&t)[0], 0xAB); // untouched
  EXPECT_EQ(tandrel_parse_json_tape_lenient(nullptr, 3, &t), TANDREL_ERR_ARG);
  // Deep but within the budget, on both roads.
  for (const std::string &text : {nested(1000), "[\"\xC3\xA9\"," + nested(999) + "]"}) {
    // The second text reaches 1000 levels as one outer array plus 999 inner ones, exactly the
    // limit; its non-ASCII string takes it down the other road.
    ASSERT_EQ(tandrel_parse_json_tape(text.data(), text.size(), &t), 0);
    tandrel_tape_free(&t);
  }
  tandrel_tape_free(nullptr);
  tandrel_tape_free(&t); // zeroed: nothing to do
  EXPECT_TRUE(all_zero(t));
}

// The 4 GiB limit is checked before a byte is read: the text pointer is
// never dereferenced.
TEST(JsonTape, OverLimitIsRefusedBeforeReading) {
  tandrel_tape t;
  // Reading from this address would be expected to fault, so reaching the expectations shows that
  // the length alone decided. The length is 2^32 - 15: it still fits in 32 bits, yet it is already
  // over the limit.
  const char *nowhere = reinterpret_cast<const char *>(uintptr_t{16});
  EXPECT_EQ(tandrel_parse_json_tape(nowhere, 0xFFFFFFF1ull, &t), TANDREL_ERR_ARG);
  EXPECT_EQ(last_error(), "tape spans are uint32; document exceeds 4 GiB");
  EXPECT_TRUE(all_zero(t));
  EXPECT_EQ(tandrel_parse_json_tape_lenient(nowhere, 0xFFFFFFF1ull, &t), TANDREL_ERR_ARG);
}

// ---------------------------------------------------------------------------
// Verdicts.

TEST(JsonTapeSuite, StrictAcceptsExactlyTheValidFiles) {
  const auto files = json_files(suite_dir());
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  int y = 0, n = 0, i = 0;
  for (const std::string &name : files) {
    const std::string text = read_file(suite_dir() + "/" + name);
    tandrel_tape t;
    const int st = tandrel_parse_json_tape(text.data(), text.size(), &t);
    int doc_status = -1;
    // The document parser is a second judge of the same bytes; comparing statuses, not just
    // success, keeps the kinds of error aligned between the two entry points.
    tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), &doc_status);
    tandrel_document_free(doc);
    EXPECT_EQ(st, doc_status) << name; // same verdict, same status
    if (name[0] == 'y') {
      // Counts just the files judged as their name prefix demands, so the totals at the end catch
      // a missing file as well as a wrong verdict.
      y += st == 0;
      EXPECT_EQ(st, 0) << name;
    } else if (name[0] == 'n') {
      n += st != 0;
      EXPECT_NE(st, 0) << name;
    } else {
      // For the remaining files either verdict is allowed; what is required is that the tape and
      // the document parser give the same one.
      i++;
    }
    if (st != 0) {
      EXPECT_TRUE(all_zero(t)) << name;
    }
    tandrel_tape_free(&t);
    // The lenient producer: no crash, and every valid file accepted.
    const int lst = tandrel_parse_json_tape_lenient(text.data(), text.size(), &t);
    if (name[0] == 'y') {
      EXPECT_EQ(lst, 0) << name;
    }
    if (lst == 0) {
      // The result is dropped on purpose: the call forces the unpacking and reads the columns from
      // end to end, so a bad entry count or column has a chance to show.
      entries(&t);
      EXPECT_EQ(t.columns_ready, 1u);
    }
    tandrel_tape_free(&t);
  }
  EXPECT_EQ(y, 95);
  EXPECT_EQ(n, 188);
  EXPECT_EQ(i, 35);
}

// Every JSON text of the test data, and variants of it.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  for (const std::string &dir :
       {suite_dir(), std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_transform",
        bench_dir()})
    for (const std::string &name : json_files(dir)) out.push_back(read_file(dir + "/" + name));
  return out;
}

// The one-pass walk never accepts what the general walk refuses, and where
// both accept they write the same tape; a text whose spaces became TABs
// (same offsets) gives that tape too, through the general road, and a
// damaged text is judged as the validator judges it.
TEST(JsonTapeSuite, OnePassAndGeneralWalksAgree) {
  const auto texts = corpus();
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  uint64_t compared = 0;
  for (const std::string &orig : texts) {
    // Besides the original, each longer text is tried cut in half and with one bit flipped a third
    // of the way in. Flipping 0x20 changes letter case, but also turns '[' (0x5B) into '{' (0x7B)
    // and ',' into a control byte, which damages the structure.
    std::vector<std::string> variants = {orig};
    if (orig.size() > 2) {
      variants.push_back(orig.substr(0, orig.size() / 2));
      std::string flip = orig;
      flip[flip.size() / 3] ^= 0x20;
      variants.push_back(flip);
    }
    for (const std::string &text : variants) {
      const uint8_t *t = u8(text);
      uint64_t p = 0;
      while (p < text.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r'))
        p++;
      // The walks start at an opening bracket given by p, so blank texts and scalar roots are left
      // out.
      if (p >= text.size() || (t[p] != '[' && t[p] != '{')) continue;
      // Neither record is initialised, and both are freed below whatever the results, so tape_walk
      // must leave a record that can be freed even when it refuses the text.
      tandrel_tape one, gen;
      const int r1 = tape_walk(t, text.size(), p, &one,
                               TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END, nullptr);
      const int r2 = tape_walk(t, text.size(), p, &gen,
                               TDR_TW_TAB | TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END,
                               nullptr);
      // The check runs one way: the one-pass walk may give up on a text that the general walk
      // accepts, but not the reverse.
      if (r1 == 0) {
        ASSERT_EQ(r2, 0);
        ASSERT_EQ(one.count, gen.count);
        EXPECT_EQ(show(entries(&one)), show(entries(&gen)));
        compared++;
      }
      // The general walk's verdict is the validator's (grammar only).
      EXPECT_EQ(r2 == 0, tdr_json_document(t, text.size(), nullptr) == 1)
          << text.substr(0, 80);
      if (r2 == 0) {
        std::string tabbed = text;
        for (char &c : tabbed)
          if (c == ' ') c = '\t';
        // A space inside a string becomes a raw TAB there, which is refused:
        // only texts whose strings hold no space compare.
        tandrel_tape tt;
        // Swapping a space for a TAB replaces one byte with one byte, so offsets and lengths stay
        // equal and the entries can be compared directly although the source buffers differ.
        if (tandrel_parse_json_tape(tabbed.data(), tabbed.size(), &tt) == 0) {
          EXPECT_EQ(show(entries(&tt)), show(entries(&gen)));
          tandrel_tape_free(&tt);
        }
      }
      tandrel_tape_free(&one);
      tandrel_tape_free(&gen);
    }
  }
  // Guards against an empty success: if the one-pass walk refused nearly everything, the
  // comparisons above would be skipped without a failure.
  EXPECT_GT(compared, 100u);
}

// Strict texts: the fused walk in its strict setting, unpacked, gives the
// columns of the strict producer.
TEST(JsonTapeSuite, PackedWalkUnpacksToTheColumns) {
  const auto texts = corpus();
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  for (const std::string &text : texts) {
    tandrel_tape cols, packed{};
    if (tandrel_parse_json_tape(text.data(), text.size(), &cols) != 0) continue;
    const uint8_t *t = u8(text);
    // The skip below needs no bounds check, because the strict parse succeeded and so the text
    // holds a byte that is not whitespace.
    uint64_t p = 0;
    while (t[p] == ' ' || t[p] == '\t' || t[p] == '\n' || t[p] == '\r') p++;
    if (t[p] == '[' || t[p] == '{') {
      // With the strict-numbers flag the fused walk writes kinds 4 and 5 instead of raw runs;
      // without it the number entries could not equal the strict producer's columns.
      const int r =
          tdr_tape_walk_lenient_fused(t, text.size(), p, &packed,
                                      TDR_TW_TAB | TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END,
                                      nullptr);
      ASSERT_EQ(r, 0);
      EXPECT_EQ(packed.is_packed, 1u);
      EXPECT_EQ(show(entries(&packed)), show(entries(&cols)));
      tandrel_tape_columns(&packed); // idempotent
      EXPECT_EQ(show(entries(&packed)), show(entries(&cols)));
      tandrel_tape_free(&packed);
    }
    tandrel_tape_free(&cols);
  }
}

// The fused walk's strict setting: string bodies 0x20-0x7F only, TAB not
// whitespace, numbers checked.
TEST(JsonTape, FusedStrictSetting) {
  // TDR_TW_TAB is left out, which is what makes "[1,\t2]" a rejection here, while the same text
  // passes the lenient producer.
  const unsigned strict = TDR_TW_STRICT_NUMBERS | TDR_TW_ASCII_TEXT | TDR_TW_REQUIRE_END;
  struct Case {
    std::string text;
    int result;
  };
  const std::vector<Case> cases = {
      {"[\"abc\", 1.5, \"\x7f\"]", TDR_TW_OK},
      {"[\"caf\xC3\xA9\"]", TDR_TW_REJECT},
      {"[\"a\\n\xC3\xA9\"]", TDR_TW_REJECT},             // after an escape too
      {"[\"0123456789abcdef\xC3\xA9\"]", TDR_TW_REJECT}, // past the first words
      {"[1,\t2]", TDR_TW_REJECT},
      {"[01]", TDR_TW_REJECT},
  };
  for (const Case &c : cases) {
    tandrel_tape t{};
    EXPECT_EQ(tdr_tape_walk_lenient_fused(u8(c.text), c.text.size(), 0, &t, strict, nullptr),
              c.result)
        << c.text;
    // Freed after rejections too; the record started out zeroed, so there is nothing stale in it.
    tandrel_tape_free(&t);
  }
}

// A body of 16 MiB or more cannot be packed: the lenient tape takes the
// column form, with the full length and the right offset.
TEST(JsonTape, LongBodyNeverSpillsIntoItsOffset) {
  // This is 16777217, which needs 25 bits; cut to 24 bits it would read as 1. The string body
  // starts at byte 4, after [1," and the digits start at body + 6, past the closing quote and the
  // comma.
  const uint64_t body = (uint64_t{1} << 24) + 1;
  std::string text = "[1,\"" + std::string(body, 'x') + "\"," + std::string(body, '7') + "]";
  tandrel_tape t;
  ASSERT_EQ(tandrel_parse_json_tape_lenient(text.data(), text.size(), &t), 0);
  EXPECT_EQ(t.is_packed, 0u);
  EXPECT_EQ(show(entries(&t)), show({{0, 0, 0},
                                     {7, 5, 0},
                                     {10, 1, 1},
                                     {6, 4, uint32_t(body)},
                                     {10, uint32_t(body + 6), uint32_t(body)},
                                     {9, 1, 0}}));
  tandrel_tape_free(&t);
  // Called directly, the fused walk answers DECLINE and not REJECT: the text is well formed but
  // does not fit the packed form, so the producer can still fall back to columns.
  ASSERT_EQ(tdr_tape_walk_lenient_fused(u8(text), text.size(), 0, &t,
                                        TDR_TW_TAB | TDR_TW_REQUIRE_END, nullptr),
            TDR_TW_DECLINE);
  EXPECT_TRUE(all_zero(t));
  ASSERT_EQ(tandrel_parse_json_tape(text.data(), text.size(), &t), 0);
  EXPECT_EQ(t.lengths[3], uint32_t(body));
  tandrel_tape_free(&t);
}

// ---------------------------------------------------------------------------
// Conversion.

TEST(JsonTape, ConvertNumbers) {
  const std::string text = "[1, 2.5, 99999999999999999999, \"7\", -0, 1e400]";
  tandrel_tape t;
  ASSERT_EQ(tandrel_parse_json_tape(text.data(), text.size(), &t), 0);
  // Slots are indexed by tape entry, not by number, so the first number is at 2, after the root
  // and the opener. The filler -7 shows which slots were left alone.
  std::vector<int64_t> ints(t.count, -7);
  std::vector<double> doubles(t.count, -7);
  // The five are 1, 2.5, the 20-digit integer, -0 and 1e400. The big integer does not fit int64
  // and lands in the doubles, and 1e400 overflows to infinity without being an error.
  EXPECT_EQ(tandrel_tape_convert(&t, 0, t.count, ints.data(), doubles.data()), 5);
  EXPECT_EQ(ints[2], 1);
  EXPECT_EQ(doubles[3], 2.5);
  EXPECT_EQ(doubles[4], 1e20);
  EXPECT_EQ(ints[5], -7); // the string is never converted
  EXPECT_EQ(ints[6], 0);
  EXPECT_EQ(doubles[7], HUGE_VAL);
  EXPECT_EQ(t.has_big_int, 1u);
  // A big integer counts only when its slot was written.
  t.has_big_int = 0;
  // Without a doubles array the big integer has nowhere to go, so the count drops from 5 to 4, yet
  // the flag is still raised. The other numbers count even when their array is null.
  EXPECT_EQ(tandrel_tape_convert(&t, 0, t.count, ints.data(), nullptr), 4);
  EXPECT_EQ(t.has_big_int, 1u);
  EXPECT_EQ(tandrel_tape_convert(&t, 0, t.count, nullptr, nullptr), 4);
  // The range is half open: 3 to 3 is valid and empty, while a reversed range or an end beyond
  // count gives -1.
  EXPECT_EQ(tandrel_tape_convert(&t, 3, 3, nullptr, nullptr), 0);
  EXPECT_EQ(tandrel_tape_convert(&t, 4, 3, nullptr, nullptr), -1);
  EXPECT_EQ(tandrel_tape_convert(&t, 0, t.count + 1, nullptr, nullptr), -1);
  EXPECT_EQ(tandrel_tape_convert(nullptr, 0, 1, nullptr, nullptr), -1);
  // A span a caller moved past the source is refused, not read.
  t.starts[2] = uint32_t(text.size());
  EXPECT_EQ(tandrel_tape_convert(&t, 2, 3, ints.data(), nullptr), -1);
  t.starts[2] = 1;
  // Offset 1 plus this length wraps to 0 in 32-bit arithmetic, so a bounds check done in that
  // width would let the span through.
  t.lengths[2] = 0xFFFFFFFFu;
  EXPECT_EQ(tandrel_tape_convert(&t, 2, 3, ints.data(), nullptr), -1);
  t.lengths[2] = 0;
  EXPECT_EQ(tandrel_tape_convert(&t, 2, 3, ints.data(), nullptr), -1);
  tandrel_tape_free(&t);

  // Lenient runs convert only when they are whole JSON numbers.
  for (const auto &c : std::vector<std::pair<std::string, int64_t>>{
           {"[1.2.3]", -1}, {"[01]", -1}, {"[12]", 1}, {"[-]", -1}}) {
    // These texts give four entries each, root, opener, run and closer, so four slots are enough
    // and the run is entry 2.
    ASSERT_EQ(tandrel_parse_json_tape_lenient(c.first.data(), c.first.size(), &t), 0);
    int64_t slots[4] = {0, 0, 0, 0};
    EXPECT_EQ(tandrel_tape_convert(&t, 0, t.count, slots, nullptr), c.second) << c.first;
    if (c.second == 1) {
      EXPECT_EQ(slots[2], 12);
    }
    tandrel_tape_free(&t);
  }
}

// Several threads may be the first to need the columns of a packed tape.
TEST(JsonTape, ConcurrentFirstUnpack) {
  // The final 0 only closes the list after the last comma and adds nothing to the sum.
  std::string text = "[";
  for (int i = 0; i < 20000; i++) text += std::to_string(i) + ",";
  text += "0]";
  tandrel_tape t;
  ASSERT_EQ(tandrel_parse_json_tape_lenient(text.data(), text.size(), &t), 0);
  ASSERT_EQ(t.is_packed, 1u);
  std::vector<int64_t> sums(4, 0);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++)
    threads.emplace_back([&t, &sums, k] {
      // Slots of entries that are not numbers stay 0, so summing the whole array gives 0 + 1 + ...
      // + 19999 = 199990000. A failed conversion returns early and leaves the thread's sum at 0,
      // which the check after the joins reports.
      std::vector<int64_t> ints(t.count, 0);
      if (tandrel_tape_convert(&t, 0, t.count, ints.data(), nullptr) < 0) return;
      for (int64_t v : ints) sums[k] += v;
    });
  for (auto &th : threads) th.join();
  for (int k = 0; k < 4; k++) EXPECT_EQ(sums[k], int64_t{20000} * 19999 / 2);
  tandrel_tape_free(&t);
}

// ---------------------------------------------------------------------------
// Tape-backed documents.

// Two stores hold the same tree: node records, links and texts.
void expect_same_store(const tdr_dom *a, const tdr_dom *b, const std::string &what) {
  // The counts are checked first because the loops below use a's counts to index b as well. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(a->node_count, b->node_count) << what;
  ASSERT_EQ(a->root_count, b->root_count) << what;
  for (uint32_t r = 0; r < a->root_count; r++) ASSERT_EQ(a->roots[r], b->roots[r]) << what;
  for (uint32_t i = 0; i < a->node_count; i++) {
    const tdr_dom_node &x = a->nodes[i], &y = b->nodes[i];
    ASSERT_EQ(x.flags, y.flags) << what << " node " << i;
    ASSERT_EQ(x.tag_id, y.tag_id) << what << " node " << i;
    ASSERT_EQ(x.first_child, y.first_child) << what << " node " << i;
    ASSERT_EQ(x.next_sibling, y.next_sibling) << what << " node " << i;
    ASSERT_EQ(x.child_count, y.child_count) << what << " node " << i;
    // Texts are compared by length and bytes, each resolved through its own store, so the two
    // stores may place them differently.
    ASSERT_EQ(x.value.len, y.value.len) << what << " node " << i;
    ASSERT_EQ(std::memcmp(dom_str_ptr(a, x.value), dom_str_ptr(b, y.value), x.value.len), 0)
        << what << " node " << i;
  }
}

// Adds the in.json of each YAML test suite directory to the corpus. If that directory cannot be
// opened, the corpus is returned alone.
std::vector<std::string> every_json_file() {
  auto out = corpus();
  const std::string yts = std::string(TANDREL_TESTDATA) + "/yaml-test-suite";
  if (DIR *d = opendir(yts.c_str())) {
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    // readdir gives no fixed order, so sorting keeps the order of the texts the same from run to
    // run.
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
      const std::string text = read_file(yts + "/" + n + "/in.json");
      if (!text.empty()) out.push_back(text);
    }
  }
  return out;
}

TEST(JsonTapeDocument, ReadsAsTheStoreBackedDocument) {
  const auto texts = every_json_file();
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  int taped = 0;
  for (const std::string &text : texts) {
    int s1 = -1, s2 = -1, road1 = -1, road2 = -1;
    tandrel_document *a = json_parse_document(u8(text), text.size(), &s1, &road1);
    // The final false switches the tape road off, so b is built directly and serves as the
    // reference.
    tandrel_document *b = json_parse_document(u8(text), text.size(), &s2, &road2, false);
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(a == nullptr, b == nullptr);
    if (a && b) {
      EXPECT_EQ(road2, TDR_JSON_ROAD_BUILD);
      if (road1 == TDR_JSON_ROAD_TAPE) {
        taped++;
        // Must be checked before tdr_doc_dom below, since that call is what builds the store from
        // the tape.
        EXPECT_EQ(tdr_doc_store_if_built(a), nullptr); // built on first access
      }
      const tdr_dom *sa = tdr_doc_dom(a), *sb = tdr_doc_dom(b);
      ASSERT_NE(sa, nullptr);
      ASSERT_NE(sb, nullptr);
      expect_same_store(sa, sb, text.substr(0, 60));
      EXPECT_EQ(a->tape, nullptr); // released once the store exists
    }
    tandrel_document_free(a);
    tandrel_document_free(b);
  }
  EXPECT_GT(taped, 100);
}

TEST(JsonTapeDocument, RoadsAndFailures) {
  struct Case {
    std::string text;
    int road;
  };
  // Roads are chosen by the text: containers without TABs go by tape, even with multi-byte UTF-8,
  // while a TAB or a scalar root has the store built during the parse.
  const std::vector<Case> cases = {
      {"[1,\"abc\"]", TDR_JSON_ROAD_TAPE},
      {" {\"a\":{}} ", TDR_JSON_ROAD_TAPE},
      {"[1,\t2]", TDR_JSON_ROAD_BUILD},       // a TAB: the validating road
      {"[\"\xC3\xA9\"]", TDR_JSON_ROAD_TAPE}, // UTF-8, checked after the walk
      {"{\"\xF0\x9F\x98\x80\":\"\x7F\"}", TDR_JSON_ROAD_TAPE},
      {"42", TDR_JSON_ROAD_BUILD}, // scalar root
  };
  for (const Case &c : cases) {
    int status = -1, road = -1;
    tandrel_document *doc = json_parse_document(u8(c.text), c.text.size(), &status, &road);
    ASSERT_NE(doc, nullptr) << c.text;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(road, c.road) << c.text;
    EXPECT_EQ(tandrel_document_count(doc), 1u);
    tandrel_document_free(doc);
  }
  // Ill-formed UTF-8 after a walk that held: reported as the validating
  // road reports it, and no document.
  for (const std::string bad : {"[\"\xC3\"]", "{\"a\":\"\xED\xA0\x80\"}", "[\"\xFF\"]"}) {
    // The three texts hold a lead byte with no continuation, an encoded surrogate (ED A0 80 is
    // U+D800) and a byte that UTF-8 does not use. Their brackets and quotes are fine, so only the
    // encoding check can refuse them.
    int status = -1, road = -1;
    EXPECT_EQ(json_parse_document(u8(bad), bad.size(), &status, &road), nullptr) << bad;
    EXPECT_EQ(status, TANDREL_ERR_ENCODING) << bad;
    EXPECT_EQ(road, TDR_JSON_ROAD_NONE) << bad;
    EXPECT_NE(
        std::string(tandrel_last_error(nullptr, nullptr)).find("ill-formed UTF-8 at byte"),
        std::string::npos)
        << bad;
  }
  // Freed before any access: the tape goes with it.
  tandrel_document *doc = tandrel_parse_json("[1,2]", 5, nullptr);
  ASSERT_NE(doc, nullptr);
  tandrel_document_free(doc);
  // Racing first reads build one store.
  const std::string text = "[" + std::string(5000, '1') + ",{\"k\":[true,null]}]";
  // Nothing reads the document before the threads start, so their root lookups compete to be the
  // first access, the one that turns the tape into a store.
  doc = tandrel_parse_json(text.data(), text.size(), nullptr);
  std::vector<tandrel_node *> roots(4, nullptr);
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++)
    threads.emplace_back([doc, &roots, k] { roots[k] = tandrel_document_root(doc, 0); });
  for (auto &th : threads) th.join();
  for (int k = 0; k < 4; k++) {
    ASSERT_NE(roots[k], nullptr);
    // Ids are compared instead of pointers, so the test does not require the threads to receive
    // the same handle.
    EXPECT_EQ(tandrel_node_id(roots[k]), tandrel_node_id(roots[0]));
  }
  tandrel_document_free(doc);
}

// A tape whose entries are broken fails the build (silently) and stays.
TEST(JsonTapeDocument, BrokenTapesDoNotBuild) {
  // The source is 15 bytes and gives entries 0 root, 1 object, 2 key, 3 array, 4 the number at
  // byte 6, 5 the string body at byte 9, and closers 6 and 7. The edits below refer to these
  // indexes; a raw run of length 3 at entry 4, for instance, covers 1, the comma and a quote.
  const std::string text = "{\"a\":[1,\"b\\n\"]}";
  struct Edit {
    uint64_t entry;
    int kind;      // -1: keep
    int64_t start; // -1: keep
    int64_t len;   // -1: keep
  };
  const std::vector<Edit> edits = {
      {4, -1, 100, -1}, // number beyond the source
      {5, -1, -1, 100}, // string body beyond the source
      {2, 4, -1, -1},   // a number as a key
      {7, 1, -1, -1},   // a closer missing: unbalanced
      {4, 11, -1, -1},  // no such kind
      {4, 10, -1, 3},   // a raw run that is not one number ("1,\"")
  };
  for (const Edit &e : edits) {
    int status = -1, road = -1;
    tandrel_document *doc = json_parse_document(u8(text), text.size(), &status, &road);
    ASSERT_EQ(road, TDR_JSON_ROAD_TAPE);
    // The edits write straight into the columns, so the test relies on the document's tape having
    // them ready right after the parse, before a first access has built the store.
    auto *tape = static_cast<tandrel_tape *>(doc->tape);
    if (e.kind >= 0) tape->kinds[e.entry] = uint8_t(e.kind);
    if (e.start >= 0) tape->starts[e.entry] = uint32_t(e.start);
    if (e.len >= 0) tape->lengths[e.entry] = uint32_t(e.len);
    EXPECT_EQ(tdr_doc_dom(doc), nullptr) << e.entry;
    // The tape is let go only once a store has replaced it; after a failed build the document
    // still owns it, and freeing the document must release it.
    EXPECT_NE(doc->tape, nullptr);
    tandrel_document_free(doc);
  }
}

} // namespace
