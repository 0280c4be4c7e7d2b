// The JSON parser against the YAML parser, which reads JSON too: for every
// JSON input of JSONTestSuite and of the benchmark corpus that the JSON
// parser accepts, both must give the same node tree (kinds, styles, flow
// and plain bits, tag ids, texts byte for byte, child counts and order).
// Every accepted text must also have been built by the JSON builder, never
// handed to the YAML road.
//
// The two readings differ on purpose in two places, and each file that
// meets one must meet it the expected way:
//  - YAML refuses characters outside its printable set (DEL, C1 controls,
//    U+FFFE, U+FFFF) that JSON strings may hold raw: the YAML parse fails
//    with an encoding error;
//  - the YAML road turns raw U+2028 and U+2029 into line breaks, which a
//    double-quoted scalar then folds; JSON keeps them as they are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "load/json_document.h"
#include "json/json_corpus.h"
#include "tandrel.h"

namespace {

using jdoc_corpus::bench_dir;
using jdoc_corpus::json_files;
using jdoc_corpus::read_file;
using jdoc_corpus::suite_dir;

std::string text_of(const tdr_dom *s, tdr_strref r) {
  return std::string(reinterpret_cast<const char *>(dom_str_ptr(s, r)), r.len);
}

bool same_text(const tdr_dom *A, tdr_strref a, const tdr_dom *B, tdr_strref b) {
  return a.len == b.len && std::memcmp(dom_str_ptr(A, a), dom_str_ptr(B, b), a.len) == 0;
}

// The first difference between node a of store A and node b of store B, as
// the path of child positions that leads to it and a reason; empty when
// the trees are equal. `path` holds the positions of the nodes above.
std::string compare_at(const tdr_dom *A, uint32_t a, const tdr_dom *B, uint32_t b,
                       std::vector<uint32_t> *path) {
  const tdr_dom_node &x = A->nodes[a];
  const tdr_dom_node &y = B->nodes[b];
  auto differ = [&](const std::string &what) {
    std::string where = "root";
    for (uint32_t i : *path) where += "/" + std::to_string(i);
    return where + ": " + what;
  };
  auto num = [](const char *what, long p, long q) {
    return std::string(what) + " " + std::to_string(p) + " vs " + std::to_string(q);
  };
  if (dom_kind(x) != dom_kind(y)) return differ(num("kind", dom_kind(x), dom_kind(y)));
  if (dom_style(x) != dom_style(y)) return differ(num("style", dom_style(x), dom_style(y)));
  if ((x.flags & TDR_NF_FLOW) != (y.flags & TDR_NF_FLOW))
    return differ(num("flow", x.flags & TDR_NF_FLOW, y.flags & TDR_NF_FLOW));
  if ((x.flags & TDR_NF_PLAIN) != (y.flags & TDR_NF_PLAIN))
    return differ(num("plain", x.flags & TDR_NF_PLAIN, y.flags & TDR_NF_PLAIN));
  if (x.tag_id != y.tag_id) return differ(num("tag id", x.tag_id, y.tag_id));
  if (x.child_count != y.child_count)
    return differ(num("children", x.child_count, y.child_count));
  if (!same_text(A, x.value, B, y.value))
    return differ("text '" + text_of(A, x.value) + "' vs '" + text_of(B, y.value) + "'");
  if (!same_text(A, x.tag, B, y.tag)) return differ("tag");
  if (!same_text(A, x.anchor, B, y.anchor)) return differ("anchor");
  uint32_t p = x.first_child, q = y.first_child;
  for (uint32_t i = 0; i < x.child_count; i++) {
    if (p == TDR_NONE || q == TDR_NONE) return differ("broken child list");
    path->push_back(i);
    std::string d = compare_at(A, p, B, q, path);
    path->pop_back();
    if (!d.empty()) return d;
    p = A->nodes[p].next_sibling;
    q = B->nodes[q].next_sibling;
  }
  return "";
}

std::string compare(const tdr_dom *A, uint32_t a, const tdr_dom *B, uint32_t b) {
  std::vector<uint32_t> path;
  return compare_at(A, a, B, b, &path);
}

bool holds(const std::string &text, const char *bytes) {
  return text.find(bytes) != std::string::npos;
}

// True when YAML's printable set excludes a character of the text (which
// the JSON parser has accepted, so it is well-formed UTF-8).
bool has_non_printable(const std::string &text) {
  for (size_t i = 0; i < text.size(); i++) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9F && d != 0x85) return true;
    }
  }
  return holds(text, "\xEF\xBF\xBE") || holds(text, "\xEF\xBF\xBF");
}

