// The document store and its event builder.
//
// A store (tdr_dom) is the in-memory form of parsed YAML and JSON: one flat
// array of fixed 48-byte node records linked by 32-bit indices, one string
// arena, a list of document roots, an anchor table (anchor id -> node) and a
// stack of open collections that the builders use while they fill it.
//
// Who fills it. The builder callbacks below form a tdr_sink (tandrel.h): the
// YAML event engine reports its events (or whole `key: value` lines, `- item`
// lines and JSON-shaped flow collections through the fast lanes) and every
// callback appends nodes. The YAML tape replay, the JSON builder and the
// CBOR sink drive the same primitives (dom_open_node, dom_str_in, dom_place,
// dom_anchor_set) directly, so every road produces the same records.
//
// Who reads it. The node read interface (node handles), the emitter, the
// CBOR encoder, plan walks and value drains read the records directly. A
// built store is immutable while it is read (the mutation interface must not
// overlap reads); the only state reads create is the handle pool and the
// per-collection indexes, which are published with release stores and read
// with acquire loads, so a read that finds them built takes no lock.
//
// Strings. A tdr_strref is a 31-bit position and a length. Bit 31 clear: an
// offset from the store's input base; bit 31 set: an offset into the arena.
// Input text is referenced, never copied, when the bytes lie wholly inside
// [input, input + input_len); everything else (decoded escapes, folded
// scalars, tags, texts of a pool that dies with its engine) is copied into
// the arena. Texts of 2^31 bytes or more cannot be addressed, so a store
// refuses such an input, and the arena never grows past 2^31 - 1 bytes.
//
// Failures. Every operation reports failure by its result. The first
// failure also records its kind (TANDREL_E_NOMEM, TANDREL_E_DEPTH, ...) and,
// when known, its line and column in `fail`, so that whoever ran the build
// can tell "out of memory" from "too deep" from a broken event stream. A
// failed build is never used: its store is destroyed.
#ifndef TANDREL_DOM_DOM_STORE_H
#define TANDREL_DOM_DOM_STORE_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "frame/key_check.h"
#include "frame/alloc.h"
#include "frame/depth.h"
#include "engine/sink.h"
#include "frame/pool.h"
#include "tandrel.h"

struct tdr_schema;      // scalar/schema.h
struct tdr_error;       // frame/error.h
struct tdr_hpool;       // node handle pool (node_pool.cpp)
struct dom_index_table; // per-collection indexes (node_index.cpp)

// The index of no node.
inline constexpr uint32_t TDR_NONE = 0xffffffffu;
// Open collections, in every builder and in the engine: one budget.
inline constexpr int32_t TDR_DOM_MAX_DEPTH = TDR_MAX_DEPTH;
// Largest text a store can address (31-bit positions).
inline constexpr uint64_t TDR_DOM_MAX_INPUT = 0x7fffffffu;
// Largest arena, for the same reason.
inline constexpr uint64_t TDR_DOM_MAX_ARENA = 0x7fffffffu;
// Bit 31 of a string position: the offset is into the arena.
inline constexpr uint32_t TDR_STR_ARENA = 0x80000000u;

// Node kinds (the public TANDREL_NODE_* values).
enum : uint8_t {
  TDR_NODE_SCALAR = 0,
  TDR_NODE_SEQUENCE = 1,
  TDR_NODE_MAPPING = 2,
  TDR_NODE_ALIAS = 3,
};

// Bits of tdr_dom_node::flags: kind in bits 0-1, style in bits 2-4, flow,
// plain, kept double.
enum : uint8_t {
  TDR_NF_KIND = 0x03,
  TDR_NF_STYLE_SHIFT = 2,
  TDR_NF_STYLE = 0x1c,
  TDR_NF_FLOW = 0x20,
  TDR_NF_PLAIN = 0x40,
  // A scalar decoded from a binary float: the eight bytes just before its
  // text in the arena hold the double the text reads back as.
  TDR_NF_KEPT_F64 = 0x80,
};

// Position and length of a string. Length 0 is the empty string, whatever
// the position holds; the empty reference is {0, 0}.
struct tdr_strref {
  uint32_t pos;
  uint32_t len;
};

