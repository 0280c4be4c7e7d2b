// The portable kernels and the portable kernel table.
//
// These are the reference for every slot: the vector table must return the
// same results and write the same outputs for every input. The searching
// kernels stop at the first hit; the counting ones read every byte. Each
// one behaves exactly like a plain byte-at-a-time loop; the techniques below
// only let uninteresting bytes go by faster:
//
//  - searches and counts of fixed bytes test eight bytes at a time with the
//    exact SWAR tests of text/swar.h;
//  - stopset_find tests the bitmap directly for the first 64 bytes (most
//    plain scalars end there) and then spreads it into a byte table;
//  - scan_stats counts through a 256-entry class table into a histogram.
//
// Words are loaded only where they lie wholly inside the buffer and the last
// 0-7 bytes are finished one at a time, so no kernel reads past `len`.
#include <cstring>

#include "text/swar.h"
#include "text/text_ops.h"

using namespace tdr_swar;

namespace {

// Counts that are accumulated in byte lanes must be folded before a lane can
// overflow: at most 255 words (2040 bytes) per round.
constexpr uint64_t kRoundBytes = 255 * 8;

inline bool is_member(const tdr_stopset *set, uint8_t c) {
  return (set->bitmap[c >> 3] >> (c & 7)) & 1;
}

// Control bytes as scan_stats counts them: 0x00-0x1F other than TAB, LF,
// CR, and 0x7F.
constexpr bool is_control(uint8_t c) {
  return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Bytes outside printable ASCII, TAB, LF and CR.
inline bool is_gated(uint8_t c) {
  return c >= 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
}

} // namespace

int tdr_text_contains_scalar(const uint8_t *data, uint64_t len, int byte) {
  return tdr_text_find_scalar(data, len, byte) >= 0;
}

int64_t tdr_text_find_scalar(const uint8_t *data, uint64_t len, int byte) {
  const uint8_t b = uint8_t(byte);
  const uint64_t v = rep(b);
  uint64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t m = eq(load(data + i), v);
    if (m) return int64_t(i + first(m));
  }
  for (; i < len; i++)
    if (data[i] == b) return int64_t(i);
  return -1;
}

int64_t tdr_text_find3_scalar(const uint8_t *data, uint64_t len, int b0, int b1, int b2) {
  if (len < 3) return -1;
  const uint8_t c0 = uint8_t(b0), c1 = uint8_t(b1), c2 = uint8_t(b2);
  const uint64_t last = len - 3; // highest start that fits
  const uint64_t v0 = rep(c0);
  uint64_t i = 0;
  // Words of candidate first bytes; each candidate j is checked only when
  // j <= last, so data[j + 2] is inside the buffer.
  for (; i + 8 <= len; i += 8) {
    uint64_t m = eq(load(data + i), v0);
    while (m) {
      const uint64_t j = i + first(m);
      if (j > last) return -1;
      if (data[j + 1] == c1 && data[j + 2] == c2) return int64_t(j);
      m &= m - 1;
    }
  }
  for (; i <= last; i++)
    if (data[i] == c0 && data[i + 1] == c1 && data[i + 2] == c2) return int64_t(i);
  return -1;
}

uint64_t tdr_text_count_char_scalar(const uint8_t *data, uint64_t len, int byte) {
  const uint8_t b = uint8_t(byte);
  const uint64_t v = rep(b);
  uint64_t total = 0, i = 0;
  while (len - i >= 8) {
    const uint64_t end = i +
                         ((len - i) < kRoundBytes ? ((len - i) & ~uint64_t(7)) : kRoundBytes);
    uint64_t lanes = 0;
    for (; i < end; i += 8) lanes += eq(load(data + i), v) >> 7;
    total += fold(lanes);
  }
  for (; i < len; i++) total += data[i] == b;
  return total;
}

