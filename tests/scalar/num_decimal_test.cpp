// The exact 128-bit product road of float conversion: tdr_decimal_f64
// either declines or gives from_chars' correctly rounded double, bit for bit.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "scalar/num_text.h"

namespace {

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// from_chars on the text without a leading '+'; false when it does not read
// the whole text or the value is out of range.
bool reference(const std::string &t, double *out) {
  const char *first = t.data() + (!t.empty() && t[0] == '+' ? 1 : 0);
  const auto r = std::from_chars(first, t.data() + t.size(), *out);
  return r.ptr == t.data() + t.size() && r.ec == std::errc();
}

// Either declines, or agrees with the reference exactly.
void check(const std::string &t, bool must_decide) {
  double got = -1, want = -2;
  const bool decided = tdr_decimal_f64(t.data(), t.size(), &got);
  if (must_decide) {
    ASSERT_TRUE(decided) << t;
  }
  if (!decided) return;
  ASSERT_TRUE(reference(t, &want)) << t;
  ASSERT_EQ(bits(got), bits(want)) << t;
}

TEST(DecimalF64, Table) {
  struct row {
    const char *text;
    bool decided; // must be settled here (the others may decline)
  };
  const row rows[] = {
      {"-65.613616999999977", true}, // the shape of coordinate files
      {"0.1", true},
      {"-0.0", true},
      {"0e400", true},
      {"9007199254740993", true},   // 2^53 + 1: halfway, rounds to even
      {"9007199254740995", true},   // halfway, rounds up to even
      {"9007199254740992.5", true}, // 2^53 + 0.5: rounds down to 2^53
      {"1.7976931348623157e308", true},
      {"2.2250738585072014e-308", true}, // smallest normal
      {"1e23", true},
      {"8.988465674311579e307", true},
      {"123456789012345678.9", true},
      {"1.", true},
      {".5", true},
      {"+3.25e+2", true},
      {"1.7976931348623159e308", false},  // overflows: declined
      {"4.9406564584124654e-324", false}, // subnormal: declined
      {"12345678901234567890", false},    // 20 digits: declined
      {"1e", false},
      {"1.2.3", false},
      {"-", false},
      {".", false},
      {"0x10", false},
  };
  for (const row &r : rows) check(r.text, r.decided);
  double d = 7;
  EXPECT_FALSE(tdr_decimal_f64("1e", 2, &d));
  EXPECT_FALSE(tdr_decimal_f64("12345678901234567890", 20, &d));
  EXPECT_EQ(d, 7); // a declined text leaves the output alone
}

// Random decimals of 1-19 significant digits over the whole exponent range,
// and 17-digit renderings of random doubles and of the midpoints between
// neighbours (the hardest inputs for rounding).
TEST(DecimalF64, RandomAgainstFromChars) {
  std::mt19937_64 rng(91);
  for (int iter = 0; iter < 300000; ++iter) {
    std::string t;
    if (rng() & 1) t += '-';
    const int nd = 1 + int(rng() % 19);
    std::string d;
    for (int i = 0; i < nd; ++i) d += char('0' + rng() % 10);
    const int point = int(rng() % (nd + 2)) - 1;
    if (point >= 0) d.insert(size_t(point), ".");
    if (d == ".") continue;
    t += d;
    if (rng() % 3) t += "e" + std::to_string(int(rng() % 660) - 340);
    check(t, false);
  }
  char buf[64];
  for (int iter = 0; iter < 100000; ++iter) {
    uint64_t b = rng() & 0x7FFFFFFFFFFFFFFFull;
    double v;
    std::memcpy(&v, &b, 8);
    if (!(v < 1.7e308) || v < 2.3e-308) continue;
    auto r = std::to_chars(buf, buf + 64, v, std::chars_format::scientific, 16);
    check(std::string(buf, r.ptr), true);
    // The midpoint between v and its upper neighbour, written exactly
    // enough to land between them: 19 digits round it to one side.
    double up;
    const uint64_t ub = b + 1;
    std::memcpy(&up, &ub, 8);
    const long double mid = (static_cast<long double>(v) + up) / 2;
    const int n = std::snprintf(buf, sizeof buf, "%.18Le", mid);
    check(std::string(buf, size_t(n)), false);
  }
}

// How many times the random sweeps below run: TANDREL_DECIMAL_SWEEP=N runs
// them N times over (with other seeds) for a long check by hand.
int sweep_rounds() {
  const char *e = std::getenv("TANDREL_DECIMAL_SWEEP");
  const int n = e ? std::atoi(e) : 1;
  return n > 0 ? n : 1;
}

// The texts machines write: shortest and 17-digit renderings of random
// doubles in plain and exponent notation (with the point anywhere and
// leading zeros), texts near the 32-byte and 19-digit limits of the vector
// reader, and exact midpoints between neighbouring doubles that need at
// most 19 digits (integers beyond 2^53, and n + 0.5 between 2^52 and 2^53),
// which must round to even.
TEST(DecimalF64, MachineTextsAndMidpoints) {
  const int rounds = sweep_rounds();
  char buf[400];
  for (int round = 0; round < rounds; ++round) {
    std::mt19937_64 rng(uint64_t(round) * 7919 + 5);
    for (int iter = 0; iter < 200000; ++iter) {
      const uint64_t b = rng();
      double v;
      std::memcpy(&v, &b, 8);
      if (!std::isfinite(v)) continue;
      // Magnitudes near 1 as well, where the plain form is short.
      const double near1 =
          std::ldexp(v / std::ldexp(1.0, std::ilogb(v)), int(rng() % 80) - 40);
      for (const double x : {v, near1}) {
        auto r = std::to_chars(buf, buf + sizeof buf, x);
        check(std::string(buf, r.ptr), false);
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
        if (r.ec == std::errc()) check(std::string(buf, r.ptr), false);
        r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
        check(std::string(buf, r.ptr), false);
      }
      // Digits with the point anywhere and leading zeros: "-0.000123",
      // "0012.5", 19 and 20 digits, texts of 31 to 34 bytes.
      std::string d = std::to_string(rng() % 10000000000000000000ull);
      d.insert(0, size_t(rng() % 14), '0');
      if (rng() & 1) d.insert(size_t(rng() % (d.size() + 1)), ".");
      if (rng() & 1) d.insert(0, "-");
      check(d, false);
    }
    for (int iter = 0; iter < 100000; ++iter) {
      // Integers: beyond 2^53 the midpoints are integers themselves.
      const uint64_t lo = (uint64_t{1} << 53) +
                          (rng() % ((uint64_t{1} << 63) - (uint64_t{1} << 53)));
      const double a = static_cast<double>(lo);
      const double up = std::nextafter(a, 2 * a);
      const unsigned __int128 mid =
          (static_cast<unsigned __int128>(uint64_t(a)) + static_cast<uint64_t>(up)) / 2;
      if (mid < 10000000000000000000ull) {
        const std::string m = std::to_string(uint64_t(mid));
        check(m, true);
        check(m.substr(0, 5) + "." + m.substr(5) + "e" + std::to_string(m.size() - 5), true);
      }
      // n + 0.5 between 2^52 and 2^53, where neighbours are 1 apart.
      const uint64_t n = (uint64_t{1} << 52) + rng() % (uint64_t{1} << 52);
      check(std::to_string(n) + ".5", true);
    }
  }
}

// Every split of whole and fraction digits around the word-sized reads
// (1 to 9 whole digits, 0 to 18 fraction digits, with and without a sign),
// and each of those with one byte spoiled in turn (a letter, a second
// point, an 'e' near the end, a space): each text either agrees with
// from_chars or is declined, never read wrong.
TEST(DecimalF64, EveryWordSplit) {
  std::mt19937_64 rng(7);
  const char spoilers[] = {'x', '.', 'e', ' ', '/', ':'};
  for (int whole = 1; whole <= 9; ++whole)
    for (int frac = 0; frac <= 18; ++frac)
      for (int sign = 0; sign < 2; ++sign)
        for (int rep = 0; rep < 20; ++rep) {
          std::string t = sign ? "-" : "";
          for (int i = 0; i < whole; ++i) t += char('0' + rng() % 10);
          t += '.';
          for (int i = 0; i < frac; ++i) t += char('0' + rng() % 10);
          check(t, frac > 0 && whole + frac <= 19);
          std::string bad = t;
          const size_t at = size_t(sign) + rng() % (t.size() - size_t(sign));
          bad[at] = spoilers[rng() % sizeof spoilers];
          check(bad, false);
        }
}

} // namespace
