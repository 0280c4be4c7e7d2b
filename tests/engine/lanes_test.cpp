// Lane equivalence: a sink without fast lanes, one that is offered every
// lane and declines, and one that accepts every lane (building what it
// accepts itself) must all end up with the same events.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "event_sink.h"
#include "json/json_walk.h"

namespace fs = std::filesystem;

namespace {

// ABSENT leaves the lane callbacks unset. DECLINE sets them and answers 0 to each offer. ACCEPT
// records what it is offered and answers 1. FLOW_WALK declines the block lanes and answers 2 to
// on_flow_build.
enum mode { ABSENT, DECLINE, ACCEPT, FLOW_WALK };

// Collects one run's events as text lines, whichever way they arrive. on_event and on_scalar go
// through add, while the accepting lanes write the same notation by hand, so that runs in
// different modes can be compared line by line.
struct lane_sink {
  mode m = ABSENT;
  bool with_positions = false;
  std::vector<std::string> lines;
  // Filled only by add. Accepted lanes append lines but no ids, so in an ACCEPT run this list
  // doesn't line up with lines.
  std::vector<int> ids;               // tag id of each event (-1: not a scalar)
  std::vector<uint64_t> pos;          // start and end marks, packed (with_positions)
  // Kept apart from lines until on_flow_commit, because a finished collection may still turn out
  // to be a mapping key.
  std::vector<std::string> tentative; // built by on_flow_build, not committed
  int pairs = 0, opens = 0, items = 0, builds = 0, commits = 0, rollbacks = 0, scalars = 0;
  const uint8_t *text = nullptr;

  void add(const tdr_event &ev) {
    lines.push_back(tdr_test::event_line(ev));
    ids.push_back(ev.kind == TANDREL_EVENT_SCALAR ? ev.tag_id : -1);
    if (with_positions)
      pos.push_back((uint64_t{ev.start_line} << 48) ^ (uint64_t{ev.start_column} << 32) ^
                    (uint64_t{ev.end_line} << 16) ^ ev.end_column);
  }

