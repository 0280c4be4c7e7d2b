// The document store: life, growth and the primitives every builder uses.
//
// Limits. A store built from a text of length L (L != 0) refuses to grow
// beyond what any valid text of that length can need, so a hostile input
// cannot make it allocate without bound:
//
//   node array   grows only while count <= 2 L + 1024. The densest valid
//                YAML is a flow sequence of empty pairs, `[:,:,:]`, which
//                makes three nodes (mapping, empty key, empty value) per
//                two bytes; 2 L leaves room for that.
//   arena        never larger than (L + 8192) * 128 bytes, nor 2^31 - 1.
//   root list    grows only while count <= L / 2 + 16 (a document needs at
//                least a `---` line).
//   anchor ids   at most L + 16.
//   nesting      1000 open collections, whatever L is.
//
// All size arithmetic is done in 64 bits before anything is narrowed.
#include "dom/dom_store.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/error.h"

namespace {

constexpr uint64_t kMaxNodes = 0xfffffffeu; // TDR_NONE stays free

// True when [p, p + n) lies inside the input: the whole range is tested,
// so a reference can never reach past the text.
inline bool in_input_range(const tdr_dom *s, const uint8_t *p, uint64_t n) {
  if (!s->input || !p) return false;
  uintptr_t base = reinterpret_cast<uintptr_t>(s->input);
  uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < base) return false;
  uint64_t off = at - base;
  return off <= s->input_len && n <= s->input_len - off;
}

// Copies n bytes into the arena; the arena position, or -1.
int64_t arena_append(tdr_dom *s, const uint8_t *p, uint64_t n) {
  if (!str_grow(s, n)) return -1;
  uint32_t at = s->arena_len;
  std::memcpy(s->arena + at, p, n);
  s->arena_len = static_cast<uint32_t>(at + n);
  return at;
}

} // namespace

// ---------------------------------------------------------------------------
// Life.

tdr_dom *tdr_dom_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  tdr_pool *pool = tdr_pool_create(allocator);
  if (!pool) return nullptr;
  void *mem = tdr_alloc(allocator, sizeof(tdr_dom));
  if (!mem) {
    tdr_pool_release(pool);
    return nullptr;
  }
  // Everything but the build stacks starts zeroed; their 8 KB are written
  // level by level as a build opens collections and read only below the
  // depth, so a small document does not pay for zeroing them.
  std::memset(mem, 0, offsetof(tdr_dom, stack));
  auto *s = static_cast<tdr_dom *>(mem);
  s->allocator = allocator;
  s->node_pool = pool;
  if (pthread_mutex_init(&s->mutex, nullptr) != 0) {
    tdr_free(allocator, s);
    tdr_pool_release(pool);
    return nullptr;
  }
  s->mutex_ready = true;
  return s;
}

void tdr_dom_destroy(tdr_dom *s) {
  if (!s) return;
  const tandrel_allocator *a = s->allocator;
  tdr_free(a, s->arena);
  dom_index_release(s);
  if (s->mutex_ready) pthread_mutex_destroy(&s->mutex);
  tdr_free(a, s->anchors);
  tdr_free(a, s->attached);
  tdr_free(a, s->depths);
  tdr_hpool_release(s->handles);
  tdr_keycheck_free(s->keys);
  tdr_pool_release(s->node_pool);
  tdr_free(a, s);
}

int dom_set_input(tdr_dom *s, const uint8_t *base, uint64_t len) {
  if (len > TDR_DOM_MAX_INPUT) {
    s->input = nullptr;
    s->input_len = 0;
    return -1;
  }
  s->input = base;
  s->input_len = len;
  return 0;
}

void dom_presize(tdr_dom *s, uint64_t nodes, uint64_t arena_bytes) {
  tdr_dom_failure keep = s->fail;
  if (nodes > s->node_count) dom_grow_nodes(s, nodes - s->node_count);
  if (arena_bytes > s->arena_len) str_grow(s, arena_bytes - s->arena_len);
  s->fail = keep; // a refused pre-size is not a failure of the build
}

