// The UTF-8 well-formedness kernel on both tables: a table of every error
// class with its offset, and a differential run (vector table, portable
// table, code-point reference) over generated well-formed text with one
// fault planted at every position around the 32- and 64-byte block edges,
// the buffer pressed against an inaccessible page.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel_reference.h"
#include "text/text_ops.h"

namespace {

class Utf8Check : public ::testing::TestWithParam<const tdr_text_ops *> {
protected:
  void SetUp() override {
    if (GetParam() != &tdr_text_kernels_scalar &&
        !tdr_cpu_avx2_ok(tdr_cpu_detect(&tdr_cpu_probe_hw)))
      GTEST_SKIP() << "this CPU lacks AVX2, BMI1 or POPCNT: the vector table is not tested";
  }
  int64_t check(const std::string &s) const {
    return GetParam()->utf8_check(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  }
};

struct Case {
  const char *name;
  std::string text;
  int64_t bad; // -1: well-formed
};

const std::vector<Case> &cases() {
  static const std::vector<Case> k = {
      {"empty", "", -1},
      {"ascii", "hello", -1},
      {"every length",
       "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", -1},
      {"ED below surrogates", "\xED\x9F\xBF", -1},
      {"stray continuation", "a\x80", 1},
      {"continuation after a whole character", "\xC3\xA9\xA9", 2},
      {"C0 overlong", "\xC0\x80", 0},
      {"C1 overlong", "\xC1\xBF", 0},
      {"E0 overlong", "\xE0\x9F\xBF", 1},
      {"F0 overlong", "\xF0\x8F\xBF\xBF", 1},
      {"surrogate", "x\xED\xA0\x80", 2},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 1},
      {"F5 lead", "\xF5\x80\x80\x80", 0},
      {"FF", "ab\xFF", 2},
      {"two-byte lead then ASCII",
       "\xC3"
       "a",
       1},
      {"three-byte lead then ASCII",
       "\xE2\x82"
       "a",
       2},
      {"four-byte lead then a lead", "\xF0\x9F\x98\xF0\x9F\x98\x80", 3},
      {"cut by the end (2)", "abc\xC3", 3},
      {"cut by the end (3)", "abc\xE2\x82", 3},
      {"cut by the end (4)", "abc\xF0\x9F\x98", 3},
      {"cut E0 with a bad second byte", "\xE0\x41", 0},
      {"E0 bad second byte, room for three", "\xE0\x41\x41", 1},
  };
  return k;
}

TEST_P(Utf8Check, ErrorClassesAndOffsets) {
  for (const Case &c : cases()) {
    EXPECT_EQ(check(c.text), c.bad) << c.name;
    // The same fault after 61 ASCII bytes, which puts it on both sides of a
    // block edge in the vector form, and before a long clean tail.
    const std::string pad(61, 'x');
    EXPECT_EQ(check(pad + c.text), c.bad < 0 ? -1 : c.bad + 61) << c.name << " after 61";
    if (c.bad >= 0 && std::string(c.name).find("cut") == std::string::npos) {
      EXPECT_EQ(check(c.text + std::string(100, 'y')), c.bad) << c.name << " before 100";
    }
  }
}

// Well-formed characters of every length, ASCII runs among them.
void append_char(std::mt19937_64 &rng, std::string &s) {
  static const char *const kChars[] = {"a",
                                       " ",
                                       "\n",
                                       "\xC2\x80",
                                       "\xDF\xBF",
                                       "\xC3\xA9",
                                       "\xE0\xA0\x80",
                                       "\xED\x9F\xBF",
                                       "\xEE\x80\x80",
                                       "\xEF\xBF\xBF",
                                       "\xE2\x82\xAC",
                                       "\xF0\x90\x80\x80",
                                       "\xF3\xBF\xBF\xBF",
                                       "\xF4\x8F\xBF\xBF"};
  const unsigned r = unsigned(rng() % 20);
  if (r < 6) {
    s.append(std::string(size_t(1 + rng() % 40), 'q'));
  } else {
    s.append(kChars[r % (sizeof kChars / sizeof kChars[0])]);
  }
}

// Bytes that break a text when they replace one of its bytes or are put in.
const uint8_t kFaults[] = {0x80, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                           0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 'x'};

TEST_P(Utf8Check, MatchesReferenceWithFaultsAtEveryPosition) {
  std::mt19937_64 rng(77);
  GuardedRegion region(4096);
  int failures = 0;
  for (int round = 0; round < 400 && failures < 10; round++) {
    std::string text;
    const size_t want = size_t(rng() % 300);
    while (text.size() < want) append_char(rng, text);
    std::vector<std::string> variants = {text};
    for (size_t at = 0; at < text.size(); at++) {
      // Every position near the block edges, a few others at random.
      const size_t m = at % 32;
      if (!(m <= 2 || m >= 29 || rng() % 16 == 0)) continue;
      std::string v = text;
      v[at] = char(kFaults[rng() % sizeof kFaults]);
      variants.push_back(v);
      variants.push_back(text.substr(0, at)); // cut anywhere
    }
    for (const std::string &v : variants) {
      uint8_t *d = region.tail(v.size());
      if (!v.empty()) std::memcpy(d, v.data(), v.size());
      const int64_t got = GetParam()->utf8_check(d, v.size());
      const int64_t want_bad = ref::utf8_check(d, v.size());
      const int64_t portable = tdr_text_kernels_scalar.utf8_check(d, v.size());
      if (got != want_bad || portable != want_bad) {
        failures++;
        ADD_FAILURE() << "length " << v.size() << ": got " << got << ", portable " << portable
                      << ", reference " << want_bad;
      }
    }
  }
}

// Long clean texts, so the vector form runs its 64-byte steps, with one fault
// late in them; also a text starting at the guard page.
TEST_P(Utf8Check, LongTexts) {
  std::mt19937_64 rng(5);
  GuardedRegion region(8192);
  for (int round = 0; round < 40; round++) {
    std::string text;
    while (text.size() < 8000) append_char(rng, text);
    text.resize(8000);
    while (!text.empty() && (uint8_t(text.back()) & 0xC0) == 0x80) text.pop_back();
    if (!text.empty() && uint8_t(text.back()) >= 0xC0) text.pop_back();
    std::string bad = text;
    const size_t at = 4000 + size_t(rng() % 3000);
    bad[at] = char(kFaults[rng() % sizeof kFaults]);
    for (const std::string *v : {&text, &bad}) {
      for (uint8_t *d : {region.tail(v->size()), region.head()}) {
        std::memcpy(d, v->data(), v->size());
        EXPECT_EQ(GetParam()->utf8_check(d, v->size()), ref::utf8_check(d, v->size()));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, Utf8Check,
                         ::testing::Values(&tdr_text_kernels_scalar, &tdr_text_kernels_avx2),
                         [](const ::testing::TestParamInfo<const tdr_text_ops *> &p) {
                           return std::string(p.param == &tdr_text_kernels_scalar ? "portable"
                                                                                  : "avx2");
                         });

} // namespace
