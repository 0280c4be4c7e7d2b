// Repeated mapping keys and the parse settings record: what tandrel_parse
// refuses, where it says so, what tandrel_parse_with lets through, and the
// YAML test suite read as documents with the default settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream/yaml_suite.h"
#include "tandrel.h"

namespace {

struct Outcome {
  std::string text; // the document reads the bytes it was parsed from
  tandrel_document *doc = nullptr;
  int status = 77;
  int line = 0, column = 0;
  std::string message;
  ~Outcome() { tandrel_document_free(doc); }
};

void parse(const std::string &text, const tandrel_parse_settings *settings, Outcome *o) {
  o->text = text;
  o->doc = tandrel_parse_with(o->text.data(), o->text.size(), settings, &o->status);
  if (!o->doc) o->message = tandrel_last_error(&o->line, &o->column);
}

std::string value(const tandrel_node *n) {
  uint64_t len = 0;
  const char *v = tandrel_node_value(n, &len);
  return v ? std::string(v, len) : "<null>";
}

TEST(DuplicateKeys, RefusedWithBothPositionsOnEveryRoad) {
  struct Case {
    std::string text;
    int line, column; // of the second key; 0: the text is accepted
    std::string message;
  } cases[] = {
      {"a: 1\nb: 2\na: 3\n", 3, 1, "duplicate key \"a\" (first at line 1)"},
      {"a: 1\n'a': 2\n", 2, 1, "duplicate key \"a\" (first at line 1)"},
      {"a: 1\n\"\\x61\": 2\n", 2, 1, "duplicate key \"a\" (first at line 1)"},
      {"!!str a: 1\na: 2\n", 2, 1, "duplicate key \"a\" (first at line 1)"},
      {"x:\n  k: 1\n  k:\n    v\n", 3, 3, "duplicate key \"k\" (first at line 2)"},
      {"- {a: 1, b: 2, a: 3}\n", 1, 16, "duplicate key \"a\" (first at line 1)"},
      {"{\"a\": 1, \"b\": {\"c\": 1, \"c\": 2}}", 1, 24,
       "duplicate key \"c\" (first at line 1)"},
      {"[{\"a\": 1,\n  \"a\": 2}]", 2, 3, "duplicate key \"a\" (first at line 1)"},
      {"? a\n: 1\n? a\n: 2\n", 3, 3, "duplicate key \"a\" (first at line 1)"},
      {": 1\n: 2\n", 2, 1, "duplicate key \"\" (first at line 1)"},
      {"k: [a: 1, a: 2]\n", 0, 0, ""}, // two single-pair mappings
      {"1: a\n'1': b\n", 0, 0, ""},    // int and str: different keys
      {"a: 1\n---\na: 2\n", 0, 0, ""}, // two documents
      {"x: {a: 1}\ny: {a: 2}\n", 0, 0, ""},
      {"&k a: 1\n*k : 2\n", 0, 0, ""}, // an alias key is not a scalar key
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Outcome o;
    parse(c.text, nullptr, &o);
    if (c.line == 0) {
      EXPECT_NE(o.doc, nullptr) << o.message;
      continue;
    }
    EXPECT_EQ(o.doc, nullptr);
    EXPECT_EQ(o.status, TANDREL_ERR_SYNTAX);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.line, c.line);
    EXPECT_EQ(o.column, c.column);
    // Allowed, the document keeps every pair and lookups give the first.
    tandrel_parse_settings allow{sizeof allow, 0, 0, 1, 0};
    Outcome a;
    parse(c.text, &allow, &a);
    EXPECT_NE(a.doc, nullptr) << a.message;
  }
  // The old entry points refuse too; JSON documents accept (RFC 8259).
  const std::string json = "{\"a\": 1, \"a\": 2}";
  int status = 0;
  EXPECT_EQ(tandrel_parse(json.data(), json.size(), &status), nullptr);
  tandrel_parse_options compat{1, 0};
  EXPECT_EQ(tandrel_parse_ex("a: 1\na: 2", 9, &compat, &status), nullptr);
  tandrel_document *j = tandrel_parse_json(json.data(), json.size(), &status);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(tandrel_node_map_count(tandrel_document_root(j, 0)), 2u);
  tandrel_document_free(j);
}

TEST(DuplicateKeys, AllowedKeepsFirstWinsAndTheIndexStaysLinear) {
  tandrel_parse_settings allow{sizeof allow, 0, 0, 1, 0};
  Outcome o;
  parse("a: 1\nb: 2\na: 3\n", &allow, &o);
  ASSERT_NE(o.doc, nullptr);
  tandrel_node *root = tandrel_document_root(o.doc, 0);
  EXPECT_EQ(tandrel_node_map_count(root), 3u);
  EXPECT_EQ(value(tandrel_node_map_get(root, "a", 1)), "1");

  // 100,000 equal keys: the check refuses at the second, the allowed parse
  // and the key index take one step per key (they were quadratic).
  std::string big = "{";
  for (int i = 0; i < 100000; i++) big += i ? ",\"k\":" + std::to_string(i) : "\"k\":0";
  big += ",\"z\":1}";
  Outcome strict;
  parse(big, nullptr, &strict);
  EXPECT_EQ(strict.doc, nullptr);
  EXPECT_EQ(strict.message, "duplicate key \"k\" (first at line 1)");
  int status = 0;
  tandrel_document *j = tandrel_parse_json(big.data(), big.size(), &status);
  ASSERT_NE(j, nullptr);
  tandrel_node *r = tandrel_document_root(j, 0);
  EXPECT_EQ(value(tandrel_node_map_get(r, "k", 1)), "0");
  EXPECT_EQ(value(tandrel_node_map_get(r, "z", 1)), "1");
  EXPECT_EQ(tandrel_node_map_get(r, "y", 1), nullptr);
  tandrel_document_free(j);
}

