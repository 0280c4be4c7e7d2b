// The flow classifier and the flow shortcut: what is recorded and what is
// left to the engine, the depth budget, rollback, and the property that
// whatever the classifier records the materialiser builds, with the store
// pre-sized exactly.
#include <gtest/gtest.h>

#include <random>

#include "ytape/ytape_format.h"
#include "ytape/ytape_read.h"
#include "ytape/ytape_write.h"
#include "ytape_test_util.h"

namespace {

struct Tape {
  tdr_ytape *t;
  std::string text;
  explicit Tape(std::string s) : t(yt_tape_create(&tdr_sys_allocator)), text(std::move(s)) {
    yt_tape_reset(t, bytes(), text.size(), 64);
  }
  ~Tape() { yt_tape_free(t); }
  const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(text.data()); }
  tdr_ytape *operator->() { return t; }
  int classify(uint64_t start, uint32_t max_depth = 1000, uint64_t *close = nullptr,
               tdr_span anchor = {nullptr, 0}, tdr_span tag = {nullptr, 0}, uint32_t id = 0) {
    uint64_t c = 0;
    return yt_flow_classify_record(t, bytes(), start, text.size(), anchor, tag, id, max_depth,
                                   close ? close : &c);
  }
};

std::string numbers(int n) {
  std::string s = "[";
  for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i % 10);
  return s + "]";
}

// Builds a store from the tape; null when the build fails.
tdr_dom *build(tdr_ytape *t) {
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  s->schema = &tdr_schema_core12;
  if (dom_from_ytape(s, t) != 0) {
    tdr_dom_destroy(s);
    return nullptr;
  }
  return s;
}

TEST(YtapeFlow, ShortAndLongCollectionsAreRecordedWhole) {
  for (int n : {10, 33, 40, 100}) { // 3 bytes an entry: both sides of 256 bytes
    Tape t(numbers(n) + "\n");
    uint64_t close = 0;
    ASSERT_EQ(t.classify(0, 1000, &close), 1) << n;
    EXPECT_EQ(close, t.text.size() - 2);
    EXPECT_EQ(t->count, 2u); // header and position word
    EXPECT_EQ(t->words[1], (uint64_t{t.text.size()} << 32) | 0);
    EXPECT_EQ(t->nodes, static_cast<uint64_t>(n) + 1);
    ASSERT_EQ(yt_on_flow_commit(t.t), 1);
  }
}

TEST(YtapeFlow, WhatTheWalkerRefusesGoesToTheEngine) {
  const char *const texts[] = {
      "[1, 2, x]",        // a plain word
      "[1,\t2]",          // a TAB stops the walk
      "[1, 2,]",          // trailing comma
      "{\"a\": 1, b: 2}", // a plain key
      "['a']",            // single quotes
      "[1, 2",            // never closed
      "{1:2}",
      "{1 :2}", // YAML reads one plain scalar
      "{true:\"x\"}",
      "{-1:-1}",
  };
  for (const char *text : texts) {
    Tape t(text);
    EXPECT_EQ(t.classify(0), 0) << text;
    EXPECT_EQ(t->count, 0u) << text;
  }
  // Past the short walk the same rules hold.
  Tape tab(numbers(120).insert(300, "\t"));
  EXPECT_EQ(tab.classify(0), 0);
  // Non-string keys with a separate colon, or a collection right after it,
  // read the same in YAML and JSON.
  for (const char *text : {"{1: 2}", "{1 : 2}", "{1:[2]}", "{true:{}}", "{1:\n 2}"}) {
    Tape t(text);
    EXPECT_EQ(t.classify(0), 1) << text;
  }
}

// Beyond 256 bytes the whole collection is walked again in one pass; it
// counts what the token walk would count, stops at the collection's
// closer inside YAML text, and leaves non-string keys to the engine.
TEST(YtapeFlow, LongRoadCountsNodesEscapesAndDepth) {
  std::string escaped = "[";
  for (int i = 0; i < 40; i++) escaped += "\"a\\nb\", ";
  escaped += "[[{\"k\": []}]]]";
  ASSERT_GT(escaped.size(), 256u);
  Tape t(escaped + "\nnext: 1\n");
  uint64_t close = 0;
  ASSERT_EQ(t.classify(0, 1000, &close), 1);
  EXPECT_EQ(close, escaped.size() - 1);
  EXPECT_EQ(t->nodes, 1u + 40 + 5); // the collection, 40 strings, [ [ { "k" [
  EXPECT_EQ(t->arena_bytes, 40u * 4);
  ASSERT_EQ(yt_on_flow_commit(t.t), 1);
  // Depth: five levels here, against the budget.
  Tape shallow(escaped);
  EXPECT_EQ(shallow.classify(0, 4), 0);
  Tape enough(escaped);
  EXPECT_EQ(enough.classify(0, 5), 1);
  // A number key past the short walk: the engine's.
  Tape key("{\"p\": " + numbers(120) + ", 1: 2}");
  EXPECT_EQ(key.classify(0), 0);
}

