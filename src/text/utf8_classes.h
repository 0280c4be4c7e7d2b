// The byte classes and nibble tables of the vector UTF-8 well-formedness
// check, shared by the 256-bit kernel (kernels_avx2.cpp, which explains the
// method) and the 512-bit check of CBOR text strings. A byte's error bits
// are the AND of three lookups: the high and the low nibble of the byte
// before it, and the high nibble of the byte itself.
#pragma once

#include <cstdint>

namespace tdr_utf8cls {

enum : uint8_t {
  kShort = 1 << 0,
  kLong = 1 << 1,
  kOver2 = 1 << 2,
  kOver3 = 1 << 3,
  kSurr = 1 << 4,
  kBig = 1 << 5,
  kOver4Big = 1 << 6,
  kConts = 1 << 7,
};
constexpr uint8_t kAny = kShort | kLong | kConts;

// By the high nibble of the byte before.
alignas(16) inline constexpr uint8_t kPrevHigh[16] = {
    kLong,
    kLong,
    kLong,
    kLong,
    kLong,
    kLong,
    kLong,
    kLong, // 0..7 ASCII
    kConts,
    kConts,
    kConts,
    kConts,                    // 8..B continuation
    kShort | kOver2,           // C
    kShort,                    // D
    kShort | kOver3 | kSurr,   // E
    kShort | kBig | kOver4Big, // F
};
// By the low nibble of the byte before.
alignas(16) inline constexpr uint8_t kPrevLow[16] = {
    kAny | kOver2 | kOver3 | kOver4Big, // 0: C0 E0 F0
    kAny | kOver2,                      // 1: C1
    kAny,
    kAny,
    kAny | kBig, // 4: F4
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big | kSurr, // D: ED (and FD)
    kAny | kBig | kOver4Big,
    kAny | kBig | kOver4Big,
};
// By the high nibble of the byte itself.
alignas(16) inline constexpr uint8_t kCurHigh[16] = {
    kShort,
    kShort,
    kShort,
    kShort,
    kShort,
    kShort,
    kShort,
    kShort,                                       // 0..7
    kLong | kConts | kOver2 | kOver3 | kOver4Big, // 8
    kLong | kConts | kOver2 | kOver3 | kBig,      // 9
    kLong | kConts | kOver2 | kSurr | kBig,       // A
    kLong | kConts | kOver2 | kSurr | kBig,       // B
    kShort,
    kShort,
    kShort,
    kShort, // C..F
};

} // namespace tdr_utf8cls
