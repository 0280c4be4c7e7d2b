// Node layout: block and flow collections, keys, dashes and indentation.
//
// A collection is written in flow layout when it was parsed in flow style,
// when the output is canonical or JSON, when it is a complex key, or when it
// lies anywhere below a flow collection (a block-style child of a flow
// parent, which mutation or CBOR decoding can make, cannot be written in
// block layout between brackets). Everything else is block layout:
//
//   a: 1             a block mapping: `key: value` per line, at the entry
//   b:               column E = indent + 2 of its level;
//   - x              a sequence under a key stands in the key's column,
//   - y
//   c:
//     d: 1           a mapping under a key two columns further in;
//   ? [k, l]         a key that is a collection or an alias, or a scalar
//   : v              whose rendering passes the 1024-byte limit of implicit
//                    keys, takes the explicit form;
//   - - x            sequences of sequences and of mappings put the first
//     - y            entry on the dash's line.
//
// A non-empty block collection never writes its own properties: the line
// that introduces it does, at its end (`key: !<tag> &a`, `- &a`), and for a
// root the driver writes them on a line of their own. Everything else writes
// its tag and anchor right before its content.
//
// Flow collections wrap: before an entry, when the current column is past
// the width, the separator becomes `,` and a line break, and the entry
// starts under the first entry of the collection. Keys are not wrapped:
// YAML allows an explicit key over several lines, but readers in use
// (libfyaml) reject a multi-line key of a flow mapping.
//
// The common block line `key: value` with two plain texts takes a fast lane
// that writes the line in one piece once the texts pass the plain checks
// (a plain key with any other value writes its key the same way and hands
// the value to the general path); its bytes are those of the general path.
#include "scalar/schema.h"
#include "emit/emit.h"