  static int on_event(void *ctx, const tdr_event *ev) {
    static_cast<lane_sink *>(ctx)->add(*ev);
    return 0;
  }
  static int on_scalar(void *ctx, const tdr_span *value, const tdr_span *tag,
                       const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id,
                       uint8_t style, uint8_t plain, uint8_t flow, uint8_t in_input) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->scalars++;
    // Rebuilds an event from the loose arguments, so that event_line prints it exactly as it would
    // print one from on_event.
    tdr_event ev{};
    ev.kind = TANDREL_EVENT_SCALAR;
    ev.value = *value;
    ev.tag = *tag;
    ev.anchor = *anchor;
    ev.anchor_id = anchor_id;
    ev.tag_id = tag_id;
    ev.style = style;
    ev.plain = plain;
    ev.flow = flow;
    ev.in_input = in_input;
    // Positions are not part of on_scalar; keep the comparison honest.
    bool keep = s->with_positions;
    // add would otherwise push a mark made of zeros for this event. The flag is restored right
    // after, so later calls of on_event still record theirs.
    s->with_positions = false;
    s->add(ev);
    s->with_positions = keep;
    return 0;
  }
  // Gives the line that event_line would give, as long as prefix holds everything up to and
  // including the style character. Escaping goes through the same helper, so a newline in the
  // value prints alike.
  static void scalar_line(lane_sink *s, const char *prefix, const tdr_span &v) {
    std::string l = prefix;
    tdr_test::append_escaped(l, v);
    s->lines.push_back(l);
  }
  static int on_block_pair(void *ctx, const tdr_span *key, const tdr_block_value *v, uint32_t,
                           uint32_t, uint32_t) {
    auto *s = static_cast<lane_sink *>(ctx);
    // Counted before the mode is looked at, so the counter holds offers, declined ones included.
    s->pairs++;
    if (s->m != ACCEPT) return 0;
    scalar_line(s, "=VAL :", *key);
    // Shape 3 is an alias, whose value is the name without the star. Shape 4 carries an anchor,
    // which must be printed before the style character, as in "=VAL &x :one two". The other shapes
    // print as plain scalars.
    if (v->shape == 3) {
      s->lines.push_back("=ALI *" + tdr_test::span_str(v->value));
    } else if (v->shape == 4) {
      scalar_line(s, ("=VAL &" + tdr_test::span_str(v->anchor) + " :").c_str(), v->value);
    } else {
      scalar_line(s, "=VAL :", v->value);
    }
    return 1;
  }
  static int on_block_open(void *ctx, const tdr_span *key, uint32_t, uint32_t) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->opens++;
    if (s->m != ACCEPT) return 0;
    // The mapping's start has to come before the key, since that is the order in which on_event
    // would deliver the two.
    s->lines.push_back("+MAP");
    scalar_line(s, "=VAL :", *key);
    return 1;
  }
  static int on_block_item(void *ctx, const tdr_block_value *item) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->items++;
    if (s->m != ACCEPT) return 0;
    scalar_line(s, "=VAL :", item->value);
    return 1;
  }
  static int on_flow_build(void *ctx, const uint8_t *text, uint64_t start, uint64_t text_len,
                           uint32_t, uint64_t, const uint8_t *anchor, uint64_t anchor_len,
                           const uint8_t *tag, uint64_t tag_len, uint32_t, uint32_t max_depth,
                           uint64_t *close_out) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->builds++;
    // The three answers are 0 to decline, 2 to have the engine walk the collection itself, and 1,
    // at the end, for a collection built here. After 0 or 2 nothing has been stored.
    if (s->m == DECLINE) return 0;
    if (s->m == FLOW_WALK) return 2;
    // Build the collection with the JSON walker, as a document builder
    // would; decline what is not JSON-shaped.
    tdr_json_walker w;
    tdr_json_walk_begin(&w, text, text_len, start, static_cast<int32_t>(max_depth));
    std::vector<std::string> out;
    // The opening line is made here and not in the loop, because only the outermost collection
    // carries the anchor and tag passed in. They are added in the order event_line uses, anchor
    // first.
    std::string first = w.is_mapping[0] ? "+MAP {}" : "+SEQ []";
    if (anchor_len)
      first += " &" + std::string(reinterpret_cast<const char *>(anchor), anchor_len);
    if (tag_len)
      first += " <" + std::string(reinterpret_cast<const char *>(tag), tag_len) + ">";
    out.push_back(first);
    for (;;) {
      tdr_json_token t;
      int r = tdr_json_walk_next(&w, &t);
      // Not JSON-shaped after all. This must come before t is used, and since the lines so far are
      // only in the local list, declining leaves no trace in the sink.
      if (r == 2) return 0;
      switch (t.kind) {
      case '[': out.push_back("+SEQ []"); break;
      case '{': out.push_back("+MAP {}"); break;
      case ']': out.push_back("-SEQ"); break;
      case '}': out.push_back("-MAP"); break;
      case '"': {
        // The token includes its quotes, so the text to unescape runs from start + 1 to end - 1.
        // The five bytes "v\n" with quotes become two, v and a newline, which append_escaped then
        // prints as v\n again. Only the n bytes written are used, not the whole buffer.
        std::vector<uint8_t> buf(t.end - t.start);
        uint32_t n = tdr_finish_double_into(text, static_cast<uint32_t>(t.start + 1),
                                            static_cast<uint32_t>(t.end - 1), buf.data(),
                                            static_cast<uint32_t>(buf.size()));
        std::string l = "=VAL \"";
        tdr_test::append_escaped(l, tdr_span{buf.data(), n});
        out.push_back(l);
        break;
      }
      default: {
        std::string l = "=VAL :";
        // Numbers and literals need no unescaping and are printed straight from the input.
        tdr_test::append_escaped(l, tdr_span{text + t.start, t.end - t.start});
        out.push_back(l);
        break;
      }
      }
      // The last token arrives together with r == 1, so the check has to follow the switch; placed
      // before it, the final closing line would be lost.
      if (r == 1) break;
    }
    // Only a complete collection gets here. It waits for on_flow_commit or on_flow_rollback to
    // decide about it.
    s->tentative = out;
    *close_out = w.end;
    return 1;
  }
  static int on_flow_commit(void *ctx) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->commits++;
    // Appending at the end keeps text order only because the decision comes before any later event
    // is recorded.
    s->lines.insert(s->lines.end(), s->tentative.begin(), s->tentative.end());
    s->tentative.clear();
    return 1;
  }
  static int on_flow_rollback(void *ctx) {
    auto *s = static_cast<lane_sink *>(ctx);
    s->rollbacks++;
    // Drops the built lines. In "k: [1, 2, ...]: x" the collection is a key, and its events must
    // then arrive by the other callbacks, or the comparison with the ABSENT run would fail.
    s->tentative.clear();
    return 0;
  }
};

struct lane_run {
  int rc;
  std::vector<std::string> lines;
  std::vector<int> ids;
  std::vector<uint64_t> pos;
  lane_sink sink;
};

