// Shortest double formatting against an independent formatter.
//
// The oracle is std::to_chars in its shortest scientific form: its digits
// and exponent give the expected digit string, and the library's text rules
// applied to them give the expected text. Every input also has to read back
// (std::from_chars) to the same bits, and each of the two digit generators
// (the 128-bit path and the big-integer fallback) is run on its own and
// compared with the same oracle.
//
// TDR_D2S_SAMPLES sets the number of random bit patterns (default ten
// million); the loop is split across threads.
#include "scalar/d2s.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tandrel.h"

namespace {

struct ref_digits {
  char digits[24]; // no leading or trailing zeros
  int count;
  int point; // |v| = 0.digits * 10^point
};

ref_digits reference(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  ref_digits out;
  out.count = 0;
  const char *c = buf;
  for (; *c != 'e'; c++)
    if (*c != '.') out.digits[out.count++] = *c;
  int exponent = 0;
  std::from_chars(c + (c[1] == '+' ? 2 : 1), res.ptr, exponent);
  out.point = exponent + 1;
  return out;
}

// The text rules, applied to the oracle's digits; returns the length.
int expected_text(double v, const ref_digits &r, char *out) {
  char *o = out;
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<int>(o + 3 - out);
  }
  const int n = r.count, p = r.point;
  auto put = [&](const char *from, int count) {
    std::memcpy(o, from, count);
    o += count;
  };
  if (p >= -3 && p <= 16) {
    if (p <= 0) {
      put("0.000", 2 - p);
      put(r.digits, n);
    } else if (p < n) {
      put(r.digits, p);
      put(".", 1);
      put(r.digits + p, n - p);
    } else {
      put(r.digits, n);
      for (int i = n; i < p; i++) put("0", 1);
      put(".0", 2);
    }
  } else {
    put(r.digits, 1);
    put(".", 1);
    if (n == 1)
      put("0", 1);
    else
      put(r.digits + 1, n - 1);
    put(p - 1 < 0 ? "e-" : "e+", 2);
    const int x = std::abs(p - 1);
    if (x < 10) put("0", 1);
    o = std::to_chars(o, o + 4, x).ptr;
  }
  return static_cast<int>(o - out);
}

std::string expected_text(double v) {
  char buf[48];
  const ref_digits r = v == 0 ? ref_digits{} : reference(v);
  return std::string(buf, expected_text(v, r, buf));
}

struct parts {
  uint64_t m;
  int e, halved, inclusive;
};

parts decompose(double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  parts p;
  p.m = biased != 0 ? fraction | (uint64_t{1} << 52) : fraction;
  p.e = biased != 0 ? biased - 1075 : -1074;
  p.halved = fraction == 0 && biased > 1;
  p.inclusive = (p.m & 1) == 0;
  return p;
}

std::string show(const tdr_d2s_digits &d) {
  return std::string(d.digit, d.count) + " p=" + std::to_string(d.point);
}

std::string show(const ref_digits &d) {
  return std::string(d.digits, d.count) + " p=" + std::to_string(d.point);
}

bool same(const tdr_d2s_digits &d, const ref_digits &r) {
  return d.count == r.count && d.point == r.point &&
         std::memcmp(d.digit, r.digits, d.count) == 0;
}

struct outcome {
  uint64_t checked = 0, failures = 0, fast_taken = 0;
  std::vector<std::string> first; // the first few failure descriptions

  void fail(double v, const std::string &what) {
    if (failures++ < 8) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "%016llx",
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
      first.push_back(std::string(hex) + ": " + what);
    }
  }
  void merge(const outcome &o) {
    checked += o.checked;
    fast_taken += o.fast_taken;
    for (const auto &s : o.first)
      if (first.size() < 8) first.push_back(s);
    failures += o.failures;
  }
};

