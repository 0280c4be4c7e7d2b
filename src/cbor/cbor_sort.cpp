// Ordering a map's pairs by their encoded keys.
//
// The pairs lie one after another in the output; each is known by its
// offset, its key's size and its whole size. A stable merge sort orders
// these records (O(n log n) comparisons, each a byte comparison of two
// keys in place, a key that is a prefix of another first); when the pairs
// already stand in order, which is common, nothing moves. Otherwise the
// body is copied once and the pairs are written back in their new order.
#include <cstdlib>
#include <cstring>

#include "cbor/cbor_encode.h"

namespace {

struct Pair {
  uint64_t off;
  uint64_t key_len;
  uint64_t len;
};

// a < b in the key order.
inline bool key_less(const uint8_t *body, const Pair &a, const Pair &b) {
  const uint64_t n = a.key_len < b.key_len ? a.key_len : b.key_len;
  const int c = std::memcmp(body + a.off, body + b.off, n);
  return c < 0 || (c == 0 && a.key_len < b.key_len);
}

// Bottom-up merge sort of p[0 .. n), with tmp of the same size; the result
// ends in p.
void merge_sort(const uint8_t *body, Pair *p, Pair *tmp, uint64_t n) {
  Pair *from = p, *to = tmp;
  for (uint64_t width = 1; width < n; width *= 2) {
    for (uint64_t lo = 0; lo < n; lo += 2 * width) {
      const uint64_t mid = lo + width < n ? lo + width : n;
      const uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      uint64_t i = lo, j = mid, k = lo;
      // Stable: on equal keys the left run (earlier pair) goes first.
      while (i < mid && j < hi)
        to[k++] = key_less(body, from[j], from[i]) ? from[j++] : from[i++];
      while (i < mid) to[k++] = from[i++];
      while (j < hi) to[k++] = from[j++];
    }
    Pair *t = from;
    from = to;
    to = t;
  }
  if (from != p) std::memcpy(p, from, n * sizeof(Pair));
}

} // namespace

int cbor_sort_pairs(uint8_t *body, uint64_t body_len, uint64_t pairs, const uint64_t *key_len,
                    const uint64_t *pair_len) {
  auto *p = static_cast<Pair *>(std::malloc(2 * pairs * sizeof(Pair)));
  if (!p) return TANDREL_ERR_NOMEM;
  uint64_t off = 0;
  bool sorted = true;
  for (uint64_t i = 0; i < pairs; i++) {
    p[i] = Pair{off, key_len[i], pair_len[i]};
    off += pair_len[i];
    if (i && sorted && key_less(body, p[i], p[i - 1])) sorted = false;
  }
  int status = 0;
  if (!sorted) {
    merge_sort(body, p, p + pairs, pairs);
    auto *copy = static_cast<uint8_t *>(std::malloc(body_len));
    if (!copy) {
      status = TANDREL_ERR_NOMEM;
    } else {
      std::memcpy(copy, body, body_len);
      uint8_t *o = body;
      for (uint64_t i = 0; i < pairs; i++) {
        std::memcpy(o, copy + p[i].off, p[i].len);
        o += p[i].len;
      }
      std::free(copy);
    }
  }
  std::free(p);
  return status;
}
