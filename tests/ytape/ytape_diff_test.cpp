// The differential test: the store road (engine into the builder) and the
// tape road (flow shortcut or engine into the tape sink, materialised on
// first access after the engine is gone) must give identical stores, node
// for node and string for string, or fail with the same status, message
// and line, for every input of the YAML test suite, every benchmark file and
// a stream of generated documents.
#include <gtest/gtest.h>

#include <random>

#include "ytape_test_util.h"

namespace {

const yt::Options kConfigs[] = {
    {false, 0, true, &tdr_sys_allocator},
    {false, 0, false, &tdr_sys_allocator}, // the engine only, no shortcut
    {true, 0, true, &tdr_sys_allocator},   // compatibility schema
    {false, 6, true, &tdr_sys_allocator},  // a small nesting limit
};

// Compares the roads on one text; returns a description of the first
// difference, or an empty string.
std::string differ(std::string_view text, const yt::Options &o) {
  yt::Result a = yt::store_road(text, o);
  yt::Result b = yt::tape_road(text, o);
  return yt::result_difference(a, b);
}

std::string config_name(const yt::Options &o) {
  return std::string(o.compat ? "compat" : "core") + (o.shortcut ? "" : " no-shortcut") +
         (o.max_depth ? " depth " + std::to_string(o.max_depth) : "");
}

TEST(YtapeDiff, SuiteInputsBuildTheSameOnBothRoads) {
  auto inputs = yt::suite_inputs();
  if (inputs.empty()) GTEST_SKIP() << "YAML test suite not found under " TANDREL_TESTDATA;
  int shortcuts = 0;
  for (const auto &[id, text] : inputs) {
    for (const yt::Options &o : kConfigs) {
      std::string d = differ(text, o);
      EXPECT_EQ(d, "") << id << " (" << config_name(o) << ")\n" << text;
    }
    yt::Result r = yt::tape_road(text);
    shortcuts += r.took_shortcut;
  }
  // Some suite inputs are one JSON-shaped flow collection.
  EXPECT_GT(shortcuts, 0);
}

TEST(YtapeDiff, BenchmarkFilesBuildTheSameOnBothRoads) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char *sub : {"bench/yaml", "bench/json"}) {
    fs::path root = fs::path(TANDREL_TESTDATA) / sub;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) files.push_back(it->path());
  }
  if (files.empty()) GTEST_SKIP() << "benchmark inputs not found under " TANDREL_TESTDATA;
  std::sort(files.begin(), files.end());
  for (const fs::path &f : files) {
    std::string text = yt::read_file(f);
    // Only UTF-8 text without exotic breaks: what the parse entry hands on.
    if (text.find("\xc2\x85") != std::string::npos ||
        text.find("\xe2\x80\xa8") != std::string::npos ||
        text.find("\xe2\x80\xa9") != std::string::npos)
      continue;
    yt::Result a = yt::store_road(text);
    yt::Result b = yt::tape_road(text);
    std::string d = yt::result_difference(a, b);
    EXPECT_EQ(d, "") << f;
    // Every JSON benchmark is one JSON-shaped collection: the shortcut
    // records it whole, however long.
    if (f.extension() == ".json") {
      EXPECT_TRUE(b.took_shortcut) << f;
    }
  }
}

