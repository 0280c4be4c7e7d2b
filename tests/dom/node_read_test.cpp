// The node read interface through the public functions, on documents built
// by the engine road.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dom_test_util.h"
#include "frame/nametab.h"

namespace {

struct Doc {
  dt::RoadResult r;
  explicit Doc(std::string_view text, bool compat = false,
               const tandrel_allocator *a = &tdr_sys_allocator)
      : r(dt::engine_road(text, TDR_DOM_LANES_ALL, compat, a)) {}
  ~Doc() { tandrel_document_free(r.doc); }
  tandrel_node *root() { return tandrel_document_root(r.doc, 0); }
  tdr_dom *store() { return tdr_doc_dom(r.doc); }
};

std::string value_of(const tandrel_node *n) {
  uint64_t len = 99;
  const char *v = tandrel_node_value(n, &len);
  return v ? std::string(v, len) : std::string("<null>");
}

tandrel_node *get(tandrel_node *map, std::string_view key) {
  return tandrel_node_map_get(map, key.data(), key.size());
}

const char kMixed[] = "plain: text\n"
                      "quoted: \"q\\n\"\n"
                      "single: 'it''s'\n"
                      "empty: \"\"\n"
                      "lit: |\n  line\n"
                      "fold: >\n  a\n  b\n"
                      "tagged: !!int \"12\"\n"
                      "anch: &A v\n"
                      "ali: *A\n"
                      "seq: [1, 2]\n"
                      "map: {k: v}\n";

TEST(NodeRead, KindsStylesTextsTagsAnchors) {
  DT_NEED_ENGINE();
  Doc d(kMixed);
  tandrel_node *root = d.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tandrel_node_kind(root), TANDREL_NODE_MAPPING);
  EXPECT_EQ(tandrel_node_tag_id(root), TANDREL_TAG_MAP);
  EXPECT_EQ(tandrel_node_map_count(root), 11u);
  struct Row {
    const char *key;
    int kind, style, tag_id;
    const char *value;
  } rows[] = {
      {"plain", TANDREL_NODE_SCALAR, TANDREL_STYLE_PLAIN, TANDREL_TAG_STR, "text"},
      {"quoted", TANDREL_NODE_SCALAR, TANDREL_STYLE_DOUBLE_QUOTED, TANDREL_TAG_STR, "q\n"},
      {"single", TANDREL_NODE_SCALAR, TANDREL_STYLE_SINGLE_QUOTED, TANDREL_TAG_STR, "it's"},
      {"empty", TANDREL_NODE_SCALAR, TANDREL_STYLE_DOUBLE_QUOTED, TANDREL_TAG_STR, ""},
      {"lit", TANDREL_NODE_SCALAR, TANDREL_STYLE_LITERAL, TANDREL_TAG_STR, "line\n"},
      {"fold", TANDREL_NODE_SCALAR, TANDREL_STYLE_FOLDED, TANDREL_TAG_STR, "a b\n"},
      {"tagged", TANDREL_NODE_SCALAR, TANDREL_STYLE_DOUBLE_QUOTED, TANDREL_TAG_INT, "12"},
      {"anch", TANDREL_NODE_SCALAR, TANDREL_STYLE_PLAIN, TANDREL_TAG_STR, "v"},
      {"ali", TANDREL_NODE_ALIAS, 0, TANDREL_TAG_STR, "A"},
      {"seq", TANDREL_NODE_SEQUENCE, 0, TANDREL_TAG_SEQ, "<null>"},
      {"map", TANDREL_NODE_MAPPING, 0, TANDREL_TAG_MAP, "<null>"},
  };
  for (const Row &r : rows) {
    tandrel_node *n = get(root, r.key);
    ASSERT_NE(n, nullptr) << r.key;
    EXPECT_EQ(tandrel_node_kind(n), r.kind) << r.key;
    EXPECT_EQ(tandrel_node_style(n), r.style) << r.key;
    EXPECT_EQ(tandrel_node_tag_id(n), r.tag_id) << r.key;
    EXPECT_EQ(value_of(n), r.value) << r.key;
  }
  // The empty scalar: a non-null empty string.
  uint64_t len = 7;
  const char *e = tandrel_node_value(get(root, "empty"), &len);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(len, 0u);
  // Tags and anchors; absent ones are NULL with length 0.
  const char *tag = tandrel_node_tag(get(root, "tagged"), &len);
  EXPECT_EQ(std::string(tag, len), "tag:yaml.org,2002:int");
  len = 7;
  EXPECT_EQ(tandrel_node_tag(get(root, "plain"), &len), nullptr);
  EXPECT_EQ(len, 0u);
  const char *anchor = tandrel_node_anchor(get(root, "anch"), &len);
  EXPECT_EQ(std::string(anchor, len), "A");
  EXPECT_EQ(tandrel_node_anchor(get(root, "plain"), nullptr), nullptr);
  // Alias targets.
  tandrel_node *target = tandrel_node_alias_target(get(root, "ali"));
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(tandrel_node_id(target), tandrel_node_id(get(root, "anch")));
  EXPECT_EQ(tandrel_node_alias_target(get(root, "anch")), nullptr);
  // A node has one handle: every read of it returns the same pointer.
  tandrel_node *a = get(root, "plain"), *b = get(root, "plain");
  EXPECT_EQ(a, b);
  EXPECT_EQ(tandrel_node_id(a), tandrel_node_id(b));
}