// Every property for one double.
void check_one(double v, outcome *out) {
  out->checked++;
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  const unsigned len = tdr_d2s_shortest(buf, v);
  if (!std::isfinite(v)) {
    if (len != 0 || buf[0] != '#') out->fail(v, "non-finite value wrote text");
    return;
  }
  if (len == 0 || len > 24 || buf[len] != '#') {
    out->fail(v, "bad length " + std::to_string(len));
    return;
  }
  char room[kTdrD2sPutRoom];
  if (tdr_d2s_put(room, v) != len || std::memcmp(room, buf, len) != 0)
    out->fail(v, "tdr_d2s_put wrote " + std::string(room, tdr_d2s_put(room, v)));
  double back = 0;
  auto res = std::from_chars(buf, buf + len, back);
  if (res.ec != std::errc() || res.ptr != buf + len ||
      std::bit_cast<uint64_t>(back) != std::bit_cast<uint64_t>(v))
    out->fail(v, "text " + std::string(buf, len) + " does not read back");
  if (v == 0) {
    if (std::string(buf, len) != expected_text(v))
      out->fail(v, "zero written as " + std::string(buf, len));
    return;
  }
  const ref_digits ref = reference(v);
  char want[48];
  const int want_len = expected_text(v, ref, want);
  if (want_len != static_cast<int>(len) || std::memcmp(want, buf, len) != 0)
    out->fail(v,
              "text " + std::string(buf, len) + ", expected " + std::string(want, want_len));

  tdr_d2s_digits d;
  if (tdr_d2s_digits_of(v, &d) != 0)
    out->fail(v, "digit selection failed");
  else if (!same(d, ref))
    out->fail(v, "selected digits " + show(d) + ", expected " + show(ref));
  const parts p = decompose(v);
  if (tdr_dragon_shortest(p.m, p.e, p.halved, p.inclusive, &d) != 0)
    out->fail(v, "big-integer path failed");
  else if (!same(d, ref))
    out->fail(v, "big-integer digits " + show(d) + ", expected " + show(ref));
  if (tdr_d2s_fast128(p.m, p.e, p.halved, p.inclusive, &d) == 0) {
    out->fast_taken++;
    if (!same(d, ref)) out->fail(v, "128-bit digits " + show(d) + ", expected " + show(ref));
  }
}

void expect_clean(const outcome &o) {
  std::string all;
  for (const auto &s : o.first) all += "  " + s + "\n";
  EXPECT_EQ(o.failures, 0u) << "of " << o.checked << " values:\n" << all;
}

uint64_t splitmix64(uint64_t *state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

uint64_t sample_count() {
  const char *env = std::getenv("TDR_D2S_SAMPLES");
  if (env != nullptr && *env != '\0') {
    char *end = nullptr;
    const unsigned long long n = std::strtoull(env, &end, 10);
    if (end != nullptr && *end == '\0') return n;
  }
  return 10'000'000;
}

unsigned worker_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, 16u); }

// Checks `count` values made by `make(w, i, &state)` (worker w, index i) on
// several threads; each worker has its own random state.
template <class Make> outcome run_sharded(uint64_t count, uint64_t seed, Make make) {
  const unsigned workers = worker_count();
  std::vector<outcome> results(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; w++) {
    threads.emplace_back([&, w] {
      uint64_t state = seed ^ (uint64_t{w} * 0x632be59bd9b4e019u);
      const uint64_t begin = count * w / workers;
      const uint64_t end = count * (w + 1) / workers;
      for (uint64_t i = begin; i < end; i++) check_one(make(i, &state), &results[w]);
    });
  }
  outcome all;
  for (unsigned w = 0; w < workers; w++) {
    threads[w].join();
    all.merge(results[w]);
  }
  return all;
}

outcome check_all(const std::vector<double> &values) {
  return run_sharded(values.size(), 0, [&](uint64_t i, uint64_t *) { return values[i]; });
}

double from_text(const char *s) {
  double v = 0;
  std::from_chars(s, s + std::strlen(s), v);
  return v;
}

TEST(D2sShortest, ExactTexts) {
  const struct {
    double value;
    const char *text;
  } cases[] = {
      {0.1, "0.1"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.0, "100.0"},
      {1.0, "1.0"},
      {-1.5, "-1.5"},
      {123.45, "123.45"},
      {3.25, "3.25"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00009, "9.0e-05"},
      {0.00001, "1.0e-05"},
      {1e15, "1000000000000000.0"},
      {1e16, "1.0e+16"},
      {9999999999999998.0, "9999999999999998.0"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e23, "1.0e+23"},
      {1e-7, "1.0e-07"},
      {1.5e300, "1.5e+300"},
      {std::ldexp(1.0, -1074), "5.0e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      // Ties between two shortest candidates go to the even digit.
      {1125899906842624.25, "1125899906842624.2"},
      {1125899906842624.75, "1125899906842624.8"},
      {1125899906842627.25, "1125899906842627.2"},
  };
  for (const auto &c : cases) {
    char buf[32];
    const unsigned len = tdr_d2s_shortest(buf, c.value);
    EXPECT_EQ(std::string(buf, len), c.text);
  }
}

TEST(D2sShortest, NonFiniteWritesNothing) {
  const double values[] = {std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           std::bit_cast<double>(uint64_t{0x7ff0000000000001u})};
  for (double v : values) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(tdr_d2s_shortest(buf, v), 0u);
    EXPECT_EQ(buf[0], '#');
  }
}

