// Plain scalars: the scan of one line, the folding of several, and the
// continuation of a block plain scalar over following lines.
//
// A plain scalar that stays on one line is never copied: its value is a
// span of the input. Over several lines each line's piece becomes a
// fragment with the number of line breaks in front of it, and the pieces
// are folded into one pool buffer at the end (one break gives a space, n
// breaks give n - 1 line feeds).
#include <cstring>

#include "engine/engine_state.h"
#include "frame/alloc.h"
#include "text/swar.h"
#include "text/text_ops.h"

e_plain_scan e_scan_plain_from(const uint8_t *text, uint64_t len, uint64_t start,
                               uint64_t from, int flow) {
  const tdr_stopset *set = flow ? &tdr_plain_stop_flow : &tdr_plain_stop_block;
  uint64_t p = from;
  uint32_t reason = 0;
  for (;;) {
    uint64_t rest = len - p;
    int64_t hit;
    if (rest && tdr_stopset_has(set, text[p])) {
      hit = 0; // already there (a known marker): no search
    } else if (rest < 64) {
      hit = -1;
      for (uint64_t i = 0; i < rest; i++)
        if (tdr_stopset_has(set, text[p + i])) {
          hit = static_cast<int64_t>(i);
          break;
        }
    } else {
      hit = tdr_text()->stopset_find(set, text + p, rest);
    }
    if (hit < 0) {
      p = len;
      reason = 0;
      break;
    }
    p += static_cast<uint64_t>(hit);
    uint8_t c = text[p];
    if (c == '\n' || c == '\r') {
      reason = 1;
      break;
    }
    if (c == '#') {
      if (p == start || text[p - 1] == ' ' || text[p - 1] == '\t') {
        reason = 2;
        break;
      }
      p++;
      if (p >= len) {
        reason = 0;
        break;
      }
      continue;
    }
    if (c == ':') {
      uint8_t n = p + 1 < len ? text[p + 1] : 0;
      if (p + 1 >= len || n == ' ' || n == '\t' || n == '\n' || n == '\r' ||
          (flow && e_is_flow_ind(n))) {
        reason = 3;
        break;
      }
      p++;
      if (p >= len) {
        reason = 0;
        break;
      }
      continue;
    }
    reason = 4; // a flow indicator (flow mode)
    break;
  }
  uint64_t end = p;
  while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) end--;
  return e_plain_scan{start, end, reason, p};
}

e_plain_scan tdr_scan_plain(const uint8_t *text, uint64_t len, uint64_t start, int flow) {
  return e_scan_plain_from(text, len, start, start, flow);
}

// Eight bytes at a time while whole words fit; 64 bytes or more go to the
// stop-set kernel (the range holds no line break, so its first stop byte is
// one of the two).
uint64_t e_next_hash_or_colon(const uint8_t *t, uint64_t p, uint64_t lim) {
  if (lim - p >= 64) {
    const int64_t i = tdr_text()->stopset_find(&tdr_plain_stop_block, t + p, lim - p);
    return i < 0 ? lim : p + static_cast<uint64_t>(i);
  }
  const uint64_t hash = tdr_swar::rep('#'), colon = tdr_swar::rep(':');
  for (; p + 8 <= lim; p += 8) {
    const uint64_t m = tdr_swar::eq2(tdr_swar::load(t + p), hash, colon);
    if (m) return p + tdr_swar::first(m);
  }
  while (p < lim && t[p] != '#' && t[p] != ':') p++;
  return p;
}

e_plain_scan e_scan_plain_line_search(const tdr_engine *e, const e_line *li, uint64_t start) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  if (start < li->content || start > li->end) return tdr_scan_plain(t, len, start, 0);
  // No line break before the line end, and no '#' or ':' between the
  // content start and the marker (a line without one is settled by
  // e_scan_plain_line): the search starts at the marker when it lies ahead.
  const uint64_t lim = li->end;
  uint64_t p = li->marker > start ? li->marker : start;
  uint32_t reason;
  for (;;) {
    if (p < lim) p = e_next_hash_or_colon(t, p, lim);
    if (p >= lim) {
      p = lim;
      reason = lim < len ? 1 : 0; // at the line break, or the end of the text
      break;
    }
    if (t[p] == '#') {
      if (p == start || t[p - 1] == ' ' || t[p - 1] == '\t') {
        reason = 2;
        break;
      }
    } else if (p + 1 >= len || t[p + 1] == ' ' || t[p + 1] == '\t' || t[p + 1] == '\n' ||
               t[p + 1] == '\r') {
      reason = 3;
      break;
    }
    p++;
  }
  uint64_t end = p;
  while (end > start && (t[end - 1] == ' ' || t[end - 1] == '\t')) end--;
  return e_plain_scan{start, end, reason, p};
}

const uint8_t *tdr_fold_plain(const e_frag *frags, uint32_t count, tdr_pool *pool,
                              uint64_t *out_len) {
  if (count == 0) return nullptr;
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; i++)
    total += frags[i].len + (frags[i].breaks > 1 ? frags[i].breaks - 1 : 1);
  tdr_buf b;
  tdr_buf_init(&b, pool);
  if (!tdr_buf_reserve(&b, total ? total : 1)) return nullptr;
  for (uint32_t i = 0; i < count; i++) {
    const e_frag &f = frags[i];
    if (f.breaks == 1)
      tdr_buf_putc(&b, ' ');
    else
      for (uint32_t k = 1; k < f.breaks; k++) tdr_buf_putc(&b, '\n');
    tdr_buf_put(&b, f.ptr, f.len);
  }
  if (b.failed) return nullptr;
  tdr_buf_trim(&b);
  *out_len = b.len;
  return b.data ? b.data : reinterpret_cast<const uint8_t *>("");
}

