// Delivering events: tag ids, the sink call, and the held-back event array.
//
// Inside a flow sequence the engine cannot tell, when an entry starts,
// whether it is a plain entry or the key of a single-pair mapping ([a: b]).
// From the first event of such an entry until the entry ends, every event is
// appended to `held` instead of being delivered; when the entry turns out to
// be a key, e_buf_wrap inserts the mapping start in front of the entry's
// events. Once nothing is held any more the array is replayed in order
// through on_event. The array grows by doubling from 16 records through the
// engine's allocator (the pool would keep every outgrown copy).
#include <cstring>

#include "scalar/schema.h"
#include "engine/engine_state.h"
#include "frame/alloc.h"

uint8_t e_tag_id(const tdr_engine *e, const uint8_t *tag, uint64_t len) {
  return tdr_tag_id_of(reinterpret_cast<const char *>(tag), static_cast<size_t>(len),
                       e->compat);
}

namespace {

int hold(tdr_engine *e, const tdr_event *ev) {
  if (e->held_count == e->held_cap) {
    uint32_t cap = e->held_cap ? e->held_cap * 2 : 16;
    if (cap < e->held_cap || cap > (UINT32_MAX / sizeof(tdr_event))) {
      e_fail(e, TANDREL_E_NOMEM, e->pos);
      return -2;
    }
    auto *n = static_cast<tdr_event *>(tdr_alloc(e->allocator, sizeof(tdr_event) * cap));
    if (!n) {
      e_fail(e, TANDREL_E_NOMEM, e->pos);
      return -2;
    }
    if (e->held_count) std::memcpy(n, e->held, sizeof(tdr_event) * e->held_count);
    tdr_free(e->allocator, e->held);
    e->held = n;
    e->held_cap = cap;
  }
  e->held[e->held_count++] = *ev;
  return 0;
}

} // namespace

namespace {

inline int deliver(tdr_engine *e, const tdr_event *ev) {
  if (e->hold_depth > 0) return hold(e, ev);
  const tdr_sink *s = e->sink;
  if (!s) return 0;
  int r;
  if (ev->kind == TANDREL_EVENT_SCALAR && s->on_scalar)
    r = s->on_scalar(s->ctx, &ev->value, &ev->tag, &ev->anchor, ev->anchor_id, ev->tag_id,
                     ev->style, ev->plain, ev->flow, ev->in_input);
  else
    r = s->on_event(s->ctx, ev);
  return r ? -2 : 0;
}

} // namespace

int emit_now(tdr_engine *e, tdr_event *ev) {
  if (ev->kind == TANDREL_EVENT_SCALAR && !e->no_tag_ids) {
    if (ev->tag.len)
      ev->tag_id = e_tag_id(e, ev->tag.ptr, ev->tag.len);
    else if (ev->plain) {
      const tdr_schema *s = e->schema ? e->schema : &tdr_schema_core12;
      ev->tag_id = s->resolve(s->user, reinterpret_cast<const char *>(ev->value.ptr),
                              static_cast<size_t>(ev->value.len));
    } else {
      ev->tag_id = 0;
    }
  }
  return deliver(e, ev);
}

int e_deliver(tdr_engine *e, const tdr_event *ev) { return deliver(e, ev); }

int e_emit_empty(tdr_engine *e, const e_props_t *props, uint32_t line, uint32_t column,
                 uint8_t style) {
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_SCALAR);
  e_set_props(&ev, props);
  ev.style = style;
  ev.plain = ev.tag.len ? 0 : 1;
  ev.in_input = 1;
  ev.start_line = ev.end_line = line;
  ev.start_column = ev.end_column = column;
  return emit_now(e, &ev);
}

int e_buf_wrap(tdr_engine *e, uint32_t index, uint32_t line, uint32_t column) {
  tdr_event ev;
  e_event_init(&ev, TANDREL_EVENT_MAPPING_START);
  ev.flow = 1;
  ev.start_line = ev.end_line = line;
  ev.start_column = ev.end_column = column;
  // Append, then rotate the new record down to `index`.
  int32_t saved = e->hold_depth;
  if (saved <= 0) e->hold_depth = 1;
  int r = hold(e, &ev);
  e->hold_depth = saved;
  if (r) return r;
  if (index + 1 < e->held_count) {
    tdr_event tmp = e->held[e->held_count - 1];
    std::memmove(e->held + index + 1, e->held + index,
                 sizeof(tdr_event) * (e->held_count - 1 - index));
    e->held[index] = tmp;
  }
  return 0;
}

int e_flush_held(tdr_engine *e) {
  uint32_t n = e->held_count;
  e->held_count = 0;
  const tdr_sink *s = e->sink;
  if (!s) return 0;
  for (uint32_t i = 0; i < n; i++)
    if (s->on_event(s->ctx, &e->held[i])) return -2;
  return 0;
}
