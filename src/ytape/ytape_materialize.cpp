// Document from tape: replays a tape through the store's builder.
//
// Every record goes to the builder operation that the same construct takes
// on the engine-to-store road (the event callback, the scalar callback, the
// block lanes, the flow build and commit), so a tape builds exactly the
// records the events would have built. Texts in the input are referenced
// (the store's input is the tape's text); texts outside it, which live in
// the engine's or the tape's pool, are copied into the arena, so the pools
// can go once the store is built.
//
// The store is pre-sized from the tape's own figures (nodes and arena
// bytes counted by the writers), so a build makes no growth step.
//
// The records block documents are made of (pairs of plain scalars, plain
// items, `key:` openings, untagged collection starts and ends, scalars
// without properties) are built here directly, writing the node records
// the builder operation would write, with the same resolution and links;
// every other record, and any of these in a state the direct form does not
// cover (a failed growth, a mapping awaiting a key's value), goes to the
// builder operation itself.
//
// Strictness. A record the builder declines is a malformed tape, not a
// record to skip: a declined `key:` opening would attach the following
// records to the wrong parent, a declined pair would lose a key and its
// value. The writers never produce either (they refuse what the builder
// would refuse), so a failure here means a damaged tape, and the build
// fails rather than producing a wrong tree. So does a tape that ends with
// collections open or a flow record uncommitted.
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "ytape/ytape.h"
#include "ytape/ytape_read.h"
#include "ytape/ytape_write.h"