TEST(NodeRead, InvalidHandlesGetNeutralAnswers) {
  uint64_t len = 5;
  EXPECT_EQ(tandrel_node_id(nullptr), 0xffffffffu);
  EXPECT_EQ(tandrel_node_kind(nullptr), 0);
  EXPECT_EQ(tandrel_node_style(nullptr), 0);
  EXPECT_EQ(tandrel_node_value(nullptr, &len), nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(tandrel_node_tag(nullptr, nullptr), nullptr);
  EXPECT_EQ(tandrel_node_anchor(nullptr, nullptr), nullptr);
  EXPECT_EQ(tandrel_node_tag_id(nullptr), TANDREL_TAG_OTHER);
  EXPECT_EQ(tandrel_node_alias_target(nullptr), nullptr);
  int out = 5;
  EXPECT_EQ(tandrel_node_bool(nullptr, &out), TANDREL_ERR_ARG);
  int64_t i = 5;
  EXPECT_EQ(tandrel_node_int(nullptr, &i), TANDREL_ERR_ARG);
  double f = 5;
  EXPECT_EQ(tandrel_node_float(nullptr, &f), TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_node_seq_count(nullptr), 0u);
  EXPECT_EQ(tandrel_node_seq_at(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_node_children(nullptr, nullptr, 0), 0u);
  EXPECT_EQ(tandrel_node_map_count(nullptr), 0u);
  EXPECT_EQ(tandrel_node_map_at(nullptr, 0, nullptr, nullptr), -1);
  EXPECT_EQ(tandrel_node_map_get(nullptr, "a", 1), nullptr);
  EXPECT_EQ(out, 5);

  // A handle whose index lies beyond the store is invalid too.
  tandrel_document *doc = tandrel_document_new();
  tandrel_node fake{doc, 3};
  EXPECT_EQ(tandrel_node_kind(&fake), 0);
  EXPECT_EQ(tandrel_node_tag_id(&fake), TANDREL_TAG_OTHER);
  EXPECT_EQ(tandrel_node_id(&fake), 3u);
  tandrel_document_free(doc);
}

TEST(NodeRead, KeyLookupTable) {
  DT_NEED_ENGINE();
  Doc d("a: 1\n"
        "a: 2\n"
        "\"\": empty key\n"
        "? [1]\n: sequence key\n"
        "b: &k kv\n"
        "*k : alias key\n"
        "\"n\\0ul\": nul\n"
        "'1': quoted one\n");
  tandrel_node *root = d.root();
  ASSERT_NE(root, nullptr);
  struct Row {
    std::string key;
    const char *want; // value text, or null for no match
  } rows[] = {
      {"a", "1"},        // duplicates: the first wins
      {"", "empty key"}, // length 0 finds the empty key
      {"[1]", nullptr},  // a sequence key never matches
      {"kv", nullptr},   // nor an alias key, by its target's text
      {"k", nullptr},    // or by its name
      {std::string("n\0ul", 4), "nul"},
      {"n", nullptr},
      {"1", "quoted one"}, // keys compare as bytes, style aside
      {"b", "kv"},
      {"zz", nullptr},
  };
  for (int pass = 0; pass < 2; pass++) { // first builds the index, then probes
    for (const Row &r : rows) {
      tandrel_node *v = get(root, r.key);
      if (!r.want) {
        EXPECT_EQ(v, nullptr) << r.key;
      } else {
        ASSERT_NE(v, nullptr) << r.key;
        EXPECT_EQ(value_of(v), r.want) << r.key;
      }
    }
  }
  EXPECT_EQ(tandrel_node_map_get(root, nullptr, 0), nullptr);
  EXPECT_EQ(get(get(root, "b"), "x"), nullptr); // not a mapping
}

TEST(NodeRead, ProbesWrapAroundAndMissesDoNotScan) {
  DT_NEED_ENGINE();
  // Four keys whose hashes all land on the last of the 8 slots: every
  // insertion and lookup wraps around.
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < 4; i++) {
    std::string k = "k" + std::to_string(i);
    uint32_t h = tdr_view_hash(reinterpret_cast<const uint8_t *>(k.data()), k.size()) | 1;
    if ((h & 7) == 7) keys.push_back(k);
  }
  std::string text;
  for (size_t i = 0; i < keys.size(); i++) text += keys[i] + ": " + std::to_string(i) + "\n";
  Doc d(text);
  tandrel_node *root = d.root();
  for (size_t i = 0; i < keys.size(); i++)
    EXPECT_EQ(value_of(get(root, keys[i])), std::to_string(i)) << keys[i];
  // A clean miss in a built index answers without scanning: rename a key
  // behind the index's back; a scan would find the new name, the probe
  // does not (its slot holds the old hash).
  tdr_dom *s = d.store();
  const tdr_dom_node &m = s->nodes[tandrel_node_id(root)];
  tdr_dom_node &k0 = s->nodes[m.first_child];
  tdr_strref original = k0.value;
  std::string renamed = "absent";
  ASSERT_EQ(dom_str_in(s, dt::sp(renamed), 0, &k0.value), 0);
  EXPECT_EQ(get(root, renamed), nullptr); // a scan would have found it
  EXPECT_EQ(value_of(get(root, keys[1])), "1");
  k0.value = original;
  EXPECT_EQ(value_of(get(root, keys[0])), "0");
}

// Walks every child of a collection by position and by the children list;
// both must agree.
void expect_positions_match_list(tandrel_node *n) {
  uint64_t count = tandrel_node_children(n, nullptr, 0);
  std::vector<tandrel_node *> kids(count);
  ASSERT_EQ(tandrel_node_children(n, kids.data(), count), count);
  if (tandrel_node_kind(n) == TANDREL_NODE_SEQUENCE) {
    ASSERT_EQ(tandrel_node_seq_count(n), count);
    for (uint64_t i = 0; i < count; i++)
      EXPECT_EQ(tandrel_node_id(tandrel_node_seq_at(n, i)), tandrel_node_id(kids[i]));
    EXPECT_EQ(tandrel_node_seq_at(n, count), nullptr);
  } else {
    ASSERT_EQ(tandrel_node_map_count(n) * 2u, count);
    for (uint64_t i = 0; i < count / 2; i++) {
      tandrel_node *k = nullptr, *v = nullptr;
      ASSERT_EQ(tandrel_node_map_at(n, i, &k, &v), 0);
      EXPECT_EQ(tandrel_node_id(k), tandrel_node_id(kids[2 * i]));
      EXPECT_EQ(tandrel_node_id(v), tandrel_node_id(kids[2 * i + 1]));
    }
    EXPECT_EQ(tandrel_node_map_at(n, count / 2, nullptr, nullptr), -1);
  }
  for (tandrel_node *k : kids) {
    int kind = tandrel_node_kind(k);
    if (kind == TANDREL_NODE_SEQUENCE || kind == TANDREL_NODE_MAPPING)
      expect_positions_match_list(k);
  }
}

TEST(NodeRead, PositionsMatchTheChildLists) {
  DT_NEED_ENGINE();
  Doc d("- [a, b, c]\n- {x: 1, y: [2, 3]}\n- []\n- {}\n- scalar\n");
  tandrel_node *root = d.root();
  expect_positions_match_list(root);
  // Positions are compared in 64 bits: 2^32 does not wrap to 0.
  EXPECT_EQ(tandrel_node_seq_at(root, uint64_t{1} << 32), nullptr);
  tandrel_node *m = tandrel_node_seq_at(root, 1);
  EXPECT_EQ(tandrel_node_map_at(m, uint64_t{1} << 31, nullptr, nullptr), -1);
  EXPECT_EQ(tandrel_node_map_at(m, (uint64_t{1} << 63) + 1, nullptr, nullptr), -1);
  // Wrong kinds.
  EXPECT_EQ(tandrel_node_seq_at(m, 0), nullptr);
  EXPECT_EQ(tandrel_node_map_at(root, 0, nullptr, nullptr), -1);
  EXPECT_EQ(tandrel_node_seq_count(m), 0u);
  EXPECT_EQ(tandrel_node_map_count(root), 0u);
  tandrel_node *sc = tandrel_node_seq_at(root, 4);
  tandrel_node *out[2] = {nullptr, nullptr};
  EXPECT_EQ(tandrel_node_children(sc, out, 2), 0u);
  EXPECT_EQ(out[0], nullptr);
  // children() with a small cap writes only cap handles.
  tandrel_node *three[3] = {nullptr, nullptr, reinterpret_cast<tandrel_node *>(1)};
  EXPECT_EQ(tandrel_node_children(m, three, 2), 4u);
  EXPECT_NE(three[1], nullptr);
  EXPECT_EQ(three[2], reinterpret_cast<tandrel_node *>(1));
}

TEST(NodeRead, PositionsInAnyOrderMatchTheChildLists) {
  DT_NEED_ENGINE();
  // A sequence and a mapping whose children cross handle pages (each item
  // holds a few nodes, the whole over a thousand), read in orders that use
  // the walk hint, miss it and restart it, and with only the key or only
  // the value asked for.
  std::string text = "s:\n";
  for (int i = 0; i < 300; i++) text += "  - [" + std::to_string(i) + ", x]\n";
  text += "m:\n";
  for (int i = 0; i < 150; i++) text += "  k" + std::to_string(i) + ": [v, w]\n";
  Doc d(text);
  tandrel_node *root = d.root();
  tandrel_node *seq = tandrel_node_map_get(root, "s", 1);
  tandrel_node *map = tandrel_node_map_get(root, "m", 1);
  ASSERT_EQ(tandrel_node_seq_count(seq), 300u);
  ASSERT_EQ(tandrel_node_map_count(map), 150u);
  std::vector<tandrel_node *> items(300), pairs(300);
  ASSERT_EQ(tandrel_node_children(seq, items.data(), items.size()), 300u);
  ASSERT_EQ(tandrel_node_children(map, pairs.data(), pairs.size()), 300u);
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < 150; i++) order.push_back(i); // forward
  for (uint64_t i = 150; i-- > 0;) order.push_back(i);   // backward
  for (uint64_t i : {0, 1, 1, 2, 7, 8, 3, 149, 0, 148, 149}) order.push_back(i);
  for (int pass = 0; pass < 2; pass++)
    for (uint64_t i : order) {
      const uint64_t j = pass ? 299 - i : i;
      EXPECT_EQ(tandrel_node_seq_at(seq, j), items[j]) << j;
      tandrel_node *k = nullptr, *v = nullptr;
      ASSERT_EQ(tandrel_node_map_at(map, i, &k, &v), 0) << i;
      EXPECT_EQ(k, pairs[2 * i]) << i;
      EXPECT_EQ(v, pairs[2 * i + 1]) << i;
      k = v = nullptr;
      ASSERT_EQ(tandrel_node_map_at(map, i, pass ? &k : nullptr, pass ? nullptr : &v), 0);
      EXPECT_EQ(pass ? k : v, pairs[2 * i + (pass ? 0 : 1)]) << i;
    }
}

