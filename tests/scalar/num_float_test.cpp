// Float conversion: tdr_num_f64, bit-exact against correctly rounded
// references, including long texts and under a comma-decimal locale.
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "tandrel.h"

namespace {

// Runs texts through the float converter and judges both the returned status and the 64 bits left
// in the output. One static table of expected results drives check(), which goes through
// convert(), and is walked twice: in the locale the process has, then after a switch to a decimal
// comma. Random decimals are judged by from_chars and strtod_l, random bit patterns by a trip
// through text and back. Expected values must not follow the process locale, so ref() carries its
// own.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kFail = 1;
constexpr int kNaN = 2; // converts, to a NaN

// Comparing representations tells -0.0 from 0.0, which are equal under ==, and fails a result that
// is off by a single unit in the last place.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

// `value` is read only when `status` is 0; kFail and kNaN rows carry a 0 there that check()
// ignores.
struct float_case {
  std::string text;
  int status; // 0, kFail, kNaN
  double value;
};

// Converts on an exact-size heap copy; a failure must leave `out` alone.
int convert(const std::string &text, double *out) {
  std::vector<char> copy(text.begin(), text.end());
  // data() of an empty vector may be null, so "" stands in: the empty row then tests a length of
  // zero and not a null pointer, which NullArguments covers.
  return tdr_num_f64(copy.empty() ? "" : copy.data(), uint32_t(copy.size()), out);
}

void check(const float_case &c) {
  const double sentinel = 12345.678;
  double out = sentinel;
  const int status = convert(c.text, &out);
  const std::string what = "\"" + c.text.substr(0, 120) + "\"";
  if (c.status == kFail) {
    EXPECT_EQ(status, 1) << what;
    EXPECT_EQ(bits(out), bits(sentinel)) << what;
  } else if (c.status == kNaN) {
    EXPECT_EQ(status, 0) << what;
    // A NaN's sign and payload are left open, so "-.nan" and "NaN(123)" need only give some NaN.
    EXPECT_TRUE(std::isnan(out)) << what;
  } else {
    EXPECT_EQ(status, 0) << what;
    EXPECT_EQ(bits(out), bits(c.value)) << what << " gave " << out;
  }
}

// The value of a plain decimal text as the C library reads it in the "C"
// locale: an independent correctly rounded reference.
double ref(const char *text) {
  // Built once, on the first call, and kept for the life of the process. strtod_l reads with this
  // locale whatever setlocale has chosen, so a reference computed while the comma locale is active
  // still takes '.' as the point.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text, nullptr, c);
}

// 1 + 2^-53, written out exactly.
const std::string kHalfUlpAboveOne = "1.00000000000000011102230246251565404236316680908203125";

const std::vector<float_case> &f64_cases() {
  static const std::string close_to_zero =
      "-0.0000000000000000000000000000000000000000000000000000000000000000000"
      "00000000001"; // 81 bytes
  static const std::string pi_long =
      "3.14159265358979323846264338327950288419716939937510582097494459230781"
      "6406286208998628034825342117067982148086513282306647093844609550582231"
      "725359408128481117450284102701938521105559644622948954930381964428810";
  // Two kinds of row need arithmetic. 9007199254740993 is 2^53 + 1, midway between the doubles
  // 2^53 and 2^53 + 2, and the tie goes to the even one, 2^53. Colon fields count hours, minutes
  // and seconds: "190:20:30" is 190*3600 + 20*60 + 30 = 685230, and "1:20.5:30" is 3600 + 1230 +
  // 30 = 4860, so the minutes may have a fraction too.
  static const std::vector<float_case> cases = {
      // the exact fast path
      {"0", 0, 0.0},
      {"-0", 0, -0.0},
      {"+0", 0, 0.0},
      {"-0.0", 0, -0.0},
      {"0.1", 0, 0.1},
      {"1.5", 0, 1.5},
      {"+1.5", 0, 1.5},
      {"-2.5", 0, -2.5},
      {"1.", 0, 1.0},
      {".5", 0, 0.5},
      {"1e5", 0, 1e5},
      {"12e03", 0, 12e3},
      {"-2E+05", 0, -2e5},
      {"1.5e-3", 0, 1.5e-3},
      {"123456789012345", 0, 123456789012345.0},
      {"999999999999999e22", 0, 999999999999999e22},
      {"1e-22", 0, 1e-22},
      {"1e22", 0, 1e22},
      // the other roads
      {"1e23", 0, 1e23},
      {"8.589973e9", 0, 8.589973e9},
      {"9007199254740993", 0, 9007199254740992.0},
      {"0.000000000000000000001", 0, 1e-21},
      {"1e309", 0, kInf},
      {"-1e309", 0, -kInf},
      {"1e400000000000000000000", 0, kInf},
      {"1.7976931348623157e308", 0, 1.7976931348623157e308},
      {"1.7976931348623159e308", 0, kInf},
      {"1e-400", 0, 0.0},
      {"-1e-400", 0, -0.0},
      {"1e-99999999999999999999", 0, 0.0},
      {"4.9406564584124654e-324", 0, 4.9406564584124654e-324},
      {"2.4703282292062327e-324", 0, 0.0}, // just below half the least: 0
      {"2.4703282292062328e-324", 0, 4.9406564584124654e-324},
      {"2.2250738585072011e-308", 0, 2.2250738585072011e-308},
      {"2.2250738585072014e-308", 0, 2.2250738585072014e-308},
      {"0." + std::string(400, '0') + "1e400", 0, 0.1},
      {close_to_zero, 0, -1e-78},
      {pi_long, 0, 3.141592653589793},
      {"1" + std::string(400, '0'), 0, kInf},
      // exactly halfway between 1 and the next double rounds to even; any
      // non-zero digit however far behind breaks the tie upwards
      {kHalfUlpAboveOne, 0, 1.0},
      {kHalfUlpAboveOne + std::string(1000, '0') + "1", 0, std::nextafter(1.0, 2.0)},
      {kHalfUlpAboveOne + std::string(1000, '0'), 0, 1.0},
      {"1" + std::string(300, '0'), 0, 1e300},
      // white space, signs
      {" 1.5", 0, 1.5},
      {"\t\n 1.5", 0, 1.5},
      {"  -1e23", 0, -1e23},
      {"1.5 ", kFail, 0},
      {"- 1.5", kFail, 0},
      {"+-1", kFail, 0},
      {"--1", kFail, 0},
      {"-+1", kFail, 0},
      {" ", kFail, 0},
      {std::string("1.5\0", 4), kFail, 0},
      {std::string("1\0"
                   "5",
                   3),
       kFail, 0},
      // separators
      {"1,000.5", 0, 1000.5},
      {"1_0.5", 0, 10.5},
      {"1,5", 0, 15.0},
      {"_1_._5_", 0, 1.5},
      {"_", kFail, 0},
      {",,,", kFail, 0},
      {"1" + std::string(200, '_') + ".25", 0, 1.25},
      // shapes the fast path must not take
      {"", kFail, 0},
      {".", kFail, 0},
      {"-", kFail, 0},
      {"+", kFail, 0},
      {"e5", kFail, 0},
      {".e5", kFail, 0},
      {"1e", kFail, 0},
      {"1e+", kFail, 0},
      {"1e5e5", kFail, 0},
      {"1.2.3", kFail, 0},
      {"1.5x", kFail, 0},
      {"1e5.", kFail, 0},
      {"0x", kFail, 0},
      // YAML forms
      {".inf", 0, kInf},
      {".Inf", 0, kInf},
      {"+.INF", 0, kInf},
      {"-.inf", 0, -kInf},
      {".iNf", 0, kInf},
      {".nan", kNaN, 0},
      {".NaN", kNaN, 0},
      {"-.nan", kNaN, 0},
      {"+.nAn", kNaN, 0},
      {".infinity", kFail, 0},
      {"..inf", kFail, 0},
      // the C library's words and hexadecimal forms
      {"inf", 0, kInf},
      {"-Infinity", 0, -kInf},
      {" INF", 0, kInf},
      {"nan", kNaN, 0},
      {"NaN(123)", kNaN, 0},
      {"infx", kFail, 0},
      {"0x1p3", 0, 8.0},
      {"-0x1.8p1", 0, -3.0},
      {"0X.8p1", 0, 1.0},
      {"0x10", 0, 16.0},
      {"0xA.8", 0, 10.5},
      {"0x1p-1074", 0, 4.9406564584124654e-324},
      {"0x1p99999", 0, kInf},
      {"-0x1p-99999", 0, -0.0},
      {"0x1p1024", 0, kInf},
      {"0xp1", kFail, 0},
      {"0x.p1", kFail, 0},
      {"0x1p", kFail, 0},
      {"0x-1", kFail, 0},
      {"0xinf", kFail, 0},
      {"0x1g", kFail, 0},
      // sexagesimal
      {"1:20", 0, 4800.0},
      {"-1:20", 0, -4800.0},
      {"190:20:30", 0, 685230.0},
      {"190:20:30.15", 0, 685230.15},
      {"-190:20:30.15", 0, -685230.15},
      {"1:20.5", 0, 4830.0},
      {"1:20.", 0, 4800.0},
      {"1:20.5:30", 0, 4860.0},
      {":30", 0, 1800.0},
      {"0:0:0.1", 0, 0.1},
      {"1_0:2,0", 0, 37200.0},
      {"1:2:3:4", kFail, 0},
      {"1:", kFail, 0},
      {"1::2", kFail, 0},
      {"1:a", kFail, 0},
      {"1.5:20", kFail, 0},
      {"1:20.5.5", kFail, 0},
      {"1:.5", kFail, 0},
      {" 1:20", kFail, 0},
      {"1:20e3", kFail, 0},
      {"99999999999999999999:00:00.5", 0, 99999999999999999999.0 * 3600 + 0.5},
      {std::string(400, '9') + ":00", 0, kInf},
      {"0:0:0." + std::string(300, '0') + "1", 0,
       ref(("0." + std::string(300, '0') + "1").c_str())},
  };
  return cases;
}

TEST(NumF64, Table) {
  for (const auto &c : f64_cases()) check(c);
}

TEST(NumF64, NullArguments) {
  double out = 3.0;
  EXPECT_EQ(tdr_num_f64(nullptr, 3, &out), 1);
  EXPECT_EQ(tdr_num_f64("1.5", 0, &out), 1);
  EXPECT_EQ(out, 3.0);
  EXPECT_EQ(tdr_num_f64("1.5", 3, nullptr), 1);
}

// Random decimal texts, short and long, compared bit for bit with from_chars
// and with the C library in the "C" locale. TDR_NUM_RANDOM sets the count.
TEST(NumF64, RandomDecimalsAreCorrectlyRounded) {
  long count = 200000;
  if (const char *env = std::getenv("TDR_NUM_RANDOM")) count = std::atol(env);
  // The fixed seed repeats the same texts on each run, so a reported failure can be reproduced.
  // digits() draws from this generator too, so adding or moving a draw changes the texts that
  // follow.
  std::mt19937_64 rng(20240611);
  auto digits = [&](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
    return s;
  };
  for (long iter = 0; iter < count; ++iter) {
    std::string t;
    if (rng() & 1) t += (rng() & 1) ? '-' : '+';
    const int shape = int(rng() % 4);
    int nd;
    if (shape == 0)
      nd = 1 + int(rng() % 15); // fast-path sizes
    else if (shape == 1)
      nd = 16 + int(rng() % 10); // just beyond
    else if (shape == 2)
      nd = 1 + int(rng() % 20);
    else
      nd = 70 + int(rng() % 100); // longer than 79 bytes
    std::string d = digits(nd);
    // The range is -1 to nd. With nd = 3, 0 gives ".123" and 3 gives "123.", so a point with no
    // digit on one side is covered.
    const int point = int(rng() % (nd + 2)) - 1; // -1: no point
    if (point >= 0) d.insert(size_t(point), ".");
    t += d;
    const int eshape = int(rng() % 3);
    // Exponents run from -22 to 22: 10^22 is the largest power of ten a double holds exactly, so
    // short digit strings here need just one rounding.
    if (eshape == 1) t += "e" + std::to_string(int(rng() % 45) - 22);
    if (eshape == 2) t += "E" + std::to_string(int(rng() % 700) - 350);
    if (t == "+." || t == "-." || t == ".") continue;

    double want = 0;
    // from_chars takes a leading '-' but not a '+', so the plus is stepped over.
    const char *first = t.data() + (t[0] == '+' ? 1 : 0);
    const auto r = std::from_chars(first, t.data() + t.size(), want);
    ASSERT_EQ(r.ptr, t.data() + t.size()) << t;
    // On this error from_chars leaves `want` as it was, at 0, while the converter must still give
    // the rounded result, such as infinity; strtod_l supplies that value.
    if (r.ec == std::errc::result_out_of_range) want = ref(t.c_str());
    double got = -1;
    ASSERT_EQ(convert(t, &got), 0) << t;
    ASSERT_EQ(bits(got), bits(want)) << t;
    ASSERT_EQ(bits(got), bits(ref(t.c_str()))) << t;
  }
}

// Random doubles written with 17 significant digits (and shortest) must come
// back with the same bits; this exercises subnormals and both ends of the
// exponent range.
TEST(NumF64, RoundTripOfRandomBitPatterns) {
  std::mt19937_64 rng(7);
  char buf[64];
  for (int i = 0; i < 50000; ++i) {
    uint64_t b = rng();
    // The mask clears the 11 exponent bits and keeps the sign and the 52 fraction bits. Uniform
    // bits alone would give a subnormal only about once in 2048 draws.
    if (i % 8 == 0) b &= 0x800FFFFFFFFFFFFFull; // subnormals
    double d;
    std::memcpy(&d, &b, 8);
    if (!std::isfinite(d)) continue;
    // 0 selects the shortest text that identifies the double. 17 selects the scientific form,
    // where the 16 passed to to_chars counts digits after the point, one less than the significant
    // ones.
    for (int precision : {0, 17}) {
      const auto r = precision
                         ? std::to_chars(buf, buf + 64, d, std::chars_format::scientific, 16)
                         : std::to_chars(buf, buf + 64, d);
      double got;
      // to_chars writes no terminating NUL, so the length must come from r.ptr; bytes after it in
      // buf may be left over from earlier rounds.
      ASSERT_EQ(tdr_num_f64(buf, uint32_t(r.ptr - buf), &got), 0) << std::string(buf, r.ptr);
      ASSERT_EQ(bits(got), b) << std::string(buf, r.ptr);
    }
  }
}

// Restores the process locale however the test ends.
struct locale_guard {
  // A null name only queries. The result is copied because the next setlocale call may overwrite
  // the string it points to.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  ~locale_guard() { std::setlocale(LC_ALL, saved.c_str()); }
};

TEST(NumF64, CommaDecimalLocale) {
  // Must come before the first setlocale that changes anything: the skip and a failing ASSERT both
  // return early, and the destructor then puts the saved locale back.
  locale_guard guard;
  const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
  bool set = false;
  for (const char *n : names)
    if ((set = std::setlocale(LC_ALL, n) != nullptr)) break;
  if (!set)
    GTEST_SKIP() << "no comma-decimal locale installed (generate one with "
                    "`localedef -i de_DE -f UTF-8 de_DE.UTF-8`)";
  // Without a comma as the decimal point, the table below would pass without testing anything new.
  ASSERT_STREQ(localeconv()->decimal_point, ",");
  // The C library now misreads "1.5"; the library must not.
  EXPECT_NE(std::strtod("1.5", nullptr), 1.5);
  for (const auto &c : f64_cases()) check(c);
  int64_t i;
  EXPECT_EQ(tdr_num_i64("1,000", 5, &i), 0);
  EXPECT_EQ(i, 1000);
  double d;
  EXPECT_EQ(tdr_num_f64("1,5", 3, &d), 0); // ',' is a separator, never a point
  EXPECT_EQ(d, 15.0);
}

TEST(SchemaToF64, SameForBothSchemas) {
  for (const tdr_schema *s :
       {(const tdr_schema *)nullptr, &tdr_schema_core12, &tdr_schema_compat11}) {
    double d = 0;
    // A leading zero does not mean octal here, even under tdr_schema_compat11, whose integer
    // conversion reads "012" as 10.
    EXPECT_EQ(tdr_schema_to_f64(s, "012.5", 5, &d), 0);
    EXPECT_EQ(d, 12.5);
    EXPECT_EQ(tdr_schema_to_f64(s, "1:20.5", 6, &d), 0);
    EXPECT_EQ(d, 4830.0);
  }
}

} // namespace