namespace {

inline const tdr_dom_node *node_at(const tdr_emitter *e, uint32_t i) {
  return i < e->dom->node_count ? &e->dom->nodes[i] : nullptr;
}

inline bool is_collection(const tdr_dom_node &n) {
  const uint8_t k = dom_kind(n);
  return k == TDR_NODE_SEQUENCE || k == TDR_NODE_MAPPING;
}

inline bool has_props(const tdr_dom_node &n) { return n.tag.len || n.anchor.len; }

inline bool nonempty_block(const tdr_emitter *e, const tdr_dom_node &n) {
  return is_collection(n) && !emit_is_flow(e, n) && n.child_count != 0;
}

// True when the scalar writes no bytes at all (an empty null without
// properties): the caller then leaves out the space before it.
bool renders_nothing(const tdr_emitter *e, const tdr_dom_node &n, unsigned flags) {
  if (dom_kind(n) != TDR_NODE_SCALAR || n.value.len || has_props(n)) return false;
  if (e->w.canonical || e->w.json) return false;
  return sc_route(e, n, nullptr, 0, flags) == TDR_SC_NOTHING;
}

// Walks a child list: at most child_count links, stopping at a broken one.
struct Children {
  const tdr_emitter *e;
  uint32_t next;
  uint32_t left;
  Children(const tdr_emitter *em, const tdr_dom_node &parent)
      : e(em), next(parent.first_child), left(parent.child_count) {}
  // The next child, or TDR_NONE at the end.
  uint32_t take() {
    if (left == 0 || next == TDR_NONE || next >= e->dom->node_count) return TDR_NONE;
    const uint32_t c = next;
    next = e->dom->nodes[c].next_sibling;
    left--;
    return c;
  }
};

// Implicit keys are limited to 1024 bytes of their line. The exact check
// measures the key's rendering (properties included), which is done only
// when a cheap bound does not settle it: no rendering is longer than six
// bytes per text byte (a JSON \u escape) plus three per tag byte.
constexpr uint64_t kMaxImplicitKey = 1024;

bool key_too_long(tdr_emitter *e, const tdr_dom_node &k, unsigned flags) {
  const uint64_t bound = 6 * uint64_t{k.value.len} + 3 * uint64_t{k.tag.len} +
                         uint64_t{k.anchor.len} + 24;
  if (bound <= kMaxImplicitKey) return false;
  // Measure with a scratch writer. The style cache is set aside so that the
  // key's route is recorded and replayed only by its real rendering.
  tdr_emit_writer saved = e->w;
  uint8_t *cache = e->style_cache;
  e->style_cache = nullptr;
  e->w.mode = TDR_WR_MEASURE;
  e->w.count = 0;
  wr_sync(&e->w);
  emit_tag(e, k);
  emit_anchor_ex(e, k);
  emit_scalar(e, k, 0, flags);
  const uint64_t len = e->w.count;
  const uint8_t failed = e->w.failed;
  e->w = saved;
  e->w.failed |= failed;
  if (failed) e->w.dead = 1;
  wr_sync(&e->w);
  e->style_cache = cache;
  return len > kMaxImplicitKey;
}

inline bool is_dq_scalar(const tdr_dom_node &n) {
  return (n.flags & (TDR_NF_KIND | TDR_NF_STYLE)) ==
         (TDR_NODE_SCALAR | (TANDREL_STYLE_DOUBLE_QUOTED << TDR_NF_STYLE_SHIFT));
}

// Flow entries without properties that are double-quoted texts (which stay
// in their quotes) or plain texts that stay plain, written as emit_node
// writes them: true when done. Canonical and JSON output, empty plain texts
// and plain texts the style cache records take emit_node.

inline bool flow_plain_lane(tdr_emitter *e, const tdr_dom_node &n) {
  if (e->w.canonical || e->w.json || has_props(n)) return false;
  if ((n.flags & (TDR_NF_KIND | TDR_NF_STYLE)) ==
      (TDR_NODE_SCALAR | (TANDREL_STYLE_PLAIN << TDR_NF_STYLE_SHIFT))) {
    if (n.value.len == 0 || (e->style_cache && n.value.len >= TDR_STYLE_CACHE_MIN))
      return false;
    const uint8_t *t = emit_str(e->dom, n.value);
    if (!emit_plain_fits(e, n, t, n.value.len, true)) return false;
    wr_text(&e->w, t, n.value.len);
    return true;
  }
  if (!is_dq_scalar(n)) return false;
  emit_dq(&e->w, emit_str(e->dom, n.value), n.value.len);
  return true;
}

void emit_flow(tdr_emitter *e, const tdr_dom_node &c, unsigned flags) {
  tdr_emit_writer *w = &e->w;
  if (!(flags & TDR_EF_NOPROPS) && (c.tag.len | c.anchor.len)) {
    emit_tag(e, c);
    emit_anchor_ex(e, c);
  }
  const bool map = dom_kind(c) == TDR_NODE_MAPPING;
  wr_byte(w, map ? '{' : '[');
  const uint64_t column = w->column;
  const uint64_t outer_column = e->flow_column;
  e->flow_column = column;
  const bool compact = w->json && w->compact;
  Children kids(e, c);
  for (bool first = true;; first = false) {
    const uint32_t a = kids.take();
    if (a == TDR_NONE) break;
    if (!first) {
      if (compact) {
        wr_byte(w, ',');
      } else if (w->width > 0 && w->column > static_cast<uint64_t>(w->width) && !e->in_key) {
        wr_byte(w, ',');
        wr_lf(w);
        wr_spaces(w, column);
      } else {
        wr_text(w, ", ", 2);
      }
    }
    if (!map) {
      if (!flow_plain_lane(e, e->dom->nodes[a]))
        emit_node(e, a, 0, TDR_EF_FLOW | TDR_EF_SEQ_ITEM);
      continue;
    }
    const uint32_t v = kids.take();
    const tdr_dom_node &k = e->dom->nodes[a];
    if (!w->json && !w->canonical && is_dq_scalar(k) && !has_props(k) &&
        6 * uint64_t{k.value.len} + 24 <= kMaxImplicitKey) {
      // A double-quoted key too short to pass the limit of implicit keys
      // (key_too_long's bound) and without a tag: written as emit_node
      // would, in its quotes.
      emit_dq(w, emit_str(e->dom, k.value), k.value.len);
      wr_text(w, ": ", 2);
      if (v != TDR_NONE && !flow_plain_lane(e, e->dom->nodes[v]))
        emit_node(e, v, 0, TDR_EF_FLOW);
      continue;
    }
    // A key written with a tag it does not have (emit_writes_implied_tag)
    // reads back with one, and then takes the explicit form: so it takes
    // it now, or the output would change on its next pass.
    const bool explicit_key =
        dom_kind(k) != TDR_NODE_SCALAR || has_props(k) ||
        (!w->json && (key_too_long(e, k, TDR_EF_KEY | TDR_EF_FLOW) ||
                      emit_writes_implied_tag(e, k, TDR_EF_KEY | TDR_EF_FLOW)));
    if (explicit_key) {
      wr_text(w, "? ", 2);
      e->in_key++;
      emit_node(e, a, 0, TDR_EF_KEY | TDR_EF_FLOW);
      e->in_key--;
      wr_text(w, " : ", 3);
    } else {
      emit_node(e, a, 0, TDR_EF_KEY | TDR_EF_FLOW);
      if (compact)
        wr_byte(w, ':');
      else
        wr_text(w, ": ", 2);
    }
    if (v != TDR_NONE && !flow_plain_lane(e, e->dom->nodes[v]))
      emit_node(e, v, 0, TDR_EF_FLOW);
  }
  wr_byte(w, map ? '}' : ']');
  e->flow_column = outer_column;
}

// True when an item of the block sequence is written as a bare `-`.
bool has_bare_item(const tdr_emitter *e, const tdr_dom_node &s) {
  Children kids(e, s);
  for (uint32_t i; (i = kids.take()) != TDR_NONE;)
    if (renders_nothing(e, e->dom->nodes[i], 0)) return true;
  return false;
}

// What follows the `:` of a block key (implicit or explicit): a non-empty
// block collection goes on the next lines with its properties at the end
// of this one; anything else follows on this line after a space.
//
// A sequence stands in the key's column, except one with a bare `-` item:
// readers in use (libfyaml) reject `a:` / `-` / `b: 1`, valid YAML as it is,
// so such a sequence is indented like a mapping.
void emit_value_after_colon(tdr_emitter *e, uint32_t v, int64_t indent, bool compact) {
  tdr_emit_writer *w = &e->w;
  const int64_t entry = indent + 2;
  const tdr_dom_node *vn = node_at(e, v);
  if (!vn) return; // a key without a value: nothing after `key:`
  if (nonempty_block(e, *vn)) {
    if (compact && !has_props(*vn)) {
      // After an explicit key's `: ` the collection may start on the line.
      wr_byte(w, ' ');
      emit_node(e, v, entry, 0);
      return;
    }
    emit_props_tail(e, *vn);
    wr_lf(w);
    if (dom_kind(*vn) == TDR_NODE_SEQUENCE && !has_bare_item(e, *vn)) {
      wr_spaces(w, static_cast<uint64_t>(entry));
      emit_node(e, v, indent, 0);
    } else {
      wr_spaces(w, static_cast<uint64_t>(entry + 2));
      emit_node(e, v, entry, 0);
    }
    return;
  }
  if (!renders_nothing(e, *vn, 0)) wr_byte(w, ' ');
  emit_node(e, v, entry, 0);
}

// The fast lane's test for one text: plain-safe in block layout, no
// special characters, and reading back with its tag id.
inline bool fast_plain(const tdr_emitter *e, const tdr_dom_node &n) {
  if ((n.flags & (TDR_NF_KIND | TDR_NF_STYLE)) !=
          (TDR_NODE_SCALAR | (TANDREL_STYLE_PLAIN << TDR_NF_STYLE_SHIFT)) ||
      has_props(n))
    return false;
  if (n.value.len == 0) return n.tag_id == TDR_TAG_NULL;
  return emit_plain_fits(e, n, emit_str(e->dom, n.value), n.value.len, false);
}

void emit_block_map(tdr_emitter *e, const tdr_dom_node &m, int64_t indent) {
  tdr_emit_writer *w = &e->w;
  const int64_t entry = indent + 2;
  Children kids(e, m);
  for (bool first = true;; first = false) {
    const uint32_t k = kids.take();
    if (k == TDR_NONE) break;
    const uint32_t v = kids.take();
    if (!first) {
      if (w->last != '\n') wr_lf(w);
      wr_spaces(w, static_cast<uint64_t>(entry));
    }
    const tdr_dom_node &kn = e->dom->nodes[k];
    const tdr_dom_node *vn = node_at(e, v);

    if (kn.value.len && kn.value.len <= kMaxImplicitKey && fast_plain(e, kn)) {
      // The key is written plain as the general path would (it takes no
      // explicit form: its rendering is its text, at most 1024 bytes).
      wr_text(w, emit_str(e->dom, kn.value), kn.value.len);
      wr_byte(w, ':');
      if (vn && fast_plain(e, *vn)) {
        if (vn->value.len) {
          wr_byte(w, ' ');
          wr_text(w, emit_str(e->dom, vn->value), vn->value.len);
        }
        continue;
      }
      if (!vn || !emit_quoted_value_lane(e, *vn)) emit_value_after_colon(e, v, indent, false);
      continue;
    }

    const bool complex = dom_kind(kn) != TDR_NODE_SCALAR;
    if (complex || key_too_long(e, kn, TDR_EF_KEY)) {
      wr_byte(w, '?');
      if (complex) {
        if (has_props(kn)) {
          emit_props_tail(e, kn);
          wr_lf(w);
          wr_spaces(w, static_cast<uint64_t>(indent + 4));
        } else {
          wr_byte(w, ' ');
        }
        e->in_key++;
        emit_node(e, k, entry, TDR_EF_KEY | TDR_EF_FLOW | TDR_EF_NOPROPS);
        e->in_key--;
      } else {
        wr_byte(w, ' ');
        emit_node(e, k, entry, TDR_EF_KEY);
      }
      wr_lf(w);
      wr_spaces(w, static_cast<uint64_t>(entry));
      wr_byte(w, ':');
      emit_value_after_colon(e, v, indent, true);
      continue;
    }
    emit_node(e, k, entry, TDR_EF_KEY);
    wr_byte(w, ':');
    emit_value_after_colon(e, v, indent, false);
  }
}

void emit_block_seq(tdr_emitter *e, const tdr_dom_node &s, int64_t indent) {
  tdr_emit_writer *w = &e->w;
  const int64_t entry = indent + 2;
  Children kids(e, s);
  for (bool first = true;; first = false) {
    const uint32_t i = kids.take();
    if (i == TDR_NONE) break;
    if (!first) {
      if (w->last != '\n') wr_lf(w);
      wr_spaces(w, static_cast<uint64_t>(entry));
    }
    const tdr_dom_node &item = e->dom->nodes[i];
    if (renders_nothing(e, item, 0)) {
      wr_text(w, "-", 1);
      wr_lf(w);
      continue;
    }
    wr_byte(w, '-');
    if (emit_quoted_value_lane(e, item)) continue;
    if (nonempty_block(e, item) && has_props(item)) {
      emit_props_tail(e, item);
      wr_lf(w);
      wr_spaces(w, static_cast<uint64_t>(entry + 2));
    } else {
      wr_byte(w, ' ');
    }
    emit_node(e, i, entry, 0);
  }
}

} // namespace

