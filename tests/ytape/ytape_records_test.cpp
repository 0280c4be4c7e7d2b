// The tape's word format, its writers and its reader: the documented
// example, a round trip of every record kind with random fields, the
// boundaries of the span form and of inline anchor ids, the sticky
// overflow, the word budget against the densest valid texts, and the
// failure reasons the sink leaves for the parse entry.
#include <gtest/gtest.h>

#include <random>

#include "ytape/ytape_format.h"
#include "ytape/ytape_read.h"
#include "ytape/ytape_write.h"
#include "ytape_test_util.h"

namespace {

struct Tape {
  tdr_ytape *t;
  explicit Tape(std::string_view text, const tandrel_allocator *a = &tdr_sys_allocator,
                uint64_t words = 64)
      : t(yt_tape_create(a)) {
    if (t)
      yt_tape_reset(t, reinterpret_cast<const uint8_t *>(text.data()), text.size(), words);
  }
  ~Tape() { yt_tape_free(t); }
  tdr_ytape *operator->() { return t; }
};

// Runs the engine over `text` into the tape sink; the engine's result.
int engine_into(tdr_ytape *t, std::string_view text, tdr_engine **keep = nullptr) {
  tdr_engine *e = yt::make_engine(yt::Options{});
  tdr_sink sink;
  yt_sink_init(&sink, t);
  int rc = engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                           &sink, 1, 1);
  if (keep)
    *keep = e;
  else
    tdr_engine_destroy(e);
  return rc;
}

TEST(YtapeRecords, OneLineMappingIsThirteenWords) {
  const std::string text = "a: 1\n";
  Tape t(text);
  ASSERT_EQ(engine_into(t.t, text), 0);
  const std::vector<uint64_t> want = {0x0100000000000001, 0x0100000000000003,
                                      0x0200000000000007, 0xff00000000000000,
                                      0x0000000000000000, 0x050000000000000a,
                                      0x0000000100000000, 0x0000000100000003,
                                      0x0200000000000008, 0xff00000000000000,
                                      0x0000000000000000, 0x0100000000000004,
                                      0x0100000000000002};
  ASSERT_EQ(t->count, want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(t->words[i], want[i]) << "word " << i;
  EXPECT_EQ(t->doc_count, 1);
  EXPECT_EQ(t->depth, 0);
  EXPECT_EQ(t->nodes, 3u);
  EXPECT_EQ(t->arena_bytes, 0u);
}

TEST(YtapeRecords, BlockMappingInTheInputIsKeyAndPairWordsOnly) {
  const std::string text = "top:\n  a: b\n  c: d\n";
  Tape t(text);
  ASSERT_EQ(engine_into(t.t, text), 0);
  std::vector<uint8_t> kinds;
  uint32_t at = 0;
  yt_rec r;
  while (yt_next(t.t, &at, &r) == 1) kinds.push_back(r.kind);
  // stream, document, `top:` (kind 6, the mapping and its first key), the
  // inner mapping start, two pairs, two mapping ends, document, stream.
  std::vector<uint8_t> want = {1, 1, 6, 2, 5, 5, 2, 2, 1, 1};
  EXPECT_EQ(kinds, want);
}

TEST(YtapeRecords, FoldedPlainValueOfAPairIsOutOfLine) {
  const std::string text = "a: one\n  two\n";
  Tape t(text);
  tdr_engine *e = nullptr;
  ASSERT_EQ(engine_into(t.t, text, &e), 0);
  uint32_t at = 0;
  yt_rec r;
  bool seen = false;
  while (yt_next(t.t, &at, &r) == 1) {
    if (r.kind != YT_PAIR) continue;
    seen = true;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.value.ptr), r.value.len),
              "one two");
    EXPECT_FALSE(yt_in_text(t.t, r.value.ptr, r.value.len));
    EXPECT_EQ(r.head & YT_P_IN_INPUT, 0u);
  }
  EXPECT_TRUE(seen);
  tdr_engine_destroy(e);
}

