// Inputs and the events they must give, as tables. Event lists use the test
// suite's notation with the stream and document events left out (unless a
// case is about documents) and "|" between events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_sink.h"

namespace {

// "+STR\n+DOC\n=VAL :a\n-DOC\n-STR\n" -> "=VAL :a"
std::string body(const std::string &events, bool keep_docs = false) {
  // Turns the recorder's one-event-per-line text into the compact form of the tables. With
  // keep_docs set, the example above gives "+DOC|=VAL :a|-DOC" instead of "=VAL :a". Text holding
  // nothing but dropped lines gives an empty string, which is what a table row with "" expects.
  std::string out;
  size_t i = 0;
  while (i < events.size()) {
    // Relies on every event line ending in a newline: the next search starts at j + 1, so a last
    // line without one would give npos here and wrap i back to 0.
    size_t j = events.find('\n', i);
    std::string l = events.substr(i, j - i);
    i = j + 1;
    // Stream lines are compared whole, while document lines below are compared by prefix, because
    // they can carry their marker, as in "+DOC ---" and "-DOC ...".
    if (l == "+STR" || l == "-STR") continue;
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // doesn't scan the rest of the event.
    if (!keep_docs && (l.rfind("+DOC", 0) == 0 || l.rfind("-DOC", 0) == 0)) continue;
    // The separator goes in front of every kept event but the first, so dropped lines leave no
    // stray "|" at either end or doubled in the middle.
    if (!out.empty()) out += "|";
    out += l;
  }
  return out;
}

// One table row: the input text and the body() form of its events. Both are C strings, so an input
// can't contain a NUL byte. A null want marks a row that the test loops must skip, since check()
// compares want as a string and must not receive null.
struct ev_case {
  const char *in;
  const char *want;
};

// Runs each row and compares its events. The checks are EXPECT, not ASSERT, so one failing row
// doesn't hide the results of later ones, and each message repeats the input because all rows fail
// at the same source line.
void check(const ev_case *cases, size_t n, bool keep_docs = false) {
  for (size_t i = 0; i < n; i++) {
    tdr_test::run_result r = tdr_test::run_engine(cases[i].in);
    // A row passes only if the engine accepts the input. Inputs that must be rejected don't fit
    // these tables, as nothing here can expect a nonzero result.
    EXPECT_EQ(r.rc, 0) << "input: " << cases[i].in << "\n" << r.error.message;
    EXPECT_EQ(body(r.events, keep_docs), cases[i].want) << "input: " << cases[i].in;
  }
}

TEST(EngineCases, Documents) {
  // Here "---" in "+DOC ---" and "..." in "-DOC ..." show explicit markers, and a bare "+DOC" or
  // "-DOC" an implied one. In "=VAL ||-DOC" the first "|" is the literal scalar's style mark and
  // the second is the separator. A "%" line counts as a directive only before a document: after
  // "scalar" it continues the plain text, giving "scalar %YAML 1.2".
  static const ev_case cases[] = {
      {"", ""},
      {"# only a comment\n\n", ""},
      {"---", "+DOC ---|=VAL :|-DOC"},
      {"a\n---\nb\n...\n", "+DOC|=VAL :a|-DOC|+DOC ---|=VAL :b|-DOC ..."},
      {"--- a", "+DOC ---|=VAL :a|-DOC"},
      {"...x", "+DOC|=VAL :...x|-DOC"},
      {"...\n", ""},
      {"%YAML 1.2\n%TAG !e! tag:example,2000:\n---\n!e!x v",
       "+DOC ---|=VAL <tag:example,2000:x> :v|-DOC"},
      {"%YAML 1.2 #c\n---\n", "+DOC ---|=VAL :|-DOC"},
      {"%YAML\t1.1\n---\n", "+DOC ---|=VAL :|-DOC"},
      {"%YAMLL 1.1\n---\n", "+DOC ---|=VAL :|-DOC"},
      {"%FOO bar\n---\n", "+DOC ---|=VAL :|-DOC"},
      {"--- |\n---\n", "+DOC ---|=VAL ||-DOC|+DOC ---|=VAL :|-DOC"},
      {"--- |\nfoo\n...\n", "+DOC ---|=VAL |foo\\n|-DOC ..."},
      {"---\nscalar\n%YAML 1.2\n", "+DOC ---|=VAL :scalar %YAML 1.2|-DOC"},
      {"a: 1\r\nb: 2\r", "+DOC|+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|-MAP|-DOC"},
      {"[a]\rb: c", nullptr}, // see Errors: a second root after a CR
  };
  for (const ev_case &c : cases) {
    // A null want takes the row out of the run; it does not assert that the input fails.
    if (!c.want) continue;
    // Passing true keeps the document events, which are the subject of this table. Rows go in one
    // at a time so that the null ones can be left out.
    check(&c, 1, true);
  }
}

TEST(EngineCases, BlockNodes) {
  // The character after "=VAL " gives the style: ":" plain, a single or double quote for quoted
  // text, "|" literal. So "=VAL :" is an empty plain scalar, as for the missing value in "? a".
  // Line breaks appear as a written "\n": "a\n\n\nb" has three breaks, the first is folded away
  // and two remain. Where properties stand matters too: "&x" on its own line belongs to the
  // sequence below it, but in "&a a: b" the anchor belongs to the key.
  static const ev_case cases[] = {
      {"a: b", "+MAP|=VAL :a|=VAL :b|-MAP"},
      {"key:\n- x\n- y", "+MAP|=VAL :key|+SEQ|=VAL :x|=VAL :y|-SEQ|-MAP"},
      {"- \n- x", "+SEQ|=VAL :|=VAL :x|-SEQ"},
      {"- : x", "+SEQ|+MAP|=VAL :|=VAL :x|-MAP|-SEQ"},
      {"? a\n: b", "+MAP|=VAL :a|=VAL :b|-MAP"},
      {"? a\n", "+MAP|=VAL :a|=VAL :|-MAP"},
      {"? a\n? b\n: c", "+MAP|=VAL :a|=VAL :|=VAL :b|=VAL :c|-MAP"},
      {"? - a\n  - b\n: - c", "+MAP|+SEQ|=VAL :a|=VAL :b|-SEQ|+SEQ|=VAL :c|-SEQ|-MAP"},
      {": x", "+MAP|=VAL :|=VAL :x|-MAP"},
      // Tabs may separate a root node that is not a block collection from
      // the line start: the root keeps no indentation.
      {"\t0", "=VAL :0"},
      {"\t\"a\" # c", "=VAL \"a"},
      {"\t!t &x foo\n\tbar", "=VAL &x <!t> :foo bar"},
      {"\t|\n x", "=VAL |x\\n"},
      {"---\n\t0", "=VAL :0"},
      {"a: one\n  two", "+MAP|=VAL :a|=VAL :one two|-MAP"},
      {"a: one\n\n  two", "+MAP|=VAL :a|=VAL :one\\ntwo|-MAP"},
      {"a\n\n\nb", "=VAL :a\\n\\nb"},
      {"- a\n  - b", "+SEQ|=VAL :a - b|-SEQ"},
      {"&x\n- a", "+SEQ &x|=VAL :a|-SEQ"},
      {"'k':\tv", "+MAP|=VAL 'k|=VAL :v|-MAP"},
      {"k:\tv", "+MAP|=VAL :k|=VAL :v|-MAP"},
      {"- -\t-1", "+SEQ|+SEQ|=VAL :-1|-SEQ|-SEQ"},
      {"a:\n  b:\n    c: 1\n  d: 2",
       "+MAP|=VAL :a|+MAP|=VAL :b|+MAP|=VAL :c|=VAL :1|-MAP|=VAL :d|=VAL :2|-MAP|-MAP"},
      {"a:\n  - b\nc: d", "+MAP|=VAL :a|+SEQ|=VAL :b|-SEQ|=VAL :c|=VAL :d|-MAP"},
      {"top: &n\n  *a : x", nullptr},
      {"\t[1, 2]", "+SEQ []|=VAL :1|=VAL :2|-SEQ"},
      {"k: v # c\n# c\n", "+MAP|=VAL :k|=VAL :v|-MAP"},
      {"\t# a comment after a tab\nk: v", "+MAP|=VAL :k|=VAL :v|-MAP"},
      {"k: |\n  a\n%b\n", nullptr},
      {"!!map\na: b", "+MAP <tag:yaml.org,2002:map>|=VAL :a|=VAL :b|-MAP"},
      {"k: !!seq\n- a", "+MAP|=VAL :k|+SEQ <tag:yaml.org,2002:seq>|=VAL :a|-SEQ|-MAP"},
      {"&a a: b\nc: d", "+MAP|=VAL &a :a|=VAL :b|=VAL :c|=VAL :d|-MAP"},
  };
  // Rows with a null want are skipped before check() can compare against them.
  for (const ev_case &c : cases)
    if (c.want) check(&c, 1);
}

// Runs of "key: value" and "- value" lines in an open collection, the
// lines of long block collections, with what may end or continue them.
TEST(EngineCases, LinesOfLongCollections) {
  static const ev_case cases[] = {
      {"a: 1\nb: -2\nc: ?x\nd:  e f \ne: g",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :-2|=VAL :c|=VAL :?x|=VAL :d|=VAL :e f|=VAL :e|=VAL :g|-MAP"},
      {"a: 1\nb: two\n  three\nc: 4\n",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :two three|=VAL :c|=VAL :4|-MAP"},
      {"a: 1\nb: 2\n# c\n\n  \nc: 3\n",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|=VAL :c|=VAL :3|-MAP"},
      {"a: 1\r\nb: 2\r\nc: 3", "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|=VAL :c|=VAL :3|-MAP"},
      {"a: 1\rb: 2\rc: 3\r", "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|=VAL :c|=VAL :3|-MAP"},
      {"a: 1\nb: x #c\nc: http://x\nd: 10:30",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :x|=VAL :c|=VAL :http://x|=VAL :d|=VAL :10:30|-MAP"},
      {"a: 1\nb:\n  c: 2\n  d: 3\ne: 4",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|+MAP|=VAL :c|=VAL :2|=VAL :d|=VAL :3|-MAP|=VAL :e|=VAL :4|-MAP"},
      {"a: 1\nb: 2\n...\nc", "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|-MAP|=VAL :c"},
      {"- a: 1\n  b: 2\n- a: 3\n  b: x\n    y\n- a:  -z  \n",
       "+SEQ|+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL :2|-MAP|+MAP|=VAL :a|=VAL :3|=VAL :b|=VAL :x y|-MAP|"
       "+MAP|=VAL :a|=VAL :-z|-MAP|-SEQ"},
      {"- a: b c\n   d\n- e", "+SEQ|+MAP|=VAL :a|=VAL :b c d|-MAP|=VAL :e|-SEQ"},
      {"a: []\nb: {}  # c\nc:\n- []\n- {}\n",
       "+MAP|=VAL :a|+SEQ []|-SEQ|=VAL :b|+MAP {}|-MAP|=VAL :c|+SEQ|+SEQ []|-SEQ|+MAP {}|-MAP|-SEQ|-MAP"},
      {"- []: x\n- {} : y",
       "+SEQ|+MAP|+SEQ []|-SEQ|=VAL :x|-MAP|+MAP|+MAP {}|-MAP|=VAL :y|-MAP|-SEQ"},
      {"- { role: a, tags: b }\n- {a : b ,c: d} # c\n- { a: b, }\n",
       "+SEQ|+MAP {}|=VAL :role|=VAL :a|=VAL :tags|=VAL :b|-MAP|+MAP {}|=VAL :a|=VAL :b|=VAL :c|"
       "=VAL :d|-MAP|+MAP {}|=VAL :a|=VAL :b|-MAP|-SEQ"},
      {"k: { a: b c, -d: e:f, ?g: h }\nl: { a: [b], c: d }\nm: { a: b\n  , c: d }",
       "+MAP|=VAL :k|+MAP {}|=VAL :a|=VAL :b c|=VAL :-d|=VAL :e:f|=VAL :?g|=VAL :h|-MAP|=VAL :l|"
       "+MAP {}|=VAL :a|+SEQ []|=VAL :b|-SEQ|=VAL :c|=VAL :d|-MAP|=VAL :m|+MAP {}|=VAL :a|=VAL :b|"
       "=VAL :c|=VAL :d|-MAP|-MAP"},
      {"- { a: b }: c", "+SEQ|+MAP|+MAP {}|=VAL :a|=VAL :b|-MAP|=VAL :c|-MAP|-SEQ"},
      {"a: 1\nb: \"x\"  # c\nc: 'it''s'\nd: \"two\n  lines\"\ne: \"\\t\"",
       "+MAP|=VAL :a|=VAL :1|=VAL :b|=VAL \"x|=VAL :c|=VAL 'it's|=VAL :d|=VAL \"two lines|=VAL :e|=VAL \"\\t|-MAP"},
  };
  // No row of this table has a null want, so there is no filter; a null row added here would need
  // the one used in the other tests.
  for (const ev_case &c : cases) check(&c, 1);
}

TEST(EngineCases, Flow) {
  // "[]" and "{}" after "+SEQ" and "+MAP" mark flow style. A pair inside a sequence becomes a
  // mapping of its own: "[a: b, c]" gives a one-pair "+MAP {}" and then the scalar c. A colon
  // directly after a quoted key separates, so {"a":1} has the value 1, but {a:1} is the single
  // plain key "a:1" with an empty value. The ten-number row followed by ": x" checks that "+MAP"
  // still precedes a long sequence that only later proves to be a key.
  static const ev_case cases[] = {
      {"[a, b]", "+SEQ []|=VAL :a|=VAL :b|-SEQ"},
      {"[a: b]", "+SEQ []|+MAP {}|=VAL :a|=VAL :b|-MAP|-SEQ"},
      {"[a: b, c]", "+SEQ []|+MAP {}|=VAL :a|=VAL :b|-MAP|=VAL :c|-SEQ"},
      {"{a, b: c}", "+MAP {}|=VAL :a|=VAL :|=VAL :b|=VAL :c|-MAP"},
      {"[a,]", "+SEQ []|=VAL :a|-SEQ"},
      {"{\"a\":1}", "+MAP {}|=VAL \"a|=VAL :1|-MAP"},
      {"{a:1}", "+MAP {}|=VAL :a:1|=VAL :|-MAP"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]",
       "+SEQ []|=VAL :1|=VAL :2|=VAL :3|=VAL :4|=VAL :5|=VAL :6|=VAL :7|=VAL :8|=VAL "
       ":9|=VAL :10|-SEQ"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10]: x",
       "+MAP|+SEQ []|=VAL :1|=VAL :2|=VAL :3|=VAL :4|=VAL :5|=VAL :6|=VAL :7|=VAL "
       ":8|=VAL :9|=VAL :10|-SEQ|=VAL :x|-MAP"},
      {"k: [a,\n  b]\nx: 1", "+MAP|=VAL :k|+SEQ []|=VAL :a|=VAL :b|-SEQ|=VAL :x|=VAL :1|-MAP"},
      {"tags: [don't, stop]", "+MAP|=VAL :tags|+SEQ []|=VAL :don't|=VAL :stop|-SEQ|-MAP"},
      {"[don't, 'x']: y", "+MAP|+SEQ []|=VAL :don't|=VAL 'x|-SEQ|=VAL :y|-MAP"},
      {"[a\n\n b]", "+SEQ []|=VAL :a\\nb|-SEQ"},
      {"[a\n b]", "+SEQ []|=VAL :a b|-SEQ"},
      {"{ multi\n  line: value}", "+MAP {}|=VAL :multi line|=VAL :value|-MAP"},
      {"[\n? foo\n bar : baz\n]", "+SEQ []|+MAP {}|=VAL :foo bar|=VAL :baz|-MAP|-SEQ"},
      {"{ matches\n% : 20 }", "+MAP {}|=VAL :matches %|=VAL :20|-MAP"},
      {"[? a]", "+SEQ []|+MAP {}|=VAL :a|=VAL :|-MAP|-SEQ"},
      {"[: b]", "+SEQ []|+MAP {}|=VAL :|=VAL :b|-MAP|-SEQ"},
      {"{? a, ? : b}", "+MAP {}|=VAL :a|=VAL :|=VAL :|=VAL :b|-MAP"},
      {"[*a: b]", nullptr},
      {"&a [*a]", "+SEQ [] &a|=ALI *a|-SEQ"},
      {"[a, [b, c]: d]",
       "+SEQ []|=VAL :a|+MAP {}|+SEQ []|=VAL :b|=VAL :c|-SEQ|=VAL :d|-MAP|-SEQ"},
      {"- [\n\t\n foo\n ]", "+SEQ|+SEQ []|=VAL :foo|-SEQ|-SEQ"},
      {"k: [\n   a,\n  \tb\n  ]", "+MAP|=VAL :k|+SEQ []|=VAL :a|=VAL :b|-SEQ|-MAP"},
      {"\t[\n\t]", "+SEQ []|-SEQ"},
      {"[a]\r\n", "+SEQ []|=VAL :a|-SEQ"},
      {"{\"k\": \"a\\tb\", \"n\": [1, 2.5, true, null]}",
       "+MAP {}|=VAL \"k|=VAL \"a\\tb|=VAL \"n|+SEQ []|=VAL :1|=VAL :2.5|=VAL :true|=VAL "
       ":null|-SEQ|-MAP"},
  };
  for (const ev_case &c : cases)
    if (c.want) check(&c, 1);
}

TEST(EngineCases, Properties) {
  // Tags are expected in resolved form: "!e!foo" with the prefix "tag:example,2000:app/" gives
  // "tag:example,2000:app/foo", and "%21" is decoded to "!". Redefining "!" changes "!y" but
  // leaves "!!int" at its default prefix. Anchor names may contain ":" and "#", so in the last row
  // "&a:" and "&a" are two anchors and "*a:" refers to the first, whereas "*a: b" in the flow row
  // is an alias to a used as a key.
  static const ev_case cases[] = {
      {"!!str a", "=VAL <tag:yaml.org,2002:str> :a"},
      {"!<tag:x,2000:y> a", "=VAL <tag:x,2000:y> :a"},
      {"!local a", "=VAL <!local> :a"},
      {"! a", "=VAL <!> :a"},
      {"%TAG !e! tag:example,2000:app/\n---\n!e!foo a", "=VAL <tag:example,2000:app/foo> :a"},
      {"%TAG !! tag:other:\n---\n!!int a", "=VAL <tag:other:int> :a"},
      {"%TAG ! tag:x:\n---\n!!int 1", "=VAL <tag:yaml.org,2002:int> :1"},
      {"%TAG ! tag:x:\n---\n!y 1", "=VAL <tag:x:y> :1"},
      {"%TAG !e! tag:x/ # c\n--- !e!y z", "=VAL <tag:x/y> :z"},
      {"!a%21b x", "=VAL <!a!b> :x"},
      {"!foo#bar x", "=VAL <!foo#bar> :x"},
      {"&a#b x", "=VAL &a#b :x"},
      {"a: &x 1\nb: *x\nc: &x 2\nd: *x",
       "+MAP|=VAL :a|=VAL &x :1|=VAL :b|=ALI *x|=VAL :c|=VAL &x :2|=VAL :d|=ALI *x|-MAP"},
      {"&a:b x\n--- [&a x, *a: b]",
       "=VAL &a:b :x|+SEQ []|=VAL &a :x|+MAP {}|=ALI *a|=VAL :b|-MAP|-SEQ"},
      {"&a: key: &a value\nfoo:\n  *a:",
       "+MAP|=VAL &a: :key|=VAL &a :value|=VAL :foo|=ALI *a:|-MAP"},
  };
  for (const ev_case &c : cases) check(&c, 1);
}

// The event text shows only anchor names, and both anchors here are named x, so this test reads
// the numeric ids. It drives the engine directly because the second half needs the same engine for
// another run.
TEST(EngineCases, AliasesReferToTheLatestAnchorOfTheirName) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "a: &x 1\nb: *x\nc: &x 2\nd: *x\n";
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  // An id of 0 means the event has neither anchor nor alias, so the keys drop out and four ids
  // remain, in document order.
  std::vector<uint32_t> ids;
  for (const tdr_event &ev : rec.events)
    if (ev.anchor_id) ids.push_back(ev.anchor_id);
  // The first "&x" gets 1 and "*x" repeats it; the second "&x" gets 2, and the last alias follows
  // that newer anchor instead of the first.
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 1, 2, 2}));
  // Anchor numbers are never reused for the engine's lifetime.
  rec.events.clear();
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  ids.clear();
  for (const tdr_event &ev : rec.events)
    if (ev.anchor_id) ids.push_back(ev.anchor_id);
  // The same input on the same engine goes on from 2, so its two anchors become 3 and 4. Code that
  // keeps ids across runs can rely on them staying distinct.
  EXPECT_EQ(ids, (std::vector<uint32_t>{3, 3, 4, 4}));
  tdr_engine_destroy(e);
}

} // namespace

