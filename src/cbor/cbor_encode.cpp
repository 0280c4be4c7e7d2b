// The encoder's two passes and its driver.
//
// Both passes recurse over the child lists. The depth is bounded by the
// store (1000 levels in every builder; the mutation interface checks the
// same bound when it adds roots), and each level costs one small frame;
// a deeper tree, which only a broken store could hold, is refused.
#include <cstdlib>
#include <cstring>

#include "cbor/cbor_base64.h"
#include "cbor/cbor_encode.h"
#include "dom/document.h"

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

inline uint8_t *put_bits(uint8_t *o, uint8_t initial, uint64_t bits, int bytes) {
  *o++ = initial;
  for (int s = 8 * (bytes - 1); s >= 0; s -= 8) *o++ = static_cast<uint8_t>(bits >> s);
  return o;
}

uint8_t *write_scalar(const cbor_scalar &sc, uint8_t *o) {
  switch (sc.kind) {
  case CBOR_SC_HEAD: return cbor_put_head(o, sc.major, sc.arg);
  case CBOR_SC_HALF: return put_bits(o, 0xf9, sc.arg, 2);
  case CBOR_SC_SINGLE: return put_bits(o, 0xfa, sc.arg, 4);
  case CBOR_SC_DOUBLE: return put_bits(o, 0xfb, sc.arg, 8);
  case CBOR_SC_STRING:
    o = cbor_put_head(o, sc.major, sc.len);
    if (sc.len) std::memcpy(o, sc.data, sc.len);
    return o + sc.len;
  default:
    o = cbor_put_head(o, 2, sc.arg);
    cbor_b64_decode(sc.data, sc.len, o);
    return o + sc.arg;
  }
}

struct Pass {
  cbor_encoder *e;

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
      const int r = cbor_scalar_of(s, n, &sc);
      if (r) return fail(r), 0;
      return total + scalar_size(sc);
    }
    case TDR_NODE_ALIAS:
      return fail(TANDREL_ERR_UNSUPPORTED), 0;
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
    const int64_t t = tags(n, o);
    if (t < 0) return o;
    o += t;
    switch (dom_kind(n)) {
    case TDR_NODE_SCALAR: {
      cbor_scalar sc;
      const int r = cbor_scalar_of(s, n, &sc);
      if (r) return fail(r), o;
      return write_scalar(sc, o);
    }
    case TDR_NODE_ALIAS:
      return fail(TANDREL_ERR_UNSUPPORTED), o;
    case TDR_NODE_SEQUENCE:
      o = cbor_put_head(o, 4, n.child_count);
      for (uint32_t c = n.first_child; c != TDR_NONE && !e->status; c = s->nodes[c].next_sibling)
        o = write(c, o, level + 1);
      return o;
    default:
      return write_map(n, o, level);
    }
  }

  uint8_t *write_map(const tdr_dom_node &n, uint8_t *o, int level) {
    const tdr_dom *s = e->store;
    const uint64_t pairs = n.child_count / 2;
    o = cbor_put_head(o, 5, pairs);
    if (!e->sort || pairs < 2) {
      for (uint32_t c = n.first_child; c != TDR_NONE && !e->status; c = s->nodes[c].next_sibling)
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
      const int r = cbor_sort_pairs(body, static_cast<uint64_t>(o - body), pairs, key_len,
                                    pair_len);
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
  uint64_t cap = 0;
  for (uint32_t r = 0; r < roots && !e.status; r++) cap += pass.bound(s->roots[r], 1);
  if (e.status) return e.status;
  auto *buf = static_cast<uint8_t *>(cap <= SIZE_MAX ? std::malloc(cap) : nullptr);
  if (!buf) return TANDREL_ERR_NOMEM;
  uint8_t *o = buf;
  for (uint32_t r = 0; r < roots && !e.status; r++) o = pass.write(s->roots[r], o, 1);
  if (e.status) {
    std::free(buf);
    return e.status;
  }
  const uint64_t n = static_cast<uint64_t>(o - buf);
  if (n < cap) {
    void *exact = std::realloc(buf, n ? n : 1);
    if (exact) buf = static_cast<uint8_t *>(exact); // else the larger block serves
  }
  *out = buf;
  *out_size = n;
  return 0;
}

int cbor_run(tandrel_document *doc, int flags, uint8_t *buf, uint64_t size,
             uint64_t *out_size, int *out_written) {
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
