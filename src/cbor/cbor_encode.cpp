// The encoder's two passes and its driver.
//
// Both passes recurse over the child lists. The depth is bounded by the
// store (1000 levels in every builder; the mutation interface checks the
// same bound when it adds roots), and each level costs one small frame;
// a deeper tree, which only a broken store could hold, is refused.
#include <cstdlib>
#include <cstring>

#include "cbor/cbor_base64.h"
#include "cbor/cbor_decode.h"
#include "cbor/cbor_encode.h"
#include "dom/document.h"
#include "scalar/schema.h"

namespace {

constexpr int kMaxLevels = TDR_DOM_MAX_DEPTH + 1;

inline uint64_t scalar_size(const cbor_scalar &sc) {
  switch (sc.kind) {
  case CBOR_SC_HEAD: return cbor_head_size(sc.arg);
  case CBOR_SC_HALF: return 3;
  case CBOR_SC_SINGLE: return 5;
  case CBOR_SC_DOUBLE: return 9;
  case CBOR_SC_STRING: return cbor_head_size(sc.len) + sc.len;
  default: return cbor_head_size(sc.arg) + sc.arg; // base64
  }
}

// Copies n bytes; short ones (most keys and values) with at most two
// overlapping moves instead of a library call.
inline void copy_bytes(uint8_t *o, const uint8_t *p, uint64_t n) {
  if (n >= 8) {
    if (n > 16) {
      std::memcpy(o, p, n);
      return;
    }
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    std::memcpy(o, &a, 8);
    std::memcpy(o + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    std::memcpy(o, &a, 4);
    std::memcpy(o + n - 4, &b, 4);
  } else {
    for (uint64_t i = 0; i < n; i++) o[i] = p[i];
  }
}

// The initial byte and the low 8 * bytes bits of `bits`, big-endian.
template <int bytes> inline uint8_t *put_bits(uint8_t *o, uint8_t initial, uint64_t bits) {
  *o++ = initial;
  if constexpr (bytes == 8) {
    const uint64_t be = __builtin_bswap64(bits);
    std::memcpy(o, &be, 8);
  } else if constexpr (bytes == 4) {
    const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(bits));
    std::memcpy(o, &be, 4);
  } else {
    const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(bits));
    std::memcpy(o, &be, 2);
  }
  return o + bytes;
}

// The bytes of a string reference, as dom_str_ptr gives them.
inline const uint8_t *str_ptr(const tdr_dom *s, tdr_strref ref) {
  static const uint8_t kEmpty[1] = {0};
  if (ref.len == 0) return kEmpty;
  if (ref.pos & TDR_STR_ARENA) return s->arena + (ref.pos & ~TDR_STR_ARENA);
  return s->input ? s->input + ref.pos : kEmpty;
}

// Whether the eight bytes of w (first byte lowest) are all ASCII digits,
// and their value as a decimal number.
inline bool eight_digits(uint64_t w) {
  return ((w & 0xf0f0f0f0f0f0f0f0u) |
          (((w + 0x0606060606060606u) & 0xf0f0f0f0f0f0f0f0u) >> 4)) == 0x3333333333333333u;
}
inline uint64_t eight_digits_value(uint64_t w) {
  w -= 0x3030303030303030u;
  w = w * 10 + (w >> 8); // byte pairs: 10 * first + second, in every even byte
  // Pairs 1, 3 (times 100) and 0, 2 (times 10^6 and 1, and 10^4) summed
  // into bits 32 to 63.
  w = (((w & 0x000000ff000000ffu) * (100 + (1000000ull << 32))) +
       (((w >> 16) & 0x000000ff000000ffu) * (1 + (10000ull << 32)))) >>
      32;
  return static_cast<uint32_t>(w);
}

