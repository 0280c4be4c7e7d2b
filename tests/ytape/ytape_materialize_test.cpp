// Document from tape: hand-made tapes build the documented stores; damaged
// tapes (cut at any word, a header bit flipped, a string or position out of
// the text, a record the builder would decline) fail instead of building a
// wrong tree; texts from the engine's pool survive the pool; the store is
// pre-sized exactly; and a pending tape behaves as the document expects
// (built once, retried after a failure, freed unbuilt without leaks).
#include <gtest/gtest.h>

#include "ytape/ytape_format.h"
#include "ytape/ytape_read.h"
#include "ytape/ytape_write.h"
#include "ytape_test_util.h"

namespace {

// A tape over `text` holding exactly `words`.
struct HandTape {
  std::string text;
  tdr_ytape *t;
  HandTape(std::string s, const std::vector<uint64_t> &words)
      : text(std::move(s)), t(yt_tape_create(&tdr_sys_allocator)) {
    yt_tape_reset(t, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                  words.size() + 1);
    for (uint64_t w : words) yt_put(t, w);
  }
  ~HandTape() { yt_tape_free(t); }
};

struct Store {
  tdr_dom *s;
  int rc;
  explicit Store(const tdr_ytape *t, const tdr_schema *schema = &tdr_schema_core12)
      : s(tdr_dom_create(&tdr_sys_allocator)) {
    s->schema = schema;
    rc = dom_from_ytape(s, t);
  }
  ~Store() { tdr_dom_destroy(s); }
  std::string text(uint32_t n) const {
    tdr_strref r = s->nodes[n].value;
    return std::string(reinterpret_cast<const char *>(dom_str_ptr(s, r)), r.len);
  }
};

constexpr uint64_t kEmptyOol = 0xff00000000000000u;

const std::vector<uint64_t> kOneLine = {0x0100000000000001,
                                        0x0100000000000003,
                                        0x0200000000000007,
                                        kEmptyOol,
                                        0,
                                        0x050000000000000a,
                                        0x0000000100000000,
                                        0x0000000100000003,
                                        0x0200000000000008,
                                        kEmptyOol,
                                        0,
                                        0x0100000000000004,
                                        0x0100000000000002};

TEST(YtapeMaterialize, OneLineMappingTape) {
  HandTape t("a: 1\n", kOneLine);
  Store s(t.t);
  ASSERT_EQ(s.rc, 0);
  ASSERT_EQ(s.s->root_count, 1u);
  const tdr_dom_node &m = s.s->nodes[s.s->roots[0]];
  EXPECT_EQ(dom_kind(m), TDR_NODE_MAPPING);
  EXPECT_EQ(m.child_count, 2u);
  const tdr_dom_node &k = s.s->nodes[m.first_child];
  const tdr_dom_node &v = s.s->nodes[m.last_child];
  EXPECT_EQ(k.next_sibling, m.last_child);
  EXPECT_EQ(k.value.pos, 0u); // both refer to the input
  EXPECT_EQ(v.value.pos, 3u);
  EXPECT_EQ(k.tag_id, TDR_TAG_STR);
  EXPECT_EQ(v.tag_id, TDR_TAG_INT);
}

TEST(YtapeMaterialize, FlowRecordOfThreeNumbers) {
  const std::string text = "[1, 2.5, 3]";
  HandTape t(text, {0x0100000000000003, 0x0700000000000000, uint64_t{text.size()} << 32,
                    0x0100000000000004});
  t.t->flow_depth_limit = 1000;
  Store s(t.t);
  ASSERT_EQ(s.rc, 0);
  const tdr_dom_node &seq = s.s->nodes[s.s->roots[0]];
  EXPECT_EQ(dom_kind(seq), TDR_NODE_SEQUENCE);
  EXPECT_TRUE(seq.flags & TDR_NF_FLOW);
  ASSERT_EQ(seq.child_count, 3u);
  const uint8_t want[] = {TDR_TAG_INT, TDR_TAG_FLOAT, TDR_TAG_INT};
  uint32_t c = seq.first_child;
  for (uint8_t id : want) {
    EXPECT_EQ(s.s->nodes[c].tag_id, id);
    EXPECT_TRUE(s.s->nodes[c].flags & TDR_NF_PLAIN);
    c = s.s->nodes[c].next_sibling;
  }
}

TEST(YtapeMaterialize, EmptyTapes) {
  HandTape none("", {});
  Store a(none.t);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.s->root_count, 0u);
  HandTape stream("", {0x0100000000000001, 0x0100000000000002});
  Store b(stream.t);
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.s->root_count, 0u);
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  EXPECT_EQ(dom_from_ytape(s, nullptr), -1);
  EXPECT_EQ(dom_from_ytape(nullptr, none.t), -1);
  tdr_dom_destroy(s);
}

