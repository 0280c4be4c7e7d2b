// The engine's JSON shape check against the JSON token walker: at every
// opening bracket of many texts, with several nesting limits, both must give
// the same verdict and the same closing bracket. And the tag ids that the
// JSON-shaped path settles itself must be the schema's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "engine/engine_state.h"
#include "event_sink.h"
#include "json/json_walk.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  // Binary mode keeps "\r\n" and other bytes as they are, so offsets in the string match those in
  // the file.
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The walker's verdict, set up as its header describes.
bool walker_verdict(const std::string &s, uint64_t open, int32_t max_depth, uint64_t *close) {
  // Steps through the tokens until the walker returns something other than 0. A return of 1 means
  // the collection closed properly; any other end counts as a refusal.
  tdr_json_walker w;
  tdr_json_walk_begin(&w, reinterpret_cast<const uint8_t *>(s.data()), s.size(), open,
                      max_depth);
  tdr_json_token t;
  int r;
  while ((r = tdr_json_walk_next(&w, &t)) == 0) {
  }
  *close = w.end;
  return r == 1;
}

// Compares both at the first `limit` brackets of `s`; returns how many.
int compare_at_brackets(const std::string &s, const std::string &what, int limit = 1 << 30) {
  int n = 0;
  const auto *t = reinterpret_cast<const uint8_t *>(s.data());
  for (uint64_t i = 0; i < s.size() && n < limit; i++) {
    // Brackets inside strings or comments are tried too. Both sides get only a text and an offset,
    // so any bracket is a fair starting point, and odd ones add refusals to compare.
    if (s[i] != '[' && s[i] != '{') continue;
    n++;
    // The small limits make nested texts run into the depth check, while 1000 leaves room for the
    // 300-level text.
    for (int32_t depth : {1, 2, 3, 1000}) {
      uint64_t wc = 0, ec = 0;
      const bool wv = walker_verdict(s, i, depth, &wc);
      const bool ev = e_json_shape(t, s.size(), i, depth, &ec);
      EXPECT_EQ(wv, ev) << what << " at offset " << i << " max_depth " << depth;
      // The count returned here includes the bracket that failed.
      if (wv != ev) return n; // one report per text is enough
      // A closing offset has a meaning only when both accepted.
      if (wv) {
        EXPECT_EQ(wc, ec) << what << " at offset " << i;
      }
    }
  }
  return n;
}

struct text_case {
  std::string text, name;
  int limit; // brackets to walk from (the large files: the outer ones)
};

std::vector<text_case> corpus() {
  std::vector<text_case> out;
  // Besides valid JSON these hold near misses: cut-off literals, bad numbers, stray commas, keys
  // that aren't strings, and YAML-only escapes such as "\x41". Both checks must refuse or accept
  // them alike.
  const char *cases[] = {
      "[]",
      "{}",
      "[1]",
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\":1}",
      "{\"a\" : 1 , \"b\":[true,false,null]}",
      "{1:2}",
      "{1: 2}",
      "{1 :2}",
      "{1, 2}",
      "{\"a\":1, 2:3}",
      "{[1]: 2}",
      "{\"a\"}",
      "{\"a\":}",
      "[01]",
      "[1.]",
      "[-]",
      "[1e]",
      "[1e+]",
      "[-0.0e-0]",
      "[1.5E10, -2]",
      "[123456789012345678901234567890]",
      "[tru]",
      "[true1]",
      "[nul]",
      "[nulls]",
      "[falsey]",
      "[true:1]",
      "[\"a\":1]",
      "[\t1]",
      "[1\t]",
      "[\"\\u00e9\\n\\\"\"]",
      "[\"\\x41\"]",
      "[\"\\ud83d\"]",
      "[\"\\ud83d\\ude00\"]",
      "[\"a\nb\"]",
      "[\r\n1,\r2\n]",
      "[[[[[[1]]]]]]",
      "[[[[[[1]]]]]",
      "[{\"a\":[{\"b\":{}}]}]",
      "{\"a\":1}:",
      "[1]x",
      "[1,[2,[3,[4]]],{\"k\":{\"k\":{\"k\":[]}}}]",
      "[\"unterminated",
      "[1, 2",
      "{\"a\":1,}",
      "[-1.5e3 ,2]",
  };
  for (const char *c : cases) out.push_back({c, c, 1 << 30});
  // Each of the 300 opening brackets is a start of its own: from offset 0 there are 300 levels,
  // from offset 297 only three. So each depth limit is met from both sides.
  std::string deep(300, '[');
  deep += std::string(300, ']');
  out.push_back({deep, "300 levels", 1 << 30});
  // The suites below are optional: a directory that doesn't exist adds no texts, and the cases
  // above still run.
  const fs::path root(TANDREL_TESTDATA);
  const fs::path js = root / "JSONTestSuite" / "test_parsing";
  if (fs::exists(js))
    for (auto &d : fs::directory_iterator(js))
      if (d.is_regular_file())
        out.push_back({slurp(d.path()), d.path().filename().string(), 300});
  const fs::path suite = root / "yaml-test-suite";
  if (fs::exists(suite))
    for (auto &d : fs::recursive_directory_iterator(suite))
      if (d.is_regular_file() && d.path().filename() == "in.yaml")
        out.push_back({slurp(d.path()), d.path().string(), 1 << 30});
  // Only files under 300000 bytes are taken, and 20 brackets from each, because every bracket is
  // walked anew for four depth limits.
  const fs::path bj = root / "bench" / "json";
  if (fs::exists(bj))
    for (auto &d : fs::directory_iterator(bj))
      if (d.is_regular_file() && d.path().extension() == ".json" &&
          fs::file_size(d.path()) < 300000)
        out.push_back({slurp(d.path()), d.path().filename().string(), 20});
  return out;
}

} // namespace

