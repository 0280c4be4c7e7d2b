// The YAML test suite as test data: finding its cases, reading the list of
// deliberate departures, and scoring a run. Shared by the in-process runner
// (yaml_suite_test.cpp) and the one that drives `tandrel events`
// (yaml_suite_tool_test.cpp), so both count the same way.
#ifndef TANDREL_TESTS_STREAM_YAML_SUITE_H
#define TANDREL_TESTS_STREAM_YAML_SUITE_H

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/read_file.h"

namespace suite {

namespace fs = std::filesystem;

inline const char *kRoot = TANDREL_TESTDATA "/yaml-test-suite";
inline const char *kDepartures = TANDREL_SOURCE_DIR "/tests/yaml_suite_departures.txt";

struct Case {
  std::string id; // "229Q", "2G84/01"
  fs::path dir;
  bool invalid; // an `error` file is present
};

using tdr_test::read_file;

// Every folder holding an in.yaml, sorted by id. Empty when the data is
// absent.
inline std::vector<Case> cases() {
  std::vector<Case> out;
  std::error_code ec;
  if (!fs::is_directory(kRoot, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(kRoot, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory() || !fs::exists(it->path() / "in.yaml")) continue;
    Case c;
    c.dir = it->path();
    c.id = fs::relative(it->path(), kRoot).generic_string();
    c.invalid = fs::exists(it->path() / "error");
    out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const Case &a, const Case &b) { return a.id < b.id; });
  return out;
}

// The departure list: case id -> reason. Lines are "ID reason"; '#' starts
// a comment line; blank lines are ignored. Malformed lines (no reason, a
// repeated id) are reported through `problems`. An id written "json:ID"
// belongs to the runner that loads documents and compares them with in.json
// (scope "json"), "doc:ID" to the one that parses every valid case as a
// document (scope "doc"); plain ids belong to the event runners (scope "").
inline std::map<std::string, std::string> departures(std::vector<std::string> *problems,
                                                     const std::string &scope = "") {
  std::map<std::string, std::string> out;
  std::ifstream in(kDepartures);
  if (!in) {
    problems->push_back(std::string("cannot read ") + kDepartures);
    return out;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    number++;
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    size_t id_end = line.find_first_of(" \t", first);
    std::string id = line.substr(first, id_end - first);
    size_t colon = id.find(':');
    std::string line_scope = colon == std::string::npos ? "" : id.substr(0, colon);
    if (line_scope != scope) continue;
    if (colon != std::string::npos) id = id.substr(colon + 1);
    size_t reason = id_end == std::string::npos ? std::string::npos
                                                : line.find_first_not_of(" \t", id_end);
    if (reason == std::string::npos) {
      problems->push_back("line " + std::to_string(number) + ": " + id + " has no reason");
    } else if (!out.emplace(id, line.substr(reason)).second) {
      problems->push_back("line " + std::to_string(number) + ": " + id + " listed twice");
    }
  }
  return out;
}

// The first line where two event listings differ, for failure messages.
inline std::string first_difference(const std::string &want, const std::string &got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; n++) {
    bool ha = static_cast<bool>(std::getline(a, la));
    bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "identical lines (final line feed differs)";
    if (!ha) la = "(end)";
    if (!hb) lb = "(end)";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(n) + ": want `" + la + "`, got `" + lb + "`";
  }
}

// Tally of one run over the suite.
struct Score {
  int total = 0, passed = 0;
  int valid = 0, valid_passed = 0;
  int invalid = 0, invalid_passed = 0;
  std::vector<std::string> unexpected; // failures not on the departure list
  std::vector<std::string> mended;     // listed departures that now pass

  void add(const Case &c, bool pass, const std::string &why,
           const std::map<std::string, std::string> &listed) {
    total++;
    (c.invalid ? invalid : valid)++;
    if (pass) {
      passed++;
      (c.invalid ? invalid_passed : valid_passed)++;
    }
    bool departure = listed.count(c.id) != 0;
    if (!pass && !departure) unexpected.push_back(c.id + ": " + why);
    if (pass && departure) mended.push_back(c.id);
  }

  // The summary line, then one line per listed case that now passes.
  void print(const char *label) const {
    std::printf("%s: %d/%d cases pass (valid %d/%d, invalid rejected %d/%d)\n", label, passed,
                total, valid_passed, valid, invalid_passed, invalid);
    for (const std::string &id : mended)
      std::printf("%s: %s now passes; remove it from the departure list\n", label, id.c_str());
  }
};

} // namespace suite

#endif
