// Naive byte-by-byte references for every kernel slot, written straight
// from the contracts, plus a buffer whose end (or start) touches an
// inaccessible page so that any read outside [data, data + len) faults.
#ifndef TANDREL_TESTS_TEXT_KERNEL_REFERENCE_H
#define TANDREL_TESTS_TEXT_KERNEL_REFERENCE_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "text/text_ops.h"

namespace ref {

inline int64_t find(const uint8_t *d, uint64_t n, int b) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] == uint8_t(b)) return int64_t(i);
  return -1;
}
inline int64_t find3(const uint8_t *d, uint64_t n, int a, int b, int c) {
  for (uint64_t i = 0; i + 2 < n; i++)
    if (d[i] == uint8_t(a) && d[i + 1] == uint8_t(b) && d[i + 2] == uint8_t(c))
      return int64_t(i);
  return -1;
}
inline uint64_t count(const uint8_t *d, uint64_t n, int b) {
  uint64_t k = 0;
  for (uint64_t i = 0; i < n; i++) k += d[i] == uint8_t(b);
  return k;
}
inline int64_t find_not(const uint8_t *d, uint64_t n, int b) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] != uint8_t(b)) return int64_t(i);
  return -1;
}
inline int64_t stopset_find(const tdr_stopset *s, const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if ((s->bitmap[d[i] >> 3] >> (d[i] & 7)) & 1) return int64_t(i);
  return -1;
}
inline int64_t quote_scan(const uint8_t *d, uint64_t n, int quote, int *flag) {
  *flag = 0;
  const uint8_t q = uint8_t(quote);
  for (uint64_t i = 0; i < n; i++) {
    if (q == '"' && d[i] == '\\') {
      *flag = 1;
      i++;
      continue;
    }
    if (q == '\'' && d[i] == '\'' && i + 1 < n && d[i + 1] == '\'') {
      *flag = 1;
      i++;
      continue;
    }
    if (d[i] == q) return int64_t(i);
  }
  return -1;
}
inline tdr_scan_stats scan_stats(const uint8_t *d, uint64_t n) {
  tdr_scan_stats s;
  std::memset(&s, 0, sizeof s);
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t c = d[i];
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
    if (c == 0x7F || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) s.has_control = 1;
  }
  return s;
}
inline int64_t qbc_find(const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (d[i] == '"' || d[i] == '\\' || d[i] < 0x20) return int64_t(i);
  return -1;
}
inline int gate_scan(const uint8_t *d, uint64_t n) {
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t c = d[i];
    if (!(c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))) return 1;
  }
  return 0;
}
inline tdr_line_facts line_facts(const uint8_t *d, uint64_t n, uint64_t pos) {
  uint64_t end = pos;
  while (end < n && d[end] != '\n' && d[end] != '\r') end++;
  uint64_t content = pos;
  while (content < end && d[content] == ' ') content++;
  uint64_t marker = content;
  while (marker < end && d[marker] != '#' && d[marker] != ':') marker++;
  tdr_line_facts f;
  f.line_end = uint32_t(end);
  f.content_start = uint32_t(content);
  f.has_marker = marker < end;
  f.marker = uint32_t(marker);
  return f;
}
// Returns 0 when the capped routine must decline, else 1 with *out filled.
inline int line_facts_capped(const uint8_t *d, uint64_t n, uint64_t pos, uint64_t cap,
                             tdr_line_facts *out) {
  const uint64_t rest = n - pos;
  if (cap < rest) {
    bool has_break = false;
    for (uint64_t i = pos; i < pos + cap; i++) has_break |= d[i] == '\n' || d[i] == '\r';
    if (!has_break) return 0;
  }
  *out = line_facts(d, n, pos);
  return 1;
}
inline tdr_json_chunk json_chunk(const uint8_t *d, uint64_t n) {
  tdr_json_chunk c;
  std::memset(&c, 0, sizeof c);
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t b = d[i];
    const uint32_t bit = uint32_t(1) << i;
    if (b == '"') c.quote |= bit;
    if (b == '\\') c.backslash |= bit;
    if (std::strchr(",:[]{}", b) && b) c.operator_ |= bit;
    if (std::strchr("-0123456789fnt", b) && b) c.scalar_start |= bit;
    if (b < 0x20) c.control |= bit;
    c.valid |= bit;
  }
  return c;
}

