// Scalars as tables: the plain scan's stop reasons, folding, block scalar
// chomping, and double-quoted escapes.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_state.h"
#include "event_sink.h"

namespace {

// The value of the single scalar of a one-scalar document ("k: <x>" style
// inputs give the value of k).
std::string value_of(const std::string &in, int *rc = nullptr) {
  // Runs one whole document through a fresh engine and hands back the last scalar's text. For "k:
  // a" the scalars are k and then a, so a is returned; a document with several pairs gives the
  // value of its last pair.
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  // Without keep_events the recorder stores only the printed lines, and the loop below would find
  // no events.
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  int r =
      engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink, 0, 0);
  if (rc) *rc = r;
  // Stays in place when the run delivers no scalar, so a missing scalar can't be mistaken for an
  // empty one.
  std::string v = "<none>";
  for (const tdr_event &ev : rec.events)
    if (ev.kind == TANDREL_EVENT_SCALAR) v = tdr_test::span_str(ev.value);
  // v is already a copy of the bytes, so it stays valid after the engine is gone.
  tdr_engine_destroy(e);
  return v;
}

TEST(EngineScalars, PlainScanStopReasons) {
  struct {
    const char *text;
    int flow;
    // As the rows show: 0 is the end of the text, 1 a line break, 2 a comment, 3 a colon that ends
    // the scalar, and 4 a flow indicator, which counts only when flow is 1.
    uint32_t reason;
    // The expected text without trailing blanks, or null where only the reason is checked. A "#"
    // at offset 0 gives an empty span.
    const char *span;
  } cases[] = {
      {"a #b", 0, 2, "a"},
      {"a#b", 0, 0, "a#b"},
      {"a: b", 0, 3, "a"},
      {"a:b", 0, 0, "a:b"},
      {"a:", 0, 3, "a"},
      {"a:\tb", 0, 3, "a"},
      {"a  \nb", 0, 1, "a"},
      {"a:[", 1, 3, "a"},
      {"a,b", 1, 4, "a"},
      {"a,b", 0, 0, "a,b"},
      {"a]", 1, 4, "a"},
      {"#", 0, 2, ""},
      {"a#", 0, 0, "a#"},
      {"http://x:8/y z", 0, 0, "http://x:8/y z"},
      {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx #c", 0, 2,
       nullptr},
  };
  for (const auto &c : cases) {
    const std::string t = c.text;
    e_plain_scan s =
        tdr_scan_plain(reinterpret_cast<const uint8_t *>(t.data()), t.size(), 0, c.flow);
    EXPECT_EQ(s.reason, c.reason) << t;
    if (c.span) {
      EXPECT_EQ(t.substr(s.start, s.end - s.start), c.span) << t;
    }
  }
  // The vector kernel (64 bytes and more) and the byte loop agree.
  for (size_t n = 0; n < 140; n++) {
    // The length n moves the colon over every offset from 0 to 139, past the 64 and 128 byte
    // marks. At n = 63 the colon is the last byte of the first 64, and the space that makes it a
    // stop is already in the next 64.
    std::string t = std::string(n, 'x') + ": y";
    e_plain_scan s =
        tdr_scan_plain(reinterpret_cast<const uint8_t *>(t.data()), t.size(), 0, 0);
    EXPECT_EQ(s.reason, 3u);
    // No blank stands before the colon, so the scalar's end is the colon's own offset.
    EXPECT_EQ(s.end, n);
  }
}

TEST(EngineScalars, PlainFolding) {
  struct {
    // One break between two lines folds to a space, and more breaks fold to one newline fewer:
    // three breaks in "a\n\n\nb" leave two. A line holding only blanks counts as empty,
    // indentation is dropped, and breaks after the last text vanish.
    const char *in, *want;
  } cases[] = {
      {"a\nb", "a b"},
      {"a\n\nb", "a\nb"},
      {"a\n\n\nb", "a\n\nb"},
      {"a  \n  b", "a b"},
      {"k: a\n  b\n\n  c", "a b\nc"},
      {"- a\n  \t\n  b", "a\nb"},
      {"[a\n\n  b]", "a\nb"},
      {"[a\n b\n\n\n c]", "a b\n\nc"},
      {"k: a\n\n", "a"},
  };
  for (const auto &c : cases) EXPECT_EQ(value_of(c.in), c.want) << c.in;
}

