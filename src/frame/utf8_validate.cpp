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

int validate(const uint8_t *text, uint64_t len, uint64_t *fail_offset,
             int printable) {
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
