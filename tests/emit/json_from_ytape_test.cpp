// Strict JSON written from a pending YAML tape against the node walk over
// the built store: the same bytes, statuses, messages and positions, in
// every layout and under every budget, for the hard cases, the YAML test
// suite and the shared benchmark YAML files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../stream/yaml_suite.h"
#include "../support/read_file.h"
#include "dom/document.h"
#include "tandrel.h"
#include "ytape/ytape.h"

namespace fs = std::filesystem;

namespace {

struct Setting {
  int32_t indent, compact, no_merge, nonfinite;
  uint64_t max_bytes, max_nodes;
};

// Layouts, and budgets small enough to stop inside a document.
const Setting kSettings[] = {
    {2, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0},
    {5, 0, 0, 0, 0, 0},    {0, 0, 1, 0, 0, 0}, {2, 0, 0, TANDREL_JSON_NONFINITE_ERROR, 0, 0},
    {2, 0, 0, 0, 60, 0},   {0, 1, 0, 0, 0, 4}, {0, 1, 0, 0, 0, 40},
    {32, 0, 0, 0, 300, 0},
};

tandrel_json_options options_of(const Setting &s) {
  tandrel_json_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.indent = s.indent;
  o.compact = s.compact;
  o.no_merge = s.no_merge;
  o.nonfinite = s.nonfinite;
  o.max_bytes = s.max_bytes;
  o.max_nodes = s.max_nodes;
  return o;
}

struct Out {
  int status = TANDREL_OK;
  std::string text;
  std::string message;
  int line = 0, column = 0;
  bool unbuilt = false; // the store was never built: the tape road wrote it
  bool operator==(const Out &o) const {
    return status == o.status && text == o.text && message == o.message && line == o.line &&
           column == o.column;
  }
};

std::string describe(const Out &o) {
  return "status " + std::to_string(o.status) + " at " + std::to_string(o.line) + ":" +
         std::to_string(o.column) + " \"" + o.message + "\" text [" + o.text.substr(0, 400) +
         "]";
}

int collect(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}

// `mode`: bit 0 the compatibility schema, bit 1 repeated keys accepted.
tandrel_document *parse(const std::string &text, int32_t mode) {
  tandrel_parse_settings ps;
  std::memset(&ps, 0, sizeof ps);
  ps.size = sizeof ps;
  ps.schema = mode & 1;
  ps.allow_duplicate_keys = (mode >> 1) & 1;
  int status = TANDREL_OK;
  return tandrel_parse_with(text.data(), text.size(), &ps, &status);
}

// One serialisation of document `index`, from a fresh parse; `store` builds
// the store first (the node walk), `stream` uses the callback form.
Out write(const std::string &text, int32_t schema, uint64_t index, const Setting &s,
          bool store, bool stream) {
  Out o;
  tandrel_document *doc = parse(text, schema);
  if (!doc) {
    o.status = -100;
    return o;
  }
  if (store) tdr_doc_dom(doc);
  const tandrel_json_options opts = options_of(s);
  int status = TANDREL_OK;
  bool ok;
  if (stream) {
    ok = tandrel_serialize_json_strict_stream(doc, index, &opts, collect, &o.text, &status) !=
         0;
  } else {
    uint64_t len = 0;
    char *out = tandrel_serialize_json_strict(doc, index, &opts, &len, &status);
    ok = out != nullptr;
    if (out) o.text.assign(out, len);
    std::free(out);
  }
  if (!ok) {
    o.status = status;
    const char *m = tandrel_last_error(&o.line, &o.column);
    o.message = m ? m : "";
  }
  o.unbuilt = tdr_doc_store_if_built(doc) == nullptr;
  tandrel_document_free(doc);
  return o;
}

// The count a pending tape tells, checked against the built store's, and
// the tape's node figure (the default node budget) against the store's.
uint32_t documents(const std::string &text, int32_t schema) {
  tandrel_document *doc = parse(text, schema);
  const uint32_t n = doc ? tandrel_document_count(doc) : 0;
  if (doc) {
    const bool pending = doc->tape && doc->tape_kind == TDR_DOC_TAPE_YAML;
    const uint64_t nodes = pending ? static_cast<const tdr_ytape *>(doc->tape)->nodes : 0;
    const tdr_dom *d = tdr_doc_dom(doc);
    EXPECT_TRUE(d && d->root_count == n) << text.substr(0, 200);
    if (pending && d) {
      EXPECT_EQ(nodes, d->node_count) << text.substr(0, 200);
    }
  }
  tandrel_document_free(doc);
  return n;
}

// Compares the roads for every document and setting; returns how many
// serialisations the tape road wrote itself.
int compare(const std::string &name, const std::string &text, int32_t schema = 0,
            size_t settings = std::size(kSettings)) {
  int taken = 0;
  const uint32_t n = std::min<uint32_t>(documents(text, schema), 10);
  for (uint32_t d = 0; d < n; d++) {
    for (size_t i = 0; i < settings; i++) {
      for (bool stream : {false, true}) {
        const Out nodes = write(text, schema, d, kSettings[i], true, stream);
        const Out tape = write(text, schema, d, kSettings[i], false, stream);
        EXPECT_TRUE(nodes == tape)
            << name << " document " << d << " setting " << i << (stream ? " (stream)" : "")
            << "\n  nodes: " << describe(nodes) << "\n  tape:  " << describe(tape);
        taken += tape.unbuilt;
      }
    }
  }
  return taken;
}

// The hard cases, and whether the tape road writes them itself in the
// default setting (false: it hands them to the node walk).
struct Hard {
  const char *text;
  bool tape;
};

const Hard kHard[] = {
    {"--- a\n--- b\n--- c\n--- d\n--- e\n--- f\n--- g\n--- h\n--- i\n--- [j]\n", true},
    {"a: 1\nb: [1, 2.5, {c: d}]\nc: {}\nd: []\n", true},
    {"base: &b {x: 1, y: [2, 3]}\nuse: *b\nagain: *b\n", true},
    {"s: &s hello\nt: *s\n*s : key from an alias\n", true},
    {"top: &t\n  k: v\n  list:\n    - &i item\n    - *i\nref: *t\n", true},
    {"- &a [1, 2]\n- &a {b: 3}\n- *a\n", true},
    {"n: !!str 5\ni: !!int \"42\"\nf: !!float 1\nb: !!bool yes\nx: !local 7\nq: \"7\"\n",
     true},
    {"h: 0x1F\no: 0o17\ns: +12\nf: .5\ng: 1e3\ninf: -.inf\nnan: .nan\nbig: 123456789012345678901234567890\n",
     true},
    {"block: |\n  line one\n  line two\nfold: >-\n  folded\n  text\n'quoted': \"x\\ty\"\n",
     true},
    {"--- 1\n--- [a, b]\n--- {c: &x d, e: *x}\n", true},
    {"base: &b {x: 1, y: 2}\nm:\n  <<: *b\n  y: 3\n", true},
    {"a: &a {p: 1}\nb: &b {q: 2, p: 9}\nm: {<<: [*a, *b], r: 3}\n", true},
    {"m:\n  <<: {a: 1}\n  n:\n    <<: {b: 2}\n    c: 3\n", true},
    {"a: &a {x: 1, <<: {y: 2, x: 0}}\nb:\n  <<: [*a, {z: 3}, {w: 4}]\n  y: own\n", true},
    {"s: &s [1, 2]\nm: {<<: *s, k: v}\nn: {<<: [], k: v}\no: {<<: 5}\np: {\"<<\": {a: 1}}\n",
     false},
    {"a: &a {\"k\": 1}\nm: {<<: *a, b: 2}\n", false},
    {"m: {!!merge <<: {a: 1}, k: 1}\nn: {'<<': {c: 3}}\no: {! <<: {b: 2}}\n", true},
    {"? [a, b]\n: collection key\n", false},
    {"k: &k [1]\n*k : alias of a collection as a key\n", false},
    {"l0: &l0 [x, x, x, x, x, x, x, x, x, x]\nl1: &l1 [*l0, *l0, *l0, *l0, *l0, *l0, *l0, *l0]\n"
     "l2: &l2 [*l1, *l1, *l1, *l1, *l1, *l1, *l1, *l1]\nl3: [*l2, *l2, *l2, *l2, *l2, *l2]\n",
     true},
    {"&a [*a]\n", false},
    {"x: \"\\u00e9\\/\\\"\"\ny: [\"\\n\", \"a\\u0000b\"]\n", true},
    {"{\"k\": [1, -0, 1.5e+3, true, null, \"s\"], \"e\": {}}\n", true},
    {"{1: one, null: two, true: three}\n", true},
    {"{: empty key}\n&k key: *k\n", false},
    {"&k key: *k\nother: [*k, &v {x: *k}, *v]\n", true},
    {"--- !!map {a: 1}\n--- !!seq [1]\n--- !custom\na: b\n--- !!str\n- x\n", true},
    {"--- 42\n--- \"str\"\n--- ~\n---\n--- |+\n  kept\n\n", true},
    {"a: 0b101\nb: 1_000\nc: 0x_1F\nd: +.inf\ne: -.Inf\nf: .NaN\ng: 1.\nh: -1.5e-3\ni: .5e3\n"
     "j: 0o777777777777777777777777\nk: -0x8000000000000000\nl: 1e400\nm: Yes\nn: off\n",
     true},
    {"a: []\nb: {}\nc:\n- []\n- {}\n- [{}, [[]]]\n", true},
    {"i: !!int 0x10\nf: !!float 0x10\nb: !!bool 0\nn: !!null x\nt: !!timestamp 2001-12-14\n",
     true},
};

// Nesting: an anchor deep in itself, aliased deeper still, within the
// writer's limit and past it.
TEST(JsonFromYtape, DeepExpansionsMatchTheNodeWalk) {
  for (int depth : {300, 600, 900}) {
    const std::string t = "a: &a " + std::string(depth, '[') + std::string(depth, ']') +
                          "\nb: &b " + std::string(400, '[') + "*a" + std::string(400, ']') +
                          "\nc: " + std::string(400, '[') + "*b" + std::string(400, ']') +
                          "\n";
    ASSERT_EQ(documents(t, 0), 1u) << depth;
    compare("deep " + std::to_string(depth), t, 0, 3);
  }
}

TEST(JsonFromYtape, HardCasesMatchTheNodeWalk) {
  for (const Hard &h : kHard) {
    compare(h.text, h.text);
    compare(std::string(h.text) + " (compat)", h.text, 1);
    compare(std::string(h.text) + " (repeats)", h.text, 2);
    const Out o = write(h.text, 0, 0, kSettings[0], false, false);
    EXPECT_EQ(o.unbuilt, h.tape) << h.text;
  }
}

// An alias bomb fails at once on both roads, with nothing written, and a
// budget met inside an alias's expansion stops at the same byte.
// Documents whose keys may repeat keep each key's first pair, merged or not.
TEST(JsonFromYtape, RepeatedKeysAreWrittenOnce) {
  const char *const kTexts[] = {
      "a: 1\nb: 2\na: 3\nc: {x: 1, x: 2, y: [a, a]}\n",
      "b: &b {k: 1, k: 2}\nm: {<<: *b, j: 1, j: 2, k: 3}\n",
      "s: &s one\n*s : 1\none: 2\n",
  };
  for (const char *t : kTexts) {
    compare(t, t, 2);
    const Out nodes = write(t, 2, 0, kSettings[2], true, false);
    const Out tape = write(t, 2, 0, kSettings[2], false, false);
    EXPECT_TRUE(tape.unbuilt) << t;
    EXPECT_TRUE(nodes == tape) << describe(nodes) << "\n" << describe(tape);
  }
  compare("flow", "{\"x\": 1, \"x\": 2}\n", 2); // left to the node walk
}

TEST(JsonFromYtape, AliasBudgetsStopWhereTheNodeWalkStops) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 9; i++)
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + ", *a" + std::to_string(i - 1) + "]\n";
  for (bool stream : {false, true}) {
    const Out nodes = write(bomb, 0, 0, kSettings[0], true, stream);
    const Out tape = write(bomb, 0, 0, kSettings[0], false, stream);
    EXPECT_EQ(nodes.status, TANDREL_ERR_ABORTED);
    EXPECT_TRUE(nodes == tape) << describe(nodes) << "\n" << describe(tape);
    EXPECT_TRUE(tape.text.empty());
  }
  const std::string inside = "t: &t {a: aaaaaaaa, b: bbbbbbbb, c: [1, 2, 3]}\nu: *t\nv: *t\n";
  for (uint64_t bytes : {10, 30, 55, 70, 90}) {
    for (bool stream : {false, true}) {
      const Setting s{2, 0, 0, 0, bytes, 0};
      const Out nodes = write(inside, 0, 0, s, true, stream);
      const Out tape = write(inside, 0, 0, s, false, stream);
      EXPECT_TRUE(nodes == tape) << bytes << "\n" << describe(nodes) << "\n" << describe(tape);
    }
  }
}

