// Rejected inputs: error kind and 1-based line and column of each failure,
// as a table, plus what the run reports around a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "event_sink.h"

namespace {

// Feeds malformed YAML to the engine and checks that each failure carries the expected kind and
// position. Most inputs go through run_engine, whose result gathers the return code, the error
// record and the events as text. Where a test needs its own sink, a second run or invalid
// arguments, it creates an engine, calls engine_run_impl and destroys the engine itself. A run
// returns 0 on success, -1 on an error and -2 when the sink stops it, and only -1 comes with an
// error kind.
struct err_case {
  const char *in;
  uint32_t kind;
  // A line of 0 turns off the check of both line and column for that entry.
  int line, column;
};

// The position depends on the failure. "a: b: c" fails at its second colon, column 5, while an
// unclosed quote is reported where it opened, unless a document marker cuts the scalar, and then
// at the marker. A bad hex digit is reported at the digit, column 5 in "\x4G", but an escape cut
// short by the closing quote at its backslash, column 2. A tab counts as one column: in " \tbar:
// baz" the b is at column 3. A lone carriage return also starts a new line.
const err_case k_errors[] = {
    // Driver: tabs, directives, markers, indentation, roots.
    {"\tkey: v", TANDREL_E_TAB_INDENT, 1, 1},
    {"\t- a", TANDREL_E_TAB_INDENT, 1, 1},
    {" \t? a", TANDREL_E_TAB_INDENT, 1, 2},
    {"\t: a", TANDREL_E_TAB_INDENT, 1, 1},
    {"\t\"k\": v", TANDREL_E_TAB_INDENT, 1, 1},
    {"a:\n\t0", TANDREL_E_TAB_INDENT, 2, 1},
    {"a\n\tb: c", TANDREL_E_SYNTAX, 2, 3},
    {"a:\n  b: 1\n  \tc: 2", TANDREL_E_TAB_INDENT, 3, 3},
    {"%YAML 1.2\n%YAML 1.2\n---", TANDREL_E_DIRECTIVE, 2, 1},
    {"%YAML 1.2 x", TANDREL_E_DIRECTIVE, 1, 2},
    {"%YAML 1.1#c\n---", TANDREL_E_DIRECTIVE, 1, 2},
    {"%YAML 12\n---", TANDREL_E_DIRECTIVE, 1, 2},
    {"%YAML .1\n---", TANDREL_E_DIRECTIVE, 1, 2},
    {"%YAML 1.2\n", TANDREL_E_DIRECTIVE, 2, 1},
    {"%YAML 1.2\n...\n", TANDREL_E_DIRECTIVE, 2, 1},
    {"--- [a]\n%YAML 1.2\n---", TANDREL_E_DIRECTIVE, 2, 1},
    {"---\n%YAML 1.2\n---", TANDREL_E_DIRECTIVE, 2, 1},
    {"... x", TANDREL_E_SYNTAX, 1, 5},
    {"a: 'x'\n  b: 2", TANDREL_E_INDENT, 2, 3},
    {"a: 1\n  b: 2", TANDREL_E_SYNTAX, 2, 4},
    {"a:\n  - b\n  c: d", TANDREL_E_INDENT, 3, 3},
    {"[a]\nb", TANDREL_E_SYNTAX, 2, 1},
    {"[a]\rb", TANDREL_E_SYNTAX, 2, 1},
    {"a: 1\n- b", TANDREL_E_SYNTAX, 2, 1},
    {"- a\nb: c", TANDREL_E_SYNTAX, 2, 1},
    {"%YAML 2.0\n--- x", TANDREL_E_DIRECTIVE, 1, 7},
    {"%YAML 1.2\nx", TANDREL_E_DIRECTIVE, 2, 1},
    {"%TAG !\n--- x", TANDREL_E_DIRECTIVE, 1, 7},
    {"%TAG x tag:y,\n--- x", TANDREL_E_DIRECTIVE, 1, 6},
    {"%TAG !a! tag:x,\n%TAG !a! tag:y,\n--- x", TANDREL_E_DIRECTIVE, 2, 6},
    // Block nodes.
    {"--- - a", TANDREL_E_SYNTAX, 1, 5},
    {"a:\n>\n x\n", TANDREL_E_INDENT, 2, 1},
    {"key:\n|\n  text\n", TANDREL_E_INDENT, 2, 1},
    {"|--\n x\n", TANDREL_E_SYNTAX, 1, 3},
    {"|2+1\n  x\n", TANDREL_E_SYNTAX, 1, 4},
    {"&a &b x", TANDREL_E_SYNTAX, 1, 4},
    {"&a !t !u x", TANDREL_E_SYNTAX, 1, 7},
    {"!t\n!u x", TANDREL_E_SYNTAX, 2, 1},
    {"!<|> x", TANDREL_E_SYNTAX, 1, 3},
    {"!<a%00b> x", TANDREL_E_SYNTAX, 1, 4},
    {"%TAG !e! tag:x,%0a\n--- !e!a x", TANDREL_E_SYNTAX, 2, 5},
    {"a: b: c", TANDREL_E_SYNTAX, 1, 5},
    {"a: 1\nb: \"x\": y", TANDREL_E_SYNTAX, 2, 7},
    {"a: 1\nb: 'x' y", TANDREL_E_SYNTAX, 2, 8},
    {"a: 1\nb: []x", TANDREL_E_SYNTAX, 2, 6},
    {"- a: 1\n- b: c: d", TANDREL_E_SYNTAX, 2, 7},
    {"k: { a: b }: c", TANDREL_E_SYNTAX, 1, 12},
    {"k: { a: b }x", TANDREL_E_SYNTAX, 1, 12},
    {"key: - x", TANDREL_E_SYNTAX, 1, 6},
    {"&x - a", TANDREL_E_SYNTAX, 1, 4},
    {"&x *y", TANDREL_E_SYNTAX, 1, 1},
    {"a: 1\nfoo\n", TANDREL_E_SYNTAX, 2, 4},
    {"-\t- a", TANDREL_E_SYNTAX, 1, 3},
    {"?\tkey: v", TANDREL_E_SYNTAX, 1, 3},
    {"foo:\n \tbar: baz", TANDREL_E_SYNTAX, 2, 3},
    {"foo:\n \t- baz", TANDREL_E_SYNTAX, 2, 3},
    {"\t[a]: b", TANDREL_E_SYNTAX, 1, 2},
    {"|a: b", TANDREL_E_SYNTAX, 1, 2},
    {">a: b", TANDREL_E_SYNTAX, 1, 2},
    {"key: &a\n  &b x", TANDREL_E_SYNTAX, 2, 3},
    {"--- &a k: v", TANDREL_E_SYNTAX, 1, 5},
    {"'a\nb': c", TANDREL_E_SYNTAX, 2, 3},
    {"|x", TANDREL_E_SYNTAX, 1, 2},
    {"k: |0\n a", TANDREL_E_SYNTAX, 1, 5},
    {"|#c", TANDREL_E_SYNTAX, 1, 2},
    {"|\n    \n  a\n", TANDREL_E_INDENT, 4, 1},
    {"k: |\n\t\nx: 1", TANDREL_E_INDENT, 3, 1},
    {"a: '1\n  2' x", TANDREL_E_SYNTAX, 2, 6},
    {"\"a\" b", TANDREL_E_SYNTAX, 1, 5},
    {"\"a\"#c", TANDREL_E_SYNTAX, 1, 4},
    {"x: ,", TANDREL_E_SYNTAX, 1, 4},
    {"x: @a", TANDREL_E_SYNTAX, 1, 4},
    // Scalars.
    {"\"abc", TANDREL_E_UNTERMINATED, 1, 1},
    {"k: 'a\n---\n'", TANDREL_E_UNTERMINATED, 2, 1},
    {"k: 'a\n...\n'", TANDREL_E_UNTERMINATED, 2, 1},
    {"k: 'a\nb'", TANDREL_E_INDENT, 2, 1},
    {"k: \"a\n\tb\"", TANDREL_E_INDENT, 2, 1},
    {"\"\\q\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\x4G\"", TANDREL_E_ESCAPE, 1, 5},
    {"\"\\x4\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\ud83d\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\ude00\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\ud83d\\u0041\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\U00110000\"", TANDREL_E_ESCAPE, 1, 2},
    {"\"\\U0000DC00\"", TANDREL_E_ESCAPE, 1, 2},
    {"a: \"x\n  \\q\"", TANDREL_E_ESCAPE, 2, 3},
    {"a: 1\n  b: 2\n", TANDREL_E_SYNTAX, 2, 4},
    // Flow collections.
    {"[,a]", TANDREL_E_SYNTAX, 1, 2},
    {"[a,,b]", TANDREL_E_SYNTAX, 1, 4},
    {"[a [b]]", TANDREL_E_SYNTAX, 1, 4},
    {"[-]", TANDREL_E_SYNTAX, 1, 2},
    {"[- a]", TANDREL_E_SYNTAX, 1, 2},
    {"[a", TANDREL_E_SYNTAX, 1, 3},
    {"{a: b", TANDREL_E_SYNTAX, 1, 6},
    {"[a}", TANDREL_E_SYNTAX, 1, 3},
    {"{a]", TANDREL_E_SYNTAX, 1, 3},
    {"[a, b]]", TANDREL_E_SYNTAX, 1, 7},
    {"[a\n---\n]", TANDREL_E_SYNTAX, 2, 1},
    {"[a\n...\n]", TANDREL_E_SYNTAX, 2, 1},
    {"k: [a,\nb]", TANDREL_E_SYNTAX, 2, 1},
    {"k: [a,\n\tb]", TANDREL_E_TAB_INDENT, 2, 1},
    {"- [\n\tfoo,\n foo\n ]", TANDREL_E_TAB_INDENT, 2, 1},
    {"[ \"a\nb\": c]", TANDREL_E_SYNTAX, 2, 3},
    {"[ a\n  : b]", TANDREL_E_SYNTAX, 2, 4},
    {"[\"a\n", TANDREL_E_UNTERMINATED, 1, 2},
    {"key: [a, \"b]", TANDREL_E_UNTERMINATED, 1, 10},
    {"{a: b: c}", TANDREL_E_SYNTAX, 1, 6},
    {"[a: b: c]", TANDREL_E_SYNTAX, 1, 6},
    {"{a: \"1\" b}", TANDREL_E_SYNTAX, 1, 9},
    {"[a] x", TANDREL_E_SYNTAX, 1, 5},
    {"[a]: b: c", TANDREL_E_SYNTAX, 1, 7},
    // Properties.
    {"!e!foo a", TANDREL_E_SYNTAX, 1, 1},
    {"%TAG ! tag:x:\n---\n- !e!foo 1", TANDREL_E_SYNTAX, 3, 3},
    {"!<tag:x a", TANDREL_E_SYNTAX, 1, 1},
    {"!<> a", TANDREL_E_SYNTAX, 1, 1},
    {"& a", TANDREL_E_SYNTAX, 1, 2},
    {"* a", TANDREL_E_SYNTAX, 1, 1},
    {"*a", TANDREL_E_UNDEFINED_ALIAS, 1, 1},
    {"--- &x a\n--- *x", TANDREL_E_UNDEFINED_ALIAS, 2, 5},
    {"- &a\n- *b", TANDREL_E_UNDEFINED_ALIAS, 2, 3},
    {"%TAG !e! tag:x:\n--- a\n--- !e!b c", TANDREL_E_SYNTAX, 3, 5},
};

// The checks are non-fatal, so one wrong entry doesn't hide those after it. The input is printed
// with each mismatch because the entries have no names.
TEST(EngineErrors, KindsAndPositions) {
  for (const err_case &c : k_errors) {
    if (!c.kind) continue;
    tdr_test::run_result r = tdr_test::run_engine(c.in);
    EXPECT_EQ(r.rc, -1) << "input: " << c.in;
    EXPECT_EQ(r.error.kind, c.kind) << "input: " << c.in << "\n" << r.error.message;
    if (c.line) {
      EXPECT_EQ(r.error.line, c.line) << "input: " << c.in;
      EXPECT_EQ(r.error.column, c.column) << "input: " << c.in;
    }
  }
}

TEST(EngineErrors, IndentationBeyond65535Columns) {
  // The 65536 spaces are one more than the widest indentation accepted, which the second input
  // uses.
  std::string in = "k:\n" + std::string(65536, ' ') + "v\n";
  tdr_test::run_result r = tdr_test::run_engine(in);
  EXPECT_EQ(r.error.kind, static_cast<uint32_t>(TANDREL_E_INDENT));
  EXPECT_EQ(r.error.line, 2);
  // 65535 is still an indentation.
  in = "k:\n" + std::string(65535, ' ') + "v\n";
  EXPECT_EQ(tdr_test::run_engine(in).rc, 0);
}

TEST(EngineErrors, KeyLengthLimit) {
  const std::string k1024(1024, 'k'), k1025(1025, 'k');
  struct {
    // Both sides of the 1024-byte limit are tried. Quotes and brackets count towards it: 1022
    // letters plus two quotes make exactly 1024 and pass, while 1023 letters plus two make 1025
    // and fail.
    std::string in;
    bool ok;
  } cases[] = {
      {k1024 + ": v", true},
      {k1025 + ": v", false},
      {"- " + k1024 + ": v", true},
      {"- " + k1025 + ": v", false},
      {"x:\n  " + k1025 + ": v", false},
      {"'" + std::string(1022, 'k') + "': v", true},
      {"'" + std::string(1023, 'k') + "': v", false},
      {"\"" + std::string(1022, 'k') + "\": v", true},
      {"\"" + std::string(1023, 'k') + "\": v", false},
      {"&a " + k1024 + ": v", true}, // properties are not counted for plain keys
      {"[" + std::string(1020, 'k') + "]: v", true},
      {"[" + std::string(1023, 'k') + "]: v", false},
      {"[" + k1024 + ": v]", true},
      {"[" + k1025 + ": v]", false},
      // The limit counts bytes: 342 three-byte characters are 1026 bytes.
      {[] {
         std::string s;
         // Counted as characters the key would be only 342 long and would be accepted, so this
         // entry tells the two ways of counting apart.
         for (int i = 0; i < 342; i++) s += "\xe6\x97\xa5";
         return s + ": v";
       }(),
       false},
  };
  for (const auto &c : cases) {
    tdr_test::run_result r = tdr_test::run_engine(c.in);
    if (c.ok) {
      // Only the first 20 bytes are printed, since a whole key would flood the output.
      EXPECT_EQ(r.rc, 0) << c.in.substr(0, 20) << " " << r.error.message;
    } else {
      EXPECT_EQ(r.error.kind, static_cast<uint32_t>(TANDREL_E_KEY_TOO_LONG))
          << c.in.substr(0, 20);
    }
  }
  // Reported at the key's first byte.
  tdr_test::run_result r = tdr_test::run_engine("- " + k1025 + ": v");
  // The dash and the space take columns 1 and 2, so the key starts at column 3. The colon, where
  // the text turns out to be a key, is more than a thousand columns further on.
  EXPECT_EQ(r.error.column, 3);
}

TEST(EngineErrors, EventsBeforeTheFailureStayDeliveredAndNothingCloses) {
  // The d is indented by 1, between the mapping at 0 and the sequence at 2. That is enough to end
  // the sequence, so -SEQ is delivered, but it fits no open level and the run fails there. The
  // mapping, document and stream therefore get no end events.
  tdr_test::run_result r = tdr_test::run_engine("a:\n  - b\n  - c\n d: e\n");
  EXPECT_EQ(r.rc, -1);
  EXPECT_EQ(r.events, "+STR\n+DOC\n+MAP\n=VAL :a\n+SEQ\n=VAL :b\n=VAL :c\n-SEQ\n");
}

TEST(EngineErrors, RunFailureIsCopiedToTheThreadRecord) {
  tdr_test::run_result r = tdr_test::run_engine("a: b: c");
  int line = 0, column = 0;
  const char *msg = tandrel_last_error(&line, &column);
  EXPECT_EQ(line, 1);
  EXPECT_EQ(column, 5);
  // Compares the text of the two messages, not their addresses.
  EXPECT_STREQ(msg, r.error.message);
}

TEST(EngineErrors, SinkStopIsNotAnError) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.stop_after = 4; // +STR +DOC +MAP =VAL a
  // The braces zero the members not set below, so the sink has no flow callbacks.
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "a: b\nc: d\n";
  EXPECT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            1, 1),
            -2);
  EXPECT_EQ(rec.lines.size(), 4u); // nothing after the stop, no end events
  // The stop shows only in the return value of -2; the error record stays empty.
  EXPECT_EQ(tdr_engine_error(e)->kind, 0u);
  // The engine runs again from a clean state.
  rec.lines.clear();
  // With -1 the recorder never asks for a stop. The lines are cleared first because the count
  // below must cover the second run alone.
  rec.stop_after = -1;
  EXPECT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            1, 1),
            0);
  // Three start events, four scalars and three end events make 10, the stream's own pair included.
  EXPECT_EQ(rec.lines.size(), 10u);
  tdr_engine_destroy(e);
}

