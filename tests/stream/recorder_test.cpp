// The recorder: however a stream is cut into chunks, the records of all
// feeds together equal the records of the whole text read at once, with the
// same outcome and error position; records appear as soon as a document is
// known to be complete; failures are final.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "stream_records.h"
#include "yaml_suite.h"

namespace {

using streamtest::every;
using streamtest::fed;
using streamtest::Outcome;
using streamtest::whole;

// Checks one chunking against the whole-text reference.
void expect_same(const std::string &text, const std::vector<size_t> &splits,
                 const Outcome &want, const std::string &label, int schema = 0) {
  Outcome got = fed(text, splits, schema);
  std::string where = label + " split at";
  for (size_t s : splits) where += " " + std::to_string(s);
  if (splits.size() > 12)
    where = label + " in " + std::to_string(splits.size() + 1) + " pieces";
  ASSERT_EQ(got.status, want.status) << where << ": " << tandrel_last_error(nullptr, nullptr);
  ASSERT_EQ(streamtest::difference(want.recs, got.recs), "") << where;
  if (want.status == TANDREL_ERR_SYNTAX && !streamtest::position_may_differ(want, got)) {
    EXPECT_EQ(got.message, want.message) << where;
    EXPECT_EQ(got.line, want.line) << where;
    EXPECT_EQ(got.column, want.column) << where;
  }
}

// Whole, every single split point, and one-byte pieces.
void expect_invariant(const std::string &text, const std::string &label, int schema = 0) {
  const Outcome want = whole(text, schema);
  expect_same(text, {}, want, label, schema);
  for (size_t at = 0; at <= text.size(); at++) expect_same(text, {at}, want, label, schema);
  expect_same(text, every(1, text.size()), want, label, schema);
}

// Streams chosen for the places where cutting could go wrong.
const char *const kCases[] = {
    "",
    "a: 1\n",
    "a: 1\n---\nb: 2\n",
    "--- a\n--- b\n--- c",
    "a\n...\nb\n...\n",
    "a\n...\n%YAML 1.2\n---\nb\n",
    "%YAML 1.2\n--- a\n--- b\n",
    "%TAG !e! tag:example.com,2000:\n--- !e!x a\n...\n--- !e!x b\n",
    "# only a comment\n",
    "# head\n---\n# ---\na: b # --- not a marker\n---\n",
    "a: \"x\n--- y\"\n", // marker inside double quotes
    "a: 'x\n--- y'\n",   // inside single quotes
    "a: 'it''s\n  fine'\n---\nb\n",
    "a: \"esc \\\"\n  q\"\n---\nb\n",
    "a: [x,\n--- ,y]\n", // inside a flow sequence
    "{a: b,\n c: d}\n---\n[1, 2]\n",
    "a: rock 'n roll\n--- b\n--- 'c'\n", // a lone quote in plain text
    "a: b[\n--- c\n",                    // a lone bracket in plain text
    " ---\n--- x\n",                     // indented: not a marker
    "---x\n--- y\n",
    "---\t1\n---\n",
    "--- |\n  keep\n\n---\n--- >\n fold\n...\n",
    "--- |\n%not a directive\n--- b\n",
    "a\n...\n# c\n  # d\n%YAML 1.2\n%TAG !e! tag:e.com:\n--- !e!x b\n--- c\n",
    "a\n%x\n--- b\n", // a directive line inside a document
    "--- |+\n a\n\n\n--- b\n",
    "a:\n---\nb:\n",
    "? a\n--- b\n- c\n",
    "- &x a\n- *x\n---\n- *x\n", // anchors do not cross documents
    "a: 1\r\n---\r\nb: 2\r\n...\r\nc\r\n",
    "a: 1\r---\rb: 2\r...\rc\r",
    "a\xc2\x85---\xc2\x85"
    "b\n---\nc\xe2\x80\xa8"
    "d\n", // NEL, LS
    "caf\xc3\xa9: \xe2\x82\xac\n---\n\xf0\x9f\x98\x80\n",
    "a: 1\n--- b: c: d\n--- e\n", // error in the second document
    "a: 1\n---\n\"unterminated\n",
    "a\n... x\n--- b\n",
    "a\n--",
    "a\n---",
    "a\n...",
};

TEST(Recorder, EverySplitOfTheTableCases) {
  for (const char *c : kCases) expect_invariant(c, std::string("`") + c + "`");
}

TEST(Recorder, CompatibilitySchemaRecords) {
  const std::string text = "a: yes\n---\nb: !binary aGk=\n---\n[a,\nb]\n";
  expect_invariant(text, "compat", 1);
  const Outcome compat = whole(text, 1);
  ASSERT_EQ(compat.status, 0);
  EXPECT_NE(compat.recs[4].r.tag_id, whole("a: yes\n").recs[4].r.tag_id);
}

// NEL, LS and PS are content under the core schema and line breaks under
// the compatibility schema, in pieces as in a whole parse.
TEST(Recorder, LineSeparatorsFollowTheSchema) {
  const std::string text = "a: x\xe2\x80\xa8  y\n---\nb: p\xc2\x85  q\n";
  expect_invariant(text, "core", 0);
  expect_invariant(text, "compat", 1);
  const Outcome core = fed(text, {5, 6}), compat = fed(text, {5, 6}, 1);
  ASSERT_EQ(core.status, 0);
  ASSERT_EQ(compat.status, 0);
  std::vector<std::string> core_values, compat_values;
  for (const auto &r : core.recs) core_values.push_back(r.value);
  for (const auto &r : compat.recs) compat_values.push_back(r.value);
  EXPECT_NE(std::find(core_values.begin(), core_values.end(), "x\xe2\x80\xa8  y"),
            core_values.end());
  EXPECT_NE(std::find(compat_values.begin(), compat_values.end(), "x y"), compat_values.end());
}

// Records appear with the feed that completes their document, not later.
TEST(Recorder, RecordsComeWithTheFeedThatEndsTheDocument) {
  tandrel_recorder *r = tandrel_recorder_new();
  uint64_t count = 99;
  ASSERT_EQ(tandrel_recorder_feed(r, "a: 1\n", 5, 0), 0);
  tandrel_recorder_records(r, &count);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(tandrel_recorder_feed(r, "--", 2, 0), 0);
  tandrel_recorder_records(r, &count);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(tandrel_recorder_feed(r, "-\nb: 2\n", 7, 0), 0);
  const tdr_rec *recs = tandrel_recorder_records(r, &count);
  ASSERT_EQ(count, 7u); // stream, document, mapping, a, 1, mapping end, document end
  EXPECT_EQ(recs[0].kind, TANDREL_EVENT_STREAM_START);
  EXPECT_EQ(recs[6].kind, TANDREL_EVENT_DOCUMENT_END);
  EXPECT_EQ(recs[6].start_line, 2u);
  uint64_t arena_len = 0;
  const char *arena = tandrel_recorder_arena(r, &arena_len);
  EXPECT_EQ(std::string(arena + recs[3].value_off, recs[3].value_len), "a");

  // After "...", the line break ends the document.
  ASSERT_EQ(tandrel_recorder_feed(r, "...", 3, 0), 0);
  tandrel_recorder_records(r, &count);
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(tandrel_recorder_feed(r, "\n", 1, 0), 0);
  recs = tandrel_recorder_records(r, &count);
  ASSERT_EQ(count, 6u);
  EXPECT_EQ(recs[0].kind, TANDREL_EVENT_DOCUMENT_START);
  EXPECT_EQ(recs[0].flags & TDR_REC_EXPLICIT, TDR_REC_EXPLICIT);
  EXPECT_EQ(recs[0].start_line, 2u);
  EXPECT_EQ(recs[5].flags & TDR_REC_EXPLICIT, TDR_REC_EXPLICIT);

  ASSERT_EQ(tandrel_recorder_feed(r, nullptr, 0, 1), 0);
  recs = tandrel_recorder_records(r, &count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(recs[0].kind, TANDREL_EVENT_STREAM_END);
  EXPECT_EQ(recs[0].start_line, 5u);
  EXPECT_EQ(tandrel_recorder_feed(r, "x", 1, 0), TANDREL_ERR_ARG);
  tandrel_recorder_free(r);

  // A '%' line inside a document does not hold the next boundary back;
  // directives before a "---" keep it with its document.
  r = tandrel_recorder_new();
  ASSERT_EQ(tandrel_recorder_feed(r, "--- |\n%x\n--- b\n", 15, 0), 0);
  tandrel_recorder_records(r, &count);
  EXPECT_EQ(count, 4u); // stream start, document start, scalar, document end
  ASSERT_EQ(tandrel_recorder_feed(r, "...\n%YAML 1.2\n--- c\n", 20, 0), 0);
  recs = tandrel_recorder_records(r, &count);
  ASSERT_EQ(count, 3u); // the second document, ended by "..."
  EXPECT_EQ(recs[1].kind, TANDREL_EVENT_SCALAR);
  tandrel_recorder_free(r);
}

TEST(Recorder, ArgumentsAndFinalFailures) {
  uint64_t count = 7, len = 7;
  EXPECT_EQ(tandrel_recorder_feed(nullptr, "a", 1, 0), TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_recorder_records(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tandrel_recorder_arena(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0u);
  tandrel_recorder_free(nullptr);

  tandrel_recorder *r = tandrel_recorder_new();
  EXPECT_EQ(tandrel_recorder_feed(r, nullptr, 1, 0), TANDREL_ERR_ARG);
  EXPECT_NE(tandrel_recorder_records(r, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_NE(tandrel_recorder_arena(r, &len), nullptr);
  ASSERT_EQ(tandrel_recorder_feed(r, "a: [1\n", 6, 0), 0);
  ASSERT_EQ(tandrel_recorder_feed(r, "--- b\n", 6, 0), TANDREL_ERR_SYNTAX);
  int line = 0, column = 0;
  EXPECT_STREQ(tandrel_last_error(&line, &column), "document marker inside a flow collection");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(tandrel_recorder_feed(r, "c\n", 2, 0), TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_recorder_feed(r, "", 0, 1), TANDREL_ERR_ARG);
  tandrel_recorder_free(r);
}

TEST(Recorder, InputChecksAcrossChunks) {
  const std::string utf8 = "a: caf\xc3\xa9\n---\n- \xe2\x82\xac\n- \xf0\x9f\x98\x80\n";
  // A byte order mark, split like anything else.
  expect_invariant("\xef\xbb\xbf" + utf8, "mark");
  const Outcome plain = whole(utf8);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(streamtest::difference(plain.recs,
                                   fed("\xef\xbb\xbf" + utf8, every(1, utf8.size() + 3)).recs),
            "");

  // UTF-16 (both orders, with a surrogate pair) and UTF-32 give the records
  // of the same text in UTF-8, in any pieces.
  const std::u32string chars = U"a: caf\u00e9\n---\n- \u20ac\n- \U0001F600\n";
  std::string le16 = "\xff\xfe", be16 = "\xfe\xff", le32 = std::string("\xff\xfe\0\0", 4);
  auto put16 = [](std::string *s, uint32_t u, bool big) {
    *s += static_cast<char>(big ? u >> 8 : u & 0xff);
    *s += static_cast<char>(big ? u & 0xff : u >> 8);
  };
  for (char32_t c : chars) {
    std::vector<uint32_t> units;
    if (c > 0xffff)
      units = {0xd800 + ((c - 0x10000) >> 10), 0xdc00 + ((c - 0x10000) & 0x3ff)};
    else
      units = {static_cast<uint32_t>(c)};
    for (uint32_t u : units) {
      put16(&le16, u, false);
      put16(&be16, u, true);
    }
    for (int k = 0; k < 4; k++) le32 += static_cast<char>((c >> (8 * k)) & 0xff);
  }
  for (const std::string &wide : {le16, be16, le32}) {
    for (size_t size : {size_t{1}, size_t{3}, size_t{5}, wide.size()}) {
      Outcome got = fed(wide, every(size, wide.size()));
      ASSERT_EQ(got.status, 0) << tandrel_last_error(nullptr, nullptr);
      EXPECT_EQ(streamtest::difference(plain.recs, got.recs), "") << size;
    }
  }

  // Failures carry the offset a whole parse reports, wherever the pieces end.
  struct Bad {
    std::string text;
    uint64_t offset;
  } const bad[] = {
      {"a: \xc3(\n", 4},          // bad continuation
      {"-\xcb\xd2x\n", 2},        // bad continuation that looks like a lead
      {"a\n---\nb: \xe2\x82", 9}, // truncated at the end
      {"a: \x01\n", 3},           // not printable
      {std::string("\xff\xfe"
                   "a\0\0\xd8"
                   "b\0",
                   8),
       4}, // UTF-16: a high surrogate before "b"
      {std::string("\xff\xfe"
                   "a\0b",
                   5),
       2}, // UTF-16: odd length
      {std::string("\xff\xfe\0\0"
                   "a\0\0\0"
                   "\0\0\x11\0",
                   12),
       4},
  };
  for (const Bad &b : bad) {
    for (size_t at = 0; at <= b.text.size(); at++) {
      Outcome got = fed(b.text, {at});
      ASSERT_EQ(got.status, TANDREL_ERR_ENCODING) << at;
      tdr_error e = tdr_tls_error;
      EXPECT_EQ(e.kind, static_cast<uint32_t>(TANDREL_E_ENCODING));
      EXPECT_EQ(e.offset, b.offset)
          << "split at " << at << " of case " << (&b - bad) << ": " << e.message;
    }
  }
}

// DEL, C1 controls, U+FFFE and U+FFFF are content inside quoted scalars
// and refused elsewhere, in pieces as in a whole parse: the refusal comes
// with the document that holds the character, at its position.
TEST(Recorder, CharactersAllowedOnlyInsideQuotes) {
  const std::string inside = "a: \"x\x7fy\"\n---\n- 'p\xc2\x80q'\n- \"\xef\xbf\xbe\"\n";
  expect_invariant(inside, "inside quotes");
  ASSERT_EQ(whole(inside).status, 0);
  struct Outside {
    std::string text;
    uint64_t offset;
  } const outside[] = {
      {"a: b\x7f\n---\nc\n", 4},
      {"a: 'ok\x7f'\n---\nb: c\xc2\x80\n", 17},
      {"- \"\x7f\"\n- \xef\xbf\xbf\n", 8},
  };
  for (const Outside &o : outside) {
    const Outcome want = whole(o.text);
    ASSERT_NE(want.status, 0) << o.offset;
    for (size_t at = 0; at <= o.text.size(); at++) {
      Outcome got = fed(o.text, {at});
      ASSERT_EQ(got.status, want.status) << at;
      EXPECT_EQ(tdr_tls_error.offset, o.offset)
          << "split at " << at << ": " << tdr_tls_error.message;
      if (o.offset == 8) {
        EXPECT_STREQ(tdr_tls_error.message,
                     "non-printable character U+FFFF outside a quoted scalar");
      }
    }
  }
}

// Many documents, one feed: one run parses them all; and documents of very
// different sizes pass through the buffer in pieces of every size.
TEST(Recorder, ManyDocumentsInPiecesOfEverySize) {
  std::string text;
  for (int i = 0; i < 300; i++) {
    text += "--- # document " + std::to_string(i) + "\n";
    text += "k" + std::to_string(i) + ": '" + std::string(i % 37, 'x') + "'\n";
    if (i % 50 == 0) text += "big: |\n" + std::string(20000, ' ') + "z\n";
  }
  const Outcome want = whole(text);
  ASSERT_EQ(want.status, 0);
  for (size_t size : {size_t{1}, size_t{7}, size_t{100}, size_t{4096}, size_t{65536}})
    expect_same(text, every(size, text.size()), want, "size " + std::to_string(size));
}

TEST(Recorder, EngineStartUpFailureCanBeRetried) {
  tandrel_recorder *r = tandrel_recorder_new();
  tdr_alloc_fault_arm(1, 1);
  int first = tandrel_recorder_feed(r, "a\n---\nb\n", 8, 0);
  tdr_alloc_fault_disarm();
  EXPECT_EQ(first, TANDREL_ERR_NOMEM);
  ASSERT_EQ(tandrel_recorder_feed(r, "a\n---\nb\n", 8, 1), 0);
  uint64_t count = 0;
  tandrel_recorder_records(r, &count);
  EXPECT_EQ(count, whole("a\n---\nb\n").recs.size());
  tandrel_recorder_free(r);
}

// Allocation failure anywhere gives 2, never a clean end with events
// missing, and is final.
TEST(Recorder, AllocationFailureIsReportedAsSuch) {
  const std::string text = "a: \"x\\ty\"\n---\n- !!str b\n- {c: d}\n...\n# end\n";
  const Outcome want = whole(text);
  int failures = 0;
  for (uint64_t k = 1; k < 200; k++) {
    tandrel_recorder *r = tandrel_recorder_new();
    ASSERT_EQ(tandrel_recorder_feed(r, "", 0, 0), 0); // the engine exists
    tdr_alloc_fault_arm(k, 1);
    Outcome got;
    const std::vector<size_t> splits = {3, 12, 20, 30, text.size() - 3};
    size_t at = 0;
    for (size_t i = 0; i <= splits.size(); i++) {
      const bool last = i == splits.size();
      const size_t end = last ? text.size() : splits[i];
      got.status = tandrel_recorder_feed(r, text.data() + at, end - at, last);
      at = end;
      uint64_t count = 0;
      const tdr_rec *recs = tandrel_recorder_records(r, &count);
      const char *arena = tandrel_recorder_arena(r, nullptr);
      for (uint64_t n = 0; n < count; n++)
        got.recs.push_back(streamtest::copy_rec(recs[n], arena));
      if (got.status) break;
    }
    tdr_alloc_fault_stats stats = tdr_alloc_fault_disarm();
    if (got.status == 0) {
      EXPECT_EQ(streamtest::difference(want.recs, got.recs), "") << k;
    } else {
      EXPECT_EQ(got.status, TANDREL_ERR_NOMEM) << k;
      EXPECT_EQ(tdr_tls_error.kind, static_cast<uint32_t>(TANDREL_E_NOMEM)) << k;
      EXPECT_EQ(tandrel_recorder_feed(r, "", 0, 1), TANDREL_ERR_ARG);
    }
    tandrel_recorder_free(r);
    failures += got.status != 0;
    if (stats.failed == 0) break;
  }
  EXPECT_GT(failures, 0); // the engine's allocations; the buffers use the C heap
}

// Every case of the YAML test suite: every single split point of the
// smaller ones, pieces of 1, 7 and 4096 bytes, and random cuts.
TEST(Recorder, EverySuiteCaseInAnyPieces) {
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  std::mt19937 random(19);
  for (const suite::Case &c : cases) {
    const std::string text = suite::read_file(c.dir / "in.yaml");
    const Outcome want = whole(text);
    expect_same(text, {}, want, c.id);
    for (size_t size : {size_t{1}, size_t{7}, size_t{4096}})
      expect_same(text, every(size, text.size()), want, c.id);
    if (text.size() <= 400) {
      for (size_t at = 1; at < text.size(); at++) expect_same(text, {at}, want, c.id);
    }
    for (int round = 0; round < 8; round++) {
      std::vector<size_t> splits;
      for (size_t at = 0; text.size() > 1 && at < text.size();) {
        at += 1 + random() % (1 + text.size() / 4);
        if (at < text.size()) splits.push_back(at);
      }
      expect_same(text, splits, want, c.id);
    }
    if (HasFatalFailure()) return;
  }
}

// The bench inputs, which are large, in pieces of 1, 7 and 4096 bytes.
TEST(Recorder, BenchInputsInPieces) {
  namespace fs = std::filesystem;
  const fs::path root = TANDREL_TESTDATA "/bench/yaml";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "bench inputs not found at " << root;
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".yaml" && ext != ".yml")) continue;
    const std::string text = suite::read_file(it->path());
    const Outcome want = whole(text);
    const std::string label = fs::relative(it->path(), root).string();
    for (size_t size : {size_t{1}, size_t{7}, size_t{4096}})
      expect_same(text, every(size, text.size()), want, label);
    files++;
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(files, 0);
}

} // namespace
