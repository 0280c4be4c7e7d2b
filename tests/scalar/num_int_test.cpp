// Integer conversion: tdr_num_i64 and the schema-aware tdr_schema_to_i64.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "tandrel.h"

namespace {

// Checks integer conversion by its status, its value and an untouched output on failure. The table
// tests and the power-of-two sweep hand check() a callable taking text, length and output pointer:
// tdr_num_i64 itself, or a lambda that binds a schema. i64_cases() holds the rules of tdr_num_i64
// and is walked a second time for the compatibility schema, while a shorter table holds the core
// schema's reading of leading zeros. The last test ties the core resolver to the converter.
constexpr int kFail = 1;

struct int_case {
  std::string text;
  int status;    // 0 converts, 1 fails
  int64_t value; // when it converts
};

// Runs one conversion on an exact-size heap copy (AddressSanitizer catches
// any read past the length) and checks that a failure leaves `out` alone.
template <class Fn> void check(Fn convert, const int_case &c, const char *what) {
  std::vector<char> copy(c.text.begin(), c.text.end());
  const int64_t sentinel = 0x5a5a5a5a5a5a5a5a;
  int64_t out = sentinel;
  // data() of an empty vector may be null; "" keeps the empty row a test of zero length.
  const int status = convert(copy.empty() ? "" : copy.data(), uint32_t(copy.size()), &out);
  EXPECT_EQ(status, c.status) << what << " \"" << c.text << '"';
  if (status == 0 && c.status == 0) {
    EXPECT_EQ(out, c.value) << what << " \"" << c.text << '"';
  }
  if (c.status != 0) {
    EXPECT_EQ(out, sentinel) << what << " \"" << c.text << '"';
  }
}

const std::vector<int_case> &i64_cases() {
  // Colon fields may exceed 59: "1:60" is 3600 + 3600 = 7200. For "2562047788015215:30:07" the
  // hours give 9223372036854774000, the minutes add 1800 and the seconds 7, which is exactly
  // INT64_MAX; one second more fits only with a minus sign. "1:153722867280912930" fails on the
  // sum: its minutes alone make 9223372036854775800 seconds, and the hour pushes it over. An octal
  // 0 followed by 21 sevens is 63 one bits, again INT64_MAX.
  static const std::vector<int_case> cases = {
      // decimal, signs, whitespace: leading is skipped, trailing is not
      {"0", 0, 0},
      {"-0", 0, 0},
      {"+0", 0, 0},
      {"12", 0, 12},
      {"+12", 0, 12},
      {"-12", 0, -12},
      {" 12", 0, 12},
      {"\t\n\v\f\r -12", 0, -12},
      {" +12", 0, 12},
      {"12 ", kFail, 0},
      {"- 12", kFail, 0},
      {"+-12", kFail, 0},
      {"--12", kFail, 0},
      {"1 2", kFail, 0},
      {" ", kFail, 0},
      {"-", kFail, 0},
      {"+", kFail, 0},
      {"", kFail, 0},
      {"1.5", kFail, 0},
      {"1e3", kFail, 0},
      {"12a", kFail, 0},
      {std::string("12\0"
                   "3",
                   4),
       kFail, 0},
      {std::string("\0"
                   "12",
                   3),
       kFail, 0},
      // separators are dropped everywhere
      {"1_000", 0, 1000},
      {"1,000", 0, 1000},
      {"_1_", 0, 1},
      {",-,1", 0, -1},
      {"1_0,0_0", 0, 1000},
      {"_", kFail, 0},
      {",,", kFail, 0},
      {"0_x1F", 0, 31},
      // hexadecimal
      {"0x1F", 0, 31},
      {"0X1f", 0, 31},
      {"-0x1F", 0, -31},
      {"+0x1f", 0, 31},
      {"0x", kFail, 0},
      {"0x_", kFail, 0},
      {"0xg", kFail, 0},
      {"0x-1", kFail, 0},
      {"0x 1", kFail, 0},
      {"0x0x1", kFail, 0},
      {"0x7FFFFFFFFFFFFFFF", 0, INT64_MAX},
      {"0x8000000000000000", kFail, 0},
      {"-0x8000000000000000", 0, INT64_MIN},
      {"-0x8000000000000001", kFail, 0},
      {"0x10000000000000000", kFail, 0},
      // octal: 0o, and a leading zero
      {"0o17", 0, 15},
      {"-0o17", 0, -15},
      {"0o", 0, 0},
      {"0o8", kFail, 0},
      {"0O17", kFail, 0},
      {"012", 0, 10},
      {"-012", 0, -10},
      {"00", 0, 0},
      {"08", kFail, 0},
      {"09", kFail, 0},
      {"0 ", kFail, 0},
      {"0.", kFail, 0},
      {"0777777777777777777777", 0, INT64_MAX},
      {"01000000000000000000000", kFail, 0},
      {"-01000000000000000000000", 0, INT64_MIN},
      // binary keeps its sign
      {"0b101", 0, 5},
      {"0B11", 0, 3},
      {"-0b101", 0, -5},
      {"+0b101", 0, 5},
      {"0b", kFail, 0},
      {"-0b", kFail, 0},
      {"0b2", kFail, 0},
      {"0b_1", 0, 1},
      {"-0b-1", kFail, 0},
      {"0b" + std::string(63, '1'), 0, INT64_MAX},
      {"0b1" + std::string(63, '0'), kFail, 0},
      {"-0b1" + std::string(63, '0'), 0, INT64_MIN},
      // the 2^63 and 2^64 boundaries
      {"9223372036854775807", 0, INT64_MAX},
      {"9223372036854775808", kFail, 0},
      {"-9223372036854775808", 0, INT64_MIN},
      {"-9223372036854775809", kFail, 0},
      {"18446744073709551615", kFail, 0},
      {"18446744073709551616", kFail, 0},
      {"99999999999999999999999", kFail, 0},
      {"9_223_372_036_854_775_807", 0, INT64_MAX},
      // sexagesimal: hours and minutes, or hours, minutes and seconds
      {"1:20", 0, 4800},
      {"-1:20", 0, -4800},
      {"+1:20", 0, 4800},
      {"190:20:30", 0, 685230},
      {"-190:20:30", 0, -685230},
      {":20", 0, 1200},
      {"1:60", 0, 7200},
      {"1_0:2_0", 0, 37200},
      {"0:0:0", 0, 0},
      {"1:", kFail, 0},
      {"1::2", kFail, 0},
      {"1:2:", kFail, 0},
      {"1:2:3:4", kFail, 0},
      {"1:2a", kFail, 0},
      {"1:0x2", kFail, 0},
      {" 1:20", kFail, 0},
      {"1:20 ", kFail, 0},
      {"1:-20", kFail, 0},
      {"1:20.5", kFail, 0},
      {":", kFail, 0},
      {"2562047788015215:30:07", 0, INT64_MAX},
      {"2562047788015215:30:08", kFail, 0},
      {"-2562047788015215:30:08", 0, INT64_MIN},
      {"-2562047788015215:30:09", kFail, 0},
      {"2562047788015216:00", kFail, 0},
      {"1:153722867280912930", kFail, 0},
      {"0:0:9223372036854775807", 0, INT64_MAX},
      {"1:0:9223372036854775807", kFail, 0},
      {"99999999999999999999:00", kFail, 0},
      // texts longer than any fixed buffer
      {std::string(100, '0') + "12", 0, 10},
      {"-" + std::string(90, '0') + "5", 0, -5},
      {std::string(200, ' ') + "42", 0, 42},
      {"1" + std::string(300, '_') + "2", 0, 12},
      {"4" + std::string(150, ',') + "2" + std::string(150, '_'), 0, 42},
      {std::string(1000, '9'), kFail, 0},
  };
  return cases;
}

TEST(NumI64, Table) {
  for (const auto &c : i64_cases()) check(tdr_num_i64, c, "i64");
}

TEST(NumI64, NullArguments) {
  int64_t out = 7;
  EXPECT_EQ(tdr_num_i64(nullptr, 2, &out), 1);
  EXPECT_EQ(tdr_num_i64("12", 0, &out), 1);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(tdr_num_i64("12", 2, nullptr), 1);
  // A null schema is accepted elsewhere in these tests, so the null output is what must fail here.
  EXPECT_EQ(tdr_schema_to_i64(nullptr, "12", 2, nullptr), 1);
}

TEST(NumI64, EveryPowerOfTwoInEveryBase) {
  // Round trip of +-2^k and 2^k - 1 through decimal, hex, octal and binary.
  for (int k = 0; k < 64; ++k) {
    const uint64_t m = uint64_t(1) << k;
    // At k = 0 these are 1, 0 and 2. At k = 63 they are 2^63, 2^63 - 1 and 2^63 + 1, so each sign
    // gets its last value that fits and its first that does not.
    for (uint64_t mag : {m, m - 1, m + 1}) {
      for (bool neg : {false, true}) {
        const bool fits = neg ? mag <= (uint64_t(1) << 63) : mag <= (uint64_t(1) << 63) - 1;
        // Subtracting in unsigned arithmetic avoids a signed overflow: for 2^63 it wraps to 2^63,
        // whose bits are INT64_MIN. When `fits` is false the result has no meaning, and check()
        // does not compare it.
        const int64_t want = neg ? int64_t(0 - mag) : int64_t(mag);
        std::string bin;
        // Peels off the lowest bit and puts it in front: 6 gives "0", "10", then "110". Zero
        // leaves the string empty, and a bare "0b" is a failing text, hence the line after.
        for (uint64_t x = mag; x; x >>= 1) bin.insert(bin.begin(), char('0' + (x & 1)));
        if (bin.empty()) bin = "0";
        // The longest text is the binary one: sign, "0b", 64 digits and the NUL make 68 bytes.
        char buf[4][80];
        const char *sign = neg ? "-" : "";
        snprintf(buf[0], 80, "%s%llu", sign, (unsigned long long)mag);
        snprintf(buf[1], 80, "%s0x%llx", sign, (unsigned long long)mag);
        snprintf(buf[2], 80, "%s0o%llo", sign, (unsigned long long)mag);
        snprintf(buf[3], 80, "%s0b%s", sign, bin.c_str());
        for (const char *t : buf) check(tdr_num_i64, {t, fits ? 0 : kFail, want}, "pow2");
      }
    }
  }
}

TEST(SchemaToI64, CoreReadsLeadingZerosAsDecimal) {
  // Only a plain leading zero changes meaning against i64_cases(): "012" is 12 and not 10, and
  // "09" converts. The 0o, 0x and 0b prefixes still pick their base, and the signed 64-bit limits
  // still apply after the zero.
  static const std::vector<int_case> core = {
      {"012", 0, 12},
      {"09", 0, 9},
      {"-007", 0, -7},
      {"+010", 0, 10},
      {"00", 0, 0},
      {"0", 0, 0},
      {"08_1", 0, 81},
      {"0o12", 0, 10},
      {"0x1F", 0, 31},
      {"0b101", 0, 5},
      {"-0o17", 0, -15},
      {"1:20", 0, 4800},
      {"0 ", kFail, 0},
      {"0.", kFail, 0},
      {"09223372036854775807", 0, INT64_MAX},
      {"-09223372036854775808", 0, INT64_MIN},
      {"09223372036854775808", kFail, 0},
      {std::string(100, '0') + "12", 0, 12},
      {"0a", kFail, 0},
  };
  // Null must behave as the core schema does. The cast gives the braced list one element type,
  // which a bare nullptr would not allow.
  for (const tdr_schema *schema : {(const tdr_schema *)nullptr, &tdr_schema_core12}) {
    // Binds the schema so that the call has the three parameters check() passes.
    auto fn = [schema](const char *t, uint32_t n, int64_t *o) {
      return tdr_schema_to_i64(schema, t, n, o);
    };
    for (const auto &c : core) check(fn, c, schema ? "core" : "null schema");
  }
  // The compatibility schema keeps tdr_num_i64's rules exactly.
  auto compat = [](const char *t, uint32_t n, int64_t *o) {
    return tdr_schema_to_i64(&tdr_schema_compat11, t, n, o);
  };
  for (const auto &c : i64_cases()) check(compat, c, "compat");
  check(compat, {"012", 0, 10}, "compat");
  check(compat, {"09", kFail, 0}, "compat");
}

TEST(SchemaToI64, EveryCoreIntegerOfTheResolverConverts) {
  // Every text the core schema resolves as int converts under it when its
  // value fits; shapes are taken from the resolver's own table of forms.
  const char *texts[] = {"0",   "-0",    "007",  "-19",   "+12345", "0o14",
                         "0o7", "-0o17", "0x3A", "+0x1F", "0X1f",   "0999"};
  for (const char *t : texts) {
    // Stops at a text the resolver does not call an integer, since converting it would then prove
    // nothing about agreement between the two.
    ASSERT_EQ(tdr_core12_resolve(nullptr, t, std::strlen(t)), TDR_TAG_INT) << t;
    int64_t v;
    // Only success is checked here, not the converted value.
    EXPECT_EQ(tdr_schema_to_i64(&tdr_schema_core12, t, uint32_t(std::strlen(t)), &v), 0) << t;
  }
}

} // namespace
