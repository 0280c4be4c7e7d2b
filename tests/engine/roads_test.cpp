// The fast roads against the general road: every text gives the same
// verdict, the same events (up to the error, for a rejected text) and the
// same error kind and position whether the engine takes its fast roads or
// runs the general node and flow parsers alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "event_sink.h"
#include "frame/alloc.h"

namespace fs = std::filesystem;

namespace {

struct outcome {
  int rc;
  std::string events;
  uint32_t kind;
  int32_t line, column;
  uint64_t offset;
};

outcome run(const std::string &text, bool general_only, bool compat) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_engine_set_general_roads(e, general_only);
  tdr_engine_set_compat(e, compat);
  tdr_test::recorder rec;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  outcome o;
  o.rc = engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &sink,
                         1, 1);
  o.events = rec.joined();
  const tdr_error *err = tdr_engine_error(e);
  o.kind = err->kind;
  o.line = err->line;
  o.column = err->column;
  o.offset = err->offset;
  tdr_engine_destroy(e);
  return o;
}

// Empty when both roads agree, else what differs.
std::string differ(const std::string &text, bool compat = false) {
  const outcome fast = run(text, false, compat);
  const outcome slow = run(text, true, compat);
  if (fast.rc != slow.rc)
    return "verdict " + std::to_string(fast.rc) + " vs " + std::to_string(slow.rc);
  // A rejected text has the same error either way. The events before it
  // may stop short on a fast road: a road that finds the fault in a line's
  // value has not delivered the line's key yet, where the general road
  // has. So one stream must be a prefix of the other.
  const bool prefix = fast.events.size() <= slow.events.size()
                          ? slow.events.compare(0, fast.events.size(), fast.events) == 0
                          : fast.events.compare(0, slow.events.size(), slow.events) == 0;
  if (fast.rc == 0 ? fast.events != slow.events : !prefix) return "events differ";
  if (fast.kind != slow.kind || fast.line != slow.line || fast.column != slow.column ||
      fast.offset != slow.offset)
    return "error " + std::to_string(fast.kind) + "@" + std::to_string(fast.line) + ":" +
           std::to_string(fast.column) + " vs " + std::to_string(slow.kind) + "@" +
           std::to_string(slow.line) + ":" + std::to_string(slow.column);
  return "";
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> files_named(const fs::path &root, const char *name, const char *ext) {
  std::vector<fs::path> out;
  if (!fs::exists(root)) return out;
  for (auto &d : fs::recursive_directory_iterator(root)) {
    if (!d.is_regular_file()) continue;
    if ((name && d.path().filename() == name) || (ext && d.path().extension() == ext))
      out.push_back(d.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Texts near each input: one of the bytes that steer the roads inserted,
// or one byte dropped, at positions spread over the text.
std::vector<std::string> mutations(const std::string &text, int per_text) {
  static const char *const inserts[] = {": ", "- ",  "[",  "]",  "{",  "}",  ",",
                                        "#",  "'",   "\"", "\n", "  ", "\t", "&a ",
                                        "*a", "!t ", "? ", "|",  ">"};
  std::vector<std::string> out;
  if (text.empty()) return out;
  const size_t n = sizeof inserts / sizeof *inserts;
  for (int i = 0; i < per_text; i++) {
    const size_t at = (text.size() * static_cast<size_t>(i * 7 + 3)) /
                      static_cast<size_t>(per_text * 7 + 1);
    std::string m = text;
    if (i % 5 == 4)
      m.erase(at, 1);
    else
      m.insert(at, inserts[(i * 11 + text.size()) % n]);
    out.push_back(m);
  }
  return out;
}

TEST(Roads, TableOfRoadShapes) {
  // Each line shape a fast road takes, next to shapes just outside it.
  const char *const cases[] = {
      "a: 1\nb: two\nc: 3.5\n",
      "- a\n- b\n- c\n",
      "- a: 1\n  b: 2\n- c: 3\n",
      "a: 'x'\nb: \"y\\n\"\nc: []\nd: {}\n",
      "a: [1, 2, {\"b\": null}]\nc: {\"d\": [true, false]}\n",
      "- { role: web, port: 8080 }\n- { a: b, c: [d] }\n",
      "a: b\n  c\nd: e # comment\n",
      "- a\n  b\n- c: d: e\n",
      "a: [1, 2\nb: 3\n",
      "a: {b: 1}}\n",
      "key: \"x\" y\n",
      "- [a, b]: c\n- {x: 1}: 2\n",
      "a:\n  - 1\n  - 2\nb:\n- 3\n",
      "&x a: *x\n!t b: !u c\n",
      "a: 1\n\tb: 2\n",
      "? a\n: b\n- c\n",
  };
  for (const char *c : cases) {
    EXPECT_EQ(differ(c), "") << c;
    EXPECT_EQ(differ(c, true), "") << "(compat) " << c;
  }
}

TEST(Roads, SuiteCasesAndTheirMutations) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (!fs::exists(root)) GTEST_SKIP() << "no YAML test suite at " << root;
  int texts = 0;
  std::vector<std::string> failures;
  for (const auto &p : files_named(root, "in.yaml", nullptr)) {
    const std::string id = fs::relative(p.parent_path(), root).string();
    const std::string in = slurp(p);
    std::vector<std::string> all = mutations(in, 24);
    all.insert(all.begin(), in);
    for (size_t i = 0; i < all.size(); i++) {
      texts++;
      const std::string d = differ(all[i]);
      if (!d.empty() && failures.size() < 20)
        failures.push_back(id + (i ? " mutation " + std::to_string(i) : "") + ": " + d);
    }
  }
  for (const auto &f : failures) ADD_FAILURE() << f;
  std::printf("fast and general roads agree on %d texts\n", texts);
}

TEST(Roads, BenchmarkFilesAndTheirMutations) {
  const fs::path root = fs::path(TANDREL_TESTDATA) / "bench";
  if (!fs::exists(root)) GTEST_SKIP() << "no benchmark inputs at " << root;
  std::vector<fs::path> files = files_named(root / "yaml", nullptr, ".yaml");
  for (const auto &p : files_named(root / "yaml", nullptr, ".yml")) files.push_back(p);
  for (const auto &p : files_named(root / "json", nullptr, ".json")) files.push_back(p);
  int texts = 0;
  for (const auto &p : files) {
    const std::string in = slurp(p);
    EXPECT_EQ(differ(in), "") << p;
    EXPECT_EQ(differ(in, true), "") << "(compat) " << p;
    texts += 2;
    if (in.size() > (1u << 16)) continue; // mutations of the small files only
    for (const auto &m : mutations(in, 8)) {
      EXPECT_EQ(differ(m), "") << p << " (mutated)";
      texts++;
    }
  }
  std::printf("fast and general roads agree on %d texts\n", texts);
}

} // namespace