// Stage 1 as a byte-at-a-time state machine. Backslashes escape the next
// byte everywhere (inside strings or not), as the mask arithmetic does.
struct Stage1 {
  std::vector<uint32_t> positions;
  int flags = 0;
  int closed = 1;
};
inline Stage1 stage1(const uint8_t *d, uint64_t n) {
  Stage1 r;
  bool escape_next = false, in_string = false;
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t c = d[i];
    const bool escaped = escape_next;
    escape_next = c == '\\' && !escaped;
    if (c == '\\') r.flags |= 2;
    const bool quote = c == '"' && !escaped;
    if (!in_string) {
      if (quote) {
        r.positions.push_back(uint32_t(i));
        in_string = true;
      } else if (c && std::strchr(",:[]{}", c)) {
        r.positions.push_back(uint32_t(i));
      }
    } else {
      if (quote)
        in_string = false;
      else if (c < 0x20)
        r.flags |= 1;
    }
  }
  r.closed = !in_string;
  return r;
}

// UTF-8 judged through code point values: a character's lead byte says how
// many continuation bytes follow; the value so far, after the second byte,
// is what tells an overlong form, a surrogate or a value above U+10FFFF.
// Offsets as the contract gives them: the lead for a bad lead or a cut
// sequence, otherwise the first continuation byte that cannot be.
inline int64_t utf8_check(const uint8_t *d, uint64_t n) {
  uint64_t i = 0;
  while (i < n) {
    const uint8_t c = d[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    uint64_t more;
    if (c >= 0xC2 && c < 0xE0)
      more = 1;
    else if (c >= 0xE0 && c < 0xF0)
      more = 2;
    else if (c >= 0xF0 && c < 0xF5)
      more = 3;
    else
      return int64_t(i); // C0, C1 (always overlong), F5.., continuation
    if (n - i <= more) return int64_t(i);
    if ((d[i + 1] & 0xC0) != 0x80) return int64_t(i + 1);
    // The value's bits down to the second byte's six.
    const uint32_t top = more == 2 ? ((c & 0x0Fu) << 6) | (d[i + 1] & 0x3Fu)
                                   : ((c & 0x07u) << 6) | (d[i + 1] & 0x3Fu);
    if (more == 2 && (top < 0x20 || (top >= 0x360 && top < 0x380))) return int64_t(i + 1);
    if (more == 3 && (top < 0x10 || top > 0x10F)) return int64_t(i + 1);
    for (uint64_t j = 2; j <= more; j++)
      if ((d[i + j] & 0xC0) != 0x80) return int64_t(i + j);
    i += more + 1;
  }
  return -1;
}

} // namespace ref

// A read-write region with an inaccessible page on each side. tail(len)
// places a buffer of len bytes so that it ends where the back guard starts;
// head() starts right after the front guard.
class GuardedRegion {
public:
  explicit GuardedRegion(size_t bytes) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    usable_ = (bytes + page_ - 1) / page_ * page_;
    void *m = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_, page_, PROT_NONE) != 0 ||
        mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0)
      std::abort();
  }
  ~GuardedRegion() { munmap(base_, usable_ + 2 * page_); }
  GuardedRegion(const GuardedRegion &) = delete;
  GuardedRegion &operator=(const GuardedRegion &) = delete;

  uint8_t *head() { return base_ + page_; }
  uint8_t *tail(size_t len) { return base_ + page_ + usable_ - len; }
  size_t capacity() const { return usable_; }

private:
  uint8_t *base_ = nullptr;
  size_t page_ = 0, usable_ = 0;
};

#endif