TEST(DuplicateKeys, TheCorpusFileThatRepeatsAKey) {
  const suite::fs::path path = suite::fs::path(TANDREL_TESTDATA) /
                               "bench/yaml/solidusio__solidus/i18n/config/locales/ja.yml";
  if (!suite::fs::exists(path)) GTEST_SKIP() << "not found: " << path;
  const std::string text = suite::read_file(path);
  Outcome o;
  parse(text, nullptr, &o);
  EXPECT_EQ(o.doc, nullptr);
  EXPECT_EQ(o.message, "duplicate key \"listing_products\" (first at line 778)");
  EXPECT_EQ(o.line, 1015);
  EXPECT_EQ(o.column, 5);
  tandrel_parse_settings allow{sizeof allow, 0, 0, 1, 0};
  Outcome a;
  parse(text, &allow, &a);
  EXPECT_NE(a.doc, nullptr) << a.message;
}

TEST(ParseSettings, SizeAndLeniency) {
  const std::string flow = "a: [1,\n2]\n"; // a flow line at its parent's indentation
  Outcome strict;
  parse(flow, nullptr, &strict);
  EXPECT_EQ(strict.doc, nullptr);
  EXPECT_EQ(strict.message, "missing ']' of the flow sequence opened at line 1: this line is "
                            "not indented more than its parent block node (the lenient flow "
                            "setting accepts such lines)");
  tandrel_parse_settings lenient{sizeof lenient, 0, 0, 0, 1};
  Outcome core_lenient;
  parse(flow, &lenient, &core_lenient);
  EXPECT_NE(core_lenient.doc, nullptr) << core_lenient.message;
  // The compatibility schema of the new record does not bring leniency...
  tandrel_parse_settings compat{sizeof compat, 1, 0, 0, 0};
  Outcome c;
  parse(flow, &compat, &c);
  EXPECT_EQ(c.doc, nullptr);
  // ...that of the old record does, as it always did.
  tandrel_parse_options old{1, 0};
  int status = 0;
  tandrel_document *d = tandrel_parse_ex(flow.data(), flow.size(), &old, &status);
  EXPECT_NE(d, nullptr);
  tandrel_document_free(d);

  // A shorter record: fields beyond its size keep their defaults.
  tandrel_parse_settings shorter{12, 1, 0, 1, 1};
  Outcome s;
  parse("a: 1\na: 2\n", &shorter, &s);
  EXPECT_EQ(s.doc, nullptr); // allow_duplicate_keys lies beyond 12 bytes
  // A longer record from a newer caller: unknown bytes must be zero.
  struct {
    tandrel_parse_settings known;
    int32_t later;
  } longer{{sizeof longer, 0, 0, 0, 0}, 0};
  Outcome l;
  parse("a: 1", &longer.known, &l);
  EXPECT_NE(l.doc, nullptr);
  longer.later = 1;
  Outcome bad;
  parse("a: 1", &longer.known, &bad);
  EXPECT_EQ(bad.doc, nullptr);
  EXPECT_EQ(bad.status, TANDREL_ERR_ARG);
  tandrel_parse_settings tiny{2, 0, 0, 0, 0};
  Outcome t;
  parse("a: 1", &tiny, &t);
  EXPECT_EQ(t.status, TANDREL_ERR_ARG);
}

// Every valid case of the suite is a document with the default settings,
// except the ones listed as doc:ID (repeated keys), which are refused for
// that reason.
TEST(SuiteDocuments, ValidCasesParseWithTheDefaults) {
  std::vector<suite::Case> all = suite::cases();
  if (all.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  std::vector<std::string> problems;
  auto listed = suite::departures(&problems, "doc");
  for (const std::string &p : problems) ADD_FAILURE() << "departure list: " << p;
  int total = 0, parsed = 0;
  for (const suite::Case &c : all) {
    if (c.invalid) continue;
    total++;
    const std::string text = suite::read_file(c.dir / "in.yaml");
    Outcome o;
    parse(text, nullptr, &o);
    const bool ok = o.doc || o.status == TANDREL_OK;
    parsed += ok;
    if (listed.count(c.id)) {
      EXPECT_FALSE(ok) << c.id << " parses now: remove doc:" << c.id;
      EXPECT_EQ(o.message.rfind("duplicate key", 0), 0u) << c.id << ": " << o.message;
    } else {
      EXPECT_TRUE(ok) << c.id << ": " << o.message << " at " << o.line << ":" << o.column;
    }
  }
  std::printf("yaml-test-suite documents: %d/%d valid cases parse\n", parsed, total);
}

} // namespace
