// Base64 for byte strings in documents.
#include "cbor/cbor_base64.h"

namespace {

// Converts bytes to padded base64 and back, with one alphabet string serving both directions: the
// encoder indexes it, and the decoder reads a reverse table built from it at compile time. Neither
// function checks the capacity of out, so the caller must size it. The decoder skips white space
// and tolerates missing padding, but returns -1 for malformed text.
constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, 64 for white space, 65 for '=', 255 otherwise.
constexpr auto kValue = [] {
  struct T {
    uint8_t v[256];
  } t{};
  for (int i = 0; i < 256; i++) t.v[i] = 255;
  // Stops at 64 so the string's terminating NUL stays invalid.
  for (int i = 0; i < 64; i++)
    t.v[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  t.v[uint8_t{' '}] = t.v[uint8_t{'\t'}] = t.v[uint8_t{'\n'}] = t.v[uint8_t{'\r'}] = 64;
  t.v[uint8_t{'='}] = 65;
  return t;
}();

} // namespace

// Writes 4 characters per started group of 3 bytes, without a terminator; n == 0 writes nothing.
void cbor_b64_encode(const uint8_t *p, uint64_t n, uint8_t *out) {
  uint64_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t w = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
    *out++ = kAlphabet[w >> 18];
    *out++ = kAlphabet[(w >> 12) & 63];
    *out++ = kAlphabet[(w >> 6) & 63];
    *out++ = kAlphabet[w & 63];
  }
  if (i < n) {
    const bool two = n - i == 2;
    const uint32_t w = uint32_t{p[i]} << 16 | (two ? uint32_t{p[i + 1]} << 8 : 0);
    *out++ = kAlphabet[w >> 18];
    *out++ = kAlphabet[(w >> 12) & 63];
    *out++ = two ? kAlphabet[(w >> 6) & 63] : '=';
    *out++ = '=';
  }
}

// A null out validates and counts without storing. On -1, out may already hold earlier groups.
int64_t cbor_b64_decode(const uint8_t *text, uint64_t len, uint8_t *out) {
  uint64_t written = 0;
  uint32_t acc = 0;
  unsigned have = 0; // sextets in acc
  unsigned pad = 0;
  for (uint64_t i = 0; i < len; i++) {
    const uint8_t v = kValue.v[text[i]];
    if (v == 64) continue;
    if (v == 65) {
      pad++;
      continue;
    }
    if (v == 255 || pad) return -1; // data after padding
    acc = acc << 6 | v;
    if (++have == 4) {
      if (out) {
        out[written] = static_cast<uint8_t>(acc >> 16);
        out[written + 1] = static_cast<uint8_t>(acc >> 8);
        out[written + 2] = static_cast<uint8_t>(acc);
      }
      written += 3;
      acc = 0;
      have = 0;
    }
  }
  // A last group of 2 or 3 sextets carries 1 or 2 bytes; its unused low
  // bits must be zero, and padding, when present, must complete the group.
  if (have == 1) return -1;
  if (pad && (have == 0 || have + pad != 4)) return -1;
  if (have == 2) {
    // "TQ" gives 19 and 16, so acc is 1232 and yields byte 77; "TR" leaves a low bit set and is
    // rejected.
    if (acc & 0xf) return -1;
    if (out) out[written] = static_cast<uint8_t>(acc >> 4);
    written += 1;
  } else if (have == 3) {
    if (acc & 0x3) return -1;
    if (out) {
      // Three sextets make 18 bits: two bytes above 2 spare bits.
      out[written] = static_cast<uint8_t>(acc >> 10);
      out[written + 1] = static_cast<uint8_t>(acc >> 2);
    }
    written += 2;
  }
  return static_cast<int64_t>(written);
}
