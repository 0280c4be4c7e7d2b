// Compact event records: the recording sink, its arena, and the conversion
// of a record back into a public event.
#include <cstdlib>
#include <cstring>

#include "stream/stream.h"

namespace {

// Grows the record array to hold one more record: 64 the first time, then
// doubling. The byte size is checked so that the doubling cannot wrap.
bool recs_reserve(tdr_rec_buf *buf) {
  if (buf->count < buf->capacity) return true;
  uint64_t capacity = buf->capacity ? buf->capacity * 2 : 64;
  if (capacity < buf->capacity || capacity > SIZE_MAX / sizeof(tdr_rec)) return false;
  void *grown = std::realloc(buf->recs, capacity * sizeof(tdr_rec));
  if (!grown) return false;
  buf->recs = static_cast<tdr_rec *>(grown);
  buf->capacity = capacity;
  return true;
}

// Stores one text span, reporting offset and length in the record's 32-bit
// fields.
bool put_span(tdr_rec_buf *buf, const tdr_span &span, uint32_t *off, uint32_t *len) {
  if (!arena_put(buf, span.ptr, span.len, off)) return false;
  *len = static_cast<uint32_t>(span.len); // arena_put bounds it by 2^32 - 1
  return true;
}

} // namespace

int arena_put(tdr_rec_buf *buf, const uint8_t *bytes, uint64_t n, uint32_t *off) {
  if (n == 0) {
    *off = 0;
    return 1;
  }
  // Both the offset and the end must stay addressable by a u32.
  if (n > TDR_REC_ARENA_MAX || buf->used > TDR_REC_ARENA_MAX - n) {
    buf->out_of_memory = true;
    buf->arena_full = true;
    return 0;
  }
  uint64_t need = buf->used + n;
  if (need > buf->arena_capacity) {
    uint64_t capacity = buf->arena_capacity ? buf->arena_capacity : 256;
    while (capacity < need) capacity *= 2; // need < 2^32: cannot wrap
    if (capacity > TDR_REC_ARENA_MAX) capacity = TDR_REC_ARENA_MAX;
    void *grown = std::realloc(buf->arena, capacity);
    if (!grown) {
      buf->out_of_memory = true;
      return 0;
    }
    buf->arena = static_cast<uint8_t *>(grown);
    buf->arena_capacity = capacity;
  }
  std::memcpy(buf->arena + buf->used, bytes, n);
  *off = static_cast<uint32_t>(buf->used);
  buf->used = need;
  return 1;
}

int tdr_rec_on_event(void *buffer, const tdr_event *ev) {
  tdr_rec_buf *buf = static_cast<tdr_rec_buf *>(buffer);
  if (!recs_reserve(buf)) {
    buf->out_of_memory = true;
    return -1;
  }
  if (ev->kind == 0 || ev->kind > TANDREL_EVENT_ALIAS) return 0;

  tdr_rec rec = {};
  rec.kind = static_cast<uint8_t>(ev->kind);
  if (ev->kind == TANDREL_EVENT_DOCUMENT_START || ev->kind == TANDREL_EVENT_DOCUMENT_END) {
    if (ev->style == 1) rec.flags |= TDR_REC_EXPLICIT;
  } else if (ev->kind == TANDREL_EVENT_SCALAR) {
    rec.style = ev->style;
    rec.tag_id = ev->tag_id;
    if (ev->plain) rec.flags |= TDR_REC_PLAIN;
  }
  if (ev->flow) rec.flags |= TDR_REC_FLOW;
  rec.start_line = ev->start_line;
  rec.start_column = ev->start_column;
  rec.end_line = ev->end_line;
  rec.end_column = ev->end_column;

  if (!put_span(buf, ev->value, &rec.value_off, &rec.value_len) ||
      !put_span(buf, ev->anchor, &rec.anchor_off, &rec.anchor_len) ||
      !put_span(buf, ev->tag, &rec.tag_off, &rec.tag_len))
    return -1;

  buf->recs[buf->count++] = rec;
  return 0;
}

void tdr_rec_buf_reset(tdr_rec_buf *buf) {
  buf->count = 0;
  buf->used = 0;
  buf->out_of_memory = false;
  buf->arena_full = false;
}

void tdr_rec_buf_free(tdr_rec_buf *buf) {
  std::free(buf->recs);
  std::free(buf->arena);
  *buf = tdr_rec_buf{};
}

void tdr_rec_to_event(const tdr_rec *rec, const uint8_t *arena, tandrel_event *out) {
  auto text = [arena](uint32_t off, uint32_t len) -> const char * {
    return len ? reinterpret_cast<const char *>(arena + off) : nullptr;
  };
  out->kind = rec->kind;
  out->style = rec->style;
  out->flow = (rec->flags & TDR_REC_FLOW) ? 1 : 0;
  out->explicit_ = (rec->flags & TDR_REC_EXPLICIT) ? 1 : 0;
  out->plain = (rec->flags & TDR_REC_PLAIN) ? 1 : 0;
  out->value = text(rec->value_off, rec->value_len);
  out->value_len = rec->value_len;
  out->anchor = text(rec->anchor_off, rec->anchor_len);
  out->anchor_len = rec->anchor_len;
  out->tag = text(rec->tag_off, rec->tag_len);
  out->tag_len = rec->tag_len;
  out->start_line = rec->start_line;
  out->start_column = rec->start_column;
  out->end_line = rec->end_line;
  out->end_column = rec->end_column;
}
