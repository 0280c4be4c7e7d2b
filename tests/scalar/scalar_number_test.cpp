// JSON number recognition and conversion: one table of cases run through
// all three number readers, in plain buffers, against a guard page and in a
// comma-decimal locale; then random digit strings against digit-by-digit
// accumulation and two independent correctly rounded conversions.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scalar_guard.h"
#include "tandrel.h"

namespace {

constexpr int kReject = -1;

struct NumCase {
  std::string text;
  int kind;     // 0, 1, 2, or kReject
  int64_t ival; // kind 0
  double fval;  // kinds 1 and 2
  uint64_t end; // accepted: offset after the number
  uint64_t start = 0;
};

NumCase I(std::string t, int64_t v, uint64_t end = ~uint64_t(0)) {
  const uint64_t e = end == ~uint64_t(0) ? t.size() : end;
  return {std::move(t), 0, v, 0.0, e};
}
NumCase F(std::string t, double v, uint64_t end = ~uint64_t(0)) {
  const uint64_t e = end == ~uint64_t(0) ? t.size() : end;
  return {std::move(t), 1, 0, v, e};
}
NumCase B(std::string t, double v) {
  const uint64_t e = t.size();
  return {std::move(t), 2, 0, v, e};
}
NumCase R(std::string t) { return {std::move(t), kReject, 0, 0.0, 0}; }

std::string zeros(size_t n) { return std::string(n, '0'); }

std::vector<NumCase> number_cases() {
  std::vector<NumCase> v = {
      // Zero and its sign: "-0" is an integer and loses the sign, "-0.0" is
      // a double and keeps it.
      I("0", 0),
      I("-0", 0),
      F("-0.0", -0.0),
      F("0.0", 0.0),
      F("0e0", 0.0),
      F("-0e5", -0.0),
      // Digit runs around the no-loop path (<= 3 digits) and the eight-digit
      // steps.
      I("7", 7),
      I("42", 42),
      I("123", 123),
      I("-999", -999),
      I("1234", 1234),
      I("12345678", 12345678),
      I("123456789", 123456789),
      I("-98765432", -98765432),
      I("1234567890123456", 1234567890123456),
      I("12345678901234567", 12345678901234567),
      I("1000000000000000000", 1000000000000000000),
      I("1234567890123456789", 1234567890123456789),
      B("12345678901234567890", 12345678901234567890.0),
      B("-12345678901234567890", -12345678901234567890.0),
      // The signed 64-bit limits.
      I("9223372036854775807", INT64_MAX),
      B("9223372036854775808", 9223372036854775808.0),
      I("-9223372036854775807", -INT64_MAX),
      I("-9223372036854775808", INT64_MIN),
      B("-9223372036854775809", -9223372036854775809.0),
      // The unsigned 64-bit limit: 2^64 - 1 still accumulates, 2^64 sets the
      // overflow flag; both are kind 2.
      B("18446744073709551615", 18446744073709551615.0),
      B("18446744073709551616", 18446744073709551616.0),
      B("18446744073709551617", 18446744073709551617.0),
      B("99999999999999999999", 1e20),
      B("-18446744073709551616", -18446744073709551616.0),
      B("1234567890123456789012345678901234567890",
        1234567890123456789012345678901234567890.0),
      B("1" + zeros(400), HUGE_VAL),
      B("-1" + zeros(400), -HUGE_VAL),
      // Fractions and exponents.
      F("1E5", 100000.0),
      F("1e5", 100000.0),
      F("1e+2", 100.0),
      F("1E-2", 0.01),
      F("0.1", 0.1),
      F("-0.5", -0.5),
      F("3.14159", 3.14159),
      F("1.5e3", 1500.0),
      F("123.456e-2", 1.23456),
      F("1e007", 1e7),
      F("1e0000000000000000000000000000000000000000000000000000000000003", 1e3),
      F("123456789012345678901234567890e-10", 12345678901234567890.0),
      F("0.1000000000000000055511151231257827021181583404541015625", 0.1),
      F("2.2250738585072011e-308", 2.2250738585072011e-308),
      F("4.9406564584124654e-324", 4.9406564584124654e-324),
      F("2.5e-324", 4.9406564584124654e-324),
      F("1.7976931348623157e308", 1.7976931348623157e308),
      // Beyond the double range: correctly rounded to infinity or zero.
      F("1.7976931348623159e308", HUGE_VAL),
      F("1e400", HUGE_VAL),
      F("-1e400", -HUGE_VAL),
      F("1e-400", 0.0),
      F("-1e-400", -0.0),
      F("2e-324", 0.0),
      F("1e99999999999999999999", HUGE_VAL),
      F("1e-99999999999999999999", 0.0),
      F("0e99999999999999999999", 0.0),
      // Longer than 79 bytes: 81 bytes, as in the well-known "close to zero"
      // case, a long fraction, and a 135-byte exponent.
      F("-0." + zeros(77) + "1", -1e-78),
      F("0." + zeros(100) + "123456789", 1.23456789e-101),
      F("1." + std::string(120, '9'), 2.0),
      F("3." + std::string(200, '3') + "e-1", 0.33333333333333331),
      F("0.4e00669999999999999999999999999999999999999999999999999999999999999999999999999999999999"
        "999999999999999999999999999999999999999999999999999999006",
        HUGE_VAL),
      F("1" + zeros(300) + ".5e-300", 1.0),
      // Long fractions balanced by long exponents.
      F("0." + zeros(1500) + "1e1510", 1e9),
      F("0." + zeros(123455) + "1e123465", 1e9),
      F("0." + zeros(123455) + "e123465", 0.0),
      F("-0." + zeros(99) + "1e100000", -HUGE_VAL),
      F("1e-1000000000000000000000", 0.0),
      F("0.5e0000000000000000000000000000000000001", 5.0),
      // Delimiters: end of text or one of TAB LF CR space , : ] }.
      I("123:", 123, 3),
      I("1,", 1, 1),
      I("1]", 1, 1),
      I("1}", 1, 1),
      I("1 ", 1, 1),
      I("1\t", 1, 1),
      I("1\n", 1, 1),
      I("1\r", 1, 1),
      F("1.5e3,", 1500.0, 5),
      F("-2.5]", -2.5, 4),
      I("12345678901234567:", 12345678901234567, 17),
      I("0:", 0, 1),
      I("-0}", 0, 2),
      R("1#"),
      R("1{"),
      R("1\""),
      R("1["),
      R("1a"),
      R("1/"),
      R("0x10"),
      R("1.5x"),
      R("1e5e"),
      R("1e5."),
      R("0.1.2"),
      R("1-"),
      R("1+"),
      R(std::string("1\0", 2)),
      R("12345678901234567#"),
      R("123456789012345678901#"),
      // Grammar rejections.
      R(""),
      R("-"),
      R("01"),
      R("-01"),
      R("00"),
      R("0123"),
      R("1."),
      R("-1."),
      R(".5"),
      R("-.5"),
      R("1e"),
      R("1E"),
      R("1e+"),
      R("1E-"),
      R("1.e5"),
      R("1.5e"),
      R("+1"),
      R("--1"),
      R("-a"),
      R("- 1"),
      R("Infinity"),
      R("-Infinity"),
      R("NaN"),
      R("e5"),
      R("\xd9\xa1"),
      R(" 1"),
      R(":"),
  };
  // Numbers that start inside a larger buffer.
  NumCase mid = I("[-42,", -42, 4);
  mid.start = 1;
  v.push_back(mid);
  NumCase mid2 = F("{\"k\":2.5e1}", 25.0, 10);
  mid2.start = 5;
  v.push_back(mid2);
  NumCase beyond = R("12");
  beyond.start = 2; // *pos == len
  v.push_back(beyond);
  return v;
}

std::string show(const std::string &s) {
  std::string out;
  for (unsigned char c : s.substr(0, 60)) {
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  if (s.size() > 60) out += "... (" + std::to_string(s.size()) + " bytes)";
  return out;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs one case through tdr_json_number_scan, tdr_json_number_shape and
// tdr_json_number over `text` (the case's bytes, wherever they live).
void check_case(const NumCase &c, const uint8_t *text) {
  SCOPED_TRACE("input \"" + show(c.text) + "\" from " + std::to_string(c.start));
  const uint64_t len = c.text.size();

  uint64_t pos = c.start;
  int kind = -7;
  int64_t ival = -77;
  double fval = -7.5;
  const int r = tdr_json_number_scan(text, len, &pos, &kind, &ival, &fval);
  if (c.kind == kReject) {
    EXPECT_EQ(r, 0);
    EXPECT_EQ(pos, c.start);
    EXPECT_EQ(kind, -7);
    EXPECT_EQ(ival, -77);
    EXPECT_EQ(fval, -7.5);
  } else {
    EXPECT_EQ(r, 1);
    EXPECT_EQ(pos, c.end);
    EXPECT_EQ(kind, c.kind);
    if (c.kind == 0) {
      EXPECT_EQ(ival, c.ival);
      EXPECT_EQ(fval, -7.5) << "fval written for an integer";
    } else {
      EXPECT_TRUE(same_double(fval, c.fval)) << fval << " expected " << c.fval;
      EXPECT_EQ(ival, -77) << "ival written for a double";
    }
  }

  // All outputs null.
  pos = c.start;
  EXPECT_EQ(tdr_json_number_scan(text, len, &pos, nullptr, nullptr, nullptr), r);
  EXPECT_EQ(pos, r ? c.end : c.start);

  int is_float = -7;
  pos = c.start;
  EXPECT_EQ(tdr_json_number_shape(text, len, &pos, &is_float), r);
  EXPECT_EQ(pos, r ? c.end : c.start);
  EXPECT_EQ(is_float, r ? int(c.kind == 1) : -7);

  pos = c.start;
  EXPECT_EQ(tdr_json_number(text, len, &pos), r);
  EXPECT_EQ(pos, r ? c.end : c.start);
}

TEST(JsonNumber, TableInExactSizeBuffers) {
  for (const NumCase &c : number_cases()) {
    // A heap copy of exactly the text's size, so AddressSanitizer sees any
    // read past it.
    std::vector<uint8_t> exact(c.text.begin(), c.text.end());
    check_case(c, exact.empty() ? reinterpret_cast<const uint8_t *>("") : exact.data());
  }
}

TEST(JsonNumber, TableAgainstGuardPage) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const NumCase &c : number_cases()) {
    if (c.text.size() > 4000) continue;
    check_case(c, guard.place(c.text));
  }
}

// The conversions must not follow LC_NUMERIC: a host program that switched
// to a comma-decimal locale still reads "1.5" as 1.5.
TEST(JsonNumber, TableUnderCommaDecimalLocale) {
  const char *old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
    GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
  for (const NumCase &c : number_cases()) {
    std::vector<uint8_t> exact(c.text.begin(), c.text.end());
    check_case(c, exact.empty() ? reinterpret_cast<const uint8_t *>("") : exact.data());
  }
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(comma) << "de_DE.UTF-8 did not switch to a decimal comma";
}

// Random counts can be raised for a soak run: TDR_JSON_NUMBER_ITERS=10000000.
int iterations(int fallback) {
  const char *e = std::getenv("TDR_JSON_NUMBER_ITERS");
  return e && *e ? std::atoi(e) : fallback;
}

// Digit-by-digit reference of the integer rule: the value accumulates while
// it fits 64 bits unsigned, otherwise the number is big.
struct IntRef {
  bool overflow = false;
  uint64_t v = 0;
};
IntRef accumulate(const std::string &digits) {
  IntRef r;
  for (char ch : digits) {
    const unsigned __int128 next = static_cast<unsigned __int128>(r.v) * 10 +
                                   unsigned(ch - '0');
    if (r.overflow || next > UINT64_MAX)
      r.overflow = true;
    else
      r.v = uint64_t(next);
  }
  return r;
}

std::string random_digits(std::mt19937_64 &rng, size_t n, bool lead_nonzero) {
  std::string s;
  for (size_t i = 0; i < n; i++) {
    char d = char('0' + rng() % 10);
    if (i == 0 && lead_nonzero && d == '0') d = char('1' + rng() % 9);
    s += d;
  }
  return s;
}

size_t random_length(std::mt19937_64 &rng) {
  // Mostly around the 64-bit boundary (17-21 digits), often short, and now
  // and then far beyond 79 bytes.
  switch (rng() % 6) {
  case 0: return 1 + rng() % 4;
  case 1: return 1 + rng() % 16;
  case 2:
  case 3: return 17 + rng() % 5;
  case 4: return 1 + rng() % 40;
  default: return 60 + rng() % 200;
  }
}

// What follows a generated number: nothing (the text is placed against the
// guard page, so its last digit is the last readable byte), or a delimiter
// and more text, so that word-at-a-time steps see the number end inside a
// word.
std::string random_follower(std::mt19937_64 &rng) {
  static const char *const kFollowers[] = {"",           "",           ",",
                                           "]",          "} ",         ", \"key\": 12345678",
                                           ":\"value\"", "\n  ]\n}\n", ",1,2,3,4,5,6,7,8,9"};
  return kFollowers[rng() % (sizeof kFollowers / sizeof *kFollowers)];
}

TEST(JsonNumber, RandomIntegersMatchDigitByDigitAccumulation) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  std::mt19937_64 rng(20240611);
  const int n = iterations(200000);
  for (int it = 0; it < n; it++) {
    const bool neg = rng() % 2;
    const std::string digits = rng() % 50 ? random_digits(rng, random_length(rng), true) : "0";
    const std::string number = (neg ? "-" : "") + digits;
    const std::string text = number + random_follower(rng);
    const uint8_t *p = guard.place(text);
    uint64_t pos = 0;
    int kind = -1;
    int64_t ival = 0;
    double fval = 0;
    ASSERT_EQ(tdr_json_number_scan(p, text.size(), &pos, &kind, &ival, &fval), 1) << text;
    ASSERT_EQ(pos, number.size());

    const IntRef ref = accumulate(digits);
    const uint64_t limit = neg ? uint64_t(1) << 63 : (uint64_t(1) << 63) - 1;
    if (!ref.overflow && ref.v <= limit) {
      ASSERT_EQ(kind, 0) << text;
      ASSERT_EQ(uint64_t(ival), neg ? 0 - ref.v : ref.v) << text;
    } else {
      ASSERT_EQ(kind, 2) << text;
      const double want = std::strtod(number.c_str(), nullptr);
      ASSERT_TRUE(same_double(fval, want)) << text << ": " << fval << " vs " << want;
    }
  }
}