TEST(NodeRead, NestedIndexedWalksStayLinear) {
  DT_NEED_ENGINE();
  // 200 rows of 50 cells, walked row by row, cell by cell. With one shared
  // positional cache every access would rebuild it (10000 rebuilds); with
  // one per collection the walk builds 201 caches. Allocator calls count
  // the builds (each is at most a few allocations) and handle pages (one
  // per 256 nodes reached, made in the first pass).
  const int rows = 200, cols = 50;
  std::string text;
  for (int r = 0; r < rows; r++) {
    text += "- [";
    for (int c = 0; c < cols; c++) text += (c ? ", " : "") + std::to_string(c);
    text += "]\n";
  }
  std::string maps;
  for (int r = 0; r < rows; r++) {
    maps += "- {";
    for (int c = 0; c < cols; c++) maps += (c ? ", k" : "k") + std::to_string(c) + ": v";
    maps += "}\n";
  }
  for (const std::string *t : {&text, &maps}) {
    dt::Counting c;
    Doc d(*t, false, c.get());
    tandrel_node *root = d.root();
    ASSERT_NE(root, nullptr);
    const long handles = 1 + rows + 2L * rows * cols * 2;
    const long bound = 3 * (rows + 1) + 2 + handles / 1024 + 2;
    for (int pass = 0; pass < 2; pass++) {
      long before = c.calls;
      for (int r = 0; r < rows; r++) {
        tandrel_node *row = tandrel_node_seq_at(root, r);
        for (int col = 0; col < cols; col++) {
          if (t == &text) {
            uint64_t len;
            const char *v = tandrel_node_value(tandrel_node_seq_at(row, col), &len);
            ASSERT_EQ(std::string(v, len), std::to_string(col));
          } else {
            tandrel_node *k, *v;
            ASSERT_EQ(tandrel_node_map_at(row, col, &k, &v), 0);
            ASSERT_EQ(value_of(k), "k" + std::to_string(col));
          }
        }
      }
      long spent = c.calls - before;
      // The second pass finds every cache built: no more than handle pages.
      EXPECT_LE(spent, pass == 0 ? bound : handles / 1024 + 2) << "pass " << pass;
    }
  }
}

