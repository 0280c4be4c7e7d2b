// Record reader: decodes one tape record at a time, checking it as it goes.
//
// Every consumer of a tape (the materialiser, and anything that walks a
// pending tape without building nodes) reads through yt_next, so the
// format's rules are checked in one place: a header kind outside 1-7, a
// header bit the kind does not use, a string word of neither form, a span
// or flow position outside the text, or a field past the last word makes
// the tape malformed. Decoding is a few shifts and compares per word.
#ifndef TANDREL_YTAPE_YTAPE_READ_H
#define TANDREL_YTAPE_YTAPE_READ_H

#include <cstdint>

#include "ytape/ytape.h"
#include "ytape/ytape_format.h"

// One decoded record. Only the fields of its kind are meaningful:
//   1     event (the event kind, 1-4)
//   2     event, head (flags), value, tag, anchor, anchor_id
//   3     head (flags; YT_S_ITEM / YT_S_OPEN for the compact forms), value,
//         tag, anchor, anchor_id
//   4, 6  value (the item, the key)
//   5     head (shape and flags), key, value, anchor, anchor_id
//   7     start, end, tag, anchor, anchor_id
struct yt_rec {
  uint64_t head;
  uint8_t kind;
  uint8_t event;
  tdr_span key;
  tdr_span value;
  tdr_span tag;
  tdr_span anchor;
  uint32_t anchor_id;
  uint64_t start;
  uint64_t end;
};

// A text of the tape at [off, off + n); false when it lies outside.
inline bool yt_rd_text(const tdr_ytape *t, uint64_t off, uint64_t n, tdr_span *out) {
  if (off > t->text_len || n > t->text_len - off) return false;
  if (!t->text) {
    out->ptr = nullptr;
    out->len = 0;
    return n == 0;
  }
  out->ptr = t->text + off;
  out->len = n;
  return true;
}

// The string field at words[*i]; false when it is malformed or cut short.
inline bool yt_rd_str(const tdr_ytape *t, uint32_t *i, tdr_span *out) {
  if (*i >= t->count) return false;
  const uint64_t w = t->words[*i];
  const uint8_t top = yt_kind_of(w);
  if (top == 0) {
    if (!yt_rd_text(t, yt_span_offset(w), yt_span_len(w), out)) return false;
    *i += 1;
    return true;
  }
  if (top != 0xff || t->count - *i < 2) return false;
  const uint64_t n = w & YT_LOW56;
  const uint64_t a = t->words[*i + 1];
  if (n > UINT32_MAX || (n && !a)) return false; // lengths fit 32 bits
  out->ptr = n ? reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(a)) : nullptr;
  out->len = n;
  *i += 2;
  return true;
}

// The optional fields shared by kinds 2, 3, 5 and 7, in their order.
// Inlined: most records have none, which then costs three stores.
__attribute__((always_inline)) inline bool yt_rd_props(const tdr_ytape *t, uint32_t *i,
                                                       yt_rec *r, bool has_tag,
                                                       bool has_anchor, bool id_word) {
  r->tag = tdr_span{nullptr, 0};
  r->anchor = tdr_span{nullptr, 0};
  if (has_tag && !yt_rd_str(t, i, &r->tag)) return false;
  if (has_anchor && !yt_rd_str(t, i, &r->anchor)) return false;
  r->anchor_id = yt_anchor_id_of(r->head);
  if (id_word) {
    if (*i >= t->count) return false;
    r->anchor_id = static_cast<uint32_t>(t->words[(*i)++]);
  }
  return true;
}

// Per-kind decoders: each reads the rest of a record whose header `h` was
// at words[*i - 1], leaving *i past the record; false when it is
// malformed. A consumer that dispatches on the kind itself calls these
// directly (one branch on the kind per record); yt_next is the same
// dispatch for everyone else.
inline bool yt_rd_simple(uint64_t h, yt_rec *r) {
  r->event = static_cast<uint8_t>(h);
  return !((h & YT_LOW56) & ~YT_SIMPLE_BITS) && r->event >= TANDREL_EVENT_STREAM_START &&
         r->event <= TANDREL_EVENT_DOCUMENT_END;
}

