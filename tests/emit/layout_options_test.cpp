// The extended YAML options (tandrel_serialize_ext): every layout, with
// standard tags in the !! shorthand, reads back as the same tree (styles
// aside), and writing what was read back gives the same bytes again; the
// stream form gives the heap form's bytes. Over every valid case of the
// YAML test suite and the benchmark YAML files, under the core and the
// compatibility schema.
#include <gtest/gtest.h>

#include <cstring>

#include "emit_test_util.h"

namespace {

tandrel_serialize_options_ext ext(int layout, int shorthand) {
  tandrel_serialize_options_ext o;
  std::memset(&o, 0, sizeof o);
  o.base.size = sizeof o;
  o.layout = layout;
  o.tag_shorthand = shorthand;
  return o;
}

bool write(tandrel_document *doc, const tandrel_serialize_options_ext &o, std::string *out) {
  uint64_t n = 0;
  char *p = tandrel_serialize_ext(doc, &o, &n);
  if (!p) return false;
  out->assign(p, n);
  tandrel_free(p);
  return true;
}

int collect(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}

void check(const std::string &id, tandrel_document *doc, bool compat,
           std::vector<std::string> *problems) {
  for (int layout : {TANDREL_LAYOUT_KEEP, TANDREL_LAYOUT_BLOCK, TANDREL_LAYOUT_FLOW}) {
    const auto o = ext(layout, 1);
    const std::string where = id + " layout " + std::to_string(layout) + ": ";
    std::string first, second, streamed;
    if (!write(doc, o, &first)) {
      problems->push_back(where + "not written");
      continue;
    }
    tandrel_serialize_stream_ext(doc, &o, collect, &streamed);
    if (streamed != first) problems->push_back(where + "stream and heap forms differ");
    auto back = et::parse(first, compat);
    if (!back->doc) {
      problems->push_back(where + "does not read back:\n" + first);
      continue;
    }
    const std::string d = et::compare(doc, back->doc, et::Cmp::exact);
    if (!d.empty()) problems->push_back(where + d + "\n" + first);
    if (!write(back->doc, o, &second) || second != first)
      problems->push_back(where + "not a fixed point:\n" + first + "---- then\n" + second);
  }
}

TEST(LayoutOptions, Examples) {
  auto p = et::parse("a: [1, {b: !!str 2}]\nc:\n  d: !local x\n");
  ASSERT_TRUE(p->doc);
  std::string out;
  ASSERT_TRUE(write(p->doc, ext(TANDREL_LAYOUT_BLOCK, 1), &out));
  EXPECT_EQ(out, "a:\n- 1\n- b: !!str 2\nc:\n  d: !local x\n");
  ASSERT_TRUE(write(p->doc, ext(TANDREL_LAYOUT_FLOW, 0), &out));
  EXPECT_EQ(out, "{a: [1, {b: !<tag:yaml.org,2002:str> 2}], c: {d: !local x}}\n");
  ASSERT_TRUE(write(p->doc, ext(TANDREL_LAYOUT_KEEP, 1), &out));
  EXPECT_EQ(out, "a: [1, {b: !!str 2}]\nc:\n  d: !local x\n");
  // The base record alone means what it always has; the plain functions
  // never read past it.
  tandrel_serialize_options_ext o = ext(TANDREL_LAYOUT_FLOW, 1);
  o.base.size = sizeof(tandrel_serialize_options);
  ASSERT_TRUE(write(p->doc, o, &out));
  EXPECT_EQ(out, "a: [1, {b: !<tag:yaml.org,2002:str> 2}]\nc:\n  d: !local x\n");
  char *defaults = tandrel_serialize_ext(p->doc, nullptr, nullptr);
  ASSERT_NE(defaults, nullptr);
  EXPECT_STREQ(defaults, "a: [1, {b: !<tag:yaml.org,2002:str> 2}]\nc:\n  d: !local x\n");
  tandrel_free(defaults);
}

TEST(LayoutOptions, YamlTestSuiteAndBenchFiles) {
  auto cases = et::suite_cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found under " << et::kSuite;
  std::vector<std::string> problems;
  for (const auto &c : cases) {
    const std::string text = et::read_file(c.dir / "in.yaml");
    for (bool compat : {false, true}) {
      auto src = et::parse(text, compat);
      if (src->doc) check(c.id + (compat ? " compat" : ""), src->doc, compat, &problems);
    }
  }
  for (const auto &f : et::bench_yaml_files()) {
    bool compat = false;
    auto src = et::parse_bench(f, &compat);
    if (src->doc) check(f.filename().string(), src->doc, compat, &problems);
  }
  std::string msg;
  for (size_t i = 0; i < problems.size() && i < 20; i++) msg += problems[i] + "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << msg;
}

} // namespace
