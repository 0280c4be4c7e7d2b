// The examples of RFC 8949 Appendix A, written from the RFC's table
// (diagnostic notation and encoding): each decodes to the stated value;
// those whose encoding is the preferred one encode again to the same bytes;
// every proper prefix of every example fails cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cbor_test_util.h"

namespace {

using cbortest::from_hex;
using cbortest::to_hex;

struct Example {
  const char *diagnostic; // as the RFC writes it
  const char *hex;
  const char *value; // the document, in the dump notation
  bool preferred;    // encoding the value gives the same bytes
};

// Not preferred, and why: integers beyond the signed 64-bit range are read
// as floats (so they come back as floats); floats written wider than they
// need; indefinite lengths (the encoder writes definite ones); integer map
// keys (read as key texts, which come back as text strings).
const Example kExamples[] = {
    {"0", "00", "0", true},
    {"1", "01", "1", true},
    {"10", "0a", "10", true},
    {"23", "17", "23", true},
    {"24", "1818", "24", true},
    {"25", "1819", "25", true},
    {"100", "1864", "100", true},
    {"1000", "1903e8", "1000", true},
    {"1000000", "1a000f4240", "1000000", true},
    {"1000000000000", "1b000000e8d4a51000", "1000000000000", true},
    {"18446744073709551615", "1bffffffffffffffff", "f1.8446744073709552e+19", false},
    {"18446744073709551616", "c249010000000000000000", "<2>h'010000000000000000'", true},
    {"-18446744073709551616", "3bffffffffffffffff", "f-1.8446744073709552e+19", false},
    {"-18446744073709551617", "c349010000000000000000", "<3>h'010000000000000000'", true},
    {"-1", "20", "-1", true},
    {"-10", "29", "-10", true},
    {"-100", "3863", "-100", true},
    {"-1000", "3903e7", "-1000", true},
    {"0.0", "f90000", "f0.0", true},
    {"-0.0", "f98000", "f-0.0", true},
    {"1.0", "f93c00", "f1.0", true},
    {"1.1", "fb3ff199999999999a", "f1.1", true},
    {"1.5", "f93e00", "f1.5", true},
    {"65504.0", "f97bff", "f65504.0", true},
    {"100000.0", "fa47c35000", "f100000.0", true},
    {"3.4028234663852886e+38", "fa7f7fffff", "f3.4028234663852886e+38", true},
    {"1.0e+300", "fb7e37e43c8800759c", "f1.0e+300", true},
    {"5.960464477539063e-8", "f90001", "f5.960464477539063e-08", true},
    {"0.00006103515625", "f90400", "f6.103515625e-05", true},
    {"-4.0", "f9c400", "f-4.0", true},
    {"-4.1", "fbc010666666666666", "f-4.1", true},
    {"Infinity", "f97c00", "f.inf", true},
    {"NaN", "f97e00", "f.nan", true},
    {"-Infinity", "f9fc00", "f-.inf", true},
    {"Infinity", "fa7f800000", "f.inf", false},
    {"NaN", "fa7fc00000", "f.nan", false},
    {"-Infinity", "faff800000", "f-.inf", false},
    {"Infinity", "fb7ff0000000000000", "f.inf", false},
    {"NaN", "fb7ff8000000000000", "f.nan", false},
    {"-Infinity", "fbfff0000000000000", "f-.inf", false},
    {"false", "f4", "false", true},
    {"true", "f5", "true", true},
    {"null", "f6", "null", true},
    {"undefined", "f7", "undefined", true},
    {"simple(16)", "f0", "simple(16)", true},
    {"simple(255)", "f8ff", "simple(255)", true},
    {"0(\"2013-03-21T20:04:00Z\")", "c074323031332d30332d32315432303a30343a30305a",
     "<0>\"2013-03-21T20:04:00Z\"", true},
    {"1(1363896240)", "c11a514b67b0", "<1>1363896240", true},
    {"1(1363896240.5)", "c1fb41d452d9ec200000", "<1>f1363896240.5", true},
    {"23(h'01020304')", "d74401020304", "<23>h'01020304'", true},
    {"24(h'6449455446')", "d818456449455446", "<24>h'6449455446'", true},
    {"32(\"http://www.example.com\")", "d82076687474703a2f2f7777772e6578616d706c652e636f6d",
     "<32>\"http://www.example.com\"", true},
    {"h''", "40", "h''", true},
    {"h'01020304'", "4401020304", "h'01020304'", true},
    {"\"\"", "60", "\"\"", true},
    {"\"a\"", "6161", "\"a\"", true},
    {"\"IETF\"", "6449455446", "\"IETF\"", true},
    {"\"\\\"\\\\\"", "62225c", "\"\\x22\\x5c\"", true},
    {"\"\\u00fc\"", "62c3bc", "\"\\xc3\\xbc\"", true},
    {"\"\\u6c34\"", "63e6b0b4", "\"\\xe6\\xb0\\xb4\"", true},
    {"\"\\ud800\\udd51\"", "64f0908591", "\"\\xf0\\x90\\x85\\x91\"", true},
    {"[]", "80", "[]", true},
    {"[1, 2, 3]", "83010203", "[1,2,3]", true},
    {"[1, [2, 3], [4, 5]]", "8301820203820405", "[1,[2,3],[4,5]]", true},
    {"[1, 2, ..., 25]", "98190102030405060708090a0b0c0d0e0f101112131415161718181819",
     "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]", true},
    {"{}", "a0", "{}", true},
    {"{1: 2, 3: 4}", "a201020304", "{\"1\":2,\"3\":4}", false},
    {"{\"a\": 1, \"b\": [2, 3]}", "a26161016162820203", "{\"a\":1,\"b\":[2,3]}", true},
    {"[\"a\", {\"b\": \"c\"}]", "826161a161626163", "[\"a\",{\"b\":\"c\"}]", true},
    {"{\"a\": \"A\", \"b\": \"B\", \"c\": \"C\", \"d\": \"D\", \"e\": \"E\"}",
     "a56161614161626142616361436164614461656145",
     "{\"a\":\"A\",\"b\":\"B\",\"c\":\"C\",\"d\":\"D\",\"e\":\"E\"}", true},
    {"(_ h'0102', h'030405')", "5f42010243030405ff", "h'0102030405'", false},
    {"(_ \"strea\", \"ming\")", "7f657374726561646d696e67ff", "\"streaming\"", false},
    {"[_ ]", "9fff", "[]", false},
    {"[_ 1, [2, 3], [_ 4, 5]]", "9f018202039f0405ffff", "[1,[2,3],[4,5]]", false},
    {"[_ 1, [2, 3], [4, 5]]", "9f01820203820405ff", "[1,[2,3],[4,5]]", false},
    {"[1, [2, 3], [_ 4, 5]]", "83018202039f0405ff", "[1,[2,3],[4,5]]", false},
    {"[1, [_ 2, 3], [4, 5]]", "83019f0203ff820405", "[1,[2,3],[4,5]]", false},
    {"[_ 1, 2, ..., 25]", "9f0102030405060708090a0b0c0d0e0f101112131415161718181819ff",
     "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]", false},
    {"{_ \"a\": 1, \"b\": [_ 2, 3]}", "bf61610161629f0203ffff", "{\"a\":1,\"b\":[2,3]}",
     false},
    {"[\"a\", {_ \"b\": \"c\"}]", "826161bf61626163ff", "[\"a\",{\"b\":\"c\"}]", false},
    {"{_ \"Fun\": true, \"Amt\": -2}", "bf6346756ef563416d7421ff", "{\"Fun\":true,\"Amt\":-2}",
     false},
};

TEST(Rfc8949, ExamplesDecodeToTheirValues) {
  for (const Example &ex : kExamples) {
    EXPECT_EQ(cbortest::decode_dump(ex.hex), ex.value) << ex.diagnostic;
    // Strict mode refuses integer keys; every example has minimal heads.
    const bool int_keys = std::strcmp(ex.hex, "a201020304") == 0;
    EXPECT_EQ(cbortest::decode_dump(ex.hex, 1), int_keys ? "status 1" : ex.value)
        << ex.diagnostic << " (strict)";
  }
}

TEST(Rfc8949, PreferredExamplesEncodeToTheSameBytes) {
  for (const Example &ex : kExamples) {
    const std::vector<uint8_t> in = from_hex(ex.hex);
    int status = -1;
    tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, &status);
    ASSERT_NE(doc, nullptr) << ex.diagnostic;
    uint64_t n = 0;
    uint8_t *out = tandrel_cbor_encode(doc, 0, &n);
    ASSERT_NE(out, nullptr) << ex.diagnostic << ": " << tandrel_last_error(nullptr, nullptr);
    const std::string got = to_hex(out, n);
    if (ex.preferred) {
      EXPECT_EQ(got, ex.hex) << ex.diagnostic;
    }
    // Whatever the bytes, they hold the same document again.
    EXPECT_EQ(cbortest::decode_dump(got), ex.value) << ex.diagnostic;
    tandrel_free(out);
    tandrel_document_free(doc);
  }
}

// Each prefix sits in a heap block of exactly its size, so a read past the
// end is an AddressSanitizer error, not a silent success.
TEST(Rfc8949, EveryPrefixFailsCleanly) {
  for (const Example &ex : kExamples) {
    const std::vector<uint8_t> in = from_hex(ex.hex);
    for (size_t n = 0; n < in.size(); n++) {
      auto *block = static_cast<uint8_t *>(std::malloc(n ? n : 1));
      if (n) std::memcpy(block, in.data(), n);
      int status = -1;
      tandrel_document *doc = tandrel_cbor_decode(block, n, 0, &status);
      EXPECT_EQ(doc, nullptr) << ex.diagnostic << " prefix " << n;
      EXPECT_EQ(status, TANDREL_ERR_SYNTAX) << ex.diagnostic << " prefix " << n;
      std::free(block);
    }
  }
}

} // namespace
