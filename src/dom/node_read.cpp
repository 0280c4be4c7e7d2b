// The node read interface: identity, kind, texts, tags, navigation.
//
// Identity, kind, style, texts and tags describe the node a handle names,
// an alias included. Typed readers and navigation (bool, counts, positions,
// key lookup) read the node an alias refers to. The children list stays the
// tree as written (an alias has none), so a walk over it visits every node
// once and an alias bomb stays small.
//
// Every function checks its handle the same way (dom_handle_store: handle,
// document, built store, index in range) and answers an invalid one with a
// neutral value. None of them builds a pending store (a handle exists only
// once the store does) and none writes the last-error record.
#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/nametab.h"
#include "tandrel.h"

namespace {

inline const tdr_dom_node &rec(const tdr_dom *s, const tandrel_node *n) {
  return s->nodes[n->index];
}

// A text for the caller: null with length 0 when absent; otherwise its
// bytes. `empty_ok` gives a non-null empty string for an empty text.
const char *text_out(const tdr_dom *s, tdr_strref ref, uint64_t *len, bool empty_ok) {
  bool missing = ref.len == 0 || (!(ref.pos & TDR_STR_ARENA) && !s->input);
  if (missing) {
    if (len) *len = 0;
    return empty_ok ? "" : nullptr;
  }
  if (len) *len = ref.len;
  return reinterpret_cast<const char *>(dom_str_ptr(s, ref));
}

// No text: length 0 and null.
inline const char *no_text(uint64_t *len) {
  if (len) *len = 0;
  return nullptr;
}

} // namespace

extern "C" {

TANDREL_API uint32_t tandrel_node_id(const tandrel_node *node) {
  return node ? node->index : TDR_NONE;
}

TANDREL_API int tandrel_node_kind(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  return s ? dom_kind(rec(s, node)) : 0;
}

TANDREL_API int tandrel_node_style(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  return s ? dom_style(rec(s, node)) : 0;
}

TANDREL_API const char *tandrel_node_value(const tandrel_node *node, uint64_t *len) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return no_text(len);
  const tdr_dom_node &n = rec(s, node);
  uint8_t k = dom_kind(n);
  if (k != TDR_NODE_SCALAR && k != TDR_NODE_ALIAS) return no_text(len);
  return text_out(s, n.value, len, true);
}

TANDREL_API const char *tandrel_node_tag(const tandrel_node *node, uint64_t *len) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return no_text(len);
  return text_out(s, rec(s, node).tag, len, false);
}

TANDREL_API const char *tandrel_node_anchor(const tandrel_node *node, uint64_t *len) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return no_text(len);
  return text_out(s, rec(s, node).anchor, len, false);
}

TANDREL_API int tandrel_node_tag_id(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return TDR_TAG_OTHER;
  const tdr_dom_node &n = rec(s, node);
  switch (dom_kind(n)) {
  case TDR_NODE_SEQUENCE: return TDR_TAG_SEQ;
  case TDR_NODE_MAPPING: return TDR_TAG_MAP;
  default: return n.tag_id;
  }
}

TANDREL_API tandrel_node *tandrel_node_alias_target(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return nullptr;
  const tdr_dom_node &n = rec(s, node);
  if (dom_kind(n) != TDR_NODE_ALIAS || n.alias_target >= s->node_count) return nullptr;
  return wrap(node, s, n.alias_target);
}

TANDREL_API int tandrel_node_bool(const tandrel_node *node, int *out) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s || !out) return TANDREL_ERR_ARG;
  const uint32_t at = dom_through_alias(s, node->index);
  const tdr_dom_node &n = s->nodes[at];
  if (n.tag_id != TDR_TAG_BOOL) return 1; // not a bool: out untouched
  uint64_t len;
  const char *t = text_out(s, n.value, &len, true);
  // The truth value of the word the schema resolved (or the tag named):
  // y, yes, on and true in any letter case are true, everything else false,
  // the rule the JSON and canonical writers apply too.
  *out = tdr_num_bool_ci(t, static_cast<uint32_t>(len));
  return TANDREL_OK;
}