TEST(D2sShortest, BoundarySet) {
  std::vector<double> values;
  auto with_neighbours = [&](double v) {
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, HUGE_VAL));
  };
  for (int k = -1074; k <= 1023; k++) with_neighbours(std::ldexp(1.0, k));
  for (int k = -323; k <= 308; k++) {
    const std::string t = "1e" + std::to_string(k);
    with_neighbours(from_text(t.c_str()));
  }
  // The smallest and largest subnormals, and the normals just above.
  for (uint64_t m = 1; m <= 65536; m++) {
    values.push_back(std::bit_cast<double>(m));
    values.push_back(std::bit_cast<double>((uint64_t{1} << 52) - m));
    values.push_back(std::bit_cast<double>((uint64_t{1} << 52) + m - 1));
  }
  for (double v : {DBL_MIN, DBL_MAX, DBL_TRUE_MIN, DBL_EPSILON, 1.0, 2.0}) with_neighbours(v);
  // The fixed/scientific switch points p = -3/-4 and 16/17, approached
  // from both sides over many representations.
  for (double base : {1e-4, 1e16}) {
    double up = base, down = base;
    for (int i = 0; i < 2000; i++) {
      values.push_back(up);
      values.push_back(down);
      up = std::nextafter(up, HUGE_VAL);
      down = std::nextafter(down, 0.0);
    }
  }
  for (const char *t : {"9.99999999999999e-05", "9.9999e-05", "0.00010000000000001",
                        "9999999999999999", "9999999999999998", "1.0000000000000002e16",
                        "99999999999999990", "1e-4", "0.99999999999999999e16"})
    with_neighbours(from_text(t));
  // Halfway cases: in [2^50, 2^51) the doubles x.25 and x.75 lie exactly
  // between two 17-digit candidates that both read back; the even one wins.
  uint64_t state = 12345;
  for (int i = 0; i < 20000; i++) {
    const uint64_t k = i < 100 ? static_cast<uint64_t>(i)
                               : splitmix64(&state) & ((uint64_t{1} << 50) - 1);
    const double base = std::ldexp(1.0, 50) + static_cast<double>(k);
    values.push_back(base + 0.25);
    values.push_back(base + 0.75);
  }
  // Integers around 2^53 and 2^54, where the spacing of the doubles passes
  // 1 and 2.
  for (int i = -3000; i <= 3000; i++) {
    values.push_back(std::ldexp(1.0, 53) + i);
    values.push_back(std::ldexp(1.0, 54) + 2.0 * i);
  }
  // Small integers and exactly representable short decimals.
  for (int i = 1; i <= 100000; i++) {
    values.push_back(i);
    values.push_back(i / 1024.0);
  }
  std::vector<double> negatives;
  for (double v : values) negatives.push_back(-v);
  values.insert(values.end(), negatives.begin(), negatives.end());
  values.push_back(0.0);
  values.push_back(-0.0);

  expect_clean(check_all(values));
}

TEST(D2sShortest, RandomBitPatterns) {
  const uint64_t n = sample_count();
  const outcome o = run_sharded(n, 0xd25c0ffee, [](uint64_t, uint64_t *state) {
    return std::bit_cast<double>(splitmix64(state));
  });
  EXPECT_EQ(o.checked, n);
  expect_clean(o);
}

// Random mantissas at the magnitudes data usually has: the 128-bit path
// must take (almost) all of them.
TEST(D2sShortest, RandomCommonMagnitudes) {
  const uint64_t n = sample_count() / 10;
  const outcome o = run_sharded(n, 0xabcdef, [](uint64_t, uint64_t *state) {
    const uint64_t r = splitmix64(state);
    // Biased exponents 1023 +- 64: about 1e-19 .. 1e19.
    const uint64_t biased = 1023 - 64 + (r >> 52) % 129;
    return std::bit_cast<double>((r & ((uint64_t{1} << 52) - 1)) | (biased << 52) |
                                 (r & (uint64_t{1} << 63)));
  });
  EXPECT_EQ(o.checked, n);
  EXPECT_EQ(o.fast_taken, n) << "the 128-bit path declined common values";
  expect_clean(o);
}