// Random decimals of every length against two independent correctly
// rounded conversions: glibc's strtod (run in the C locale) and
// std::from_chars.
TEST(JsonNumber, RandomDecimalsMatchCorrectlyRoundedConversions) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  std::mt19937_64 rng(77);
  const int n = iterations(200000);
  for (int it = 0; it < n; it++) {
    std::string text = rng() % 2 ? "-" : "";
    const size_t int_len = rng() % 4 ? 1 + rng() % 3 : random_length(rng);
    text += rng() % 3 ? random_digits(rng, int_len, true) : "0";
    const bool frac = rng() % 4 != 0;
    if (frac) text += "." + random_digits(rng, random_length(rng), false);
    if (!frac || rng() % 2) {
      text += rng() % 2 ? "e" : "E";
      const int sign = int(rng() % 3);
      if (sign) text += sign == 1 ? "+" : "-";
      if (rng() % 8 == 0) text += zeros(1 + rng() % 30);
      text += std::to_string(rng() % (rng() % 4 ? 30 : 400));
    }
    if (text.size() > 4000) continue;
    const size_t number_len = text.size();
    text += random_follower(rng);
    const uint8_t *p = guard.place(text);
    uint64_t pos = 0;
    int kind = -1;
    double fval = 0;
    ASSERT_EQ(tdr_json_number_scan(p, text.size(), &pos, &kind, nullptr, &fval), 1) << text;
    ASSERT_EQ(pos, number_len);
    ASSERT_EQ(kind, 1) << text;
    text.resize(number_len);

    const double by_strtod = std::strtod(text.c_str(), nullptr);
    ASSERT_TRUE(same_double(fval, by_strtod)) << text << ": " << fval << " vs " << by_strtod;
    double by_from_chars = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), by_from_chars);
    if (r.ec == std::errc()) {
      ASSERT_TRUE(same_double(fval, by_from_chars)) << text;
    }
  }
}

