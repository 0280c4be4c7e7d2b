// The structural index: what it lists on a small text and the flags it
// leaves, and its 512-bit form against the portable one (offsets and
// carried state, window by window, in windows of several sizes) on random
// texts of JSON bytes and on the benchmark files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/text_ops.h"

namespace {

struct Indexed {
  std::vector<uint32_t> pos; // each token's offset
  tdr_json_index_state st;   // after the last window
};

Indexed index_all(tdr_json_index_fn fn, const std::string &text, uint64_t window) {
  Indexed out{{}, tdr_json_index_state{}};
  std::vector<uint32_t> buffer(window + 64);
  const auto *d = reinterpret_cast<const uint8_t *>(text.data());
  for (uint64_t from = 0; from < text.size(); from += window) {
    const uint64_t to = text.size() - from > window ? from + window : text.size();
    const uint64_t n = fn(d, text.size(), from, to, &out.st, buffer.data());
    EXPECT_LE(n, to - from);
    out.pos.insert(out.pos.end(), buffer.begin(), buffer.begin() + long(n));
  }
  return out;
}

// Every form this CPU runs agrees on `text` in windows of 64 bytes, 4 KiB
// and 16 KiB; the portable result.
Indexed index_every(const std::string &text) {
  const Indexed a = index_all(tdr_json_index_scalar, text, 4096);
  std::vector<std::pair<tdr_json_index_fn, uint64_t>> others = {{tdr_json_index_scalar, 64}};
  if (const tdr_json_index_fn k = tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw)))
    for (uint64_t w : {64, 4096, 16384}) others.emplace_back(k, w);
  for (const auto &[fn, window] : others) {
    const Indexed b = index_all(fn, text, window);
    EXPECT_EQ(a.pos, b.pos) << window << ": " << text.substr(0, 200);
    // (Whether the byte after the end would be escaped or continue a run
    // means nothing, and the forms may differ there.)
    EXPECT_EQ(a.st.in_string, b.st.in_string);
    EXPECT_EQ(a.st.control != 0, b.st.control != 0);
    EXPECT_EQ(a.st.utf8 != 0, b.st.utf8 != 0) << window << ": " << text.substr(0, 200);
  }
  return a;
}

TEST(JsonIndex, ListsOperatorsQuotesEscapesAndRunStarts) {
  // Operators outside strings, both quotes, escape-starting backslashes,
  // and the first byte of each run; whitespace, string bodies, escaped
  // bytes and the rest of a run (a backslash outside strings included) are
  // not listed.
  const std::string text = "{\"a:\" : [12, tru\\e,\"x\\\"\\\\y\"] ,\t-3e5}";
  const Indexed t = index_every(text);
  std::string bytes, at;
  for (uint32_t p : t.pos) {
    bytes += text[p];
    at += std::to_string(p) + " ";
  }
  EXPECT_EQ(bytes, "{\"\":[1,t,\"\\\\\"],-}");
  EXPECT_EQ(at, "0 1 4 6 8 9 11 13 18 19 21 23 26 27 29 31 35 ");
  EXPECT_EQ(t.st.control, 0u);
  EXPECT_EQ(t.st.utf8, 0u);
  EXPECT_EQ(t.st.in_string, 0u);
}

TEST(JsonIndex, Flags) {
  // A control byte inside a string is flagged, outside it is a run; UTF-8
  // is checked wherever it stands, a sequence cut by the end included; a
  // text may end inside a string.
  struct Case {
    const char *text;
    bool control, utf8, in_string;
  } cases[] = {
      {"[\"a\x01\"]", true, false, false},     {"[\x01]", false, false, false},
      {"[\"\xc3\xa9\"]", false, false, false}, {"[\"\xc3\"]", false, true, false},
      {"[\xed\xa0\x80]", false, true, false},  {"[1]\xe2\x82", false, true, false},
      {"[\"abc", false, false, true},
  };
  for (const Case &c : cases) {
    const Indexed t = index_every(c.text);
    EXPECT_EQ(t.st.control != 0, c.control) << c.text;
    EXPECT_EQ(t.st.utf8 != 0, c.utf8) << c.text;
    EXPECT_EQ(t.st.in_string != 0, c.in_string) << c.text;
  }
}

TEST(JsonIndex, FormsAgreeOnRandomTexts) {
  std::mt19937_64 rng(7);
  const char alphabet[] = "\"\\\\\\{}[],: \t\n01ae\x01\x80\xc3\xa9\xe2";
  for (int i = 0; i < 400; i++) {
    std::string text(1 + rng() % 9000, ' ');
    for (char &c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    index_every(text);
  }
}

TEST(JsonIndex, FormsAgreeOnTheBenchmarkFiles) {
  const std::string dir = std::string(TANDREL_TESTDATA) + "/bench/json";
  DIR *d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no test data at " << dir;
  int files = 0;
  while (dirent *e = readdir(d)) {
    if (!std::strstr(e->d_name, ".json")) continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    const Indexed t = index_every(ss.str());
    EXPECT_EQ(t.st.utf8, 0u) << e->d_name;
    files++;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

} // namespace