// A failure after the stream has handed text over: both roads hand the
// same bytes, then report the same failure and position.
TEST(JsonFromYtape, StreamFailingLateHandsTheSamePrefix) {
  std::string text = "t: &t {name: a long enough value, n: 12}\nitems:\n";
  for (int i = 0; i < 20000; i++) text += "  - item " + std::to_string(i) + "\n";
  text += "again: [*t, *t, *t]\ninf: .inf\n";
  const Setting settings[] = {{2, 0, 0, 0, 250000, 0},
                              {2, 0, 0, TANDREL_JSON_NONFINITE_ERROR, 0, 0}};
  for (const Setting &s : settings) {
    const Out nodes = write(text, 0, 0, s, true, true);
    const Out tape = write(text, 0, 0, s, false, true);
    EXPECT_NE(nodes.status, TANDREL_OK);
    EXPECT_GT(nodes.text.size(), 65536u);
    EXPECT_TRUE(nodes == tape) << describe(nodes) << "\n" << describe(tape);
  }
}

// A callback may read the document it is handed text of, which builds the
// store and releases the tape mid-write: the text goes on, whole.
struct Reading {
  tandrel_document *doc;
  std::string text;
  int calls = 0;
};

int read_while_written(void *user, const char *data, uint64_t len) {
  auto *r = static_cast<Reading *>(user);
  if (r->calls++ == 0 && !tandrel_document_root(r->doc, 0)) return 1;
  r->text.append(data, len);
  return 0;
}

