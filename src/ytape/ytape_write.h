// Record writers: every writer of the tape (the engine sink, the flow
// classifier, the fast block scanner) appends whole records through these.
//
// Each writer makes room for the largest form of its record with one
// compare (a record is at most 8 words: header, three out-of-line strings,
// anchor-id word), stores the words through a local pointer and sets the
// count once, so the common record costs a handful of stores. Each also
// keeps the tape's bookkeeping: the node and arena figures the materialiser
// pre-sizes from, the open levels, and the document count. On failure
// nothing of the record is left behind and the tape records why.
#ifndef TANDREL_YTAPE_YTAPE_WRITE_H
#define TANDREL_YTAPE_YTAPE_WRITE_H

#include <cstdint>

#include "ytape/ytape.h"
#include "ytape/ytape_format.h"

inline constexpr uint32_t YT_RECORD_MAX = 8;

// True when [p, p + n) lies wholly inside the tape's text; an empty string
// at text + text_len counts. Unsigned arithmetic on addresses: a pointer
// before the text wraps to a huge offset and fails the test.
inline bool yt_in_text(const tdr_ytape *t, const uint8_t *p, uint64_t n) {
  if (!p || !t->text) return false;
  uint64_t off = reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(t->text);
  return off <= t->text_len && n <= t->text_len - off;
}

inline bool yt_room(tdr_ytape *t, uint32_t n) {
  if (!t->overflow && t->capacity - t->count >= n) return true;
  return yt_grow(t, n) == 0;
}

// One string field at w; the word after it.
inline uint64_t *yt_w_str(const tdr_ytape *t, uint64_t *w, const uint8_t *p, uint64_t n) {
  if (n < YT_SPAN_LIMIT && yt_in_text(t, p, n)) {
    *w = yt_span_word(static_cast<uint64_t>(p - t->text), n);
    return w + 1;
  }
  w[0] = YT_OOL | n;
  w[1] = n ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) : 0;
  return w + 2;
}
// yt_w_str for a string whose place is known: `in` is yt_in_text's answer
// for it (the writers ask once per string and use the answer for the field
// and the arena figure both).
inline uint64_t *yt_w_str_at(const uint8_t *text, uint64_t *w, const uint8_t *p, uint64_t n,
                             bool in) {
  if (n < YT_SPAN_LIMIT && in) {
    *w = yt_span_word(static_cast<uint64_t>(p - text), n);
    return w + 1;
  }
  w[0] = YT_OOL | n;
  w[1] = n ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) : 0;
  return w + 2;
}
// A string field that is always out of line.
inline uint64_t *yt_w_ool(uint64_t *w, const uint8_t *p, uint64_t n) {
  w[0] = YT_OOL | n;
  w[1] = n ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) : 0;
  return w + 2;
}

// Bytes the store will copy for a string: all of it unless it may be
// referenced (`ref`) and lies in the text.
inline uint64_t yt_copied(const tdr_ytape *t, const uint8_t *p, uint64_t n, bool ref) {
  return ref && yt_in_text(t, p, n) ? 0 : n;
}

// ---------------------------------------------------------------------------
// Open levels.