void emit_node(tdr_emitter *e, uint32_t n, int64_t indent, unsigned flags) {
  const tdr_dom_node *np = node_at(e, n);
  if (!np) return;
  const tdr_dom_node &node = *np;
  tdr_emit_writer *w = &e->w;
  switch (dom_kind(node)) {
  case TDR_NODE_ALIAS:
    wr_byte(w, '*');
    emit_alias_name(e, node);
    // An alias name may end in `:` (`&a:` is an anchor), and a reader ends
    // the name at a `:` that a space or a flow indicator follows. In flow
    // layout one of those comes next, so the line ends after the name and
    // the collection goes on under its first entry.
    if ((flags & TDR_EF_FLOW) && w->last == ':') {
      wr_lf(w);
      wr_spaces(w, e->flow_column);
    }
    return;
  case TDR_NODE_SCALAR:
    if (!(flags & TDR_EF_NOPROPS) && (node.tag.len | node.anchor.len)) {
      emit_tag(e, node);
      emit_anchor_ex(e, node);
    }
    emit_scalar(e, node, indent < 0 ? 0 : indent,
                flags & (TDR_EF_KEY | TDR_EF_FLOW | TDR_EF_SEQ_ITEM | TDR_EF_ROOT));
    return;
  default: break;
  }
  if (++e->depth > TDR_EMIT_MAX_DEPTH) {
    w->failed = 1; // a corrupt tree (a cycle): give up
    w->dead = 1;
    wr_sync(w);
  } else if ((flags & TDR_EF_FLOW) || emit_is_flow(e, node) || w->canonical || w->json) {
    emit_flow(e, node, flags & TDR_EF_NOPROPS);
  } else if (node.child_count == 0) {
    if (!(flags & TDR_EF_NOPROPS)) {
      emit_tag(e, node);
      emit_anchor_ex(e, node);
    }
    wr_text(w, dom_kind(node) == TDR_NODE_MAPPING ? "{}" : "[]", 2);
  } else if (dom_kind(node) == TDR_NODE_MAPPING) {
    emit_block_map(e, node, indent);
  } else {
    emit_block_seq(e, node, indent);
  }
  e->depth--;
}
