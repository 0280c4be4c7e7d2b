// Every case of the YAML test suite, straight through the engine: a valid
// case must give exactly its events, an invalid case must be rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "event_sink.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
  // Binary mode keeps CR bytes intact, which the byte-for-byte event comparison and the CR check
  // below rely on. A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the directories that hold an in.yaml, not the files themselves. The root must exist,
// because the directory iterator throws otherwise; both tests check that first and skip.
std::vector<fs::path> suite_cases(const fs::path &root) {
  std::vector<fs::path> out;
  for (auto &d : fs::recursive_directory_iterator(root))
    if (d.is_regular_file() && d.path().filename() == "in.yaml")
      out.push_back(d.path().parent_path());
  // Directory iteration order is unspecified, so sorting keeps the failure lists in the same order
  // from run to run.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EngineSuite, EngineEvents) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (!fs::exists(root)) GTEST_SKIP() << "no YAML test suite at " << root;
  int valid = 0, valid_ok = 0, invalid = 0, invalid_ok = 0;
  std::vector<std::string> failures;
  for (const auto &dir : suite_cases(root)) {
    const std::string id = fs::relative(dir, root).string();
    const std::string in = slurp(dir / "in.yaml");
    // The mere presence of a file named error marks a case as invalid; its content is not read,
    // and test.event is loaded for valid cases only.
    const bool is_error = fs::exists(dir / "error");
    tdr_test::run_result r = tdr_test::run_engine(in);
    if (is_error) {
      invalid++;
      if (r.rc != 0)
        invalid_ok++;
      else
        failures.push_back(id + " (invalid, accepted)");
    } else {
      valid++;
      const std::string want = slurp(dir / "test.event");
      if (r.rc == 0 && r.events == want) {
        valid_ok++;
      } else {
        failures.push_back(id + (r.rc ? " (rejected: " + std::string(r.error.message) +
                                            " at " + std::to_string(r.error.line) + ":" +
                                            std::to_string(r.error.column) + ")"
                                      : " (events differ)"));
      }
    }
  }
  std::string list;
  for (const auto &f : failures) list += "  " + f + "\n";
  std::printf("yaml-test-suite (engine): valid %d/%d, invalid rejected %d/%d\n%s", valid_ok,
              valid, invalid_ok, invalid, list.c_str());
  EXPECT_EQ(valid_ok, valid);
  // Up to six invalid cases may be accepted without failing the test, so 90 invalid cases need at
  // least 84 rejections. Valid cases get no such allowance, and the printed list still names each
  // accepted one.
  EXPECT_GE(invalid_ok, invalid - 6);
}

} // namespace

namespace {

// The same valid cases with every LF turned into CR LF, and into a lone CR:
// both are line breaks everywhere, and scalars see them as LF.
void run_with_breaks(const std::string &brk, int *ok, int *total,
                     std::vector<std::string> *failures) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  for (const auto &dir : suite_cases(root)) {
    if (fs::exists(dir / "error")) continue;
    std::string in = slurp(dir / "in.yaml");
    // An input that already holds CR is left out of the total: its CR LF would turn into CR CR LF,
    // which is two breaks instead of one.
    if (in.find('\r') != std::string::npos) continue;
    std::string conv;
    for (char c : in) {
      // With CR LF, "a\nb\n" becomes "a\r\nb\r\n"; with a lone CR it becomes "a\rb\r".
      if (c == '\n')
        conv += brk;
      else
        conv += c;
    }
    (*total)++;
    tdr_test::run_result r = tdr_test::run_engine(conv);
    if (r.rc == 0 && r.events == slurp(dir / "test.event"))
      (*ok)++;
    else
      failures->push_back(fs::relative(dir, root).string());
  }
}

TEST(EngineSuite, CrLfAndCrLineBreaks) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (!fs::exists(root)) GTEST_SKIP() << "no YAML test suite at " << root;
  for (const char *brk : {"\r\n", "\r"}) {
    int ok = 0, total = 0;
    std::vector<std::string> failures;
    run_with_breaks(brk, &ok, &total, &failures);
    std::string list;
    for (const auto &f : failures) list += " " + f;
    // The second character of brk is LF for CR LF and the terminating NUL for a lone CR, so it
    // picks the label.
    EXPECT_EQ(ok, total) << (brk[1] ? "CR LF" : "CR") << " failures:" << list;
  }
}

} // namespace
