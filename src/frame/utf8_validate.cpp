// UTF-8 well-formedness and YAML's printable set.
//
// The walk alternates two modes. At each position it first offers the next
// 32 bytes to the gate_scan kernel; when the kernel finds nothing outside
// TAB, LF, CR and 0x20..0x7E the whole run is skipped. Otherwise the same 32
// bytes (or whatever is left) are decoded one character at a time, and the
// gate is tried again afterwards. Clean ASCII therefore costs one vector
// pass, and one bad byte only costs a byte-wise check of its own window.
// Well-formedness alone (no printable set), the check of JSON text, takes
// wider windows and skips ASCII words inside them (well_formed).
//
// The second-byte ranges after E0, ED, F0 and F4 are what exclude overlong
// forms, UTF-16 surrogates and values above U+10FFFF without decoding:
//
//   C2..DF  80..BF                 U+0080..U+07FF
//   E0      A0..BF  80..BF         U+0800..U+0FFF     (E0 80..9F overlong)
//   E1..EC  80..BF  80..BF
//   ED      80..9F  80..BF         U+D000..U+D7FF     (ED A0.. surrogates)
//   EE..EF  80..BF  80..BF
//   F0      90..BF  80..BF  80..BF U+10000..          (F0 80..8F overlong)
//   F1..F3  80..BF  80..BF  80..BF
//   F4      80..8F  80..BF  80..BF ..U+10FFFF         (F4 90.. too large)
//
// C0, C1 (overlong two-byte forms), F5..FF and stray continuation bytes are
// rejected as lead bytes.
#include "frame/encoding.h"

#include <cstring>

#include "text/text_ops.h"

namespace {

constexpr uint64_t kGateRun = 32;

inline bool ascii_printable(uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E);
}

inline bool cont(uint8_t c) { return (c & 0xC0) == 0x80; }

// Checks the character at text[i]; returns its length, or 0 with *bad set.
inline uint64_t check_char(const uint8_t *text, uint64_t len, uint64_t i,
                           int printable, uint64_t *bad) {
  const uint8_t c = text[i];
  if (c < 0x80) {
    if (printable && !ascii_printable(c)) return *bad = i, 0;
    return 1;
  }
  uint64_t n;
  uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return *bad = i, 0;
  }
  if (len - i < n) return *bad = i, 0;
  const uint8_t c1 = text[i + 1];
  if (c1 < lo || c1 > hi) return *bad = i + 1, 0;
  if (n >= 3 && !cont(text[i + 2])) return *bad = i + 2, 0;
  if (n == 4 && !cont(text[i + 3])) return *bad = i + 3, 0;
  if (printable) {
    // Two-byte forms: only U+0085 and U+00A0 and above are printable, i.e.
    // after C2 the second byte must be 85 or A0..BF. Three-byte forms: only
    // U+FFFE and U+FFFF (EF BF BE, EF BF BF) are excluded; surrogates are
    // already gone. Four-byte forms are all printable.
    if (c == 0xC2 && c1 != 0x85 && c1 < 0xA0) return *bad = i, 0;
    if (c == 0xEF && c1 == 0xBF && text[i + 2] >= 0xBE) return *bad = i, 0;
  }
  return n;
}

// Well-formedness alone (no printable set): only bit 7 matters, so clean
// stretches go to the gate kernel in large windows (one call per 4 KiB),
// and a window it flags is walked sixteen bytes per step in plain words,
// decoding only the multi-byte characters.
constexpr uint64_t kWideRun = 4096;

int well_formed(const tdr_text_ops *ops, const uint8_t *text, uint64_t len,
                uint64_t *fail_offset) {
  uint64_t i = 0;
  while (i < len) {
    const uint64_t left = len - i;
    if (left >= kWideRun && ops->gate_scan(text + i, kWideRun) == 0) {
      i += kWideRun;
      continue;
    }
    const uint64_t stop = left >= kWideRun ? i + kWideRun : len;
    while (i < stop) {
      if (len - i >= 16) {
        uint64_t a, b;
        std::memcpy(&a, text + i, 8);
        std::memcpy(&b, text + i + 8, 8);
        if (((a | b) & 0x8080808080808080ull) == 0) {
          i += 16;
          continue;
        }
      }
      if (text[i] < 0x80) {
        i++;
        continue;
      }
      uint64_t bad;
      const uint64_t n = check_char(text, len, i, 0, &bad);
      if (n == 0) {
        if (fail_offset) *fail_offset = bad;
        return 0;
      }
      i += n;
    }
  }
  return 1;
}

} // namespace

int validate(const uint8_t *text, uint64_t len, uint64_t *fail_offset,
             int printable) {
  if (fail_offset) *fail_offset = 0;
  if (len == 0) return 1;
  if (text == nullptr) return 0;
  const tdr_text_ops *ops = tdr_text();
  if (!printable) return well_formed(ops, text, len, fail_offset);
  uint64_t i = 0;
  while (i < len) {
    const uint64_t left = len - i;
    if (left >= kGateRun && ops->gate_scan(text + i, kGateRun) == 0) {
      i += kGateRun;
      continue;
    }
    // Decode to the end of this window; a sequence may run past it, so the
    // next window can start up to three bytes later.
    const uint64_t stop = left >= kGateRun ? i + kGateRun : len;
    while (i < stop) {
      uint64_t bad;
      const uint64_t n = check_char(text, len, i, printable, &bad);
      if (n == 0) {
        if (fail_offset) *fail_offset = bad;
        return 0;
      }
      i += n;
    }
  }
  return 1;
}

namespace {

// The length of the character at text[i] when it is one that YAML allows
// only inside quoted scalars (DEL, the C1 controls other than NEL, U+FFFE,
// U+FFFF: JSON allows every non-C0 character in strings, and YAML 1.2 keeps
// that for JSON compatibility); 0 otherwise.
uint64_t quoted_only_len(const uint8_t *text, uint64_t len, uint64_t i) {
  const uint8_t c = text[i];
  if (c == 0x7F) return 1;
  if (c == 0xC2 && len - i >= 2 && text[i + 1] >= 0x80 && text[i + 1] <= 0x9F &&
      text[i + 1] != 0x85)
    return 2;
  if (c == 0xEF && len - i >= 3 && text[i + 1] == 0xBF && (text[i + 2] == 0xBE || text[i + 2] == 0xBF))
    return 3;
  return 0;
}

} // namespace

int validate_yaml(const uint8_t *text, uint64_t len, uint64_t *fail_offset,
                  uint64_t *quoted_only) {
  *quoted_only = UINT64_MAX;
  uint64_t i = 0;
  for (;;) {
    uint64_t bad = 0;
    if (validate(text + i, len - i, &bad, 1)) return 1;
    const uint64_t at = i + bad;
    const uint64_t n = quoted_only_len(text, len, at);
    if (n == 0) {
      if (fail_offset) *fail_offset = at;
      return 0;
    }
    if (*quoted_only == UINT64_MAX) *quoted_only = at;
    i = at + n;
  }
}

uint64_t next_quoted_only(const uint8_t *text, uint64_t len, uint64_t from) {
  // The text is known to pass validate_yaml: the printable check stops at
  // the next such character or not at all.
  if (from >= len) return UINT64_MAX;
  uint64_t bad = 0;
  if (validate(text + from, len - from, &bad, 1)) return UINT64_MAX;
  return from + bad;
}

uint64_t quoted_only_size(const uint8_t *text, uint64_t len, uint64_t at) {
  const uint64_t n = at < len ? quoted_only_len(text, len, at) : 0;
  return n ? n : 1;
}
