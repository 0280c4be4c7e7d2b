// Property: the input encoding steps (byte order mark detection, UTF-16 and
// UTF-32 transcoding, UTF-8 validation with and without the printable check,
// line-break normalisation) give exactly what a plain code-point-at-a-time
// reference gives, for any bytes; valid UTF-8 survives a trip through
// UTF-16 and UTF-32 unchanged; and a transcoder whose allocation fails
// reports it and keeps nothing.
//
// The whole input is the text every step looks at.
//
// fuzz-seeds: yaml-test-suite JSONTestSuite
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/alloc.h"
#include "frame/encoding.h"
#include "fuzz_util.h"

namespace {

using Bytes = std::basic_string<uint8_t>;

// ---------------------------------------------------------------------------
// References, written from the contracts.

int ref_sniff(const uint8_t *t, size_t n, int *enc) {
  // The comma expression stores the encoding code in *enc and returns the mark's length in bytes;
  // no mark gives code 0 and length 0. Codes 2 and 3 are UTF-16 little and big endian, 4 and 5 the
  // same for UTF-32, matching the dispatcher loop below.
  if (n >= 3 && t[0] == 0xEF && t[1] == 0xBB && t[2] == 0xBF) return *enc = 1, 3;
  // Must come before the two-byte FF FE test: FF FE 00 00 also starts with the UTF-16 mark and
  // would otherwise be reported as code 2 with length 2.
  if (n >= 4 && t[0] == 0xFF && t[1] == 0xFE && t[2] == 0 && t[3] == 0) return *enc = 4, 4;
  if (n >= 2 && t[0] == 0xFF && t[1] == 0xFE) return *enc = 2, 2;
  if (n >= 4 && t[0] == 0 && t[1] == 0 && t[2] == 0xFE && t[3] == 0xFF) return *enc = 5, 4;
  if (n >= 2 && t[0] == 0xFE && t[1] == 0xFF) return *enc = 3, 2;
  return *enc = 0, 0;
}

// Appends cp in its shortest form. Surrogates and values above 0x10FFFF are not checked here, so
// callers reject them first. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void put_utf8(Bytes &out, uint32_t cp) {
  if (cp < 0x80) {
    out += uint8_t(cp);
  } else if (cp < 0x800) {
    out += uint8_t(0xC0 | (cp >> 6));
    out += uint8_t(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += uint8_t(0xE0 | (cp >> 12));
    out += uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out += uint8_t(0x80 | (cp & 0x3F));
  } else {
    out += uint8_t(0xF0 | (cp >> 18));
    out += uint8_t(0x80 | ((cp >> 12) & 0x3F));
    out += uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out += uint8_t(0x80 | (cp & 0x3F));
  }
}

// What a reference expects: rc is 0 or -2 (malformed), out is filled only on success, and fail is
// the byte offset of the error, 0 on success.
struct Result {
  int rc;
  Bytes out;
  uint64_t fail;
};

Result ref_utf16(bool be, const uint8_t *t, size_t n) {
  if (n == 0) return {0, {}, 0};
  // An odd length is refused before any unit is read, so the offset is the last byte even when a
  // bad surrogate comes earlier.
  if (n % 2) return {-2, {}, n - 1};
  Bytes out;
  auto unit = [&](size_t i) -> uint32_t {
    return be ? (uint32_t(t[i]) << 8 | t[i + 1]) : (uint32_t(t[i + 1]) << 8 | t[i]);
  };
  for (size_t i = 0; i < n; i += 2) {
    uint32_t u = unit(i);
    // A low surrogate is consumed only as the second half of a pair, so meeting one here means it
    // stands alone.
    if (u >= 0xDC00 && u <= 0xDFFF) return {-2, {}, i};
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate at the end of the input is blamed on itself, while one followed by a
      // wrong unit is blamed on that following unit.
      if (i + 2 >= n) return {-2, {}, i};
      uint32_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) return {-2, {}, i + 2};
      // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      // Skips the second half; the loop's own step then passes the first.
      i += 2;
    }
    put_utf8(out, u);
  }
  return {0, out, 0};
}