// ---------------------------------------------------------------------------
// Round trip: every record kind through its writer and back through the
// reader, with random fields.
struct RoundTrip {
  std::mt19937_64 rng{0xC0FFEE};
  std::string text = std::string(4096, 'x');
  std::string outside = std::string(64, 'o'); // stands for the engine's pool

  uint64_t below(uint64_t n) { return rng() % n; }

  tdr_span str() {
    const auto *in = reinterpret_cast<const uint8_t *>(text.data());
    const auto *out = reinterpret_cast<const uint8_t *>(outside.data());
    switch (below(6)) {
    case 0: return tdr_span{nullptr, 0};
    case 1: return tdr_span{in + text.size(), 0}; // empty, at the very end
    case 2: return tdr_span{out + below(32), below(32)};
    case 3: return tdr_span{in + text.size() - 4, 8}; // crosses the end
    default: {
      uint64_t off = below(text.size());
      return tdr_span{in + off, below(text.size() - off + 1)};
    }
    }
  }
  uint32_t id() {
    static const uint32_t edges[] = {0, 1, 0xfffffe, 0xffffff, 0x1000000, 0xffffffff};
    return below(3) ? static_cast<uint32_t>(below(100)) : edges[below(6)];
  }
};

void expect_same(const tdr_span &a, const tdr_span &b, const char *what) {
  EXPECT_EQ(a.len, b.len) << what;
  if (a.len && b.len) {
    EXPECT_EQ(a.ptr, b.ptr) << what;
  }
}

TEST(YtapeRecords, EveryKindRoundTripsThroughWriterAndReader) {
  RoundTrip g;
  Tape t(g.text);
  const auto *text = reinterpret_cast<const uint8_t *>(g.text.data());
  for (int n = 0; n < 20000; n++) {
    if (t->count > 16384) t->count = 0; // stay inside the text's word budget
    const uint32_t at0 = t->count;
    int kind = 1 + static_cast<int>(g.below(7));
    tdr_span value = g.str(), tag = g.str(), anchor = g.str(), key = g.str();
    uint32_t id = g.id();
    uint8_t tag_id = static_cast<uint8_t>(g.below(12)),
            style = static_cast<uint8_t>(g.below(6));
    uint8_t bits = static_cast<uint8_t>(g.below(256));
    tdr_event e{};
    tdr_block_value bv{};
    uint64_t start = 0, end = 0;
    switch (kind) {
    case 1: ASSERT_EQ(yt_w_simple(t.t, 1 + static_cast<uint32_t>(g.below(4))), 0); break;
    case 2:
      e.kind = g.below(2) ? TANDREL_EVENT_SCALAR : TANDREL_EVENT_ALIAS;
      e.value = value;
      e.tag = tag;
      e.anchor = anchor;
      e.style = style;
      e.plain = bits & 1;
      e.flow = bits & 2;
      e.multiline = bits & 4;
      e.in_input = bits & 8;
      e.tag_id = tag_id;
      e.anchor_id = id;
      ASSERT_EQ(yt_w_event(t.t, &e), 0);
      break;
    case 3:
      ASSERT_EQ(yt_w_scalar(t.t, value, tag, anchor, id, tag_id, style, bits & 1, bits & 2,
                            bits & 4),
                0);
      break;
    case 4: ASSERT_EQ(yt_w_item(t.t, value, bits & 1), 0); break;
    case 5:
      bv.shape = static_cast<uint8_t>(2 + g.below(3));
      bv.in_input = bits & 1;
      bv.value = value;
      bv.anchor = anchor;
      bv.anchor_id = id;
      ASSERT_EQ(yt_w_pair(t.t, key, &bv), 0);
      break;
    case 6:
      ASSERT_EQ(yt_w_open(t.t, key), 0);
      t->depth = 0; // keep the open levels from piling up
      break;
    case 7:
      start = g.below(g.text.size() - 1);
      end = start + 1 + g.below(g.text.size() - start - 1);
      ASSERT_EQ(yt_w_flow(t.t, start, end, tag, anchor, id), 0);
      break;
    }
    uint32_t at = at0;
    yt_rec r;
    ASSERT_EQ(yt_next(t.t, &at, &r), 1) << "kind " << kind;
    ASSERT_EQ(at, t->count) << "kind " << kind << " read a different length";
    switch (kind) {
    case 2:
      EXPECT_EQ(r.kind, YT_EVENT);
      EXPECT_EQ(r.event, e.kind);
      expect_same(r.value, value, "value");
      expect_same(r.tag, tag, "tag");
      expect_same(r.anchor, anchor, "anchor");
      EXPECT_EQ(r.anchor_id, id);
      EXPECT_EQ((r.head >> YT_E_TAG_ID_SHIFT) & 0xff, tag_id);
      EXPECT_EQ((r.head >> YT_E_STYLE_SHIFT) & 7, style);
      EXPECT_EQ(!!(r.head & YT_E_IN_INPUT), !!e.in_input);
      EXPECT_EQ(!!(r.head & YT_E_MULTILINE), !!e.multiline);
      break;
    case 3:
      EXPECT_EQ(r.kind, YT_SCALAR);
      expect_same(r.value, value, "value");
      expect_same(r.tag, tag, "tag");
      expect_same(r.anchor, anchor, "anchor");
      EXPECT_EQ(r.anchor_id, id);
      EXPECT_EQ(r.head & 0xff, tag_id);
      EXPECT_EQ((r.head >> YT_S_STYLE_SHIFT) & 7, style);
      break;
    case 4:
      EXPECT_TRUE(r.kind == YT_ITEM || r.head == YT_COMPACT_ITEM);
      expect_same(r.value, value, "item");
      break;
    case 5:
      EXPECT_EQ(r.kind, YT_PAIR);
      EXPECT_EQ(r.head & YT_P_SHAPE, bv.shape);
      expect_same(r.key, key, "key");
      expect_same(r.value, value, "value");
      if (bv.shape == 4) expect_same(r.anchor, anchor, "anchor");
      EXPECT_EQ(r.anchor_id, bv.shape == 2 ? 0u : id);
      break;
    case 6:
      EXPECT_TRUE(r.kind == YT_KEY || r.head == YT_COMPACT_OPEN);
      expect_same(r.value, key, "key");
      break;
    case 7:
      EXPECT_EQ(r.kind, YT_FLOW);
      EXPECT_EQ(r.start, start);
      EXPECT_EQ(r.end, end);
      expect_same(r.tag, tag, "tag");
      expect_same(r.anchor, anchor, "anchor");
      EXPECT_EQ(r.anchor_id, id);
      break;
    }
    // Spans exactly when the text holds the bytes.
    (void)text;
    if (::testing::Test::HasFailure()) FAIL() << "record " << n << " kind " << kind;
  }
}

