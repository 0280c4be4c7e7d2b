// End to end: the engine run into the builder (the store road). The tree is
// read back through the public read functions and written in the YAML test
// suite's event notation; every lane configuration must build identical
// records; limits and failures must keep their meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "../../tools/event_notation.h"
#include "../stream/yaml_suite.h"
#include "dom_test_util.h"

namespace {

namespace fs = std::filesystem;

// The suite's notation of a node tree, read through the public functions
// only. Document markers are not part of a tree, so they are not written.
void node_events(tandrel_node *n, std::string *out) {
  tandrel_event e{};
  uint64_t len = 0;
  e.anchor = tandrel_node_anchor(n, &len);
  e.anchor_len = len;
  e.tag = tandrel_node_tag(n, &len);
  e.tag_len = len;
  switch (tandrel_node_kind(n)) {
  case TANDREL_NODE_SCALAR:
  case TANDREL_NODE_ALIAS:
    e.kind = tandrel_node_kind(n) == TANDREL_NODE_ALIAS ? TANDREL_EVENT_ALIAS
                                                        : TANDREL_EVENT_SCALAR;
    e.style = static_cast<uint32_t>(tandrel_node_style(n));
    e.value = tandrel_node_value(n, &len);
    e.value_len = len;
    tool::append_event_line(out, e);
    return;
  case TANDREL_NODE_SEQUENCE:
  case TANDREL_NODE_MAPPING: {
    bool seq = tandrel_node_kind(n) == TANDREL_NODE_SEQUENCE;
    tdr_dom *s = tdr_doc_dom(n->doc);
    e.kind = seq ? TANDREL_EVENT_SEQUENCE_START : TANDREL_EVENT_MAPPING_START;
    e.flow = (s->nodes[tandrel_node_id(n)].flags & TDR_NF_FLOW) ? 1 : 0;
    tool::append_event_line(out, e);
    uint64_t count = tandrel_node_children(n, nullptr, 0);
    for (uint64_t i = 0; i < count; i++) {
      tandrel_node *child = seq ? tandrel_node_seq_at(n, i) : nullptr;
      if (!seq) {
        tandrel_node *k, *v;
        tandrel_node_map_at(n, i / 2, &k, &v);
        child = (i & 1) ? v : k;
      }
      node_events(child, out);
    }
    e = tandrel_event{};
    e.kind = seq ? TANDREL_EVENT_SEQUENCE_END : TANDREL_EVENT_MAPPING_END;
    tool::append_event_line(out, e);
    return;
  }
  }
}

std::string tree_events(tandrel_document *doc) {
  std::string out = "+STR\n";
  for (uint32_t i = 0; i < tandrel_document_count(doc); i++) {
    out += "+DOC\n";
    node_events(tandrel_document_root(doc, i), &out);
    out += "-DOC\n";
  }
  return out + "-STR\n";
}

std::string without_markers(const std::string &events) {
  std::string out;
  size_t at = 0;
  while (at < events.size()) {
    size_t nl = events.find('\n', at);
    std::string line = events.substr(at, nl - at);
    if (line == "+DOC ---") line = "+DOC";
    if (line == "-DOC ...") line = "-DOC";
    out += line + "\n";
    at = nl == std::string::npos ? events.size() : nl + 1;
  }
  return out;
}

const unsigned kConfigs[] = {0, TDR_DOM_LANE_SCALAR, TDR_DOM_LANE_BLOCK, TDR_DOM_LANE_FLOW,
                             TDR_DOM_LANES_ALL};

struct Outcome {
  int status;
  std::string dump;
  std::string message;
};

Outcome run(std::string_view text, unsigned lanes, bool compat = false,
            uint32_t max_depth = 0) {
  dt::RoadResult r = dt::engine_road(text, lanes, compat, &tdr_sys_allocator, max_depth);
  Outcome o{r.status, r.doc ? dt::dump(tdr_doc_dom(r.doc)) : "", r.error.message};
  tandrel_document_free(r.doc);
  return o;
}

TEST(DomEngine, SuiteTreesMatchTheExpectedEvents) {
  DT_NEED_ENGINE();
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  std::vector<std::string> problems;
  auto listed = suite::departures(&problems);
  int passed = 0, total = 0;
  for (const suite::Case &c : cases) {
    std::string text = suite::read_file(c.dir / "in.yaml");
    // Lanes never change the records, nor whether the text parses.
    Outcome base = run(text, 0);
    for (unsigned lanes : kConfigs) {
      Outcome o = run(text, lanes);
      EXPECT_EQ(o.status, base.status) << c.id << " lanes " << lanes;
      EXPECT_EQ(o.dump, base.dump) << c.id << " lanes " << lanes;
    }
    if (c.invalid) continue;
    total++;
    dt::RoadResult r = dt::engine_road(text);
    std::string want = without_markers(suite::read_file(c.dir / "test.event"));
    std::string got = r.doc ? tree_events(r.doc)
                            : "(rejected: " + std::string(r.error.message) + ")\n";
    tandrel_document_free(r.doc);
    if (got == want) {
      passed++;
    } else if (!listed.count(c.id)) {
      ADD_FAILURE() << c.id << ": " << suite::first_difference(want, got);
    }
  }
  std::printf("yaml-test-suite trees: %d/%d valid cases\n", passed, total);
}

std::vector<fs::path> bench_files() {
  std::vector<fs::path> out;
  fs::path root = fs::path(TANDREL_TESTDATA) / "bench" / "yaml";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".yml" || ext == ".yaml")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Counts nodes by walking the whole tree by position and looks every key
// up, returning the allocator calls the walk made.
long walk_cost(tandrel_node *n, dt::Counting *c, long *nodes) {
  long before = c->calls;
  (*nodes)++;
  if (tandrel_node_kind(n) == TANDREL_NODE_SEQUENCE) {
    for (uint32_t i = 0; i < tandrel_node_seq_count(n); i++)
      walk_cost(tandrel_node_seq_at(n, i), c, nodes);
  } else if (tandrel_node_kind(n) == TANDREL_NODE_MAPPING) {
    for (uint32_t i = 0; i < tandrel_node_map_count(n); i++) {
      tandrel_node *k, *v;
      EXPECT_EQ(tandrel_node_map_at(n, i, &k, &v), 0);
      uint64_t len;
      const char *kt = tandrel_node_value(k, &len);
      if (kt && tandrel_node_kind(k) == TANDREL_NODE_SCALAR) {
        EXPECT_NE(tandrel_node_map_get(n, kt, len), nullptr);
      }
      (*nodes)++;
      walk_cost(v, c, nodes);
    }
  }
  return c->calls - before;
}

TEST(DomEngine, BenchInputsBuildTheSameOnEveryLaneAndWalkLinearly) {
  DT_NEED_ENGINE();
  std::vector<fs::path> files = bench_files();
  if (files.empty()) GTEST_SKIP() << "benchmark inputs not found under " << TANDREL_TESTDATA;
  for (const fs::path &f : files) {
    std::string text = suite::read_file(f);
    bool sentry = f.string().find("getsentry__self-hosted/docker-compose.yml") !=
                  std::string::npos;
    // Every lane on against every lane off (the suite covers each lane on
    // its own; these inputs are large).
    Outcome base = run(text, TDR_DOM_LANES_ALL, sentry);
    EXPECT_EQ(base.status, 0) << f << ": " << base.message;
    EXPECT_EQ(run(text, 0, sentry).dump, base.dump) << f;
    // Walking every node by position and every key by lookup costs a
    // bounded number of allocations per collection, whatever the nesting.
    dt::Counting c;
    dt::RoadResult r = dt::engine_road(text, TDR_DOM_LANES_ALL, sentry, c.get());
    ASSERT_NE(r.doc, nullptr) << f;
    long nodes = 0;
    long spent = walk_cost(tandrel_document_root(r.doc, 0), &c, &nodes);
    uint32_t collections = 0;
    tdr_dom *s = tdr_doc_dom(r.doc);
    for (uint32_t i = 0; i < s->node_count; i++)
      collections += dom_kind(s->nodes[i]) == TDR_NODE_SEQUENCE ||
                     dom_kind(s->nodes[i]) == TDR_NODE_MAPPING;
    EXPECT_LE(spent, 4L * collections + 2 * nodes / 1024 + 40) << f;
    tandrel_document_free(r.doc);
  }
}

TEST(DomEngine, FlowSequenceIndentedAtItsKeysColumn) {
  DT_NEED_ENGINE();
  // A multi-line flow sequence closed at its key's own column is not YAML
  // 1.2; the compatibility mode does not check that indentation.
  std::string text = "key: [a,\n  b\n]\nnext: 1\n";
  Outcome core = run(text, TDR_DOM_LANES_ALL);
  EXPECT_EQ(core.status, TANDREL_ERR_SYNTAX);
  Outcome compat = run(text, TDR_DOM_LANES_ALL, true);
  EXPECT_EQ(compat.status, 0) << compat.message;
}

std::string nested(int levels, const char *kind) {
  std::string t;
  if (std::string(kind) == "flow") {
    t = std::string(levels, '[') + std::string(levels, ']');
  } else if (std::string(kind) == "block-seq") {
    for (int i = 0; i < levels; i++) t += "- ";
    t += "x\n";
  } else { // block-map
    for (int i = 0; i < levels; i++) t += std::string(i, ' ') + "k:\n";
  }
  return t;
}

TEST(DomEngine, DepthLimitHoldsOnEveryRoadAndLane) {
  DT_NEED_ENGINE();
  for (const char *kind : {"flow", "block-seq", "block-map"}) {
    for (unsigned lanes : kConfigs) {
      Outcome ok = run(nested(1000, kind), lanes);
      EXPECT_EQ(ok.status, 0) << kind << " lanes " << lanes << ": " << ok.message;
      Outcome deep = run(nested(1001, kind), lanes);
      EXPECT_EQ(deep.status, TANDREL_ERR_DEPTH) << kind << " lanes " << lanes;
      EXPECT_EQ(deep.message, "nesting depth exceeds the limit") << kind;
    }
  }
  // A lower engine limit binds the flow lane too.
  for (unsigned lanes : kConfigs) {
    EXPECT_EQ(run("a: [[[[1]]]]\n", lanes, false, 5).status, 0) << lanes;
    EXPECT_EQ(run("a: [[[[[1]]]]]\n", lanes, false, 5).status, TANDREL_ERR_DEPTH) << lanes;
  }
}

TEST(DomEngine, DensestValidTextParses) {
  DT_NEED_ENGINE();
  std::string text = "[";
  for (int i = 0; i < 3000; i++) text += i ? ",:" : ":";
  text += "]\n";
  Outcome o = run(text, TDR_DOM_LANES_ALL);
  EXPECT_EQ(o.status, 0) << o.message;
}

TEST(DomEngine, AnchorsStayInTheirDocument) {
  DT_NEED_ENGINE();
  EXPECT_NE(run("a: &x 1\n--- \nb: *x\n", TDR_DOM_LANES_ALL).status, 0);
  Outcome o = run("a: &x 1\nb: &x 2\nc: *x\n", TDR_DOM_LANES_ALL);
  ASSERT_EQ(o.status, 0);
  dt::RoadResult r = dt::engine_road("a: &x 1\nb: &x 2\nc: *x\n");
  tandrel_node *c = tandrel_node_map_get(tandrel_document_root(r.doc, 0), "c", 1);
  uint64_t len;
  const char *v = tandrel_node_value(tandrel_node_alias_target(c), &len);
  EXPECT_EQ(std::string(v, len), "2");
  tandrel_document_free(r.doc);
}

TEST(DomEngine, AllocationFailureAtEveryStepOfABuild) {
  DT_NEED_ENGINE();
  std::string text = "%YAML 1.2\n---\nname: &n tandrel\nlist: [1, \"two\\n\", {three: 3}]\n"
                     "block:\n  - a\n  - !!str b\n  - |\n    literal\nalias: *n\n"
                     "folded: >\n  x\n  y\n'quoted key': \"v\"\n--- second\n";
  Outcome want = run(text, TDR_DOM_LANES_ALL);
  ASSERT_EQ(want.status, 0) << want.message;
  for (long k = 1;; k++) {
    dt::Counting c;
    c.fail_at = k;
    dt::RoadResult r = dt::engine_road(text, TDR_DOM_LANES_ALL, false, c.get());
    if (r.doc) {
      // Success despite the failed call (it was not needed, or it was the
      // last one): the records must be complete.
      EXPECT_EQ(dt::dump(tdr_doc_dom(r.doc)), want.dump) << "k = " << k;
      tandrel_document_free(r.doc);
    } else {
      EXPECT_EQ(r.status, TANDREL_ERR_NOMEM) << "k = " << k << ": " << r.error.message;
    }
    EXPECT_EQ(c.live, 0) << "k = " << k;
    if (c.calls < k) break; // the k-th call never came: every step was covered
    ASSERT_LT(k, 20000);
  }
}

} // namespace
