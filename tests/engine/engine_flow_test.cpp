// Flow collections: the JSON-shaped path and the general parser agree, the
// sink's flow lane is committed or rolled back by the rules, and the
// indentation check follows compat mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_sink.h"

namespace {

// Every event with its positions, style and in_input flag.
std::vector<std::string> detailed(const std::string &in, int compat = 0) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_engine_set_compat(e, compat);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  int rc =
      engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink, 1, 1);
  std::vector<std::string> out;
  for (size_t i = 0; i < rec.events.size(); i++) {
    const tdr_event &ev = rec.events[i];
    out.push_back(rec.lines[i] + " @" + std::to_string(ev.start_line) + ":" +
                  std::to_string(ev.start_column) + "-" + std::to_string(ev.end_line) + ":" +
                  std::to_string(ev.end_column) + " in=" + std::to_string(ev.in_input) +
                  " plain=" + std::to_string(ev.plain) + " flow=" + std::to_string(ev.flow) +
                  " id=" + std::to_string(ev.tag_id));
  }
  if (rc) out.push_back("error " + std::to_string(tdr_engine_error(e)->kind));
  tdr_engine_destroy(e);
  return out;
}

TEST(EngineFlow, JsonShapedAndGeneralPathsAgree) {
  // A tab in place of a space keeps every position but makes the text
  // unacceptable to the JSON walker, so the general parser takes it.
  const char *cases[] = {
      "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]",
      "{\"a\": 1, \"b\": [true, false, null], \"c\": {\"d\": \"e\\u00e9\\n\"}}",
      "k: [\"x\", -1.5e3, 0, \"\"]\nj: 1\n",
      "- {\"a\": [1, [2, [3]]], \"long\": \"enough to take the fast path\"}\n",
      "k: [1, 2,\n  3, 4, 5, 6, 7, 8]\n",
      "{\"a\": {}, \"b\": [], \"c\": [{}, []]}",
  };
  for (const char *c : cases) {
    std::string json = c;
    std::string general = json;
    size_t sp = general.find(' ', general.find_first_of("[{"));
    ASSERT_NE(sp, std::string::npos);
    general[sp] = '\t';
    EXPECT_EQ(detailed(json), detailed(general)) << c;
  }
  // Below 24 bytes the general parser runs; the same collection padded
  // with trailing spaces takes the JSON-shaped path.
  const std::string small = "[1, \"two\", [3]]";
  std::vector<std::string> a = detailed(small), b = detailed(small + std::string(20, ' '));
  a.pop_back(); // stream end moves with the padding
  b.pop_back();
  a.pop_back(); // and so does the implicit document end
  b.pop_back();
  EXPECT_EQ(a, b);
}

TEST(EngineFlow, IndentationCheckFollowsCompatMode) {
  EXPECT_EQ(detailed("k: [a,\nb]").back(), "error 1");
  std::vector<std::string> ok = detailed("k: [a,\nb]", 1);
  EXPECT_EQ(ok.back().rfind("-STR", 0), 0u);
  // The JSON-shaped path follows the same rule.
  EXPECT_EQ(detailed("k: [1, 2, 3, 4, 5, 6, 7,\n8, 9]").back(), "error 1");
  EXPECT_EQ(detailed("k: [1, 2, 3, 4, 5, 6, 7,\n8, 9]", 1).back().rfind("-STR", 0), 0u);
  // At the root nothing is checked.
  EXPECT_EQ(detailed("[a,\nb]").back().rfind("-STR", 0), 0u);
}

