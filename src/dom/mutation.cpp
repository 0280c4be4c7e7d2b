// The exported mutation functions: new nodes, mapping and sequence edits,
// anchors, tags and document roots. Each checks its arguments, then
// everything that could refuse the change (attach check, equal key,
// bookkeeping growth), and only then links, so a refused call leaves the
// tree as it was (a key scalar made for it stays behind, free).
#include <cstring>

#include "dom/document.h"
#include "dom/mutation.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"

namespace {

// Status of an attach check outcome.
int attach_status(int r) {
  // Callers pass only outcomes other than TDR_MUT_OK of tdr_mut_attach_ok.
  // tandrel_document_set_root has its own mapping, where a node already in use gives
  // TANDREL_ERR_ARG instead of the TANDREL_ERR_SYNTAX chosen here.
  switch (r) {
  case TDR_MUT_OK: return TANDREL_OK;
  case TDR_MUT_DEEP: return TANDREL_ERR_DEPTH;
  case TDR_MUT_BROKEN: return TANDREL_ERR_ARG;
  default: return TANDREL_ERR_SYNTAX; // taken, or a cycle
  }
}

// Neither handle may be null, so callers test for null earlier in the same condition. Nodes are
// linked by bare 32-bit indices, which mean nothing in another document's store.
inline bool same_doc(const tandrel_node *a, const tandrel_node *b) { return a->doc == b->doc; }

// The store of a valid handle on a node of kind `kind`, else null.
tdr_dom *collection_store(const tandrel_node *n, uint8_t kind) {
  // Null covers both an unusable handle and a node of another kind. Callers cannot tell the two
  // apart and answer both with one status.
  tdr_dom *s = dom_handle_store(n);
  return s && dom_kind(s->nodes[n->index]) == kind ? s : nullptr;
}

// The store of `doc` for a new node: built from a pending tape when needed,
// with bookkeeping.
tdr_dom *doc_store(tandrel_document *doc) {
  // The bookkeeping is brought up to date before the new node is appended, so every function that
  // links nodes calls tdr_mut_book again first.
  tdr_dom *s = tdr_doc_dom(doc);
  return s && tdr_mut_book(s) == TDR_MUT_OK ? s : nullptr;
}

tandrel_node *new_collection(tandrel_document *doc, uint8_t kind, uint8_t tag_id) {
  tdr_dom *s = doc_store(doc);
  if (!s) return nullptr;
  uint32_t n = dom_open_node(s, kind, tdr_span{nullptr, 0}, 0, 0, 0, 0);
  if (n == TDR_NONE) return nullptr;
  // dom_open_node leaves the tag id at 0, so the resolved id of the collection has to be written
  // here.
  s->nodes[n].tag_id = tag_id;
  return tdr_handle_new(doc, n);
}

// Child `index` of `parent` and its predecessor (TDR_NONE for the first).
bool child_and_prev(const tdr_dom *s, uint32_t parent, uint32_t index, uint32_t *child,
                    uint32_t *prev) {
  // Lists are singly linked, so the walk carries the predecessor along. For children 5, 8, 9 and
  // index 2 it steps to p=5, c=8, then p=8, c=9, and yields child 9 with predecessor 8.
  uint32_t p = TDR_NONE, c = s->nodes[parent].first_child;
  // TDR_NONE is the largest 32-bit value and so never below node_count: this one comparison stops
  // at the end of the list and at a link outside the node array.
  for (uint32_t i = 0; i < index && c < s->node_count; i++) {
    p = c;
    c = s->nodes[c].next_sibling;
  }
  if (c >= s->node_count) return false;
  *child = c;
  *prev = p;
  return true;
}

// The predecessor of `child` in `parent`'s list; false when it is absent.
bool prev_of(const tdr_dom *s, uint32_t parent, uint32_t child, uint32_t *prev) {
  // In a mapping the walk passes keys and values alike, so the predecessor of a key is the value
  // of the pair before it.
  uint32_t p = TDR_NONE, c = s->nodes[parent].first_child;
  // Counting up to child_count ends the walk even if the links should form a loop.
  for (uint32_t k = 0; k < s->nodes[parent].child_count && c < s->node_count; k++) {
    if (c == child) {
      *prev = p;
      return true;
    }
    p = c;
    c = s->nodes[c].next_sibling;
  }
  return false;
}

// map_add and map_set: `replace` decides what an equal key means.
int add_pair(tandrel_node *map, const char *key, uint64_t len, tandrel_node *value,
             bool replace) {
  if (!map || !key || !value || !same_doc(map, value)) return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(map, TDR_NODE_MAPPING);
  if (!s) return TANDREL_ERR_NOMEM;
  // Indices are kept rather than references, because making the key node below may replace the
  // node array.
  const uint32_t m = map->index, v = value->index;
  if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  const uint32_t k = tdr_mut_map_find(s, m, key, len);
  if (k != TDR_NONE && replace) {
    // Keys and values alternate in the child list, so the sibling after a key is its value.
    const uint32_t old = s->nodes[k].next_sibling;
    if (old >= s->node_count) return TANDREL_ERR_NOMEM;
    // Tested before the attach check because v is already a child of this mapping here.
    if (old == v) return TANDREL_OK; // the key has this value already
    int r = tdr_mut_attach_ok(s, m, v);
    if (r != TDR_MUT_OK) return attach_status(r);
    // The key node stays in place and serves as the predecessor of the value being swapped.
    tdr_mut_replace(s, m, k, old, v);
    return TANDREL_OK;
  }
  int r = tdr_mut_attach_ok(s, m, v);
  if (r != TDR_MUT_OK) return attach_status(r);
  // With `replace` set, a found key has already returned above, so the equal-key test can only
  // refuse map_add. The attach check comes first, so its status wins when both would refuse.
  if (k != TDR_NONE || !tdr_mut_text_ok(key, len)) return TANDREL_ERR_SYNTAX;
  const uint32_t kn = tdr_mut_scalar(s, key, len, TANDREL_STYLE_PLAIN);
  // The key scalar is a new node, so the bookkeeping must cover it before the pair is linked.
  if (kn == TDR_NONE || tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  return tdr_mut_link_pair(s, m, kn, v) == TDR_MUT_OK ? TANDREL_OK : TANDREL_ERR_NOMEM;
}

// Replaces the old text of a node's property.
int set_text(tandrel_node *node, const char *text, uint32_t len, bool anchor) {
  if (!node || !text) return TANDREL_ERR_ARG;
  tdr_dom *s = dom_handle_store(node);
  if (!s) return TANDREL_ERR_ARG;
  // YAML has no properties on aliases: `&a *b` does not parse.
  if (dom_kind(s->nodes[node->index]) == TDR_NODE_ALIAS) return TANDREL_ERR_SYNTAX;
  // Length 0 skips the syntax check, though `text` itself must still be non-null.
  if (len && !(anchor ? tdr_mut_anchor_ok(text, len) : tdr_mut_tag_ok(text, len)))
    return TANDREL_ERR_SYNTAX;
  if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  tdr_strref ref;
  // The reference goes into a local first, so a failed copy leaves the old property untouched.
  if (tdr_mut_text(s, text, len, &ref) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  tdr_dom_node &n = s->nodes[node->index];
  (anchor ? n.anchor : n.tag) = ref;
  return TANDREL_OK;
}

} // namespace

extern "C" {

TANDREL_API tandrel_node *tandrel_node_new_mapping(tandrel_document *doc) {
  return new_collection(doc, TDR_NODE_MAPPING, TDR_TAG_MAP);
}

TANDREL_API tandrel_node *tandrel_node_new_sequence(tandrel_document *doc) {
  return new_collection(doc, TDR_NODE_SEQUENCE, TDR_TAG_SEQ);
}

TANDREL_API tandrel_node *tandrel_node_new_scalar(tandrel_document *doc, const char *text,
                                                  uint64_t len, int style) {
  // The range test relies on PLAIN and FOLDED being the lowest and highest style values.
  if (style < TANDREL_STYLE_PLAIN || style > TANDREL_STYLE_FOLDED) return nullptr;
  if (!text && len) return nullptr;
  // Checked before doc_store, so a refused text does not cause a pending tape to be built into a
  // store.
  if (!tdr_mut_text_ok(text, len)) return nullptr;
  tdr_dom *s = doc_store(doc);
  if (!s) return nullptr;
  uint32_t n = tdr_mut_scalar(s, text, len, style);
  return n == TDR_NONE ? nullptr : tdr_handle_new(doc, n);
}

TANDREL_API tandrel_node *tandrel_node_new_alias(tandrel_document *doc, tandrel_node *target,
                                                 const char *name, uint32_t len) {
  if (!doc || !target || !name || target->doc != doc) return nullptr;
  if (!tdr_mut_anchor_ok(name, len)) return nullptr;
  tdr_dom *s = dom_handle_store(target);
  if (!s || tdr_mut_book(s) != TDR_MUT_OK) return nullptr;
  const uint32_t t = target->index;
  if (dom_kind(s->nodes[t]) == TDR_NODE_ALIAS) return nullptr;
  const tdr_strref have = s->nodes[t].anchor;
  // A target that already has an anchor accepts only that exact name: one anchored as `base` can
  // be aliased as `base` and nothing else.
  if (have.len && (have.len != len || std::memcmp(dom_str_ptr(s, have), name, len) != 0))
    return nullptr;
  // Room for the record is made before the name is stored, so running out of nodes is noticed
  // first.
  if (!dom_grow_nodes(s, 1)) return nullptr;
  tdr_strref ref;
  if (tdr_mut_text(s, name, len, &ref) != TDR_MUT_OK) return nullptr;
  uint32_t n = dom_open_node(s, TDR_NODE_ALIAS, tdr_span{nullptr, 0}, 0, 0, 0, 0);
  if (n == TDR_NONE) return nullptr;
  s->nodes[n].value = ref;
  s->nodes[n].alias_target = t;
  // An unanchored target takes the alias name, sharing the same string reference. This waits until
  // the alias node exists, so the failures above leave the target without an anchor.
  if (!have.len) s->nodes[t].anchor = ref;
  return tdr_handle_new(doc, n);
}

TANDREL_API int tandrel_node_map_add(tandrel_node *map, const char *key, uint64_t len,
                                     tandrel_node *value) {
  // An equal key refuses the call and keeps its present value.
  return add_pair(map, key, len, value, false);
}

TANDREL_API int tandrel_node_map_set(tandrel_node *map, const char *key, uint64_t len,
                                     tandrel_node *value) {
  // An equal key gets the new value; a missing one is added as in tandrel_node_map_add.
  return add_pair(map, key, len, value, true);
}

TANDREL_API int tandrel_node_map_add_node(tandrel_node *map, tandrel_node *key,
                                          tandrel_node *value) {
  if (!map || !key || !value || !same_doc(map, key) || !same_doc(map, value))
    return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(map, TDR_NODE_MAPPING);
  if (!s) return TANDREL_ERR_NOMEM;
  const uint32_t m = map->index, k = key->index, v = value->index;
  // A record has a single next_sibling and cannot be both halves of a pair. The attach checks
  // below would not notice, since both run before anything is linked.
  if (k == v) return TANDREL_ERR_SYNTAX;
  if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  int r = tdr_mut_attach_ok(s, m, k);
  if (r == TDR_MUT_OK) r = tdr_mut_attach_ok(s, m, v);
  if (r != TDR_MUT_OK) return attach_status(r);
  const tdr_dom_node &kn = s->nodes[k];
  // Only scalar keys are compared with the existing ones; a collection or alias key goes straight
  // to linking.
  if (dom_kind(kn) == TDR_NODE_SCALAR &&
      tdr_mut_map_find(s, m, reinterpret_cast<const char *>(dom_str_ptr(s, kn.value)),
                       kn.value.len) != TDR_NONE)
    return TANDREL_ERR_SYNTAX;
  return tdr_mut_link_pair(s, m, k, v) == TDR_MUT_OK ? TANDREL_OK : TANDREL_ERR_NOMEM;
}

TANDREL_API int tandrel_node_map_del(tandrel_node *map, const char *key, uint64_t len) {
  if (!map || !key) return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(map, TDR_NODE_MAPPING);
  if (!s || tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_SYNTAX;
  const uint32_t m = map->index;
  const uint32_t k = tdr_mut_map_find(s, m, key, len);
  uint32_t prev;
  // `prev` is written only when prev_of succeeds, and the lines below run only then.
  if (k == TDR_NONE || !prev_of(s, m, k, &prev)) return TANDREL_ERR_SYNTAX;
  const uint32_t v = s->nodes[k].next_sibling;
  if (v >= s->node_count) return TANDREL_ERR_SYNTAX;
  // Called while the key is still in the child list.
  dom_index_key_removed(s, m, k);
  tdr_mut_unlink(s, m, prev, k);
  // The same `prev` serves twice, because removing the key makes the value its direct successor.
  // With children 4, 5, 6, 7 and key 6 deleted, prev is 5: the first unlink leaves 4, 5, 7 and the
  // second 4, 5.
  tdr_mut_unlink(s, m, prev, v);
  return TANDREL_OK;
}

TANDREL_API int tandrel_node_seq_add(tandrel_node *seq, tandrel_node *item) {
  if (!seq || !item || !same_doc(seq, item)) return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(seq, TDR_NODE_SEQUENCE);
  if (!s || tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  // Nothing has been linked yet, so a refusal here leaves the sequence as it was.
  int r = tdr_mut_attach_ok(s, seq->index, item->index);
  if (r != TDR_MUT_OK) return attach_status(r);
  return tdr_mut_link(s, seq->index, item->index) == TDR_MUT_OK ? TANDREL_OK
                                                                : TANDREL_ERR_NOMEM;
}

TANDREL_API int tandrel_node_seq_set(tandrel_node *seq, uint32_t index, tandrel_node *item) {
  if (!seq || !item || !same_doc(seq, item)) return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(seq, TDR_NODE_SEQUENCE);
  // The index must name an existing item: an index equal to child_count is refused, not treated as
  // an append.
  if (!s || index >= s->nodes[seq->index].child_count || tdr_mut_book(s) != TDR_MUT_OK)
    return TANDREL_ERR_NOMEM;
  uint32_t old, prev;
  if (!child_and_prev(s, seq->index, index, &old, &prev)) return TANDREL_ERR_NOMEM;
  // Putting an item where it already stands succeeds without change; an item attached elsewhere is
  // left to the attach check.
  if (old == item->index) return TANDREL_OK;
  int r = tdr_mut_attach_ok(s, seq->index, item->index);
  if (r != TDR_MUT_OK) return attach_status(r);
  tdr_mut_replace(s, seq->index, prev, old, item->index);
  return TANDREL_OK;
}

TANDREL_API int tandrel_node_seq_del(tandrel_node *seq, uint32_t index) {
  if (!seq) return TANDREL_ERR_ARG;
  tdr_dom *s = collection_store(seq, TDR_NODE_SEQUENCE);
  if (!s || index >= s->nodes[seq->index].child_count || tdr_mut_book(s) != TDR_MUT_OK)
    return TANDREL_ERR_SYNTAX;
  uint32_t old, prev;
  if (!child_and_prev(s, seq->index, index, &old, &prev)) return TANDREL_ERR_SYNTAX;
  // Later items move down by one: after deleting index 1, the former item 2 is found at index 1.
  tdr_mut_unlink(s, seq->index, prev, old);
  return TANDREL_OK;
}

TANDREL_API int tandrel_node_set_anchor(tandrel_node *node, const char *name, uint32_t len) {
  return set_text(node, name, len, true);
}

TANDREL_API int tandrel_node_set_tag(tandrel_node *node, const char *tag, uint32_t len) {
  return set_text(node, tag, len, false);
}

TANDREL_API int tandrel_document_set_root(tandrel_document *doc, tandrel_node *node) {
  if (!doc || !node || node->doc != doc) return TANDREL_ERR_SYNTAX;
  tdr_dom *s = tdr_doc_dom(doc);
  // The store comes from the document rather than from the node handle, so the node's index is
  // range-checked here.
  if (!s || node->index >= s->node_count) return TANDREL_ERR_ARG;
  if (tdr_mut_book(s) != TDR_MUT_OK) return TANDREL_ERR_NOMEM;
  switch (tdr_mut_add_root(s, node->index)) {
  case TDR_MUT_OK: return TANDREL_OK;
  case TDR_MUT_NOMEM: return TANDREL_ERR_NOMEM;
  case TDR_MUT_TAKEN: return TANDREL_ERR_ARG;
  default: return TANDREL_ERR_DEPTH; // too deep, or broken links
  }
}

} // extern "C"
