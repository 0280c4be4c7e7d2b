// JSON string recognition: find the closing quote, check every escape.
//
// Two speeds. Most strings in real documents are short keys and values, so
// the first eight bytes after the opening quote are tested in one word: if
// the first quote, backslash or control byte among them is a quote, the
// string is settled with no call at all. Otherwise the scan jumps from one
// such byte to the next, checking each escape it lands on: eight bytes in
// one word again, then the qbc_find kernel (vectorised when the CPU allows)
// for the rest of a longer run.
//
// Surrogate escapes must come as a high-low pair; a lone one is rejected
// even though the RFC grammar admits it, because no UTF-8 text can hold it.
#include "scalar/json_scalar.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace {

// Bytes of w that end or interrupt a fast string: '"', backslash, < 0x20.
inline uint64_t qbc_mask(uint64_t w) {
  using namespace tdr_swar;
  return eq2(w, rep('"'), rep('\\')) | below20(w);
}

inline bool is_qbc(uint8_t c) { return c == '"' || c == '\\' || c < 0x20; }

// Offset of the first quote, backslash or control byte at or after p, or
// -1. The next eight bytes are tested in one word first, which settles
// short strings and the short gaps between escapes without a call; only a
// longer run goes to the kernel. Fewer than eight bytes before len are
// looked at one by one, never with a wider load.
inline int64_t next_qbc(const uint8_t *text, uint64_t len, uint64_t p) {
  if (len - p < 8) {
    for (; p < len; p++)
      if (is_qbc(text[p])) return int64_t(p);
    return -1;
  }
  const uint64_t m = qbc_mask(tdr_swar::load(text + p));
  if (m) return int64_t(p + tdr_swar::first(m));
  p += 8;
  const int64_t i = tdr_text()->qbc_find(text + p, len - p);
  return i < 0 ? -1 : int64_t(p) + i;
}

} // namespace

int tdr_json_string(const uint8_t *text, uint64_t len, uint64_t *pos, uint64_t *close,
                    int *has_escape) {
  const uint64_t open = *pos;
  if (open >= len) return 0;
  uint64_t p = open + 1;
  bool escaped = false;
  for (;;) {
    const int64_t at = next_qbc(text, len, p);
    if (at < 0) return 0; // unterminated
    const uint8_t c = text[at];
    if (c == '"') {
      if (close) *close = uint64_t(at);
      if (has_escape) *has_escape = escaped ? 1 : 0;
      *pos = uint64_t(at) + 1;
      return 1;
    }
    if (c != '\\') return 0; // raw control byte (TAB, LF and CR included)
    p = tdr_json_escape_end(text, len, uint64_t(at));
    if (!p) return 0;
    escaped = true;
  }
}
