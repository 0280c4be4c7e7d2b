// The decoder's own UTF-8 check against the library's validator: every
// string of up to three bytes, random strings of up to 600 bytes in which
// the check skips ASCII words, and single characters amid ASCII runs that
// put them at every place of the 16-byte words and 64-byte blocks. Each
// road is checked: the dispatching check, the one without the 512-bit
// vectors, and the 512-bit one on its own where the CPU runs it.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "cbor/cbor_decode.h"
#include "frame/encoding.h"

namespace {

using Check = bool (*)(const uint8_t *, uint64_t);

void agrees(Check check) {
  uint8_t b[8] = {};
  for (uint32_t v = 0; v < (1u << 24); v++) {
    b[0] = static_cast<uint8_t>(v >> 16);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v);
    for (uint64_t n = 1; n <= 3; n++) {
      if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue; // each prefix once
      ASSERT_EQ(check(b, n), validate(b, n, nullptr, 0) == 1) << std::hex << v << " " << n;
    }
  }
  std::mt19937_64 rng(7);
  const uint8_t pieces[][4] = {{'a'},
                               {0xc3, 0xbc},
                               {0xe6, 0xb0, 0xb4},
                               {0xf0, 0x90, 0x85, 0x91},
                               {0xed, 0xa0, 0x80},
                               {0xf4, 0x90, 0x80, 0x80},
                               {0x80},
                               {0xff}};
  const int lens[] = {1, 2, 3, 4, 3, 4, 1, 1};
  for (int round = 0; round < 20000; round++) {
    std::vector<uint8_t> s;
    const size_t want = rng() % 600;
    while (s.size() < want) {
      const int k = static_cast<int>(rng() % 8 < 6 ? rng() % 4 : rng() % 8);
      s.insert(s.end(), pieces[k], pieces[k] + lens[k]);
    }
    if (rng() % 2 && !s.empty()) s.pop_back(); // a cut sequence now and then
    ASSERT_EQ(check(s.data(), s.size()), validate(s.data(), s.size(), nullptr, 0) == 1)
        << round;
  }
  // One piece (or a cut one) at every offset of ASCII runs, so that it
  // falls in every place of the blocks and tails the check reads.
  for (size_t before = 0; before <= 140; before++) {
    for (int k = 0; k < 8; k++) {
      for (int cut = 0; cut <= (lens[k] > 1 ? 1 : 0); cut++) {
        for (size_t after = 0; after <= 20; after++) {
          std::vector<uint8_t> s(before, 'a');
          s.insert(s.end(), pieces[k], pieces[k] + lens[k] - cut);
          s.insert(s.end(), after, 'a');
          ASSERT_EQ(check(s.data(), s.size()), validate(s.data(), s.size(), nullptr, 0) == 1)
              << before << " " << k << " " << cut << " " << after;
        }
      }
    }
  }
}

struct Road {
  const char *name;
  Check check;
  bool usable;
};

TEST(CborUtf8, AgreesWithTheValidator) {
  const Road roads[] = {
      {"dispatch", cbor::utf8_ok, true},
      {"narrow", cbor::utf8_ok_narrow, true},
      {"avx512", cbor::utf8_ok_avx512, cbor::utf8_wide()},
  };
  for (const Road &r : roads) {
    SCOPED_TRACE(r.name);
    if (!r.usable) {
      std::printf("CborUtf8: the %s road is not run on this CPU\n", r.name);
      continue;
    }
    agrees(r.check);
  }
}

} // namespace
