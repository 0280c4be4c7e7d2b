// Visitors: the calls of each entry point, stops, limits, and the same call
// sequence for the same data over text, JSON and nodes.
#include <gtest/gtest.h>

#include <string>

#include "values_test_util.h"

namespace {

// Records every call as a short token; `stop_at` > 0 makes the call with
// that number (1-based) ask to stop.
struct Log {
  std::string out;
  int calls = 0;
  int stop_at = 0;
  int add(const std::string &token) {
    if (!out.empty()) out += ' ';
    out += token;
    return ++calls == stop_at ? 1 : 0;
  }
};

Log *L(void *u) { return static_cast<Log *>(u); }
std::string text_of(const char *t, uint32_t n) { return std::string(t, n); }

tdr_visitor full_visitor() {
  tdr_visitor v{};
  v.on_null = [](void *u) { return L(u)->add("n"); };
  v.on_bool = [](void *u, int b) { return L(u)->add(b ? "b1" : "b0"); };
  v.on_int = [](void *u, int64_t i) { return L(u)->add("i" + std::to_string(i)); };
  v.on_float = [](void *u, double d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "f%.17g", d);
    return L(u)->add(buf);
  };
  v.on_string = [](void *u, const char *t, uint32_t n) {
    return L(u)->add("s(" + text_of(t, n) + ")");
  };
  v.on_seq_start = [](void *u) { return L(u)->add("["); };
  v.on_seq_end = [](void *u) { return L(u)->add("]"); };
  v.on_map_start = [](void *u) { return L(u)->add("{"); };
  v.on_map_end = [](void *u) { return L(u)->add("}"); };
  v.on_key = [](void *u, const char *t, uint32_t n) {
    return L(u)->add("k(" + text_of(t, n) + ")");
  };
  v.on_document = [](void *u) { return L(u)->add("D"); };
  v.on_anchor = [](void *u, const char *t, uint32_t n) {
    return L(u)->add("&(" + text_of(t, n) + ")");
  };
  v.on_alias = [](void *u, const char *t, uint32_t n) {
    return L(u)->add("*(" + text_of(t, n) + ")");
  };
  return v;
}

int visit_json(const std::string &text, const tdr_visitor &v, Log *log) {
  return tandrel_visit_json(text.data(), text.size(), &v, log);
}
int visit_text(const std::string &text, const tdr_visitor &v, Log *log, int schema = 0) {
  return tandrel_visit(text.data(), text.size(), schema, &v, log);
}
// Every document's root through tandrel_visit_node, one after the other.
// The text visitor reads repeated keys as they stand, so the document is
// parsed accepting them too.
int visit_nodes(const std::string &text, const tdr_visitor &v, Log *log) {
  int status = 0;
  tandrel_parse_settings settings{};
  settings.size = sizeof settings;
  settings.allow_duplicate_keys = 1;
  tandrel_document *doc = tandrel_parse_with(text.data(), text.size(), &settings, &status);
  if (!doc) return status ? status : -1;
  int rc = 0;
  for (uint32_t i = 0; rc == 0 && i < tandrel_document_count(doc); i++)
    rc = tandrel_visit_node(tandrel_document_root(doc, i), &v, log);
  tandrel_document_free(doc);
  return rc;
}

TEST(VisitJson, Calls) {
  struct Case {
    const char *text;
    int status;
    const char *calls;
  } cases[] = {
      {"[1, 2.5, true, null]", 0, "[ i1 f2.5 b1 n ]"},
      {"{\"a\": 1}", 0, "{ k(a) i1 }"},
      {"99999999999999999999", 0, "f1e+20"},
      {"-0", 0, "i0"},
      {"[1,]", 1, "[ i1"},
      {"{ }", 0, "{ }"},
      {"{\n}", 0, "{ }"},
      {"[ ]", 0, "[ ]"},
      {"[1,\t2]\t", 0, "[ i1 i2 ]"},
      {"\t{\"a\"\t:\t[ ] }", 0, "{ k(a) [ ] }"},
      {"[\"\\ud83d\\ude00\", \"x\\ny\"]", 0, "[ s(\xf0\x9f\x98\x80) s(x\ny) ]"},
      {"{\"\\u00e9\": false}", 0, "{ k(\xc3\xa9) b0 }"},
      {"1e400", 0, "finf"},
      {"", 1, ""},
      {"  ", 1, ""},
      {"[] []", 1, "[ ]"},
      {"{\"a\" 1}", 1, "{ k(a)"},
      {"{,}", 1, "{"},
      {"[\"\xff\"]", 1, ""}, // ill-formed UTF-8: rejected before any call
      {"[\"\xc3\xa9\"]", 0, "[ s(\xc3\xa9) ]"},
      {"[01]", 1, "["},
      {"nul", 1, ""},
  };
  for (const auto &c : cases) {
    Log log;
    EXPECT_EQ(visit_json(c.text, full_visitor(), &log), c.status) << c.text;
    EXPECT_EQ(log.out, c.calls) << c.text;
  }
  // A hundred-digit integer is a valid number: it arrives as a double.
  Log log;
  EXPECT_EQ(visit_json(std::string(100, '9'), full_visitor(), &log), 0);
  EXPECT_EQ(log.out, "f1e+100");
}

TEST(VisitJson, MissingSlotsAreSkipped) {
  tdr_visitor v = full_visitor();
  v.on_null = nullptr;
  v.on_key = nullptr;
  Log log;
  EXPECT_EQ(visit_json("{\"a\": [null, 1]}", v, &log), 0);
  EXPECT_EQ(log.out, "{ s(a) [ i1 ] }");
}