void tdr_text_count3_scalar(const uint8_t *data, uint64_t len, int b0, int b1, int b2,
                            uint64_t *out0, uint64_t *out1, uint64_t *out2) {
  const uint8_t c0 = uint8_t(b0), c1 = uint8_t(b1), c2 = uint8_t(b2);
  const uint64_t v0 = rep(c0), v1 = rep(c1), v2 = rep(c2);
  uint64_t n0 = 0, n1 = 0, n2 = 0, i = 0;
  while (len - i >= 8) {
    const uint64_t end = i +
                         ((len - i) < kRoundBytes ? ((len - i) & ~uint64_t(7)) : kRoundBytes);
    uint64_t l0 = 0, l1 = 0, l2 = 0;
    for (; i < end; i += 8) {
      const uint64_t w = load(data + i);
      l0 += eq(w, v0) >> 7;
      l1 += eq(w, v1) >> 7;
      l2 += eq(w, v2) >> 7;
    }
    n0 += fold(l0);
    n1 += fold(l1);
    n2 += fold(l2);
  }
  for (; i < len; i++) {
    n0 += data[i] == c0;
    n1 += data[i] == c1;
    n2 += data[i] == c2;
  }
  *out0 = n0;
  *out1 = n1;
  *out2 = n2;
}

void tdr_text_copy_count3_scalar(uint8_t *dst, const uint8_t *src, uint64_t len, int b0,
                                 int b1, int b2, uint64_t *out0, uint64_t *out1,
                                 uint64_t *out2) {
  if (len) std::memcpy(dst, src, len);
  tdr_text_count3_scalar(dst, len, b0, b1, b2, out0, out1, out2);
}

int64_t tdr_text_find_not_scalar(const uint8_t *data, uint64_t len, int byte) {
  const uint8_t b = uint8_t(byte);
  const uint64_t v = rep(b);
  uint64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t m = nonzero(load(data + i) ^ v) & k80;
    if (m) return int64_t(i + first(m));
  }
  for (; i < len; i++)
    if (data[i] != b) return int64_t(i);
  return -1;
}

namespace {

// kSpread.bytes[b][k] is bit k of b: one bitmap byte spread over eight
// table bytes.
struct Spread {
  uint8_t bytes[256][8];
};
consteval Spread make_spread() {
  Spread s{};
  for (int b = 0; b < 256; b++)
    for (int k = 0; k < 8; k++) s.bytes[b][k] = uint8_t((b >> k) & 1);
  return s;
}
constexpr Spread kSpread = make_spread();

// Bytes scanned with the bitmap before a byte table is built.
constexpr uint64_t kStopsetHead = 64;

} // namespace

int64_t tdr_text_stopset_find_scalar(const tdr_stopset *set, const uint8_t *data,
                                     uint64_t len) {
  // Most plain scalars stop within a few dozen bytes: test them against the
  // bitmap directly, four bytes per branch.
  const uint64_t head = len < kStopsetHead ? len : kStopsetHead;
  uint64_t i = 0;
  for (; i + 4 <= head; i += 4) {
    if (is_member(set, data[i]) | is_member(set, data[i + 1]) | is_member(set, data[i + 2]) |
        is_member(set, data[i + 3]))
      break;
  }
  for (; i < head; i++)
    if (is_member(set, data[i])) return int64_t(i);
  if (i == len) return -1;
  // A long run: spread the bitmap into a 256-byte table (32 loads and
  // stores) so each byte costs one load instead of a shift by a variable
  // count, and test eight bytes per branch.
  uint8_t member[256];
  for (int k = 0; k < 32; k++) std::memcpy(member + 8 * k, kSpread.bytes[set->bitmap[k]], 8);
  for (; i + 8 <= len; i += 8) {
    if (member[data[i]] | member[data[i + 1]] | member[data[i + 2]] | member[data[i + 3]] |
        member[data[i + 4]] | member[data[i + 5]] | member[data[i + 6]] | member[data[i + 7]])
      break;
  }
  for (; i < len; i++)
    if (member[data[i]]) return int64_t(i);
  return -1;
}

