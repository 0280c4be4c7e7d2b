// UTF-8 well-formedness and YAML's printable set.
//
// Well-formedness alone, the check of JSON text, is one call of the
// utf8_check kernel. With the printable set the walk alternates two modes:
// at each position it first offers the next 32 bytes to the gate_scan
// kernel; when the kernel finds nothing outside TAB, LF, CR and 0x20..0x7E
// the whole run is skipped. Otherwise the same 32 bytes (or whatever is
// left) are decoded one character at a time (text/utf8_char.h), and the
// gate is tried again afterwards. Clean ASCII therefore costs one vector
// pass, and one bad byte only costs a byte-wise check of its own window.
#include "frame/encoding.h"

#include "text/text_ops.h"
#include "text/utf8_char.h"

namespace {

constexpr uint64_t kGateRun = 32;

} // namespace

int validate(const uint8_t *text, uint64_t len, uint64_t *fail_offset, int printable) {
  if (fail_offset) *fail_offset = 0;
  if (len == 0) return 1;
  if (text == nullptr) return 0;
  const tdr_text_ops *ops = tdr_text();
  if (!printable) {
    const int64_t bad = ops->utf8_check(text, len);
    if (bad < 0) return 1;
    if (fail_offset) *fail_offset = static_cast<uint64_t>(bad);
    return 0;
  }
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
      const uint64_t n = tdr_utf8_char(text, len, i, printable, &bad);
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
  if (c == 0xEF && len - i >= 3 && text[i + 1] == 0xBF &&
      (text[i + 2] == 0xBE || text[i + 2] == 0xBF))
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
    // The failure is a character of its own only when the bytes before it
    // are whole characters: a lead byte followed by an out-of-range byte is
    // reported at that byte (E2 7F fails at the 7F), which must not pass as
    // a DEL. The pieces checked again are disjoint, so this stays linear.
    const uint64_t n =
        at == i || validate(text + i, at - i, nullptr, 1) ? quoted_only_len(text, len, at) : 0;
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
