// JSON output: read by a strict RFC 8259 reader it must equal the YAML test
// suite's in.json for every single-document case, and the benchmark JSON
// files must survive parse -> JSON -> strict read unchanged. Documents that
// use what JSON lacks (tags, anchors, aliases, collection keys, infinities)
// are written with YAML's notation for those parts; their output must still
// read back, through the YAML reader, as the in.json data.
#include <gtest/gtest.h>

#include "emit_test_util.h"
#include "strict_json.h"

namespace {

// The JSON data a document stands for: aliases expanded, scalars by type,
// keys by their text.
sj::Value to_value(const tdr_dom *d, uint32_t i, int depth = 0) {
  sj::Value v;
  if (i >= d->node_count || depth > 1100) return v;
  const tdr_dom_node &n = d->nodes[i];
  const std::string text(reinterpret_cast<const char *>(dom_str_ptr(d, n.value)), n.value.len);
  switch (dom_kind(n)) {
  case TDR_NODE_ALIAS: return to_value(d, n.alias_target, depth + 1);
  case TDR_NODE_SCALAR:
    switch (n.tag_id) {
    case TDR_TAG_NULL: return v;
    case TDR_TAG_BOOL:
      v.kind = sj::Value::Bool;
      v.b = tdr_num_bool_ci(text.data(), text.size());
      return v;
    case TDR_TAG_INT: {
      int64_t x;
      v.kind = sj::Value::Number;
      v.str = text;
      v.num = tdr_schema_to_i64(d->schema, text.data(), text.size(), &x) == 0
                  ? static_cast<double>(x)
                  : std::strtod(text.c_str(), nullptr);
      return v;
    }
    case TDR_TAG_FLOAT:
      v.kind = sj::Value::Number;
      v.str = text;
      tdr_num_f64(text.data(), text.size(), &v.num);
      return v;
    default:
      v.kind = sj::Value::String;
      v.str = text;
      return v;
    }
  default: break;
  }
  const bool map = dom_kind(n) == TDR_NODE_MAPPING;
  v.kind = map ? sj::Value::Object : sj::Value::Array;
  uint32_t c = n.first_child;
  for (uint32_t k = 0; k < n.child_count && c != TDR_NONE; k++, c = d->nodes[c].next_sibling) {
    if (!map) {
      v.items.push_back(to_value(d, c, depth + 1));
      continue;
    }
    const tdr_dom_node &slot = d->nodes[c];
    // An alias key names its target's text.
    const tdr_dom_node &key = dom_kind(slot) == TDR_NODE_ALIAS &&
                                      slot.alias_target < d->node_count
                                  ? d->nodes[slot.alias_target]
                                  : slot;
    std::string name(reinterpret_cast<const char *>(dom_str_ptr(d, key.value)), key.value.len);
    c = slot.next_sibling;
    k++;
    v.members.emplace_back(name, c == TDR_NONE ? sj::Value{} : to_value(d, c, depth + 1));
  }
  return v;
}

// True when the document holds something JSON has no notation for.
bool beyond_json(const tdr_dom *d) {
  for (uint32_t i = 0; i < d->node_count; i++) {
    const tdr_dom_node &n = d->nodes[i];
    if (n.tag.len || n.anchor.len || dom_kind(n) == TDR_NODE_ALIAS) return true;
    if (dom_kind(n) == TDR_NODE_MAPPING) {
      uint32_t c = n.first_child;
      for (uint32_t k = 0; k < n.child_count && c != TDR_NONE; k += 2) {
        if (dom_kind(d->nodes[c]) != TDR_NODE_SCALAR) return true;
        c = d->nodes[c].next_sibling;
        if (c != TDR_NONE) c = d->nodes[c].next_sibling;
      }
    }
    if (dom_kind(n) == TDR_NODE_SCALAR && n.tag_id == TDR_TAG_FLOAT) {
      double x;
      if (tdr_num_f64(reinterpret_cast<const char *>(dom_str_ptr(d, n.value)), n.value.len,
                      &x) == 0 &&
          !std::isfinite(x))
        return true;
    }
  }
  return false;
}

TEST(JsonOutput, EqualsSuiteJson) {
  auto cases = et::suite_cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found under " << et::kSuite;
  int with_json = 0, strict_equal = 0, yaml_equal = 0, several = 0, none = 0;
  std::vector<std::string> problems;
  for (const auto &c : cases) {
    if (!et::fs::exists(c.dir / "in.json")) continue;
    with_json++;
    const std::string expected_text = et::read_file(c.dir / "in.json");
    std::vector<sj::Value> expected;
    sj::Reader er(expected_text);
    if (!er.read_all(&expected)) {
      problems.push_back(c.id + ": in.json unreadable: " + er.error());
      continue;
    }
    auto src = et::parse(et::read_file(c.dir / "in.yaml"));
    if (!src->doc) {
      if (expected.empty())
        none++;
      else
        problems.push_back(c.id + ": the source does not parse");
      continue;
    }
    std::string out;
    if (!et::serialize_json(src->doc, 0, &out)) {
      problems.push_back(c.id + ": serialisation failed");
      continue;
    }
    if (expected.size() != 1) {
      // Streams of several documents give the empty text.
      several++;
      if (!out.empty()) problems.push_back(c.id + ": several documents gave text");
      continue;
    }
    sj::Value got;
    sj::Reader r(out);
    if (r.read_one(&got)) {
      std::string d = sj::diff(got, expected[0]);
      if (d.empty())
        strict_equal++;
      else
        problems.push_back(c.id + ": " + d + "\n" + out);
      continue;
    }
    const tdr_dom *dom = tdr_doc_dom(src->doc);
    if (!beyond_json(dom)) {
      problems.push_back(c.id + ": not strict JSON (" + r.error() + ")\n" + out);
      continue;
    }
    auto back = et::parse(out);
    if (!back->doc) {
      problems.push_back(c.id + ": output does not read back\n" + out);
      continue;
    }
    const tdr_dom *bd = tdr_doc_dom(back->doc);
    std::string d = sj::diff(to_value(bd, bd->roots[0]), expected[0]);
    if (d.empty())
      yaml_equal++;
    else
      problems.push_back(c.id + ": " + d + "\n" + out);
  }
  std::printf("json output: %d cases with in.json: %d equal as strict JSON, %d equal through "
              "the YAML reader (tags, anchors, aliases or complex keys), %d of several "
              "documents (empty text), %d without documents\n",
              with_json, strict_equal, yaml_equal, several, none);
  std::string msg;
  for (size_t i = 0; i < problems.size() && i < 10; i++) msg += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << msg;
}

TEST(JsonOutput, BenchJsonFilesSurvive) {
  std::error_code ec;
  if (!et::fs::is_directory(et::kBenchJson, ec))
    GTEST_SKIP() << "benchmark JSON files not found under " << et::kBenchJson;
  int files = 0;
  for (const auto &entry : et::fs::directory_iterator(et::kBenchJson)) {
    if (entry.path().extension() != ".json") continue;
    // The four largest (1.7 to 3.3 MB) only in a full run (TDR_TEST_FULL=1);
    // the others cover the same kinds of data (floats, escapes, non-ASCII).
    if (entry.file_size() > 1000000 && !et::full_run()) continue;
    files++;
    const std::string name = entry.path().filename().string();
    const std::string text = et::read_file(entry.path());
    sj::Value want;
    sj::Reader wr(text);
    ASSERT_TRUE(wr.read_one(&want)) << name << ": " << wr.error();
    auto src = et::parse(text);
    ASSERT_NE(src->doc, nullptr) << name;
    for (int compact : {0, 1}) {
      std::string out;
      ASSERT_TRUE(et::serialize_json(src->doc, compact, &out)) << name;
      sj::Value got;
      sj::Reader r(out);
      ASSERT_TRUE(r.read_one(&got)) << name << ": " << r.error();
      EXPECT_EQ(sj::diff(got, want), "") << name << (compact ? " (compact)" : "");
    }
  }
  EXPECT_GT(files, 0);
}

} // namespace
