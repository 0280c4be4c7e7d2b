// The number and string cases of the external JSONTestSuite, each a
// one-element array "[token]" or a bare token, read with the scalar
// primitives alone: y_ cases must read as exactly one token (numbers with
// the value glibc's strtod gives), n_ cases must not, i_ cases must not
// crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "tandrel.h"

namespace {

std::string suite_dir() {
  return std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_parsing";
}

std::vector<std::string> files_with_prefix(const std::string &prefix) {
  std::vector<std::string> out;
  DIR *d = opendir(suite_dir().c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  closedir(d);
  return out;
}

std::string read_file(const std::string &name) {
  return tdr_test::read_file(suite_dir() + "/" + name);
}

// Skips JSON whitespace, TABs included.
void skip_ws(const uint8_t *t, uint64_t len, uint64_t *pos) {
  int tab = 0;
  while (tdr_json_ws(t, len, pos, &tab) == 0) ++*pos;
}

// Reads "[ token ]" or a bare token, with whitespace around, and says
// whether the token was accepted and the text holds nothing else. For
// numbers, *value gets the converted double (the integer for kind 0); the
// token's text goes to *token.
bool read_single(const std::string &text, bool number, double *value, std::string *token) {
  const auto *t = reinterpret_cast<const uint8_t *>(text.data());
  const uint64_t len = text.size();
  uint64_t pos = 0;
  skip_ws(t, len, &pos);
  const bool bracket = pos < len && t[pos] == '[';
  if (bracket) {
    pos++;
    skip_ws(t, len, &pos);
  }
  if (pos >= len) return false;
  const uint64_t start = pos;
  if (number) {
    int kind = -1;
    int64_t ival = 0;
    double fval = 0;
    if (!tdr_json_number_scan(t, len, &pos, &kind, &ival, &fval)) return false;
    *value = kind == 0 ? double(ival) : fval;
  } else {
    if (t[pos] != '"') return false;
    uint64_t close = 0;
    if (!tdr_json_string(t, len, &pos, &close, nullptr)) return false;
  }
  *token = text.substr(start, pos - start);
  skip_ws(t, len, &pos);
  if (bracket) {
    if (pos >= len || t[pos] != ']') return false;
    pos++;
    skip_ws(t, len, &pos);
  }
  return pos == len;
}

TEST(JsonSuite, AcceptedNumbersConvertLikeStrtod) {
  const auto files = files_with_prefix("y_number");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    EXPECT_TRUE(read_single(read_file(f), true, &v, &token)) << f;
    const double want = std::strtod(token.c_str(), nullptr);
    // "-0" is an integer, and integers have no negative zero.
    const bool same = std::memcmp(&v, &want, sizeof v) == 0 || (token == "-0" && v == 0);
    EXPECT_TRUE(same) << f << ": " << v << " vs " << want;
  }
}

TEST(JsonSuite, ImplementationDefinedNumbersConvert) {
  const auto files = files_with_prefix("i_number");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    // All of them are grammar-valid: huge, tiny or long; each converts.
    EXPECT_TRUE(read_single(read_file(f), true, &v, &token)) << f;
    const double want = std::strtod(token.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&v, &want, sizeof v), 0) << f << ": " << v << " vs " << want;
  }
}

TEST(JsonSuite, RejectedNumbersAreNotSingleTokens) {
  const auto files = files_with_prefix("n_number");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    EXPECT_FALSE(read_single(read_file(f), true, &v, &token)) << f << " read as " << token;
  }
}

TEST(JsonSuite, AcceptedStringsAreSingleTokens) {
  const auto files = files_with_prefix("y_string");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    EXPECT_TRUE(read_single(read_file(f), false, &v, &token)) << f;
  }
}

TEST(JsonSuite, RejectedStringsAreNotSingleTokens) {
  const auto files = files_with_prefix("n_string");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    const bool single = read_single(read_file(f), false, &v, &token);
    EXPECT_FALSE(single) << f << " read as " << token;
  }
}

TEST(JsonSuite, ImplementationDefinedStringsDoNotCrash) {
  const auto files = files_with_prefix("i_string");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    const std::string text = read_file(f);
    if (read_single(text, false, &v, &token)) {
      // Whatever was accepted decodes within the body's size.
      std::vector<uint8_t> out(token.size());
      const uint32_t n =
          tdr_finish_double_into(reinterpret_cast<const uint8_t *>(token.data()), 1,
                                 uint32_t(token.size() - 1), out.data(),
                                 uint32_t(token.size() - 2));
      EXPECT_LE(n, token.size() - 2) << f;
    }
  }
}

} // namespace