lane_run run(const std::string &text, mode m, bool positions, bool scalars) {
  lane_run out;
  // A reference into the result, so the counters are returned with it and not only the three lists
  // copied below.
  lane_sink &s = out.sink;
  s.m = m;
  s.with_positions = positions;
  // The empty braces set every callback to null, which is how lanes that aren't assigned below
  // count as absent.
  tdr_sink sink{};
  sink.on_event = lane_sink::on_event;
  sink.ctx = &s;
  if (m != ABSENT) {
    sink.on_block_pair = lane_sink::on_block_pair;
    sink.on_block_open = lane_sink::on_block_open;
    sink.on_block_item = lane_sink::on_block_item;
    sink.on_flow_build = lane_sink::on_flow_build;
    sink.on_flow_commit = lane_sink::on_flow_commit;
    sink.on_flow_rollback = lane_sink::on_flow_rollback;
  }
  // Independent of the mode: on_scalar can be set while all the other lanes are absent.
  if (scalars) sink.on_scalar = lane_sink::on_scalar;
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  out.rc = engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                           &sink, 1, 1);
  tdr_engine_destroy(e);
  out.lines = s.lines;
  out.ids = s.ids;
  out.pos = s.pos;
  return out;
}

// The first difference of two event lists, with a little context.
std::string first_diff(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  // An empty string means the lists are equal, so the tests can compare the result with "" and get
  // the description as the failure message.
  if (i == a.size() && i == b.size()) return "";
  std::string o = "first difference at event " + std::to_string(i) + ":\n";
  if (i < a.size() && i < b.size()) {
    // Finds the differing byte within the line, so long scalars print only the part that matters:
    // for k = 50 the excerpt starts at byte 30 and shows up to 60 bytes.
    size_t k = 0;
    while (k < a[i].size() && k < b[i].size() && a[i][k] == b[i][k]) k++;
    o += "  at byte " + std::to_string(k) + ": ..." + a[i].substr(k >= 20 ? k - 20 : 0, 60) +
         "  |  ..." + b[i].substr(k >= 20 ? k - 20 : 0, 60) + "\n";
  }
  // Shows two events before the difference and two after it: for i = 5, events 3 to 7. The test
  // for i >= 2 stops the unsigned subtraction from wrapping, and a list that is too short prints
  // <end>.
  for (size_t k = i >= 2 ? i - 2 : 0; k < i + 3; k++)
    o += "  " + (k < a.size() ? a[k].substr(0, 80) : "<end>") + "  |  " +
         (k < b.size() ? b[k].substr(0, 80) : "<end>") + "\n";
  return o;
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> corpus() {
  // The texts needn't parse to the end: the runs must agree on the return code and on the events
  // seen up to that point.
  std::vector<std::string> out = {
      "a: b\nc: d\n",
      "a:\n  b: c\n  d:\n  - x\n  - *y\n",
      "- a\n- b\n- [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\n- {\"k\": \"v\\n\", \"n\": null, \"t\": true}\n",
      "k: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]: x\n",             // a flow key: rollback
      "k: [1, 2, 3, 4, 5, 6, 7, 8,\n  9, 10, 11, 12, 13]\n", // multi-line, indented
      "k: &a [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]\nj: *a\n",
      "a: &x one\n  two\nb: *x\n- oops\n",
      "seq:\n- a\n- b c\n  d\n- &q e\nm: {a: [x, y, z, w, v, u, t]}\n",
      "? a\n: b\nc:\n",
  };
  const fs::path suite = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (fs::exists(suite))
    for (auto &d : fs::recursive_directory_iterator(suite))
      if (d.is_regular_file() && d.path().filename() == "in.yaml")
        out.push_back(slurp(d.path()));
  for (const char *dir : {"bench/yaml", "bench/json"}) {
    const fs::path b = fs::path(TANDREL_TESTDATA) / dir;
    if (!fs::exists(b)) continue;
    std::vector<fs::path> files;
    for (auto &d : fs::recursive_directory_iterator(b)) {
      const std::string ext = d.path().extension().string();
      if (d.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json"))
        files.push_back(d.path());
    }
    // Directory iteration has no fixed order; sorting makes the benchmark texts run in the same
    // order every time.
    std::sort(files.begin(), files.end());
    // The large JSON benchmark files add time, not coverage.
    for (const auto &f : files)
      if (fs::file_size(f) < 300000) out.push_back(slurp(f));
  }
  return out;
}

TEST(EngineLanes, OfferedAndDeclinedEqualsAbsent) {
  int n = 0;
  for (const std::string &text : corpus()) {
    // The reference run: every event comes through on_event, with its positions.
    lane_run a = run(text, ABSENT, true, false);
    lane_run d = run(text, DECLINE, true, false);
    ASSERT_EQ(a.rc, d.rc) << text.substr(0, 200);
    ASSERT_EQ(first_diff(a.lines, d.lines), "") << text.substr(0, 200);
    ASSERT_EQ(a.ids, d.ids) << text.substr(0, 200);
    ASSERT_EQ(a.pos, d.pos) << text.substr(0, 200);
    // Block lanes are declined here as before, but on_flow_build answers 2, so this checks the
    // engine's own walk, positions included.
    lane_run w = run(text, FLOW_WALK, true, false);
    ASSERT_EQ(first_diff(a.lines, w.lines), "") << text.substr(0, 200);
    ASSERT_EQ(a.pos, w.pos) << text.substr(0, 200);
    // Scalars through on_scalar carry no positions; compare the rest.
    lane_run sc = run(text, DECLINE, false, true);
    ASSERT_EQ(first_diff(a.lines, sc.lines), "") << text.substr(0, 200);
    ASSERT_EQ(a.ids, sc.ids) << text.substr(0, 200);
    n++;
  }
  // The nine built-in texts are enough, so this holds without any test data directory.
  EXPECT_GT(n, 8);
}

TEST(EngineLanes, AcceptedEqualsAbsent) {
  int pairs = 0, opens = 0, items = 0, commits = 0, rollbacks = 0;
  for (const std::string &text : corpus()) {
    // Positions are off in both runs, because accepted lanes record lines without marks.
    lane_run a = run(text, ABSENT, false, false);
    lane_run c = run(text, ACCEPT, false, false);
    ASSERT_EQ(a.rc, c.rc) << text.substr(0, 200);
    // A sink that takes a lane resolves tag ids itself: compare the events.
    ASSERT_EQ(first_diff(a.lines, c.lines), "") << text.substr(0, 200);
    // Summed over all texts, since no single text has to reach every lane.
    pairs += c.sink.pairs;
    opens += c.sink.opens;
    items += c.sink.items;
    commits += c.sink.commits;
    rollbacks += c.sink.rollbacks;
  }
  // Every lane was really taken somewhere, and both flow outcomes happened.
  EXPECT_GT(pairs, 0);
  EXPECT_GT(opens, 0);
  EXPECT_GT(items, 0);
  EXPECT_GT(commits, 0);
  // Needs a collection that was built and then turned out to be a key, such as the fourth built-in
  // text.
  EXPECT_GT(rollbacks, 0);
}

// The pair lane reports where the pair starts: the key's line, its 0-based
// column, and the 0-based column of the value's first byte (also after the
// value has been continued on later lines, and for anchored values and
// aliases).
TEST(EngineLanes, PairLaneReportsKeyAndValueColumns) {
  struct pair_at {
    uint32_t line, indent, value_column;
  };
  struct pair_sink {
    std::vector<pair_at> seen;
    static int on_event(void *, const tdr_event *) { return 0; }
    static int on_pair(void *ctx, const tdr_span *, const tdr_block_value *, uint32_t line,
                       uint32_t indent, uint32_t value_column) {
      static_cast<pair_sink *>(ctx)->seen.push_back({line, indent, value_column});
      // Declines, so the pair's events go on to the empty on_event. The test looks only at the
      // arguments of the offer.
      return 0;
    }
  };
  const std::string text = "a: b\nkey:   two words\n  more\nx:\n    y: &n v\n    z:  *n\n";
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  pair_sink ps;
  tdr_sink sink{};
  sink.on_event = pair_sink::on_event;
  sink.on_block_pair = pair_sink::on_pair;
  sink.ctx = &ps;
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                            &sink, 1, 1),
            0);
  tdr_engine_destroy(e);
  ASSERT_EQ(ps.seen.size(), 4u);
  // For y, indent 4 and the colon at column 5 put the value at column 7, which is the "&" of the
  // anchor and not the v. For z, two blanks after the colon move the star to column 8.
  const pair_at want[] = {{1, 0, 3}, {2, 0, 7}, {5, 4, 7}, {6, 4, 8}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(ps.seen[i].line, want[i].line) << i;
    EXPECT_EQ(ps.seen[i].indent, want[i].indent) << i;
    EXPECT_EQ(ps.seen[i].value_column, want[i].value_column) << i;
  }
}

TEST(EngineLanes, ScalarsInHeldFlowEntriesComeThroughOnEvent) {
  // [a: b] holds the entry's events back; they are replayed through
  // on_event even though the sink has on_scalar.
  lane_run s = run("[a: b, c]", DECLINE, false, true);
  // Only b, the pair's value, comes after the entry turned out to be a key.
  EXPECT_EQ(s.sink.scalars, 1);
  lane_run t = run("a: [b]\nc: d\n", ABSENT, false, true);
  EXPECT_EQ(t.sink.scalars, 3); // a, c and d; b was held
}

} // namespace