struct tdr_dom_node {
  uint8_t flags;         // kind | style << 2 | flow << 5 | plain << 6 | kept << 7
  uint8_t tag_id;        // resolved tag id (scalar/schema.h), 0..11
  uint32_t first_child;  // or TDR_NONE
  uint32_t last_child;   // or TDR_NONE
  uint32_t next_sibling; // or TDR_NONE
  uint32_t child_count;  // keys and values both count in a mapping
  uint32_t alias_target; // alias nodes: the anchored node; else TDR_NONE
  tdr_strref value;      // scalar text; alias name (without '*')
  tdr_strref tag;        // tag text; always in the arena when not empty
  tdr_strref anchor;     // anchor name (without '&')
};
static_assert(sizeof(tdr_dom_node) == 48, "node record layout");

inline uint8_t dom_kind(const tdr_dom_node &n) { return n.flags & TDR_NF_KIND; }
inline uint8_t dom_style(const tdr_dom_node &n) {
  return (n.flags & TDR_NF_STYLE) >> TDR_NF_STYLE_SHIFT;
}

// Why a build stopped: the first failure of any primitive or callback.
struct tdr_dom_failure {
  uint32_t kind;   // TANDREL_E_*; 0 while nothing failed
  uint32_t line;   // 1-based, 0 when unknown
  uint32_t column; // 1-based, 0 when unknown
  uint64_t limit;  // kind NOMEM: the store's size limit that was reached
                   // (bytes of string storage), 0 for a failed allocation
  // Kind SYNTAX with `duplicate` set: a mapping repeated a key.
  bool duplicate;
  tdr_keycheck_key dup_key, dup_first;
};

// The most string storage a store built from a text of `input_len` bytes
// may take (see dom_store.cpp). A text can ask for more (one long tag
// prefix expanded on many nodes); such a parse fails with this limit named.
uint64_t dom_arena_limit(uint64_t input_len);
// Records that limit's failure in `err`; returns TANDREL_ERR_NOMEM.
int dom_arena_limit_report(uint64_t input_len, tdr_error *err);

struct tdr_dom {
  const tandrel_allocator *allocator;
  // Length of the text the store was built from; 0 when unknown (stores of
  // the mutation interface). Bounds growth, see the limits in dom_store.cpp.
  uint64_t input_len;

  // Bookkeeping of the mutation interface, null until its first use: one
  // attached bit and one u16 depth per node, covering `book_cap` nodes.
  uint8_t *attached;
  uint16_t *depths;
  uint32_t book_cap;

  // One speculative flow build (dom_on_flow_build .. commit / rollback).
  uint32_t flow_pending;
  uint32_t flow_saved_nodes;
  uint32_t flow_saved_arena;
  uint32_t flow_node;
  uint32_t flow_anchor_id;

  // Resolver of plain scalars; null means the core 1.2 schema.
  const tdr_schema *schema;

  // Node arrays, root lists and the records of the per-collection indexes
  // come from here; old arrays stay until the store is destroyed (fewer
  // allocator calls than reallocating). Used by one builder at a time, or
  // under `mutex` once reads have begun.
  tdr_pool *node_pool;

  uint8_t *arena;
  uint32_t arena_len;
  uint32_t arena_cap;

  // Input-relative positions count from here (null: nothing refers to it).
  const uint8_t *input;

  // Created on first use by the read interface; published atomically.
  tdr_hpool *handles;
  dom_index_table *index;
  dom_index_table *retired; // outgrown index tables, released at destroy

  tdr_dom_node *nodes;
  uint32_t node_count;
  uint32_t node_cap;

  uint32_t *roots; // one root node per document, in stream order
  uint32_t root_count;
  uint32_t root_cap;

  uint32_t *anchors; // anchor id - 1 -> node, TDR_NONE when unset
  uint32_t anchor_cap;
  uint32_t anchor_high; // highest id set in the current document

  // Guards the creation of the handle pool and of the per-collection
  // indexes. Never held while a node handle is allocated.
  pthread_mutex_t mutex;
  bool mutex_ready;

  tdr_dom_failure fail;

  // Non-null while a build checks that mapping keys are unique (the event
  // builder enters every scalar key; see dom/key_check.h).
  tdr_keycheck *keys;