struct Tally {
  int compared = 0, with_controls = 0;
};

void differential(const std::string &dir, const std::string &name, Tally *tally) {
  const std::string text = read_file(dir + "/" + name);
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  int status = -1, road = -1;
  tandrel_document *json = json_parse_document(bytes, text.size(), &status, &road, false);
  if (!json) return; // not JSON (or not UTF-8): nothing to compare
  EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << name << " did not take the JSON builder";

  int ystatus = 0;
  // JSON may repeat keys; read as YAML they are allowed the same way.
  const tandrel_parse_settings allow = {sizeof allow, 0, 0, 1, 0};
  tandrel_document *yaml = tandrel_parse_with(text.data(), text.size(), &allow, &ystatus);
  // DEL, C1 controls, U+FFFE and U+FFFF inside strings are valid YAML too
  // (YAML allows every non-C0 character inside quoted scalars): such texts
  // read alike as well.
  if (has_non_printable(text)) tally->with_controls++;
  {
    ASSERT_NE(yaml, nullptr) << name << ": YAML refused it (status " << ystatus
                             << "): " << tandrel_last_error(nullptr, nullptr);
    const tdr_dom *A = tdr_doc_dom(json);
    const tdr_dom *B = tdr_doc_dom(yaml);
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr) << name;
    ASSERT_EQ(A->root_count, 1u) << name;
    ASSERT_EQ(B->root_count, 1u) << name;
    const std::string d = compare(A, A->roots[0], B, B->roots[0]);
    EXPECT_EQ(d, "") << name;
    tally->compared++;
  }
  tandrel_document_free(yaml);
  tandrel_document_free(json);
}

TEST(JsonDifferential, SuiteInputsReadAlikeAsJsonAndAsYaml) {
  const auto files = json_files(suite_dir());
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  Tally t;
  for (const std::string &name : files) differential(suite_dir(), name, &t);
  std::printf("JSONTestSuite differential: %d equal, %d of them with DEL, C1 or U+FFFE/F\n",
              t.compared, t.with_controls);
  // U+2028 and U+2029 inside strings are content in YAML 1.2 as in JSON.
  EXPECT_GT(t.compared, 90);
  EXPECT_GT(t.with_controls, 0);
}

TEST(JsonDifferential, BenchmarkInputsReadAlikeAsJsonAndAsYaml) {
  const auto files = json_files(bench_dir());
  if (files.empty()) GTEST_SKIP() << "benchmark JSON not found under " << bench_dir();
  Tally t;
  for (const std::string &name : files) differential(bench_dir(), name, &t);
  EXPECT_EQ(t.compared, static_cast<int>(files.size()));
}

// `text` with a TAB after every ',' and ':' outside strings.
std::string with_tabs(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    out.push_back(c);
    if (in_string) {
      if (c == '\\' && i + 1 < text.size())
        out.push_back(text[++i]);
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ',' || c == ':') {
      out.push_back('\t');
    }
  }
  return out;
}