inline bool yt_bit(const uint64_t *bits, int32_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
// A node was placed in the innermost open collection (none at depth 0).
inline void yt_placed(tdr_ytape *t) {
  if (t->depth > 0) {
    int32_t i = t->depth - 1;
    t->level_odd[i >> 6] ^= uint64_t{1} << (i & 63);
  }
}
// Opens a level; the caller has checked the depth.
inline void yt_push(tdr_ytape *t, bool map) {
  int32_t i = t->depth++;
  uint64_t bit = uint64_t{1} << (i & 63);
  if (map)
    t->level_map[i >> 6] |= bit;
  else
    t->level_map[i >> 6] &= ~bit;
  t->level_odd[i >> 6] &= ~bit;
}

// A scalar was placed in the innermost open collection (none at depth 0):
// yt_placed, entering the scalar first when keys are checked and it is a
// key (the innermost open level is a mapping holding an even count).
__attribute__((always_inline)) inline void yt_placed_scalar(tdr_ytape *t, const uint8_t *p,
                                                            uint64_t n) {
  if (t->depth > 0) {
    const int32_t i = t->depth - 1;
    const uint64_t bit = uint64_t{1} << (i & 63);
    uint64_t &odd = t->level_odd[i >> 6];
    if (t->keys && (t->level_map[i >> 6] & ~odd & bit))
      yt_key_add(t, static_cast<uint32_t>(i), p, n);
    odd ^= bit;
  }
}
// A mapping was opened (its level is the innermost).
inline void yt_map_opened(tdr_ytape *t) {
  if (t->keys) tdr_keycheck_open(t->keys, static_cast<uint32_t>(t->depth - 1));
}

// ---------------------------------------------------------------------------
// Records. Each returns 0, or -1 with the failure recorded (position 0;
// callers that know the line add it).

inline int yt_w_simple(tdr_ytape *t, uint32_t kind) {
  if (!yt_room(t, 1)) return -1;
  t->words[t->count++] = yt_kind_word(YT_SIMPLE) | (kind & 0xff);
  if (kind == TANDREL_EVENT_DOCUMENT_START) t->doc_count++;
  return 0;
}

// A collection start or end, scalar or alias delivered as an event.
int yt_w_event(tdr_ytape *t, const tdr_event *e);

inline int yt_w_scalar(tdr_ytape *t, tdr_span value, tdr_span tag, tdr_span anchor,
                       uint32_t anchor_id, uint8_t tag_id, uint8_t style, uint8_t plain,
                       uint8_t flow, uint8_t in_input) {
  if (!yt_room(t, YT_RECORD_MAX)) return -1;
  const uint8_t *text = t->text;
  const bool value_in = yt_in_text(t, value.ptr, value.len);
  const bool tag_in = tag.len && yt_in_text(t, tag.ptr, tag.len);
  const bool anchor_in = anchor.len && yt_in_text(t, anchor.ptr, anchor.len);
  uint64_t h = yt_kind_word(YT_SCALAR) | tag_id | uint64_t{style & 7u} << YT_S_STYLE_SHIFT |
               (plain ? YT_S_PLAIN : 0) | (flow ? YT_S_FLOW : 0) |
               (in_input ? YT_S_IN_INPUT : 0);
  if (tag.len) h |= tag_in ? YT_S_TAG_IN : YT_S_TAG_OUT;
  if (anchor.len) h |= anchor_in ? YT_S_ANCHOR_IN : YT_S_ANCHOR_OUT;
  if (anchor_id > YT_ID_INLINE_MAX)
    h |= YT_S_ID_WORD | YT_ID_ESCAPE << 32;
  else
    h |= uint64_t{anchor_id} << 32;
  uint64_t *w = t->words + t->count;
  *w++ = h;
  w = yt_w_str_at(text, w, value.ptr, value.len, value_in);
  if (tag.len) w = yt_w_str_at(text, w, tag.ptr, tag.len, tag_in);
  if (anchor.len) w = yt_w_str_at(text, w, anchor.ptr, anchor.len, anchor_in);
  if (h & YT_S_ID_WORD) *w++ = anchor_id;
  t->count = static_cast<uint32_t>(w - t->words);
  t->nodes++;
  t->arena_bytes += (in_input && value_in ? 0 : value.len) + tag.len +
                    (anchor_in ? 0 : anchor.len);
  yt_placed_scalar(t, value.ptr, value.len);
  return 0;
}

// A collection start or end with nothing but its kind (no tag, anchor or
// style) and, for a start, whether it is a flow collection: the words
// yt_w_event writes for such an event, with its checks and failures,
// without filling an event record first.
__attribute__((always_inline)) inline int yt_w_bare_collection(tdr_ytape *t, uint32_t kind,
                                                               bool flow = false) {
  const bool map = kind == TANDREL_EVENT_MAPPING_START || kind == TANDREL_EVENT_MAPPING_END;
  const bool end = kind == TANDREL_EVENT_SEQUENCE_END || kind == TANDREL_EVENT_MAPPING_END;
  if (!end && t->depth >= YT_MAX_DEPTH) return yt_fail(t, TANDREL_E_DEPTH, 0, 0);
  if (end) {
    const int32_t i = t->depth - 1;
    if (i < 0 || yt_bit(t->level_map, i) != map || (map && yt_bit(t->level_odd, i)))
      return yt_fail(t, TANDREL_E_INTERNAL, 0, 0);
  }
  if (!yt_room(t, YT_RECORD_MAX)) {
    yt_fail(t, TANDREL_E_NOMEM, 0, 0);
    return -1;
  }
  uint64_t *w = t->words + t->count;
  w[0] = yt_kind_word(YT_EVENT) | (kind & YT_E_KIND) | (flow ? YT_E_FLOW : 0);
  w[1] = YT_OOL; // collections carry the empty value
  w[2] = 0;
  t->count += 3;
  if (end) {
    t->depth--;
    return 0;
  }
  t->nodes++;
  yt_placed(t);
  yt_push(t, map);
  if (map) yt_map_opened(t);
  return 0;
}

// `key:` opening a block mapping whose first key is `key`.
inline int yt_w_open(tdr_ytape *t, tdr_span key) {
  if (t->depth >= YT_MAX_DEPTH) return yt_fail(t, TANDREL_E_DEPTH, 0, 0);
  if (!yt_room(t, 3)) return -1;
  uint64_t *w = t->words + t->count;
  const bool key_in = yt_in_text(t, key.ptr, key.len);
  if (key.len < YT_SPAN_LIMIT && key_in) {
    *w++ = yt_kind_word(YT_KEY) |
           yt_span_word(static_cast<uint64_t>(key.ptr - t->text), key.len);
  } else {
    *w++ = YT_COMPACT_OPEN;
    w = yt_w_str_at(t->text, w, key.ptr, key.len, key_in);
  }
  t->count = static_cast<uint32_t>(w - t->words);
  t->nodes += 2;
  t->arena_bytes += key_in ? 0 : key.len;
  yt_placed(t); // the mapping, in its parent
  yt_push(t, true);
  yt_map_opened(t);
  if (t->keys &&
      tdr_keycheck_seen(t->keys, static_cast<uint32_t>(t->depth - 1), key.ptr, key.len) != 0)
    t->dup_seen = 1;
  yt_placed(t); // its first key
  return 0;
}

// `- value`: a plain scalar entry of the open collection.
inline int yt_w_item(tdr_ytape *t, tdr_span value, uint8_t in_input) {
  if (!yt_room(t, 3)) return -1;
  uint64_t *w = t->words + t->count;
  bool in = yt_in_text(t, value.ptr, value.len);
  if (in_input && in && value.len < YT_SPAN_LIMIT) {
    *w++ = yt_kind_word(YT_ITEM) |
           yt_span_word(static_cast<uint64_t>(value.ptr - t->text), value.len);
  } else {
    *w++ = YT_COMPACT_ITEM;
    w = yt_w_ool(w, value.ptr, value.len);
  }
  t->count = static_cast<uint32_t>(w - t->words);
  t->nodes++;
  if (!in) t->arena_bytes += value.len;
  yt_placed(t);
  return 0;
}

// `key: value` with a plain, alias or anchored plain value.
inline int yt_w_pair(tdr_ytape *t, tdr_span key, const tdr_block_value *v) {
  if (!yt_room(t, YT_RECORD_MAX)) return -1;
  // The lane gives pairs of the innermost open mapping: a key, no test.
  // (The inlined check: see yt_key_add.)
  if (t->keys && t->depth > 0 &&
      tdr_keycheck_seen(t->keys, static_cast<uint32_t>(t->depth - 1), key.ptr, key.len) != 0)
    t->dup_seen = 1;
  const bool alias = v->shape == TDR_BLOCK_ALIAS;
  const bool anchored = v->shape == TDR_BLOCK_ANCHORED && v->anchor.len;
  const uint32_t id = v->shape == TDR_BLOCK_PLAIN ? 0 : v->anchor_id;
  const uint8_t *text = t->text;
  const bool key_in = yt_in_text(t, key.ptr, key.len);
  const bool ref = v->in_input || alias;
  const bool value_in = ref && yt_in_text(t, v->value.ptr, v->value.len);
  const bool anchor_in = anchored && yt_in_text(t, v->anchor.ptr, v->anchor.len);
  uint64_t h = yt_kind_word(YT_PAIR) | (v->shape & YT_P_SHAPE) |
               (v->in_input ? YT_P_IN_INPUT : 0);
  if (anchored) h |= anchor_in ? YT_P_ANCHOR_IN : YT_P_ANCHOR_OUT;
  if (id > YT_ID_INLINE_MAX)
    h |= YT_P_ID_WORD | YT_ID_ESCAPE << 32;
  else
    h |= uint64_t{id} << 32;
  uint64_t *w = t->words + t->count;
  *w++ = h;
  w = yt_w_str_at(text, w, key.ptr, key.len, key_in);
  if (ref)
    w = yt_w_str_at(text, w, v->value.ptr, v->value.len, value_in);
  else
    w = yt_w_ool(w, v->value.ptr, v->value.len);
  if (anchored) w = yt_w_str_at(text, w, v->anchor.ptr, v->anchor.len, anchor_in);
  if (h & YT_P_ID_WORD) *w++ = id;
  t->count = static_cast<uint32_t>(w - t->words);
  t->nodes += 2;
  t->arena_bytes += (key_in ? 0 : key.len) + (value_in ? 0 : v->value.len) +
                    (anchored && !anchor_in ? v->anchor.len : 0);
  return 0; // key and value: the level's parity is unchanged
}

// A flow collection recorded whole: the opening bracket at `start`, the
// walk bounded by `end`. Node and arena figures are the classifier's.
inline int yt_w_flow(tdr_ytape *t, uint64_t start, uint64_t end, tdr_span tag, tdr_span anchor,
                     uint32_t anchor_id) {
  if (!yt_room(t, YT_RECORD_MAX)) return -1;
  uint64_t h = yt_kind_word(YT_FLOW);
  if (tag.len) h |= yt_in_text(t, tag.ptr, tag.len) ? YT_F_TAG_IN : YT_F_TAG_OUT;
  if (anchor.len)
    h |= yt_in_text(t, anchor.ptr, anchor.len) ? YT_F_ANCHOR_IN : YT_F_ANCHOR_OUT;
  if (anchor_id > YT_ID_INLINE_MAX)
    h |= YT_F_ID_WORD | YT_ID_ESCAPE << 32;
  else
    h |= uint64_t{anchor_id} << 32;
  uint64_t *w = t->words + t->count;
  *w++ = h;
  *w++ = (end << 32) | start;
  if (tag.len) w = yt_w_str(t, w, tag.ptr, tag.len);
  if (anchor.len) w = yt_w_str(t, w, anchor.ptr, anchor.len);
  if (h & YT_F_ID_WORD) *w++ = anchor_id;
  t->count = static_cast<uint32_t>(w - t->words);
  yt_placed(t);
  return 0;
}

#endif