// Shape and scan agree on acceptance and end on arbitrary short byte
// strings over the number alphabet, and neither reads past len.
TEST(JsonNumber, ShapeAndScanAgreeOnRandomNoise) {
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  std::mt19937_64 rng(5);
  const char alphabet[] = "0123456789-+.eE:, #x";
  const int n = iterations(200000);
  for (int it = 0; it < n; it++) {
    std::string text;
    const size_t len = 1 + rng() % 24;
    for (size_t i = 0; i < len; i++) text += alphabet[rng() % (sizeof alphabet - 1)];
    const uint8_t *p = guard.place(text);
    uint64_t a = 0, b = 0, c = 0;
    int is_float = -1, kind = -1;
    const int ra = tdr_json_number_shape(p, len, &a, &is_float);
    const int rb = tdr_json_number_scan(p, len, &b, &kind, nullptr, nullptr);
    const int rc = tdr_json_number(p, len, &c);
    ASSERT_EQ(ra, rb) << text;
    ASSERT_EQ(ra, rc) << text;
    ASSERT_EQ(a, b) << text;
    ASSERT_EQ(a, c) << text;
    if (ra) {
      ASSERT_EQ(is_float, int(kind == 1)) << text;
      // What was accepted is what strtod consumes, minus the delimiter.
      const std::string num = text.substr(0, a);
      char *stop = nullptr;
      std::strtod(num.c_str(), &stop);
      ASSERT_EQ(size_t(stop - num.c_str()), num.size()) << text;
    }
  }
}

} // namespace