int64_t tdr_text_quote_scan_scalar(const uint8_t *data, uint64_t len, int quote,
                                   int *out_flag) {
  const uint8_t q = uint8_t(quote);
  int flag = 0;
  int64_t result = -1;
  uint64_t i = 0;
  if (q == '"') {
    const uint64_t vq = rep('"'), vb = rep('\\');
    while (i < len) {
      if (len - i >= 8) {
        const uint64_t m = eq2(load(data + i), vq, vb);
        if (!m) {
          i += 8;
          continue;
        }
        i += first(m);
      } else if (data[i] != '"' && data[i] != '\\') {
        i++;
        continue;
      }
      if (data[i] == '"') {
        result = int64_t(i);
        break;
      }
      flag = 1; // a backslash passes over the next byte, even over the end
      i += 2;
    }
  } else if (q == '\'') {
    const uint64_t vq = rep('\'');
    while (i < len) {
      if (len - i >= 8) {
        const uint64_t m = eq(load(data + i), vq);
        if (!m) {
          i += 8;
          continue;
        }
        i += first(m);
      } else if (data[i] != '\'') {
        i++;
        continue;
      }
      if (i + 1 < len && data[i + 1] == '\'') {
        flag = 1; // '' stands for one quote
        i += 2;
        continue;
      }
      result = int64_t(i);
      break;
    }
  } else {
    result = tdr_text_find_scalar(data, len, q);
  }
  if (out_flag) *out_flag = flag;
  return result;
}

namespace {

// Classes for scan_stats: 1-10 the counted bytes in record order, 11 bytes
// of 0x80 and above, 12 control bytes, 0 everything else.
struct StatClasses {
  uint8_t of[256];
};
consteval StatClasses make_stat_classes() {
  StatClasses t{};
  const char counted[] = "\n,-:[{\"'|&";
  for (int k = 0; k < 10; k++) t.of[uint8_t(counted[k])] = uint8_t(k + 1);
  for (int c = 0; c < 256; c++) {
    if (c >= 0x80)
      t.of[c] = 11;
    else if (is_control(uint8_t(c)))
      t.of[c] = 12;
  }
  return t;
}
constexpr StatClasses kStatClasses = make_stat_classes();

} // namespace

void tdr_text_scan_stats_scalar(const uint8_t *data, uint64_t len, tdr_scan_stats *out) {
  tdr_scan_stats s{};
  if (data == nullptr) len = 0;
  // One histogram of byte classes, kept four times over so that runs of the
  // same byte do not wait on one counter's previous increment. 32-bit
  // counters are flushed every 2^30 bytes, long before they could wrap.
  uint32_t hist[4][16];
  uint64_t i = 0;
  while (i < len) {
    std::memset(hist, 0, sizeof hist);
    const uint64_t end = len - i > (uint64_t(1) << 30) ? i + (uint64_t(1) << 30) : len;
    for (; i + 4 <= end; i += 4) {
      hist[0][kStatClasses.of[data[i]]]++;
      hist[1][kStatClasses.of[data[i + 1]]]++;
      hist[2][kStatClasses.of[data[i + 2]]]++;
      hist[3][kStatClasses.of[data[i + 3]]]++;
    }
    for (; i < end; i++) hist[0][kStatClasses.of[data[i]]]++;
    uint64_t n[13];
    for (int k = 0; k < 13; k++)
      n[k] = uint64_t(hist[0][k]) + hist[1][k] + hist[2][k] + hist[3][k];
    s.newlines += n[1];
    s.commas += n[2];
    s.dashes += n[3];
    s.colons += n[4];
    s.brackets += n[5];
    s.braces += n[6];
    s.double_quotes += n[7];
    s.single_quotes += n[8];
    s.pipes += n[9];
    s.ampersands += n[10];
    if (n[11]) s.has_high = 1;
    if (n[12]) s.has_control = 1;
  }
  *out = s;
}

int64_t tdr_text_qbc_find_scalar(const uint8_t *data, uint64_t len) {
  const uint64_t vq = rep('"'), vb = rep('\\');
  uint64_t i = 0;
  for (; i + 8 <= len; i += 8) {
    const uint64_t w = load(data + i);
    const uint64_t m = eq2(w, vq, vb) | below20(w);
    if (m) return int64_t(i + first(m));
  }
  for (; i < len; i++)
    if (data[i] == '"' || data[i] == '\\' || data[i] < 0x20) return int64_t(i);
  return -1;
}

