// Node properties on output: tags, anchors and the names aliases refer to.
//
// Tags are stored resolved and percent-decoded (shorthands expanded), so the
// emitter never writes tag handles or directives. A tag that begins with `!`
// is a local tag and goes out in shorthand form, `!` and the rest of the
// text; every other tag goes out verbatim, `!<text>`. Either way the text is
// percent-encoded outside the URI byte set, which the reader decodes again.
// The shorthand form also encodes `!` (a second `!` would make the start a
// named handle) and `,` (the reader ends a tag token at every flow
// indicator); the verbatim form may keep both.
//
// Canonical output renames anchors a0, a1, ... in the order their anchors
// are written, across all documents, through a name table that every pass
// empties first; a name defined twice keeps its first number, so a
// redefinition stays a redefinition. An alias whose name the table does not
// know (only documents built by hand can have one) keeps its own name.
#include <cstdio>

#include <cstring>

#include "scalar/schema.h"
#include "emit/emit.h"

namespace {

// 1 for the bytes a tag is written with as they are: letters, digits and
// ! $ & ' ( ) * + , - . / : ; = ? @ ~.
constexpr auto kUriByte = [] {
  struct T {
    bool ok[256];
  } t{};
  for (int c = 'a'; c <= 'z'; c++) t.ok[c] = true;
  for (int c = 'A'; c <= 'Z'; c++) t.ok[c] = true;
  for (int c = '0'; c <= '9'; c++) t.ok[c] = true;
  for (const char *p = "!$&'()*+,-./:;=?@~"; *p; p++)
    t.ok[static_cast<unsigned char>(*p)] = true;
  return t;
}();

void write_number(tdr_emit_writer *w, char letter, uint32_t n) {
  char buf[16];
  int len = std::snprintf(buf, sizeof buf, "%c%u", letter, n);
  wr_text(w, buf, static_cast<uint64_t>(len));
}

// The canonical number of an anchor name, registering it when new;
// TDR_NAMETAB_ABSENT when the table cannot take it (the call fails).
uint32_t anchor_number(tdr_emitter *e, const uint8_t *name, uint64_t len) {
  uint32_t v = tdr_nametab_get(e->names, name, len);
  if (v != TDR_NAMETAB_ABSENT) return v;
  v = e->next_anchor;
  if (!tdr_nametab_set(e->names, name, len, v)) {
    e->w.dead = 1;
    e->w.failed = 1;
    wr_sync(&e->w);
    return TDR_NAMETAB_ABSENT;
  }
  e->next_anchor++;
  return v;
}

void write_anchor(tdr_emitter *e, const tdr_dom_node &node) {
  const uint8_t *name = emit_str(e->dom, node.anchor);
  wr_byte(&e->w, '&');
  if (e->names) {
    uint32_t v = anchor_number(e, name, node.anchor.len);
    if (v != TDR_NAMETAB_ABSENT) write_number(&e->w, 'a', v);
    return;
  }
  wr_text(&e->w, name, node.anchor.len);
}

} // namespace

void wr_tag_uri(tdr_emit_writer *w, const uint8_t *text, uint64_t len, int shorthand) {
  static const char kHex[] = "0123456789ABCDEF";
  uint64_t run = 0; // start of the bytes not yet written
  for (uint64_t i = 0; i < len; i++) {
    const uint8_t c = text[i];
    if (kUriByte.ok[c] && !(shorthand && (c == '!' || c == ','))) continue;
    wr_text(w, text + run, i - run);
    const char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    wr_text(w, esc, 3);
    run = i + 1;
  }
  wr_text(w, text + run, len - run);
}

void emit_tag_text(tdr_emitter *e, const tdr_dom_node &node, int local_short) {
  if (node.tag.len == 0) return;
  const uint8_t *t = emit_str(e->dom, node.tag);
  if (local_short && t[0] == '!') {
    wr_byte(&e->w, '!');
    wr_tag_uri(&e->w, t + 1, node.tag.len - 1, 1);
  } else if (e->w.tag_shorthand && node.tag.len > TDR_TAG_PREFIX_LEN &&
             std::memcmp(t, TDR_TAG_PREFIX, TDR_TAG_PREFIX_LEN) == 0) {
    wr_text(&e->w, "!!", 2);
    wr_tag_uri(&e->w, t + TDR_TAG_PREFIX_LEN, node.tag.len - TDR_TAG_PREFIX_LEN, 1);
  } else {
    wr_text(&e->w, "!<", 2);
    wr_tag_uri(&e->w, t, node.tag.len, 0);
    wr_byte(&e->w, '>');
  }
}

void emit_tag(tdr_emitter *e, const tdr_dom_node &node) {
  if (node.tag.len == 0) return;
  emit_tag_text(e, node, 1);
  wr_byte(&e->w, ' ');
}

void emit_anchor_ex(tdr_emitter *e, const tdr_dom_node &node) {
  if (node.anchor.len == 0) return;
  write_anchor(e, node);
  wr_byte(&e->w, ' ');
}

void emit_anchor_name(tdr_emitter *e, const tdr_dom_node &node) {
  if (node.anchor.len) write_anchor(e, node);
}

void emit_alias_name(tdr_emitter *e, const tdr_dom_node &node) {
  const uint8_t *name = emit_str(e->dom, node.value);
  if (e->names) {
    uint32_t v = tdr_nametab_get(e->names, name, node.value.len);
    if (v != TDR_NAMETAB_ABSENT) {
      write_number(&e->w, 'a', v);
      return;
    }
  }
  wr_text(&e->w, name, node.value.len);
}

void emit_props_tail(tdr_emitter *e, const tdr_dom_node &node) {
  if (node.tag.len) {
    wr_byte(&e->w, ' ');
    emit_tag_text(e, node, 0);
  }
  if (node.anchor.len) {
    wr_byte(&e->w, ' ');
    write_anchor(e, node);
  }
}