TEST(NodeRead, FailedIndexAllocationsAnswerAndAreRetried) {
  DT_NEED_ENGINE();
  dt::Counting c;
  // More items than a list that is simply walked, so that positional reads
  // go through the cache.
  Doc d("items: [a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r]\n"
        "keys: {x: 1, y: 2}\nshort: [s, t]\n",
        false, c.get());
  tandrel_node *root = d.root();
  tandrel_node *items = get(root, "items");
  tandrel_node *keys = get(root, "keys");
  ASSERT_NE(items, nullptr);
  ASSERT_NE(keys, nullptr);
  // Fail every allocation for a while: answers come from walking the
  // lists (handles still come from the pool's current block).
  c.fail_at = c.calls + 1;
  c.fail_all = true;
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(value_of(tandrel_node_seq_at(items, i)), std::string(1, "abcd"[i]));
  EXPECT_EQ(value_of(get(keys, "y")), "2");
  EXPECT_EQ(get(keys, "z"), nullptr);
  tandrel_node *k = nullptr, *v = nullptr;
  EXPECT_EQ(tandrel_node_map_at(keys, 1, &k, &v), 0);
  EXPECT_EQ(value_of(v), "2");
  // Memory is back: the next calls build the indexes (they allocate).
  c.fail_at = 0;
  long before = c.calls;
  EXPECT_EQ(value_of(tandrel_node_seq_at(items, 2)), "c");
  EXPECT_GT(c.calls, before);
  before = c.calls;
  EXPECT_EQ(value_of(get(keys, "x")), "1");
  EXPECT_GT(c.calls, before);
  before = c.calls;
  EXPECT_EQ(value_of(tandrel_node_seq_at(items, 3)), "d");
  EXPECT_EQ(value_of(get(keys, "y")), "2");
  EXPECT_EQ(c.calls, before); // built once, then reused
  // A short list is read by walking it: no cache, no allocation beyond
  // the handle.
  tandrel_node *shortlist = get(root, "short");
  ASSERT_NE(shortlist, nullptr);
  c.fail_at = c.calls + 1;
  c.fail_all = true;
  EXPECT_EQ(value_of(tandrel_node_seq_at(shortlist, 1)), "t");
  c.fail_at = 0;
}