namespace {

inline int malformed(tdr_dom *s) { return dom_fail(s, TANDREL_E_INTERNAL, 0, 0); }

// The builder's failure when it recorded one, else a malformed tape.
inline int step_failed(tdr_dom *s) { return s->fail.kind ? -1 : malformed(s); }

tdr_block_value plain_value(tdr_span text, uint8_t in_input) {
  tdr_block_value v{};
  v.shape = 2;
  v.in_input = in_input;
  v.value = text;
  return v;
}

// ---------------------------------------------------------------------------
// The direct forms.

// A reference to `v`: into the input when `in_input` says so and the bytes
// lie in it, else through dom_str_in (which copies). 0 or -1.
inline int str_ref(tdr_dom *s, tdr_span v, bool in_input, tdr_strref *out) {
  if (v.len == 0) {
    *out = tdr_strref{0, 0};
    return 0;
  }
  if (in_input && s->input && v.ptr >= s->input) {
    const uint64_t off = static_cast<uint64_t>(v.ptr - s->input);
    if (off <= s->input_len && v.len <= s->input_len - off) {
      *out = tdr_strref{static_cast<uint32_t>(off), static_cast<uint32_t>(v.len)};
      return 0;
    }
  }
  return dom_str_in(s, v, in_input ? 1 : 0, out);
}

// Appends a node record as dom_open_node does (no tag); TDR_NONE when the
// array cannot grow.
inline uint32_t put_node(tdr_dom *s, uint8_t flags, uint8_t tag_id, tdr_strref value,
                         tdr_strref anchor) {
  if (s->node_count >= s->node_cap && !dom_grow_nodes(s, 1)) return TDR_NONE;
  const uint32_t at = s->node_count++;
  tdr_dom_node &n = s->nodes[at];
  n.flags = flags;
  n.tag_id = tag_id;
  n.first_child = n.last_child = n.next_sibling = TDR_NONE;
  n.child_count = 0;
  n.alias_target = TDR_NONE;
  n.value = value;
  n.tag = tdr_strref{0, 0};
  n.anchor = anchor;
  return at;
}

constexpr uint8_t kPlainFlags = static_cast<uint8_t>(
    TDR_NODE_SCALAR | (TANDREL_STYLE_PLAIN << TDR_NF_STYLE_SHIFT) | TDR_NF_PLAIN);

// A plain scalar of a block lane (dom_new_scalar with the schema's id):
// the value's text first, then the anchor's, as there.
// Inlined into each record's form, with the schema's resolver called
// directly (what dom_resolve does).
__attribute__((always_inline)) inline uint32_t plain_node(tdr_dom *s, tdr_span text,
                                                          bool in_input, tdr_span anchor) {
  tdr_strref v, a{0, 0};
  if (str_ref(s, text, in_input, &v) < 0) return TDR_NONE;
  if (anchor.len && str_ref(s, anchor, true, &a) < 0) return TDR_NONE;
  const tdr_schema *sc = s->schema ? s->schema : &tdr_schema_core12;
  const uint8_t tag_id =
      sc->resolve(sc->user, reinterpret_cast<const char *>(text.ptr), text.len);
  return put_node(s, kPlainFlags, tag_id, v, a);
}

constexpr tdr_span kNone{nullptr, 0};

// The innermost open collection when it is a sequence or a mapping with no
// key waiting, else TDR_NONE (the builder's own placement then decides).
inline uint32_t open_parent(const tdr_dom *s, uint8_t kind) {
  if (s->depth <= 0 || s->index) return TDR_NONE;
  const int32_t d = s->depth - 1;
  const uint32_t p = s->stack[d];
  if (dom_kind(s->nodes[p]) != kind) return TDR_NONE;
  if (kind == TDR_NODE_MAPPING && s->pending_key[d] != TDR_NONE) return TDR_NONE;
  return p;
}

// A pair of plain scalars (TDR_BLOCK_PLAIN, or TDR_BLOCK_ANCHORED with its anchor) appended to the
// open mapping: 1 built, 0 not taken (nothing built), -1 failed.
__attribute__((always_inline)) inline int direct_pair(tdr_dom *s, uint64_t h,
                                                      const yt_rec &r) {
  const uint64_t shape = h & YT_P_SHAPE;
  if (shape != TDR_BLOCK_PLAIN && shape != TDR_BLOCK_ANCHORED) return 0;
  const uint32_t p = open_parent(s, TDR_NODE_MAPPING);
  if (p == TDR_NONE || s->nodes[p].child_count >= UINT32_MAX - 1) return 0;
  const uint32_t k = plain_node(s, r.key, true, kNone);
  if (k == TDR_NONE) return -1;
  const uint32_t v = plain_node(s, r.value, (h & YT_P_IN_INPUT) != 0,
                                shape == TDR_BLOCK_ANCHORED ? r.anchor : kNone);
  if (v == TDR_NONE) return -1;
  if (shape == TDR_BLOCK_ANCHORED && r.anchor_id && dom_anchor_set(s, r.anchor_id, v) < 0)
    return -1;
  dom_link_child(s, p, k);
  dom_link_child(s, p, v);
  return 1;
}

// A plain node of the input's bytes at [off, off + len), which the store
// addresses as the tape does (its input is the tape's text): plain_node
// without going from offset to pointer and back.
__attribute__((always_inline)) inline uint32_t plain_node_at(tdr_dom *s, uint32_t off,
                                                             uint32_t len) {
  const tdr_schema *sc = s->schema ? s->schema : &tdr_schema_core12;
  const uint8_t tag_id =
      sc->resolve(sc->user, reinterpret_cast<const char *>(s->input + off), len);
  return put_node(s, kPlainFlags, tag_id, len ? tdr_strref{off, len} : tdr_strref{0, 0},
                  tdr_strref{0, 0});
}

// The common pair record: a plain key and a plain value of the input, both
// as spans (the header and two span words at words[i - 1]). Checked as the
// reader checks it; 1 built (the record read), 0 not taken (nothing built
// or read), -1 failed.
constexpr uint64_t kPlainPair = yt_kind_word(YT_PAIR) | TDR_BLOCK_PLAIN | YT_P_IN_INPUT;
__attribute__((always_inline)) inline int direct_span_pair(tdr_dom *s, const tdr_ytape *t,
                                                           uint32_t i) {
  if (t->count - i < 2) return 0;
  const uint64_t kw = t->words[i], vw = t->words[i + 1];
  if (yt_kind_of(kw | vw) != 0) return 0; // not both spans
  const uint64_t L = t->text_len;
  const uint32_t ko = yt_span_offset(kw), kn = yt_span_len(kw);
  const uint32_t vo = yt_span_offset(vw), vn = yt_span_len(vw);
  if (ko > L || kn > L - ko || vo > L || vn > L - vo) return 0; // the reader refuses it
  const uint32_t p = open_parent(s, TDR_NODE_MAPPING);
  if (p == TDR_NONE || s->nodes[p].child_count >= UINT32_MAX - 1) return 0;
  const uint32_t k = plain_node_at(s, ko, kn);
  if (k == TDR_NONE) return -1;
  const uint32_t v = plain_node_at(s, vo, vn);
  if (v == TDR_NONE) return -1;
  dom_link_child(s, p, k);
  dom_link_child(s, p, v);
  return 1;
}

// A plain item appended to the open sequence: 1, 0 or -1 as above.
__attribute__((always_inline)) inline int direct_item(tdr_dom *s, tdr_span text,
                                                      bool in_input) {
  const uint32_t p = open_parent(s, TDR_NODE_SEQUENCE);
  if (p == TDR_NONE || s->nodes[p].child_count == UINT32_MAX) return 0;
  const uint32_t n = plain_node(s, text, in_input, kNone);
  if (n == TDR_NONE) return -1;
  dom_link_child(s, p, n);
  return 1;
}

// Opens a block mapping in the open collection with its first key, as
// dom_on_block_open does: 1, 0 or -1.
inline int direct_open(tdr_dom *s, tdr_span key) {
  if (s->depth <= 0 || s->depth >= TDR_DOM_MAX_DEPTH || s->index) return 0;
  const int32_t d = s->depth - 1;
  const uint32_t p = s->stack[d];
  const uint8_t pk = dom_kind(s->nodes[p]);
  // In a mapping the new one is the value of the waiting key.
  const bool as_value = pk == TDR_NODE_MAPPING;
  if (as_value ? s->pending_key[d] == TDR_NONE || s->nodes[p].child_count >= UINT32_MAX - 1
               : pk != TDR_NODE_SEQUENCE || s->nodes[p].child_count == UINT32_MAX)
    return 0;
  if (s->node_count + 2 > s->node_cap && !dom_grow_nodes(s, 2)) return -1;
  const uint32_t m = put_node(s, TDR_NODE_MAPPING, 0, tdr_strref{0, 0}, tdr_strref{0, 0});
  const uint32_t k = plain_node(s, key, true, kNone);
  if (k == TDR_NONE) return -1;
  if (as_value) {
    dom_link_child(s, p, s->pending_key[d]);
    s->pending_key[d] = TDR_NONE;
  }
  dom_link_child(s, p, m);
  s->stack[s->depth] = m;
  s->pending_key[s->depth] = k; // the key waits for its value
  s->depth++;
  return 1;
}

// An untagged, unanchored collection start or a collection end, as the
// event builder makes them: 1, 0 or -1.
__attribute__((always_inline)) inline int direct_event(tdr_dom *s, uint64_t h) {
  const uint8_t ev = static_cast<uint8_t>(h & YT_E_KIND);
  if (ev == TANDREL_EVENT_SEQUENCE_END || ev == TANDREL_EVENT_MAPPING_END) {
    if (s->depth <= 0) return 0;
    const int32_t d = s->depth - 1;
    const uint8_t want = ev == TANDREL_EVENT_SEQUENCE_END ? TDR_NODE_SEQUENCE
                                                          : TDR_NODE_MAPPING;
    if (dom_kind(s->nodes[s->stack[d]]) != want || s->pending_key[d] != TDR_NONE) return 0;
    s->depth--;
    return 1;
  }
  if (ev != TANDREL_EVENT_SEQUENCE_START && ev != TANDREL_EVENT_MAPPING_START) return 0;
  if (h & (YT_E_TAG_IN | YT_E_TAG_OUT | YT_E_ANCHOR_IN | YT_E_ANCHOR_OUT | YT_E_ID_WORD |
           YT_ID_BITS))
    return 0;
  if (s->depth <= 0 || s->depth >= TDR_DOM_MAX_DEPTH || s->index) return 0;
  const int32_t d = s->depth - 1;
  const uint32_t p = s->stack[d];
  const uint8_t pk = dom_kind(s->nodes[p]);
  const bool as_value = pk == TDR_NODE_MAPPING;
  // A collection as a mapping's key goes the builder's way.
  if (as_value ? s->pending_key[d] == TDR_NONE || s->nodes[p].child_count >= UINT32_MAX - 1
               : s->nodes[p].child_count == UINT32_MAX)
    return 0;
  const uint8_t kind = ev == TANDREL_EVENT_SEQUENCE_START ? TDR_NODE_SEQUENCE
                                                          : TDR_NODE_MAPPING;
  const uint8_t flags = static_cast<uint8_t>(
      kind | (((h >> YT_E_STYLE_SHIFT) & 7) << TDR_NF_STYLE_SHIFT) |
      ((h & YT_E_FLOW) ? TDR_NF_FLOW : 0) | ((h & YT_E_PLAIN) ? TDR_NF_PLAIN : 0));
  const uint32_t n = put_node(s, flags, static_cast<uint8_t>(h >> YT_E_TAG_ID_SHIFT),
                              tdr_strref{0, 0}, tdr_strref{0, 0});
  if (n == TDR_NONE) return -1;
  if (as_value) {
    dom_link_child(s, p, s->pending_key[d]);
    s->pending_key[d] = TDR_NONE;
  }
  dom_link_child(s, p, n);
  s->stack[s->depth] = n;
  s->pending_key[s->depth] = TDR_NONE;
  s->depth++;
  return 1;
}

// A scalar record with no tag and no anchor, placed in the open collection
// (as a key, a value or an item): 1, 0 or -1.
__attribute__((always_inline)) inline int direct_scalar(tdr_dom *s, uint64_t h,
                                                        const yt_rec &r) {
  if (h & (YT_S_TAG_IN | YT_S_TAG_OUT | YT_S_ANCHOR_IN | YT_S_ANCHOR_OUT | YT_S_ID_WORD |
           YT_ID_BITS))
    return 0;
  if (s->depth <= 0 || s->index) return 0;
  const int32_t d = s->depth - 1;
  const uint32_t p = s->stack[d];
  const bool in_map = dom_kind(s->nodes[p]) == TDR_NODE_MAPPING;
  if (s->nodes[p].child_count >= UINT32_MAX - 1) return 0;
  tdr_strref v;
  if (str_ref(s, r.value, (h & YT_S_IN_INPUT) != 0, &v) < 0) return -1;
  const uint8_t flags = static_cast<uint8_t>(
      TDR_NODE_SCALAR | (((h >> YT_S_STYLE_SHIFT) & 7) << TDR_NF_STYLE_SHIFT) |
      ((h & YT_S_FLOW) ? TDR_NF_FLOW : 0) | ((h & YT_S_PLAIN) ? TDR_NF_PLAIN : 0));
  const uint32_t n = put_node(s, flags, static_cast<uint8_t>(h), v, tdr_strref{0, 0});
  if (n == TDR_NONE) return -1;
  if (!in_map) {
    dom_link_child(s, p, n);
  } else if (s->pending_key[d] == TDR_NONE) {
    s->pending_key[d] = n;
  } else {
    dom_link_child(s, p, s->pending_key[d]);
    s->pending_key[d] = TDR_NONE;
    dom_link_child(s, p, n);
  }
  return 1;
}

// An empty flow collection (`[]`, `{}`) without tag or anchor, made and
// placed as the flow build and its commit make it: 1, 0 or -1.
inline int direct_empty_flow(tdr_dom *s, const tdr_ytape *t, const yt_rec &r) {
  const uint8_t *text = t->text;
  if (r.tag.len || r.anchor.len || r.anchor_id || s->flow_pending || r.start + 1 >= r.end ||
      text[r.start + 1] != (text[r.start] == '[' ? ']' : '}') ||
      (text[r.start] != '[' && text[r.start] != '{'))
    return 0;
  const uint32_t max_depth = t->flow_depth_limit;
  const int32_t limit = max_depth == 0 || max_depth > uint32_t{TDR_DOM_MAX_DEPTH}
                            ? TDR_DOM_MAX_DEPTH
                            : static_cast<int32_t>(max_depth);
  if (s->depth >= limit || s->node_count >= s->node_cap) return 0;
  const uint8_t kind = text[r.start] == '{' ? TDR_NODE_MAPPING : TDR_NODE_SEQUENCE;
  const uint32_t n = put_node(s, static_cast<uint8_t>(kind | TDR_NF_FLOW), 0, tdr_strref{0, 0},
                              tdr_strref{0, 0});
  return dom_place(s, n) < 0 ? -1 : 1;
}

// ---------------------------------------------------------------------------
// The replay.

// One record: decoded by its kind's reader, handed to the builder
// operation of its kind. One dispatch on the kind per record. Inlined into
// the loop over the tape, so the record position stays in a register and a
// record pays no call.
__attribute__((always_inline)) inline int replay(tdr_dom *s, const tdr_ytape *t, uint32_t *at,
                                                 bool spans) {
  uint32_t i = *at;
  const uint64_t h = t->words[i++];
  yt_rec r;
  r.head = h;
  int rc;
  switch (yt_kind_of(h)) {
  case YT_SIMPLE: {
    if (!yt_rd_simple(h, &r)) return malformed(s);
    tdr_event e{};
    e.kind = r.event;
    rc = tdr_dom_on_event(s, &e) == 0 ? 0 : step_failed(s);
    break;
  }
  case YT_EVENT: {
    const uint64_t kind = h & YT_E_KIND;
    if (h == (yt_kind_word(YT_EVENT) | kind) && kind >= TANDREL_EVENT_SEQUENCE_START &&
        kind <= TANDREL_EVENT_MAPPING_END && t->count - i >= 2 && t->words[i] == YT_OOL &&
        t->words[i + 1] == 0) {
      // A bare collection start or end (of either style) with its empty
      // value, the record the reader would decode so: straight to its
      // direct form.
      i += 2;
      if (int d = direct_event(s, h)) {
        rc = d > 0 ? 0 : step_failed(s);
        break;
      }
      r.event = static_cast<uint8_t>(kind);
      r.value = r.tag = r.anchor = tdr_span{nullptr, 0};
      r.anchor_id = 0;
    } else if (!yt_rd_event(t, &i, h, &r)) {
      return malformed(s);
    } else if (int d = direct_event(s, h)) {
      rc = d > 0 ? 0 : step_failed(s);
      break;
    }
    tdr_event e; // every field set: a zeroing `{}` is a slow block fill here
    e.kind = r.event;
    e.start_line = e.start_column = e.end_line = e.end_column = 0;
    e.style = static_cast<uint8_t>((h >> YT_E_STYLE_SHIFT) & 7);
    e.plain = (h & YT_E_PLAIN) ? 1 : 0;
    e.flow = (h & YT_E_FLOW) ? 1 : 0;
    e.multiline = (h & YT_E_MULTILINE) ? 1 : 0;
    e.in_input = (h & YT_E_IN_INPUT) ? 1 : 0;
    e.tag_id = static_cast<uint8_t>(h >> YT_E_TAG_ID_SHIFT);
    e.value = r.value;
    e.tag = r.tag;
    e.anchor = r.anchor;
    e.anchor_id = r.anchor_id;
    rc = tdr_dom_on_event(s, &e) == 0 ? 0 : step_failed(s);
    break;
  }
  case YT_SCALAR:
    if (!yt_rd_scalar(t, &i, h, &r)) return malformed(s);
    if (int d = h == YT_COMPACT_ITEM
                    ? direct_item(s, r.value, yt_in_text(t, r.value.ptr, r.value.len))
                : h == YT_COMPACT_OPEN ? direct_open(s, r.value)
                                       : direct_scalar(s, h, r)) {
      rc = d > 0 ? 0 : step_failed(s);
    } else if (h == YT_COMPACT_ITEM) {
      tdr_block_value v = plain_value(r.value, yt_in_text(t, r.value.ptr, r.value.len));
      rc = dom_on_block_item(s, &v) == 1 ? 0 : step_failed(s);
    } else if (h == YT_COMPACT_OPEN) {
      rc = dom_on_block_open(s, &r.value, 0, 0) == 1 ? 0 : step_failed(s);
    } else {
      rc = dom_on_scalar(s, &r.value, &r.tag, &r.anchor, r.anchor_id, static_cast<uint8_t>(h),
                         static_cast<uint8_t>((h >> YT_S_STYLE_SHIFT) & 7),
                         (h & YT_S_PLAIN) ? 1 : 0, (h & YT_S_FLOW) ? 1 : 0,
                         (h & YT_S_IN_INPUT) ? 1 : 0) == 0
               ? 0
               : step_failed(s);
    }
    break;
  case YT_ITEM: {
    if (!yt_rd_inline(t, h, &r)) return malformed(s);
    if (int d = direct_item(s, r.value, true)) {
      rc = d > 0 ? 0 : step_failed(s);
      break;
    }
    tdr_block_value v = plain_value(r.value, 1);
    rc = dom_on_block_item(s, &v) == 1 ? 0 : step_failed(s);
    break;
  }
  case YT_PAIR: {
    if (spans && h == kPlainPair) {
      if (int d = direct_span_pair(s, t, i)) {
        i += 2;
        rc = d > 0 ? 0 : step_failed(s);
        break;
      }
    }
    if (!yt_rd_pair(t, &i, h, &r)) return malformed(s);
    if (int d = direct_pair(s, h, r)) {
      rc = d > 0 ? 0 : step_failed(s);
      break;
    }
    tdr_block_value v;
    v.shape = static_cast<uint8_t>(h & YT_P_SHAPE);
    v.in_input = (h & YT_P_IN_INPUT) || v.shape == TDR_BLOCK_ALIAS ? 1 : 0;
    v.value = r.value;
    v.anchor = r.anchor;
    v.anchor_id = r.anchor_id;
    // 0 would mean an alias whose anchor this document does not know.
    rc = dom_on_block_pair(s, &r.key, &v, 0, 0, 0) == 1 ? 0 : step_failed(s);
    break;
  }
  case YT_KEY:
    if (!yt_rd_inline(t, h, &r)) return malformed(s);
    if (int d = direct_open(s, r.value)) {
      rc = d > 0 ? 0 : step_failed(s);
      break;
    }
    // 0 would mean 1000 open collections: the writers never open more.
    rc = dom_on_block_open(s, &r.value, 0, 0) == 1 ? 0 : step_failed(s);
    break;
  case YT_FLOW: {
    if (!yt_rd_flow(t, &i, h, &r)) return malformed(s);
    if (int d = direct_empty_flow(s, t, r)) {
      rc = d > 0 ? 0 : step_failed(s);
      break;
    }
    uint64_t close = 0;
    int built = dom_on_flow_build(s, t->text, r.start, r.end, 0, 0, r.anchor.ptr, r.anchor.len,
                                  r.tag.ptr, r.tag.len, r.anchor_id, t->flow_depth_limit,
                                  &close);
    // The classifier accepted exactly what the build accepts, with the same
    // budget: anything but a build is a damaged tape.
    if (built != 1) return step_failed(s);
    rc = dom_on_flow_commit(s) == 1 ? 0 : step_failed(s);
    break;
  }
  default: return malformed(s);
  }
  *at = i;
  return rc;
}

} // namespace

int dom_from_ytape(tdr_dom *s, const tdr_ytape *t) {
  if (!s) return -1;
  if (!t || (t->count && !t->words) || t->flow_pending) return malformed(s);
  // A text the store cannot address is copied string by string instead.
  dom_set_input(s, t->text, t->text_len);
  const uint64_t L = t->text_len;
  uint64_t nodes = t->nodes, arena = t->arena_bytes;
  if (nodes == 0 && t->count) { // figures not kept: size from the text
    nodes = L / 2 + 64;
    arena = L / 16 + 256;
  }
  if (nodes > 2 * L + 1024) nodes = 2 * L + 1024; // the store's own ceiling
  if (arena > TDR_DOM_MAX_ARENA) arena = TDR_DOM_MAX_ARENA;
  dom_presize(s, nodes, arena);

  // The store addresses the tape's text as the tape does: span records
  // give their offsets straight to the nodes.
  const bool spans = t->text && s->input == t->text && s->input_len == L;
  for (uint32_t at = 0; at < t->count;)
    if (replay(s, t, &at, spans) < 0) return -1;
  // The writers close what they open: open levels mean a cut tape.
  if (s->depth != 0 || s->flow_pending) return malformed(s);
  return 0;
}
