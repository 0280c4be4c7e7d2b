// Random trees (random_tree.h): every mode's output, and the JSON output of
// single documents, must read back as the same tree. The independent-reader
// tests read the same trees' output with libfyaml.
#include <gtest/gtest.h>

#include <cstdlib>

#include "random_tree.h"

namespace {

// Each seed builds one document, which is written, parsed again and compared, mode by mode.
// Mismatches are collected as text instead of asserted at once, so one run can report several,
// each labelled with the seed that produced its tree.
TEST(RandomTrees, EveryModeReadsBack) {
  long iterations = 3000;
  // Seeds count up from 1, so a value of 10 runs seeds 1 to 10.
  if (const char *env = std::getenv("TDR_TEST_ITERATIONS")) iterations = std::atol(env);
  std::vector<std::string> problems;
  // The limit is checked between seeds only: a seed entered with four problems still runs every
  // mode and may end above five.
  for (long seed = 1; seed <= iterations && problems.size() < 5; seed++) {
    et::Generator g(static_cast<uint64_t>(seed));
    tandrel_document *doc = g.document();
    for (const et::Mode &m : et::kModes) {
      const tandrel_serialize_options o = et::options(m);
      std::string out;
      if (!et::serialize(doc, &o, &out)) {
        problems.push_back("seed " + std::to_string(seed) + " [" + m.name + "]: failed");
        continue;
      }
      auto back = et::parse(out);
      // Canonical output rewrites texts (1.50 becomes 1.5) and renames anchors, so an exact
      // comparison would reject correct output.
      std::string d =
          back->doc ? et::compare(doc, back->doc, m.canonical ? et::Cmp::data : et::Cmp::exact)
                    : std::string("does not parse: ") + tandrel_last_error(nullptr, nullptr);
      if (!d.empty())
        problems.push_back("seed " + std::to_string(seed) + " [" + m.name + "]: " + d + "\n" +
                           out);
    }
    // JSON output of several documents is empty, leaving nothing to read back.
    if (tdr_doc_dom(doc)->root_count == 1) {
      std::string json;
      if (!et::serialize_json(doc, 0, &json)) {
        problems.push_back("seed " + std::to_string(seed) + " [json]: failed");
      } else {
        auto back = et::parse(json);
        std::string d = back->doc ? et::compare(doc, back->doc, et::Cmp::json)
                                  : "does not parse";
        if (!d.empty())
          problems.push_back("seed " + std::to_string(seed) + " [json]: " + d + "\n" + json);
      }
    }
    tandrel_document_free(doc);
  }
  std::string msg;
  for (const std::string &p : problems) msg += p + "\n\n";
  EXPECT_TRUE(problems.empty()) << msg;
}

} // namespace
