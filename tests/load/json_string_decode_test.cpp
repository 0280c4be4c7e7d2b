// The store build's decoder of JSON string bodies against the library's
// general one (tdr_finish_double_into): the same bytes for every escape
// the walks accept, at every offset around its sixteen-byte steps, and for
// bodies it was not meant for (which it hands over whole).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/json_string_decode.h"
#include "tandrel.h"

namespace {

TEST(JsonBodyDecode, SameBytesAsTheGeneralDecoder) {
  const char *escapes[] = {"\\\"", "\\\\", "\\/", "\\b", "\\f", "\\n", "\\r", "\\t", "\\u0000",
                           "\\u0041", "\\u00e9", "\\u07FF", "\\u0800", "\\u20AC", "\\uFFFF",
                           "\\uD83D\\uDE00", "\\uDBFF\\uDFFF", "\xc3\xa9", "\xf0\x9f\x98\x80",
                           // not accepted by the walks: handed to the general decoder
                           "\\uD83D", "\\uDE00", "\\uD83Dx", "\\uD83D\\u0041", "\\u12G4",
                           "\\x41", "\\0", "\\", "\\u12"};
  uint64_t compared = 0;
  for (const char *e : escapes)
    for (const char *f : escapes)
      for (size_t pad = 0; pad < 40; pad++) {
        const std::string body = std::string(pad, 'a') + e + std::string(pad % 7, 'b') + f +
                                 std::string(pad % 19, 'c');
        const auto *t = reinterpret_cast<const uint8_t *>(body.data());
        const uint32_t n = uint32_t(body.size());
        std::vector<uint8_t> want(n + 1), got(n + 1);
        const uint32_t wn = tdr_finish_double_into(t, 0, n, want.data(), n);
        const uint32_t gn = json_body_decode(t, n, got.data());
        ASSERT_EQ(gn, wn) << body;
        ASSERT_EQ(std::string(got.begin(), got.begin() + gn),
                  std::string(want.begin(), want.begin() + wn))
            << body;
        compared++;
      }
  EXPECT_GT(compared, 30000u);
}

} // namespace