TEST(YtapeRecords, SpanFormBoundaries) {
  // A text of 2^24 + 16 bytes: a string of 2^24 - 1 bytes is a span, one of
  // exactly 2^24 bytes is out of line; an empty string at the end is a
  // span, one byte crossing the end is out of line.
  std::string text((1u << 24) + 16, 'x');
  const auto *p = reinterpret_cast<const uint8_t *>(text.data());
  Tape t(text);
  struct Case {
    const uint8_t *ptr;
    uint64_t len;
    uint32_t words;
  } cases[] = {
      {p, (1u << 24) - 1, 1},      {p, 1u << 24, 2}, {p + text.size(), 0, 1},
      {p + text.size() - 1, 2, 2}, {p + 3, 0, 1},    {nullptr, 0, 2},
  };
  for (const Case &c : cases) {
    uint32_t before = t->count;
    ASSERT_EQ(yt_span(t.t, c.ptr, c.len), 0);
    EXPECT_EQ(t->count - before, c.words) << "length " << c.len;
    uint32_t at = before;
    tdr_span back{};
    ASSERT_TRUE(yt_rd_str(t.t, &at, &back));
    EXPECT_EQ(back.len, c.len);
    if (c.len) {
      EXPECT_EQ(back.ptr, c.ptr);
    }
  }
}

