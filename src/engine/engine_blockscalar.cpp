// Literal (|) and folded (>) block scalars.
//
// The header gives the chomping (strip -, clip, keep +) and optionally the
// content indentation. Without it, the indentation is that of the first line
// that is not empty. Lines are collected as fragments (text from the content
// indentation to the line end, the number of line breaks before it, and a
// "more indented" flag that folding needs), then assembled in one pass:
// literal scalars keep every break; folded ones join adjacent normal lines
// with a space and keep the breaks around more-indented lines.
#include "engine/engine_state.h"

namespace {

enum { CHOMP_CLIP, CHOMP_STRIP, CHOMP_KEEP };

} // namespace

int e_block_scalar(tdr_engine *e, tdr_event *ev, int64_t base) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint8_t ind = t[e->pos];
  int chomp = CHOMP_CLIP;
  int explicit_indent = 0;
  uint64_t p = e->pos + 1;
  while (p < len && !e_is_break(t[p])) {
    uint8_t c = t[p];
    if (e_is_blank(c)) {
      p++;
    } else if (c == '+' || c == '-') {
      // At most one chomping and one indentation indicator, in either
      // order, with nothing between them.
      if (chomp != CHOMP_CLIP || e_is_blank(t[p - 1]))
        return e_fail(e, TANDREL_E_SYNTAX, p,
                      "bad block scalar header: at most one chomping indicator (- or +) "
                      "and one indentation digit (1-9), then a comment or the line end");
      chomp = c == '+' ? CHOMP_KEEP : CHOMP_STRIP;
      p++;
    } else if (c >= '1' && c <= '9') {
      if (explicit_indent || e_is_blank(t[p - 1]))
        return e_fail(e, TANDREL_E_SYNTAX, p,
                      "bad block scalar header: at most one chomping indicator (- or +) "
                      "and one indentation digit (1-9), then a comment or the line end");
      explicit_indent = c - '0';
      p++;
    } else if (c == '#' && e_is_blank(t[p - 1])) {
      p = e_line_end(e, p);
    } else {
      return e_fail(e, TANDREL_E_SYNTAX, p,
                    "bad block scalar header: at most one chomping indicator (- or +) "
                    "and one indentation digit (1-9), then a comment or the line end");
    }
  }
  ev->kind = TANDREL_EVENT_SCALAR;
  ev->style = ind == '|' ? TANDREL_STYLE_LITERAL : TANDREL_STYLE_FOLDED;
  ev->plain = 0;
  ev->in_input = 0;
  e->pos = p;
  const bool root = base < 0;
  int64_t P = -1;
  if (explicit_indent) P = root ? explicit_indent : base + explicit_indent;
  e->frag_count = 0;
  uint32_t pending = 0;    // breaks waiting for the next fragment
  uint32_t max_lead = 0;   // largest indent of leading space-only lines
  bool lead_tab = false;   // a leading empty line held a tab
  bool content = false;    // a fragment was made
  bool last_break = false; // the last fragment's line ended with a break
  bool open_blank = false; // the text ends on a blank line without a break
  uint32_t end_line = e->line;
  uint32_t end_col = e_col(e, p);
  if (p < len) {
    e_newline(e);
    while (e->pos < len) {
      // Through the cache: the line that ends the scalar is then already
      // classified when the line loop reaches it.
      const e_line li = *e_line_info_here(e);
      const int64_t q = li.indent;
      if (li.flags & (E_LF_DOCSTART | E_LF_DOCEND)) break;
      bool make = false;
      uint64_t from = 0;
      bool more = false;
      // A blank last line without a line break of its own: see below.
      if ((li.flags & E_LF_BLANK) && li.end >= len) open_blank = true;
      const bool tabbed = (li.flags & E_LF_TAB) ||
                          (li.content < li.end && t[li.content] == '\t');
      if ((li.flags & E_LF_BLANK) && q == 0 && !(P == 0 && li.end > li.start)) {
        if (!content && li.end > li.start) lead_tab = true;
        pending++;
      } else if ((li.flags & E_LF_BLANK) && !tabbed) {
        if (P >= 0 && q > P) {
          make = true;
          from = li.start + static_cast<uint64_t>(P);
          more = true;
        } else {
          if (!content && P < 0 && static_cast<uint32_t>(q) > max_lead)
            max_lead = static_cast<uint32_t>(q);
          pending++;
        }
      } else if (tabbed) {
        if (P < 0) {
          if (q <= base) break;
          P = q;
        }
        if (q < P) break;
        make = true;
        from = li.start + static_cast<uint64_t>(P);
        more = true;
      } else {
        if (P < 0) {
          if (q <= base) break;
          P = q;
        }
        if (q < P || q <= base) break;
        make = true;
        from = li.start + static_cast<uint64_t>(P);
        more = q > P;
      }
      if (make) {
        uint32_t breaks = pending + (e->frag_count ? 1 : 0);
        pending = 0;
        if (e_frag_push(e, t + from, li.end - from, breaks, more ? 1 : 0)) return -1;
        content = true;
        last_break = li.end < len;
        end_line = e->line;
        end_col = e_col(e, li.end);
      }
      e->pos = li.end;
      if (e->pos >= len) break;
      e_newline(e);
    }
  }
  if (content && P >= 0 && static_cast<uint32_t>(P) < max_lead)
    return e_fail(e, TANDREL_E_INDENT, e->pos,
                  "leading empty lines more indented than the content");
  if (!content && lead_tab) return e_fail(e, TANDREL_E_INDENT, e->pos);
  // Without content, a blank last line that the text ends in (no break of
  // its own) stands for a line break only when it is the only line after
  // the header: "|+<LF><LF>  " keeps one line feed, "|+<LF>  " one too.
  if (!content && open_blank && pending > 1) pending--;
  // Assembly.
  tdr_buf b;
  tdr_buf_init(&b, e->pool);
  uint64_t total = 1;
  for (uint32_t i = 0; i < e->frag_count; i++) total += e->frags[i].len + e->frags[i].breaks;
  tdr_buf_reserve(&b, total + pending);
  const bool folded = ind == '>';
  for (uint32_t i = 0; i < e->frag_count; i++) {
    const e_frag &f = e->frags[i];
    uint32_t n = f.breaks;
    if (!folded || i == 0 || f.more || e->frags[i - 1].more) {
      for (uint32_t k = 0; k < n; k++) tdr_buf_putc(&b, '\n');
    } else if (n == 1) {
      tdr_buf_putc(&b, ' ');
    } else {
      for (uint32_t k = 1; k < n; k++) tdr_buf_putc(&b, '\n');
    }
    tdr_buf_put(&b, f.ptr, f.len);
  }
  if (chomp == CHOMP_CLIP) {
    if (content) tdr_buf_putc(&b, '\n');
  } else if (chomp == CHOMP_KEEP) {
    if (content && last_break) tdr_buf_putc(&b, '\n');
    for (uint32_t k = 0; k < pending; k++) tdr_buf_putc(&b, '\n');
  }
  e->frag_count = 0;
  if (b.failed) return e_fail(e, TANDREL_E_NOMEM, e->pos);
  tdr_buf_trim(&b);
  ev->value.ptr = b.data ? b.data : reinterpret_cast<const uint8_t *>("");
  ev->value.len = b.len;
  ev->end_line = end_line;
  ev->end_column = end_col;
  return 0;
}