// Texts whose tapes use every record kind and both string forms.
const char *const kCorpus[] = {
    "a: 1\nb:\n  - x\n  - y\n  - &n z\nc: *n\nd: &m v\n",
    "- |\n  literal\n  text\n- >\n  folded\n  text\n- \"esc\\tped\"\n- 'single'\n",
    "k: !!str [1, {\"a\": \"b\\n\"}, x]\nj: &f {\"a\": [1, 2, 3, 4, 5, 6, 7, 8]}\nl: *f\n",
    "? complex\n: key\n--- !local\n[a, b: c]\n...\n---\nplain\n  folded\n",
    "{\"a\": [1, 2.5, \"x\"], \"b\": {\"c\": null}}\n",
};

// Runs the engine into a tape over `text`; the engine is kept for its pool.
struct EngineTape {
  std::string text; // the tape refers to it
  tdr_ytape *t = yt_tape_create(&tdr_sys_allocator);
  tdr_engine *e = yt::make_engine(yt::Options{});
  int rc;
  explicit EngineTape(std::string s) : text(std::move(s)) {
    const auto *b = reinterpret_cast<const uint8_t *>(text.data());
    yt_tape_reset(t, b, text.size(), 64);
    if (yt_flow_shortcut(t, 1000) == 1) {
      rc = 0;
      return;
    }
    tdr_sink sink;
    yt_sink_init(&sink, t);
    rc = engine_run_impl(e, b, text.size(), &sink, 1, 1);
  }
  ~EngineTape() {
    yt_tape_free(t);
    tdr_engine_destroy(e);
  }
};

// The record starts of a tape.
std::vector<uint32_t> boundaries(const tdr_ytape *t) {
  std::vector<uint32_t> out;
  uint32_t at = 0;
  yt_rec r;
  while (at < t->count) {
    out.push_back(at);
    if (yt_next(t, &at, &r) != 1) break;
  }
  out.push_back(t->count);
  return out;
}

TEST(YtapeMaterialize, CutTapesFail) {
  for (const char *text : kCorpus) {
    EngineTape et(text);
    ASSERT_EQ(et.rc, 0) << text;
    const uint32_t full = et.t->count;
    std::vector<uint32_t> starts = boundaries(et.t);
    ASSERT_EQ(starts.back(), full);
    // Where the document ends: after it, a cut tape is still whole.
    for (uint32_t cut = 1; cut < full; cut++) {
      et.t->count = cut;
      Store s(et.t);
      bool boundary = std::count(starts.begin(), starts.end(), cut) > 0;
      if (!boundary) {
        EXPECT_EQ(s.rc, -1) << text << " cut at word " << cut;
      } else if (s.rc == 0) {
        // A cut between records builds only when nothing was left open.
        EXPECT_EQ(s.s->depth, 0) << text << " cut at word " << cut;
      }
    }
    et.t->count = full;
    Store whole(et.t);
    EXPECT_EQ(whole.rc, 0) << text;
  }
}