// The encoding of the scalars that JSON texts are mostly made of, decided
// without the general conversions and with exactly their results: strings
// that cannot be simple values, and integers written as plain decimal
// digits (an optional minus, no leading zero, at most 18 digits), which
// both schemas read as decimal. False leaves the node to cbor_scalar_of.
__attribute__((always_inline)) inline bool common_scalar(const tdr_dom *s,
                                                         const tdr_dom_node &n,
                                                         cbor_scalar *out) {
  const uint32_t len = n.value.len;
  if (n.tag_id == TDR_TAG_STR) {
    // cbor_scalar_of reads an untagged plain text of 9 to 11 bytes as a
    // possible simple value.
    if (len - 9 <= 2 && n.tag.len == 0 && (n.flags & TDR_NF_PLAIN)) return false;
    const uint8_t *t = str_ptr(s, n.value);
    out->kind = CBOR_SC_STRING;
    out->major = cbor::utf8_ok(t, len) ? 3 : 2;
    out->data = t;
    out->len = len;
    return true;
  }
  if (n.tag_id != TDR_TAG_INT || len == 0 || len > 19) return false;
  const uint8_t *t = str_ptr(s, n.value);
  const bool negative = t[0] == '-';
  uint32_t i = negative;
  if (i == len || len - i > 18 || (t[i] == '0' && len - i > 1)) return false;
  uint64_t v = 0;
  for (; len - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, t + i, 8);
    if (!eight_digits(w)) return false;
    v = v * 100000000 + eight_digits_value(w);
  }
  for (; i < len; i++) {
    const unsigned d = t[i] - '0';
    if (d > 9) return false;
    v = v * 10 + d;
  }
  out->kind = CBOR_SC_HEAD;
  // -v is major type 1 with v - 1; -0 is 0.
  out->major = negative && v ? 1 : 0;
  out->arg = negative && v ? v - 1 : v;
  return true;
}

__attribute__((always_inline)) inline uint8_t *write_scalar(const cbor_scalar &sc,
                                                            uint8_t *o) {
  switch (sc.kind) {
  case CBOR_SC_HEAD: return cbor_put_head(o, sc.major, sc.arg);
  case CBOR_SC_HALF: return put_bits<2>(o, 0xf9, sc.arg);
  case CBOR_SC_SINGLE: return put_bits<4>(o, 0xfa, sc.arg);
  case CBOR_SC_DOUBLE: return put_bits<8>(o, 0xfb, sc.arg);
  case CBOR_SC_STRING:
    o = cbor_put_head(o, sc.major, sc.len);
    copy_bytes(o, sc.data, sc.len);
    return o + sc.len;
  default:
    o = cbor_put_head(o, 2, sc.arg);
    cbor_b64_decode(sc.data, sc.len, o);
    return o + sc.arg;
  }
}

struct Pass {
  cbor_encoder *e;
  // Writing into a block that grows (cbor_run_alloc without sorted keys):
  // the block and its end; each node first makes room for at most what
  // `bound` counts for it. Null when the buffer is known to be large
  // enough.
  uint8_t *block = nullptr, *block_end = nullptr;

  // The encoding of a scalar node; 0 or a status.
  __attribute__((always_inline)) int scalar(const tdr_dom_node &n, cbor_scalar *sc) {
    return common_scalar(e->store, n, sc) ? 0 : cbor_scalar_of(e->store, n, sc);
  }

  // Room for `need` bytes at o in the growing block; o in the new block,
  // or null (status set) when it cannot grow.
  __attribute__((noinline)) uint8_t *grow(uint8_t *o, uint64_t need) {
    const uint64_t used = static_cast<uint64_t>(o - block);
    uint64_t cap = static_cast<uint64_t>(block_end - block);
    while (cap - used < need) cap = cap * 2 + need;
    auto *p = static_cast<uint8_t *>(cap <= SIZE_MAX ? std::realloc(block, cap) : nullptr);
    if (!p) return fail(TANDREL_ERR_NOMEM), nullptr;
    block = p;
    block_end = p + cap;
    return p + used;
  }

  bool fail(int status) {
    if (!e->status) e->status = status;
    return false;
  }

  // Size of the tag heads of `n`, or -1 (status set).
  int64_t tags(const tdr_dom_node &n, uint8_t *out) {
    if (!n.tag.len) return 0;
    const int64_t t = cbor_tag_heads(dom_str_ptr(e->store, n.tag), n.tag.len, out);
    if (t < 0) fail(TANDREL_ERR_UNSUPPORTED);
    return t;
  }

