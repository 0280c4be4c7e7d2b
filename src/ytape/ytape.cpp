// The tape object: life, growth, the append primitives, failures, and the
// document's table for a pending tape.
//
// The word budget. A tape over a text of L bytes may grow to 8 L + 1024
// words (at most 2^32 - 1). That covers every valid text: each record kind
// costs a bounded number of words per byte of the text it stands for, and
// the densest valid YAML is a flow sequence of empty implicit pairs,
// `[:,:,:]` (or `[?,?,?]`): every two bytes make a mapping start and end
// (3 words each, header and out-of-line empty value) and two empty scalars
// (3 words each), 12 words, so 6 words per byte. Everything else is
// cheaper: nested empty collections cost 3 per byte, anchored or tagged
// empty scalars at most 5 per 2 bytes, block entries 3 per 2 bytes,
// document markers 5 per 4 bytes. The constant covers the stream and
// document records of a text with no content. The tests feed the densest
// shapes and check the bound. Only texts above 512 MiB can reach the
// 2^32 - 1 cap; that case is reported as a full tape (not as out of
// memory of the input's making), and the parse takes the store road.
//
// Growth doubles from the first array (64 words when there was none) and
// copies through the allocator table, which has no reallocation.
#include "ytape/ytape.h"

#include <cstring>

#include "frame/alloc.h"
#include "text/text_ops.h"
#include "ytape/ytape_write.h"

// The first array. Reserving for the densest text up front (half a word
// per byte) made a large text with few nodes cost four times its size
// before a record was written; most records stand for a line, so the first
// guess is six words a line and one per 32 bytes, never more than that
// old reserve, and the array doubles when the records need more.
uint64_t yt_initial_words(uint64_t len) {
  uint64_t n = len / 2 + 64;
  return n > yt_word_limit(len) ? yt_word_limit(len) : n;
}

uint64_t yt_initial_words_for(const uint8_t *text, uint64_t len) {
  const uint64_t lines = len ? tdr_text()->count_char(text, len, '\n') : 0;
  const uint64_t guess = 6 * lines + len / 32 + 64;
  const uint64_t most = yt_initial_words(len);
  return guess < most ? guess : most;
}

uint32_t yt_word_limit(uint64_t len) {
  if (len >= (UINT32_MAX - 1024) / 8) return UINT32_MAX;
  return static_cast<uint32_t>(8 * len + 1024);
}

tdr_ytape *yt_tape_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  auto *t = static_cast<tdr_ytape *>(tdr_alloc(allocator, sizeof(tdr_ytape)));
  if (!t) return nullptr;
  std::memset(t, 0, sizeof *t);
  t->allocator = allocator;
  t->word_limit = yt_word_limit(0);
  return t;
}

void yt_tape_clear(tdr_ytape *t) {
  t->count = 0;
  t->depth = 0;
  t->flow_depth_limit = 0;
  t->flow_option = 0;
  t->doc_count = 0;
  t->overflow = 0;
  t->saved_count = 0;
  t->flow_pending = 0;
  t->nodes = 0;
  t->arena_bytes = 0;
  t->flow_nodes = 0;
  t->flow_arena = 0;
  t->fail_kind = 0;
  t->fail_line = 0;
  t->fail_column = 0;
  t->full = 0;
  t->dup_seen = 0;
  // Texts a writer that gave up put in the pool are of no use to the next.
  if (t->pool) tdr_pool_reset(t->pool);
}

int yt_tape_reset(tdr_ytape *t, const uint8_t *text, uint64_t len, uint64_t initial_words) {
  if (!t || len > YT_MAX_TEXT || (!text && len)) return -1;
  t->text = text;
  t->text_len = len;
  t->text_ascii = 0;
  t->word_limit = yt_word_limit(len);
  yt_tape_clear(t);
  if (initial_words > t->word_limit) initial_words = t->word_limit;
  if (initial_words <= t->capacity) return 0;
  tdr_free(t->allocator, t->words);
  t->words = nullptr;
  t->capacity = 0;
  auto *w = static_cast<uint64_t *>(
      tdr_alloc(t->allocator, static_cast<size_t>(initial_words * sizeof(uint64_t))));
  if (!w) {
    t->overflow = 1;
    return yt_fail(t, TANDREL_E_NOMEM, 0, 0);
  }
  t->words = w;
  t->capacity = static_cast<uint32_t>(initial_words);
  return 0;
}

void yt_tape_free(tdr_ytape *t) {
  if (!t) return;
  tdr_keycheck_free(t->keys);
  const tandrel_allocator *a = t->allocator;
  tdr_free(a, t->words);
  tdr_pool_release(t->pool);
  // The JSON tape of long flow collections is made by the lenient JSON
  // tape walk; nothing here makes one yet, so it is always null.
  tdr_free(a, t);
}

int yt_grow(tdr_ytape *t, uint64_t n) {
  if (t->overflow) return -1;
  uint64_t need = uint64_t{t->count} + n;
  if (need <= t->capacity) return 0;
  if (need > t->word_limit) {
    t->overflow = 1;
    t->full = 1;
    return yt_fail(t, TANDREL_E_NOMEM, 0, 0);
  }
  uint64_t cap = t->capacity ? uint64_t{t->capacity} * 2 : 64;
  if (cap < need) cap = need;
  if (cap > t->word_limit) cap = t->word_limit;
  auto *w = static_cast<uint64_t *>(
      tdr_alloc(t->allocator, static_cast<size_t>(cap * sizeof(uint64_t))));
  if (!w) {
    t->overflow = 1;
    return yt_fail(t, TANDREL_E_NOMEM, 0, 0);
  }
  if (t->count) std::memcpy(w, t->words, uint64_t{t->count} * sizeof(uint64_t));
  tdr_free(t->allocator, t->words);
  t->words = w;
  t->capacity = static_cast<uint32_t>(cap);
  return 0;
}