Result ref_utf32(bool be, const uint8_t *t, size_t n) {
  if (n == 0) return {0, {}, 0};
  // Points at the start of the incomplete last unit, before any value is checked: 10 bytes fail at
  // offset 8.
  if (n % 4) return {-2, {}, n - n % 4};
  Bytes out;
  for (size_t i = 0; i < n; i += 4) {
    uint32_t u = be ? uint32_t(t[i]) << 24 | uint32_t(t[i + 1]) << 16 |
                          uint32_t(t[i + 2]) << 8 | t[i + 3]
                    : uint32_t(t[i + 3]) << 24 | uint32_t(t[i + 2]) << 16 |
                          uint32_t(t[i + 1]) << 8 | t[i];
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return {-2, {}, i};
    put_utf8(out, u);
  }
  return {0, out, 0};
}

// Refuses the control characters other than tab, LF, CR and 0x85, and also 0x7F, the surrogates,
// 0xFFFE and 0xFFFF.
bool printable(uint32_t cp) {
  if (cp == 0x09 || cp == 0x0A || cp == 0x0D) return true;
  if (cp >= 0x20 && cp <= 0x7E) return true;
  if (cp == 0x85) return true;
  if (cp >= 0xA0 && cp <= 0xFFFD) return !(cp >= 0xD800 && cp <= 0xDFFF);
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

// Decodes one UTF-8 sequence at t[i]; 0 with *bad the failing offset when
// it is not well formed, else its length with *cp the code point.
int decode(const uint8_t *t, size_t n, size_t i, uint32_t *cp, size_t *bad) {
  uint8_t c = t[i];
  if (c < 0x80) return *cp = c, 1;
  int len;
  uint8_t lo = 0x80, hi = 0xBF;
  // Lead bytes C0 and C1 could only start overlong forms, and F5 and up would exceed 0x10FFFF.
  // Those and stray continuation bytes fail at their own offset.
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  else
    return *bad = i, 0;
  // A sequence cut off by the end of the input is blamed on its lead byte, even if a byte that is
  // present is wrong too: E2 41 alone fails at 0, not 1.
  if (i + len > n) return *bad = i, 0;
  // These four leads narrow the range of the second byte only: E0 and F0 to shut out overlong
  // forms, ED to shut out surrogates, F4 to stay within 0x10FFFF.
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  if (t[i + 1] < lo || t[i + 1] > hi) return *bad = i + 1, 0;
  // Keeps the payload bits of the lead: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  uint32_t v = c & (0x7F >> len);
  for (int k = 1; k < len; k++) {
    if (t[i + k] < 0x80 || t[i + k] > 0xBF) return *bad = i + k, 0;
    v = v << 6 | (t[i + k] & 0x3F);
  }
  return *cp = v, len;
}

// The two failures report different places: malformed text gives the offending byte, which may lie
// inside the sequence (E2 28 A1 fails at 1), an unprintable character gives its first byte.
bool ref_validate(const uint8_t *t, size_t n, bool print, uint64_t *at) {
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t bad;
    int len = decode(t, n, i, &cp, &bad);
    if (!len) return *at = bad, false;
    if (print && !printable(cp)) return *at = i, false;
    i += len;
  }
  return *at = 0, true;
}

// NEL, LS and PS become LF; 0 when there was none.
int ref_normalize(const uint8_t *t, size_t n, Bytes *out) {
  out->clear();
  bool any = false;
  for (size_t i = 0; i < n; i++) {
    // Matches raw bytes, so malformed input is handled as well and everything else, CR included,
    // is copied as is. 61 C2 85 62 becomes 61 0A 62.
    if (i + 1 < n && t[i] == 0xC2 && t[i + 1] == 0x85) {
      *out += '\n';
      i += 1;
      any = true;
    } else if (i + 2 < n && t[i] == 0xE2 && t[i + 1] == 0x80 &&
               (t[i + 2] == 0xA8 || t[i + 2] == 0xA9)) {
      *out += '\n';
      i += 2;
      any = true;
    } else {
      *out += t[i];
    }
  }
  // With nothing replaced the expected output is empty, not a copy of the input.
  if (!any) out->clear();
  return any;
}

// ---------------------------------------------------------------------------
// An allocator that refuses every request, and one that counts.

struct Counted {
  // Its user pointer is set to the enclosing Counted, so the object must stay in place while the
  // table is in use.
  tandrel_allocator table;
  long live = 0;
  bool refuse = false;
};
// Counts only allocations that succeed, so live is the number of blocks not yet freed.
void *c_alloc(void *user, size_t n) {
  Counted *c = static_cast<Counted *>(user);
  if (c->refuse) return nullptr;
  void *p = std::malloc(n);
  if (p) c->live++;
  return p;
}
void c_free(void *user, void *p) {
  Counted *c = static_cast<Counted *>(user);
  if (p) c->live--;
  std::free(p);
}

