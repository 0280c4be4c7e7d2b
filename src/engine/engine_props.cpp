// Node properties: tags and anchors written before a node, and aliases.
//
// Tag shorthands are split syntactically: a token starting "!!" has the
// secondary handle, a token with a second '!' has the named handle up to it
// ("!e!foo" -> "!e!"), anything else the primary handle "!". Only that exact
// handle is looked up among the document's %TAG directives; without a
// directive "!!" stands for the standard prefix, "!" keeps the token as
// written (a local tag), and a named handle is an error. Finding handles by
// longest prefix instead would expand "!!int" under "%TAG ! x:" to "x:!int".
//
// Anchors get their number as soon as they are read (the caller enters them
// in the table), so an alias inside the anchored node already sees them.
#include <cstring>

#include "engine/engine_state.h"

namespace {

constexpr char k_std_prefix[] = "tag:yaml.org,2002:";
constexpr uint64_t k_std_prefix_len = 18;

inline bool tag_end(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || e_is_flow_ind(c);
}

// prefix + suffix in a pool copy. Null when memory ran out.
const uint8_t *join(tdr_engine *e, const uint8_t *a, uint64_t alen, const uint8_t *b,
                    uint64_t blen) {
  uint64_t n = alen + blen;
  if (n == 0) return nullptr;
  auto *p = static_cast<uint8_t *>(tdr_pool_alloc(e->pool, n));
  if (!p) return nullptr;
  if (alen) std::memcpy(p, a, alen);
  if (blen) std::memcpy(p + alen, b, blen);
  return p;
}

// Expands one tag token (verbatim tags are handled by the caller). Returns
// 0 with *out set, 1 for an undefined named handle, -1 for no memory.
int e_resolve_tag_raw(tdr_engine *e, const uint8_t *t, uint64_t n, tdr_span *out) {
  uint64_t hlen = 1;
  if (n >= 2 && t[1] == '!') {
    hlen = 2;
  } else {
    for (uint64_t i = 1; i < n; i++)
      if (t[i] == '!') {
        hlen = i + 1;
        break;
      }
  }
  for (uint32_t i = 0; i < e->tag_dir_count; i++) {
    const e_tagdir &d = e->tag_dirs[i];
    if (d.handle.len == hlen && std::memcmp(d.handle.ptr, t, hlen) == 0) {
      const uint8_t *p = join(e, d.prefix.ptr, d.prefix.len, t + hlen, n - hlen);
      if (!p && d.prefix.len + n - hlen) return -1;
      out->ptr = p;
      out->len = d.prefix.len + n - hlen;
      return 0;
    }
  }
  if (hlen == 2) {
    const uint8_t *p = join(e, reinterpret_cast<const uint8_t *>(k_std_prefix),
                            k_std_prefix_len, t + 2, n - 2);
    if (!p) return -1;
    out->ptr = p;
    out->len = k_std_prefix_len + n - 2;
    return 0;
  }
  if (hlen > 2) return 1;
  out->ptr = t;
  out->len = n;
  return 0;
}

// A character a verbatim tag may hold: the URI characters of YAML's
// ns-uri-char (escapes are checked by percent_decode), and any byte of a
// UTF-8 sequence (international resource identifiers).
inline bool uri_char(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
  case '-':
  case '#':
  case ';':
  case '/':
  case '?':
  case ':':
  case '@':
  case '&':
  case '=':
  case '+':
  case '$':
  case ',':
  case '_':
  case '.':
  case '!':
  case '~':
  case '*':
  case '\'':
  case '(':
  case ')':
  case '[':
  case ']':
  case '%': return true;
  default: return false;
  }
}

// Replaces every %XY by the byte XY, in a pool copy. 0, -1 for no memory,
// 1 when an escape decodes to a control character (*bad: its offset in the
// tag text): a tag is text, and a NUL or C0 byte in it would reach every
// consumer that takes tags for strings.
int percent_decode(tdr_engine *e, tdr_span *tag, uint64_t *bad) {
  const uint8_t *s = tag->ptr;
  uint64_t n = tag->len;
  if (n <= 2) return 0;
  bool any = false;
  for (uint64_t i = 0; i + 2 < n; i++)
    if (s[i] == '%' && e_hexval(s[i + 1]) >= 0 && e_hexval(s[i + 2]) >= 0) {
      any = true;
      break;
    }
  if (!any) return 0;
  auto *d = static_cast<uint8_t *>(tdr_pool_alloc(e->pool, n));
  if (!d) return -1;
  uint64_t o = 0;
  for (uint64_t i = 0; i < n; i++) {
    if (s[i] == '%' && i + 2 < n && e_hexval(s[i + 1]) >= 0 && e_hexval(s[i + 2]) >= 0) {
      const auto byte = static_cast<uint8_t>(e_hexval(s[i + 1]) * 16 + e_hexval(s[i + 2]));
      if (byte < 0x20 || byte == 0x7F) {
        *bad = i;
        return 1;
      }
      d[o++] = byte;
      i += 2;
    } else {
      d[o++] = s[i];
    }
  }
  tag->ptr = d;
  tag->len = o;
  return 0;
}

} // namespace