// ---------------------------------------------------------------------------
// Generated documents. Not every one is valid YAML: the roads must agree
// on the invalid ones too (same status, same message).
struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}

  uint64_t below(uint64_t n) { return rng() % n; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  template <size_t N> const char *pick(const char *const (&list)[N]) { return list[below(N)]; }

  std::string word() {
    static const char *const words[] = {"a",   "key", "b c",  "x_1", "longer key text",
                                        "k",   "yes", "null", "1",   "0x1f",
                                        "1.5", "-2",  "~",    "true"};
    return pick(words);
  }

  std::string json_string() {
    static const char *const bodies[] = {"",
                                         "x",
                                         "a b",
                                         "esc\\n\\t",
                                         "\\u00e9\\\"q\\\"",
                                         "long string with several words in it",
                                         "\\/slash",
                                         "caf\xc3\xa9",
                                         "#not a comment",
                                         "a: b",
                                         "- c"};
    std::string s = "\"";
    s += pick(bodies);
    if (chance(5)) s += std::string(200 + below(900), 'z'); // long keys, long strings
    return s + "\"";
  }

  std::string json_scalar() {
    static const char *const lits[] = {"1",    "-0",    "2.5e3", "1E-2",
                                       "true", "false", "null",  "12345678901234567890123",
                                       "0",    "3.25"};
    return chance(50) ? json_string() : pick(lits);
  }

  // A JSON-shaped flow collection, sometimes bent out of JSON (plain words,
  // a TAB, a trailing comma, a non-string key with an adjacent value).
  std::string json_flow(int depth) {
    bool map = chance(50);
    std::string s = map ? "{" : "[";
    int n = static_cast<int>(below(depth > 3 ? 3 : 7));
    for (int i = 0; i < n; i++) {
      if (i) s += chance(70) ? ", " : (chance(50) ? "," : ",\n  ");
      if (map) {
        // A number or literal key right before `:` and a value byte reads
        // as one plain scalar in YAML, which the store road's flow lane
        // does not know yet (see the test of that below): keep such keys
        // apart from their colon here.
        bool string_key = chance(85);
        s += string_key ? json_string() : json_scalar();
        s += string_key && chance(40) ? (chance(50) ? ":" : " :") : ": ";
      }
      if (depth < 8 && chance(25))
        s += json_flow(depth + 1);
      else
        s += json_scalar();
    }
    if (chance(3)) s += ",";
    if (chance(3)) s += "\t";
    if (chance(3)) s += " word";
    return s + (map ? "}" : "]");
  }

  std::string props() {
    std::string s;
    if (chance(10)) s += "&a" + std::to_string(below(4)) + " ";
    if (chance(8)) s += pick({"!!str ", "!local ", "!!map ", "!<tag:x> ", "! "});
    return s;
  }

  std::string scalar_value(int indent) {
    switch (below(10)) {
    case 0: return "'single ''quoted'''";
    case 1: return "\"double \\x41 \\u263A\"";
    case 2:
      return "|\n" + std::string(indent + 2, ' ') + "literal\n" +
             std::string(indent + 2, ' ') + "text";
    case 3:
      return ">-\n" + std::string(indent + 2, ' ') + "folded\n" +
             std::string(indent + 2, ' ') + "text";
    case 4: return "*a" + std::to_string(below(4));
    case 5: return "plain\n" + std::string(indent + 2, ' ') + "continued";
    case 6: return "";
    default: return word();
    }
  }

  void block(std::string *out, int indent, int depth) {
    std::string pad(indent, ' ');
    bool map = chance(60);
    int n = 1 + static_cast<int>(below(4));
    for (int i = 0; i < n; i++) {
      *out += pad;
      if (map) {
        *out += (chance(10) ? json_string() : word()) + ":";
      } else {
        *out += "-";
      }
      int what = static_cast<int>(below(10));
      if (depth < 6 && what < 3) {
        if (chance(20)) *out += " " + props();
        *out += "\n";
        block(out, indent + 2, depth + 1);
        continue;
      }
      *out += " " + props();
      if (what < 5)
        *out += json_flow(0);
      else if (what < 6)
        *out += chance(50) ? "[a, b: c, {d: e}]" : "{a, b: [c, d], ? e : f}";
      else
        *out += scalar_value(indent);
      if (chance(5)) *out += " # comment";
      *out += "\n";
    }
  }

  std::string document() {
    std::string out;
    int docs = chance(80) ? 1 : 2 + static_cast<int>(below(2));
    for (int d = 0; d < docs; d++) {
      if (d || chance(20)) out += chance(20) ? "--- !!map\n" : "---\n";
      switch (below(6)) {
      case 0: out += props() + json_flow(0) + "\n"; break;
      case 1: out += chance(50) ? "[:,:,?,:]\n" : "&r [*r]\n"; break;
      default: block(&out, 0, 0); break;
      }
      if (chance(10)) out += "...\n";
    }
    if (chance(10)) { // CR LF line ends
      std::string crlf;
      for (char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
      out = crlf;
    }
    return out;
  }
};

TEST(YtapeDiff, GeneratedDocumentsBuildTheSameOnBothRoads) {
  const long count = yt::env_count("YTAPE_DIFF_COUNT", 5000);
  Gen g(0x5eed1234);
  long shortcut = 0, parsed = 0, failures = 0;
  for (long i = 0; i < count && failures < 10; i++) {
    std::string text = g.document();
    for (const yt::Options &o : kConfigs) {
      std::string d = differ(text, o);
      if (!d.empty()) {
        failures++;
        if (const char *dir = std::getenv("YTAPE_DUMP_DIR")) {
          std::ofstream(std::string(dir) + "/doc" + std::to_string(i) + ".yaml",
                        std::ios::binary)
              << text;
        }
        ADD_FAILURE() << "document " << i << " (" << config_name(o) << "):\n"
                      << text.substr(0, 2000) << "\n"
                      << d;
        break;
      }
    }
    yt::Result r = yt::tape_road(text);
    shortcut += r.took_shortcut;
    parsed += r.doc != nullptr;
  }
  // The generator must reach both the shortcut and the engine, and make
  // mostly valid documents, or it proves little.
  EXPECT_GT(shortcut, count / 50);
  EXPECT_GT(parsed, count / 3);
}

// Texts picked for the places where the roads could part: the depth budget
// across block and flow nesting, the flow lane's 24-byte threshold, long
// keys on both sides of the limit, collections on both sides of 256 bytes,
// keys that YAML reads as plain scalars, anchors on flow collections.
TEST(YtapeDiff, ChosenTextsBuildTheSameOnBothRoads) {
  std::vector<std::string> texts = {
      "a: 1\n",
      "[1, 2]\n",
      "{\"a\": [1, \"x\\n\"]}\n",
      "  \n\t[1, 2]\r\n",
      "[1, 2] # c\n",
      "[1, 2]\n---\n[3]\n",
      "{1: 2, \"padding to pass twenty-four\": 1}\n",
      "{1:[2], \"padding to pass twenty-four\": 1}\n",
      "k: &x {\"a\": 1, \"bbbbbbbbbbbbbbbbbbbbbb\": 2}\nj: *x\n",
      "k: !!map {\"a\": 1, \"bbbbbbbbbbbbbbbbbbbbbb\": 2}\n",
      "? [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]\n: v\n",
      "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]: v\n",
      "a:\n  [1, 2, 3, 4, 5, 6, 7, 8, 9, 10,\n 11]\n",
      "a:\n  [1, 2, 3, 4, 5, 6, 7, 8, 9, 10,\n   11]\n",
      // Empty flow collections: as values, items, roots and keys, with
      // properties, repeated keys beside them, and near the nesting limit.
      "a: []\nb: {}\nc:\n  - []\n  - {}\n  - [1]\nd: [ ]\ne: { } # c\n",
      "[]\n",
      "{}\n---\n[]\n",
      "k: &e []\nj: *e\nt: !!seq []\nm: !!map {}\nn: &f {}\n",
      "? []\n: {}\n[]: v\n",
      "a: {}\na: 1\n",
      "a: []\nb: [] x\n",
      "x:\n  y:\n    z:\n      w:\n        v: []\n        u: {}\n          t: 1\n",
      "x:\n  y:\n    z:\n      w:\n        v:\n          - []\n          - {}\n",
      // Number shapes in flow collections: integers, big integers, negative
      // zero, fractions and exponents, and texts that only look like them.
      "[0, -0, 7, -12, 123456789012345678901234567890, 1.5, -0.25, 1e5, 2E-3, 4.5e+10]\n",
      "{\"a\": [01, 2], \"padding to pass twenty-four\": 1}\n",
      "[1., 2]\n",
      "[.5, 1]\n",
      "[1e, 2]\n",
      "[-, 1]\n",
      "[1x, 2]\n",
      "[+1, 2]\n",
      "k: [1.5e3,-2 , 0.0]\nj: {\"n\": -1e-7}\n",
  };
  for (int len : {1021, 1022, 1023, 1024}) {
    std::string key(len, 'k');
    texts.push_back("{\"" + key + "\": 1}\n");
    texts.push_back("x:\n  {\"" + key + "\": 1}\n");
  }
  for (int n : {40, 60, 80, 120}) { // around the 256-byte short walk
    std::string s = "[";
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
    texts.push_back(s + "]\n");
    texts.push_back("k: " + s + "]\n");
    texts.push_back(s + ",\t1]\n"); // a TAB past the short walk
  }
  for (int depth : {5, 6, 7, 254, 255, 256, 257, 999, 1000, 1001}) {
    texts.push_back(std::string(depth, '[') + std::string(depth, ']') + "\n");
    std::string block;
    for (int i = 0; i < depth / 2 && i < 600; i++) block += std::string(i, ' ') + "k:\n";
    block += std::string(depth / 2 < 600 ? depth / 2 : 600, ' ') +
             std::string(depth - (depth / 2 < 600 ? depth / 2 : 600), '[') + "1" +
             std::string(depth - (depth / 2 < 600 ? depth / 2 : 600), ']') + "\n";
    texts.push_back(block);
  }
  for (int n : {1, 130, 1000}) {
    std::string s = "[";
    for (int i = 0; i < n; i++) s += i ? ",:" : ":";
    texts.push_back(s + "]\n");
  }
  for (const std::string &text : texts)
    for (const yt::Options &o : kConfigs) {
      std::string d = differ(text, o);
      EXPECT_EQ(d, "") << config_name(o) << ":\n" << text.substr(0, 400);
    }
}

} // namespace

