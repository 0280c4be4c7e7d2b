// The input check of UTF-8 texts with bytes above 0x7F: whatever road it
// takes, it passes, refuses and marks quoted-only characters exactly as the
// character-by-character validator does, with the same offset.
#include <gtest/gtest.h>

#include <string>

#include "engine/engine_input.h"
#include "frame/encoding.h"
#include "frame/error.h"

namespace {

struct verdict {
  int status;
  uint64_t quoted_only;
  int32_t offset; // of the error, when refused
};

verdict prepared(const std::string &text) {
  tdr_input in;
  tdr_tls_error = tdr_error{};
  const int rc =
      tdr_input_prepare(reinterpret_cast<const uint8_t *>(text.data()), text.size(), 0, &in);
  return {rc, rc == 0 ? in.quoted_only : UINT64_MAX,
          rc == 0 ? -1 : static_cast<int32_t>(tdr_tls_error.offset)};
}

verdict reference(const std::string &text) {
  uint64_t at = 0, quoted_only = UINT64_MAX;
  const bool ok = validate_yaml(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                                &at, &quoted_only);
  return {ok ? 0 : TANDREL_ERR_ENCODING, ok ? quoted_only : UINT64_MAX,
          ok ? -1 : static_cast<int32_t>(at)};
}

TEST(EngineInput, HighByteTextsAgreeWithTheValidator) {
  const char *const pieces[] = {
      "\xd0\x9b\xd0\xb5", // Cyrillic letters
      "\xc2\xa9",         // U+00A9
      "\xc2\x85",         // NEL
      "\xc2\x80",         // a C1 control: quoted-only
      "\xc2\x9f",         // the last C1 control
      "\xef\xbb\xbf",     // U+FEFF
      "\xef\xbf\xbd",     // U+FFFD
      "\xef\xbf\xbe",     // U+FFFE: quoted-only
      "\xef\xbf\xbf",     // U+FFFF
      "\x7f",             // DEL: quoted-only
      "\x01",             // a C0 control: refused
      "\x0b",             // VT
      "\xe2\x80\xa8",     // LS
      "\xf0\x9f\x98\x80", // a four-byte character
      "\xed\xa0\x80",     // a surrogate: ill-formed
      "\xc0\xaf",         // an overlong form
      "\xe2\x82",         // a cut sequence
      "\x80",             // a stray continuation byte
  };
  int agreed = 0;
  for (const char *piece : pieces)
    for (size_t pos : {0, 5, 31, 32, 33, 70}) {
      std::string text = "key: \xd0\xb0\xd0\xb1 value\n";
      while (text.size() < pos) text += "x";
      text.insert(pos < text.size() ? pos : text.size(), piece);
      text += "other: \xd1\x8f text to pass the vector width of the kernels\n";
      const verdict a = prepared(text), b = reference(text);
      SCOPED_TRACE(testing::PrintToString(text));
      EXPECT_EQ(a.status, b.status);
      EXPECT_EQ(a.quoted_only, b.quoted_only);
      EXPECT_EQ(a.offset, b.offset);
      agreed++;
    }
  EXPECT_EQ(agreed, 18 * 6);
}

} // namespace
