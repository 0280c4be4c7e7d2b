// The token index: what it marks on a small text, and its 512-bit form
// against the portable one (tokens, bytes and carried state, batch by
// batch) on random texts of JSON bytes and on the benchmark files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/json_token_index.h"

namespace {

struct Tokens {
  std::string bytes;         // each token's byte
  std::vector<uint32_t> pos; // each token's offset
  tdr_token_index_state st;  // after the last batch
};

Tokens index_all(tdr_token_index_fn fn, const std::string &text) {
  Tokens out;
  std::vector<uint32_t> pos(TDR_TOKEN_BATCH_ROOM);
  std::vector<uint8_t> chr(TDR_TOKEN_BATCH_ROOM);
  const auto *d = reinterpret_cast<const uint8_t *>(text.data());
  for (uint64_t from = 0; from < text.size(); from += 64 * TDR_TOKEN_BATCH_BLOCKS) {
    const uint64_t n = fn(&out.st, d, text.size(), from, pos.data(), chr.data());
    EXPECT_LE(n, TDR_TOKEN_BATCH_BLOCKS * 64);
    out.pos.insert(out.pos.end(), pos.begin(), pos.begin() + long(n));
    out.bytes.append(reinterpret_cast<const char *>(chr.data()), n);
  }
  return out;
}

// Both forms this CPU runs agree on `text`; the portable result.
Tokens index_both(const std::string &text) {
  const Tokens a = index_all(tdr_token_index_scalar, text);
  if (tdr_token_index_avx512_ok()) {
    const Tokens b = index_all(tdr_token_index_avx512, text);
    EXPECT_EQ(a.pos, b.pos) << text.substr(0, 200);
    EXPECT_EQ(a.bytes, b.bytes);
    EXPECT_EQ(a.st.escaped, b.st.escaped);
    EXPECT_EQ(a.st.in_string, b.st.in_string);
    EXPECT_EQ(a.st.in_run, b.st.in_run);
    EXPECT_EQ(a.st.errors != 0, b.st.errors != 0);
    EXPECT_EQ(a.st.high != 0, b.st.high != 0);
  }
  return a;
}

TEST(JsonTokenIndex, MarksOperatorsQuotesEscapesAndRunStarts) {
  // Operators outside strings, both quotes, escape-starting backslashes,
  // and the first byte of each run; whitespace, string bodies, escaped
  // bytes and the rest of a run (a backslash outside strings included) are
  // not tokens.
  const std::string text = "{\"a:\" : [12, tru\\e,\"x\\\"\\\\y\"] ,\t-3e5}";
  const Tokens t = index_both(text);
  EXPECT_EQ(t.bytes, "{\"\":[1,t,\"\\\\\"],-}");
  std::string at;
  for (uint32_t p : t.pos) at += std::to_string(p) + " ";
  EXPECT_EQ(at, "0 1 4 6 8 9 11 13 18 19 21 23 26 27 29 31 35 ");
  EXPECT_EQ(t.st.errors, 0u);
  EXPECT_EQ(t.st.high, 0u);
  EXPECT_EQ(t.st.in_string, 0u);
  // A control byte inside a string is flagged, outside it is a run; a
  // high byte is noted; a text may end inside a string.
  EXPECT_NE(index_both("[\"a\x01\"]").st.errors, 0u);
  EXPECT_EQ(index_both("[\x01]").st.errors, 0u);
  EXPECT_NE(index_both("[\"\xc3\xa9\"]").st.high, 0u);
  EXPECT_NE(index_both("[\"abc").st.in_string, 0u);
}

TEST(JsonTokenIndex, FormsAgreeOnRandomTexts) {
  std::mt19937_64 rng(7);
  const char alphabet[] = "\"\\\\\\{}[],: \t\n01ae\x01\x80\xc3";
  for (int i = 0; i < 400; i++) {
    std::string text(1 + rng() % 9000, ' ');
    for (char &c : text) c = alphabet[rng() % (sizeof alphabet - 1)];
    index_both(text);
  }
}

TEST(JsonTokenIndex, FormsAgreeOnTheBenchmarkFiles) {
  const std::string dir = std::string(TANDREL_TESTDATA) + "/bench/json";
  DIR *d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no test data at " << dir;
  int files = 0;
  while (dirent *e = readdir(d)) {
    if (!std::strstr(e->d_name, ".json")) continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    index_both(ss.str());
    files++;
  }
  closedir(d);
  EXPECT_GT(files, 0);
}

} // namespace
