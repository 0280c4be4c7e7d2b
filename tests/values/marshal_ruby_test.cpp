// Ruby as the judge: Marshal.load of the library's bytes equals Ruby's own
// YAML reading of the same text (tests/values/marshal_judge.rb), over the
// valid cases of the YAML test suite and the benchmark YAML files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "values_test_util.h"

namespace {

namespace fs = std::filesystem;

// Marshals YAML texts to files and lets a Ruby script judge them. The test gathers texts from two
// directories, writes a .bin file and a line in list.tsv for each text the library accepts, then
// runs the script once over the whole list. A text the library turns down is counted and printed
// but does not fail the test; the verdict is the script's exit status.
bool have_ruby() { return std::system("ruby -rpsych -e 'exit 0' >/dev/null 2>&1") == 0; }

TEST(MarshalRuby, LoadsAsRubyReadsTheYaml) {
  if (!have_ruby()) GTEST_SKIP() << "ruby (with psych) not found: the Ruby judge is skipped";
  std::vector<std::pair<std::string, fs::path>> texts;
  std::error_code ec;
  const fs::path suite = TANDREL_TESTDATA "/yaml-test-suite";
  // With the error_code overload a missing suite directory sets ec and ends the loop instead of
  // throwing.
  for (auto it = fs::recursive_directory_iterator(suite, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory() || !fs::exists(it->path() / "in.yaml") ||
        fs::exists(it->path() / "error"))
      continue;
    texts.emplace_back(fs::relative(it->path(), suite).generic_string(),
                       it->path() / "in.yaml");
  }
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/yaml", ".yaml"))
    texts.emplace_back(fs::relative(path, TANDREL_TESTDATA "/bench/yaml").generic_string(),
                       path);
  if (texts.empty()) GTEST_SKIP() << "no YAML test data under " TANDREL_TESTDATA;

  // The process id keeps runs at the same time out of each other's files.
  const fs::path dir = fs::temp_directory_path() /
                       ("tandrel_marshal_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream list(dir / "list.tsv");
  int accepted = 0, refused = 0;
  std::string refused_ids;
  for (size_t i = 0; i < texts.size(); i++) {
    const std::string text = vt::read_file(texts[i].second);
    uint8_t *out = nullptr;
    uint64_t n = 0;
    // Schema 1, in which a plain yes is a boolean, fits the YAML 1.1 reading of Psych; mode 1
    // writes the first document alone.
    const int rc = tandrel_marshal(text.data(), text.size(), 1, 1, &out, &n);
    if (rc != 0) {
      // Refused (not expressible) or rejected: nothing for Ruby to judge.
      refused++;
      refused_ids += " " + texts[i].first + "(" + std::to_string(rc) + ")";
      continue;
    }
    const fs::path bin = dir / (std::to_string(i) + ".bin");
    // The temporary stream closes at the end of the statement, so the file is written out before
    // Ruby opens it.
    std::ofstream(bin, std::ios::binary)
        .write(reinterpret_cast<char *>(out), std::streamsize(n));
    tandrel_marshal_free(out);
    list << texts[i].first << '\t' << fs::absolute(texts[i].second).string() << '\t'
         << bin.string() << '\n';
    accepted++;
  }
  // Closing flushes the list; without it the script could read a list cut short.
  list.close();
  const std::string cmd = "ruby " TANDREL_SOURCE_DIR "/tests/values/marshal_judge.rb " +
                          (dir / "list.tsv").string() + " > " + (dir / "report.txt").string() +
                          " 2>&1";
  const int rc = std::system(cmd.c_str());
  const std::string report = vt::read_file(dir / "report.txt");
  // The report is already in memory, so the directory can go; passing ec keeps a failed removal
  // from throwing.
  fs::remove_all(dir, ec);
  std::printf("%d texts marshalled, %d refused or rejected:%s\n%s", accepted, refused,
              refused_ids.c_str(), report.c_str());
  EXPECT_EQ(rc, 0) << report;
}

} // namespace