  uint64_t size(uint32_t at, int level) {
    const tdr_dom *s = e->store;
    if (level > kMaxLevels || at >= s->node_count) return fail(TANDREL_ERR_UNSUPPORTED), 0;
    const tdr_dom_node &n = s->nodes[at];
    const int64_t t = tags(n, nullptr);
    if (t < 0) return 0;
    uint64_t total = static_cast<uint64_t>(t);
    switch (dom_kind(n)) {
    case TDR_NODE_SCALAR: {
      cbor_scalar sc;
      const int r = scalar(n, &sc);
      if (r) return fail(r), 0;
      return total + scalar_size(sc);
    }
    case TDR_NODE_ALIAS: return fail(TANDREL_ERR_UNSUPPORTED), 0;
    default: {
      const bool map = dom_kind(n) == TDR_NODE_MAPPING;
      total += cbor_head_size(map ? n.child_count / 2 : n.child_count);
      for (uint32_t c = n.first_child; c != TDR_NONE; c = s->nodes[c].next_sibling) {
        const uint64_t k = size(c, level + 1);
        if (e->status) return 0;
        total += k;
      }
      return total;
    }
    }
  }

  // At least the encoded size, from the records alone: no text is
  // converted. A scalar takes at most a 9-byte head and its text (a number
  // at most 9 bytes, a string's or base64 text's bytes no more than its
  // text), and each tag number at most 9 bytes for at least one byte of tag
  // text.
  uint64_t bound(uint32_t at, int level) {
    const tdr_dom *s = e->store;
    if (level > kMaxLevels || at >= s->node_count) return fail(TANDREL_ERR_UNSUPPORTED), 0;
    const tdr_dom_node &n = s->nodes[at];
    uint64_t total = 9 + 9 * uint64_t{n.tag.len} + n.value.len;
    for (uint32_t c = n.first_child; c != TDR_NONE && !e->status; c = s->nodes[c].next_sibling)
      total += bound(c, level + 1);
    return total;
  }

  uint8_t *write(uint32_t at, uint8_t *o, int level) {
    const tdr_dom *s = e->store;
    if (level > kMaxLevels || at >= s->node_count) return fail(TANDREL_ERR_UNSUPPORTED), o;
    const tdr_dom_node &n = s->nodes[at];
    if (block_end) {
      const uint64_t need = 9 + 9 * uint64_t{n.tag.len} + n.value.len;
      if (static_cast<uint64_t>(block_end - o) < need) [[unlikely]] {
        o = grow(o, need);
        if (!o) return o;
      }
    }
    if (n.tag.len) {
      const int64_t t = tags(n, o);
      if (t < 0) return o;
      o += t;
    }
    switch (dom_kind(n)) {
    case TDR_NODE_SCALAR: {
      cbor_scalar sc;
      const int r = scalar(n, &sc);
      if (r) return fail(r), o;
      return write_scalar(sc, o);
    }
    case TDR_NODE_ALIAS: return fail(TANDREL_ERR_UNSUPPORTED), o;
    case TDR_NODE_SEQUENCE:
      o = cbor_put_head(o, 4, n.child_count);
      for (uint32_t c = n.first_child; c != TDR_NONE && !e->status;
           c = s->nodes[c].next_sibling)
        o = write(c, o, level + 1);
      return o;
    default: return write_map(n, o, level);
    }
  }

  uint8_t *write_map(const tdr_dom_node &n, uint8_t *o, int level) {
    const tdr_dom *s = e->store;
    const uint64_t pairs = n.child_count / 2;
    o = cbor_put_head(o, 5, pairs);
    if (!e->sort || pairs < 2) {
      for (uint32_t c = n.first_child; c != TDR_NONE && !e->status;
           c = s->nodes[c].next_sibling)
        o = write(c, o, level + 1);
      return o;
    }
    // Sorted: write in document order, remembering each pair's extent,
    // then order the pairs in place.
    auto *lens = static_cast<uint64_t *>(std::malloc(2 * pairs * sizeof(uint64_t)));
    if (!lens) return fail(TANDREL_ERR_NOMEM), o;
    uint64_t *key_len = lens, *pair_len = lens + pairs;
    uint8_t *body = o;
    uint64_t i = 0;
    for (uint32_t k = n.first_child; k != TDR_NONE && i < pairs && !e->status; i++) {
      const uint32_t v = s->nodes[k].next_sibling;
      uint8_t *start = o;
      o = write(k, o, level + 1);
      key_len[i] = static_cast<uint64_t>(o - start);
      if (v == TDR_NONE || e->status) break;
      o = write(v, o, level + 1);
      pair_len[i] = static_cast<uint64_t>(o - start);
      k = s->nodes[v].next_sibling;
    }
    if (!e->status && i != pairs) fail(TANDREL_ERR_UNSUPPORTED); // broken child list
    if (!e->status) {
      const int r =
          cbor_sort_pairs(body, static_cast<uint64_t>(o - body), pairs, key_len, pair_len);
      if (r) fail(r);
    }
    std::free(lens);
    return o;
  }
};

} // namespace

