// Conformance: every case of the YAML test suite through the public pull
// parser. A valid case passes when its events, written in the suite's
// notation, equal test.event exactly; an invalid case passes when the parse
// fails. Failures must be on tests/yaml_suite_departures.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../tools/event_notation.h"
#include "yaml_suite.h"
#include "tandrel.h"

namespace {

// The events of `text` in the suite's notation, and the pull status.
std::string pull_notation(const std::string &text, int *status) {
  std::string out;
  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  if (!pull) {
    *status = -1;
    return out;
  }
  while (const tandrel_event *ev = tandrel_pull_next(pull)) tool::append_event_line(&out, *ev);
  *status = tandrel_pull_status(pull, nullptr, nullptr);
  tandrel_pull_free(pull);
  return out;
}

TEST(YamlSuite, PullEventsMatchTheSuite) {
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  std::vector<std::string> problems;
  auto listed = suite::departures(&problems);
  for (const std::string &p : problems) ADD_FAILURE() << "departure list " << p;

  suite::Score score;
  int same_prefix = 0; // invalid cases whose events before the error agree
  for (const suite::Case &c : cases) {
    std::string text = suite::read_file(c.dir / "in.yaml");
    int status = 0;
    std::string got = pull_notation(text, &status);
    bool pass;
    std::string why;
    if (c.invalid) {
      pass = status != TANDREL_OK;
      why = "invalid YAML accepted";
      same_prefix += pass && got == suite::read_file(c.dir / "test.event");
    } else {
      std::string want = suite::read_file(c.dir / "test.event");
      pass = status == TANDREL_OK && got == want;
      why = status != TANDREL_OK
                ? "valid YAML rejected: " + std::string(tandrel_last_error(nullptr, nullptr))
                : suite::first_difference(want, got);
    }
    score.add(c, pass, why, listed);
  }
  for (const auto &entry : listed) {
    bool known = false;
    for (const suite::Case &c : cases) known = known || c.id == entry.first;
    if (!known) ADD_FAILURE() << "departure list names no suite case: " << entry.first;
  }
  score.print("yaml-test-suite");
  std::printf("yaml-test-suite: %d/%d invalid cases stop after exactly the "
              "events the suite lists\n",
              same_prefix, score.invalid);
  for (const std::string &u : score.unexpected) ADD_FAILURE() << u;
}

// Push and pull must report the same stream: same events, fields, texts and
// start positions (push leaves end positions 0), and the same outcome.
struct Copied {
  uint32_t kind, style, flow, explicit_, plain;
  std::string value, anchor, tag;
  bool has_value, has_anchor, has_tag;
  uint32_t start_line, start_column, end_line, end_column;
  bool operator==(const Copied &) const = default;
};

Copied copy_event(const tandrel_event &ev) {
  auto str = [](const char *p, uint64_t n) { return p ? std::string(p, n) : std::string(); };
  return Copied{ev.kind,
                ev.style,
                ev.flow,
                ev.explicit_,
                ev.plain,
                str(ev.value, ev.value_len),
                str(ev.anchor, ev.anchor_len),
                str(ev.tag, ev.tag_len),
                ev.value != nullptr,
                ev.anchor != nullptr,
                ev.tag != nullptr,
                ev.start_line,
                ev.start_column,
                ev.end_line,
                ev.end_column};
}

int collect(void *user, const tandrel_event *ev) {
  static_cast<std::vector<Copied> *>(user)->push_back(copy_event(*ev));
  return 0;
}

TEST(YamlSuite, PushAndPullAgreeOnEveryInput) {
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  for (const suite::Case &c : cases) {
    std::string text = suite::read_file(c.dir / "in.yaml");
    std::vector<Copied> pushed;
    int push_status = tandrel_push_parse(text.data(), text.size(), collect, &pushed);

    std::vector<Copied> pulled;
    tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
    ASSERT_NE(pull, nullptr) << c.id;
    while (const tandrel_event *ev = tandrel_pull_next(pull)) {
      Copied e = copy_event(*ev);
      // End positions come only from pull; they never precede the start.
      EXPECT_TRUE(e.end_line > e.start_line ||
                  (e.end_line == e.start_line && e.end_column >= e.start_column))
          << c.id << ": event " << pulled.size() << " ends before it starts";
      e.end_line = e.end_column = 0;
      pulled.push_back(e);
    }
    int pull_status = tandrel_pull_status(pull, nullptr, nullptr);
    tandrel_pull_free(pull);

    EXPECT_EQ(push_status, pull_status) << c.id;
    EXPECT_TRUE(pushed == pulled)
        << c.id << ": push gave " << pushed.size() << " events, pull " << pulled.size();
  }
}

} // namespace