TEST(EngineScalars, BlockScalarChompingMatrix) {
  // indicator x trailing blank lines (0, 1, 2) x final line break.
  struct {
    // "-" drops the final breaks, an empty indicator leaves a single one, and "+" keeps them all.
    const char *ind;
    const char *want[3][2]; // [blank lines][final break: 0 absent, 1 present]
  } cases[] = {
      {"-", {{"a", "a"}, {"a", "a"}, {"a", "a"}}},
      {"", {{"a\n", "a\n"}, {"a\n", "a\n"}, {"a\n", "a\n"}}},
      {"+", {{"a", "a\n"}, {"a\n\n", "a\n\n"}, {"a\n\n\n", "a\n\n\n"}}},
  };
  for (const auto &c : cases) {
    for (int blanks = 0; blanks < 3; blanks++) {
      for (int fin = 0; fin < 2; fin++) {
        // Trailing blank lines need a break after "a" to exist at all.
        std::string in = std::string("k: |") + c.ind + "\n  a";
        // With blanks = 2 this adds two breaks and the next line a third: one ends the line of "a"
        // and two are the blank lines, so "+" yields "a\n\n\n".
        if (blanks) in += "\n" + std::string(blanks - 1, '\n');
        if (fin || blanks) in += "\n";
        // Once there are blank lines, the text ends in a break whatever fin says, so both rounds
        // of fin build the same input and read column 1.
        const char *want = c.want[blanks][fin || blanks];
        EXPECT_EQ(value_of(in), want)
            << "indicator '" << c.ind << "' blanks " << blanks << " final break " << fin;
      }
    }
  }
  // Folded scalars chomp alike, and an empty scalar stays empty under clip.
  EXPECT_EQ(value_of("k: >+\n  a\n  b\n\n"), "a b\n\n");
  EXPECT_EQ(value_of("k: |\n\n"), "");
  // The first break ends the header line; the other two are empty lines, which "+" keeps.
  EXPECT_EQ(value_of("k: |+\n\n\n"), "\n\n");
}

