// The double-quoted scalar decoder shared by JSON strings and YAML
// double-quoted scalars (contract in scalar/json_scalar.h).
//
// The body is walked as alternating runs: a run of ordinary bytes is found
// with one search (memchr for the backslash when not folding, a SWAR search
// for backslash, LF and CR when folding) and appended with one copy; then
// the escape or line break that ended it is handled on its own. Decoded
// escapes are written as whole UTF-8 sequences, which is what lets a
// fixed-capacity buffer drop a sequence instead of splitting it; ordinary
// runs that do not fit such a buffer are copied one UTF-8 sequence at a
// time for the same reason.
#include <cstring>

#include "scalar/json_scalar.h"
#include "text/swar.h"

namespace {

// One write, made whole or not at all (the buffer grows when it has a pool;
// tdr_buf_put drops the write and sets `failed` when it cannot).
inline void put(tdr_buf *b, const void *bytes, uint64_t n) {
  if (n <= b->cap - b->len) {
    std::memcpy(b->data + b->len, bytes, n);
    b->len += n;
  } else {
    tdr_buf_put(b, bytes, n);
  }
}

inline void put1(tdr_buf *b, uint8_t byte) { put(b, &byte, 1); }

// Length of the UTF-8 sequence that starts s[0 .. n): its lead byte's
// length, cut short where continuation bytes stop. A stray continuation or
// invalid lead byte counts as one; validity is checked elsewhere, this only
// keeps sequences together.
inline uint64_t unit_len(const uint8_t *s, uint64_t n) {
  const uint8_t c = s[0];
  const uint64_t want = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : 1;
  uint64_t u = 1;
  while (u < want && u < n && (s[u] & 0xC0) == 0x80) u++;
  return u;
}

// Appends s[0 .. n) of ordinary input bytes.
void put_run(tdr_buf *b, const uint8_t *s, uint64_t n) {
  if (n <= b->cap - b->len) {
    std::memcpy(b->data + b->len, s, n);
    b->len += n;
  } else if (b->pool) {
    tdr_buf_put(b, s, n);
  } else {
    // Fixed capacity and the run does not fit: keep what fits, whole
    // sequences only.
    for (uint64_t i = 0; i < n;) {
      const uint64_t u = unit_len(s + i, n - i);
      put(b, s + i, u);
      i += u;
    }
  }
}

// Writes code point cp (at most 0x10FFFF, not a surrogate) as UTF-8.
inline void put_utf8(tdr_buf *b, uint32_t cp) {
  uint8_t u[4];
  uint64_t n;
  if (cp < 0x80) {
    u[0] = uint8_t(cp);
    n = 1;
  } else if (cp < 0x800) {
    u[0] = uint8_t(0xC0 | cp >> 6);
    u[1] = uint8_t(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    u[0] = uint8_t(0xE0 | cp >> 12);
    u[1] = uint8_t(0x80 | (cp >> 6 & 0x3F));
    u[2] = uint8_t(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    u[0] = uint8_t(0xF0 | cp >> 18);
    u[1] = uint8_t(0x80 | (cp >> 12 & 0x3F));
    u[2] = uint8_t(0x80 | (cp >> 6 & 0x3F));
    u[3] = uint8_t(0x80 | (cp & 0x3F));
    n = 4;
  }
  // With room for four bytes, one fixed-size store (bytes past the
  // sequence are beyond the buffer's length, so they do not count).
  if (b->cap - b->len >= 4) {
    std::memcpy(b->data + b->len, u, 4);
    b->len += n;
    return;
  }
  put(b, u, n);
}

constexpr uint32_t kReplacement = 0xFFFD;

// Escapes that stand for one byte: 0x100 | the byte; 0 for every other
// letter.
struct simple_table {
  uint16_t v[256];
};
constexpr simple_table make_simple() {
  simple_table t{};
  const struct {
    unsigned char letter, byte;
  } rows[] = {{'0', 0x00}, {'a', 0x07}, {'b', 0x08}, {'t', 0x09}, {'\t', 0x09},
              {'n', 0x0A}, {'v', 0x0B}, {'f', 0x0C}, {'r', 0x0D}, {'e', 0x1B},
              {' ', 0x20}, {'"', 0x22}, {'/', 0x2F}, {'\\', 0x5C}};
  for (const auto &r : rows) t.v[r.letter] = uint16_t(0x100 | r.byte);
  return t;
}
constinit const simple_table kSimple = make_simple();

// The value of n hex digits at p (inside the body), or -1.
inline int64_t hex_n(const uint8_t *p, unsigned n) {
  uint32_t v = 0;
  for (unsigned k = 0; k < n; k++) {
    const uint8_t d = tdr_json_hex.value[p[k]];
    if (d == 0xFF) return -1;
    v = v << 4 | d;
  }
  return v;
}

// First offset in [i, end) holding a byte that ends an ordinary run:
// backslash, and with folding LF and CR; end when there is none.
inline uint64_t next_special(const uint8_t *text, uint64_t i, uint64_t end, int fold) {
  if (!fold) {
    // Escapes often come in a row (text written as code point escapes): no
    // search then.
    if (text[i] == '\\') return i;
    const void *hit = std::memchr(text + i, '\\', end - i);
    return hit ? uint64_t(static_cast<const uint8_t *>(hit) - text) : end;
  }
  using namespace tdr_swar;
  while (end - i >= 8) {
    const uint64_t w = load(text + i);
    const uint64_t m = eq(w, rep('\\')) | eq2(w, rep('\n'), rep('\r'));
    if (m) return i + first(m);
    i += 8;
  }
  while (i < end && text[i] != '\\' && text[i] != '\n' && text[i] != '\r') i++;
  return i;
}

inline bool is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Folds the line breaks starting with the raw LF or CR at i. Returns the
// offset of the next content byte (or end).
uint64_t fold_breaks(const uint8_t *text, uint64_t i, uint64_t end, tdr_buf *b,
                     uint64_t mark) {
  uint64_t breaks = 0;
  while (i < end) {
    const uint8_t c = text[i];
    if (c == '\n') {
      breaks++;
      i++;
    } else if (c == '\r') {
      breaks++;
      i++;
      if (i < end && text[i] == '\n') i++;
    } else if (is_blank(c)) {
      i++;
    } else {
      break;
    }
  }
  while (b->len > mark && is_blank(b->data[b->len - 1])) b->len--;
  if (breaks == 1)
    put1(b, ' ');
  else
    for (uint64_t k = 1; k < breaks; k++) put1(b, '\n');
  return i;
}

} // namespace

uint32_t finish_double_body(const uint8_t *text, uint64_t start, uint64_t end, int fold,
                            tdr_buf *buffer) {
  tdr_buf *b = buffer;
  uint64_t mark = b->len; // never trim what the buffer held on entry
  uint64_t i = start;
  while (i < end) {
    const uint64_t j = next_special(text, i, end, fold);
    if (j > i) put_run(b, text + i, j - i);
    if (j >= end) break;
    i = j;
    if (text[i] != '\\') { // a raw break, folding
      i = fold_breaks(text, i, end, b, mark);
      continue;
    }
    if (end - i < 2) break; // a final lone backslash is dropped
    const uint8_t e = text[i + 1];
    // The common \u with four digits outside the surrogate range first;
    // the general branch below gives it the same reading.
    if (e == 'u' && end - i >= 6) {
      const int64_t v = hex_n(text + i + 2, 4);
      if (v >= 0 && (v < 0xD800 || v > 0xDFFF)) {
        put_utf8(b, uint32_t(v));
        i += 6;
        mark = b->len;
        continue;
      }
    }
    if (const uint16_t s = kSimple.v[e]) {
      put1(b, uint8_t(s));
      i += 2;
    } else if (e == 'N' || e == '_') {
      const uint8_t u[2] = {0xC2, uint8_t(e == 'N' ? 0x85 : 0xA0)};
      put(b, u, 2);
      i += 2;
    } else if (e == 'L' || e == 'P') {
      const uint8_t u[3] = {0xE2, 0x80, uint8_t(e == 'L' ? 0xA8 : 0xA9)};
      put(b, u, 3);
      i += 2;
    } else if (e == 'x' || e == 'u' || e == 'U') {
      const unsigned digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      const int64_t v = end - (i + 2) >= digits ? hex_n(text + i + 2, digits) : -1;
      if (v < 0) {
        // Missing or bad digits: the backslash and the letter go through
        // unchanged and the digits follow as ordinary bytes.
        put1(b, '\\');
        put1(b, e);
        i += 2;
      } else {
        uint32_t cp = uint32_t(v);
        i += 2 + digits;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          // Only \u high + \u low, adjacent, form a code point; every
          // other surrogate value stands alone and cannot be encoded.
          int64_t lo = -1;
          if (e == 'u' && cp <= 0xDBFF && end - i >= 6 && text[i] == '\\' &&
              text[i + 1] == 'u')
            lo = hex_n(text + i + 2, 4);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + uint32_t(lo - 0xDC00);
            i += 6;
          } else {
            cp = kReplacement;
          }
        } else if (cp > 0x10FFFF) {
          cp = kReplacement; // beyond Unicode: no well-formed encoding
        }
        put_utf8(b, cp);
      }
    } else if (e == '\n' || e == '\r') {
      // Escaped line break: the break and the indentation of the next line
      // disappear (folding or not). Folding, every empty line after it is
      // kept as a line feed: "a\<LF><LF>b" is "a<LF>b".
      i += 2;
      if (e == '\r' && i < end && text[i] == '\n') i++;
      while (i < end && is_blank(text[i])) i++;
      while (fold && i < end && (text[i] == '\n' || text[i] == '\r')) {
        if (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') i++;
        i++;
        put1(b, '\n');
        while (i < end && is_blank(text[i])) i++;
      }
    } else {
      // Unknown escape: copied through, the letter as a whole sequence.
      put1(b, '\\');
      const uint64_t u = unit_len(text + i + 1, end - (i + 1));
      put(b, text + i + 1, u);
      i += 1 + u;
    }
    mark = b->len;
  }
  return uint32_t(b->len);
}

uint32_t tdr_finish_double_into(const uint8_t *text, uint32_t start, uint32_t end,
                                uint8_t *out, uint32_t cap) {
  tdr_buf b;
  tdr_buf_init(&b, nullptr);
  b.data = out;
  b.cap = out ? cap : 0;
  if (end <= start) return 0;
  return finish_double_body(text, start, end, 0, &b);
}
