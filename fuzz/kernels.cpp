// Property: every slot of every kernel table this CPU can run gives exactly
// the result and the outputs of a naive byte-at-a-time reference written
// from the contracts, on the same bytes; and so the tables agree with each
// other. The tables are the portable one, the active one, and the vector
// one when the CPU can run it.
//
// Input layout: the first 8 bytes are parameters (three search bytes, the
// quote, a line position, a line-facts cap, and the stop set), the rest is
// the data. The data is copied into a block of exactly its size, so a read
// one byte before or after it is a heap overflow.
//
// fuzz-seeds: yaml-test-suite JSONTestSuite
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_util.h"
#include "text/text_ops.h"

namespace {

int64_t r_find(const uint8_t *d, uint64_t n, int b) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] == uint8_t(b)) return int64_t(i);
  return -1;
}
int64_t r_find3(const uint8_t *d, uint64_t n, int a, int b, int c) {
  for (uint64_t i = 0; i + 2 < n; i++)
    if (d[i] == uint8_t(a) && d[i + 1] == uint8_t(b) && d[i + 2] == uint8_t(c))
      return int64_t(i);
  return -1;
}
uint64_t r_count(const uint8_t *d, uint64_t n, int b) {
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; i++) k += d[i] == uint8_t(b);
  return k;
}
int64_t r_find_not(const uint8_t *d, uint64_t n, int b) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] != uint8_t(b)) return int64_t(i);
  return -1;
}
bool member(const tdr_stopset *s, uint8_t c) { return (s->bitmap[c >> 3] >> (c & 7)) & 1; }
int64_t r_stopset(const tdr_stopset *s, const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (member(s, d[i])) return int64_t(i);
  return -1;
}
int64_t r_quote(const uint8_t *d, uint64_t n, int quote, int *flag) {
  *flag = 0;
  uint8_t q = uint8_t(quote);
  for (uint64_t i = 0; i < n; i++) {
    if (q == '"' && d[i] == '\\') {
      *flag = 1;
      i++;
    } else if (q == '\'' && d[i] == '\'' && i + 1 < n && d[i + 1] == '\'') {
      *flag = 1;
      i++;
    } else if (d[i] == q) {
      return int64_t(i);
    }
  }
  return -1;
}
tdr_scan_stats r_stats(const uint8_t *d, uint64_t n) {
  tdr_scan_stats s{};
  for (uint64_t i = 0; i < n; i++) {
    uint8_t c = d[i];
    s.newlines += c == '\n';
    s.commas += c == ',';
    s.dashes += c == '-';
    s.colons += c == ':';
    s.brackets += c == '[';
    s.braces += c == '{';
    s.double_quotes += c == '"';
    s.single_quotes += c == '\'';
    s.pipes += c == '|';
    s.ampersands += c == '&';
    if (c >= 0x80) s.has_high = 1;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) s.has_control = 1;
  }
  return s;
}
int64_t r_qbc(const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] == '"' || d[i] == '\\' || d[i] < 0x20) return int64_t(i);
  return -1;
}
int r_gate(const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) {
    uint8_t c = d[i];
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))) return 1;
  }
  return 0;
}
tdr_line_facts r_facts(const uint8_t *d, uint64_t n, uint64_t pos) {
  uint64_t end = pos;
  while (end < n && d[end] != '\n' && d[end] != '\r') end++;
  uint64_t content = pos;
  while (content < end && d[content] == ' ') content++;
  uint64_t marker = content;
  while (marker < end && d[marker] != '#' && d[marker] != ':') marker++;
  return {uint32_t(end), uint32_t(content), uint32_t(marker), marker < end};
}
bool is_operator(uint8_t c) {
  return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}
tdr_json_chunk r_chunk(const uint8_t *d, uint64_t n) {
  tdr_json_chunk k{};
  for (uint64_t i = 0; i < n; i++) {
    uint32_t bit = 1u << i;
    uint8_t c = d[i];
    if (c == '"') k.quote |= bit;
    if (c == '\\') k.backslash |= bit;
    if (is_operator(c)) k.operator_ |= bit;
    if (c == '-' || (c >= '0' && c <= '9') || c == 'f' || c == 'n' || c == 't')
      k.scalar_start |= bit;
    if (c < 0x20) k.control |= bit;
    k.valid |= bit;
  }
  return k;
}