TEST(EngineJsonShape, SameVerdictAsTheWalker) {
  const auto texts = corpus();
  int brackets = 0;
  for (const auto &c : texts) brackets += compare_at_brackets(c.text, c.name, c.limit);
  // Guards against a run that compared nothing. The 300-level text alone is enough to pass it.
  EXPECT_GT(brackets, 50);
  // Comes after the comparisons, so the built-in cases have been checked even when the test is
  // reported as skipped.
  if (!fs::exists(fs::path(TANDREL_TESTDATA) / "JSONTestSuite"))
    GTEST_SKIP() << "JSONTestSuite not found under " TANDREL_TESTDATA
                    "; only the built-in cases ran";
}

// Random byte edits of small JSON texts: the verdicts must still agree.
// TDR_SHAPE_ROUNDS sets the number of edited texts (default 20000).
TEST(EngineJsonShape, SameVerdictOnEditedTexts) {
  // The third seed has the number 1 as a key, so edits also start from a text that isn't strict
  // JSON.
  const char *seeds[] = {
      "{\"a\": [1, -2.5e3, true, null], \"b\": {\"c\": \"d\\n\"}, \"e\": []}",
      "[{\"k\": 1}, [0, 1.0, \"x\"], false, {\"\": \"\\u0041\"}]",
      "{1: 2, \"x\": [3 , 4]}",
  };
  // Mostly JSON's own punctuation, digits and letters of its literals, so that many edits stay
  // close to valid JSON.
  const char alphabet[] = "[]{},:\" \t\n\r\\-+.0123456789eEtrufalsnx";
  const char *env = std::getenv("TDR_SHAPE_ROUNDS");
  // A value that isn't a number gives 0 rounds, and the test then compares nothing.
  const int rounds = env ? std::atoi(env) : 20000;
  // The fixed seed makes each run produce the same texts, so a failure can be repeated; more
  // rounds only extend the series.
  std::mt19937 rng(7);
  int disagreements = 0;
  for (int i = 0; i < rounds && disagreements == 0; i++) {
    std::string s = seeds[i % 3];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; k++) {
      const size_t at = rng() % s.size();
      // The subtraction leaves out the literal's closing NUL, which would otherwise be picked as
      // an edit.
      const char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
      case 0: s[at] = c; break;
      case 1: s.insert(s.begin() + static_cast<long>(at), c); break;
      default:
        // Keeps the text from becoming empty, which would make the modulo by s.size() above a
        // division by zero.
        if (s.size() > 2) s.erase(at, 1);
        break;
      }
    }
    // HasFailure stays true once anything has failed, so the state before the comparison is needed
    // to tell whether this text caused it. The loop ends at the first such text, which the message
    // prints in full.
    const int failed_before = ::testing::Test::HasFailure();
    compare_at_brackets(s, s);
    if (!failed_before && ::testing::Test::HasFailure()) disagreements++;
  }
}

namespace {

struct id_sink {
  std::vector<std::pair<std::string, int>> plain; // value, tag id
  static int on_event(void *ctx, const tdr_event *ev) {
    // Quoted scalars are left out, because the check below resolves a value from its text alone:
    // the quoted "7" must not be resolved like the number 7.
    if (ev->kind == TANDREL_EVENT_SCALAR && ev->plain)
      static_cast<id_sink *>(ctx)->plain.emplace_back(tdr_test::span_str(ev->value),
                                                      ev->tag_id);
    return 0;
  }
};

} // namespace

// The JSON-shaped path gives numbers and literals their tag ids without
// asking the schema; they must be the ids the schema gives.
TEST(EngineJsonShape, TagIdsAreTheSchemas) {
  const std::string text =
      "[0, -0, 7, -12, 123456789012345678901234567890, 0.5, -0.0, 1e5, 1E+5, 2.5e-3, "
      "-1.0E10, true, false, null, \"7\", [1.25, {\"k\": 10, \"f\": false}]]\n";
  // A null schema is tried as well; its ids are expected to equal those of tdr_schema_core12.
  for (const tdr_schema *schema :
       {static_cast<const tdr_schema *>(nullptr), &tdr_schema_core12, &tdr_schema_compat11}) {
    tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
    tdr_engine_set_schema(e, schema);
    id_sink ids;
    tdr_sink sink{};
    sink.on_event = id_sink::on_event;
    sink.ctx = &ids;
    ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                              &sink, 1, 1),
              0);
    // The values in ids are copies, so they can still be resolved after the engine is gone.
    tdr_engine_destroy(e);
    const tdr_schema *s = schema ? schema : &tdr_schema_core12;
    // Eleven numbers and three literals in the outer list, then 1.25, 10 and false in the nested
    // ones. The count makes sure the loop below doesn't pass over an empty or shortened list.
    ASSERT_EQ(ids.plain.size(), 17u);
    for (const auto &[value, id] : ids.plain)
      EXPECT_EQ(id, s->resolve(s->user, value.data(), value.size())) << value;
  }
}
