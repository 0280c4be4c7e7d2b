// Directive lines: %YAML and %TAG; every other directive is ignored.
// A document after directives must start with "---".
//
// Directives belong to the document that follows them, so a directive line
// inside an open document is an error. A directive's name must be followed
// by white space or the line end ("%YAMLL 1.1" is some other, reserved
// directive), and spaces and tabs both separate its parameters.
#include <cstring>

#include "engine/engine_state.h"
#include "frame/alloc.h"

namespace {

inline bool name_is(const uint8_t *t, uint64_t p, uint64_t end, const char *w, uint64_t n) {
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
  if (!ok) return e_fail(e, TANDREL_E_DIRECTIVE, pct + 1, "bad %YAML directive");
  // A later minor version is read as 1.2; another major version is a
  // language this reader does not know.
  uint64_t major_end = v;
  while (t[major_end] != '.') major_end++;
  uint64_t digit = v;
  while (digit + 1 < major_end && t[digit] == '0') digit++;
  if (major_end - digit != 1 || t[digit] != '1')
    return e_fail(e, TANDREL_E_DIRECTIVE, v,
                  "unsupported YAML version (this reader knows 1.x)");
  return 0;
}

// A tag handle: "!", "!!", or "!" word characters "!".
bool handle_ok(const uint8_t *t, uint64_t h, uint64_t end) {
  const uint64_t n = end - h;
  if (n == 0 || t[h] != '!') return false;
  if (n == 1) return true;
  if (t[end - 1] != '!') return false;
  for (uint64_t i = h + 1; i + 1 < end; i++) {
    const uint8_t c = t[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
          c == '-'))
      return false;
  }
  return true;
}

int tag_directive(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  uint64_t p = li->start + 1, end = li->end;
  while (p < end && t[p] == ' ') p++;
  if (!name_is(t, p, end, "TAG", 3)) return 0; // another directive: ignored
  p += 3;
  while (p < end && e_is_blank(t[p])) p++;
  uint64_t h = p;
  while (p < end && !e_is_blank(t[p])) p++;
  uint64_t hend = p;
  if (!handle_ok(t, h, hend))
    return e_fail(e, TANDREL_E_DIRECTIVE, h < end ? h : li->start,
                  "bad %TAG directive: expected a tag handle (!, !! or !name!)");
  while (p < end && e_is_blank(t[p])) p++;
  uint64_t pre = p;
  // The prefix is one token; a comment may follow it after white space.
  while (p < end && !e_is_blank(t[p])) p++;
  uint64_t pend = p;
  if (pend == pre || t[pre] == '#')
    return e_fail(e, TANDREL_E_DIRECTIVE, pre,
                  "bad %TAG directive: expected a tag prefix after the handle");
  while (p < end && e_is_blank(t[p])) p++;
  if (p < end && t[p] != '#')
    return e_fail(e, TANDREL_E_DIRECTIVE, p,
                  "bad %TAG directive: unexpected text after the prefix");
  for (uint32_t i = 0; i < e->tag_dir_count; i++) {
    const e_tagdir &d = e->tag_dirs[i];
    if (d.handle.len == hend - h && std::memcmp(d.handle.ptr, t + h, hend - h) == 0)
      return e_fail(e, TANDREL_E_DIRECTIVE, h, "tag handle declared twice by %TAG directives");
  }
  if (e->tag_dir_count == e->tag_dir_cap) {
    // A document may declare any number of handles; the table doubles.
    const uint32_t cap = e->tag_dir_cap ? e->tag_dir_cap * 2 : 8;
    auto *grown = static_cast<e_tagdir *>(tdr_alloc(e->allocator, cap * sizeof(e_tagdir)));
    if (!grown) return e_fail(e, TANDREL_E_NOMEM, li->start);
    if (e->tag_dir_count) std::memcpy(grown, e->tag_dirs, e->tag_dir_count * sizeof(e_tagdir));
    tdr_free(e->allocator, e->tag_dirs);
    e->tag_dirs = grown;
    e->tag_dir_cap = cap;
  }
  e_tagdir &d = e->tag_dirs[e->tag_dir_count++];
  d.handle = tdr_span{t + h, hend - h};
  d.prefix = tdr_span{t + pre, pend - pre};
  return 0;
}

} // namespace

// The directive line at pos (a line start). Moves pos to the next line.
int e_directive(tdr_engine *e, const e_line *li) {
  const uint8_t *t = e->text;
  if (e->doc_open)
    return e_fail(e, TANDREL_E_DIRECTIVE, li->start, "directive inside a document");
  if (e->doc_mark == E_NONE) e->doc_mark = li->start;
  if (name_is(t, li->start + 1, li->end, "YAML", 4)) {
    if (yaml_directive(e, li)) return -1;
  } else if (tag_directive(e, li)) {
    return -1;
  }
  e->pos = li->end;
  if (e->pos < e->text_len) e_newline(e);
  return 0;
}