  // Open collections of a build, innermost at depth - 1. pending_key[d] is
  // the key node waiting for its value in mapping stack[d], or TDR_NONE.
  int32_t depth;
  uint32_t stack[TDR_DOM_MAX_DEPTH];
  uint32_t pending_key[TDR_DOM_MAX_DEPTH];
};

// n bytes from the store's allocator; null for 0 bytes or a size this
// platform cannot address.
inline void *dom_alloc_bytes(const tdr_dom *s, uint64_t n) {
  if (n == 0 || n > SIZE_MAX) return nullptr;
  return tdr_alloc(s->allocator, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// Life.

// An empty store made through `allocator` (null: null). Null when an
// allocation or the mutex initialisation fails.
tdr_dom *tdr_dom_create(const tandrel_allocator *allocator);
// Releases the store and everything it owns (not the input, not the
// allocator), handles and indexes included. Null is ignored.
void tdr_dom_destroy(tdr_dom *store);

// Sets the input that input-relative strings count from, and the length
// that bounds growth. -1 when `len` exceeds TDR_DOM_MAX_INPUT (the store
// then has no input and copies every string).
int dom_set_input(tdr_dom *store, const uint8_t *base, uint64_t len);

// Grows the node array and the arena ahead of a build. Failure is harmless:
// growth on demand fails properly later.
void dom_presize(tdr_dom *store, uint64_t nodes, uint64_t arena_bytes);

// Records the first failure of a build; a later call only adds the position
// when the first had none (primitives fail without one, their callers know
// it). Returns -1 so callers can `return dom_fail(...)`.
int dom_fail(tdr_dom *store, uint32_t kind, uint32_t line, uint32_t column);

// Turns the failure recorded by a stopped build into `err` (kind, line,
// column, the kind's message; offset 0) and returns the status for it:
// TANDREL_ERR_NOMEM for out of memory, TANDREL_ERR_DEPTH for nesting, 1 for
// everything else. A stop with nothing recorded reads as an internal
// invariant violation, never as an empty message.
int dom_fail_report(const tdr_dom *store, tdr_error *err);

// ---------------------------------------------------------------------------
// Primitives shared by every builder.

// Room for `extra` more nodes / arena bytes / one more root. 1 or 0 (and
// the failure recorded as out of memory).
int dom_grow_nodes(tdr_dom *store, uint64_t extra);
int str_grow(tdr_dom *store, uint64_t extra);
int dom_grow_docs(tdr_dom *store);

// Records a string. A zero length gives the empty reference. With
// `in_input` set and the bytes lying wholly inside the input, the reference
// is input-relative; otherwise the bytes are copied into the arena. 0 with
// *out written, or -1 when the arena cannot grow (never a silent empty
// string).
int dom_str_in(tdr_dom *store, tdr_span view, int in_input, tdr_strref *out);

// Appends one node, not yet placed: the given kind, style and flow / plain
// bits, tag id 0, no links, empty value. A non-empty tag is copied into the
// arena; the anchor goes through dom_str_in with `in_input`. The index, or
// TDR_NONE on failure (nothing appended then).
uint32_t dom_open_node(tdr_dom *store, uint8_t kind, tdr_span tag, tdr_span anchor,
                       int in_input, uint8_t style, uint8_t plain, uint8_t flow);
inline uint32_t dom_open_node(tdr_dom *store, uint8_t kind, tdr_span anchor, int in_input,
                              uint8_t style, uint8_t plain, uint8_t flow) {
  return dom_open_node(store, kind, tdr_span{nullptr, 0}, anchor, in_input, style, plain,
                       flow);
}

// A scalar node with its value (recorded with `in_input`) and tag id, not
// yet placed; TDR_NONE on failure. The anchor is referenced when it lies in
// the input and copied otherwise.
uint32_t dom_new_scalar(tdr_dom *store, tdr_span value, int in_input, tdr_span tag,
                        tdr_span anchor, uint8_t style, uint8_t plain, uint8_t flow,
                        uint8_t tag_id);

// Appends `child` to the end of `parent`'s child list (no checks).
inline void dom_link_child(tdr_dom *store, uint32_t parent, uint32_t child) {
  tdr_dom_node &p = store->nodes[parent];
  if (p.last_child != TDR_NONE)
    store->nodes[p.last_child].next_sibling = child;
  else
    p.first_child = child;
  p.last_child = child;
  p.child_count++;
}

// Attaches a finished node to the innermost open collection (as a pending
// key, or after its pending key, in a mapping), or at depth 0 makes it the
// next document root. 0 or -1.
int dom_place(tdr_dom *store, uint32_t node);

// Opens / closes a level of the container stack. dom_push fails (depth
// recorded) at TDR_DOM_MAX_DEPTH; dom_pop at depth 0.
int dom_push(tdr_dom *store, uint32_t node);
int dom_pop(tdr_dom *store);
// True when the innermost open mapping holds a key awaiting its value.
inline bool dom_key_pending(const tdr_dom *store) {
  return store->depth > 0 && store->pending_key[store->depth - 1] != TDR_NONE;
}

// Anchor `id` (1-based) names `node` in the current document. 0 or -1.
int dom_anchor_set(tdr_dom *store, uint32_t id, uint32_t node);
// Forgets every anchor (anchors do not cross documents).
void dom_anchors_clear(tdr_dom *store);

// Tag id of an untagged plain scalar under the store's schema.
uint8_t dom_resolve(const tdr_dom *store, const uint8_t *text, uint64_t len);
// Tag id of a number token (fraction or exponent, or not).
uint8_t dom_number_tag(const tdr_dom *store, int has_fraction_or_exponent);

// The bytes of a string (a static empty string for length 0). Valid until
// the arena grows.
inline const uint8_t *dom_str_ptr(const tdr_dom *store, tdr_strref ref) {
  static const uint8_t kEmpty[1] = {0};
  if (ref.len == 0) return kEmpty;
  if (ref.pos & TDR_STR_ARENA) return store->arena + (ref.pos & ~TDR_STR_ARENA);
  return store->input ? store->input + ref.pos : kEmpty;
}

// Drops the positional cache and the key index of `node` (a collection
// whose child list changed). Must not overlap reads of the store.
void dom_index_drop(tdr_dom *store, uint32_t node);

// ---------------------------------------------------------------------------
// The builder: sink callbacks with the store as context (tandrel.h states
// their contracts). Each returns 0 / 1 / declines as its sink slot says and
// -1 on failure, with the reason recorded in store->fail.

int tdr_dom_on_event(void *store, const tdr_event *event);
int dom_on_scalar(void *store, const tdr_span *value, const tdr_span *tag,
                  const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id, uint8_t style,
                  uint8_t plain, uint8_t flow, uint8_t in_input);
int dom_on_block_open(void *store, const tdr_span *key, uint32_t line, uint32_t indent);
int dom_on_block_item(void *store, const tdr_block_value *item);
int dom_on_block_pair(void *store, const tdr_span *key, const tdr_block_value *value,
                      uint32_t line, uint32_t indent, uint32_t value_column);
int dom_on_flow_build(void *store, const uint8_t *text, uint64_t start, uint64_t text_len,
                      uint32_t line, uint64_t line_start, const uint8_t *anchor,
                      uint64_t anchor_len, const uint8_t *tag, uint64_t tag_len,
                      uint32_t anchor_id, uint32_t max_depth, uint64_t *close_out);
int dom_on_flow_commit(void *store);
int dom_on_flow_rollback(void *store);

// Which optional callbacks dom_sink_init fills in.
enum : unsigned {
  TDR_DOM_LANE_SCALAR = 1, // on_scalar
  TDR_DOM_LANE_BLOCK = 2,  // on_block_open, on_block_pair, on_block_item
  TDR_DOM_LANE_FLOW = 4,   // on_flow_build, on_flow_commit, on_flow_rollback
  TDR_DOM_LANES_ALL = 7,
};

// A sink table that builds into `store`: on_event always, the lanes named
// by `lanes`, the rest null. Whatever the lanes, the store ends up the same.
void dom_sink_init(tdr_sink *sink, tdr_dom *store, unsigned lanes);

// ---------------------------------------------------------------------------
// Atomic publication of lazily made state (acquire / release).

template <class T> inline T *dom_load_acquire(T *const *slot) {
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}
template <class T> inline void dom_store_release(T **slot, T *value) {
  __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

#endif
