// Resource bounds: inputs built to exhaust the stack, the heap or the
// patience of a parser. Each must end with a result or a clear status, in
// memory proportional to its length (checked through the bytes the
// allocator table hands out: no test here measures time).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_util.h"
#include "bounds_util.h"
#include "tandrel.h"

namespace {

using fb::repeat;

const char kDepth[] = "nesting depth exceeds the limit";

int push_count(void *user, const tandrel_event *) {
  ++*static_cast<uint64_t *>(user);
  return 0;
}

// The three YAML entry points agree that the text is too deep: the parse
// with status 3, push and pull with their rejection, all with the depth
// message and without running out of stack.
void expect_too_deep(const std::string &text, int line) {
  SCOPED_TRACE(text.substr(0, 40));
  int status = 77;
  tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(status, TANDREL_ERR_DEPTH);
  int l = 0, c = 0;
  EXPECT_STREQ(tandrel_last_error(&l, &c), kDepth);
  if (line) {
    EXPECT_EQ(l, line);
  }
  tandrel_document_free(doc);

  uint64_t events = 0;
  EXPECT_EQ(tandrel_push_parse(text.data(), text.size(), push_count, &events), 1);
  EXPECT_EQ(fb::last_error(), kDepth);
  EXPECT_LE(events, 2100u); // what came before the 1001st level

  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  ASSERT_NE(pull, nullptr);
  EXPECT_EQ(tandrel_pull_status(pull, nullptr, nullptr), 1);
  tandrel_pull_free(pull);
}

TEST(Bounds, HundredThousandFlowOpenersFailWithTheDepthStatus) {
  const uint64_t n = 100000;
  expect_too_deep(repeat("[", n), 1);
  expect_too_deep(repeat("{", n), 1);
  expect_too_deep(repeat("[", n) + repeat("]", n) + "\n", 1);
  expect_too_deep(repeat("{a: [", n / 2), 1);
  expect_too_deep("key: " + repeat("[", n), 1);

  // The JSON entry stops at the library's one budget of 1000 levels.
  const std::string json = repeat("[", n);
  int status = 77;
  EXPECT_EQ(tandrel_parse_json(json.data(), json.size(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_DEPTH);
  EXPECT_EQ(fb::last_error(), "nesting too deep at byte 1000");
}

TEST(Bounds, HundredThousandBlockLevelsFailWithTheDepthStatus) {
  const uint64_t n = 100000;
  expect_too_deep(repeat("- ", n) + "x\n", 1);
  expect_too_deep(repeat("? ", n) + "x\n", 1);
  expect_too_deep(repeat("- ? ", n / 2) + "x\n", 1);
  // One level per line: the 1001st line is one too many. (A ladder of
  // 100,000 lines would be 5 GB of indentation; 2000 show the same.)
  std::string ladder, seq_ladder;
  for (int i = 0; i < 2000; i++) {
    ladder += std::string(i, ' ') + "k:\n";
    seq_ladder += std::string(i, ' ') + "-\n";
  }
  expect_too_deep(ladder, 1001);
  expect_too_deep(seq_ladder + std::string(2000, ' ') + "x\n", 0);
}

TEST(Bounds, TheDepthOptionLowersTheLimit) {
  const tandrel_parse_options ten = {0, 10};
  for (int levels : {10, 11}) {
    std::string text = repeat("[", levels) + repeat("]", levels) + " # c\n";
    int status = 77;
    tandrel_document *doc = tandrel_parse_ex(text.data(), text.size(), &ten, &status);
    EXPECT_EQ(doc != nullptr, levels == 10) << levels;
    if (!doc) {
      EXPECT_EQ(status, TANDREL_ERR_DEPTH);
    }
    tandrel_document_free(doc);
  }
}

// Thirty levels, each a sequence of ten aliases of the level before: ten to
// the thirtieth scalars if aliases were expanded, a few kilobytes if not.
std::string alias_bomb() {
  std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i < 30; i++) {
    std::string prev = "*a" + std::to_string(i - 1);
    text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
    for (int k = 0; k < 10; k++) text += (k ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

uint64_t count_nodes(const tandrel_node *n) {
  uint64_t kids = tandrel_node_children(n, nullptr, 0);
  std::vector<tandrel_node *> all(kids);
  tandrel_node_children(n, all.data(), kids);
  uint64_t total = 1;
  for (tandrel_node *c : all) total += count_nodes(c);
  return total;
}

TEST(Bounds, AnAliasBombParsesAndSerialisesInLinearSpace) {
  const std::string text = alias_bomb();
  fb::Measure m;
  int status = 77;
  tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
  ASSERT_NE(doc, nullptr) << fb::last_error();
  tandrel_node *root = tandrel_document_root(doc, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(count_nodes(root), 1u + 2 * 30 + 30 * 10);
  auto used = m.stop();
  EXPECT_LE(used.bytes, 64 * text.size() + (1u << 20));

  // Canonical output wraps at 80 columns and lines entries up under the
  // first one, so it is longer, but still a small multiple.
  tandrel_serialize_options canonical = {sizeof canonical, 1, 0, 0};
  uint64_t len = 0;
  char *out = tandrel_serialize_ex(doc, nullptr, &len);
  ASSERT_NE(out, nullptr);
  EXPECT_LE(len, 2 * text.size());
  tandrel_free(out);
  out = tandrel_serialize_ex(doc, &canonical, &len);
  ASSERT_NE(out, nullptr);
  EXPECT_LE(len, 8 * text.size());
  tandrel_free(out);
  out = tandrel_serialize_json(doc, &len);
  ASSERT_NE(out, nullptr);
  EXPECT_LE(len, 2 * text.size());
  // The aliases are still aliases when read back.
  tandrel_document *again = tandrel_parse(out, len, &status);
  ASSERT_NE(again, nullptr) << fb::last_error();
  tandrel_node *a29 = tandrel_node_map_get(tandrel_document_root(again, 0), "a29", 3);
  ASSERT_NE(a29, nullptr);
  EXPECT_EQ(tandrel_node_kind(tandrel_node_seq_at(a29, 9)), TANDREL_NODE_ALIAS);
  tandrel_document_free(again);
  tandrel_free(out);

  uint64_t events = 0;
  EXPECT_EQ(tandrel_push_parse(text.data(), text.size(), push_count, &events), 0);
  EXPECT_LE(events, 400u);
  tandrel_document_free(doc);
}

// One scalar of TDR_BOUNDS_MB megabytes on one line: read in place, never
// copied, in memory a small multiple of its length. 100 by default; 32 under
// AddressSanitizer, whose byte-at-a-time checks make the full size slow.
#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kScalarMb = 32;
#else
constexpr uint64_t kScalarMb = 100;
#endif
TEST(Bounds, AHundredMegabyteScalarOnOneLine) {
  const uint64_t n = fb::env_count("TDR_BOUNDS_MB", kScalarMb) << 20;
  struct Shape {
    std::string head, tail;
    uint64_t len;
  };
  for (const Shape &s : {Shape{"", "", n}, Shape{"key: ", "\n", n / 4},
                         Shape{"\"", "\"", n / 4}, Shape{"- '", "'\n", n / 4}}) {
    std::string text = s.head + std::string(s.len, 'x') + s.tail;
    SCOPED_TRACE(s.head);
    fb::Measure m;
    int status = 77;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr) << fb::last_error();
    tandrel_node *node = tandrel_document_root(doc, 0);
    if (tandrel_node_kind(node) == TANDREL_NODE_MAPPING)
      node = tandrel_node_map_get(node, "key", 3);
    else if (tandrel_node_kind(node) == TANDREL_NODE_SEQUENCE)
      node = tandrel_node_seq_at(node, 0);
    uint64_t len = 0;
    const char *value = tandrel_node_value(node, &len);
    EXPECT_EQ(len, s.len);
    EXPECT_TRUE(value >= text.data() && value + len <= text.data() + text.size())
        << "a text equal to its source is read in place";
    EXPECT_LE(m.stop().bytes, 6 * text.size() + (1u << 20));
    tandrel_document_free(doc);
  }
}

// A line of a megabyte of spaces. As indentation of content it passes the
// library's column limit and is refused with a message; anywhere else it is
// read.
TEST(Bounds, AMegabyteOfSpaces) {
  const std::string spaces(1 << 20, ' ');
  const int kRefused = -2;
  struct Case {
    std::string text;
    int kind; // expected root kind, -1 for no document, kRefused
  } cases[] = {
      {spaces, -1},
      {spaces + "\n", -1},
      {spaces + "# c\n", -1},
      {spaces + "x", kRefused},
      {"a:\n" + spaces + "b\n", kRefused},
      {"a:" + spaces + "b\n", TANDREL_NODE_MAPPING},
      {"[" + spaces + "1," + spaces + "]", TANDREL_NODE_SEQUENCE},
      {"[1,\n" + spaces + "2]", TANDREL_NODE_SEQUENCE},
      {"- " + spaces + "x\n", TANDREL_NODE_SEQUENCE},
      {"x" + spaces + "y\n", TANDREL_NODE_SCALAR},
      {"a: |\n" + spaces + "x\n", TANDREL_NODE_MAPPING},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8) + "..." + c.text.substr(c.text.size() - 4));
    fb::Measure m;
    int status = 77;
    tandrel_document *doc = tandrel_parse(c.text.data(), c.text.size(), &status);
    if (c.kind == kRefused) {
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
      EXPECT_EQ(fb::last_error(), "indentation beyond 65535 columns");
    } else if (c.kind < 0) {
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(status, TANDREL_OK);
    } else {
      ASSERT_NE(doc, nullptr) << fb::last_error();
      EXPECT_EQ(tandrel_node_kind(tandrel_document_root(doc, 0)), c.kind);
    }
    EXPECT_LE(m.stop().bytes, 6 * c.text.size() + (1u << 20));
    tandrel_document_free(doc);
  }
}

TEST(Bounds, AHundredThousandAnchorsInOneDocument) {
  const int n = 100000;
  std::string text;
  for (int i = 0; i < n; i++) text += "- &a" + std::to_string(i) + " v\n";
  for (int i = 0; i < n; i += 997) text += "- *a" + std::to_string(i) + "\n";
  fb::Measure m;
  int status = 77;
  tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
  ASSERT_NE(doc, nullptr) << fb::last_error();
  tandrel_node *root = tandrel_document_root(doc, 0);
  const uint32_t items = tandrel_node_seq_count(root);
  ASSERT_EQ(items, uint32_t(n + (n + 996) / 997));
  tandrel_node *last = tandrel_node_seq_at(root, items - 1);
  tandrel_node *target = tandrel_node_alias_target(last);
  uint64_t len = 0;
  const char *name = tandrel_node_anchor(target, &len);
  EXPECT_EQ(std::string(name, len), "a" + std::to_string((n - 1) / 997 * 997));
  EXPECT_LE(m.stop().bytes, 32 * text.size() + (1u << 20));
  tandrel_document_free(doc);

  uint64_t events = 0;
  EXPECT_EQ(tandrel_push_parse(text.data(), text.size(), push_count, &events), 0);
  EXPECT_EQ(events, 6u + items);
}

TEST(Bounds, AStreamOfAHundredThousandTinyDocuments) {
  const int n = 100000;
  for (const char *piece : {"--- a\n", "a\n...\n", "---\n"}) {
    SCOPED_TRACE(piece);
    const std::string text = repeat(piece, n);
    fb::Measure m;
    int status = 77;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr) << fb::last_error();
    ASSERT_EQ(tandrel_document_count(doc), uint32_t(n));
    uint64_t len = 77;
    tandrel_node_value(tandrel_document_root(doc, n - 1), &len);
    EXPECT_EQ(len, piece[0] == '-' && piece[3] == '\n' ? 0u : 1u);
    EXPECT_LE(m.stop().bytes, 64 * text.size() + (1u << 20));
    uint64_t out_len = 0;
    char *out = tandrel_serialize(doc, &out_len);
    ASSERT_NE(out, nullptr);
    EXPECT_LE(out_len, 2 * text.size());
    tandrel_free(out);
    tandrel_document_free(doc);
  }
}

TEST(Bounds, SimpleKeysOfAtMost1024Bytes) {
  struct Case {
    std::string text;
    bool ok;
  };
  const std::string k1024(1024, 'k'), k1025(1025, 'k');
  const std::string q1022(1022, 'q'), q1023(1023, 'q');
  const Case cases[] = {
      {k1024 + ": v\n", true},
      {k1025 + ": v\n", false},
      {"\"" + q1022 + "\": v\n", true}, // 1024 bytes with the quotes
      {"\"" + q1023 + "\": v\n", false},
      {"'" + q1022 + "': v\n", true},
      {"'" + q1023 + "': v\n", false},
      {"[" + k1024 + ": v]\n", true},
      {"[" + k1025 + ": v]\n", false},
      {"{" + k1025 + ": v}\n", true}, // keys of flow mappings have no limit
      {"{\"" + q1023 + q1023 + "\": v}\n", true},
      {"- " + k1024 + ": v\n", true},
      {"- " + k1025 + ": v\n", false},
      {"? " + k1025 + "\n: v\n", true}, // explicit keys have no limit
      {"- " + k1025 + "\n", true},      // a long scalar that is no key
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 4) + " of " + std::to_string(c.text.size()));
    int status = 77;
    tandrel_document *doc = tandrel_parse(c.text.data(), c.text.size(), &status);
    EXPECT_EQ(doc != nullptr, c.ok) << fb::last_error();
    if (!c.ok) {
      EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
      EXPECT_EQ(fb::last_error(), "simple key exceeds 1024 characters");
    }
    tandrel_document_free(doc);
  }
  // JSON has no such limit.
  const std::string json = "{\"" + k1025 + "\": 1}";
  int status = 77;
  tandrel_document *doc = tandrel_parse_json(json.data(), json.size(), &status);
  ASSERT_NE(doc, nullptr) << fb::last_error();
  EXPECT_NE(tandrel_node_map_get(tandrel_document_root(doc, 0), k1025.data(), 1025), nullptr);
  tandrel_document_free(doc);
}

