// UTF-16 and UTF-32 to UTF-8. Both workers size the output for the worst
// case up front (3 bytes per UTF-16 unit: a surrogate pair is 2 units and 4
// bytes; 4 bytes per UTF-32 unit), so the conversion loop has no bound
// checks on the output side and never reallocates.
#include "frame/encoding.h"

#include <cstddef>

#include "frame/alloc.h"

namespace {

inline uint8_t *put_utf8(uint8_t *w, uint32_t cp) {
  if (cp < 0x80) {
    *w++ = (uint8_t)cp;
  } else if (cp < 0x800) {
    *w++ = (uint8_t)(0xC0 | (cp >> 6));
    *w++ = (uint8_t)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *w++ = (uint8_t)(0xE0 | (cp >> 12));
    *w++ = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    *w++ = (uint8_t)(0x80 | (cp & 0x3F));
  } else {
    *w++ = (uint8_t)(0xF0 | (cp >> 18));
    *w++ = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
    *w++ = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
    *w++ = (uint8_t)(0x80 | (cp & 0x3F));
  }
  return w;
}

// Shared entry checks. Returns 1 when the caller should go on converting,
// otherwise the final result (0 for the empty input) with outputs written.
int enter(const tandrel_allocator *a, const uint8_t *in, uint64_t len, uint8_t **out,
          uint64_t *out_len, uint64_t *fail_offset, int *rc) {
  if (fail_offset) *fail_offset = 0;
  if (out_len) *out_len = 0;
  if (out) *out = nullptr;
  if (a == nullptr || out == nullptr || (in == nullptr && len != 0)) {
    *rc = -1;
    return 0;
  }
  if (len == 0) {
    *rc = 0;
    return 0;
  }
  return 1;
}

int fail(const tandrel_allocator *a, uint8_t *buf, uint64_t at, uint64_t *fail_offset) {
  tdr_free(a, buf);
  if (fail_offset) *fail_offset = at;
  return -2;
}

} // namespace

int tdr_transcode_utf16(const tandrel_allocator *a, int big_endian, const uint8_t *in,
                        uint64_t len, uint8_t **out, uint64_t *out_len,
                        uint64_t *fail_offset) {
  int rc;
  if (!enter(a, in, len, out, out_len, fail_offset, &rc)) return rc;
  if (len & 1) return fail(a, nullptr, len - 1, fail_offset);
  uint64_t units = len / 2;
  if (units > SIZE_MAX / 3) return -1;
  uint8_t *buf = (uint8_t *)tdr_alloc(a, (size_t)(units * 3));
  if (buf == nullptr) return -1;

  const int hi = big_endian ? 0 : 1; // index of the high byte in a unit
  uint8_t *w = buf;
  for (uint64_t i = 0; i < len; i += 2) {
    uint32_t u = ((uint32_t)in[i + hi] << 8) | in[i + (hi ^ 1)];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= len) return fail(a, buf, i, fail_offset);
      uint32_t v = ((uint32_t)in[i + 2 + hi] << 8) | in[i + 2 + (hi ^ 1)];
      if (v < 0xDC00 || v > 0xDFFF) return fail(a, buf, i + 2, fail_offset);
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return fail(a, buf, i, fail_offset);
    }
    w = put_utf8(w, u);
  }
  *out = buf;
  if (out_len) *out_len = (uint64_t)(w - buf);
  return 0;
}

int tdr_transcode_utf32(const tandrel_allocator *a, int big_endian, const uint8_t *in,
                        uint64_t len, uint8_t **out, uint64_t *out_len,
                        uint64_t *fail_offset) {
  int rc;
  if (!enter(a, in, len, out, out_len, fail_offset, &rc)) return rc;
  // Stray bytes after the last whole unit are ill-formed input, just as an
  // odd UTF-16 length is; dropping them would lose data without a word.
  if (len & 3) return fail(a, nullptr, len & ~(uint64_t)3, fail_offset);
  if (len > SIZE_MAX) return -1;
  uint8_t *buf = (uint8_t *)tdr_alloc(a, (size_t)len);
  if (buf == nullptr) return -1;

  uint8_t *w = buf;
  for (uint64_t i = 0; i < len; i += 4) {
    const uint8_t *p = in + i;
    uint32_t u =
        big_endian
            ? ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]
            : ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return fail(a, buf, i, fail_offset);
    w = put_utf8(w, u);
  }
  *out = buf;
  if (out_len) *out_len = (uint64_t)(w - buf);
  return 0;
}

int tdr_transcode_to_utf8(const tandrel_allocator *a, int encoding, const uint8_t *text,
                          uint64_t len, uint8_t **out, uint64_t *out_len,
                          uint64_t *fail_offset) {
  switch (encoding) {
  case TDR_ENC_UTF16LE:
  case TDR_ENC_UTF16BE:
    return tdr_transcode_utf16(a, encoding == TDR_ENC_UTF16BE, text, len, out, out_len,
                               fail_offset);
  case TDR_ENC_UTF32LE:
  case TDR_ENC_UTF32BE:
    return tdr_transcode_utf32(a, encoding == TDR_ENC_UTF32BE, text, len, out, out_len,
                               fail_offset);
  default:
    if (fail_offset) *fail_offset = 0;
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    return -2;
  }
}