TEST(EngineScalars, BlockScalarLines) {
  struct {
    // An explicit digit fixes the indentation, so "|2" over three spaces leaves one space in the
    // value. Without a digit the first line with text sets it. In folded scalars, breaks next to a
    // more indented line are kept and not turned into spaces.
    const char *in, *want;
  } cases[] = {
      {"|\n  a\n  b\n", "a\nb\n"},
      {"|2\n   a\n", " a\n"},
      {">\n  a\n  b\n\n  c\n", "a b\nc\n"},
      {">\n  a\n    b\n  c\n", "a\n  b\nc\n"},
      {"|+\n  a\n  \t\n", "a\n\t\n"},
      {"k: |\n \t\nx: 1", "1"},
      {"- |1\n  explicit\n", " explicit\n"},
      {"- >\n \n  \n  # detected\n", "\n\n# detected\n"},
      {"k: |-\n \tbar", "\tbar"},
      {"k: >\n  a\n\n   b\n  c\n", "a\n\n b\nc\n"},
      {"k: |\n  a\n   \n  b\n", "a\n \nb\n"},
      {"--- >\n foo\n\n bar\n", "foo\nbar\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(value_of(c.in), c.want) << c.in;
  // The value after a block scalar tells that its lines ended where they should.
  int rc = 0;
  // value_of returns the last scalar, here the value of x. Had the block scalar run on over the
  // "x" line, its own text would come back instead.
  EXPECT_EQ(value_of("k: |\n \t\nx: 1", &rc), "1");
  EXPECT_EQ(rc, 0);
}

TEST(EngineScalars, QuotedValues) {
  struct {
    // Blanks before a break are dropped when lines fold, but an escaped "\t" there is content and
    // stays. A backslash right before the break joins the lines without a space. A surrogate pair
    // becomes one four-byte character, the same bytes as its "\U" form.
    const char *in, *want;
  } cases[] = {
      {"'it''s'", "it's"},
      {"'abc'", "abc"},
      {"'a\nb'", "a b"},
      {"'a\n\n  b'", "a\nb"},
      {"'a  \n  b'", "a b"},
      {"\"a\\x41\"", "aA"},
      {"\"\\ud83d\\ude00\"", "\xf0\x9f\x98\x80"},
      {"\"\\U0001F600\"", "\xf0\x9f\x98\x80"},
      {"\"\\U0010FFFF\"", "\xf4\x8f\xbf\xbf"},
      {"\"\\a\\b\\t\\n\\v\\f\\r\\e\\ \\\"\\/\\\\\"", "\a\b\t\n\v\f\r\x1b \"/\\"},
      {"\"\\N\\_\\L\\P\"", "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9"},
      {"\"a\\\n   b\"", "ab"},
      {"\"a \\t\n b\"", "a \t b"},
      {"\"a\n\n b\"", "a\nb"},
      {"k: \"a\n  %b\"", "a %b"},
      {"\"\t\"", "\t"},
  };
  for (const auto &c : cases) EXPECT_EQ(value_of(c.in), c.want) << c.in;
  // "\0" is a NUL byte inside the value.
  std::string v = value_of("\"a\\0b\"");
  // The explicit length 3 is needed because a string built from a bare literal would end at the
  // NUL.
  EXPECT_EQ(v, std::string("a\0b", 3));
}

TEST(EngineScalars, ValuesPointIntoTheInputUnlessTransformed) {
  struct {
    const char *in;
    // 1 where the value is an unchanged stretch of the input, even between quotes; 0 where
    // folding, unescaping or block scalar rules had to build a new text.
    uint8_t in_input;
  } cases[] = {
      {"abc", 1},   {"'abc'", 1},   {"\"abc\"", 1}, {"'it''s'", 0}, {"\"a\\n\"", 0},
      {"a\n b", 0}, {"'a\n b'", 0}, {"|\n a\n", 0}, {"[abc]", 1},   {"[a\n b]", 0},
  };
  for (const auto &c : cases) {
    tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
    tdr_test::recorder rec;
    rec.keep_events = true;
    tdr_sink sink{};
    sink.on_event = tdr_test::recorder::on_event;
    sink.ctx = &rec;
    // Must live as long as the recorded events, since their spans are compared with this buffer's
    // addresses.
    const std::string in = c.in;
    ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(),
                              &sink, 0, 0),
              0);
    for (const tdr_event &ev : rec.events) {
      if (ev.kind != TANDREL_EVENT_SCALAR) continue;
      EXPECT_EQ(ev.in_input, c.in_input) << c.in;
      if (ev.in_input) {
        EXPECT_GE(ev.value.ptr, reinterpret_cast<const uint8_t *>(in.data()));
        // Equality is allowed: the plain "abc" ends exactly at the end of the text.
        EXPECT_LE(ev.value.ptr + ev.value.len,
                  reinterpret_cast<const uint8_t *>(in.data()) + in.size());
      }
    }
    tdr_engine_destroy(e);
  }
}

TEST(EngineScalars, MultilineFlagAndPositions) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "a: \"x\n  y\"\nb: [c\n  d, 'e']\n";
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  std::vector<tdr_event> sc;
  for (const tdr_event &ev : rec.events)
    if (ev.kind == TANDREL_EVENT_SCALAR) sc.push_back(ev);
  // The scalars come in text order: a, "x y", b, "c d", e. The indexes below depend on this.
  ASSERT_EQ(sc.size(), 5u);
  EXPECT_EQ(sc[1].multiline, 1); // "x y"
  EXPECT_EQ(sc[1].start_line, 1u);
  // Lines and columns count from 1: the opening quote follows "a: " and so stands in column 4.
  EXPECT_EQ(sc[1].start_column, 4u);
  EXPECT_EQ(sc[1].end_line, 2u);
  EXPECT_EQ(sc[1].end_column, 5u); // just after the closing quote
  EXPECT_EQ(sc[3].multiline, 1);   // c d
  EXPECT_EQ(sc[3].end_line, 4u);
  EXPECT_EQ(sc[4].multiline, 0); // 'e'
  EXPECT_EQ(sc[4].start_line, 4u);
  EXPECT_EQ(sc[4].start_column, 6u);
  tdr_engine_destroy(e);
}

} // namespace
