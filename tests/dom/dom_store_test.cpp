// The store's primitives: strings, growth limits, anchors, depth, failure
// records.
#include <gtest/gtest.h>

#include <string>

#include "dom_test_util.h"
#include "frame/alloc.h"

namespace {

using dt::ev;
using dt::ev_scalar;
using dt::ev_start;
using dt::sp;

struct Store {
  tdr_dom *s;
  explicit Store(const tandrel_allocator *a = &tdr_sys_allocator) : s(tdr_dom_create(a)) {}
  ~Store() { tdr_dom_destroy(s); }
  tdr_dom *operator->() { return s; }
};

TEST(DomStore, OneLineMappingBuildsThreeLinkedNodes) {
  std::string text = "a: 1\n";
  Store st;
  dom_set_input(st.s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  dt::Feeder f;
  dom_sink_init(&f.sink, st.s, 0);
  f.events({ev(TANDREL_EVENT_STREAM_START), ev(TANDREL_EVENT_DOCUMENT_START),
            ev_start(TANDREL_EVENT_MAPPING_START), ev_scalar(sp(text, "a")),
            ev_scalar(sp(text, "1")), ev(TANDREL_EVENT_MAPPING_END),
            ev(TANDREL_EVENT_DOCUMENT_END), ev(TANDREL_EVENT_STREAM_END)});
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(st->node_count, 3u);
  ASSERT_EQ(st->root_count, 1u);
  const tdr_dom_node &m = st->nodes[st->roots[0]];
  EXPECT_EQ(dom_kind(m), TDR_NODE_MAPPING);
  EXPECT_EQ(m.child_count, 2u);
  const tdr_dom_node &k = st->nodes[m.first_child];
  EXPECT_EQ(k.tag_id, TDR_TAG_STR);
  EXPECT_TRUE(k.flags & TDR_NF_PLAIN);
  EXPECT_EQ(k.next_sibling, m.last_child);
  EXPECT_EQ(st->nodes[m.last_child].tag_id, TDR_TAG_INT);
  // Both texts refer to the input: bit 31 clear, offsets 0 and 3.
  EXPECT_EQ(k.value.pos, 0u);
  EXPECT_EQ(st->nodes[m.last_child].value.pos, 3u);
  EXPECT_EQ(st->depth, 0);
}

TEST(DomStore, StringsAreReferencedOnlyWhenWhollyInsideTheInput) {
  std::string buf = "0123456789abcdef";
  std::string other = "elsewhere";
  Store st;
  // The input is the middle of buf, so views reaching before or past it
  // lie in readable memory but outside the input.
  auto *base = reinterpret_cast<const uint8_t *>(buf.data()) + 4;
  dom_set_input(st.s, base, 8); // "456789ab"
  struct Case {
    const uint8_t *p;
    uint64_t n;
    int in_input;
    bool referenced;
  } cases[] = {
      {base, 8, 1, true},      // the whole input
      {base + 7, 1, 1, true},  // its last byte
      {base + 6, 3, 1, false}, // runs one byte past the end
      {base - 1, 2, 1, false}, // starts one byte before the base
      {base + 8, 1, 1, false}, // starts at the end
      {base + 1, 2, 0, false}, // in range, but the caller asked for a copy
      {reinterpret_cast<const uint8_t *>(other.data()), other.size(), 1, false},
  };
  for (const Case &c : cases) {
    tdr_strref r;
    ASSERT_EQ(dom_str_in(st.s, tdr_span{c.p, c.n}, c.in_input, &r), 0);
    EXPECT_EQ((r.pos & TDR_STR_ARENA) == 0, c.referenced) << (c.p - base) << "+" << c.n;
    EXPECT_EQ(r.len, c.n);
    EXPECT_EQ(std::memcmp(dom_str_ptr(st.s, r), c.p, c.n), 0);
  }
  tdr_strref e;
  ASSERT_EQ(dom_str_in(st.s, tdr_span{nullptr, 0}, 1, &e), 0);
  EXPECT_EQ(e.pos, 0u);
  EXPECT_EQ(e.len, 0u);
}

TEST(DomStore, InputsThatCannotBeAddressedAreRefused) {
  Store st;
  uint8_t byte = 'x';
  EXPECT_EQ(dom_set_input(st.s, &byte, TDR_DOM_MAX_INPUT + 1), -1);
  EXPECT_EQ(st->input, nullptr);
  EXPECT_EQ(dom_set_input(st.s, &byte, TDR_DOM_MAX_INPUT), 0);
  // The arena never passes 2^31 - 1 bytes: refused before any allocation.
  Store unbounded;
  EXPECT_EQ(str_grow(unbounded.s, uint64_t{1} << 31), 0);
  EXPECT_EQ(unbounded->fail.kind, uint32_t{TANDREL_E_NOMEM});
}

TEST(DomStore, NodeLimitFollowsTheInputLength) {
  // L = 10, pre-sized to 128 nodes: the array grows at 128, 256, 512 and
  // 1024 nodes; the 2049th node fails because 2048 exceeds 2 L + 1024.
  uint8_t text[10] = {};
  Store st;
  dom_set_input(st.s, text, sizeof text);
  dom_presize(st.s, 128, 0);
  ASSERT_EQ(st->node_cap, 128u);
  for (int i = 0; i < 2048; i++)
    ASSERT_NE(dom_open_node(st.s, TDR_NODE_SCALAR, {}, 0, 1, 1, 0), TDR_NONE) << i;
  EXPECT_EQ(st->node_cap, 2048u);
  EXPECT_EQ(dom_open_node(st.s, TDR_NODE_SCALAR, {}, 0, 1, 1, 0), TDR_NONE);
  EXPECT_EQ(st->node_count, 2048u);
  EXPECT_EQ(st->fail.kind, uint32_t{TANDREL_E_NOMEM});

  // Without an input length nothing limits the count.
  Store free_store;
  for (int i = 0; i < 5000; i++)
    ASSERT_NE(dom_open_node(free_store.s, TDR_NODE_SCALAR, {}, 0, 1, 1, 0), TDR_NONE);
}

TEST(DomStore, DensestValidInputFitsTheNodeLimit) {
  // `[:,:,...]` makes a mapping, an empty key and an empty value per two
  // bytes: 1.5 nodes per byte must fit.
  const int pairs = 3000;
  std::string text = "[";
  for (int i = 0; i < pairs; i++) text += i ? ",:" : ":";
  text += "]";
  Store st;
  dom_set_input(st.s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  dom_presize(st.s, text.size() / 2 + 64, 0);
  dt::Feeder f;
  dom_sink_init(&f.sink, st.s, 0);
  f.event(ev(TANDREL_EVENT_DOCUMENT_START));
  f.event(ev_start(TANDREL_EVENT_SEQUENCE_START, 1));
  for (int i = 0; i < pairs; i++) {
    f.event(ev_start(TANDREL_EVENT_MAPPING_START, 1));
    f.event(ev_scalar(tdr_span{nullptr, 0}));
    f.event(ev_scalar(tdr_span{nullptr, 0}));
    f.event(ev(TANDREL_EVENT_MAPPING_END));
  }
  f.event(ev(TANDREL_EVENT_SEQUENCE_END));
  f.event(ev(TANDREL_EVENT_DOCUMENT_END));
  EXPECT_TRUE(f.ok());
  EXPECT_EQ(st->node_count, uint32_t(1 + 3 * pairs));
}

TEST(DomStore, ArenaLimitFailsTheStringNeverEmptiesIt) {
  uint8_t text[10] = {};
  Store st;
  dom_set_input(st.s, text, sizeof text);
  // (10 + 8192) * 128 bytes is the most a 10-byte text may need.
  std::string big((10 + 8192) * 128 + 1, 'x');
  tdr_strref r{123, 456};
  EXPECT_EQ(dom_str_in(st.s, sp(big), 1, &r), -1);
  EXPECT_EQ(r.pos, 123u); // untouched: no reference to a string that is not there
  EXPECT_EQ(st->fail.kind, uint32_t{TANDREL_E_NOMEM});
  // A scalar whose value cannot be stored is not appended at all.
  uint32_t before = st->node_count;
  EXPECT_EQ(dom_new_scalar(st.s, sp(big), 0, {}, {}, 1, 1, 0, 0), TDR_NONE);
  EXPECT_EQ(st->node_count, before);
}

TEST(DomStore, AnchorsAreCountedPerDocumentAndRedefinitionsWin) {
  std::string text = "&a 1\n--- *a\n";
  Store st;
  dom_set_input(st.s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
  {
    Store bad;
    dom_set_input(bad.s, reinterpret_cast<const uint8_t *>(text.data()), text.size());
    EXPECT_EQ(dom_anchor_set(bad.s, 0, 0), -1);                // id 0
    EXPECT_EQ(dom_anchor_set(bad.s, text.size() + 17, 0), -1); // above L + 16
    EXPECT_EQ(dom_anchor_set(bad.s, text.size() + 16, 0), 0);
  }
  dt::Feeder f;
  dom_sink_init(&f.sink, st.s, 0);
  tdr_event first = ev_scalar(sp(text, "1"));
  first.anchor = sp(text, "a");
  first.anchor_id = 1;
  tdr_event again = ev_scalar(sp(text, "1"));
  again.anchor_id = 1; // the same anchor defined again, on a later node
  tdr_event alias = ev(TANDREL_EVENT_ALIAS);
  alias.value = sp(text, "a");
  alias.anchor_id = 1;
  f.events({ev(TANDREL_EVENT_DOCUMENT_START), ev_start(TANDREL_EVENT_SEQUENCE_START), first,
            again, alias, ev(TANDREL_EVENT_SEQUENCE_END), ev(TANDREL_EVENT_DOCUMENT_END)});
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(st->nodes[st->node_count - 1].alias_target, 2u); // the latest definition
  EXPECT_EQ(st->nodes[1].anchor.pos, 1u);                    // name referenced in the input
  // The second document does not see the first one's anchors.
  alias.start_line = 2;
  alias.start_column = 5;
  f.events({ev(TANDREL_EVENT_DOCUMENT_START), alias});
  EXPECT_EQ(f.rc, -1);
  EXPECT_EQ(st->fail.kind, uint32_t{TANDREL_E_UNDEFINED_ALIAS});
  EXPECT_EQ(st->fail.line, 2u);
  EXPECT_EQ(st->fail.column, 5u);
}

TEST(DomStore, ThousandLevelsBuildAndTheNextFailsAsDepth) {
  Store st;
  dt::Feeder f;
  dom_sink_init(&f.sink, st.s, 0);
  f.event(ev(TANDREL_EVENT_DOCUMENT_START));
  for (int i = 0; i < 1000; i++) f.event(ev_start(TANDREL_EVENT_SEQUENCE_START, 1));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(st->depth, 1000);
  f.event(ev_start(TANDREL_EVENT_MAPPING_START, 1));
  EXPECT_EQ(f.rc, -1);
  tdr_error err;
  EXPECT_EQ(dom_fail_report(st.s, &err), TANDREL_ERR_DEPTH);
  EXPECT_STREQ(err.message, "nesting depth exceeds the limit");
}

TEST(DomStore, BrokenEventStreamsFailWithAMeaning) {
  struct Case {
    const char *what;
    std::vector<tdr_event> events;
  } cases[] = {
      {"end at depth 0", {ev(TANDREL_EVENT_SEQUENCE_END)}},
      {"mismatched end",
       {ev_start(TANDREL_EVENT_SEQUENCE_START), ev(TANDREL_EVENT_MAPPING_END)}},
      {"key without value",
       {ev_start(TANDREL_EVENT_MAPPING_START), ev_scalar(sp("k")),
        ev(TANDREL_EVENT_MAPPING_END)}},
      {"kind 0", {ev(0)}},
      {"kind 11", {ev(11)}},
  };
  for (const Case &c : cases) {
    Store st;
    dt::Feeder f;
    dom_sink_init(&f.sink, st.s, 0);
    f.events(c.events);
    EXPECT_EQ(f.rc, -1) << c.what;
    tdr_error err;
    EXPECT_EQ(dom_fail_report(st.s, &err), TANDREL_ERR_SYNTAX) << c.what;
    EXPECT_EQ(err.kind, uint32_t{TANDREL_E_INTERNAL}) << c.what;
  }
  // A stop with nothing recorded still says something.
  Store st;
  tdr_error err;
  EXPECT_EQ(dom_fail_report(st.s, &err), TANDREL_ERR_SYNTAX);
  EXPECT_STRNE(err.message, "");
}

TEST(DomStore, OutOfMemoryReportsStatusTwo) {
  dt::Counting c;
  tdr_dom *s = tdr_dom_create(c.get());
  ASSERT_NE(s, nullptr);
  c.fail_at = c.calls + 1;
  c.fail_all = true;
  std::string pooled = "not in any input";
  tdr_strref r;
  EXPECT_EQ(dom_str_in(s, sp(pooled), 0, &r), -1);
  tdr_error err;
  EXPECT_EQ(dom_fail_report(s, &err), TANDREL_ERR_NOMEM);
  EXPECT_STREQ(err.message, "out of memory");
  tdr_dom_destroy(s);
  EXPECT_EQ(c.live, 0);
}

TEST(DomStore, CreateFailsCleanlyAtEveryAllocation) {
  for (long k = 1;; k++) {
    dt::Counting c;
    c.fail_at = k;
    tdr_dom *s = tdr_dom_create(c.get());
    tdr_dom_destroy(s);
    EXPECT_EQ(c.live, 0) << k;
    if (s) break;
    ASSERT_LT(k, 10);
  }
  EXPECT_EQ(tdr_dom_create(nullptr), nullptr);
  tdr_dom_destroy(nullptr);
}

} // namespace