TANDREL_API uint32_t tandrel_node_seq_count(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return 0;
  const uint32_t at = dom_through_alias(s, node->index);
  const tdr_dom_node &n = s->nodes[at];
  return dom_kind(n) == TDR_NODE_SEQUENCE ? n.child_count : 0;
}

} // extern "C"

namespace {

// The general positional reads: aliases, reads without a usable hint,
// children whose handle page is not made yet. The exported readers below
// answer the common case (the first child, or the one after the hinted
// child, of a collection read through its own handle) themselves and hand
// everything else here, with the same result.
__attribute__((noinline)) tandrel_node *seq_at_general(const tandrel_node *node, uint64_t i) {
  tdr_dom *s = dom_handle_store(node);
  if (!s) return nullptr;
  const uint32_t at = dom_through_alias(s, node->index);
  const tdr_dom_node &n = s->nodes[at];
  if (dom_kind(n) != TDR_NODE_SEQUENCE || i >= n.child_count) return nullptr;
  // Hints live on the collection's own handle, not an alias's.
  const bool hinted = at == node->index;
  uint32_t c = TDR_NONE;
  if (i == 0) {
    c = n.first_child < s->node_count ? n.first_child : TDR_NONE;
  } else {
    if (hinted) c = dom_hint_child(s, node, i);
    if (c == TDR_NONE) c = dom_child_at(s, at, i);
  }
  if (c == TDR_NONE) return nullptr;
  tandrel_node *h = wrap(node, s, c);
  if (h && hinted) dom_hint_note(node, c, i);
  return h;
}

__attribute__((noinline)) int map_at_general(const tandrel_node *node, uint64_t i,
                                             tandrel_node **key, tandrel_node **value) {
  tdr_dom *s = dom_handle_store(node);
  if (!s) return -1;
  const uint32_t at = dom_through_alias(s, node->index);
  const tdr_dom_node &n = s->nodes[at];
  if (dom_kind(n) != TDR_NODE_MAPPING) return -1;
  // i is compared before it is doubled, so no position wraps.
  if (i >= n.child_count / 2) return -1;
  const bool hinted = at == node->index;
  uint32_t kn = TDR_NONE, vn;
  if (i == 0)
    kn = n.first_child < s->node_count ? n.first_child : TDR_NONE;
  else if (hinted)
    kn = dom_hint_child(s, node, 2 * i);
  if (kn != TDR_NONE) {
    vn = s->nodes[kn].next_sibling;
    if (vn >= s->node_count) return -1;
  } else if (dom_pair_at(s, at, i, &kn, &vn) != 0) {
    return -1;
  }
  tandrel_node *kh = nullptr, *vh = nullptr;
  if (key && !(kh = wrap(node, s, kn))) return -1;
  if (value && !(vh = wrap(node, s, vn))) return -1;
  // The next pair's key follows this value.
  if (hinted) dom_hint_note(node, vn, 2 * i + 1);
  if (key) *key = kh;
  if (value) *value = vh;
  return 0;
}

// The handle of node c (below the node count) when its page is made, else
// null; out of line, for the rare child on another page than its parent.
__attribute__((noinline)) tandrel_node *known_far(const tdr_dom *s, uint32_t c) {
  return dom_handle_known(s, c);
}

// The handle of node c (below the node count) when it is on the page of
// `handle` or its page is made, else null. No lock.
inline tandrel_node *known_near(const tandrel_node *handle, const tdr_dom *s, uint32_t c) {
  if (((c ^ handle->index) >> TDR_HPAGE_SHIFT) == 0)
    return const_cast<tandrel_node *>(handle) + (int64_t{c} - int64_t{handle->index});
  return dom_handle_known(s, c);
}

// Child i of collection `n` (the node of handle `node`, not an alias) when
// it is the first child or follows the hinted one, else TDR_NONE.
inline uint32_t quick_child(const tdr_dom *s, const tandrel_node *node, const tdr_dom_node &n,
                            uint64_t i) {
  if (i == 0) return n.first_child < s->node_count ? n.first_child : TDR_NONE;
  return dom_hint_child(s, node, i);
}

} // namespace