int yt_put(tdr_ytape *t, uint64_t word) {
  if (!yt_room(t, 1)) return -1;
  t->words[t->count++] = word;
  return 0;
}

int yt_span(tdr_ytape *t, const uint8_t *bytes, uint64_t len) {
  if (!yt_room(t, 2)) return -1;
  uint64_t *w = yt_w_str(t, t->words + t->count, bytes, len);
  t->count = static_cast<uint32_t>(w - t->words);
  return 0;
}

int yt_fail(tdr_ytape *t, uint32_t kind, uint32_t line, uint32_t column) {
  if (t->fail_kind == 0) {
    t->fail_kind = kind;
    t->fail_line = line;
    t->fail_column = column;
  } else if (t->fail_line == 0) { // a primitive failed; its caller knows where
    t->fail_line = line;
    t->fail_column = column;
  }
  return -1;
}

int yt_fail_report(const tdr_ytape *t, tdr_error *err) {
  uint32_t kind = t->fail_kind ? t->fail_kind : uint32_t{TANDREL_E_INTERNAL};
  tdr_error_set(err, kind, static_cast<int32_t>(t->fail_line),
                static_cast<int32_t>(t->fail_column), 0, nullptr);
  return tdr_status_for_kind(kind);
}

// ---------------------------------------------------------------------------
// General event records.

int yt_w_event(tdr_ytape *t, const tdr_event *e) {
  const uint32_t k = e->kind;
  const bool start = k == TANDREL_EVENT_SEQUENCE_START || k == TANDREL_EVENT_MAPPING_START;
  const bool end = k == TANDREL_EVENT_SEQUENCE_END || k == TANDREL_EVENT_MAPPING_END;
  if (start && t->depth >= YT_MAX_DEPTH)
    return yt_fail(t, TANDREL_E_DEPTH, e->start_line, e->start_column);
  if (end) {
    // The store's builder refuses an end that does not match its start or
    // leaves a key without its value; so must the tape, or it would record
    // a stream that can never be built.
    int32_t i = t->depth - 1;
    const bool map = k == TANDREL_EVENT_MAPPING_END;
    if (i < 0 || yt_bit(t->level_map, i) != map || (map && yt_bit(t->level_odd, i)))
      return yt_fail(t, TANDREL_E_INTERNAL, e->start_line, e->start_column);
  }
  if (!yt_room(t, YT_RECORD_MAX)) {
    yt_fail(t, TANDREL_E_NOMEM, e->start_line, e->start_column);
    return -1;
  }
  const tdr_span tag = e->tag, anchor = e->anchor;
  uint64_t h = yt_kind_word(YT_EVENT) | (k & YT_E_KIND) |
               uint64_t{e->style & 7u} << YT_E_STYLE_SHIFT | (e->plain ? YT_E_PLAIN : 0) |
               (e->flow ? YT_E_FLOW : 0) | (e->multiline ? YT_E_MULTILINE : 0) |
               (e->in_input ? YT_E_IN_INPUT : 0) | uint64_t{e->tag_id} << YT_E_TAG_ID_SHIFT;
  if (tag.len) h |= yt_in_text(t, tag.ptr, tag.len) ? YT_E_TAG_IN : YT_E_TAG_OUT;
  if (anchor.len)
    h |= yt_in_text(t, anchor.ptr, anchor.len) ? YT_E_ANCHOR_IN : YT_E_ANCHOR_OUT;
  if (e->anchor_id > YT_ID_INLINE_MAX)
    h |= YT_E_ID_WORD | YT_ID_ESCAPE << 32;
  else
    h |= uint64_t{e->anchor_id} << 32;
  uint64_t *w = t->words + t->count;
  *w++ = h;
  if (start || end) {
    w[0] = YT_OOL; // collections carry the empty value
    w[1] = 0;
    w += 2;
  } else {
    w = yt_w_str(t, w, e->value.ptr, e->value.len);
  }
  if (tag.len) w = yt_w_str(t, w, tag.ptr, tag.len);
  if (anchor.len) w = yt_w_str(t, w, anchor.ptr, anchor.len);
  if (h & YT_E_ID_WORD) *w++ = e->anchor_id;
  t->count = static_cast<uint32_t>(w - t->words);
  if (end) {
    t->depth--;
    return 0;
  }
  t->nodes++;
  t->arena_bytes += tag.len + yt_copied(t, anchor.ptr, anchor.len, true);
  if (!start) t->arena_bytes += yt_copied(t, e->value.ptr, e->value.len, e->in_input);
  if (k == TANDREL_EVENT_SCALAR)
    yt_placed_scalar(t, e->value.ptr, e->value.len);
  else
    yt_placed(t);
  if (start) {
    yt_push(t, k == TANDREL_EVENT_MAPPING_START);
    if (k == TANDREL_EVENT_MAPPING_START) yt_map_opened(t);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The document's table.

namespace {

int doc_build(tdr_dom *store, void *tape) {
  return dom_from_ytape(store, static_cast<const tdr_ytape *>(tape));
}

// The tape releases through the table it was made with (the document's).
void doc_release(const tandrel_allocator *, void *tape) {
  yt_tape_free(static_cast<tdr_ytape *>(tape));
}

// One root per document-start record: the writers open no document
// without its node.
uint32_t doc_count(const void *tape) {
  const int32_t n = static_cast<const tdr_ytape *>(tape)->doc_count;
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

} // namespace

const tdr_doc_tape_ops tdr_ytape_doc_ops = {doc_build, doc_release, doc_count};
