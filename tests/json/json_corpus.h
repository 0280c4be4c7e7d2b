// The external JSON corpora the document tests run over: JSONTestSuite's
// test_parsing folder and the benchmark inputs. Both live outside the repo
// (TANDREL_TESTDATA); a test whose folder is missing skips with a message.
#ifndef TANDREL_TESTS_JSON_JSON_CORPUS_H
#define TANDREL_TESTS_JSON_JSON_CORPUS_H

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/read_file.h"

namespace jdoc_corpus {

inline std::string suite_dir() {
  return std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_parsing";
}
inline std::string bench_dir() { return std::string(TANDREL_TESTDATA) + "/bench/json"; }

// File names in `dir` that end in ".json", sorted; empty when the folder
// cannot be read.
inline std::vector<std::string> json_files(const std::string &dir) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) out.push_back(name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// The file's bytes; empty when it cannot be read (tests/support).
using tdr_test::read_file;

} // namespace jdoc_corpus

#endif
