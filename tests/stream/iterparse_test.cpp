// The iterator parser: one document per call, and together exactly the
// pull parser's events (positions included) with its outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_input.h"
#include "stream_records.h"
#include "yaml_suite.h"

namespace {

// Runs the same text through the iterator parser and the pull parser and demands equal events,
// positions, status and error place. Events are copied into self-contained values first, because
// both parsers are freed before the results are compared. expect_like_pull does the comparison and
// also checks how events are divided among calls. The remaining tests pin exact counts for small
// texts, null arguments, errors in a later document and failing allocations.
struct Ev {
  uint32_t kind, style, flow, explicit_, plain;
  std::string value, anchor, tag;
  uint32_t start_line, start_column, end_line, end_column;
  // The defaulted comparison takes in every field, so a wrong end column fails just like a wrong
  // value, and a field added later is compared without further work.
  bool operator==(const Ev &) const = default;
};

// A null text and an empty one both become an empty string, so the comparison does not notice a
// difference between them.
Ev copy(const tandrel_event &e) {
  auto str = [](const char *p, uint64_t n) { return p ? std::string(p, n) : std::string(); };
  // The values are matched to the fields by position, so this list has to follow the order of the
  // declarations in Ev.
  return {e.kind,
          e.style,
          e.flow,
          e.explicit_,
          e.plain,
          str(e.value, e.value_len),
          str(e.anchor, e.anchor_len),
          str(e.tag, e.tag_len),
          e.start_line,
          e.start_column,
          e.end_line,
          e.end_column};
}

struct Iterated {
  std::vector<Ev> events;
  std::vector<std::vector<Ev>> calls; // what each call returned
  int status = 0, line = 0, column = 0;
};

// Leaves the list of calls empty, since the pull parser hands out single events. The status is
// read before the parser is freed.
Iterated pulled(const std::string &text) {
  Iterated out;
  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  while (const tandrel_event *e = tandrel_pull_next(pull)) out.events.push_back(copy(*e));
  out.status = tandrel_pull_status(pull, &out.line, &out.column);
  tandrel_pull_free(pull);
  return out;
}

// Copies each array before asking for the next one, so nothing here depends on how long a returned
// array stays valid.
Iterated iterated(const std::string &text) {
  Iterated out;
  tandrel_iterparse *it = tandrel_iterparse_new(text.data(), text.size());
  uint64_t count = 0;
  while (const tandrel_event *e = tandrel_iterparse_next(it, &count)) {
    EXPECT_GT(count, 0u);
    out.calls.emplace_back();
    for (uint64_t i = 0; i < count; i++) {
      out.events.push_back(copy(e[i]));
      out.calls.back().push_back(copy(e[i]));
    }
    // The limit leaves room for small texts, allowing three calls even for an empty one. After
    // this break count still holds the size of the last array, so the check for zero below reports
    // the runaway.
    if (out.calls.size() > text.size() + 3) break; // a loop would not end
  }
  EXPECT_EQ(count, 0u);
  // Asking again after the end must give null again and leave count at zero.
  EXPECT_EQ(tandrel_iterparse_next(it, &count), nullptr);
  out.status = tandrel_iterparse_status(it, &out.line, &out.column);
  tandrel_iterparse_free(it);
  return out;
}

// Iterator and pull agree, and every call but the last holds one document
// (the first with the stream start in front).
// Both read the caller's bytes through the same input checks.
void expect_like_pull(const std::string &text, const std::string &label) {
  // Running the input checks directly gives the status to expect for bytes that are refused. In
  // that case the iterator must report the same status and hand out no events, and there is
  // nothing to compare with pull.
  tdr_input in;
  const int checked =
      tdr_input_prepare(reinterpret_cast<const uint8_t *>(text.data()), text.size(), 0, &in);

  Iterated got = iterated(text);
  if (checked) {
    EXPECT_EQ(got.status, checked) << label;
    EXPECT_TRUE(got.events.empty()) << label;
    return;
  }
  Iterated want = pulled(text);
  ASSERT_EQ(got.status, want.status) << label;
  EXPECT_EQ(got.line, want.line) << label;
  EXPECT_EQ(got.column, want.column) << label;
  // The sizes must agree before the loop below indexes both lists, so a mismatch ends the function
  // here.
  ASSERT_EQ(got.events.size(), want.events.size()) << label;
  for (size_t i = 0; i < want.events.size(); i++)
    ASSERT_TRUE(got.events[i] == want.events[i])
        << label << ": event " << i << " kind " << got.events[i].kind << " at "
        << got.events[i].start_line << ":" << got.events[i].start_column << ", pull kind "
        << want.events[i].kind << " at " << want.events[i].start_line << ":"
        << want.events[i].start_column;
  for (size_t c = 0; c < got.calls.size(); c++) {
    const std::vector<Ev> &call = got.calls[c];
    size_t docs = 0;
    for (const Ev &e : call) docs += e.kind == TANDREL_EVENT_DOCUMENT_START;
    EXPECT_LE(docs, 1u) << label << ": call " << c;
    if (c == 0) {
      EXPECT_EQ(call[0].kind, uint32_t{TANDREL_EVENT_STREAM_START}) << label;
    }
    // Required only of a clean parse, and not of the last call, which ends with the stream end
    // instead.
    if (want.status == 0 && c + 1 < got.calls.size()) {
      EXPECT_EQ(call.back().kind, uint32_t{TANDREL_EVENT_DOCUMENT_END})
          << label << ": call " << c;
    }
  }
  if (want.status == 0) {
    EXPECT_EQ(got.calls.back().back().kind, uint32_t{TANDREL_EVENT_STREAM_END}) << label;
  }
}

TEST(IterParse, DocumentByDocument) {
  Iterated r = iterated("a: 1\n---\nb: 2\n");
  ASSERT_EQ(r.calls.size(), 3u);
  // The seven are stream start, document start, mapping start, "a", "1", mapping end and document
  // end. The second call has the same shape without the stream start, hence six, with its key at
  // index 2.
  EXPECT_EQ(r.calls[0].size(), 7u); // stream start, then the first document
  EXPECT_EQ(r.calls[0][0].kind, uint32_t{TANDREL_EVENT_STREAM_START});
  EXPECT_EQ(r.calls[0][6].kind, uint32_t{TANDREL_EVENT_DOCUMENT_END});
  EXPECT_EQ(r.calls[1].size(), 6u);
  EXPECT_EQ(r.calls[1][0].explicit_, 1u);
  EXPECT_EQ(r.calls[1][0].start_line, 2u); // lines count through the text
  EXPECT_EQ(r.calls[1][2].value, "b");
  EXPECT_EQ(r.calls[1][2].start_line, 3u);
  // The stream end comes alone in a call of its own. Its line is 4 because the text has three line
  // breaks.
  ASSERT_EQ(r.calls[2].size(), 1u);
  EXPECT_EQ(r.calls[2][0].kind, uint32_t{TANDREL_EVENT_STREAM_END});
  EXPECT_EQ(r.calls[2][0].start_line, 4u);

  // No document: stream start and end together.
  for (const char *empty : {"", "# nothing\n\n"}) {
    Iterated e = iterated(empty);
    ASSERT_EQ(e.calls.size(), 1u);
    ASSERT_EQ(e.calls[0].size(), 2u);
    EXPECT_EQ(e.calls[0][0].kind, uint32_t{TANDREL_EVENT_STREAM_START});
    EXPECT_EQ(e.calls[0][1].kind, uint32_t{TANDREL_EVENT_STREAM_END});
  }
}

TEST(IterParse, TheSameEventsAsThePullParser) {
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x85"
  // directly before "b" would be read as one longer escape.
  const char *const cases[] = {
      "a: 1\n---\nb: 2\n",
      "a\n...\nb\n...\n",
      "a\n...\n...\n--- b\n",
      "%YAML 1.2\n--- a\n...\n%TAG !e! tag:e.com:\n--- !e!x b\n",
      "--- |\n  keep\n\n--- >\n fold\n",
      "- &x a\n---\n- *x\n", // anchors do not cross documents
      "a\xc2\x85---\xc2\x85"
      "b\xe2\x80\xa8---\n"
      "c\xe2\x80\xa9", // NEL, LS, PS
      "a: 1\r\n---\r\nb\r\n",
      "a: 1\n--- b: c: d\n", // error in the second document
      "a: 1\n---\n\"open\n",
      "a\n...\n%YAML 1.2\n", // directives without a document
      "\xef\xbb\xbf"
      "a\n--- b\n",
      "a: \xff\n", // not UTF-8
      "a: [1,\n--- 2]\n",
      "a: 'x\n--- y'\n",
  };
  for (const char *c : cases) expect_like_pull(c, std::string("`") + c + "`");
}

TEST(IterParse, ArgumentsAndFailures) {
  // Starts at a non-zero value so that the reset to zero by the failing call can be seen.
  uint64_t count = 5;
  EXPECT_EQ(tandrel_iterparse_new(nullptr, 1), nullptr);
  EXPECT_EQ(tandrel_iterparse_next(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(tandrel_iterparse_status(nullptr, nullptr, nullptr), TANDREL_ERR_ARG);
  tandrel_iterparse_free(nullptr);

  // An error in the second document: its events before the error, then
  // nothing, and the status with the position.
  const std::string text = "a\n---\n- b\n- [c\n";
  tandrel_iterparse *it = tandrel_iterparse_new(text.data(), text.size());
  ASSERT_NE(tandrel_iterparse_next(it, &count), nullptr);
  // Stream start, document start, "a" and document end.
  EXPECT_EQ(count, 4u);
  const tandrel_event *e = tandrel_iterparse_next(it, &count);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(count, 4u); // document start, sequence start, b, flow start
  EXPECT_EQ(e[3].kind, uint32_t{TANDREL_EVENT_SEQUENCE_START});
  EXPECT_EQ(tandrel_iterparse_next(it, &count), nullptr);
  int line = 0, column = 0;
  EXPECT_EQ(tandrel_iterparse_status(it, &line, &column), TANDREL_ERR_SYNTAX);
  EXPECT_EQ(line, 5);
  tandrel_iterparse_free(it);

  // The input checks run at creation.
  it = tandrel_iterparse_new("a: \xc3(", 5);
  // Refused bytes still yield an object, unlike a null text with a length, so that the status can
  // be asked for.
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(tandrel_iterparse_next(it, &count), nullptr);
  EXPECT_EQ(tandrel_iterparse_status(it, &line, &column), TANDREL_ERR_ENCODING);
  // Offset 4 is the "(", the byte that stands where the sequence begun at offset 3 needed a
  // continuation byte.
  EXPECT_EQ(tdr_tls_error.offset, 4u);
  tandrel_iterparse_free(it);
}

// Out of memory at any allocation gives status 2 and never a stream end.
TEST(IterParse, AllocationFailureIsNotAnEnd) {
  // Mixes an escape, a tag, flow and block collections and a literal scalar over three documents,
  // so that failures can strike in different parts of the work.
  const std::string text = "a: \"x\\ty\"\n---\n- !!str b\n- {c: d}\n...\nc: |\n  d\n";
  const Iterated want = iterated(text);
  ASSERT_EQ(want.status, 0);
  int failures = 0;
  for (uint64_t k = 1; k < 200; k++) {
    tandrel_iterparse *it = tandrel_iterparse_new(text.data(), text.size());
    ASSERT_NE(it, nullptr);
    // Armed only after the object exists, so creation always succeeds here and the failures fall
    // into the calls that produce events.
    tdr_alloc_fault_arm(k, 1);
    std::vector<Ev> events;
    uint64_t count = 0;
    while (const tandrel_event *e = tandrel_iterparse_next(it, &count))
      for (uint64_t i = 0; i < count; i++) events.push_back(copy(e[i]));
    // Disarmed before the status and the comparison, so that these run with normal allocation.
    tdr_alloc_fault_stats stats = tdr_alloc_fault_disarm();
    const int status = tandrel_iterparse_status(it, nullptr, nullptr);
    if (status == 0) {
      // A status of 0 is accepted only with the complete list of events. Losing some of them
      // without an error would fail here.
      EXPECT_TRUE(events == want.events) << k;
    } else {
      EXPECT_EQ(status, TANDREL_ERR_NOMEM) << k;
      EXPECT_TRUE(events.empty() || events.back().kind != TANDREL_EVENT_STREAM_END) << k;
    }
    tandrel_iterparse_free(it);
    failures += status != 0;
    // No allocation failed, so k has passed the last one that the parse makes and larger values
    // would only repeat a clean run.
    if (stats.failed == 0) break;
  }
  // Makes sure that the loop really met failing allocations and did not end on a clean first
  // round.
  EXPECT_GT(failures, 3);
}

TEST(IterParse, EverySuiteCaseLikeThePullParser) {
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  for (const suite::Case &c : cases) {
    expect_like_pull(suite::read_file(c.dir / "in.yaml"), c.id);
    // A fatal failure in expect_like_pull leaves only that function, so the loop has to look for
    // it in order to stop at the first bad case.
    if (HasFatalFailure()) return;
  }
}

} // namespace
