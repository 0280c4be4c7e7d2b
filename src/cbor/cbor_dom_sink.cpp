// CBOR into documents: the document sink, tandrel_cbor_decode and
// tandrel_cbor_decode_sequence.
//
// Node records made here (tandrel.h lists them for callers):
//   int        plain (style 1, plain bit), tag id int, decimal text in the
//              arena;
//   float      plain, tag id float, the shortest text of tdr_d2s_shortest,
//              or .nan / .inf / -.inf, in the arena; a finite one keeps
//              its double in the eight arena bytes before the text
//              (TDR_NF_KEPT_F64), which tandrel_node_float returns;
//   text       style 3 (double-quoted), tag id str: a definite string is an
//              input-relative reference, an indefinite one an arena copy;
//   bytes      style 1 without the plain bit, tag id binary, the base64
//              text in the arena; its tag is tag:yaml.org,2002:binary
//              unless the item carries semantic tags;
//   false/true/null, undefined, simple(N)
//              plain, tag id bool / null / str, the word in the arena;
//   key texts  (non-text keys) style 3, tag id str: the text is a string
//              now, and the plain bit would claim a schema resolved it;
//   array/map  sequence / mapping with the flow bit, no style.
// A semantic-tag chain becomes the node's tag text. Nodes are placed as
// they are made, exactly as dom_place places them, so keys and values pair
// up by position without looking at is_key.
//
// Texts that occur over and over (the words, the binary tag) are copied
// into the arena once per store and then shared by reference.
#include <cmath>
#include <cstring>

#include "cbor/cbor_base64.h"
#include "cbor/cbor_decode.h"
#include "cbor/cbor_dom.h"
#include "dom/document.h"
#include "scalar/d2s.h"
#include "scalar/schema.h"

namespace {

// Node flags: kind | style << 2 | flow << 5 | plain << 6.
constexpr uint8_t flags_of(uint8_t kind, uint8_t style, bool plain, bool flow) {
  return static_cast<uint8_t>(kind | style << TDR_NF_STYLE_SHIFT | (flow ? TDR_NF_FLOW : 0) |
                              (plain ? TDR_NF_PLAIN : 0));
}
constexpr uint8_t kPlain = flags_of(TDR_NODE_SCALAR, TANDREL_STYLE_PLAIN, true, false);
constexpr uint8_t kQuoted =
    flags_of(TDR_NODE_SCALAR, TANDREL_STYLE_DOUBLE_QUOTED, false, false);
constexpr uint8_t kBinary = flags_of(TDR_NODE_SCALAR, TANDREL_STYLE_PLAIN, false, false);
constexpr uint8_t kSeq = flags_of(TDR_NODE_SEQUENCE, 0, false, true);
constexpr uint8_t kMap = flags_of(TDR_NODE_MAPPING, 0, false, true);

const char kBinaryTag[] = "tag:yaml.org,2002:binary";

// Builds the nodes the way dom_open_node and dom_place do, with the common
// case inline: a node record written whole, linked into the innermost open
// collection of a store that no read has indexed yet. Roots and indexed
// stores go through dom_place itself.
struct DomSink {
  tdr_dom *s;
  // Where the item's bytes lie relative to the store's input: when all of
  // them are inside it, a string in the input is referenced at p - base
  // without a range test per string (otherwise it is copied).
  const uint8_t *base = nullptr;
  // Shared arena copies: false, true, null, undefined, the binary tag.
  tdr_strref shared[5] = {};
  bool have_shared[5] = {};

  DomSink(tdr_dom *store, const uint8_t *data, uint64_t len) : s(store) {
    if (s->input && data >= s->input) {
      const uint64_t off = static_cast<uint64_t>(data - s->input);
      if (off <= s->input_len && len <= s->input_len - off) base = s->input;
    }
  }

  // Room for n more arena bytes at s->arena + s->arena_len.
  bool arena_room(uint64_t n) { return s->arena_cap - s->arena_len >= n || str_grow(s, n); }