TEST(NodeRead, BoolReadsTheTruthOfTheResolvedWord) {
  DT_NEED_ENGINE();
  struct Row {
    const char *text;
    bool compat;
    int status, value; // value -1: out untouched
  } rows[] = {
      {"TRUE", false, 0, 1},
      {"false", false, 0, 0},
      {"off", true, 0, 0},
      {"yes", true, 0, 1},
      {"tRUE", true, 0, 1}, // resolves as bool: its truth, as written out
      {"oN", true, 0, 1},
      {"nO", true, 0, 0},
      {"!!bool yEs", false, 0, 1},
      {"yes", false, 1, -1},       // str under the core schema
      {"!!bool yes", false, 0, 1}, // the word list holds yes
      {"!!bool maybe", false, 0, 0},
      {"\"true\"", false, 1, -1}, // quoted: str
      {"1", false, 1, -1},
  };
  for (const Row &r : rows) {
    Doc d(r.text, r.compat);
    int out = -1;
    EXPECT_EQ(tandrel_node_bool(d.root(), &out), r.status) << r.text;
    EXPECT_EQ(out, r.value) << r.text;
  }
  Doc d("true");
  EXPECT_EQ(tandrel_node_bool(d.root(), nullptr), TANDREL_ERR_ARG);
}

TEST(NodeRead, NumbersFollowTheStoresSchema) {
  DT_NEED_ENGINE();
  struct Row {
    const char *text;
    bool compat;
    int status;
    int64_t value;
  } ints[] = {
      {"012", false, 0, 12},
      {"09", false, 0, 9},
      {"-007", false, 0, -7},
      {"0x1F", false, 0, 31},
      {"-0o17", false, 0, -15},
      {"012", true, 0, 10},
      {"09", true, 1, 0},
      {"1_000", true, 0, 1000},
      {"\"12\"", false, 1, 0},
      {"!!int 0b101", false, 0, 5},
      {"1.5", false, 1, 0},
      {"99999999999999999999", false, 1, 0},
      // Around the eight-digits-a-step road: 8, 16, 18 and 19 digits,
      // signs, a separator inside a group of eight, leading zeros.
      {"12345678", false, 0, 12345678},
      {"+1234567890123456", false, 0, 1234567890123456},
      {"-123456789012345678", false, 0, -123456789012345678},
      {"1234567890123456789", false, 0, 1234567890123456789},
      {"-9223372036854775808", false, 0, INT64_MIN},
      {"9223372036854775808", false, 1, 0},
      {"1234567_8", true, 0, 12345678},
      {"0012345678", false, 0, 12345678},
      {"00000007", true, 0, 7},
      // The last one to seven digits after the groups of eight, with a
      // sign before them and a separator among them.
      {"123456789", false, 0, 123456789},
      {"-12345678901", false, 0, -12345678901},
      {"1234567890_12", true, 0, 123456789012},
      {"12345678901234567", false, 0, 12345678901234567},
  };
  for (const Row &r : ints) {
    Doc d(r.text, r.compat);
    int64_t out = -42;
    EXPECT_EQ(tandrel_node_int(d.root(), &out), r.status) << r.text;
    EXPECT_EQ(out, r.status == 0 ? r.value : -42) << r.text;
  }
  struct FRow {
    const char *text;
    int status;
    double value;
  } floats[] = {
      {"1.5", 0, 1.5},
      {"-2e3", 0, -2000.0},
      {"1e309", 0, HUGE_VAL},
      {".inf", 0, HUGE_VAL},
      {"!!float 3", 0, 3.0},
      // Integers read as their nearest double, 64 bits or not.
      {"12", 0, 12.0},
      {"0x1F", 0, 31.0},
      {"-0o17", 0, -15.0},
      {"99999999999999999999", 0, 1e20},
      {"-18446744073709551617", 0, -18446744073709551617.0},
      {"0x1FFFFFFFFFFFFFFFFF", 1, 0},
      {"\"12\"", 1, 0},
      {"true", 1, 0},
  };
  for (const FRow &r : floats) {
    Doc d(r.text);
    double out = -42;
    EXPECT_EQ(tandrel_node_float(d.root(), &out), r.status) << r.text;
    EXPECT_EQ(out, r.status == 0 ? r.value : -42) << r.text;
  }
  {
    Doc octal("012", true); // the compatibility schema's octal reading
    double out = 0;
    EXPECT_EQ(tandrel_node_float(octal.root(), &out), 0);
    EXPECT_EQ(out, 10.0);
  }
  Doc d("1");
  EXPECT_EQ(tandrel_node_int(d.root(), nullptr), TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_node_float(d.root(), nullptr), TANDREL_ERR_ARG);
}