int dom_fail(tdr_dom *s, uint32_t kind, uint32_t line, uint32_t column) {
  if (s->fail.kind == 0)
    s->fail = tdr_dom_failure{kind, line, column};
  else if (s->fail.line == 0) // a primitive failed; its caller knows where
    s->fail.line = line, s->fail.column = column;
  return -1;
}

int dom_fail_report(const tdr_dom *s, tdr_error *err) {
  uint32_t kind = s->fail.kind ? s->fail.kind : uint32_t{TANDREL_E_INTERNAL};
  if (kind == TANDREL_E_NOMEM && s->fail.limit)
    return dom_arena_limit_report(s->input_len, err);
  if (kind == TANDREL_E_SYNTAX && s->fail.duplicate) {
    tdr_keycheck_report(s->fail.dup_key, s->fail.dup_first, err);
    return TANDREL_ERR_SYNTAX;
  }
  tdr_error_set(err, kind, static_cast<int32_t>(s->fail.line),
                static_cast<int32_t>(s->fail.column), 0, nullptr);
  return tdr_status_for_kind(kind);
}

int dom_arena_limit_report(uint64_t input_len, tdr_error *err) {
  tdr_error_set(err, TANDREL_E_NOMEM, 0, 0, 0,
                "document needs more than %llu bytes of string storage, the limit "
                "for a text of %llu bytes (a long tag repeated on many nodes?)",
                static_cast<unsigned long long>(dom_arena_limit(input_len)),
                static_cast<unsigned long long>(input_len));
  return TANDREL_ERR_NOMEM;
}

uint64_t dom_arena_limit(uint64_t input_len) {
  const uint64_t bound = input_len ? (input_len + 8192) * 128 : TDR_DOM_MAX_ARENA;
  return bound < TDR_DOM_MAX_ARENA ? bound : TDR_DOM_MAX_ARENA;
}

// ---------------------------------------------------------------------------
// Growth.

int dom_grow_nodes(tdr_dom *s, uint64_t extra) {
  uint64_t need = uint64_t{s->node_count} + extra;
  if (need <= s->node_cap) return 1;
  uint64_t L = s->input_len;
  if ((L != 0 && s->node_count > 2 * L + 1024) || need > kMaxNodes) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    return 0;
  }
  uint64_t cap = s->node_cap ? uint64_t{s->node_cap} * 2 : 64;
  while (cap < need) cap *= 2;
  if (cap > kMaxNodes) cap = kMaxNodes;
  void *mem = tdr_pool_alloc(s->node_pool, cap * sizeof(tdr_dom_node));
  if (!mem) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    return 0;
  }
  if (s->node_count)
    std::memcpy(mem, s->nodes, uint64_t{s->node_count} * sizeof(tdr_dom_node));
  s->nodes = static_cast<tdr_dom_node *>(mem); // the old array stays pooled
  s->node_cap = static_cast<uint32_t>(cap);
  return 1;
}

int str_grow(tdr_dom *s, uint64_t extra) {
  uint64_t need = uint64_t{s->arena_len} + extra;
  if (need <= s->arena_cap) return 1;
  if (need > dom_arena_limit(s->input_len)) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    if (s->fail.kind == TANDREL_E_NOMEM) s->fail.limit = dom_arena_limit(s->input_len);
    return 0;
  }
  uint64_t cap = s->arena_cap ? uint64_t{s->arena_cap} * 2 : 256;
  while (cap < need) cap *= 2;
  if (cap > TDR_DOM_MAX_ARENA) cap = TDR_DOM_MAX_ARENA;
  auto *mem = static_cast<uint8_t *>(dom_alloc_bytes(s, cap));
  if (!mem) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    return 0;
  }
  if (s->arena_len) std::memcpy(mem, s->arena, s->arena_len);
  tdr_free(s->allocator, s->arena);
  s->arena = mem;
  s->arena_cap = static_cast<uint32_t>(cap);
  return 1;
}