  // Appends a node (not placed) with its value, tag id and tag chain
  // (copied into the arena); TDR_NONE when the store cannot grow.
  uint32_t append(uint8_t flags, tdr_strref value, uint8_t tag_id, const char *tags,
                  uint32_t tags_len) {
    if (s->node_count >= s->node_cap && !dom_grow_nodes(s, 1)) [[unlikely]]
      return TDR_NONE;
    tdr_strref tag{0, 0};
    if (tags_len) [[unlikely]] {
      if (dom_str_in(s, tdr_span{reinterpret_cast<const uint8_t *>(tags), tags_len}, 0, &tag))
        return TDR_NONE;
    }
    const uint32_t at = s->node_count++;
    s->nodes[at] = tdr_dom_node{flags, tag_id,   TDR_NONE, TDR_NONE, TDR_NONE,
                                0,     TDR_NONE, value,    tag,      tdr_strref{0, 0}};
    return at;
  }

  // Attaches a node exactly as dom_place does.
  bool place(uint32_t node) {
    if (s->depth == 0 || s->index) [[unlikely]]
      return dom_place(s, node) == 0;
    const int32_t d = s->depth - 1;
    const uint32_t parent = s->stack[d];
    if (dom_kind(s->nodes[parent]) == TDR_NODE_MAPPING) {
      const uint32_t key = s->pending_key[d];
      if (key == TDR_NONE) {
        s->pending_key[d] = node; // linked with its value
        return true;
      }
      s->pending_key[d] = TDR_NONE;
      dom_link_child(s, parent, key);
    }
    dom_link_child(s, parent, node);
    return true;
  }

  // Copies p[0 .. n) into the arena; false when it cannot grow.
  bool copy(const char *p, uint64_t n, tdr_strref *out) {
    return dom_str_in(s, tdr_span{reinterpret_cast<const uint8_t *>(p), n}, 0, out) == 0;
  }

  bool shared_text(unsigned which, const char *p, uint32_t n, tdr_strref *out) {
    if (!have_shared[which]) {
      if (!copy(p, n, &shared[which])) return false;
      have_shared[which] = true;
    }
    *out = shared[which];
    return true;
  }

  // Appends a node and places it.
  [[gnu::always_inline]] bool add(uint8_t flags, tdr_strref value, uint8_t tag_id,
                                  const char *tags, uint32_t tags_len) {
    const uint32_t node = append(flags, value, tag_id, tags, tags_len);
    return node != TDR_NONE && place(node);
  }

  bool text(const char *p, uint32_t n, uint8_t tag_id, bool is_key, const char *tags,
            uint32_t tags_len) {
    tdr_strref v;
    if (is_key) {
      if (!copy(p, n, &v)) return false;
      return add(kQuoted, v, TDR_TAG_STR, tags, tags_len);
    }
    // The four words are the only texts that repeat; simple(N) is rare.
    unsigned which = 5;
    if (n == 5 && p[0] == 'f')
      which = 0;
    else if (n == 4 && p[0] == 't')
      which = 1;
    else if (n == 4 && p[0] == 'n')
      which = 2;
    else if (n == 9 && p[0] == 'u')
      which = 3;
    if (which < 5 ? !shared_text(which, p, n, &v) : !copy(p, n, &v)) return false;
    return add(kPlain, v, tag_id, tags, tags_len);
  }

  bool integer(bool negative, uint64_t magnitude, const char *tags, uint32_t tags_len) {
    if (!arena_room(21)) return false;
    char *out = reinterpret_cast<char *>(s->arena + s->arena_len);
    uint32_t n = 0;
    if (negative) out[n++] = '-';
    n += cbor::put_u64(out + n, magnitude);
    const tdr_strref v{s->arena_len | TDR_STR_ARENA, n};
    s->arena_len += n;
    return add(kPlain, v, TDR_TAG_INT, tags, tags_len);
  }