TEST(YtapeFlow, LongKeysAreRecorded) {
  // Keys of flow mappings have no length limit.
  for (int body : {1022, 1023, 5000}) {
    for (int pad : {0, 300}) { // the key inside and beyond the short walk
      std::string text = "{" + std::string(pad ? "\"p\": " + numbers(pad / 3) + ", " : "") +
                         "\"" + std::string(body, 'k') + "\": 1}";
      Tape t(text);
      EXPECT_EQ(t.classify(0), 1) << body << " " << pad;
    }
  }
}

TEST(YtapeFlow, RollbackLeavesNoWordBehind) {
  Tape t("k: [1, 2, \"x\\n\"]: v\n");
  ASSERT_EQ(yt_w_simple(t.t, TANDREL_EVENT_STREAM_START), 0);
  const uint32_t before = t->count;
  const uint64_t nodes = t->nodes, arena = t->arena_bytes;
  uint64_t close = 0;
  ASSERT_EQ(yt_on_flow_build(t.t, t.bytes(), 3, t.text.size(), 1, 0, nullptr, 0, nullptr, 0, 0,
                             1000, &close),
            1);
  EXPECT_GT(t->count, before);
  EXPECT_GT(t->arena_bytes, arena); // the escaped string is decoded in the arena
  yt_on_flow_rollback(t.t);
  EXPECT_EQ(t->count, before);
  EXPECT_EQ(t->nodes, nodes);
  EXPECT_EQ(t->arena_bytes, arena);
  EXPECT_EQ(yt_on_flow_commit(t.t), -1); // nothing left to commit
}

// One budget: a collection may open only the levels that remain below the
// engine's limit and the tape's 1000, and whatever is recorded builds.
TEST(YtapeFlow, DepthBudgetIsAbsolute) {
  struct Case {
    int open;      // block mappings open around the collection
    int levels;    // levels of the collection
    uint32_t room; // what the engine says remains
    int want;
  } cases[] = {
      {900, 150, 100, 0}, {900, 100, 100, 1}, {900, 101, 1000, 0}, {900, 100, 1000, 1},
      {0, 5, 5, 1},       {0, 6, 5, 0},       {999, 1, 1000, 1},   {10, 257, 990, 0},
      {10, 256, 990, 1}, // the walker keeps 256 levels
  };
  for (const Case &c : cases) {
    std::string keys;
    for (int i = 0; i < c.open; i++) keys += "k:";
    Tape t(keys + std::string(c.levels, '[') + std::string(c.levels, ']'));
    ASSERT_EQ(yt_w_simple(t.t, TANDREL_EVENT_DOCUMENT_START), 0);
    for (int i = 0; i < c.open; i++) ASSERT_EQ(yt_w_open(t.t, yt::sp("k")), 0);
    int r = t.classify(2 * c.open, c.room);
    EXPECT_EQ(r, c.want) << c.open << " + " << c.levels << " room " << c.room;
    if (r != 1) continue;
    ASSERT_EQ(yt_on_flow_commit(t.t), 1);
    EXPECT_LE(t->flow_depth_limit, 1000u);
    // Close the block mappings: each `k` key gets the next level as value.
    for (int i = 0; i < c.open; i++) {
      tdr_event e{};
      e.kind = TANDREL_EVENT_MAPPING_END;
      ASSERT_EQ(yt_on_event(t.t, &e), 0);
    }
    tdr_dom *s = build(t.t);
    ASSERT_NE(s, nullptr) << c.open << " + " << c.levels;
    EXPECT_EQ(s->node_count, t->nodes);
    tdr_dom_destroy(s);
  }
}

