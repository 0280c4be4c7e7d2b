// Helpers for the hostile-input tests: the memory a call takes through the
// built-in allocator table, texts made of repeated pieces, and the test
// data folder.
#ifndef TANDREL_TESTS_FUZZ_BOUNDS_BOUNDS_UTIL_H
#define TANDREL_TESTS_FUZZ_BOUNDS_BOUNDS_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "support/read_file.h"
#include "tandrel.h"

namespace fb {

// Counts what the built-in table hands out while alive; stop() reports it.
class Measure {
public:
  Measure() { tdr_alloc_fault_arm(0, 0); }
  ~Measure() {
    if (!stopped_) tdr_alloc_fault_disarm();
  }
  tdr_alloc_fault_stats stop() {
    stopped_ = true;
    return tdr_alloc_fault_disarm();
  }

private:
  bool stopped_ = false;
};

inline std::string repeat(const std::string &piece, uint64_t n) {
  std::string s;
  s.reserve(piece.size() * n);
  for (uint64_t i = 0; i < n; i++) s += piece;
  return s;
}

// A count from the environment, for the sizes a developer may want to push
// further than CI does.
inline uint64_t env_count(const char *name, uint64_t fallback) {
  const char *v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

inline std::string last_error() { return tandrel_last_error(nullptr, nullptr); }

using tdr_test::read_file;

// Every in.yaml of the YAML test suite, sorted; empty when the data is
// absent.
inline std::vector<std::filesystem::path> suite_inputs() {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (const auto &e : fs::recursive_directory_iterator(root, ec))
    if (e.is_regular_file() && e.path().filename() == "in.yaml") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace fb

#endif