// Stage 1: a byte is escaped when an odd run of backslashes stands right
// before it, inside strings or not; unescaped quotes toggle the string
// state; operators outside strings and opening quotes are structural.
struct Stage1 {
  std::vector<uint32_t> positions;
  std::vector<tdr_json_block> blocks;
  int flags = 0;
  int outside = 1;
};
Stage1 r_stage1(const uint8_t *d, uint64_t n) {
  Stage1 r;
  r.blocks.resize((n + 63) / 64);
  bool in_string = false, escaped = false;
  for (uint64_t i = 0; i < n; i++) {
    uint8_t c = d[i];
    tdr_json_block &b = r.blocks[i / 64];
    uint64_t bit = 1ull << (i % 64);
    if (c == '"') b.quote |= bit;
    if (c == '\\') b.backslash |= bit;
    if (is_operator(c)) b.operator_ |= bit;
    if (c < 0x20) b.control |= bit;
    if (c == '\\') r.flags |= 2;
    bool structural = false;
    if (c == '"' && !escaped) {
      if (!in_string) structural = true;
      in_string = !in_string;
    } else if (is_operator(c) && !in_string) {
      structural = true;
    }
    if (c < 0x20 && in_string) r.flags |= 1;
    if (structural) {
      b.structural |= bit;
      r.positions.push_back(uint32_t(i));
    }
    escaped = c == '\\' && !escaped;
  }
  r.outside = !in_string;
  return r;
}

bool same_stats(const tdr_scan_stats &a, const tdr_scan_stats &b) {
  return a.newlines == b.newlines && a.commas == b.commas && a.dashes == b.dashes &&
         a.colons == b.colons && a.brackets == b.brackets && a.braces == b.braces &&
         a.double_quotes == b.double_quotes && a.single_quotes == b.single_quotes &&
         a.pipes == b.pipes && a.ampersands == b.ampersands && a.has_high == b.has_high &&
         a.has_control == b.has_control;
}
bool same_facts(const tdr_line_facts &a, const tdr_line_facts &b) {
  return a.line_end == b.line_end && a.content_start == b.content_start &&
         a.marker == b.marker && a.has_marker == b.has_marker;
}

