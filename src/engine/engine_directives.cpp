// Directive lines: %YAML and %TAG; every other directive is ignored.
//
// Directives belong to the document that follows them, so a directive line
// inside an open document is an error. A directive's name must be followed
// by white space or the line end ("%YAMLL 1.1" is some other, reserved
// directive), and spaces and tabs both separate its parameters.
#include "engine/engine_state.h"

namespace {

inline bool name_is(const uint8_t *t, uint64_t p, uint64_t end, const char *w,
                    uint64_t n) {
  if (p + n > end) return false;
  for (uint64_t i = 0; i < n; i++)
    if (t[p + i] != static_cast<uint8_t>(w[i])) return false;
  return p + n == end || e_is_blank(t[p + n]);
}

int yaml_directive(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  uint64_t pct = li->start;
  if (e->yaml_directive_seen)
    return e_fail(e, TANDREL_E_DIRECTIVE, pct, "repeated %YAML directive");
  e->yaml_directive_seen = 1;
  uint64_t p = pct + 5, end = li->end;
  while (p < end && e_is_blank(t[p])) p++;
  uint64_t v = p;
  uint32_t dots = 0;
  while (p < end && ((t[p] >= '0' && t[p] <= '9') || t[p] == '.')) {
    if (t[p] == '.') dots++;
    p++;
  }
  bool ok = p > v && dots == 1 && t[v] != '.' && t[p - 1] != '.';
  if (ok) {
    uint64_t q = p;
    while (q < end && e_is_blank(t[q])) q++;
    if (q < end && !(t[q] == '#' && q > p)) ok = false;
  }
  if (!ok)
    return e_fail(e, TANDREL_E_DIRECTIVE, pct + 1, "bad %YAML directive");
  return 0;
}

void tag_directive(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  uint64_t p = li->start + 1, end = li->end;
  while (p < end && t[p] == ' ') p++;
  if (!name_is(t, p, end, "TAG", 3)) return;
  if (e->tag_dir_count >= E_MAX_TAG_DIRECTIVES) return;
  p += 3;
  while (p < end && e_is_blank(t[p])) p++;
  uint64_t h = p;
  while (p < end && !e_is_blank(t[p])) p++;
  uint64_t hend = p;
  if (hend == h || p >= end || t[h] != '!') return;
  while (p < end && e_is_blank(t[p])) p++;
  uint64_t pre = p;
  // The prefix is one token; a comment may follow it after white space.
  while (p < end && !e_is_blank(t[p])) p++;
  uint64_t pend = p;
  if (pend == pre) return;
  e_tagdir &d = e->tag_dirs[e->tag_dir_count++];
  d.handle = tdr_span{t + h, hend - h};
  d.prefix = tdr_span{t + pre, pend - pre};
}

} // namespace

// The directive line at pos (a line start). Moves pos to the next line.
int e_directive(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  if (e->doc_open)
    return e_fail(e, TANDREL_E_DIRECTIVE, li->start,
                  "directive inside a document");
  if (e->doc_mark == E_NONE) e->doc_mark = li->start;
  if (name_is(t, li->start + 1, li->end, "YAML", 4)) {
    if (yaml_directive(e, li)) return -1;
  } else {
    tag_directive(e, li);
  }
  e->pos = li->end;
  if (e->pos < e->text_len) e_newline(e);
  return 0;
}