int e_props_read(tdr_engine *e, e_props_t *out) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  for (;;) {
    uint64_t p = e->pos;
    while (p < len && e_is_blank(t[p])) p++;
    if (p >= len || (t[p] != '!' && t[p] != '&')) return 0;
    e->pos = p;
    if (!out->line) {
      out->line = e->line;
      out->column = e_col(e, p);
      out->offset = p;
    }
    if (t[p] == '&') {
      if (out->anchor.len)
        return e_fail(e, TANDREL_E_SYNTAX, p, "a node may have only one anchor");
      uint64_t q = p + 1;
      while (q < len && !tag_end(t[q])) q++;
      if (q == p + 1) return e_fail(e, TANDREL_E_SYNTAX, p + 1, "empty anchor name");
      out->anchor.ptr = t + p + 1;
      out->anchor.len = q - p - 1;
      out->anchor_id = 0; // numbered by the caller
      e->pos = q;
      continue;
    }
    // A tag.
    if (out->tag.len) return e_fail(e, TANDREL_E_SYNTAX, p, "a node may have only one tag");
    uint64_t bad = 0;
    if (p + 1 < len && t[p + 1] == '<') {
      uint64_t q = p + 2;
      while (q < len && t[q] != '>' && !e_is_blank(t[q]) && !e_is_break(t[q])) q++;
      if (q >= len || t[q] != '>' || q == p + 2)
        return e_fail(e, TANDREL_E_SYNTAX, p, "bad verbatim tag");
      for (uint64_t c = p + 2; c < q; c++)
        if (!uri_char(t[c]))
          return e_fail(e, TANDREL_E_SYNTAX, c, "character not allowed in a verbatim tag");
      tdr_span tag{t + p + 2, q - p - 2};
      const int pr = percent_decode(e, &tag, &bad);
      if (pr < 0) return e_fail(e, TANDREL_E_NOMEM, p);
      if (pr > 0)
        return e_fail(e, TANDREL_E_SYNTAX, p + 2 + bad,
                      "tag escape decodes to a control character");
      out->tag = tag;
      e->pos = q + 1;
      if (e->pos < len && !tag_end(t[e->pos]))
        return e_fail(e, TANDREL_E_SYNTAX, e->pos,
                      "expected a space after the verbatim tag's '>'");
      continue;
    }
    uint64_t q = p + 1;
    while (q < len && !tag_end(t[q])) q++;
    tdr_span tag{};
    int r = e_resolve_tag_raw(e, t + p, q - p, &tag);
    if (r > 0) return e_fail(e, TANDREL_E_SYNTAX, p, "undefined tag handle");
    if (r < 0) return e_fail(e, TANDREL_E_NOMEM, p);
    const int pr = percent_decode(e, &tag, &bad);
    if (pr < 0) return e_fail(e, TANDREL_E_NOMEM, p);
    if (pr > 0) // the offset counts in the expanded tag: report the tag
      return e_fail(e, TANDREL_E_SYNTAX, p, "tag escape decodes to a control character");
    out->tag = tag;
    e->pos = q;
  }
}

int e_anchor_define(tdr_engine *e, e_props_t *props) {
  if (!props->anchor.len || props->anchor_id) return 0;
  uint32_t id = ++e->anchor_counter;
  props->anchor_id = id;
  e_alias_cache_clear(e);
  if (!tdr_nametab_set(&e->anchors, props->anchor.ptr, props->anchor.len, id))
    return e_fail(e, TANDREL_E_NOMEM, e->pos);
  return 0;
}

void e_alias_cache_clear(tdr_engine *e) {
  e->alias_name = nullptr;
  e->alias_len = 0;
  e->alias_id = 0;
}

int e_alias(tdr_engine *e, tdr_event *ev) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  uint64_t star = e->pos;
  uint64_t q = star + 1;
  while (q < len) {
    uint8_t c = t[q];
    if (c == ' ' || c == '\t' || e_is_break(c) || e_is_flow_ind(c)) break;
    if (c == ':' && q + 1 < len &&
        (t[q + 1] == ' ' || t[q + 1] == '\t' || e_is_flow_ind(t[q + 1])))
      break;
    q++;
  }
  if (q == star + 1) return e_fail(e, TANDREL_E_SYNTAX, star, "empty alias name");
  const uint8_t *name = t + star + 1;
  uint64_t n = q - star - 1;
  uint32_t id;
  if (e->alias_name && e->alias_len == n && std::memcmp(e->alias_name, name, n) == 0) {
    id = e->alias_id;
  } else {
    id = tdr_nametab_get(&e->anchors, name, n);
    if (id == TDR_NAMETAB_ABSENT) return e_fail(e, TANDREL_E_UNDEFINED_ALIAS, star);
    e->alias_name = name;
    e->alias_len = n;
    e->alias_id = id;
  }
  e_event_init(ev, TANDREL_EVENT_ALIAS);
  ev->value.ptr = name;
  ev->value.len = n;
  ev->in_input = 1;
  ev->anchor_id = id;
  ev->start_line = ev->end_line = e->line;
  ev->start_column = e_col(e, star);
  ev->end_column = e_col(e, q);
  e->pos = q;
  e_skip_blanks(e);
  return 0;
}
