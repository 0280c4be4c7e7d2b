// The builder's sink callbacks driven by synthetic event sequences: every
// lane, whether absent, declining or accepting, must leave the same records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dom_test_util.h"

namespace {

using dt::ev;
using dt::ev_scalar;
using dt::ev_start;
using dt::sp;

// A separate buffer standing for the engine's pool (decoded texts).
const std::string kPool = "x\n";

// The outcome of one run, copied out of the store so that it can be compared after the store is
// gone. The code of the feeder and the failure kind of the store are kept apart because the tests
// check both.
struct Built {
  std::string dump;
  int rc;
  uint32_t fail_kind;
};

using Feed = std::function<void(dt::Feeder &, const std::string &)>;

// Runs one feed against a fresh store and returns what it left. The stream and document events are
// sent here, so a feed supplies just the content of the one document. The lanes bits choose which
// shortcuts the sink offers; 0 leaves plain events only. The text must outlive the call, since the
// spans point into it.
Built build(const std::string &text, unsigned lanes, const Feed &feed,
            const tdr_schema *schema = nullptr) {
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  s->schema = schema;
  dom_set_input(s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  dt::Feeder f;
  dom_sink_init(&f.sink, s, lanes);
  f.event(ev(TANDREL_EVENT_STREAM_START));
  f.event(ev(TANDREL_EVENT_DOCUMENT_START));
  feed(f, text);
  f.event(ev(TANDREL_EVENT_DOCUMENT_END));
  f.event(ev(TANDREL_EVENT_STREAM_END));
  // The dump is taken before the destroy below, because it reads the node records that the destroy
  // releases.
  Built b{dt::dump(s), f.rc, s->fail.kind};
  tdr_dom_destroy(s);
  return b;
}

// A plain scalar as the block lane receives it: kind 2, no anchor and anchor id 0. The cases below
// use kind 3 for an alias and kind 4 for a scalar with an anchor. Pass in_input as 0 when the span
// points outside the text given to dom_set_input.
tdr_block_value plain_value(tdr_span v, uint8_t in_input = 1) {
  return tdr_block_value{2, in_input, v, {nullptr, 0}, 0};
}

tdr_event quoted(tdr_span v, uint8_t in_input = 1) {
  return ev_scalar(v, TANDREL_STYLE_DOUBLE_QUOTED, in_input);
}

// The key has n content bytes between its quotes: n = 2 gives {"kk": 1}. The length limit of the
// lane is tested on this count, without the quotes.
std::string long_key_json(size_t n) { return "{\"" + std::string(n, 'k') + "\": 1}"; }

// The text is held by value and handed back to the feed by build, so the spans a feed makes point
// into the same bytes that were set as the input.
struct LaneCase {
  const char *name;
  std::string text;
  Feed feed;
};

// Each feed describes its text twice: as the arguments of a lane call and as the engine events
// that stand for the same content. Both must say the same, or the dumps differ for a reason that
// has nothing to do with the builder. When adding a case, change the two together.
std::vector<LaneCase> lane_cases() {
  std::vector<LaneCase> cases;
  cases.push_back({"pair", "a: 1\n", [](dt::Feeder &f, const std::string &t) {
                     f.event(ev_start(TANDREL_EVENT_MAPPING_START));
                     // The pair lane adds to a mapping that is already open, so the start and the
                     // end are sent as events around it.
                     f.pair(sp(t, "a"), plain_value(sp(t, "1")), {ev_scalar(sp(t, "1"))});
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                   }});
  cases.push_back({"folded pair value (pool text)", "a: x\n  y\n",
                   [](dt::Feeder &f, const std::string &t) {
                     // Static, because spans hold only a pointer and a length: the bytes must
                     // still be there when build goes on to dump the store after this feed has
                     // returned.
                     static const std::string folded = "x y";
                     f.event(ev_start(TANDREL_EVENT_MAPPING_START));
                     f.pair(sp(t, "a"), plain_value(sp(folded), 0),
                            {ev_scalar(sp(folded), TANDREL_STYLE_PLAIN, 0)});
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                   }});
  cases.push_back({"anchored pair and alias pair", "a: &x 1\nb: *x\n",
                   [](dt::Feeder &f, const std::string &t) {
                     f.event(ev_start(TANDREL_EVENT_MAPPING_START));
                     // The anchor x and its id 1 stand here for the lane and again in s4 for the
                     // event road.
                     tdr_block_value v4{4, 1, sp(t, "1"), sp(t, "x"), 1};
                     tdr_event s4 = ev_scalar(sp(t, "1"));
                     s4.anchor = sp(t, "x");
                     s4.anchor_id = 1;
                     f.pair(sp(t, "a"), v4, {s4});
                     // For an alias the span is the name, and id 1 ties it to the anchored value
                     // above. The search starts at offset 7 to pass the x of the anchor at offset
                     // 4 and find the one at 12.
                     tdr_block_value v3{3, 1, sp(t, "x", 7), {nullptr, 0}, 1};
                     tdr_event al = ev(TANDREL_EVENT_ALIAS);
                     al.value = sp(t, "x", 7);
                     al.in_input = 1;
                     al.anchor_id = 1;
                     f.pair(sp(t, "b"), v3, {al});
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                   }});
  cases.push_back({"block open", "a:\n  b: c\n", [](dt::Feeder &f, const std::string &t) {
                     // Opening a block key starts a mapping and stores its first key in one step.
                     // That is why two mapping ends follow below although just one mapping start
                     // is sent: the first closes the mapping of b, the second the one opened here.
                     f.open(sp(t, "a"));
                     f.event(ev_start(TANDREL_EVENT_MAPPING_START));
                     f.pair(sp(t, "b"), plain_value(sp(t, "c")), {ev_scalar(sp(t, "c"))});
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                   }});
  cases.push_back({"items", "- a\n- 2\n- ~\n", [](dt::Feeder &f, const std::string &t) {
                     f.event(ev_start(TANDREL_EVENT_SEQUENCE_START));
                     f.item(sp(t, "a"));
                     f.item(sp(t, "2"));
                     f.item(sp(t, "~"));
                     f.event(ev(TANDREL_EVENT_SEQUENCE_END));
                   }});
  // The flow lane: {"a": [1, "x\n"], "b": true} with the \n escaped.
  auto json_events = [](const std::string &t) {
    std::vector<tdr_event> es;
    es.push_back(ev_start(TANDREL_EVENT_MAPPING_START, 1));
    es.push_back(quoted(sp(t, "a")));
    es.push_back(ev_start(TANDREL_EVENT_SEQUENCE_START, 1));
    es.push_back(ev_scalar(sp(t, "1")));
    // The input spells this string with three characters, x, a backslash and n, but its value is
    // two bytes. No span of the input can hold that, so it comes from the pool with in_input 0.
    es.push_back(quoted(sp(kPool), 0));
    es.push_back(ev(TANDREL_EVENT_SEQUENCE_END));
    es.push_back(quoted(sp(t, "b")));
    es.push_back(ev_scalar(sp(t, "true")));
    es.push_back(ev(TANDREL_EVENT_MAPPING_END));
    return es;
  };
  std::string json = "{\"a\": [1, \"x\\n\"], \"b\": true}";
  // Captured by copy: the feed is stored in the returned vector and runs after lane_cases has
  // ended, when a reference to json_events would dangle.
  cases.push_back({"flow accepted", json, [=](dt::Feeder &f, const std::string &t) {
                     f.flow(t, 0, json_events(t));
                   }});
  cases.push_back({"flow rolled back", json, [=](dt::Feeder &f, const std::string &t) {
                     // With false the built collection is taken back and the events then deliver
                     // it again, so leftovers of the first build would show as a difference in the
                     // dump.
                     f.flow(t, 0, json_events(t), false);
                   }});
  cases.push_back(
      {"flow declined (not JSON)", "[a, b]", [](dt::Feeder &f, const std::string &t) {
         // Bare words are valid in a YAML flow sequence but are not JSON, so this content has to
         // arrive through the events.
         f.flow(t, 0,
                {ev_start(TANDREL_EVENT_SEQUENCE_START, 1), ev_scalar(sp(t, "a")),
                 ev_scalar(sp(t, "b")), ev(TANDREL_EVENT_SEQUENCE_END)});
       }});
  cases.push_back({"flow value of a block key", "k: {\"a\": null}\n",
                   [](dt::Feeder &f, const std::string &t) {
                     f.event(ev_start(TANDREL_EVENT_MAPPING_START));
                     f.event(ev_scalar(sp(t, "k")));
                     // Offset 3 is the opening brace in the text. The key k has already come as an
                     // event, so the flow collection fills the place of its value.
                     f.flow(t, 3,
                            {ev_start(TANDREL_EVENT_MAPPING_START, 1), quoted(sp(t, "a")),
                             ev_scalar(sp(t, "null")), ev(TANDREL_EVENT_MAPPING_END)});
                     f.event(ev(TANDREL_EVENT_MAPPING_END));
                   }});
  cases.push_back({"anchored flow collection and its alias", "- &x [1, 2.5]\n- *x\n",
                   [](dt::Feeder &f, const std::string &t) {
                     f.event(ev_start(TANDREL_EVENT_SEQUENCE_START));
                     tdr_event start = ev_start(TANDREL_EVENT_SEQUENCE_START, 1);
                     // The anchor is set on the start event for the event road and passed once
                     // more at the end of the flow call for the lane.
                     start.anchor = sp(t, "x");
                     start.anchor_id = 1;
                     f.flow(t, t.find('['),
                            {start, ev_scalar(sp(t, "1")), ev_scalar(sp(t, "2.5")),
                             ev(TANDREL_EVENT_SEQUENCE_END)},
                            true, sp(t, "x"), 1);
                     tdr_event al = ev(TANDREL_EVENT_ALIAS);
                     al.value = sp(t, "x", 10);
                     al.in_input = 1;
                     al.anchor_id = 1;
                     f.event(al);
                     f.event(ev(TANDREL_EVENT_SEQUENCE_END));
                   }});
  // Keys of 1022 content bytes go through the lane; 1023 are declined (2)
  // and left to the engine.
  for (size_t n : {size_t{1022}, size_t{1023}}) {
    cases.push_back({n == 1022 ? "key of 1022 bytes" : "key of 1023 bytes", long_key_json(n),
                     [n](dt::Feeder &f, const std::string &t) {
                       // The temporary string of k is only what to search for; the span itself
                       // points into t, past the brace and the quote.
                       f.flow(t, 0,
                              {ev_start(TANDREL_EVENT_MAPPING_START, 1),
                               quoted(sp(t, std::string(n, 'k'))), ev_scalar(sp(t, "1")),
                               ev(TANDREL_EVENT_MAPPING_END)});
                     }});
  }
  return cases;
}

TEST(DomBuilder, EveryLaneBuildsTheSameRecords) {
  const unsigned configs[] = {0, TDR_DOM_LANE_SCALAR, TDR_DOM_LANE_BLOCK, TDR_DOM_LANE_FLOW,
                              TDR_DOM_LANES_ALL};
  for (const LaneCase &c : lane_cases()) {
    // With no lanes the records come from events alone, which makes this run the yardstick for the
    // others. The loop repeats configuration 0, which also shows that the dump is the same from
    // run to run.
    Built base = build(c.text, 0, c.feed);
    ASSERT_EQ(base.rc, 0) << c.name;
    for (unsigned lanes : configs) {
      Built b = build(c.text, lanes, c.feed);
      EXPECT_EQ(b.rc, 0) << c.name << " lanes " << lanes;
      EXPECT_EQ(b.dump, base.dump) << c.name << " lanes " << lanes;
    }
  }
}

TEST(DomBuilder, FlowLaneTakesNumbersAndLiteralsFromTheSchema) {
  std::string t = "[1, 2.5, -3e2, 12345678901234567890, true, null, \"s\"]";
  for (const tdr_schema *schema : {&tdr_schema_core12, &tdr_schema_compat11}) {
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    s->schema = schema;
    dom_set_input(s, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    uint64_t close = 0;
    // Called directly, without a feeder: walk from offset 0 with a budget of 1000 levels. The
    // result 1 means built but still pending, 0 declined, and -1 a failure that stops the run.
    ASSERT_EQ(dom_on_flow_build(s, reinterpret_cast<const uint8_t *>(t.data()), 0, t.size(), 1,
                                0, nullptr, 0, nullptr, 0, 0, 1000, &close),
              1);
    // The lane reports the position of the closing bracket itself, not the one after it.
    EXPECT_EQ(close, t.size() - 1);
    ASSERT_EQ(dom_on_flow_commit(s), 1);
    // The fourth number is above the int64 maximum of 9223372036854775807 and still gets the
    // integer tag, while -3e2 is a float because of its exponent.
    const uint8_t want[] = {TDR_TAG_INT,  TDR_TAG_FLOAT, TDR_TAG_FLOAT, TDR_TAG_INT,
                            TDR_TAG_BOOL, TDR_TAG_NULL,  TDR_TAG_STR};
    // One record for the sequence and seven for its items, which follow it directly in order.
    ASSERT_EQ(s->node_count, 8u);
    const tdr_dom_node &seq = s->nodes[0];
    EXPECT_TRUE(seq.flags & TDR_NF_FLOW);
    EXPECT_EQ(seq.child_count, 7u);
    for (int i = 0; i < 7; i++) {
      EXPECT_EQ(s->nodes[1 + i].tag_id, want[i]) << i;
      EXPECT_EQ(dom_style(s->nodes[1 + i]),
                i == 6 ? TANDREL_STYLE_DOUBLE_QUOTED : TANDREL_STYLE_PLAIN);
    }
    EXPECT_EQ(s->root_count, 1u);
    tdr_dom_destroy(s);
  }
}

TEST(DomBuilder, RollbackRestoresCountsExactly) {
  // The text after the bracket makes the whole collection a key, which shows only once the
  // collection has been read. This is the situation in which a finished build must be taken back.
  std::string t = "[\"\\u00e9\\n\", {\"k\": [1, 2]}]: v";
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  dom_set_input(s, reinterpret_cast<const uint8_t *>(t.data()), t.size());
  dt::Feeder f;
  dom_sink_init(&f.sink, s, TDR_DOM_LANES_ALL);
  f.event(ev(TANDREL_EVENT_DOCUMENT_START));
  f.event(ev_start(TANDREL_EVENT_MAPPING_START, 1));
  // Noted after the mapping was opened, so the rollback has to return to a store that already
  // holds a node and a level, not to an empty one.
  uint32_t nodes = s->node_count, arena = s->arena_len;
  int32_t depth = s->depth;
  uint64_t close = 0;
  ASSERT_EQ(dom_on_flow_build(s, reinterpret_cast<const uint8_t *>(t.data()), 0, t.size(), 1,
                              0, nullptr, 0, nullptr, 0, 0, 1000, &close),
            1);
  EXPECT_GT(s->node_count, nodes);
  EXPECT_GT(s->arena_len, arena); // the escaped string was decoded there
  dom_on_flow_rollback(s);
  EXPECT_EQ(s->node_count, nodes);
  EXPECT_EQ(s->arena_len, arena);
  EXPECT_EQ(s->depth, depth);
  EXPECT_EQ(dom_on_flow_commit(s), 0); // nothing pending any more
  // The engine now parses the collection as the key of an implicit pair.
  f.event(ev_start(TANDREL_EVENT_SEQUENCE_START, 1));
  f.event(ev_scalar(sp("e\n"), TANDREL_STYLE_DOUBLE_QUOTED, 0));
  f.event(ev(TANDREL_EVENT_SEQUENCE_END));
  f.event(ev_scalar(sp(t, "v")));
  f.event(ev(TANDREL_EVENT_MAPPING_END));
  ASSERT_TRUE(f.ok());
  // A mapping counts keys and values separately, so one pair gives 2. Nodes left over from the
  // rolled back build would break this count or the kind checked next.
  EXPECT_EQ(s->nodes[0].child_count, 2u);
  EXPECT_EQ(dom_kind(s->nodes[s->nodes[0].first_child]), TDR_NODE_SEQUENCE);
  tdr_dom_destroy(s);
}

TEST(DomBuilder, DepthBudgetHoldsOnEveryPath) {
  // Block lane: `key:` at depth 1000 is declined, so the mapping start
  // arrives as an event and fails as depth.
  {
    std::string t = "k:";
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    dom_set_input(s, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    dt::Feeder f;
    dom_sink_init(&f.sink, s, TDR_DOM_LANES_ALL);
    f.event(ev(TANDREL_EVENT_DOCUMENT_START));
    for (int i = 0; i < 999; i++) f.open(sp(t, "k"));
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(s->depth, 999);
    f.open(sp(t, "k")); // the 1000th level
    ASSERT_TRUE(f.ok());
    // The null key shows that the depth is checked first: the lane declines with 0 before it needs
    // the key.
    EXPECT_EQ(dom_on_block_open(s, nullptr, 1, 0), 0);
    f.open(sp(t, "k"));
    EXPECT_EQ(f.rc, -1);
    EXPECT_EQ(s->fail.kind, uint32_t{TANDREL_E_DEPTH});
    tdr_dom_destroy(s);
  }
  // Flow lane: the walker gets only what is left of the budget. At depth
  // 998, [[1]] fits (levels 999 and 1000); at depth 999 it is declined to
  // the engine, whose events then fail at the 1001st level.
  for (int open : {998, 999}) {
    std::string t = "[[1]]";
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    dom_set_input(s, reinterpret_cast<const uint8_t *>(t.data()), t.size());
    dt::Feeder f;
    dom_sink_init(&f.sink, s, TDR_DOM_LANES_ALL);
    f.event(ev(TANDREL_EVENT_DOCUMENT_START));
    // Levels opened as events use up the same budget: 998 + 2 gives exactly 1000, while 999 + 2
    // gives 1001 and must fail.
    for (int i = 0; i < open; i++) f.event(ev_start(TANDREL_EVENT_SEQUENCE_START, 1));
    f.flow(t, 0,
           {ev_start(TANDREL_EVENT_SEQUENCE_START, 1),
            ev_start(TANDREL_EVENT_SEQUENCE_START, 1), ev_scalar(sp(t, "1")),
            ev(TANDREL_EVENT_SEQUENCE_END), ev(TANDREL_EVENT_SEQUENCE_END)});
    if (open == 998) {
      EXPECT_TRUE(f.ok());
      EXPECT_EQ(s->depth, 998);
    } else {
      EXPECT_EQ(f.rc, -1);
      EXPECT_EQ(s->fail.kind, uint32_t{TANDREL_E_DEPTH});
    }
    tdr_dom_destroy(s);
  }
  // An engine limit below 1000 is honoured the same way.
  {
    std::string t = "[[[1]]]";
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    uint64_t close;
    auto *p = reinterpret_cast<const uint8_t *>(t.data());
    // Three nested brackets need three levels, so a limit of 2 declines and a limit of 3 builds.
    EXPECT_EQ(dom_on_flow_build(s, p, 0, t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 2, &close),
              0);
    EXPECT_EQ(dom_on_flow_build(s, p, 0, t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 3, &close),
              1);
    dom_on_flow_rollback(s);
    tdr_dom_destroy(s);
  }
}

TEST(DomBuilder, AliasLaneDeclinesUnknownAnchorsBeforeBuildingAnything) {
  std::string t = "a: *nope\n";
  for (unsigned lanes : {0u, unsigned{TDR_DOM_LANES_ALL}}) {
    Built b = build(t, lanes, [](dt::Feeder &f, const std::string &text) {
      f.event(ev_start(TANDREL_EVENT_MAPPING_START));
      // No anchor with id 7 was ever sent. With and without the lanes, the run must end with the
      // same code and the same failure kind.
      tdr_block_value v{3, 1, sp(text, "nope"), {nullptr, 0}, 7};
      tdr_event al = ev(TANDREL_EVENT_ALIAS);
      al.value = sp(text, "nope");
      al.anchor_id = 7;
      f.pair(sp(text, "a"), v, {al});
    });
    EXPECT_EQ(b.rc, -1) << lanes;
    EXPECT_EQ(b.fail_kind, uint32_t{TANDREL_E_UNDEFINED_ALIAS}) << lanes;
  }
}

TEST(DomBuilder, FlowBuildWhilePendingIsRefused) {
  std::string t = "[1, 2, 3, 4, 5, 6, 7, 8, 9]";
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  auto *p = reinterpret_cast<const uint8_t *>(t.data());
  uint64_t close;
  ASSERT_EQ(dom_on_flow_build(s, p, 0, t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 1000,
                              &close),
            1);
  // The first collection is neither committed nor rolled back, so a second build is an error in
  // the order of calls. It yields -1, not the 0 that would send the caller on to the events.
  EXPECT_EQ(dom_on_flow_build(s, p, 0, t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 1000,
                              &close),
            -1);
  EXPECT_EQ(s->fail.kind, uint32_t{TANDREL_E_INTERNAL});
  // Not a bracket, or past the end: declined.
  EXPECT_EQ(dom_on_flow_rollback(s), 0);
  // Offset 1 holds a digit. The answer 0 also shows that the rollback ended the pending state,
  // since a build still pending would give -1 as above.
  EXPECT_EQ(dom_on_flow_build(s, p, 1, t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 1000,
                              &close),
            0);
  EXPECT_EQ(dom_on_flow_build(s, p, t.size(), t.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 1000,
                              &close),
            0);
  tdr_dom_destroy(s);
}

TEST(DomBuilder, FailedBlockOpenAfterPlacingStopsTheRun) {
  // The mapping is placed, then the key cannot be stored: the lane must
  // stop the run (-1), not decline and have the mapping emitted again.
  dt::Counting c;
  // The store takes its memory from the counting allocator, so the last check can tell that
  // nothing is left allocated.
  tdr_dom *s = tdr_dom_create(c.get());
  std::string key = "a key that lives outside the input";
  dt::Feeder f;
  dom_sink_init(&f.sink, s, TDR_DOM_LANES_ALL);
  f.event(ev(TANDREL_EVENT_DOCUMENT_START));
  dom_presize(s, 64, 0); // node room, no arena: the key copy allocates
  // Set only after the store and the node room exist, so the next allocation, the one for the key
  // copy, is the one that fails.
  c.fail_at = c.calls + 1;
  c.fail_all = true;
  tdr_span k = sp(key);
  EXPECT_EQ(dom_on_block_open(s, &k, 3, 4), -1);
  EXPECT_EQ(s->fail.kind, uint32_t{TANDREL_E_NOMEM});
  // The 3 passed to the open call comes back as the line of the failure.
  EXPECT_EQ(s->fail.line, 3u);
  EXPECT_EQ(s->depth, 0); // the level was popped again
  tdr_dom_destroy(s);
  EXPECT_EQ(c.live, 0);
}

} // namespace