extern "C" {

TANDREL_API uint64_t tandrel_node_children(const tandrel_node *node, tandrel_node **out,
                                           uint64_t cap) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return 0;
  const tdr_dom_node &n = rec(s, node);
  uint8_t k = dom_kind(n);
  if (k != TDR_NODE_SEQUENCE && k != TDR_NODE_MAPPING) return 0;
  if (out) {
    uint64_t want = cap < n.child_count ? cap : n.child_count;
    uint32_t c = n.first_child;
    for (uint64_t j = 0; j < want; j++) {
      // A list shorter than its count (never built so) leaves NULLs.
      bool ok = c < s->node_count;
      out[j] = ok ? wrap(node, s, c) : nullptr;
      if (ok) c = s->nodes[c].next_sibling;
    }
  }
  return n.child_count;
}

TANDREL_API uint32_t tandrel_node_map_count(const tandrel_node *node) {
  const tdr_dom *s = dom_handle_store(node);
  if (!s) return 0;
  const uint32_t at = dom_through_alias(s, node->index);
  const tdr_dom_node &n = s->nodes[at];
  return dom_kind(n) == TDR_NODE_MAPPING ? n.child_count / 2 : 0;
}

TANDREL_API tandrel_node *tandrel_node_seq_at(const tandrel_node *node, uint64_t i) {
  const tdr_dom *s = dom_handle_store(node);
  if (s) {
    const tdr_dom_node &n = rec(s, node);
    if (dom_kind(n) == TDR_NODE_SEQUENCE && i < n.child_count) {
      const uint32_t c = quick_child(s, node, n, i);
      if (c != TDR_NONE)
        if (tandrel_node *h = known_near(node, s, c)) {
          dom_hint_note(node, c, i);
          return h;
        }
    }
  }
  return seq_at_general(node, i);
}

TANDREL_API int tandrel_node_map_at(const tandrel_node *node, uint64_t i, tandrel_node **key,
                                    tandrel_node **value) {
  const tdr_dom *s = dom_handle_store(node);
  if (s && key && value) {
    const tdr_dom_node &n = rec(s, node);
    // i is compared before it is doubled, so no position wraps.
    if (dom_kind(n) == TDR_NODE_MAPPING && i < n.child_count / 2) {
      const uint32_t kn = quick_child(s, node, n, 2 * i);
      const uint32_t vn = kn != TDR_NONE ? s->nodes[kn].next_sibling : TDR_NONE;
      if (vn < s->node_count) {
        tandrel_node *kh, *vh;
        const uint32_t at = node->index;
        if (((kn ^ at) | (vn ^ at)) >> TDR_HPAGE_SHIFT == 0) {
          // Both on the page of the mapping's handle: found from it.
          tandrel_node *base = const_cast<tandrel_node *>(node) - (at & (TDR_HPAGE_SLOTS - 1));
          kh = base + (kn & (TDR_HPAGE_SLOTS - 1));
          vh = base + (vn & (TDR_HPAGE_SLOTS - 1));
        } else {
          kh = known_far(s, kn);
          vh = known_far(s, vn);
        }
        if (kh && vh) {
          // The next pair's key follows this value.
          dom_hint_note(node, vn, 2 * i + 1);
          *key = kh;
          *value = vh;
          return 0;
        }
      }
    }
  }
  return map_at_general(node, i, key, value);
}

TANDREL_API tandrel_node *tandrel_node_map_get(const tandrel_node *node, const char *key,
                                               uint64_t len) {
  tdr_dom *s = dom_handle_store(node);
  if (!s || !key) return nullptr;
  const uint32_t at = dom_through_alias(s, node->index);
  if (dom_kind(s->nodes[at]) != TDR_NODE_MAPPING) return nullptr;
  uint32_t kn = dom_key_find(s, at, reinterpret_cast<const uint8_t *>(key), len);
  if (kn == TDR_NONE) return nullptr;
  uint32_t vn = s->nodes[kn].next_sibling;
  return vn < s->node_count ? wrap(node, s, vn) : nullptr;
}

} // extern "C"