using Transcoder = int (*)(const tandrel_allocator *, int, const uint8_t *, uint64_t,
                           uint8_t **, uint64_t *, uint64_t *);

// Runs fn twice on the same input, first with a working allocator against the reference, then with
// one that refuses.
void check_transcoder(const char *name, Transcoder fn, bool be, const uint8_t *t, size_t n,
                      const Result &want) {
  Counted c{{c_alloc, c_free, nullptr}};
  c.table.user = &c;
  // Starts the outputs at values no correct result leaves behind, so the checks below show that fn
  // wrote them itself, null pointer included.
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  uint64_t out_len = 77, fail = 77;
  int rc = fn(&c.table, be, t, n, &out, &out_len, &fail);
  FUZZ_CHECK(rc == want.rc, "%s(be=%d) returned %d, reference %d", name, be, rc, want.rc);
  if (rc == 0) {
    FUZZ_CHECK(out_len == want.out.size() &&
                   (out_len == 0 || std::memcmp(out, want.out.data(), out_len) == 0),
               "%s(be=%d) output differs (%llu bytes, reference %zu)", name, be,
               (unsigned long long)out_len, want.out.size());
    FUZZ_CHECK(fail == 0, "%s success with fail offset %llu", name, (unsigned long long)fail);
    FUZZ_CHECK(n != 0 || out == nullptr, "%s of nothing allocated", name);
  } else {
    FUZZ_CHECK(fail == want.fail, "%s(be=%d) fails at %llu, reference %llu", name, be,
               (unsigned long long)fail, (unsigned long long)want.fail);
    FUZZ_CHECK(out == nullptr, "%s failure left an output", name);
  }
  // Releases through the same counter, so a nonzero count afterwards means fn kept a block besides
  // its output.
  if (out) c_free(&c, out);
  FUZZ_CHECK(c.live == 0, "%s leaked %ld blocks", name, c.live);

  // The one allocation refused: -1 and nothing kept, unless the input is
  // rejected before anything is allocated.
  c.refuse = true;
  out = reinterpret_cast<uint8_t *>(1);
  rc = fn(&c.table, be, t, n, &out, &out_len, &fail);
  FUZZ_CHECK(out == nullptr && c.live == 0, "%s kept memory after a refusal", name);
  // Empty input must succeed without memory. Valid input must give -1; malformed input may give -1
  // or -2, depending on whether fn allocates before it finds the error.
  if (n == 0)
    FUZZ_CHECK(rc == 0, "%s of nothing needs memory", name);
  else
    FUZZ_CHECK(rc == -1 || (rc == -2 && want.rc == -2), "%s with no memory returned %d", name,
               rc);
}

int t16(const tandrel_allocator *a, int be, const uint8_t *t, uint64_t n, uint8_t **o,
        uint64_t *ol, uint64_t *f) {
  return tdr_transcode_utf16(a, be, t, n, o, ol, f);
}
int t32(const tandrel_allocator *a, int be, const uint8_t *t, uint64_t n, uint8_t **o,
        uint64_t *ol, uint64_t *f) {
  return tdr_transcode_utf32(a, be, t, n, o, ol, f);
}