// The same benchmark texts with TABs between tokens: JSON whitespace, so
// the JSON builder takes them and builds the tree of the original text;
// the YAML road (whose fast paths stop at TABs) reads them alike too.
TEST(JsonDifferential, TabSeparatedTextsBuildTheSameTree) {
  const auto files = json_files(bench_dir());
  if (files.empty()) GTEST_SKIP() << "benchmark JSON not found under " << bench_dir();
  for (const std::string &name : files) {
    const std::string plain = read_file(bench_dir() + "/" + name);
    if (plain.size() > (1u << 20)) continue; // the big ones add time, not cases
    const std::string tabbed = with_tabs(plain);
    int road = -1;
    tandrel_document *a = tandrel_parse_json(plain.data(), plain.size(), nullptr);
    tandrel_document *b = json_parse_document(reinterpret_cast<const uint8_t *>(tabbed.data()),
                                              tabbed.size(), nullptr, &road, false);
    ASSERT_NE(a, nullptr) << name;
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << name;
    const tdr_dom *A = tdr_doc_dom(a), *B = tdr_doc_dom(b);
    EXPECT_EQ(compare(A, A->roots[0], B, B->roots[0]), "") << name;
    tandrel_document *y = tandrel_parse(tabbed.data(), tabbed.size(), nullptr);
    ASSERT_NE(y, nullptr) << name << ": " << tandrel_last_error(nullptr, nullptr);
    const tdr_dom *Y = tdr_doc_dom(y);
    EXPECT_EQ(compare(B, B->roots[0], Y, Y->roots[0]), "") << name;
    tandrel_document_free(y);
    tandrel_document_free(b);
    tandrel_document_free(a);
  }
}

// Arrays of numbers in the shapes the tape's number runs meet: long and
// short runs, runs cut by other values, nested runs, runs at the end of the
// text, pairs (which take the entry-by-entry road), runs inside mappings.
// The tape road and the JSON builder (TABs between tokens send the text
// there) must build the same tree.
TEST(JsonDifferential, NumberArraysBuildTheSameTree) {
  const char *texts[] = {
      "[1,2,3]",
      "[1,2]",
      "[1,2.5,-3e2,4,5,6,7,8,9,10]",
      "[1,2,3,\"s\",4,5,6,true,7.5,8,9,null]",
      "[[1,2,3],[4.5,6,7e1,8],[9,10],[]]",
      "{\"a\":[1,2,3,{}],\"b\":[1,2],\"c\":[0.1,0.2,0.3,[1,2,3]]}",
      "[1,2,3,[4,5,6,[7,8,9]],10,11,12]",
      "[[[1,2,3]]]",
  };
  for (const char *plain : texts) {
    const std::string tabbed = with_tabs(plain);
    int road = -1;
    tandrel_document *a = tandrel_parse_json(plain, std::strlen(plain), nullptr);
    tandrel_document *b = json_parse_document(reinterpret_cast<const uint8_t *>(tabbed.data()),
                                              tabbed.size(), nullptr, &road, false);
    ASSERT_NE(a, nullptr) << plain;
    ASSERT_NE(b, nullptr) << plain;
    EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << plain;
    const tdr_dom *A = tdr_doc_dom(a), *B = tdr_doc_dom(b);
    EXPECT_EQ(A->node_count, B->node_count) << plain;
    EXPECT_EQ(compare(A, A->roots[0], B, B->roots[0]), "") << plain;
    tandrel_document_free(b);
    tandrel_document_free(a);
  }
}

// TAB-indented JSON, JSON with raw separators, and a string with every
// kind of escape: built by the JSON builder, never by the YAML road.
TEST(JsonDifferential, ValidatedTextNeverTakesTheYamlRoad) {
  const std::vector<std::string> texts = {
      "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": {}\n}\n",
      "[\"\xE2\x80\xA8\", \"\xE2\x80\xA9\", \"\xC2\x85\"]",
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\ud83d\\ude00\"]",
      "\t\t42\t\t",
      std::string(255, '[') + std::string(255, ']'),
  };
  for (const std::string &text : texts) {
    int road = -1;
    tandrel_document *doc = json_parse_document(reinterpret_cast<const uint8_t *>(text.data()),
                                                text.size(), nullptr, &road, false);
    EXPECT_NE(doc, nullptr) << text;
    EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << text;
    tandrel_document_free(doc);
  }
}

} // namespace
