// NEL, LS and PS to LF.
//
// The three breaks all start with 0xC2 or 0xE2, so one stopset_find pass over
// those two lead bytes decides whether a copy is needed at all; ordinary
// accented text (C3 xx and the like) never stops the kernel. Only when a real
// break turns up is the copy allocated, and the bytes before it are copied in
// one block. From there on the same kernel jumps between lead bytes and the
// runs between them are copied whole.
#include "frame/encoding.h"

#include <cstring>

#include "frame/alloc.h"
#include "text/text_ops.h"

namespace {

// Length of the break at text[p] (2 for NEL, 3 for LS and PS), 0 if the lead
// byte at p starts anything else. Sequences cut by the end are not breaks.
inline uint64_t break_len(const uint8_t *text, uint64_t len, uint64_t p) {
  if (text[p] == 0xC2) return (len - p >= 2 && text[p + 1] == 0x85) ? 2 : 0;
  if (len - p >= 3 && text[p + 1] == 0x80 && (text[p + 2] == 0xA8 || text[p + 2] == 0xA9))
    return 3;
  return 0;
}

// Offset of the first break at or after `from`, with its length; -1 if none.
inline int64_t next_break(const tdr_text_ops *ops, const uint8_t *text, uint64_t len,
                          uint64_t from, uint64_t *n) {
  while (from < len) {
    const int64_t hit = ops->stopset_find(&tdr_norm_break_leads, text + from, len - from);
    if (hit < 0) return -1;
    const uint64_t p = from + (uint64_t)hit;
    *n = break_len(text, len, p);
    if (*n) return (int64_t)p;
    from = p + 1;
  }
  return -1;
}

} // namespace

int tdr_engine_normalize_breaks(const tandrel_allocator *a, const uint8_t *text, uint64_t len,
                                uint8_t **out, uint64_t *out_len) {
  *out = nullptr;
  if (out_len) *out_len = 0;
  if (len == 0) return 0;
  if (text == nullptr) return -1;
  const tdr_text_ops *ops = tdr_text();
  uint64_t n = 0;
  int64_t first = next_break(ops, text, len, 0, &n);
  if (first < 0) return 0;

  // The copy never grows: each break shrinks to one byte.
  if (a == nullptr || len > SIZE_MAX - 1) return -1;
  uint8_t *buf = (uint8_t *)tdr_alloc(a, (size_t)len + 1);
  if (buf == nullptr) return -1;

  uint64_t r = 0, w = 0;
  for (int64_t at = first; at >= 0; at = next_break(ops, text, len, r, &n)) {
    const uint64_t p = (uint64_t)at;
    std::memcpy(buf + w, text + r, p - r);
    w += p - r;
    buf[w++] = '\n';
    r = p + n;
  }
  std::memcpy(buf + w, text + r, len - r);
  w += len - r;
  buf[w] = 0;
  *out = buf;
  if (out_len) *out_len = w;
  return 1;
}