// Around the range the exact common path takes (binary exponents below 2
// and at most 27 decimal scale steps, about 1e-10 to 2^54) and beyond its
// ends: random mantissas, powers of two (a halved lower gap) and all-ones
// mantissas, at every exponent from 2^-40 to 2^60.
TEST(D2sShortest, AroundTheExactCommonRange) {
  const uint64_t n = sample_count() / 10;
  const outcome o = run_sharded(n, 0xe7ac7, [](uint64_t i, uint64_t *state) {
    const uint64_t r = splitmix64(state);
    const uint64_t biased = 1023 - 40 + (r >> 52) % 101;
    uint64_t fraction = r & ((uint64_t{1} << 52) - 1);
    if (i % 16 == 0) fraction = 0;
    if (i % 16 == 1) fraction = (uint64_t{1} << 52) - 1;
    if (i % 16 == 2) fraction &= ~uint64_t{0xffff}; // short decimals' neighbours
    return std::bit_cast<double>(fraction | (biased << 52) | (r & (uint64_t{1} << 63)));
  });
  EXPECT_EQ(o.checked, n);
  expect_clean(o);
}

// Every binary exponent, subnormals included, with the mantissas at the
// ends of its range, a power of two's neighbours and random ones: each
// exponent uses its own power-of-five scale, so each is visited.
TEST(D2sShortest, EveryExponent) {
  std::vector<double> values;
  uint64_t state = 0x5ca1e;
  const uint64_t top = (uint64_t{1} << 52) - 1;
  for (uint64_t biased = 0; biased < 0x7ff; biased++) {
    const uint64_t fixed[] = {0, 1, 2, 3, top, top - 1, top >> 1, (top >> 1) + 1};
    for (uint64_t f : fixed) values.push_back(std::bit_cast<double>((biased << 52) | f));
    for (int i = 0; i < 200; i++)
      values.push_back(std::bit_cast<double>((biased << 52) | (splitmix64(&state) & top)));
  }
  expect_clean(check_all(values));
}

// Short decimals such as 3.25 or 7e-12, as typed by people.
TEST(D2sShortest, RandomShortDecimals) {
  const uint64_t n = sample_count() / 10;
  const outcome o = run_sharded(n, 0x5eed, [](uint64_t, uint64_t *state) {
    const uint64_t r = splitmix64(state);
    static constexpr uint64_t kTen[] = {10, 100, 1000, 10000, 100000, 1000000, 10000000};
    const uint64_t digits = (r % kTen[(r >> 40) % 7]) + 1;
    const int exponent = static_cast<int>((r >> 48) % 61) - 30;
    char text[40];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(digits),
                  exponent);
    return from_text(text);
  });
  EXPECT_EQ(o.checked, n);
  expect_clean(o);
}

TEST(D2sShortest, PathsRejectInputsOutsideTheirRange) {
  tdr_d2s_digits d;
  EXPECT_EQ(tdr_dragon_shortest(0, 0, 0, 1, &d), -1);
  EXPECT_EQ(tdr_dragon_shortest(uint64_t{1} << 62, 0, 0, 1, &d), -1);
  EXPECT_EQ(tdr_d2s_fast128(0, 0, 0, 1, &d), -1);
  EXPECT_EQ(tdr_d2s_fast128(uint64_t{1} << 53, 0, 0, 1, &d), -1);
  // 1e300 and 1e-300 are beyond the 128-bit path's 25 powers of ten.
  const parts big = decompose(1e300), small = decompose(1e-300);
  EXPECT_EQ(tdr_d2s_fast128(big.m, big.e, big.halved, big.inclusive, &d), -1);
  EXPECT_EQ(tdr_d2s_fast128(small.m, small.e, small.halved, small.inclusive, &d), -1);
  // The fallback covers every finite double, including both ends.
  const parts top = decompose(DBL_MAX);
  ASSERT_EQ(tdr_dragon_shortest(top.m, top.e, top.halved, top.inclusive, &d), 0);
  EXPECT_EQ(show(d), "17976931348623157 p=309");
  ASSERT_EQ(tdr_dragon_shortest(1, -1074, 0, 0, &d), 0);
  EXPECT_EQ(show(d), "5 p=-323");
}

} // namespace