TEST(JsonFromYtape, CallbackThatBuildsTheStoreGetsTheWholeText) {
  std::string text = "t: &t {a: 1, b: [x, y]}\nitems:\n";
  for (int i = 0; i < 30000; i++) text += "  - {k: " + std::to_string(i) + ", v: *t}\n";
  const Out nodes = write(text, 0, 0, kSettings[0], true, true);
  ASSERT_EQ(nodes.status, TANDREL_OK);
  tandrel_document *doc = parse(text, 0);
  ASSERT_NE(doc, nullptr);
  Reading r{doc, {}, 0};
  const tandrel_json_options opts = options_of(kSettings[0]);
  int status = TANDREL_OK;
  const uint64_t n =
      tandrel_serialize_json_strict_stream(doc, 0, &opts, read_while_written, &r, &status);
  EXPECT_GT(r.calls, 1);
  EXPECT_EQ(n, nodes.text.size());
  EXPECT_TRUE(r.text == nodes.text);
  tandrel_document_free(doc);
}

// Threads writing one document from its tape while others build its
// store: every text is whole and the same.
TEST(JsonFromYtape, ConcurrentWritersAndBuildersAgree) {
  std::string text = "t: &t {a: 1, b: [x, y]}\nitems:\n";
  for (int i = 0; i < 6000; i++) text += "  - {k: " + std::to_string(i) + ", v: *t}\n";
  const Out want = write(text, 0, 0, kSettings[0], true, true);
  ASSERT_EQ(want.status, TANDREL_OK);
  for (int round = 0; round < 4; round++) {
    tandrel_document *doc = parse(text, 0);
    ASSERT_NE(doc, nullptr);
    const tandrel_json_options opts = options_of(kSettings[0]);
    std::vector<std::string> got(4);
    std::atomic<int> ready{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < 6; i++) {
      pool.emplace_back([&, i] {
        ready++;
        while (ready.load() < 6) {
        }
        if (i >= 4) {
          tandrel_document_root(doc, 0); // builds the store
          return;
        }
        int status = TANDREL_OK;
        if (i % 2)
          tandrel_serialize_json_strict_stream(doc, 0, &opts, collect, &got[i], &status);
        else {
          uint64_t len = 0;
          char *out = tandrel_serialize_json_strict(doc, 0, &opts, &len, &status);
          if (out) got[i].assign(out, len);
          std::free(out);
        }
      });
    }
    for (std::thread &t : pool) t.join();
    for (const std::string &g : got) EXPECT_TRUE(g == want.text) << round;
    tandrel_document_free(doc);
  }
}

TEST(JsonFromYtape, SuiteCasesMatchTheNodeWalk) {
  const std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  int taken = 0;
  for (const suite::Case &c : cases) {
    if (c.invalid) continue;
    taken += compare(c.id, tdr_test::read_file(c.dir / "in.yaml"));
  }
  EXPECT_GT(taken, 0);
}

TEST(JsonFromYtape, BenchFilesMatchTheNodeWalk) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "bench" / "yaml";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) GTEST_SKIP() << "benchmark YAML not found at " << root;
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".yml" || ext == ".yaml"))
      files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  int taken = 0, files_taken = 0;
  for (const fs::path &f : files) {
    // Layouts and one budget of each kind: the files are large.
    // Both schemas: some files merge keys only the compatibility one reads.
    const std::string text = tdr_test::read_file(f);
    const int t = compare(f.filename().string(), text, 0, 8) +
                  compare(f.filename().string() + " (compat)", text, 1, 8);
    taken += t;
    files_taken += t > 0;
  }
  std::printf("tape road: %d serialisations of %d of %zu files\n", taken, files_taken,
              files.size());
  EXPECT_GT(files_taken, 0);
}

} // namespace
