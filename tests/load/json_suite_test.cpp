// JSONTestSuite through the JSON document parser: every y_ file accepted,
// every n_ file rejected, every i_ file with the outcome recorded in
// jsontestsuite_i_outcomes.txt. The validator on its own must agree with
// the parser's syntax verdict and error offset on every file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "load/json_document.h"
#include "json/json_corpus.h"
#include "tandrel.h"

namespace {

using jdoc_corpus::json_files;
using jdoc_corpus::read_file;
using jdoc_corpus::suite_dir;

struct Outcome {
  bool accepted;
  int status;
  std::string reason;
};

// The recorded i_ outcomes: "name accepted|rejected status reason...".
std::map<std::string, Outcome> load_outcomes() {
  std::map<std::string, Outcome> out;
  std::ifstream in(std::string(TANDREL_SOURCE_DIR) +
                   "/tests/load/jsontestsuite_i_outcomes.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, verdict;
    Outcome o{false, -1, ""};
    words >> name >> verdict >> o.status;
    std::getline(words, o.reason);
    o.accepted = verdict == "accepted";
    EXPECT_TRUE(verdict == "accepted" || verdict == "rejected") << line;
    EXPECT_FALSE(o.reason.empty()) << "no reason given: " << line;
    EXPECT_EQ(o.status == 0, o.accepted) << line;
    out[name] = o;
  }
  return out;
}

TEST(JsonDocumentSuite, ParseJsonAcceptsRejectsAndKeepsTheRecordedOutcomes) {
  const auto files = json_files(suite_dir());
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  const auto outcomes = load_outcomes();
  ASSERT_FALSE(outcomes.empty()) << "the i_ outcome table is missing";

  int y = 0, y_ok = 0, n = 0, n_ok = 0, i = 0, i_ok = 0;
  for (const std::string &name : files) {
    const std::string text = read_file(suite_dir() + "/" + name);
    int status = -1;
    tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), &status);
    const bool accepted = doc != nullptr;
    if (accepted) {
      EXPECT_EQ(status, TANDREL_OK) << name;
      EXPECT_EQ(tandrel_document_count(doc), 1u) << name;
    } else {
      EXPECT_NE(status, TANDREL_OK) << name;
      EXPECT_STRNE(tandrel_last_error(nullptr, nullptr), "") << name;
    }
    tandrel_document_free(doc);
    switch (name[0]) {
    case 'y':
      y++;
      y_ok += accepted;
      EXPECT_TRUE(accepted) << name << ": " << tandrel_last_error(nullptr, nullptr);
      break;
    case 'n':
      n++;
      n_ok += !accepted;
      EXPECT_FALSE(accepted) << name;
      break;
    case 'i': {
      i++;
      auto it = outcomes.find(name);
      if (it == outcomes.end()) {
        ADD_FAILURE() << name << " has no recorded outcome";
        break;
      }
      const bool same = it->second.accepted == accepted && it->second.status == status;
      i_ok += same;
      EXPECT_TRUE(same) << name << ": recorded "
                        << (it->second.accepted ? "accepted" : "rejected") << " with status "
                        << it->second.status << ", got status " << status;
      break;
    }
    default: break;
    }
  }
  for (const auto &entry : outcomes)
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), entry.first))
        << entry.first << " is recorded but not in the suite";
  std::printf("JSONTestSuite: y %d/%d, n %d/%d, i %d/%d\n", y_ok, y, n_ok, n, i_ok, i);
  // The suite is pinned: these are its sizes.
  EXPECT_EQ(y, 95);
  EXPECT_EQ(n, 188);
  EXPECT_EQ(i, 35);
}

// The exported validator alone: the same grammar verdict as the parser on
// every file (the parser adds only the UTF-8 check), and the same offset
// in the parser's message.
TEST(JsonDocumentSuite, ValidatorAgreesWithTheParser) {
  const auto files = json_files(suite_dir());
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &name : files) {
    const std::string text = read_file(suite_dir() + "/" + name);
    const auto *t = reinterpret_cast<const uint8_t *>(text.data());
    uint64_t at = 12345;
    const int valid = tdr_json_document(t, text.size(), &at);
    if (name[0] == 'y') {
      EXPECT_EQ(valid, 1) << name;
    } else if (name[0] == 'n') {
      EXPECT_EQ(valid, 0) << name;
    }
    if (valid) {
      EXPECT_EQ(at, 0u) << name;
    }

    int status = -1;
    tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), &status);
    tandrel_document_free(doc);
    if (!valid) {
      // Nesting beyond the budget is reported as such, at the same offset.
      tdr_json_counts counts{0, 0};
      uint64_t at2 = 0;
      int deep = 0;
      json_validate_counting(t, text.size(), &at2, &counts, &deep);
      EXPECT_EQ(at2, at) << name;
      EXPECT_EQ(status, deep ? TANDREL_ERR_DEPTH : TANDREL_ERR_SYNTAX) << name;
      char expected[64];
      std::snprintf(expected, sizeof expected,
                    deep ? "nesting too deep at byte %llu" : "not strict JSON at byte %llu: ",
                    static_cast<unsigned long long>(at));
      // A syntax message goes on to say what was expected there.
      const std::string message = tandrel_last_error(nullptr, nullptr);
      if (deep) {
        EXPECT_EQ(message, expected) << name;
      } else {
        EXPECT_EQ(message.compare(0, std::strlen(expected), expected), 0) << name << message;
        EXPECT_GT(message.size(), std::strlen(expected)) << name;
      }
    } else {
      EXPECT_TRUE(status == TANDREL_OK || status == TANDREL_ERR_ENCODING) << name;
    }
  }
}

} // namespace