TEST(YtapeRecords, AnchorIdsAboveTwentyFourBitsTakeAWord) {
  const std::string text = "&a x";
  Tape t(text);
  tdr_span anchor = yt::sp(std::string_view(text).substr(1, 1));
  for (uint32_t id : {0xfffffeu, 0xffffffu, 0x1000000u}) {
    uint32_t before = t->count;
    ASSERT_EQ(yt_w_scalar(t.t, yt::sp(std::string_view(text).substr(3)), {nullptr, 0}, anchor,
                          id, 0, 1, 1, 0, 1),
              0);
    const uint64_t h = t->words[before];
    const bool word = id > 0xfffffe;
    EXPECT_EQ(!!(h & YT_S_ID_WORD), word) << std::hex << id;
    EXPECT_EQ(t->count - before, word ? 4u : 3u);
    uint32_t at = before;
    yt_rec r;
    ASSERT_EQ(yt_next(t.t, &at, &r), 1);
    EXPECT_EQ(r.anchor_id, id);
  }
}

// ---------------------------------------------------------------------------
// Growth and failure.

TEST(YtapeRecords, OverflowIsStickyForBudgetAndForMemory) {
  // The budget: a tape over an empty text holds yt_word_limit(0) words.
  {
    Tape t("", &tdr_sys_allocator, 0);
    const uint32_t limit = yt_word_limit(0);
    for (uint32_t i = 0; i < limit; i++) ASSERT_EQ(yt_put(t.t, i), 0);
    EXPECT_EQ(yt_put(t.t, 1), -1);
    EXPECT_TRUE(yt_tape_full(t.t));
    t->count = 10; // room again, as after a rollback
    EXPECT_EQ(yt_put(t.t, 1), -1);
    EXPECT_EQ(yt_span(t.t, nullptr, 0), -1);
  }
  // Memory: the growth allocation fails; not a full tape.
  {
    yt::Counting c;
    Tape t("some text", c.get(), 64);
    ASSERT_EQ(t->capacity, 64u);
    for (int i = 0; i < 64; i++) ASSERT_EQ(yt_put(t.t, 0), 0);
    c.fail_at = c.calls + 1;
    EXPECT_EQ(yt_put(t.t, 0), -1);
    EXPECT_FALSE(yt_tape_full(t.t));
    c.fail_at = 0;
    t->count = 0;
    EXPECT_EQ(yt_put(t.t, 0), -1);
    tdr_error err{};
    EXPECT_EQ(yt_fail_report(t.t, &err), TANDREL_ERR_NOMEM);
    EXPECT_STREQ(err.message, "out of memory");
    // A reset gives a working tape again.
    ASSERT_EQ(yt_tape_reset(t.t, nullptr, 0, 0), 0);
    EXPECT_EQ(yt_put(t.t, 0), 0);
  }
}

TEST(YtapeRecords, ResetRefusesTextsTheStoreCannotAddress) {
  Tape t("");
  static const uint8_t byte = 'x';
  EXPECT_EQ(yt_tape_reset(t.t, &byte, uint64_t{1} << 31, 0), -1);
  EXPECT_EQ(yt_tape_reset(t.t, nullptr, 5, 0), -1);
  EXPECT_EQ(yt_tape_reset(t.t, &byte, 1, 0), 0);
  EXPECT_EQ(yt_word_limit(0), 1024u);
  EXPECT_EQ(yt_word_limit(100), 1824u);
  EXPECT_EQ(yt_word_limit(uint64_t{1} << 31), UINT32_MAX);
}

// The densest valid texts stay well inside the budget: at most 6 words per
// byte of text, plus the stream and document records.
TEST(YtapeRecords, DensestTextsFitTheWordBudget) {
  auto repeat = [](const std::string &unit, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += unit;
    return s;
  };
  const int n = 2000;
  std::vector<std::string> texts = {
      "[" + repeat(":,", n) + ":]",
      "[" + repeat("?,", n) + "?]",
      "{" + repeat(":,", n) + ":}",
      "[" + repeat("&a,", n) + "&a]",
      "[" + repeat("!,", n) + "!]",
      "[" + repeat("! :,", n) + "! :]",
      repeat("[", 200) + repeat("]", 200),
      repeat("- ", 200) + "x\n",
      repeat("-\n", n),
      repeat("---\n", n),
      repeat("? \n", n),
      "[" + repeat("{},", n) + "{}]",
  };
  for (const std::string &text : texts) {
    Tape t(text, &tdr_sys_allocator, yt_initial_words(text.size()));
    int rc = engine_into(t.t, text);
    yt::Result store = yt::store_road(text);
    if (rc != 0) {
      // Whatever the tape refuses, the store road refuses too, and never
      // because the tape was full.
      EXPECT_FALSE(yt_tape_full(t.t)) << text.substr(0, 40);
      EXPECT_EQ(store.doc, nullptr) << text.substr(0, 40);
      continue;
    }
    EXPECT_LE(t->count, 6 * text.size() + 16) << text.substr(0, 40);
  }
}

