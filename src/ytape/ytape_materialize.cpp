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
// Strictness. A record the builder declines is a malformed tape, not a
// record to skip: a declined `key:` opening would attach the following
// records to the wrong parent, a declined pair would lose a key and its
// value. The writers never produce either (they refuse what the builder
// would refuse), so a failure here means a damaged tape, and the build
// fails rather than producing a wrong tree. So does a tape that ends with
// collections open or a flow record uncommitted.
#include "dom/dom_store.h"
#include "ytape/ytape.h"
#include "ytape/ytape_read.h"
#include "ytape/ytape_write.h"

namespace {

inline int malformed(tdr_dom *s) { return dom_fail(s, TANDREL_E_INTERNAL, 0, 0); }

// The builder's failure when it recorded one, else a malformed tape.
inline int step_failed(tdr_dom *s) {
  return s->fail.kind ? -1 : malformed(s);
}

tdr_block_value plain_value(tdr_span text, uint8_t in_input) {
  tdr_block_value v{};
  v.shape = 2;
  v.in_input = in_input;
  v.value = text;
  return v;
}

// One record: decoded by its kind's reader, handed to the builder
// operation of its kind. One dispatch on the kind per record.
inline int replay(tdr_dom *s, const tdr_ytape *t, uint32_t *at) {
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
    if (!yt_rd_event(t, &i, h, &r)) return malformed(s);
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
    if (h == YT_COMPACT_ITEM) {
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
    tdr_block_value v = plain_value(r.value, 1);
    rc = dom_on_block_item(s, &v) == 1 ? 0 : step_failed(s);
    break;
  }
  case YT_PAIR: {
    if (!yt_rd_pair(t, &i, h, &r)) return malformed(s);
    tdr_block_value v;
    v.shape = static_cast<uint8_t>(h & YT_P_SHAPE);
    v.in_input = (h & YT_P_IN_INPUT) || v.shape == 3 ? 1 : 0;
    v.value = r.value;
    v.anchor = r.anchor;
    v.anchor_id = r.anchor_id;
    // 0 would mean an alias whose anchor this document does not know.
    rc = dom_on_block_pair(s, &r.key, &v, 0, 0, 0) == 1 ? 0 : step_failed(s);
    break;
  }
  case YT_KEY:
    if (!yt_rd_inline(t, h, &r)) return malformed(s);
    // 0 would mean 1000 open collections: the writers never open more.
    rc = dom_on_block_open(s, &r.value, 0, 0) == 1 ? 0 : step_failed(s);
    break;
  case YT_FLOW: {
    if (!yt_rd_flow(t, &i, h, &r)) return malformed(s);
    uint64_t close = 0;
    int built = dom_on_flow_build(s, t->text, r.start, r.end, 0, 0, r.anchor.ptr, r.anchor.len,
                                  r.tag.ptr, r.tag.len, r.anchor_id, t->flow_depth_limit, &close);
    // The classifier accepted exactly what the build accepts, with the same
    // budget: anything but a build is a damaged tape.
    if (built != 1) return step_failed(s);
    rc = dom_on_flow_commit(s) == 1 ? 0 : step_failed(s);
    break;
  }
  default:
    return malformed(s);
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

  for (uint32_t at = 0; at < t->count;)
    if (replay(s, t, &at) < 0) return -1;
  // The writers close what they open: open levels mean a cut tape.
  if (s->depth != 0 || s->flow_pending) return malformed(s);
  return 0;
}