uint64_t cbor_size_item(cbor_encoder *e, uint32_t node) { return Pass{e}.size(node, 1); }

uint8_t *cbor_write_item(cbor_encoder *e, uint32_t node, uint8_t *out) {
  return Pass{e}.write(node, out, 1);
}

int cbor_run_alloc(tandrel_document *doc, int flags, uint8_t **out, uint64_t *out_size) {
  *out = nullptr;
  tdr_dom *s = tdr_doc_dom(doc);
  if (!s) return TANDREL_ERR_NOMEM;
  if (s->root_count == 0) return TANDREL_ERR_ARG;
  const uint32_t roots = (flags & TANDREL_CBOR_ALL_ROOTS) ? s->root_count : 1;
  cbor_encoder e{s, (flags & TANDREL_CBOR_SORT_KEYS) != 0, 0};
  Pass pass{&e};
  uint8_t *buf, *o;
  uint64_t cap = 0;
  if (e.sort) {
    // Sorting moves pair bytes around inside the block, so it must not
    // move: sized by the bound of the whole tree first.
    for (uint32_t r = 0; r < roots && !e.status; r++) cap += pass.bound(s->roots[r], 1);
    if (e.status) return e.status;
    buf = static_cast<uint8_t *>(cap <= SIZE_MAX ? std::malloc(cap ? cap : 1) : nullptr);
    if (!buf) return TANDREL_ERR_NOMEM;
    o = buf;
    for (uint32_t r = 0; r < roots && !e.status; r++) o = pass.write(s->roots[r], o, 1);
  } else {
    // A first guess that holds most documents (ten bytes a node and their
    // texts; only the pages written are ever touched), grown when a node
    // finds too little room.
    const uint64_t guess = 10 * uint64_t{s->node_count} + s->arena_len + s->input_len + 64;
    pass.block = static_cast<uint8_t *>(guess <= SIZE_MAX ? std::malloc(guess) : nullptr);
    if (!pass.block) return TANDREL_ERR_NOMEM;
    pass.block_end = pass.block + guess;
    o = pass.block;
    for (uint32_t r = 0; r < roots && !e.status; r++) o = pass.write(s->roots[r], o, 1);
    buf = pass.block;
  }
  if (e.status) {
    std::free(buf);
    return e.status;
  }
  if (!e.sort) cap = static_cast<uint64_t>(pass.block_end - buf);
  const uint64_t n = static_cast<uint64_t>(o - buf);
  if (n < cap) {
    void *exact = std::realloc(buf, n ? n : 1);
    if (exact) buf = static_cast<uint8_t *>(exact); // else the larger block serves
  }
  *out = buf;
  *out_size = n;
  return 0;
}

int cbor_run(tandrel_document *doc, int flags, uint8_t *buf, uint64_t size, uint64_t *out_size,
             int *out_written) {
  *out_written = 0;
  tdr_dom *s = tdr_doc_dom(doc);
  if (!s) return TANDREL_ERR_NOMEM;
  if (s->root_count == 0) return TANDREL_ERR_ARG;
  const uint32_t roots = (flags & TANDREL_CBOR_ALL_ROOTS) ? s->root_count : 1;
  cbor_encoder e{s, (flags & TANDREL_CBOR_SORT_KEYS) != 0, 0};
  uint64_t total = 0;
  for (uint32_t r = 0; r < roots; r++) {
    total += cbor_size_item(&e, s->roots[r]);
    if (e.status) return e.status;
  }
  *out_size = total;
  if (!buf || size < total) return 0;
  uint8_t *o = buf;
  for (uint32_t r = 0; r < roots && !e.status; r++) o = cbor_write_item(&e, s->roots[r], o);
  if (e.status) return e.status;
  if (static_cast<uint64_t>(o - buf) != total) return TANDREL_ERR_ABORTED;
  *out_written = 1;
  return 0;
}
