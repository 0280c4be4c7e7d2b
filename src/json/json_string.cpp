// JSON string recognition: find the closing quote, check every escape.
//
// Two speeds. Most strings in real documents are short keys and values, so
// the first eight bytes after the opening quote are tested in one word: if
// the first quote, backslash or control byte among them is a quote, the
// string is settled with no call at all. Otherwise the scan jumps from one
// such byte to the next with the qbc_find kernel (vectorised when the CPU
// allows), checking each escape it lands on.
//
// Surrogate escapes must come as a high-low pair; a lone one is rejected
// even though the RFC grammar admits it, because no UTF-8 text can hold it.
#include "json/json_scalar.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace {

// Hex digit values; 0xFF marks a byte that is not a hex digit.
struct hex_table {
  uint8_t v[256];
};
constexpr hex_table make_hex() {
  hex_table t{};
  for (int i = 0; i < 256; i++) t.v[i] = 0xFF;
  for (int i = 0; i < 10; i++) t.v['0' + i] = uint8_t(i);
  for (int i = 0; i < 6; i++) t.v['a' + i] = t.v['A' + i] = uint8_t(10 + i);
  return t;
}
constinit const hex_table kHex = make_hex();

// The value of four hex digits at p (inside the buffer), or -1.
inline int32_t hex4(const uint8_t *p) {
  const uint32_t a = kHex.v[p[0]], b = kHex.v[p[1]], c = kHex.v[p[2]], d = kHex.v[p[3]];
  if ((a | b | c | d) & 0x80) return -1;
  return int32_t(a << 12 | b << 8 | c << 4 | d);
}

// Bytes of w that end or interrupt a fast string: '"', backslash, < 0x20.
inline uint64_t qbc_mask(uint64_t w) {
  using namespace tdr_swar;
  return eq2(w, rep('"'), rep('\\')) | below20(w);
}

// The escape whose backslash is at b (b < len). Returns the offset after it,
// or 0 when it is invalid (an escape is never at offset 0, after the quote).
inline uint64_t check_escape(const uint8_t *text, uint64_t len, uint64_t b) {
  if (len - b < 2) return 0;
  switch (text[b + 1]) {
  case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
    return b + 2;
  case 'u': break;
  default: return 0;
  }
  if (len - b < 6) return 0;
  const int32_t u = hex4(text + b + 2);
  if (u < 0 || (u >= 0xDC00 && u <= 0xDFFF)) return 0; // bad digit, lone low
  if (u < 0xD800 || u > 0xDBFF) return b + 6;
  // A high surrogate needs its low partner at once, and at least one byte
  // after the pair (the closing quote must still come).
  if (len - b < 13 || text[b + 6] != '\\' || text[b + 7] != 'u') return 0;
  const int32_t lo = hex4(text + b + 8);
  if (lo < 0xDC00 || lo > 0xDFFF) return 0;
  return b + 12;
}

} // namespace

int tdr_json_string(const uint8_t *text, uint64_t len, uint64_t *pos, uint64_t *close,
                    int *has_escape) {
  const uint64_t open = *pos;
  if (open >= len) return 0;
  uint64_t p = open + 1;

  // Fast path over the first eight bytes, as one word when eight whole bytes
  // remain and byte by byte otherwise (never loading past len).
  uint64_t hit;
  if (len - p >= 8) {
    const uint64_t m = qbc_mask(tdr_swar::load(text + p));
    hit = m ? p + tdr_swar::first(m) : len;
    if (!m) p += 8; // nothing special in these eight: resume after them
  } else {
    hit = p;
    while (hit < len && text[hit] != '"' && text[hit] != '\\' && text[hit] >= 0x20) hit++;
  }
  if (hit < len && text[hit] == '"') {
    if (close) *close = hit;
    if (has_escape) *has_escape = 0;
    *pos = hit + 1;
    return 1;
  }
  // The scan below starts on the first special byte when the fast path saw
  // one (a backslash or a control byte), or on the byte after the window.
  if (hit < len) p = hit;

  const tdr_text_ops *ops = tdr_text();
  bool escaped = false;
  for (;;) {
    const int64_t i = ops->qbc_find(text + p, len - p);
    if (i < 0) return 0; // unterminated
    const uint64_t at = p + uint64_t(i);
    const uint8_t c = text[at];
    if (c == '"') {
      if (close) *close = at;
      if (has_escape) *has_escape = escaped ? 1 : 0;
      *pos = at + 1;
      return 1;
    }
    if (c != '\\') return 0; // raw control byte (TAB, LF and CR included)
    p = check_escape(text, len, at);
    if (!p) return 0;
    escaped = true;
  }
}