TEST(NodeRead, TypedReadsAndNavigationLookThroughAliases) {
  DT_NEED_ENGINE();
  Doc d("i: &i 42\nf: &f 2.5\nb: &b yes\nm: &m {k: v, n: [1, *i]}\ns: &s [x, y]\n"
        "ai: *i\naf: *f\nab: *b\nam: *m\nas: *s\n",
        true);
  tandrel_node *root = d.root();
  auto get = [&](const char *k) { return tandrel_node_map_get(root, k, std::strlen(k)); };
  int64_t i = 0;
  double f = 0;
  int b = 0;
  EXPECT_EQ(tandrel_node_kind(get("ai")), TANDREL_NODE_ALIAS);
  EXPECT_EQ(tandrel_node_int(get("ai"), &i), 0);
  EXPECT_EQ(i, 42);
  EXPECT_EQ(tandrel_node_float(get("ai"), &f), 0);
  EXPECT_EQ(f, 42.0);
  EXPECT_EQ(tandrel_node_float(get("af"), &f), 0);
  EXPECT_EQ(f, 2.5);
  EXPECT_EQ(tandrel_node_bool(get("ab"), &b), 0);
  EXPECT_EQ(b, 1);
  tandrel_node *am = get("am");
  EXPECT_EQ(tandrel_node_map_count(am), 2u);
  EXPECT_EQ(value_of(tandrel_node_map_get(am, "k", 1)), "v");
  tandrel_node *key = nullptr, *value = nullptr;
  ASSERT_EQ(tandrel_node_map_at(am, 0, &key, &value), 0);
  EXPECT_EQ(value_of(key), "k");
  // An alias inside the aliased mapping is followed too.
  EXPECT_EQ(tandrel_node_int(tandrel_node_seq_at(tandrel_node_map_get(am, "n", 1), 1), &i), 0);
  EXPECT_EQ(i, 42);
  tandrel_node *as = get("as");
  EXPECT_EQ(tandrel_node_seq_count(as), 2u);
  EXPECT_EQ(value_of(tandrel_node_seq_at(as, 1)), "y");
  // The children list is the tree as written: an alias has none.
  EXPECT_EQ(tandrel_node_children(as, nullptr, 0), 0u);
}

