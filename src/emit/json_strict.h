// Strict JSON output: one document of a store as RFC 8259 JSON.
//
// Shape. tdr_jw is one serialisation: the store, the options, a writer of
// emit.h (grow or stream mode) and the failure, if any. json_strict.cpp
// walks the nodes and lays out the text; json_number.cpp turns YAML number
// texts into JSON numbers; json_merge.cpp gathers the pairs of a mapping
// with `<<` merge keys; node_locate.cpp finds a node's line and column for
// messages by reading the store's input again. Two roads write without a
// store, giving the node walk's bytes: json_from_text.cpp for a document
// read from JSON text, json_from_ytape.cpp for a YAML document still
// holding its pending tape.
//
// Aliases are written by writing their target again. Three limits keep
// that bounded: the output budget (bytes and nodes, counted as they are
// written, so an alias bomb stops as soon as it passes the budget), the
// path of open collections (an alias of a collection inside itself is
// refused when it is met, not after running out of budget) and a nesting
// limit of TDR_JW_MAX_DEPTH levels for the expanded tree.
#ifndef TANDREL_EMIT_JSON_STRICT_H
#define TANDREL_EMIT_JSON_STRICT_H

#include <cstdint>

#include "emit/emit.h"
#include "text/swar.h"

struct tdr_ytape;

// Nesting limit of the written tree (aliases can nest a tree deeper than
// the store's own limit).
inline constexpr uint32_t TDR_JW_MAX_DEPTH = 2000;
// Integers in other forms than decimal are converted exactly up to this
// many digits (the conversion is quadratic in the length).
inline constexpr uint64_t TDR_JW_MAX_INT_DIGITS = 20000;

// Why a strict JSON serialisation stopped.
enum : uint8_t {
  TDR_JW_OK = 0,
  TDR_JW_KEY_COLLECTION, // a collection (or an alias of one) as a key
  TDR_JW_NONFINITE,      // .inf / .nan under the error setting
  TDR_JW_CYCLE,          // an alias of a collection inside itself
  TDR_JW_BUDGET_BYTES,   // output budget, bytes
  TDR_JW_BUDGET_NODES,   // output budget, nodes
  TDR_JW_DEPTH,          // nesting past TDR_JW_MAX_DEPTH
  TDR_JW_INT_TOO_LONG,   // an integer past TDR_JW_MAX_INT_DIGITS
  TDR_JW_MERGE_LOOP,     // merge keys that merge their own mapping
  TDR_JW_NOMEM,
  TDR_JW_BROKEN, // a corrupt store (a link out of range)
};

struct tdr_jw {
  const tdr_dom *dom;
  const tdr_schema *schema;
  tdr_emit_writer w;
  uint32_t indent;      // spaces per level; 0: one line
  bool compact;         // one line without spaces after , and :
  bool merge;           // apply `<<`
  bool dedup;           // write each key of a mapping once (the first pair)
  bool nonfinite_error; // .inf / .nan fail instead of becoming strings
  uint64_t max_bytes, max_nodes;
  uint64_t nodes;                      // nodes written so far
  uint32_t depth;                      // collections open
  uint32_t path[TDR_JW_MAX_DEPTH + 1]; // the open collections, outermost first
  uint8_t fail;                        // TDR_JW_*
  uint32_t fail_node;                  // the node the failure is about, or TDR_NONE
  // Written from the source text (json_from_text.cpp): the text, and the
  // byte offset the failure is about when there is no node (~0: none).
  const uint8_t *source;
  uint64_t source_len;
  uint64_t fail_offset;
};

// Records the first failure and stops storing output.
inline void jw_fail(tdr_jw *j, uint8_t why, uint32_t node) {
  if (j->fail == TDR_JW_OK) {
    j->fail = why;
    j->fail_node = node;
  }
  j->w.dead = 1;
  j->w.failed = 1;
  wr_sync(&j->w);
}

// The node an alias chain ends at (the node itself when it is no alias);
// TDR_NONE for a broken chain.
uint32_t jw_resolve(const tdr_dom *d, uint32_t n);

// True when key `k` with value `v` of a mapping is a merge key to apply: a
// plain untagged `<<` (or one tagged !!merge) whose value is a mapping or a
// sequence of mappings (aliases followed).
bool jw_is_merge(const tdr_jw *j, uint32_t k, uint32_t v);

// True when some scalar of the store is `<<` (merging can be skipped
// otherwise).
bool jw_store_has_merge_word(const tdr_dom *d);

// True when some key of mapping `m` is a merge key to apply.
bool jw_has_merge(const tdr_jw *j, const tdr_dom_node &m);