int dom_grow_docs(tdr_dom *s) {
  if (s->root_count < s->root_cap) return 1;
  uint64_t L = s->input_len;
  if ((L != 0 && s->root_count > L / 2 + 16) || s->root_count >= kMaxNodes) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    return 0;
  }
  uint64_t cap = s->root_cap ? uint64_t{s->root_cap} * 2 : 16;
  if (cap > kMaxNodes) cap = kMaxNodes;
  void *mem = tdr_pool_alloc(s->node_pool, cap * sizeof(uint32_t));
  if (!mem) {
    dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    return 0;
  }
  if (s->root_count) std::memcpy(mem, s->roots, uint64_t{s->root_count} * sizeof(uint32_t));
  s->roots = static_cast<uint32_t *>(mem);
  s->root_cap = static_cast<uint32_t>(cap);
  return 1;
}

// ---------------------------------------------------------------------------
// Strings and nodes.

int dom_str_in(tdr_dom *s, tdr_span view, int in_input, tdr_strref *out) {
  if (view.len == 0) {
    *out = tdr_strref{0, 0};
    return 0;
  }
  if (!view.ptr || view.len > TDR_DOM_MAX_ARENA) return dom_fail(s, TANDREL_E_NOMEM, 0, 0);
  if (in_input && in_input_range(s, view.ptr, view.len)) {
    *out = tdr_strref{static_cast<uint32_t>(view.ptr - s->input),
                      static_cast<uint32_t>(view.len)};
    return 0;
  }
  int64_t at = arena_append(s, view.ptr, view.len);
  if (at < 0) return -1;
  *out =
      tdr_strref{static_cast<uint32_t>(at) | TDR_STR_ARENA, static_cast<uint32_t>(view.len)};
  return 0;
}

uint32_t dom_open_node(tdr_dom *s, uint8_t kind, tdr_span tag, tdr_span anchor, int in_input,
                       uint8_t style, uint8_t plain, uint8_t flow) {
  // Room first, so that a failure leaves no half-made node behind.
  if (s->node_count >= s->node_cap && !dom_grow_nodes(s, 1)) return TDR_NONE;
  tdr_strref tag_ref{0, 0}, anchor_ref{0, 0};
  if (tag.len && dom_str_in(s, tag, 0, &tag_ref) < 0) return TDR_NONE;
  if (anchor.len && dom_str_in(s, anchor, in_input, &anchor_ref) < 0) return TDR_NONE;
  uint32_t at = s->node_count++;
  tdr_dom_node &n = s->nodes[at];
  n.flags = static_cast<uint8_t>((kind & TDR_NF_KIND) | ((style & 7) << TDR_NF_STYLE_SHIFT) |
                                 (flow ? TDR_NF_FLOW : 0) | (plain ? TDR_NF_PLAIN : 0));
  n.tag_id = 0;
  n.first_child = n.last_child = n.next_sibling = TDR_NONE;
  n.child_count = 0;
  n.alias_target = TDR_NONE;
  n.value = tdr_strref{0, 0};
  n.tag = tag_ref;
  n.anchor = anchor_ref;
  return at;
}

uint32_t dom_new_scalar(tdr_dom *s, tdr_span value, int in_input, tdr_span tag,
                        tdr_span anchor, uint8_t style, uint8_t plain, uint8_t flow,
                        uint8_t tag_id) {
  tdr_strref v;
  // The value first: if the arena cannot take it, no node is appended.
  if (dom_str_in(s, value, in_input, &v) < 0) return TDR_NONE;
  // Anchor names are always taken from the parsed text (the range test
  // decides whether that is the input), whatever `in_input` says of the
  // value.
  uint32_t at = dom_open_node(s, TDR_NODE_SCALAR, tag, anchor, 1, style, plain, flow);
  if (at == TDR_NONE) return TDR_NONE;
  s->nodes[at].value = v;
  s->nodes[at].tag_id = tag_id;
  return at;
}