// Encodes valid UTF-8 as UTF-16 or UTF-32 (reference encoders).
Bytes encode(const uint8_t *t, size_t n, int width, bool be) {
  Bytes out;
  auto unit = [&](uint32_t u) {
    for (int k = 0; k < width; k++) {
      // Picks the bytes of a unit in order: 0x20AC at width 2 is written 20 AC big endian and AC
      // 20 little endian.
      int shift = be ? 8 * (width - 1 - k) : 8 * k;
      out += uint8_t(u >> shift);
    }
  };
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t bad;
    int len = decode(t, n, i, &cp, &bad);
    i += len;
    // The inverse of the pairing in ref_utf16: 0x1F600 becomes 0xF600, then D83D and DE00.
    if (width == 2 && cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Mark detection.
  int enc = 77, want_enc;
  int mark = tdr_bom_sniff(data, size, &enc);
  int want_mark = ref_sniff(data, size, &want_enc);
  FUZZ_CHECK(mark == want_mark && enc == want_enc, "sniff %d/%d, reference %d/%d", mark, enc,
             want_mark, want_enc);

  // Transcoders, both byte orders, and the dispatcher over every code.
  for (int be = 0; be < 2; be++) {
    check_transcoder("utf16", t16, be, data, size, ref_utf16(be, data, size));
    check_transcoder("utf32", t32, be, data, size, ref_utf32(be, data, size));
  }
  // Goes one past the known codes on both sides. A mark in the input is not stripped here, so it
  // is transcoded like any other character.
  for (int code = -1; code <= 6; code++) {
    uint8_t *out = nullptr;
    uint64_t out_len = 0, fail = 0;
    int rc =
        tdr_transcode_to_utf8(&tdr_sys_allocator, code, data, size, &out, &out_len, &fail);
    // Stays in force for -1, 0, 1 and 6: the dispatcher must refuse codes that are neither UTF-16
    // nor UTF-32, with offset 0.
    Result want{-2, {}, 0};
    if (code == 2 || code == 3) want = ref_utf16(code == 3, data, size);
    if (code == 4 || code == 5) want = ref_utf32(code == 5, data, size);
    FUZZ_CHECK(rc == want.rc, "transcode_to_utf8(%d) returned %d, want %d", code, rc, want.rc);
    if (rc == 0)
      FUZZ_CHECK(out_len == want.out.size() &&
                     (!out_len || std::memcmp(out, want.out.data(), out_len) == 0),
                 "transcode_to_utf8(%d) output differs", code);
    else
      FUZZ_CHECK(fail == want.fail, "transcode_to_utf8(%d) fails at %llu, want %llu", code,
                 (unsigned long long)fail, (unsigned long long)want.fail);
    tdr_free(&tdr_sys_allocator, out);
  }

  // Validation, with and without the printable check.
  bool well_formed = false;
  for (int print = 0; print < 2; print++) {
    uint64_t at = 77, want_at;
    int ok = validate(data, size, &at, print);
    bool want = ref_validate(data, size, print, &want_at);
    FUZZ_CHECK(ok == int(want), "validate(printable=%d) says %d, reference %d", print, ok,
               int(want));
    // The offset is compared only on failure; its value after success is left open.
    if (!ok)
      FUZZ_CHECK(at == want_at, "validate(printable=%d) fails at %llu, reference %llu", print,
                 (unsigned long long)at, (unsigned long long)want_at);
    // Taken from the pass without the printable check, so well-formed text with control characters
    // still makes the round trip below.
    if (!print) well_formed = ok;
  }

  // Line-break normalisation.
  {
    uint8_t *out = reinterpret_cast<uint8_t *>(1);
    uint64_t out_len = 77;
    int rc = tdr_engine_normalize_breaks(&tdr_sys_allocator, data, size, &out, &out_len);
    Bytes want;
    int want_rc = ref_normalize(data, size, &want);
    FUZZ_CHECK(rc == want_rc, "normalize returned %d, reference %d", rc, want_rc);
    if (rc == 1) {
      // No guard for an empty result is needed: rc 1 means at least one break was replaced, so
      // there is at least one byte.
      FUZZ_CHECK(out_len == want.size() && std::memcmp(out, want.data(), out_len) == 0,
                 "normalised text differs (%llu bytes, reference %zu)",
                 (unsigned long long)out_len, want.size());
      // The terminator sits just past out_len and is not counted in it.
      FUZZ_CHECK(out[out_len] == 0, "normalised copy is not NUL-terminated");
    } else {
      // Here rc is 0, and both preset values must have been overwritten with null and 0.
      FUZZ_CHECK(out == nullptr && out_len == 0, "no copy, but outputs written");
    }
    tdr_free(&tdr_sys_allocator, out);
  }

  // Valid UTF-8 goes through both wide forms and comes back unchanged.
  if (well_formed) {
    for (int width : {2, 4}) {
      for (int be = 0; be < 2; be++) {
        Bytes wide = encode(data, size, width, be);
        uint8_t *back = nullptr;
        uint64_t back_len = 0;
        int rc = width == 2 ? tdr_transcode_utf16(&tdr_sys_allocator, be, wide.data(),
                                                  wide.size(), &back, &back_len, nullptr)
                            : tdr_transcode_utf32(&tdr_sys_allocator, be, wide.data(),
                                                  wide.size(), &back, &back_len, nullptr);
        FUZZ_CHECK(rc == 0, "UTF-%d(be=%d) of valid UTF-8 rejected (%d)", width * 8, be, rc);
        // Skips memcmp for empty text, where the pointers may be null.
        FUZZ_CHECK(back_len == size && (!size || std::memcmp(back, data, size) == 0),
                   "UTF-%d(be=%d) round trip changed the text", width * 8, be);
        tdr_free(&tdr_sys_allocator, back);
      }
    }
  }
  return 0;
}