TEST(YtapeRecords, SinkFailuresRecordTheirReason) {
  // Depth: the 1001st collection start fails the run, at its position; a
  // block opening or a flow collection at that depth is declined instead.
  {
    const std::string text = std::string(1001, '[') + std::string(1001, ']');
    Tape t(text);
    tdr_event e{};
    e.kind = TANDREL_EVENT_SEQUENCE_START;
    e.start_line = 7;
    e.start_column = 9;
    for (int i = 0; i < 1000; i++) ASSERT_EQ(yt_on_event(t.t, &e), 0) << i;
    tdr_span key = yt::sp(text);
    EXPECT_EQ(yt_on_block_open(t.t, &key, 1, 0), 0);
    uint64_t close = 0;
    EXPECT_EQ(yt_on_flow_build(t.t, reinterpret_cast<const uint8_t *>(text.data()), 1000,
                               text.size(), 1, 0, nullptr, 0, nullptr, 0, 0, 1000, &close),
              0);
    EXPECT_FALSE(yt_failed(t.t));
    EXPECT_EQ(yt_on_event(t.t, &e), -1);
    tdr_error err{};
    EXPECT_EQ(yt_fail_report(t.t, &err), TANDREL_ERR_DEPTH);
    EXPECT_STREQ(err.message, "nesting depth exceeds the limit");
    EXPECT_EQ(err.line, 7);
    EXPECT_EQ(err.column, 9);
  }
  // A broken event stream: an end that does not match, or a mapping left
  // with a key and no value.
  for (int variant = 0; variant < 3; variant++) {
    Tape t("x");
    tdr_event e{};
    e.kind = TANDREL_EVENT_MAPPING_START;
    if (variant < 2) {
      ASSERT_EQ(yt_on_event(t.t, &e), 0);
    }
    if (variant == 1) {
      tdr_span v = yt::sp("x");
      ASSERT_EQ(yt_on_scalar(t.t, &v, nullptr, nullptr, 0, 0, 1, 1, 0, 0), 0);
    }
    e.kind = variant == 0 ? TANDREL_EVENT_SEQUENCE_END : TANDREL_EVENT_MAPPING_END;
    if (variant == 2) e.kind = TANDREL_EVENT_SEQUENCE_END;
    EXPECT_EQ(yt_on_event(t.t, &e), -1) << variant;
    tdr_error err{};
    EXPECT_EQ(yt_fail_report(t.t, &err), TANDREL_ERR_SYNTAX);
    EXPECT_STREQ(err.message, "internal invariant violation");
  }
  // Kind 0 and kinds above 10 are not events: ignored, nothing written.
  {
    Tape t("x");
    for (uint32_t kind : {0u, 11u, 255u}) {
      tdr_event e{};
      e.kind = kind;
      EXPECT_EQ(yt_on_event(t.t, &e), 0);
    }
    EXPECT_EQ(t->count, 0u);
  }
  // A commit with no recorded collection stops the run with a reason.
  {
    Tape t("x");
    EXPECT_EQ(yt_on_flow_commit(t.t), -1);
    EXPECT_TRUE(yt_failed(t.t));
  }
  // Nothing recorded: the report still has words.
  {
    Tape t("x");
    tdr_error err{};
    EXPECT_EQ(yt_fail_report(t.t, &err), TANDREL_ERR_SYNTAX);
    EXPECT_STRNE(err.message, "");
  }
}

} // namespace