TEST(YtapeFlow, PropertiesTravelWithTheRecord) {
  Tape t("k: &anchor !tag {\"a\": [1, 2]}\n");
  tdr_span anchor = yt::sp(std::string_view(t.text).substr(4, 6));
  const std::string tag = "!tag"; // expanded tags live outside the text
  ASSERT_EQ(yt_w_simple(t.t, TANDREL_EVENT_DOCUMENT_START), 0);
  ASSERT_EQ(yt_w_open(t.t, yt::sp(std::string_view(t.text).substr(0, 1))), 0);
  ASSERT_EQ(t.classify(16, 1000, nullptr, anchor, yt::sp(tag), 0x1234567), 1);
  ASSERT_EQ(yt_on_flow_commit(t.t), 1);
  tdr_event end{};
  end.kind = TANDREL_EVENT_MAPPING_END;
  ASSERT_EQ(yt_on_event(t.t, &end), 0);
  // Header: tag elsewhere (bit 1), anchor in the text (bit 2), id word.
  uint32_t at = 2;
  yt_rec r;
  ASSERT_EQ(yt_next(t.t, &at, &r), 1);
  ASSERT_EQ(r.kind, YT_FLOW);
  EXPECT_EQ(r.head & 0x1f, YT_F_TAG_OUT | YT_F_ANCHOR_IN | YT_F_ID_WORD);
  EXPECT_EQ(r.anchor_id, 0x1234567u);
  // The store limits anchor ids by the text length: build with a tape that
  // names a small id instead.
  t->words[2] = (t->words[2] & ~(YT_ID_BITS | YT_F_ID_WORD)) | (uint64_t{3} << 32);
  t->words[t->count - 4] = t->words[t->count - 3]; // drop the id word
  t->words[t->count - 3] = t->words[t->count - 2];
  t->words[t->count - 2] = t->words[t->count - 1];
  t->count--;
  tdr_dom *s = build(t.t);
  ASSERT_NE(s, nullptr);
  const tdr_dom_node &m = s->nodes[2];
  EXPECT_EQ(dom_kind(m), TDR_NODE_MAPPING);
  EXPECT_TRUE(m.flags & TDR_NF_FLOW);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(dom_str_ptr(s, m.tag)), m.tag.len),
            tag);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(dom_str_ptr(s, m.anchor)),
                        m.anchor.len),
            "anchor");
  EXPECT_FALSE(m.anchor.pos & TDR_STR_ARENA); // referenced in the text
  EXPECT_EQ(s->anchors[2], 2u);               // id 3 names the collection
  tdr_dom_destroy(s);
}

TEST(YtapeFlow, ShortcutTakesWholeDocumentCollectionsOnly) {
  struct Case {
    const char *text;
    int want;
  } cases[] = {
      {"[1, 2]\n", 1},
      {" \t\r\n{\"a\": 1}\r\n\t ", 1},
      {"[]", 1},
      {"[1, 2] # c\n", 0},
      {"[1, 2]\n---\n", 0},
      {"[1, 2]\n...\n", 0},
      {"", 0},
      {"  \n", 0},
      {"# c\n[1]", 0},
      {"a: [1]", 0},
      {"[1, 2", 0},
      {"[1, x]", 0},
      {"[1]: 2\n", 0},
  };
  for (const Case &c : cases) {
    Tape t(c.text);
    EXPECT_EQ(yt_flow_shortcut(t.t, 1000), c.want) << c.text;
    if (c.want) {
      EXPECT_EQ(t->doc_count, 1) << c.text;
      EXPECT_EQ(t->flow_pending, 0u);
      EXPECT_EQ(t->count, 6u); // stream, document, flow (2), document, stream
      tdr_dom *s = build(t.t);
      ASSERT_NE(s, nullptr) << c.text;
      EXPECT_EQ(s->root_count, 1u);
      tdr_dom_destroy(s);
    } else {
      EXPECT_EQ(t->count, 0u) << c.text;
      EXPECT_EQ(t->doc_count, 0) << c.text;
    }
  }
  // The caller's nesting limit reaches the shortcut.
  Tape deep("[[[[]]]]");
  EXPECT_EQ(yt_flow_shortcut(deep.t, 3), 0);
  EXPECT_EQ(yt_flow_shortcut(deep.t, 4), 1);
}