TEST(VisitJson, NestingLimit) {
  Log log;
  EXPECT_EQ(visit_json(std::string(1000, '[') + std::string(1000, ']'), full_visitor(), &log),
            0);
  Log deeper;
  tdr_visitor v{};
  v.on_seq_start = [](void *u) { return L(u)->add("["); };
  EXPECT_EQ(visit_json(std::string(1001, '[') + std::string(1001, ']'), v, &deeper), 1);
  EXPECT_EQ(deeper.calls, 1000);
}

TEST(Visit, TextCalls) {
  struct Case {
    const char *text;
    int schema;
    const char *calls;
  } cases[] = {
      {"a\n---\nb\n", 0, "D s(a) D s(b)"},
      {"a: &x 1\nb: *x\n", 0, "D { k(a) &(x) i1 k(b) *(x) }"},
      {"7: x\n", 0, "D { i7 s(x) }"},
      {"- [a, b]\n- {c: d}\n", 0, "D [ [ s(a) s(b) ] { k(c) s(d) } ]"},
      {"v: yes\nw: tRUE\n", 1, "D { k(v) b1 k(w) b1 }"},
      {"t: 2001-12-14\n", 1, "D { k(t) s(2001-12-14) }"},
      {"", 0, ""},
  };
  for (const auto &c : cases) {
    Log log;
    EXPECT_EQ(visit_text(c.text, full_visitor(), &log, c.schema), 0) << c.text;
    EXPECT_EQ(log.out, c.calls) << c.text;
  }
  Log log;
  EXPECT_EQ(visit_text("a: [1\n", full_visitor(), &log), 1);
  EXPECT_EQ(log.out, ""); // nothing is called for a text that fails
}

TEST(VisitNode, Calls) {
  struct Case {
    const char *text;
    const char *calls;
  } cases[] = {
      {"7: x\n", "{ k(7) s(x) }"},
      // The key's anchor comes before the key.
      {"&k a: 1\nb: *k\n", "{ &(k) k(a) i1 k(b) *(k) }"},
      {"&a [*a]\n", "&(a) [ *(a) ]"},
      {"[012, 0x1f, .inf, ~]\n", "[ i12 i31 finf n ]"},
  };
  for (const auto &c : cases) {
    Log log;
    EXPECT_EQ(visit_nodes(c.text, full_visitor(), &log), 0) << c.text;
    EXPECT_EQ(log.out, c.calls) << c.text;
  }
}

TEST(Visitors, Arguments) {
  tdr_visitor v = full_visitor();
  EXPECT_EQ(tandrel_visit("a", 1, 0, nullptr, nullptr), 6);
  EXPECT_EQ(tandrel_visit(nullptr, 1, 0, &v, nullptr), 6);
  EXPECT_EQ(tandrel_visit_json("1", 1, nullptr, nullptr), 6);
  EXPECT_EQ(tandrel_visit_json(nullptr, 1, &v, nullptr), 6);
  EXPECT_EQ(tandrel_visit_node(nullptr, &v, nullptr), 6);
  tandrel_document *doc = tandrel_parse("a", 1, nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(tandrel_visit_node(tandrel_document_root(doc, 0), nullptr, nullptr), 6);
  tandrel_document_free(doc);
}

// A visitor that stops at its k-th call gets exactly k calls and status 8,
// from every entry point.
TEST(Visitors, StopAfterK) {
  const std::string text = "{\"a\": [1, 2.5, true, null, \"x\"], \"b\": {\"c\": []}}";
  Log all;
  ASSERT_EQ(visit_json(text, full_visitor(), &all), 0);
  for (int k = 1; k <= all.calls; k++) {
    Log a, b, c;
    a.stop_at = b.stop_at = c.stop_at = k;
    EXPECT_EQ(visit_json(text, full_visitor(), &a), 8) << k;
    EXPECT_EQ(a.calls, k);
    EXPECT_EQ(visit_text(text, full_visitor(), &b), 8) << k;
    EXPECT_EQ(b.calls, k);
    EXPECT_EQ(visit_nodes(text, full_visitor(), &c), 8) << k;
    EXPECT_EQ(c.calls, k);
  }
}

// True when the drain holds an int text beyond 64 bits: the JSON visitor
// reads those as doubles, the others as strings.
bool has_big_int(const std::string &text) {
  for (const tandrel_value &v : vt::drain(text).values)
    if (v.kind == TANDREL_VALUE_STRING && v.tag_id == TANDREL_TAG_INT) return true;
  return false;
}

TEST(Visitors, SameCallsOverTextJsonAndNodes) {
  tdr_visitor v = full_visitor();
  v.on_document = nullptr; // only tandrel_visit announces documents
  tdr_visitor no_key = v;
  no_key.on_key = nullptr; // int keys go to on_int in a text, to on_key in a node
  int compared = 0;
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/json", ".json")) {
    const std::string text = vt::read_file(path);
    Log a, b, c;
    ASSERT_EQ(visit_text(text, v, &a), 0) << path;
    ASSERT_EQ(visit_nodes(text, v, &c), 0) << path;
    EXPECT_TRUE(a.out == c.out) << path << ": text and node visits differ";
    if (!has_big_int(text)) {
      ASSERT_EQ(visit_json(text, v, &b), 0) << path;
      EXPECT_TRUE(a.out == b.out) << path << ": text and JSON visits differ";
    }
    compared++;
  }
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/yaml", ".yaml")) {
    const std::string text = vt::read_file(path);
    Log a, c;
    // Both read the text under the core schema, and reject the same texts.
    const int status = visit_text(text, no_key, &a);
    ASSERT_EQ(visit_nodes(text, no_key, &c), status) << path;
    EXPECT_TRUE(a.out == c.out) << path << ": text and node visits differ";
    compared++;
  }
  if (compared == 0) GTEST_SKIP() << "no benchmark inputs under " TANDREL_TESTDATA;
}

} // namespace