TEST(EngineErrors, BadArguments) {
  EXPECT_EQ(engine_run_impl(nullptr, reinterpret_cast<const uint8_t *>("a"), 1, nullptr, 0, 0),
            -1);
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  // A null text is refused when its length is not 0.
  EXPECT_EQ(engine_run_impl(e, nullptr, 3, nullptr, 0, 0), -1);
  // A null text of length 0 is a valid empty input, and a null sink is accepted too.
  EXPECT_EQ(engine_run_impl(e, nullptr, 0, nullptr, 1, 1), 0);
  EXPECT_EQ(tdr_engine_create(nullptr), nullptr);
  tdr_engine_destroy(e);
  // Destroying a null engine must do nothing, so callers can clean up after a failed create.
  tdr_engine_destroy(nullptr);
}

// The trace line of a missing separator: runs this test program again with
// TDR_TRACE set (the variable is read once per process). Only a build made
// with TANDREL_FLOW_TRACE traces; any other writes nothing to stderr.
TEST(EngineErrors, TraceLineForAMissingSeparator) {
  // The child process takes this branch: it only produces the trace and returns. Without it the
  // child would start another child, and so on without end.
  if (std::getenv("TDR_ENGINE_TRACE_CHILD")) {
    tdr_test::run_engine("[a [b]]");
    return;
  }
  // The pid is that of the running test, put in before the shell starts, because /proc/self/exe
  // could name the shell instead. The order of the redirections matters: stderr is first sent to
  // the pipe, then stdout alone is dropped. The other way round, both would be lost.
  std::string cmd =
      "TDR_TRACE=1 TDR_ENGINE_TRACE_CHILD=1 /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter=EngineErrors.TraceLineForAMissingSeparator 2>&1 >/dev/null";
  FILE *p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  // A longer line arrives in several pieces, which the loop joins again in out.
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // Waits for the child to end, after its output has been read to the end.
  pclose(p);
#ifdef TANDREL_FLOW_TRACE
  // Searches for the line instead of comparing the whole output, so other text on stderr is
  // allowed here.
  EXPECT_NE(out.find("[mc] pos=[ kind=0 ent=1 sep=0 pk=0 jc=0\n"), std::string::npos) << out;
#else
  // Without tracing the match is exact: anything the child writes to stderr fails the test.
  EXPECT_EQ(out, "");
#endif
}

} // namespace