  bool real(bool, const char *tags, uint32_t tags_len, double x) {
    tdr_strref v;
    if (std::isnan(x) || std::isinf(x)) [[unlikely]] {
      const char *t = std::isnan(x) ? ".nan" : x > 0 ? ".inf" : "-.inf";
      if (!copy(t, std::strlen(t), &v)) return false;
      return add(kPlain, v, TDR_TAG_FLOAT, tags, tags_len);
    }
    // The double itself goes first, for tandrel_node_float; the text reads
    // back as the same double, so either gives the same value.
    if (!arena_room(sizeof x + kTdrD2sPutRoom)) return false;
    uint8_t *at = s->arena + s->arena_len;
    std::memcpy(at, &x, sizeof x);
    const unsigned n = tdr_d2s_put(reinterpret_cast<char *>(at + sizeof x), x);
    v = tdr_strref{(s->arena_len + static_cast<uint32_t>(sizeof x)) | TDR_STR_ARENA, n};
    s->arena_len += static_cast<uint32_t>(sizeof x) + n;
    return add(kPlain | TDR_NF_KEPT_F64, v, TDR_TAG_FLOAT, tags, tags_len);
  }

  bool string(const char *p, uint32_t n, bool in_input, bool, const char *tags,
              uint32_t tags_len) {
    tdr_strref v{0, 0};
    if (in_input && base) [[likely]] {
      if (n)
        v = tdr_strref{static_cast<uint32_t>(reinterpret_cast<const uint8_t *>(p) - base), n};
    } else if (dom_str_in(s, tdr_span{reinterpret_cast<const uint8_t *>(p), n}, in_input,
                          &v)) {
      return false;
    }
    return add(kQuoted, v, TDR_TAG_STR, tags, tags_len);
  }

  bool bytes(const char *p, uint32_t n, bool, const char *tags, uint32_t tags_len) {
    tdr_strref tag{0, 0};
    if (!tags_len && !shared_text(4, kBinaryTag, sizeof kBinaryTag - 1, &tag)) return false;
    const uint64_t text_len = cbor_b64_len(n);
    tdr_strref v{0, 0};
    if (text_len) {
      if (!arena_room(text_len)) return false;
      cbor_b64_encode(reinterpret_cast<const uint8_t *>(p), n, s->arena + s->arena_len);
      v = tdr_strref{s->arena_len | TDR_STR_ARENA, static_cast<uint32_t>(text_len)};
      s->arena_len += static_cast<uint32_t>(text_len);
    }
    const uint32_t node = append(kBinary, v, TDR_TAG_BINARY, tags, tags_len);
    if (node == TDR_NONE) return false;
    if (!tags_len) s->nodes[node].tag = tag; // the shared binary tag
    return place(node);
  }

  bool open(bool is_map, uint64_t, const char *tags, uint32_t tags_len) {
    if (!add(is_map ? kMap : kSeq, tdr_strref{0, 0}, 0, tags, tags_len)) return false;
    if (s->depth >= TDR_DOM_MAX_DEPTH) [[unlikely]]
      return dom_push(s, s->node_count - 1) == 0;
    s->stack[s->depth] = s->node_count - 1;
    s->pending_key[s->depth] = TDR_NONE;
    s->depth++;
    return true;
  }