namespace {

// A number or literal key followed by `:` and a byte that may go on a
// plain scalar is, in YAML, one plain scalar with no value: `{1:2}` is
// {"1:2": null}, whatever the collection's length. The tape road reads it
// so on every path (the classifier declines it to the engine's general
// flow parser). The store road's flow lane still reads the pair 1 -> 2 for
// collections of 24 bytes and more, so the two roads are compared only on
// the short forms here.
TEST(YtapeDiff, NonStringKeyBeforeAnAdjacentColonIsOnePlainScalar) {
  struct Case {
    const char *text;
    const char *key;
  };
  const Case cases[] = {
      {"{1:2, \"padding to pass twenty-four\": 1}\n", "1:2"},
      {"{1 :2, \"padding to pass twenty-four\": 1}\n", "1 :2"},
      {"{true:\"x\", \"padding to pass twenty-four\": 1}\n", "true:\"x\""},
      {"k: {-0:2.5e3, \"padding to pass twenty-four\": 1}\n", "-0:2.5e3"},
      {"{1:2}\n", "1:2"},
  };
  for (const Case &c : cases) {
    for (bool shortcut : {true, false}) {
      yt::Options o;
      o.shortcut = shortcut;
      yt::Result r = yt::tape_road(c.text, o);
      ASSERT_NE(r.doc, nullptr) << c.text;
      tdr_dom *s = tdr_doc_dom(r.doc);
      ASSERT_NE(s, nullptr) << c.text;
      // The first mapping's first key is the whole text, its value empty.
      uint32_t m = TDR_NONE;
      for (uint32_t i = 0; i < s->node_count && m == TDR_NONE; i++)
        if (dom_kind(s->nodes[i]) == TDR_NODE_MAPPING && (s->nodes[i].flags & TDR_NF_FLOW))
          m = i;
      ASSERT_NE(m, TDR_NONE) << c.text;
      const tdr_dom_node &k = s->nodes[s->nodes[m].first_child];
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(dom_str_ptr(s, k.value)),
                            k.value.len),
                c.key)
          << c.text;
      EXPECT_EQ(s->nodes[k.next_sibling].value.len, 0u) << c.text;
    }
  }
  EXPECT_EQ(differ("{1:2}\n", yt::Options{}), "");
  EXPECT_EQ(differ("{true:\"x\"}\n", yt::Options{}), "");
}

} // namespace