// UTF-8 through code point values (see the contract of utf8_check for the
// offsets): the lead says how many continuation bytes follow, the value's
// bits down to the second byte tell overlong forms, surrogates and values
// above U+10FFFF. *start receives the offset of the character judged last.
int64_t r_utf8(const uint8_t *d, uint64_t n, uint64_t *start) {
  for (uint64_t i = 0; i < n;) {
    *start = i;
    const uint8_t c = d[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    const uint64_t more = c >= 0xC2 && c < 0xE0   ? 1
                          : c >= 0xE0 && c < 0xF0 ? 2
                          : c >= 0xF0 && c < 0xF5 ? 3
                                                  : 0;
    if (more == 0 || n - i <= more) return int64_t(i);
    if ((d[i + 1] & 0xC0) != 0x80) return int64_t(i + 1);
    const uint32_t top = ((c & (more == 2 ? 0x0Fu : 0x07u)) << 6) | (d[i + 1] & 0x3Fu);
    if (more == 2 && (top < 0x20 || (top >= 0x360 && top < 0x380))) return int64_t(i + 1);
    if (more == 3 && (top < 0x10 || top > 0x10F)) return int64_t(i + 1);
    for (uint64_t j = 2; j <= more; j++)
      if ((d[i + j] & 0xC0) != 0x80) return int64_t(i + j);
    i += more + 1;
  }
  return -1;
}

const tdr_stopset *const kStopsets[] = {&tdr_break_stopset, &tdr_plain_stop_block,
                                        &tdr_plain_stop_flow, &tdr_norm_break_leads};

void check_table(const char *name, const tdr_text_ops *ops, const uint8_t *p, const uint8_t *d,
                 uint64_t n) {
  const int b0 = p[0], b1 = p[1], b2 = p[2];
  const int quote = p[3] % 3 == 0 ? '"' : p[3] % 3 == 1 ? '\'' : p[3];
  const uint64_t pos = n ? p[4] % (n + 1) : 0;
  const tdr_stopset *set = kStopsets[p[6] % 4];

  FUZZ_CHECK(ops->contains(d, n, b0) == (r_find(d, n, b0) >= 0), "%s contains", name);
  FUZZ_CHECK(ops->find(d, n, b0) == r_find(d, n, b0), "%s find(%d)", name, b0);
  FUZZ_CHECK(ops->find3(d, n, b0, b1, b2) == r_find3(d, n, b0, b1, b2), "%s find3", name);
  // Searching for a byte the data holds, taken from the data's middle.
  if (n) {
    int mid = d[n / 2];
    FUZZ_CHECK(ops->find(d, n, mid) == r_find(d, n, mid), "%s find(mid)", name);
    if (n >= 3) {
      uint64_t at = (n - 3) * p[7] / 255;
      FUZZ_CHECK(ops->find3(d, n, d[at], d[at + 1], d[at + 2]) ==
                     r_find3(d, n, d[at], d[at + 1], d[at + 2]),
                 "%s find3 of present bytes", name);
    }
  }
  FUZZ_CHECK(ops->count_char(d, n, b0) == r_count(d, n, b0), "%s count_char", name);
  uint64_t c0 = 7, c1 = 7, c2 = 7;
  ops->count3(d, n, b0, b1, b2, &c0, &c1, &c2);
  FUZZ_CHECK(c0 == r_count(d, n, b0) && c1 == r_count(d, n, b1) && c2 == r_count(d, n, b2),
             "%s count3", name);
  {
    uint8_t *dst = static_cast<uint8_t *>(std::malloc(n + !n));
    c0 = c1 = c2 = 7;
    ops->copy_count3(dst, d, n, b0, b1, b2, &c0, &c1, &c2);
    FUZZ_CHECK(std::memcmp(dst, d, n) == 0, "%s copy_count3 copy", name);
    FUZZ_CHECK(c0 == r_count(d, n, b0) && c1 == r_count(d, n, b1) && c2 == r_count(d, n, b2),
               "%s copy_count3 counts", name);
    std::free(dst);
  }
  FUZZ_CHECK(ops->find_not(d, n, b0) == r_find_not(d, n, b0), "%s find_not", name);
  if (n)
    FUZZ_CHECK(ops->find_not(d, n, d[0]) == r_find_not(d, n, d[0]), "%s find_not(first)",
               name);
  FUZZ_CHECK(ops->stopset_find(set, d, n) == r_stopset(set, d, n), "%s stopset_find", name);
  int flag = 7, want_flag;
  int64_t q = ops->quote_scan(d, n, quote, &flag);
  int64_t want_q = r_quote(d, n, quote, &want_flag);
  FUZZ_CHECK(q == want_q && flag == want_flag,
             "%s quote_scan(%d) = %lld/%d, reference %lld/%d", name, quote, (long long)q, flag,
             (long long)want_q, want_flag);
  FUZZ_CHECK(ops->quote_scan(d, n, quote, nullptr) == want_q, "%s quote_scan(null)", name);
  tdr_scan_stats st;
  std::memset(&st, 0xA5, sizeof st);
  ops->scan_stats(d, n, &st);
  FUZZ_CHECK(same_stats(st, r_stats(d, n)), "%s scan_stats", name);
  FUZZ_CHECK(ops->qbc_find(d, n) == r_qbc(d, n), "%s qbc_find", name);
  FUZZ_CHECK(ops->gate_scan(d, n) == r_gate(d, n), "%s gate_scan", name);
  // UTF-8 on the data, and on its longest well-formed prefix (random bytes
  // fail early; the prefix makes the kernel walk to the end).
  uint64_t start = 0;
  const int64_t bad = r_utf8(d, n, &start);
  FUZZ_CHECK(ops->utf8_check(d, n) == bad, "%s utf8_check", name);
  if (bad >= 0) FUZZ_CHECK(ops->utf8_check(d, start) == -1, "%s utf8_check prefix", name);

  tdr_line_facts lf, want_lf = r_facts(d, n, pos);
  std::memset(&lf, 0xA5, sizeof lf);
  ops->line_facts(d, n, pos, &lf);
  FUZZ_CHECK(same_facts(lf, want_lf),
             "%s line_facts(pos %llu) = %u/%u/%u/%u, reference %u/%u/%u/%u", name,
             (unsigned long long)pos, lf.line_end, lf.content_start, lf.marker, lf.has_marker,
             want_lf.line_end, want_lf.content_start, want_lf.marker, want_lf.has_marker);

  for (uint64_t at = 0; at < n || at == 0; at += 32) {
    uint64_t m = n - at < 32 ? n - at : 32;
    tdr_json_chunk ch;
    std::memset(&ch, 0xA5, sizeof ch);
    FUZZ_CHECK(ops->json_chunk(&ch, d + at, m) == &ch, "%s json_chunk result", name);
    tdr_json_chunk want = r_chunk(d + at, m);
    FUZZ_CHECK(std::memcmp(&ch, &want, sizeof ch) == 0, "%s json_chunk at %llu", name,
               (unsigned long long)at);
    if (n == 0) break;
  }

  Stage1 want = r_stage1(d, n);
  std::vector<uint32_t> positions(n + 1, 0xA5A5A5A5u);
  uint64_t count = 77;
  int flags = 0;
  int outside = ops->json_stage1(d, n, positions.data(), &count, &flags);
  FUZZ_CHECK(outside == want.outside && flags == want.flags,
             "%s json_stage1 = %d flags %d, reference %d flags %d", name, outside, flags,
             want.outside, want.flags);
  FUZZ_CHECK(count == want.positions.size() &&
                 (count == 0 ||
                  std::memcmp(positions.data(), want.positions.data(), count * 4) == 0),
             "%s json_stage1 positions (%llu, reference %zu)", name, (unsigned long long)count,
             want.positions.size());
  std::vector<tdr_json_block> blocks(want.blocks.size() + 1);
  std::memset(blocks.data(), 0xA5, blocks.size() * sizeof(tdr_json_block));
  count = 77;
  flags = 0;
  outside = ops->json_stage1_masks(d, n, blocks.data(), &count, &flags);
  FUZZ_CHECK(outside == want.outside && flags == want.flags,
             "%s json_stage1_masks = %d flags %d", name, outside, flags);
  FUZZ_CHECK(count == want.blocks.size(), "%s json_stage1_masks count %llu", name,
             (unsigned long long)count);
  for (uint64_t i = 0; i < count; i++)
    FUZZ_CHECK(std::memcmp(&blocks[i], &want.blocks[i], sizeof(tdr_json_block)) == 0,
               "%s json_stage1_masks block %llu", name, (unsigned long long)i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  uint8_t p[8] = {'a', 'b', 'c', 0, 0, 128, 0, 0};
  size_t np = size < 8 ? size : 8;
  std::memcpy(p, input, np);
  const uint64_t n = size - np;
  uint8_t *d = static_cast<uint8_t *>(std::malloc(n + !n));
  std::memcpy(d, input + np, n);

  check_table("portable", &tdr_text_kernels_scalar, p, d, n);
  check_table("active", tdr_text(), p, d, n);
  if (tdr_cpu_avx2_ok(tdr_cpu_detect(&tdr_cpu_probe_hw)))
    check_table("avx2", &tdr_text_kernels_avx2, p, d, n);

  // The capped line-facts routine: either declines (no break within the cap
  // and more text beyond it) or agrees with the full kernel.
  const uint64_t pos = n ? p[4] % (n + 1) : 0;
  tdr_line_facts full, capped;
  tdr_text_line_facts_scalar(d, n, pos, &full);
  int rc = tdr_text_line_facts_capped(d, n, pos, p[5], &capped);
  uint64_t rest = n - pos;
  bool break_within = false;
  for (uint64_t i = pos; i < n && i < pos + p[5]; i++)
    if (d[i] == '\n' || d[i] == '\r') break_within = true;
  bool want_rc = break_within || p[5] >= rest;
  FUZZ_CHECK(rc == int(want_rc), "line_facts_capped(pos %llu, cap %u) = %d",
             (unsigned long long)pos, p[5], rc);
  if (rc) FUZZ_CHECK(same_facts(full, capped), "line_facts_capped differs");
  std::free(d);
  return 0;
}