TEST(YtapeMaterialize, DamagedRecordsFail) {
  const std::string text = "a: 1\n";
  struct Case {
    const char *what;
    size_t word;
    uint64_t value;
  } cases[] = {
      {"kind 0 header", 2, 0x0000000000000007},
      {"kind 8 header", 2, 0x0800000000000007},
      {"kind 0xff header", 2, 0xff00000000000007},
      {"simple event kind 5", 1, 0x0100000000000005},
      {"simple event with a stray bit", 1, 0x0100000000000103},
      {"general event kind 4", 2, 0x0200000000000004},
      {"general event with bit 24", 2, 0x0200000001000007},
      {"general event style 7", 2, 0x0200000000000077},
      {"pair shape 1", 5, 0x0500000000000009},
      {"pair with bit 7", 5, 0x050000000000008a},
      {"string word of kind 0x12", 6, 0x1200000100000000},
      {"span past the text", 7, 0x0000000200000004},
      {"out-of-line text with no address", 3, 0xff00000000000001},
  };
  for (const Case &c : cases) {
    std::vector<uint64_t> words = kOneLine;
    words[c.word] = c.value;
    HandTape t(text, words);
    Store s(t.t);
    EXPECT_EQ(s.rc, -1) << c.what;
  }
  // Flow positions outside the text, or not at a bracket.
  const std::string flow = "[1]";
  for (uint64_t pos :
       {uint64_t{4} << 32, (uint64_t{3} << 32) | 3, (uint64_t{3} << 32) | 1, uint64_t{0}}) {
    HandTape t(flow, {0x0100000000000003, 0x0700000000000000, pos, 0x0100000000000004});
    t.t->flow_depth_limit = 1000;
    Store s(t.t);
    EXPECT_EQ(s.rc, -1) << std::hex << pos;
  }
  // Compact forms carry no other bit.
  HandTape compact("x", {0x0100000000000003, YT_COMPACT_ITEM | 1, kEmptyOol, 0});
  EXPECT_EQ(Store(compact.t).rc, -1);
}

TEST(YtapeMaterialize, RecordsTheBuilderWouldDeclineFail) {
  // A `key:` opening beyond 1000 open collections.
  {
    std::string text = "k";
    std::vector<uint64_t> words = {0x0100000000000003};
    for (int i = 0; i < 1001; i++) words.push_back(yt_kind_word(YT_KEY) | yt_span_word(0, 1));
    HandTape t(text, words);
    Store s(t.t);
    EXPECT_EQ(s.rc, -1);
  }
  // A pair whose alias names an anchor this document does not have.
  {
    std::string text = "k: *a";
    HandTape t(text,
               {0x0100000000000003, 0x0200000000000007, kEmptyOol, 0,
                0x0500000100000003 | YT_P_IN_INPUT, yt_span_word(0, 1), yt_span_word(4, 1),
                0x0200000000000008, kEmptyOol, 0, 0x0100000000000004});
    Store s(t.t);
    EXPECT_EQ(s.rc, -1);
  }
  // A flow record whose text the builder does not accept as JSON.
  {
    std::string text = "[1, x]";
    HandTape t(text, {0x0100000000000003, 0x0700000000000000, uint64_t{text.size()} << 32,
                      0x0100000000000004});
    t.t->flow_depth_limit = 1000;
    EXPECT_EQ(Store(t.t).rc, -1);
  }
  // A mapping end that leaves a key without its value.
  {
    std::string text = "k";
    HandTape t(text, {0x0100000000000003, 0x0200000000000007, kEmptyOol, 0,
                      0x0300000000002800 | YT_S_IN_INPUT, yt_span_word(0, 1),
                      0x0200000000000008, kEmptyOol, 0, 0x0100000000000004});
    EXPECT_EQ(Store(t.t).rc, -1);
  }
}

TEST(YtapeMaterialize, TextsOutsideTheInputSurviveThePool) {
  const std::string text = "- |\n  literal\n  text\n- >\n  folded\n  text\n- \"esc\\tped\"\n"
                           "- plain\n  folded\n";
  yt::Result r = yt::tape_road(text); // the engine is gone, its pool is the document's
  ASSERT_NE(r.doc, nullptr);
  tdr_dom *s = tdr_doc_dom(r.doc); // builds, then releases the tape and the pool
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(r.doc->tape, nullptr);
  EXPECT_EQ(r.doc->tape_pool, nullptr);
  const char *const want[] = {"literal\ntext\n", "folded text\n", "esc\tped", "plain folded"};
  const tdr_dom_node &seq = s->nodes[s->roots[0]];
  uint32_t c = seq.first_child;
  for (const char *w : want) {
    ASSERT_NE(c, TDR_NONE);
    const tdr_dom_node &n = s->nodes[c];
    EXPECT_TRUE(n.value.pos & TDR_STR_ARENA) << w;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(dom_str_ptr(s, n.value)),
                          n.value.len),
              w);
    c = n.next_sibling;
  }
}

