// Robustness: mutated and truncated YAML never crashes the engine, never
// reads outside the text (run under AddressSanitizer), and every run ends
// either in success or in a recorded error; a successful run's collection
// events always balance.
//
// TDR_ENGINE_FUZZ_ITERS sets the number of mutations per seed input
// (default 20), TDR_ENGINE_FUZZ_SEED the random seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event_sink.h"

namespace fs = std::filesystem;

namespace {

int balance_of(const std::string &events) {
  int depth = 0;
  size_t i = 0;
  while (i < events.size()) {
    if (events.compare(i, 4, "+MAP") == 0 || events.compare(i, 4, "+SEQ") == 0) depth++;
    if (events.compare(i, 4, "-MAP") == 0 || events.compare(i, 4, "-SEQ") == 0) {
      if (--depth < 0) return -1;
    }
    size_t j = events.find('\n', i);
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return depth;
}

void run_checked(const std::string &in) {
  // TDR_ENGINE_FUZZ_LOG=file: each input is written there first, so that
  // the one that crashed a run can be replayed.
  if (const char *log = std::getenv("TDR_ENGINE_FUZZ_LOG")) {
    std::ofstream f(log, std::ios::binary | std::ios::trunc);
    f << in;
  }
  // An exactly sized heap copy, so that any read past the end is caught.
  std::vector<uint8_t> buf(in.begin(), in.end());
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  int rc = engine_run_impl(e, buf.empty() ? nullptr : buf.data(), buf.size(), &sink, 1, 1);
  if (rc == 0) {
    EXPECT_EQ(balance_of(rec.joined()), 0) << in;
  } else {
    EXPECT_EQ(rc, -1) << in;
    const tdr_error *er = tdr_engine_error(e);
    EXPECT_NE(er->kind, 0u) << in;
    EXPECT_GE(er->line, 1) << in;
    EXPECT_GE(er->column, 1) << in;
    EXPECT_LE(er->offset, in.size()) << in;
  }
  tdr_engine_destroy(e);
}

std::vector<std::string> seeds() {
  std::vector<std::string> out = {
      "a: b\nc: [d, {e: f}]\n- x\n",
      "? a\n: b\n--- |\n  x\n...\n%YAML 1.2\n---\n'q''t': \"e\\x41\"\n",
      "- &a !t [*a, {? k: v}, \"\\u00e9\"]\n- >-\n  fold\n\n  ed\n",
  };
  const fs::path suite = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (fs::exists(suite))
    for (auto &d : fs::recursive_directory_iterator(suite))
      if (d.is_regular_file() && d.path().filename() == "in.yaml") {
        std::ifstream f(d.path(), std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        out.push_back(s.str());
      }
  return out;
}

TEST(EngineFuzz, MutatedInputsFailCleanly) {
  int iters = 20;
  if (const char *v = std::getenv("TDR_ENGINE_FUZZ_ITERS")) iters = std::max(1, std::atoi(v));
  unsigned seed_value = 12345;
  if (const char *v = std::getenv("TDR_ENGINE_FUZZ_SEED"))
    seed_value = static_cast<unsigned>(std::atoi(v));
  std::mt19937 rng(seed_value);
  static const char alphabet[] = " \t\n\r-:?[]{},#&*!|>'\"%@`.\\abc01\xc3\xa9";
  for (const std::string &seed : seeds()) {
    // Every truncation of short seeds.
    if (seed.size() < 200)
      for (size_t n = 0; n <= seed.size(); n++) run_checked(seed.substr(0, n));
    for (int i = 0; i < iters; i++) {
      std::string m = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < edits; k++) {
        size_t at = m.empty() ? 0 : rng() % (m.size() + 1);
        char c = alphabet[rng() % (sizeof alphabet - 1)];
        switch (rng() % 3) {
        case 0: m.insert(m.begin() + static_cast<long>(at), c); break;
        case 1:
          if (at < m.size()) m[at] = c;
          break;
        default:
          if (at < m.size()) m.erase(at, 1 + rng() % 3);
          break;
        }
      }
      run_checked(m);
    }
  }
}

} // namespace
