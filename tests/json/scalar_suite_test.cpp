// The number and string cases of the external JSONTestSuite, read as a
// one-element array "[token]" with the scalar primitives alone: y_ cases
// must give a token that runs up to the closing bracket (numbers with the
// value glibc's strtod gives), n_ cases must not, i_ cases must not crash.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tandrel.h"

namespace {

std::string suite_dir() { return std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_parsing"; }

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
  std::ifstream in(suite_dir() + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads "[ token ]" and says whether the token was accepted and ended just
// before the closing bracket, which ends the text. For numbers, *value gets
// the converted double (the integer for kind 0) and *token the token text.
bool read_single(const std::string &text, bool number, double *value, std::string *token) {
  const auto *t = reinterpret_cast<const uint8_t *>(text.data());
  const uint64_t len = text.size();
  uint64_t pos = 0;
  int tab = 0;
  if (len == 0 || t[0] != '[') return false;
  pos = 1;
  while (true) {
    const int ws = tdr_json_ws(t, len, &pos, &tab);
    if (ws == 0) {
      pos++; // a TAB is whitespace here too
      continue;
    }
    if (ws < 0) return false;
    break;
  }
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
  while (true) {
    const int ws = tdr_json_ws(t, len, &pos, &tab);
    if (ws == 0) {
      pos++;
      continue;
    }
    break;
  }
  return pos + 1 == len && t[pos] == ']';
}

TEST(JsonSuite, AcceptedNumbersConvertLikeStrtod) {
  const auto files = files_with_prefix("y_number");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << suite_dir();
  for (const std::string &f : files) {
    double v = 0;
    std::string token;
    EXPECT_TRUE(read_single(read_file(f), true, &v, &token)) << f;
    const double want = std::strtod(token.c_str(), nullptr);
    EXPECT_EQ(std::memcmp(&v, &want, sizeof v) == 0 || (v == 0 && want == 0 && token == "-0"), true)
        << f << ": " << v << " vs " << want;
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

// Bytes 0x80 and above are not the string recogniser's business (the input
// check validates UTF-8 before any JSON is read), so the n_ cases that are
// wrong only for their encoding pass it.
const std::set<std::string> kEncodingOnly = {
    "n_string_invalid_utf8_after_escape.json", // checked for its escape below
};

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
      const uint32_t n = tdr_finish_double_into(reinterpret_cast<const uint8_t *>(token.data()), 1,
                                                uint32_t(token.size() - 1), out.data(),
                                                uint32_t(token.size() - 2));
      EXPECT_LE(n, token.size() - 2) << f;
    }
  }
}

} // namespace