struct build_sink {
  int builds = 0, commits = 0, rollbacks = 0;
  std::vector<std::string> lines;
  std::vector<uint32_t> event_lines;
  static int on_event(void *ctx, const tdr_event *ev) {
    auto *s = static_cast<build_sink *>(ctx);
    s->lines.push_back(tdr_test::event_line(*ev));
    s->event_lines.push_back(ev->start_line);
    return 0;
  }
  // Claims every collection it is offered, finding the closer by counting
  // brackets (the inputs here hold no strings).
  static int on_flow_build(void *ctx, const uint8_t *text, uint64_t start, uint64_t len,
                           uint32_t, uint64_t, const uint8_t *, uint64_t, const uint8_t *,
                           uint64_t, uint32_t, uint32_t, uint64_t *close_out) {
    auto *s = static_cast<build_sink *>(ctx);
    s->builds++;
    int depth = 0;
    for (uint64_t i = start; i < len; i++) {
      if (text[i] == '[' || text[i] == '{') depth++;
      if ((text[i] == ']' || text[i] == '}') && --depth == 0) {
        *close_out = i;
        return 1;
      }
    }
    return 0;
  }
  static int on_flow_commit(void *ctx) {
    auto *s = static_cast<build_sink *>(ctx);
    s->commits++;
    s->lines.push_back("<built>");
    s->event_lines.push_back(0);
    return 1;
  }
  static int on_flow_rollback(void *ctx) {
    static_cast<build_sink *>(ctx)->rollbacks++;
    return 0;
  }
};

build_sink run_build(const std::string &in, int *rc) {
  build_sink s;
  tdr_sink sink{};
  sink.on_event = build_sink::on_event;
  sink.ctx = &s;
  sink.on_flow_build = build_sink::on_flow_build;
  sink.on_flow_commit = build_sink::on_flow_commit;
  sink.on_flow_rollback = build_sink::on_flow_rollback;
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  *rc =
      engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink, 0, 0);
  tdr_engine_destroy(e);
  return s;
}

TEST(EngineFlow, BuildLaneCommitAndRollback) {
  int rc = 0;
  // Committed: the engine moves past the collection and counts its lines.
  build_sink s = run_build("k: [1, 2, 3, 4, 5, 6, 7,\n  8, 9, 10]\nx: 1\n", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s.commits, 1);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"+DOC", "+MAP", "=VAL :k", "<built>", "=VAL :x",
                                               "=VAL :1", "-MAP", "-DOC"}));
  EXPECT_EQ(s.event_lines[4], 3u);
  // Rolled back: the collection is a key.
  s = run_build("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]: x\n", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s.builds, 1);
  EXPECT_EQ(s.rollbacks, 1);
  EXPECT_EQ(s.commits, 0);
  EXPECT_EQ(s.lines[1], "+MAP");
  // Rolled back: a continuation line not indented beyond the parent; the
  // engine then reports the bad indentation itself.
  s = run_build("k: [1, 2, 3, 4, 5, 6, 7,\n8, 9, 10]\n", &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(s.rollbacks, 1);
  // Not offered while events are held back (inside a flow sequence entry),
  // nor with fewer than 24 bytes left.
  s = run_build("[[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]]", &rc);
  EXPECT_EQ(s.builds, 1); // the outer one only
  s = run_build("[1, 2]", &rc);
  EXPECT_EQ(s.builds, 0);
}

TEST(EngineFlow, HeldEventsAndSinglePairMappings) {
  EXPECT_EQ(
      tdr_test::run_engine("[a: b, [c]: d, {e: f}: g, ? h, : i]").events,
      "+STR\n+DOC\n+SEQ []\n+MAP {}\n=VAL :a\n=VAL :b\n-MAP\n+MAP {}\n+SEQ []\n=VAL :c\n"
      "-SEQ\n=VAL :d\n-MAP\n+MAP {}\n+MAP {}\n=VAL :e\n=VAL :f\n-MAP\n=VAL :g\n-MAP\n"
      "+MAP {}\n=VAL :h\n=VAL :\n-MAP\n+MAP {}\n=VAL :\n=VAL :i\n-MAP\n-SEQ\n-DOC\n-STR\n");
  // A sink that stops the run on a replayed event stops it there.
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.stop_after = 5; // +STR +DOC +SEQ +MAP =VAL a
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "[a: b, c]";
  EXPECT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            1, 1),
            -2);
  EXPECT_EQ(rec.lines.size(), 5u);
  tdr_engine_destroy(e);
}

} // namespace