// Random JSON-like collections, bent now and then (TABs, CR, long keys,
// deep nesting, sizes around 256 bytes): whenever the classifier records
// one, the materialiser builds it, with exactly the pre-sized node count
// and no more arena than counted.
TEST(YtapeFlow, WhatIsRecordedAlwaysBuilds) {
  std::mt19937_64 rng(42);
  auto below = [&](uint64_t n) { return rng() % n; };
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (below(depth > 20 ? 4 : 7)) {
    case 0: return "1";
    case 1: return "\"s\\u00e9\\n\"";
    case 2: return "\"" + std::string(below(3) ? below(8) : 1020 + below(5), 'x') + "\"";
    case 3: return below(2) ? "true" : "-2.5e-3";
    default: {
      bool map = below(2);
      std::string s = map ? "{" : "[";
      int n = static_cast<int>(below(5));
      for (int i = 0; i < n; i++) {
        if (i) s += below(10) ? ", " : (below(2) ? ",\r\n " : ",\t");
        if (map) s += value(99).front() == '"' ? value(99) + ": " : "\"k\": ";
        s += value(depth + 1);
      }
      return s + (map ? "}" : "]");
    }
    }
  };
  int recorded = 0;
  const long count = yt::env_count("YTAPE_FLOW_COUNT", 3000);
  for (long i = 0; i < count; i++) {
    std::string text = value(0);
    if (text[0] != '[' && text[0] != '{') continue;
    Tape t(text);
    int r = yt_flow_shortcut(t.t, 1000);
    ASSERT_GE(r, 0);
    if (r == 0) continue;
    recorded++;
    tdr_dom *s = build(t.t);
    ASSERT_NE(s, nullptr) << text;
    EXPECT_EQ(s->node_count, t->nodes) << text;
    EXPECT_LE(s->arena_len, t->arena_bytes) << text;
    tdr_dom_destroy(s);
  }
  EXPECT_GT(recorded, 100);
}

// A long JSON-shaped mapping inside YAML still has its keys checked for
// repeats, wherever the repeat stands; a long array without keys takes the
// one-pass walk.
TEST(YtapeFlow, LongRoadKeysAreCheckedForRepeats) {
  const std::string pad = "\"p\": [" + numbers(120) + "]";
  for (const std::string &body :
       {"{\"k\": 1, " + pad + ", \"k\": 2}", "{" + pad + ", \"k\": {\"x\": 1, \"x\": 2}}"}) {
    const std::string text = "a: " + body + "\nb: 1\n";
    int status = 0;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    EXPECT_EQ(doc, nullptr) << text;
    EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
    EXPECT_NE(std::string(tandrel_last_error(nullptr, nullptr)).find("duplicate key"),
              std::string::npos);
    tandrel_document_free(doc);
  }
  const std::string ok = "a: {\"k\": 1, " + pad + ", \"j\": 2}\nb: [" + numbers(120) + "]\n";
  int status = 0;
  tandrel_document *doc = tandrel_parse(ok.data(), ok.size(), &status);
  EXPECT_NE(doc, nullptr) << tandrel_last_error(nullptr, nullptr);
  tandrel_document_free(doc);
}

} // namespace

// White space between the tokens of a recorded collection, in runs of every
// length around the builder's 8- and 16-byte steps (spaces, line feeds, CR
// LF, up to the end of the text): the built store is the one of the same
// collection without it. A TAB after a long run still sends the collection
// to the engine.
TEST(YtapeFlow, WhiteSpaceRunsBuildAsWithout) {
  const std::string bare = "{\"a\":[1,true,\"x y\",{}],\"b\":null}";
  Tape plain(bare);
  ASSERT_EQ(yt_flow_shortcut(plain.t, 1000), 1);
  tdr_dom *want = build(plain.t);
  ASSERT_NE(want, nullptr);
  const std::string expected = yt::dump(want);
  tdr_dom_destroy(want);
  for (size_t n : {1, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 40}) {
    std::string ws;
    for (size_t i = 0; ws.size() < n; i++) ws += i % 5 == 3 ? "\r\n" : i % 3 ? " " : "\n";
    ws.resize(n);
    if (ws.back() == '\r') ws.back() = ' ';
    std::string text;
    for (char c : bare) {
      text += c;
      if (c == '{' || c == '[' || c == ',' || c == ':') text += ws;
      if (c == '}' || c == ']') text += ws;
    }
    text = ws + text;
    Tape t(text);
    ASSERT_EQ(yt_flow_shortcut(t.t, 1000), 1) << n;
    tdr_dom *s = build(t.t);
    ASSERT_NE(s, nullptr) << n;
    EXPECT_EQ(yt::dump(s), expected) << n;
    tdr_dom_destroy(s);
    Tape tab("[1," + ws + "\t2]");
    EXPECT_EQ(yt_flow_shortcut(tab.t, 1000), 0) << n;
  }
}