// The writers' figures are exact: the build makes exactly the counted
// nodes and never grows the node array or the arena.
TEST(YtapeMaterialize, PreSizingIsExact) {
  auto inputs = yt::suite_inputs();
  const bool with_suite = !inputs.empty(); // the test data may be absent
  for (const char *text : kCorpus) inputs.emplace_back("corpus", text);
  int checked = 0;
  for (const auto &[id, text] : inputs) {
    EngineTape et(text);
    if (et.rc != 0 || et.t->doc_count == 0) continue;
    Store s(et.t);
    ASSERT_EQ(s.rc, 0) << id;
    EXPECT_EQ(s.s->node_count, et.t->nodes) << id;
    EXPECT_EQ(s.s->node_cap, et.t->nodes < 64 ? 64u : et.t->nodes) << id;
    EXPECT_LE(s.s->arena_len, et.t->arena_bytes) << id;
    EXPECT_LE(s.s->arena_cap, et.t->arena_bytes < 256 ? 256u : 2 * et.t->arena_bytes) << id;
    checked++;
  }
  EXPECT_GT(checked, with_suite ? 100 : 4);
}

// Allocation failure at every step of a tape-road parse and of the
// materialisation: a clean failure (out of memory) or the right store,
// never a leak, and a failed build heals on the next access.
TEST(YtapeMaterialize, AllocationFailureAtEveryStep) {
  for (const char *text : kCorpus) {
    std::string want = [&] {
      yt::Result r = yt::tape_road(text);
      return yt::outcome(r);
    }();
    bool clean_run = false;
    for (long k = 1; !clean_run && k < 500; k++) {
      yt::Counting c;
      c.fail_at = k;
      yt::Options o;
      o.alloc = c.get();
      {
        yt::Result r = yt::tape_road(text, o);
        if (!r.doc) {
          // Allocations before the run leave the message alone; a failure
          // in the run says what it was.
          EXPECT_EQ(r.status, TANDREL_ERR_NOMEM) << text << " k=" << k;
          if (r.error.message[0]) {
            EXPECT_STREQ(r.error.message, "out of memory") << text << " k=" << k;
          }
        } else {
          tdr_dom *s = tdr_doc_dom(r.doc);
          if (!s) {
            EXPECT_NE(r.doc->tape, nullptr); // kept for the next attempt
            c.fail_at = 0;
            s = tdr_doc_dom(r.doc);
          }
          ASSERT_NE(s, nullptr) << text << " k=" << k;
          EXPECT_EQ(yt::dump(s), want) << text << " k=" << k;
        }
        clean_run = c.calls < k;
      }
      EXPECT_EQ(c.live, 0) << text << " k=" << k;
    }
    EXPECT_TRUE(clean_run) << text;
  }
}

TEST(YtapeMaterialize, PendingTapeIsBuiltOnceAndFreedUnbuilt) {
  const std::string text = "a: 1\nb: [1, 2]\n";
  {
    yt::Counting c;
    yt::Options o;
    o.alloc = c.get();
    yt::Result r = yt::tape_road(text, o);
    ASSERT_NE(r.doc, nullptr);
    long before = c.calls;
    EXPECT_EQ(tandrel_document_count(r.doc), 1u); // the tape tells, unbuilt
    EXPECT_EQ(c.calls, before);
    const tdr_dom *first = tdr_doc_dom(r.doc);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->root_count, 1u);
    long build = c.calls - before;
    EXPECT_GT(build, 0);
    EXPECT_EQ(tdr_doc_dom(r.doc), first);
    EXPECT_EQ(tandrel_document_count(r.doc), 1u);
    EXPECT_EQ(c.calls - before, build); // no second build
  }
  {
    yt::Counting c;
    yt::Options o;
    o.alloc = c.get();
    { yt::Result r = yt::tape_road(text, o); } // freed without access
    EXPECT_EQ(c.live, 0);
  }
}

} // namespace
