// Building and changing documents in place.
//
// The mutation interface works directly on a document's store: it appends
// nodes (never moves or renumbers them) and relinks child lists. Two small
// pieces of bookkeeping per node make that safe:
//
//   attached  one bit: the node hangs in a child list or the root list. A
//             node that is attached may not be attached again, so a node is
//             never in two lists and no list can loop through it.
//   depth     u16: the node's distance from the top of its tree, which is a
//             document root or a free node (one that hangs nowhere).
//
// Both arrays are made on the first mutation of a store, by one iterative
// walk from the roots that marks every node a builder placed; nodes made
// later are free (bit clear, depth 0) until linked. Every link sets the
// depths of the whole attached subtree, and every unlink rebases the
// detached subtree on 0, so the depths of every tree are true at all times,
// not only the depth of the node last touched.
//
// Nesting. Parsers refuse more than 1000 nested collections, so mutation
// keeps every tree within the same budget: a node is attached only when the
// collections above it plus the collection levels of its own subtree stay
// within 1000, and only such trees become roots. Whatever mutation builds
// therefore serialises to text that parses back.
//
// Acyclicity. Only free nodes can be attached, and a free node is the top of
// its own tree; attaching it under a node of that same tree (itself
// included) is the only way to make a cycle, and the subtree walk that
// measures the node's levels also looks for the parent in it, before
// anything is linked.
//
// Indexes. The read side keeps a positional cache and a key index per
// collection (node_index.cpp). Every change of a child list drops the
// collection's positional cache; appending a pair enters its key into the
// key index (dom_index_key_added) and removing one takes it out
// (dom_index_key_removed), so building or emptying an n-key mapping with
// its key checks stays linear.
//
// None of this takes a lock: mutation must not overlap any other use of the
// same document, reads included.
#ifndef TANDREL_DOM_MUTATION_H
#define TANDREL_DOM_MUTATION_H

#include <cstdint>

#include "dom/dom_store.h"

struct tdr_error; // frame/error.h

// Results of the internal operations.
enum : int {
  TDR_MUT_OK = 0,
  TDR_MUT_BROKEN = -1, // broken child links, or a list that cannot grow
  TDR_MUT_NOMEM = -2,  // bookkeeping or arena could not grow
  TDR_MUT_DEEP = -3,   // more than 1000 nested collections
  TDR_MUT_TAKEN = -4,  // out of range, or already attached
  TDR_MUT_CYCLE = -5,  // the parent lies in the child's own subtree
};

// Makes sure the bookkeeping exists and covers every node of the store
// (the first call walks the roots). 0, or TDR_MUT_NOMEM.
int tdr_mut_book(tdr_dom *store);

// True when the node hangs in a child list or the root list.
bool tdr_mut_attached(const tdr_dom *store, uint32_t node);
// The node's depth below the top of its tree.
uint32_t tdr_mut_depth(const tdr_dom *store, uint32_t node);

// May `child` be attached under `parent`? TDR_MUT_OK, _TAKEN, _CYCLE,
// _DEEP or _BROKEN. Walks the child's subtree once.
int tdr_mut_attach_ok(const tdr_dom *store, uint32_t parent, uint32_t child);

// Appends `child` (checked with tdr_mut_attach_ok, bookkeeping made) to
// `parent`'s list and sets the depths of its whole subtree. 0, or
// TDR_MUT_BROKEN when the child count would overflow.
int tdr_mut_link(tdr_dom *store, uint32_t parent, uint32_t child);

// Appends the pair (key, value) to mapping `map`, both checked, and enters
// the key into the map's key index. 0 or TDR_MUT_BROKEN.
int tdr_mut_link_pair(tdr_dom *store, uint32_t map, uint32_t key, uint32_t value);

// Takes `child` out of `parent`'s list; `prev` is its predecessor in the
// list (TDR_NONE when it is the first child). The child becomes free with
// its subtree rebased on depth 0.
void tdr_mut_unlink(tdr_dom *store, uint32_t parent, uint32_t prev, uint32_t child);

// Puts `fresh` (checked) where `old` is in `parent`'s list (`prev` as for
// tdr_mut_unlink). `old` becomes free; `fresh` gets its depths.
void tdr_mut_replace(tdr_dom *store, uint32_t parent, uint32_t prev, uint32_t old,
                     uint32_t fresh);

// Appends `node` as a new document root: 0, TDR_MUT_TAKEN, _DEEP, _BROKEN
// (root list cannot grow: also no memory), _NOMEM.
int tdr_mut_add_root(tdr_dom *store, uint32_t node);

// A new free scalar holding a copy of text[0 .. len) (which may point into
// this store's own arena). style 0..5; for style 1 the plain bit is set and
// the tag id is the core 1.2 resolution of the text, else str. TDR_NONE when
// the node or the text cannot be stored.
uint32_t tdr_mut_scalar(tdr_dom *store, const char *text, uint64_t len, int style);

// Copies a text into the arena (it may point into the arena itself). 0, or
// TDR_MUT_NOMEM when the arena cannot take it.
int tdr_mut_text(tdr_dom *store, const char *text, uint64_t len, tdr_strref *out);

// The first scalar key of `map` whose text is exactly text[0 .. len),
// through the key index; TDR_NONE when none.
uint32_t tdr_mut_map_find(tdr_dom *store, uint32_t map, const char *text, uint64_t len);

// Texts that serialise to YAML that reads back as the same name or tag:
// an anchor is 1 or more printable characters with no white space, no flow
// indicator and no line-break character; a tag is printable UTF-8 without
// control characters (the emitter percent-encodes the rest).
bool tdr_mut_anchor_ok(const char *name, uint64_t len);
// Scalar texts must be well-formed UTF-8 (YAML text has no way to write
// other bytes); any character goes, the writers escape what needs it.
bool tdr_mut_text_ok(const char *text, uint64_t len);
bool tdr_mut_tag_ok(const char *tag, uint64_t len);

// For stores changed by mutation: true when every alias names the anchor of
// its own target and that anchor is written before the alias in the same
// document, so that the text written for the store parses back to the same
// aliases. Otherwise false, with the reason in `err` (may be null). Stores
// that were never mutated are always fine (the builders guarantee it).
bool tdr_mut_aliases_ok(const tdr_dom *store, tdr_error *err);

// A full check of a mutated store, for tests and fuzzing: child counts and
// tails, no node in two lists, attached bits, depths, nesting, no cycle.
// Null when everything holds, else what is wrong. O(node count).
const char *tdr_mut_verify(const tdr_dom *store);

#endif