  bool close(bool) {
    if (s->depth <= 0) [[unlikely]]
      return dom_pop(s) == 0;
    s->depth--;
    return true;
  }
};

inline void put(int *status, int value) {
  if (status) *status = value;
}

// A store for one item that starts at `data`, with `len` bytes after it.
// Strings are referenced in place when the store can address the input.
// With `fills` the item is known to fill those bytes, and the store is
// pre-sized for them (most items need far fewer nodes than bytes; growth
// takes the rest); an item of a sequence may be a small part of them. The
// arena is reserved at twice the input: number texts are longer than
// their CBOR forms (a 9-byte double takes up to 24 characters, most take
// 17 to 20), and only the pages written are ever touched, so an input of
// strings, which stay in the input, costs nothing for it.
tdr_dom *item_store(const uint8_t *data, uint64_t len, bool fills) {
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  if (!s) return nullptr;
  if (data && dom_set_input(s, data, len) == 0 && fills)
    dom_presize(s, len / 4 + 16, 2 * len + 64);
  return s;
}

// Wraps a finished store; null (and the store destroyed) when out of memory.
tandrel_document *wrap(tdr_dom *s, const uint8_t *data) {
  tandrel_document *doc = tdr_doc_create(&tdr_sys_allocator);
  if (!doc) {
    tdr_dom_destroy(s);
    return nullptr;
  }
  doc->caller_input = data;
  doc->keys_may_repeat = 1; // CBOR maps may repeat a key
  tdr_doc_set_store(doc, s);
  return doc;
}

} // namespace

int cbor_decode_into(tdr_dom *dom, const uint8_t *data, uint64_t len, int strict,
                     uint64_t *out_end) {
  static const uint8_t kEmpty[1] = {0};
  DomSink sink(dom, data, len);
  cbor::Decoder<DomSink> dec(data ? data : kEmpty, len, strict != 0, sink);
  const int32_t depth = dom->depth;
  const int r = dec.run(out_end);
  if (r != cbor::kOk) dom->depth = depth; // leave the stack sane for the caller
  return r;
}

extern "C" {

TANDREL_API int tdr_cbor_decode_dom_sink(tdr_dom *dom, const uint8_t *data, uint64_t len,
                                         int strict, uint64_t *out_end) {
  if (!dom || (!data && len)) return TANDREL_ERR_ARG;
  return cbor_decode_into(dom, data, len, strict, out_end);
}

TANDREL_API tandrel_document *tandrel_cbor_decode(const uint8_t *data, uint64_t len,
                                                  int strict, int *out_status) {
  if ((!data && len) || strict < 0 || strict > 1) {
    put(out_status, TANDREL_ERR_ARG);
    return nullptr;
  }
  tdr_dom *s = item_store(data, len, true);
  if (!s) {
    put(out_status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  const int r = cbor_decode_into(s, data, len, strict, nullptr);
  if (r != cbor::kOk) {
    tdr_dom_destroy(s);
    put(out_status, r);
    return nullptr;
  }
  tandrel_document *doc = wrap(s, data);
  put(out_status, doc ? TANDREL_OK : TANDREL_ERR_NOMEM);
  return doc;
}

TANDREL_API uint64_t tandrel_cbor_decode_sequence(const uint8_t *data, uint64_t len,
                                                  int strict, tandrel_cbor_item_fn fn,
                                                  void *user, int *out_status) {
  if ((!data && len) || !fn || strict < 0 || strict > 1) {
    put(out_status, TANDREL_ERR_ARG);
    return 0;
  }
  uint64_t count = 0, at = 0;
  while (at < len) {
    tdr_dom *s = item_store(data + at, len - at, false);
    if (!s) {
      put(out_status, TANDREL_ERR_NOMEM);
      return count;
    }
    uint64_t end = 0;
    const int r = cbor_decode_into(s, data + at, len - at, strict, &end);
    if (r != cbor::kOk) {
      tdr_dom_destroy(s);
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                    "CBOR sequence item %zu at byte %zu is not well-formed",
                    static_cast<size_t>(count), static_cast<size_t>(at));
      put(out_status, r == cbor::kStopped ? TANDREL_ERR_NOMEM : TANDREL_ERR_SYNTAX);
      return count;
    }
    tandrel_document *doc = wrap(s, data + at);
    if (!doc) {
      put(out_status, TANDREL_ERR_NOMEM);
      return count;
    }
    if (fn(user, doc, count) != 0) break;
    count++;
    at += end;
  }
  put(out_status, TANDREL_OK);
  return count;
}

} // extern "C"
