// Round trips: parse, serialise, parse again, and the two documents must be
// the same, over every valid case of the YAML test suite and every file of
// the YAML benchmark set, in block, canonical, explicit-start layout and at
// widths 1, 10 and 80. Serialising the re-read document must give the same
// bytes again. Every write mode must give the same bytes: the growable
// buffer, the caller's buffer at exact size (and one byte short: length
// reported, buffer untouched) and the stream callback, which must also stop
// cleanly when it refuses at its first or a later call.
#include <gtest/gtest.h>

#include "emit_test_util.h"

namespace {

using et::Cmp;

// Checks one source document in one mode; failures go to `problems`.
void round_trip(const std::string &label, tandrel_document *doc, bool compat,
                const et::Mode &mode, std::vector<std::string> *problems) {
  const tandrel_serialize_options o = et::options(mode);
  std::string out;
  if (!et::serialize(doc, &o, &out)) {
    problems->push_back(label + " [" + mode.name + "]: serialisation failed");
    return;
  }
  auto back = et::parse(out, compat);
  if (!back->ok()) {
    problems->push_back(label + " [" + mode.name + "]: output does not parse: " +
                        tandrel_last_error(nullptr, nullptr) + "\n" + out);
    return;
  }
  std::string diff = et::compare(doc, back->doc, mode.canonical ? Cmp::data : Cmp::exact);
  if (!diff.empty()) {
    problems->push_back(label + " [" + mode.name + "]: " + diff + "\n" + out);
    return;
  }
  // The output is a fixed point: writing what was read back gives it again.
  std::string again;
  if (back->doc && (!et::serialize(back->doc, &o, &again) || again != out))
    problems->push_back(label + " [" + mode.name + "]: second serialisation differs\n" + out +
                        "---- then ----\n" + again);
}

// Every write mode gives the bytes of tandrel_serialize_ex.
void write_modes(const std::string &label, tandrel_document *doc, const et::Mode &mode,
                 std::vector<std::string> *problems) {
  const tandrel_serialize_options o = et::options(mode);
  std::string want;
  if (!et::serialize(doc, &o, &want)) return; // reported by the round trip
  auto bad = [&](const std::string &what) {
    problems->push_back(label + " [" + mode.name + "]: " + what);
  };
  const uint64_t n = want.size();

  // The caller's buffer: exact size, and one byte short.
  std::vector<char> buf(n + 2, '#');
  if (tandrel_serialize_into_ex(doc, &o, buf.data(), n + 1) != n ||
      std::string(buf.data(), n) != want || buf[n] != '\0' || buf[n + 1] != '#')
    bad("into at exact size differs");
  std::fill(buf.begin(), buf.end(), '#');
  if (tandrel_serialize_into_ex(doc, &o, buf.data(), n) != n ||
      std::count(buf.begin(), buf.end(), '#') != static_cast<long>(buf.size()))
    bad("into one byte short wrote or misreported");
  if (tandrel_serialize_into_ex(doc, &o, nullptr, 0) != n) bad("into measure differs");
  if (!mode.canonical && mode.width == 0 && !mode.explicit_start &&
      tandrel_serialize_into(doc, buf.data(), n + 1) != n)
    bad("tandrel_serialize_into differs");

  // The stream.
  et::Sink all;
  if (tandrel_serialize_stream(doc, &o, et::Sink::write, &all) != n || all.got != want)
    bad("stream differs");
  if (n == 0) return;
  for (int k : {1, 2, 3}) {
    if (k > all.calls) break;
    et::Sink refusing;
    refusing.fail_at = k;
    if (tandrel_serialize_stream(doc, &o, et::Sink::write, &refusing) != 0)
      bad("stream refused at call " + std::to_string(k) + " still reported success");
    if (refusing.calls_after_failure) bad("stream called again after a refusal");
    if (want.compare(0, refusing.got.size(), refusing.got) != 0)
      bad("stream pieces before the refusal differ");
  }
}

std::string report(const std::vector<std::string> &problems) {
  std::string s;
  for (size_t i = 0; i < problems.size() && i < 12; i++) s += problems[i] + "\n\n";
  if (problems.size() > 12) s += "... and " + std::to_string(problems.size() - 12) + " more\n";
  return s;
}

// The comparison is not vacuous: documents that differ in one respect each
// are told apart, in the modes that look at that respect.
TEST(RoundTrip, ComparisonSeesDifferences) {
  const struct {
    const char *a, *b;
    bool differ_by_data; // also by data (not only exactly)
  } kCases[] = {
      {"a: 1\n", "a: 2\n", true},
      {"a: 1\n", "a: '1'\n", true},
      {"a: 1\n", "a: 0x1\n", false},
      {"a: 1.5\n", "a: 1.50\n", false},
      {"a: ''\n", "a:\n", true},
      {"- &x a\n- &y a\n- *x\n", "- &x a\n- &y a\n- *y\n", true},
      {"&a a: b\n", "&b a: b\n", false},
      {"&a a: b\n", "a: b\n", true},
      {"!t a\n", "!u a\n", true},
      {"[a, b]\n", "[a]\n", true},
      {"[a, b]\n", "{a: b}\n", true},
      {"a: b\n", "a: b\n---\nc\n", true},
  };
  for (const auto &c : kCases) {
    auto x = et::parse(c.a), y = et::parse(c.b);
    ASSERT_TRUE(x->doc && y->doc) << c.a << " / " << c.b;
    EXPECT_EQ(et::compare(x->doc, x->doc, Cmp::exact), "") << c.a;
    EXPECT_NE(et::compare(x->doc, y->doc, Cmp::exact), "") << c.a << " / " << c.b;
    EXPECT_EQ(et::compare(x->doc, y->doc, Cmp::data).empty(), !c.differ_by_data)
        << c.a << " / " << c.b;
  }
}

TEST(RoundTrip, YamlTestSuite) {
  auto cases = et::suite_cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found under " << et::kSuite;
  std::vector<std::string> problems;
  int checked = 0;
  for (const auto &c : cases) {
    auto src = et::parse(et::read_file(c.dir / "in.yaml"));
    if (!src->ok()) {
      problems.push_back(c.id + ": the source does not parse");
      continue;
    }
    if (!src->doc) continue; // a stream without documents
    for (const et::Mode &m : et::kModes) round_trip(c.id, src->doc, false, m, &problems);
    write_modes(c.id, src->doc, et::kModes[0], &problems);
    write_modes(c.id, src->doc, et::kModes[4], &problems);
    checked++;
  }
  std::printf("round trip: %d suite cases in %zu modes\n", checked, std::size(et::kModes));
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report(problems);
}

TEST(RoundTrip, BenchYamlFiles) {
  auto files = et::bench_yaml_files();
  if (files.empty()) GTEST_SKIP() << "benchmark YAML files not found under " << et::kBenchYaml;
  std::vector<std::string> problems;
  for (const auto &path : files) {
    bool compat = false;
    auto src = et::parse_bench(path, &compat);
    const std::string label = et::fs::relative(path, et::kBenchYaml).string();
    if (!src->doc) {
      problems.push_back(label + ": the source does not parse");
      continue;
    }
    const uint64_t size = src->text.size();
    for (const et::Mode &m : et::kModes)
      if (et::mode_for_size(m, size)) round_trip(label, src->doc, compat, m, &problems);
    write_modes(label, src->doc, et::kModes[0], &problems);
    if (size < et::kLargeFile || et::full_run())
      write_modes(label, src->doc, et::kModes[4], &problems);
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report(problems);
}

} // namespace
