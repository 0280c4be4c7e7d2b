// tandrel_document_build: one tree from a flat list of operations.
//
// The operations arrive in document order, so every node is linked as soon
// as it is made: an item under its sequence, a value with its pending key
// under its mapping. Only the tree's top and a pending key (which may be a
// whole collection, built while it waits for its value) are free while the
// build runs; the top becomes a document root at the end. A stack of open
// collections holds, per level, the collection and its pending key; it has
// the parsers' 1000 levels and lives on the C stack (about 8 KB).
//
// Text ranges are checked in 64 bits (offset <= data_len and length <=
// data_len - offset), so no offset and length pair can wrap past the data.
#include "dom/document.h"
#include "dom/mutation.h"

namespace {

struct Level {
  uint32_t node;
  uint32_t pending; // mapping: the key waiting for its value, or TDR_NONE
};

struct Build {
  tdr_dom *s;
  Level stack[TDR_DOM_MAX_DEPTH];
  uint32_t depth = 0;
  uint32_t root = TDR_NONE;
  uint32_t last = TDR_NONE; // the node made last
  bool complete = false;    // the root is finished
  bool root_tagged = false; // the one tag allowed after it was given

  static int attach_status(int r) {
    switch (r) {
    case TDR_MUT_DEEP: return TANDREL_ERR_DEPTH;
    case TDR_MUT_TAKEN: return TANDREL_ERR_NOMEM;
    default: return TANDREL_ERR_ARG; // broken links: never for new nodes
    }
  }

  // Hangs a new node where the operations put it.
  int place(uint32_t n) {
    last = n;
    if (depth == 0) {
      if (root != TDR_NONE) return TANDREL_ERR_SYNTAX; // a second root
      root = n;
      complete = dom_kind(s->nodes[n]) == TDR_NODE_SCALAR;
      return TANDREL_OK;
    }
    Level &top = stack[depth - 1];
    if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
    if (dom_kind(s->nodes[top.node]) == TDR_NODE_SEQUENCE) {
      int r = tdr_mut_attach_ok(s, top.node, n);
      if (r != TDR_MUT_OK) return attach_status(r);
      return tdr_mut_link(s, top.node, n) == TDR_MUT_OK ? TANDREL_OK : TANDREL_ERR_NOMEM;
    }
    if (top.pending == TDR_NONE) {
      top.pending = n;
      return TANDREL_OK;
    }
    const uint32_t key = top.pending;
    const tdr_dom_node &k = s->nodes[key];
    if (dom_kind(k) == TDR_NODE_SCALAR &&
        tdr_mut_map_find(s, top.node, reinterpret_cast<const char *>(dom_str_ptr(s, k.value)),
                         k.value.len) != TDR_NONE)
      return TANDREL_ERR_SYNTAX; // the key is there already
    int r = tdr_mut_attach_ok(s, top.node, key);
    if (r == TDR_MUT_OK) r = tdr_mut_attach_ok(s, top.node, n);
    if (r != TDR_MUT_OK) return attach_status(r);
    if (tdr_mut_link_pair(s, top.node, key, n) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
    top.pending = TDR_NONE;
    return TANDREL_OK;
  }

  int collection(uint8_t kind) {
    if (depth >= TDR_DOM_MAX_DEPTH) return TANDREL_ERR_DEPTH;
    if (!dom_grow_nodes(s, 1)) return TANDREL_ERR_NOMEM;
    uint32_t n = dom_open_node(s, kind, tdr_span{nullptr, 0}, 0, 0, 0, 0);
    if (n == TDR_NONE) return TANDREL_ERR_NOMEM;
    s->nodes[n].tag_id = kind == TDR_NODE_MAPPING ? TANDREL_TAG_MAP : TANDREL_TAG_SEQ;
    int st = place(n);
    if (st != TANDREL_OK) return st;
    stack[depth++] = Level{n, TDR_NONE};
    return TANDREL_OK;
  }

  int end() {
    if (depth == 0) return TANDREL_ERR_SYNTAX;
    if (stack[depth - 1].pending != TDR_NONE) return TANDREL_ERR_SYNTAX; // a key without value
    if (--depth == 0) complete = true;
    return TANDREL_OK;
  }

  int tag(const char *text, uint32_t len) {
    if (last == TDR_NONE) return TANDREL_ERR_SYNTAX;
    if (len && !tdr_mut_tag_ok(text, len)) return TANDREL_ERR_SYNTAX;
    tdr_strref ref;
    if (tdr_mut_text(s, text, len, &ref) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
    s->nodes[last].tag = ref;
    return TANDREL_OK;
  }

  int op(const tandrel_build_op &o, const char *data, uint64_t data_len) {
    if (o.offset > data_len || o.length > data_len - o.offset) return TANDREL_ERR_SYNTAX;
    const char *text = data ? data + o.offset : nullptr;
    if (complete) {
      // Only one tag, for the root itself, may follow a finished root.
      if (o.type != TANDREL_BUILD_TAG || last != root || root_tagged)
        return TANDREL_ERR_SYNTAX;
      root_tagged = true;
      return tag(text, o.length);
    }
    switch (o.type) {
    case TANDREL_BUILD_SCALAR: {
      if (o.style > TANDREL_STYLE_FOLDED || !tdr_mut_text_ok(text, o.length))
        return TANDREL_ERR_SYNTAX;
      uint32_t n = tdr_mut_scalar(s, text, o.length, o.style);
      return n == TDR_NONE ? TANDREL_ERR_NOMEM : place(n);
    }
    case TANDREL_BUILD_SEQUENCE: return collection(TDR_NODE_SEQUENCE);
    case TANDREL_BUILD_MAPPING: return collection(TDR_NODE_MAPPING);
    case TANDREL_BUILD_END: return end();
    case TANDREL_BUILD_TAG: return tag(text, o.length);
    default: return TANDREL_ERR_SYNTAX;
    }
  }
};

} // namespace

extern "C" TANDREL_API int tandrel_document_build(tandrel_document *doc,
                                                  const tandrel_build_op *ops, uint64_t count,
                                                  const char *data, uint64_t data_len) {
  if (!doc || (!ops && count) || (!data && data_len) || count >= (uint64_t{1} << 60))
    return TANDREL_ERR_ARG;
  if (count == 0) return TANDREL_ERR_SYNTAX;
  tdr_dom *s = tdr_doc_dom(doc);
  if (!s || tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  Build b;
  b.s = s;
  for (uint64_t i = 0; i < count; i++) {
    int st = b.op(ops[i], data, data_len);
    if (st != TANDREL_OK) return st;
  }
  if (b.depth != 0 || b.root == TDR_NONE) return TANDREL_ERR_SYNTAX;
  if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  switch (tdr_mut_add_root(s, b.root)) {
  case TDR_MUT_OK: return TANDREL_OK;
  case TDR_MUT_TAKEN: return TANDREL_ERR_SYNTAX;
  case TDR_MUT_DEEP: return TANDREL_ERR_DEPTH;
  case TDR_MUT_NOMEM: return TANDREL_ERR_NOMEM;
  default: return TANDREL_ERR_ARG;
  }
}