// Every prefix of every case of the YAML test suite: a document that walks
// cleanly, or a status with a message; the event parsers agree on whether
// the prefix parsed.
TEST(Bounds, EverySuiteCaseCutAtEveryByte) {
  auto files = fb::suite_inputs();
  if (files.empty()) GTEST_SKIP() << "YAML test suite not found under " TANDREL_TESTDATA;
  uint64_t prefixes = 0;
  for (const auto &f : files) {
    const std::string full = fb::read_file(f);
    for (size_t n = 0; n <= full.size(); n++) {
      // Exactly sized, so a read past the cut is a heap overflow.
      std::unique_ptr<char[]> cut(new char[n + 1]);
      std::memcpy(cut.get(), full.data(), n);
      int status = 77;
      tandrel_document *doc = tandrel_parse(cut.get(), n, &status);
      if (doc) {
        bool complete = false;
        fz::tree_dump(doc, &complete);
        EXPECT_TRUE(complete) << f << " cut at " << n;
        tandrel_document_free(doc);
      } else {
        EXPECT_TRUE(status >= 0 && status <= 4 && status != 2)
            << f << " cut at " << n << ": status " << status;
        if (status != 0) {
          EXPECT_NE(fb::last_error(), "") << f << " cut at " << n;
        }
      }
      tandrel_pull *pull = tandrel_pull_new(cut.get(), n);
      ASSERT_NE(pull, nullptr);
      while (tandrel_pull_next(pull)) {
      }
      int pulled = tandrel_pull_status(pull, nullptr, nullptr);
      tandrel_pull_free(pull);
      uint64_t events = 0;
      EXPECT_EQ(tandrel_push_parse(cut.get(), n, push_count, &events), pulled)
          << f << " cut at " << n;
      prefixes++;
    }
  }
  EXPECT_GT(prefixes, 10000u);
}

} // namespace

namespace {

// A large document of one node costs less than twice its size, parse and
// first read together, on every road: the tape's first array and the
// store's first guesses grow on demand instead of being sized for the
// densest text.
TEST(Bounds, OneLargeNodeTakesLessThanTwiceItsSize) {
  const uint64_t n = fb::env_count("TANDREL_BIG_NODE", 8u << 20);
  const std::string body(n, 'x');
  const std::string shapes[] = {
      body,                 // plain scalar
      "\"" + body + "\"",   // double-quoted, nothing to unescape
      "[\"" + body + "\"]", // a JSON-shaped flow collection
      "k: " + body + "\n",  // a block pair
      "- '" + body + "'\n", // single-quoted entry
  };
  for (const std::string &text : shapes) {
    SCOPED_TRACE(text.substr(0, 4));
    fb::Measure m;
    int status = 0;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr) << fb::last_error();
    ASSERT_NE(tandrel_document_root(doc, 0), nullptr);
    tandrel_document_free(doc);
    const auto used = m.stop();
    EXPECT_LT(used.bytes, 2 * text.size()) << used.bytes << " bytes for " << text.size();
  }
}

} // namespace