int e_frag_push(tdr_engine *e, const uint8_t *ptr, uint64_t len, uint32_t breaks,
                uint32_t more) {
  if (e->frag_count == e->frag_cap) {
    uint32_t cap = e->frag_cap ? e->frag_cap * 2 : 64;
    if (cap < e->frag_cap || cap > UINT32_MAX / sizeof(e_frag))
      return e_fail(e, TANDREL_E_NOMEM, e->pos);
    auto *n = static_cast<e_frag *>(tdr_alloc(e->allocator, sizeof(e_frag) * cap));
    if (!n) return e_fail(e, TANDREL_E_NOMEM, e->pos);
    if (e->frag_count) std::memcpy(n, e->frags, sizeof(e_frag) * e->frag_count);
    tdr_free(e->allocator, e->frags);
    e->frags = n;
    e->frag_cap = cap;
  }
  e->frags[e->frag_count++] = e_frag{ptr, static_cast<uint32_t>(len), breaks, more};
  return 0;
}

namespace {

// The scalar from its first piece on, over as many lines as belong to it.
// Out of line: the one-line case of e_plain_multiline then needs no frame
// for the loop's registers.
__attribute__((noinline)) int plain_lines(tdr_engine *e, const e_plain_scan *first,
                                          uint32_t parent, tdr_event *ev, int top_level) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  e->frag_count = 0;
  uint32_t end_line = e->line, end_col = e_col(e, first->end);
  const e_frag first_frag{t + first->start, static_cast<uint32_t>(first->end - first->start),
                          0, 0};
  uint32_t nfrag = 1;
  // The common case, a scalar on one line, never touches the fragment table.
  if (first->reason == 2) {
    e->pos = e_line_end(e, first->stop);
  } else if (first->reason == 0) {
    e->pos = len;
  } else {
    e->pos = first->stop;
    uint32_t breaks = 0;
    while (e->pos < len) {
      // At the break that ends the last piece's line.
      e_newline(e);
      breaks++;
      // The next line's classification is cached: when it does not belong
      // to the scalar, the line loop reads it again for free.
      const e_line *li = e_line_info_here(e);
      if (li->flags & E_LF_BLANK) {
        e->pos = li->end;
        continue;
      }
      if ((li->flags & (E_LF_DOCSTART | E_LF_DOCEND | E_LF_COMMENT)) ||
          (!top_level && li->indent <= parent)) {
        e->pos = li->start;
        break;
      }
      uint64_t p = li->content;
      const uint64_t lend = li->end;
      while (p < lend && e_is_blank(t[p])) p++;
      e_plain_scan s = e_scan_plain_line(e, li, p);
      if (s.reason == 3)
        return e_fail(e, TANDREL_E_SYNTAX, s.end,
                      "mapping key inside a multi-line plain scalar");
      if (nfrag == 1) {
        e->frag_count = 0;
        if (e_frag_push(e, first_frag.ptr, first_frag.len, 0, 0)) return -1;
      }
      if (e_frag_push(e, t + s.start, s.end - s.start, breaks, 0)) return -1;
      nfrag++;
      breaks = 0;
      end_line = e->line;
      end_col = e_col(e, s.end);
      if (s.reason == 2) {
        e->pos = e_line_end(e, s.stop);
        break;
      }
      e->pos = s.reason == 0 ? len : s.stop;
    }
  }
  // pos: at the line end of the scalar's last line, or at the start of the
  // first line that does not belong to it.
  if (e->pos < len && e_is_break(t[e->pos])) e_newline(e);
  ev->end_line = end_line;
  ev->end_column = end_col;
  if (nfrag == 1) {
    ev->value.ptr = first_frag.ptr;
    ev->value.len = first_frag.len;
    ev->in_input = 1;
  } else {
    uint64_t n = 0;
    const uint8_t *v = tdr_fold_plain(e->frags, e->frag_count, e->pool, &n);
    if (!v) return e_fail(e, TANDREL_E_NOMEM, e->pos);
    ev->value.ptr = v;
    ev->value.len = n;
    ev->in_input = 0;
  }
  e->frag_count = 0;
  return 0;
}

} // namespace

int e_plain_multiline(tdr_engine *e, const e_plain_scan *first, uint32_t parent, tdr_event *ev,
                      int top_level) {
  // Most scalars end on their line: the next line is not blank and belongs
  // to something else. That is settled here from its (cached) classification
  // before the general loop and its fragment bookkeeping are entered.
  if (first->reason == 1) {
    const uint64_t ls0 = e->line_start;
    const uint32_t line0 = e->line;
    e->pos = first->stop;
    e_newline(e);
    if (e->pos < e->text_len) {
      const e_line *li = e_line_info_here(e);
      if (e_line_ends_plain(li, parent, top_level)) {
        e->pos = li->start;
        e->frag_count = 0;
        ev->end_line = line0;
        ev->end_column = static_cast<uint32_t>(first->end - ls0 + 1);
        ev->value.ptr = e->text + first->start;
        ev->value.len = first->end - first->start;
        ev->in_input = 1;
        return 0;
      }
    }
    // Back to the first piece's line; the loop takes it from there.
    e->line = line0;
    e->line_start = ls0;
  }
  return plain_lines(e, first, parent, ev, top_level);
}