inline bool yt_rd_event(const tdr_ytape *t, uint32_t *i, uint64_t h, yt_rec *r) {
  r->event = static_cast<uint8_t>(h & YT_E_KIND);
  if (((h & YT_LOW56) & ~YT_EVENT_BITS) || r->event < TANDREL_EVENT_SEQUENCE_START ||
      r->event > TANDREL_EVENT_ALIAS || ((h >> YT_E_STYLE_SHIFT) & 7) > TANDREL_STYLE_FOLDED ||
      ((h >> YT_E_TAG_ID_SHIFT) & 0xff) > TANDREL_TAG_OTHER)
    return false;
  return yt_rd_str(t, i, &r->value) &&
         yt_rd_props(t, i, r, h & (YT_E_TAG_IN | YT_E_TAG_OUT),
                     h & (YT_E_ANCHOR_IN | YT_E_ANCHOR_OUT), h & YT_E_ID_WORD);
}

inline bool yt_rd_scalar(const tdr_ytape *t, uint32_t *i, uint64_t h, yt_rec *r) {
  if (h & (YT_S_ITEM | YT_S_OPEN))
    return (h == YT_COMPACT_ITEM || h == YT_COMPACT_OPEN) && yt_rd_str(t, i, &r->value);
  if (((h & YT_LOW56) & ~YT_SCALAR_BITS) || (h & 0xff) > TANDREL_TAG_OTHER ||
      ((h >> YT_S_STYLE_SHIFT) & 7) > TANDREL_STYLE_FOLDED)
    return false;
  return yt_rd_str(t, i, &r->value) &&
         yt_rd_props(t, i, r, h & (YT_S_TAG_IN | YT_S_TAG_OUT),
                     h & (YT_S_ANCHOR_IN | YT_S_ANCHOR_OUT), h & YT_S_ID_WORD);
}

// Kinds 4 and 6: the header is the span.
inline bool yt_rd_inline(const tdr_ytape *t, uint64_t h, yt_rec *r) {
  return yt_rd_text(t, yt_span_offset(h), yt_span_len(h), &r->value);
}

inline bool yt_rd_pair(const tdr_ytape *t, uint32_t *i, uint64_t h, yt_rec *r) {
  const uint64_t shape = h & YT_P_SHAPE;
  if (((h & YT_LOW56) & ~YT_PAIR_BITS) || shape < 2 || shape > 4) return false;
  if (!yt_rd_str(t, i, &r->key) || !yt_rd_str(t, i, &r->value)) return false;
  if (!(h & (YT_P_ANCHOR_IN | YT_P_ANCHOR_OUT | YT_P_ID_WORD))) { // the common pair
    r->anchor = tdr_span{nullptr, 0};
    r->anchor_id = yt_anchor_id_of(h);
    return true;
  }
  return yt_rd_props(t, i, r, false, h & (YT_P_ANCHOR_IN | YT_P_ANCHOR_OUT), h & YT_P_ID_WORD);
}

inline bool yt_rd_flow(const tdr_ytape *t, uint32_t *i, uint64_t h, yt_rec *r) {
  if (((h & YT_LOW56) & ~YT_FLOW_BITS) || *i >= t->count) return false;
  const uint64_t pos = t->words[(*i)++];
  r->start = pos & 0xffffffffu;
  r->end = pos >> 32;
  if (r->start >= r->end || r->end > t->text_len || !t->text) return false;
  return yt_rd_props(t, i, r, h & (YT_F_TAG_IN | YT_F_TAG_OUT),
                     h & (YT_F_ANCHOR_IN | YT_F_ANCHOR_OUT), h & YT_F_ID_WORD);
}

// Reads the record at words[*at] into *r and moves *at past it: 1; 0 at
// the end of the tape; -1 when the record is malformed.
inline int yt_next(const tdr_ytape *t, uint32_t *at, yt_rec *r) {
  if (*at >= t->count) return 0;
  uint32_t i = *at;
  const uint64_t h = t->words[i++];
  r->head = h;
  r->kind = yt_kind_of(h);
  bool ok;
  switch (r->kind) {
  case YT_SIMPLE: ok = yt_rd_simple(h, r); break;
  case YT_EVENT: ok = yt_rd_event(t, &i, h, r); break;
  case YT_SCALAR: ok = yt_rd_scalar(t, &i, h, r); break;
  case YT_ITEM:
  case YT_KEY: ok = yt_rd_inline(t, h, r); break;
  case YT_PAIR: ok = yt_rd_pair(t, &i, h, r); break;
  case YT_FLOW: ok = yt_rd_flow(t, &i, h, r); break;
  default: ok = false; break;
  }
  if (!ok) return -1;
  *at = i;
  return 1;
}

#endif