TEST(NodeRead, OneHandlePerNodeKeepsRepeatedReadsInBoundedMemory) {
  DT_NEED_ENGINE();
  Doc d("a: 1\nb: [x, y]\nc: 3\n");
  tandrel_node *root = d.root();
  tandrel_node *first = tandrel_node_map_get(root, "b", 1);
  for (int k = 0; k < 200000; k++) ASSERT_EQ(tandrel_node_map_get(root, "b", 1), first);
  EXPECT_EQ(tandrel_document_root(d.r.doc, 0), root);
  tandrel_node *kids[6];
  ASSERT_EQ(tandrel_node_children(root, kids, 6), 6u);
  EXPECT_EQ(kids[3], first);
  EXPECT_EQ(tandrel_node_seq_at(first, 1), tandrel_node_seq_at(first, 1));
}

TEST(NodeRead, HandlesOutliveManyBlocks) {
  DT_NEED_ENGINE();
  Doc d("[1, 2, 3]");
  tandrel_node *root = d.root();
  std::vector<tandrel_node *> hs;
  for (int i = 0; i < 5000; i++) hs.push_back(tandrel_node_seq_at(root, i % 3));
  for (int i = 0; i < 5000; i++) {
    ASSERT_NE(hs[i], nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(hs[i]) % 16, 0u);
    EXPECT_EQ(value_of(hs[i]), std::to_string(i % 3 + 1));
  }
}

} // namespace