int tdr_text_gate_scan_scalar(const uint8_t *data, uint64_t len) {
  const uint64_t vtab = rep('\t'), vlf = rep('\n'), vcr = rep('\r');
  uint64_t i = 0;
  // Two words per branch: this runs over whole inputs, which are almost
  // always clean.
  for (; i + 16 <= len; i += 16) {
    const uint64_t a = load(data + i), b = load(data + i + 8);
    const uint64_t bad = from7f(a) | from7f(b) |
                         (below20(a) & ~(eq2(a, vtab, vlf) | eq(a, vcr))) |
                         (below20(b) & ~(eq2(b, vtab, vlf) | eq(b, vcr)));
    if (bad) return 1;
  }
  for (; i < len; i++)
    if (is_gated(data[i])) return 1;
  return 0;
}

int tdr_text_line_facts_capped(const uint8_t *data, uint64_t len, uint64_t pos, uint64_t cap,
                               tdr_line_facts *out) {
  const uint64_t rest = pos < len ? len - pos : 0;
  const uint64_t n = cap < rest ? cap : rest;
  const uint8_t *p = rest ? data + pos : data;
  const uint64_t vlf = rep('\n'), vcr = rep('\r'), vsp = rep(' ');
  const uint64_t vhash = rep('#'), vcolon = rep(':');
  uint64_t line_end = n, content = UINT64_MAX, marker = UINT64_MAX;
  uint64_t off = 0;
  for (; off < n; off += 8) {
    uint64_t w, valid;
    if (n - off >= 8) {
      w = load(p + off);
      valid = k80;
    } else {
      // Zero padding is masked out below, so it is never content, a break
      // or a marker.
      w = load_partial(p + off, n - off);
      valid = k80 & ((uint64_t(1) << (8 * (n - off))) - 1);
    }
    const uint64_t eol = eq2(w, vlf, vcr) & valid;
    // The bytes before the first break: every bit below the break's bit 7.
    const uint64_t lim = eol ? valid & ((eol & (0 - eol)) - 1) : valid;
    if (content == UINT64_MAX) {
      const uint64_t c = ~eq(w, vsp) & lim;
      if (c) content = off + first(c);
    }
    // Bytes before the content start in this word are spaces, so no marker
    // can precede it.
    if (content != UINT64_MAX && marker == UINT64_MAX) {
      const uint64_t m = eq2(w, vhash, vcolon) & lim;
      if (m) marker = off + first(m);
    }
    if (eol) {
      line_end = off + first(eol);
      break;
    }
  }
  if (off >= n && cap < rest) return 0; // the line may go on past the cap
  out->line_end = uint32_t(pos + line_end);
  out->content_start = uint32_t(pos + (content == UINT64_MAX ? line_end : content));
  out->has_marker = marker != UINT64_MAX;
  out->marker = uint32_t(pos + (marker == UINT64_MAX ? line_end : marker));
  return 1;
}

void tdr_text_line_facts_scalar(const uint8_t *data, uint64_t len, uint64_t pos,
                                tdr_line_facts *out) {
  tdr_text_line_facts_capped(data, len, pos, UINT64_MAX, out);
}

constinit const tdr_text_ops tdr_text_kernels_scalar = {
    tdr_text_contains_scalar,     tdr_text_find_scalar,         tdr_text_find3_scalar,
    tdr_text_count_char_scalar,   tdr_text_count3_scalar,       tdr_text_copy_count3_scalar,
    tdr_text_find_not_scalar,     tdr_text_stopset_find_scalar, tdr_text_quote_scan_scalar,
    tdr_text_scan_stats_scalar,   tdr_text_qbc_find_scalar,     tdr_text_gate_scan_scalar,
    tdr_text_line_facts_scalar,   tdr_text_json_chunk_scalar,   tdr_json_stage1_scalar,
    tdr_json_stage1_masks_scalar, tdr_text_utf8_check_scalar,
};