// Writes the JSON text source[0 .. len), which the document was read from
// (one valid JSON value with a container root, read with the core schema),
// as the node walk would write the document's store: the same bytes, the
// same budgets. Failures are recorded in j.
void jw_from_text(tdr_jw *j, const uint8_t *source, uint64_t len);

// The pairs of a mapping with merge keys applied: key and value nodes (the
// key resolved through aliases to its scalar), in output order.
struct tdr_jw_pair {
  uint32_t key;
  uint32_t value;
};
struct tdr_jw_pairs {
  tdr_jw_pair *items = nullptr;
  uint32_t count = 0, cap = 0;
  const tandrel_allocator *allocator = nullptr;
  ~tdr_jw_pairs();
  bool push(tdr_jw_pair p);
};

// Fills `out` with the pairs of mapping `m` as merging gives them. False on
// failure (recorded in j).
bool jw_merge_pairs(tdr_jw *j, uint32_t m, tdr_jw_pairs *out);

// Writes scalar `node` as a JSON value: its type from its tag or, when it
// has none it knows, from its resolved tag id.
void jw_scalar(tdr_jw *j, uint32_t index, const tdr_dom_node &node);
// The same for a scalar given by its text, tag id and whether its style is
// plain (`index` names it in a failure; TDR_NONE without a store).
void jw_scalar_text(tdr_jw *j, uint32_t index, const uint8_t *text, uint64_t len,
                    uint8_t tag_id, bool plain);

// Writes document `index` of the pending YAML tape `t` as the node walk
// would write the store the tape builds (json_from_ytape.cpp), with j set
// up for that store except for `dom` (null) and its budgets taken from the
// tape's figures. 0: declined, nothing written (the node walk must run);
// 1: written, or failed with the failure recorded in j (without its node:
// the node walk tells where).
int jw_from_ytape(tdr_jw *j, const tdr_ytape *t, uint64_t index);

// Number texts. jn_is_json_number: the text is a JSON number as it stands.
// jn_write_int: writes an integer text of the schema's forms as its exact
// decimal; 1 done, 0 not an integer text, -1 too long (nothing written).
// jn_write_float: a float text that is not a JSON number, in shortest form;
// 1 done, 0 not a float text, 2 a non-finite value (nothing written; *neg
// and *nan say which).
int jn_write_int(tdr_emit_writer *w, const uint8_t *t, uint64_t n, bool compat);
int jn_write_float(tdr_emit_writer *w, const uint8_t *t, uint64_t n, bool *neg, bool *nan);

// The end of the run of ASCII digits starting at t[i], eight bytes at a
// time: a byte minus '0' is a digit when below 10, and adding 0x76 sets
// its high bit otherwise (a carry out of a byte flags only bytes after
// one already flagged, and the first flagged byte is what counts).
inline uint64_t jn_digit_run(const uint8_t *t, uint64_t i, uint64_t n) {
  for (; i + 8 <= n; i += 8) {
    const uint64_t a = tdr_swar::load(t + i) ^ 0x3030303030303030ull;
    const uint64_t m = ((a + 0x7676767676767676ull) | a) & 0x8080808080808080ull;
    if (m) return i + tdr_swar::first(m);
  }
  while (i < n && static_cast<unsigned>(t[i] - '0') <= 9) i++;
  return i;
}

inline bool jn_is_json_number(const uint8_t *t, uint64_t n) {
  uint64_t i = n && t[0] == '-' ? 1 : 0;
  if (i == n || static_cast<unsigned>(t[i] - '0') > 9) return false;
  i = t[i] == '0' ? i + 1 : jn_digit_run(t, i, n);
  if (i < n && t[i] == '.') {
    const uint64_t f = i + 1;
    i = jn_digit_run(t, f, n);
    if (i == f) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    uint64_t x = i + 1;
    if (x < n && (t[x] == '+' || t[x] == '-')) x++;
    i = jn_digit_run(t, x, n);
    if (i == x) return false;
  }
  return i == n;
}

// -?(0|[1-9][0-9]*): a JSON integer as it stands.
inline bool jn_is_json_int(const uint8_t *t, uint64_t n) {
  const uint64_t i = n && t[0] == '-' ? 1 : 0;
  if (i == n) return false;
  if (t[i] == '0') return i + 1 == n;
  return jn_digit_run(t, i, n) == n;
}

// Line and column of node `index` of the store, by reading its input again
// (the store records no positions). False when the store has no input or
// the reading does not match the store.
bool tdr_node_locate(const tdr_dom *d, uint32_t index, uint32_t *line, uint32_t *column);

#endif