namespace {

// "kind line:col-line:col" for every event.
std::vector<std::string> positions(const std::string &in) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink, 1, 1);
  std::vector<std::string> out;
  // Indexes both lists together, so the recorder must hold exactly one text line for each event.
  // The first four characters of the line are the kind: "=VAL :a" gives "=VAL".
  for (size_t i = 0; i < rec.events.size(); i++) {
    const tdr_event &ev = rec.events[i];
    out.push_back(rec.lines[i].substr(0, 4) + " " + std::to_string(ev.start_line) + ":" +
                  std::to_string(ev.start_column) + "-" + std::to_string(ev.end_line) + ":" +
                  std::to_string(ev.end_column));
  }
  // The result holds its own strings, so the engine can be destroyed before returning.
  tdr_engine_destroy(e);
  return out;
}

TEST(EngineCases, Positions) {
  using v = std::vector<std::string>;
  // Explicit document start from the first directive line to after "---";
  // explicit end at "..."; stream end at the end of the text.
  EXPECT_EQ(positions("%YAML 1.2\n---\na: b\n...\n"),
            (v{"+STR 1:1-1:1", "+DOC 1:1-2:4", "+MAP 3:1-3:1", "=VAL 3:1-3:2", "=VAL 3:4-3:5",
               "-MAP 4:1-4:1", "-DOC 4:1-4:4", "-STR 5:1-5:1"}));
  // Implicit end where the next marker was found; a quoted scalar ends just
  // after its closing quote on a later line.
  EXPECT_EQ(positions("a\n---\n  b: \"c\n   d\"\n"),
            (v{"+STR 1:1-1:1", "+DOC 1:1-1:1", "=VAL 1:1-1:2", "-DOC 2:1-2:1", "+DOC 2:1-2:4",
               "+MAP 3:3-3:3", "=VAL 3:3-3:4", "=VAL 3:6-4:6", "-MAP 5:1-5:1", "-DOC 5:1-5:1",
               "-STR 5:1-5:1"}));
  // An implicit document starts at its first content byte; a sequence at
  // its key's column ends one column further.
  EXPECT_EQ(positions("  k:\n  - x\n"),
            (v{"+STR 1:1-1:1", "+DOC 1:3-1:3", "+MAP 1:3-1:3", "=VAL 1:3-1:4", "+SEQ 2:3-2:4",
               "=VAL 2:5-2:6", "-SEQ 3:1-3:1", "-MAP 3:1-3:1", "-DOC 3:1-3:1",
               "-STR 3:1-3:1"}));
  // Flow collections: starts and ends at their brackets; closing events of
  // block collections at the first non-space byte of the closing line.
  EXPECT_EQ(positions("a:\n  b: [c, d]\ne: f"),
            (v{"+STR 1:1-1:1", "+DOC 1:1-1:1", "+MAP 1:1-1:1", "=VAL 1:1-1:2", "+MAP 2:3-2:3",
               "=VAL 2:3-2:4", "+SEQ 2:6-2:6", "=VAL 2:7-2:8", "=VAL 2:10-2:11",
               "-SEQ 2:11-2:11", "-MAP 3:1-3:1", "=VAL 3:1-3:2", "=VAL 3:4-3:5",
               "-MAP 3:5-3:5", "-DOC 3:5-3:5", "-STR 3:5-3:5"}));
  // Line numbers follow CR, LF and CR LF alike.
  EXPECT_EQ(positions("a: 1\rb: 2\r\nc: 3\n")[7], "=VAL 3:1-3:2");
  // Keys and values of a run of lines end before trailing blanks; an empty
  // flow collection starts and ends at its two brackets.
  EXPECT_EQ(positions("m:\n  a: 1\n  b:  xy  \n  c: []\nl:\n- p\n-  q\n"),
            (v{"+STR 1:1-1:1", "+DOC 1:1-1:1", "+MAP 1:1-1:1", "=VAL 1:1-1:2", "+MAP 2:3-2:3",
               "=VAL 2:3-2:4", "=VAL 2:6-2:7", "=VAL 3:3-3:4", "=VAL 3:7-3:9", "=VAL 4:3-4:4",
               "+SEQ 4:6-4:6", "-SEQ 4:7-4:7", "-MAP 5:1-5:1", "=VAL 5:1-5:2", "+SEQ 6:1-6:2",
               "=VAL 6:3-6:4", "=VAL 7:4-7:5", "-SEQ 8:1-8:1", "-MAP 8:1-8:1", "-DOC 8:1-8:1",
               "-STR 8:1-8:1"}));
  // The scalar bc fills columns 9 and 10 and so ends at 11, without the blank before the comma.
  // The flow mapping closes on its brace at column 19, while the block mapping around it closes at
  // 2:1, where the text ends after the newline.
  EXPECT_EQ(positions("k: { a: bc , d: e }\n"),
            (v{"+STR 1:1-1:1", "+DOC 1:1-1:1", "+MAP 1:1-1:1", "=VAL 1:1-1:2", "+MAP 1:4-1:4",
               "=VAL 1:6-1:7", "=VAL 1:9-1:11", "=VAL 1:14-1:15", "=VAL 1:17-1:18",
               "-MAP 1:19-1:19", "-MAP 2:1-2:1", "-DOC 2:1-2:1", "-STR 2:1-2:1"}));
}

TEST(EngineCases, TagIds) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "- ! 12\n- !!int 12\n- 12\n- '12'\n- !x 12\n- ~\n- !binary x\n";
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  // Only scalars are collected, so the list lines up one to one with the seven sequence items.
  std::vector<int> ids;
  for (const tdr_event &ev : rec.events)
    if (ev.kind == TANDREL_EVENT_SCALAR) ids.push_back(ev.tag_id);
  // The plain 12 is resolved from its text to the same id, 1, as "!!int 12". A lone "!" or quotes
  // prevent that and give 0. The tilde resolves to 4, and the local tags "!x" and "!binary" share
  // 11.
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 1, 0, 11, 4, 11}));
  // Under compat mode the local tag !binary is binary.
  rec.events.clear();
  // The mode is switched on the existing engine between two runs, and the next run must honour it.
  tdr_engine_set_compat(e, 1);
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  // The first run gave "!binary x" the id 11. The event is found by counting back from the end, so
  // adding an item after it means adjusting the index.
  EXPECT_EQ(rec.events[rec.events.size() - 3].tag_id, 8);
  tdr_engine_destroy(e);
}

} // namespace