int dom_place(tdr_dom *s, uint32_t node) {
  if (node >= s->node_count) return dom_fail(s, TANDREL_E_INTERNAL, 0, 0);
  if (s->depth == 0) {
    if (!dom_grow_docs(s)) return -1;
    s->roots[s->root_count++] = node;
    return 0;
  }
  int32_t d = s->depth - 1;
  uint32_t parent = s->stack[d];
  // Reads may have indexed this collection (mutation of a read store).
  if (s->index) dom_index_drop(s, parent);
  tdr_dom_node &p = s->nodes[parent];
  if (dom_kind(p) != TDR_NODE_MAPPING) {
    if (p.child_count == UINT32_MAX) return dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    dom_link_child(s, parent, node);
    return 0;
  }
  uint32_t key = s->pending_key[d];
  if (key == TDR_NONE) {
    s->pending_key[d] = node; // linked with its value
    return 0;
  }
  if (p.child_count >= UINT32_MAX - 1) return dom_fail(s, TANDREL_E_NOMEM, 0, 0);
  s->pending_key[d] = TDR_NONE;
  dom_link_child(s, parent, key);
  dom_link_child(s, parent, node);
  return 0;
}

int dom_push(tdr_dom *s, uint32_t node) {
  if (s->depth >= TDR_DOM_MAX_DEPTH) return dom_fail(s, TANDREL_E_DEPTH, 0, 0);
  s->stack[s->depth] = node;
  s->pending_key[s->depth] = TDR_NONE;
  s->depth++;
  return 0;
}

int dom_pop(tdr_dom *s) {
  if (s->depth <= 0) return dom_fail(s, TANDREL_E_INTERNAL, 0, 0);
  s->depth--;
  return 0;
}

// ---------------------------------------------------------------------------
// Anchors.

int dom_anchor_set(tdr_dom *s, uint32_t id, uint32_t node) {
  uint64_t L = s->input_len;
  if (id == 0 || (L != 0 && id > L + 16)) return dom_fail(s, TANDREL_E_INTERNAL, 0, 0);
  if (id > s->anchor_cap) {
    uint64_t cap = s->anchor_cap ? s->anchor_cap : (L > 2048 ? L / 32 + 64 : uint64_t{64});
    if (s->anchor_cap) cap *= 2;
    while (cap < id) cap *= 2;
    if (cap > UINT32_MAX) cap = UINT32_MAX;
    auto *t = static_cast<uint32_t *>(dom_alloc_bytes(s, cap * sizeof(uint32_t)));
    if (!t) return dom_fail(s, TANDREL_E_NOMEM, 0, 0);
    if (s->anchor_cap) std::memcpy(t, s->anchors, uint64_t{s->anchor_cap} * 4);
    // All ones in every byte is TDR_NONE in every entry.
    std::memset(t + s->anchor_cap, 0xff, (cap - s->anchor_cap) * sizeof(uint32_t));
    tdr_free(s->allocator, s->anchors);
    s->anchors = t;
    s->anchor_cap = static_cast<uint32_t>(cap);
  }
  s->anchors[id - 1] = node;
  if (id > s->anchor_high) s->anchor_high = id;
  return 0;
}

void dom_anchors_clear(tdr_dom *s) {
  if (s->anchor_high)
    std::memset(s->anchors, 0xff, uint64_t{s->anchor_high} * sizeof(uint32_t));
  s->anchor_high = 0;
}

// ---------------------------------------------------------------------------
// Schema and strings.

uint8_t dom_resolve(const tdr_dom *s, const uint8_t *text, uint64_t len) {
  const tdr_schema *sc = s->schema ? s->schema : &tdr_schema_core12;
  return sc->resolve(sc->user, reinterpret_cast<const char *>(text), static_cast<size_t>(len));
}

uint8_t dom_number_tag(const tdr_dom *s, int has_fraction_or_exponent) {
  const tdr_schema *sc = s->schema ? s->schema : &tdr_schema_core12;
  if (sc->number) return sc->number(sc->user, has_fraction_or_exponent);
  return has_fraction_or_exponent ? TDR_TAG_FLOAT : TDR_TAG_INT;
}
