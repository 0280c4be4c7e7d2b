// Value streams: a whole text flattened into fixed 24-byte records.
//
// A value stream is what tandrel_value_drain hands out and what the visitor
// replay and the marshaller read: one tandrel_value per document start,
// scalar, collection start and end, alias and anchor, in document order,
// with every text copied into one arena (each followed by a NUL, so texts
// are also C strings). Scalars arrive already classified and converted:
// integers in `payload`, doubles as their bits, booleans in `aux`.
//
//   text  a: &x 1        DOCUMENT
//         b: *x          MAPPING              tag 7
//                          STRING "a"         is_key 1, aux 1 (plain)
//                          ANCHOR "x"         is_key 0 (anchors never count)
//                          INT "1"  payload 1 is_key 0
//                          STRING "b"         is_key 1
//                          ALIAS "x"          is_key 0
//                        END
//
// `is_key` is a toggle per open level: every value placed into a container
// (aliases included, anchors not) flips its parent's toggle and is a key
// when the toggle became 1. It is set on the 1st, 3rd ... items of
// sequences too; readers look at the parent's kind.
//
// Two roads produce the same records (tdr_values_from_input):
//   JSON  text whose first byte is '[' or '{' and that is strict JSON:
//         its tape (which validates it) becomes values entry by entry; a
//         text the tape refuses is tried by the JSON builder into a
//         temporary document store, flattened with lin_node; no event
//         engine runs;
//   YAML  everything else runs the event engine with a sink that turns
//         each event into values as it arrives.
// Both check the encoding first: a byte order mark is dropped, UTF-16 and
// UTF-32 are transcoded, UTF-8 is validated (YAML also for printability).
//
// Memory: the record array and the arena use the C heap directly (they are
// handed to callers, who release them with tandrel_value_free); both grow
// by doubling, so producing allocates O(log n) times, never per value.
#ifndef TANDREL_VALUES_VALUES_H
#define TANDREL_VALUES_VALUES_H

#include <cstdint>

#include "dom/dom_store.h"
#include "tandrel.h"

// Levels with a key toggle; deeper values get is_key 0.
inline constexpr uint32_t TDR_VALUE_KEY_LEVELS = 1024;
// Largest arena the 32-bit text offsets can address.
inline constexpr uint64_t TDR_VALUE_ARENA_MAX = 0xffffffffu;

struct tdr_value_ctx {
  tandrel_value *values;
  uint64_t count, capacity; // records in use, records allocated
  uint8_t *arena;
  uint64_t arena_len, arena_cap; // bytes in use, bytes allocated
  bool out_of_memory;            // a growth failed or the arena hit its bound
  uint32_t depth;                // open collections
  bool compat;                   // integers read by the 1.1 rules (leading 0 is octal)

  // What the marshaller needs before writing, gathered while producing so
  // that it need not walk the records first. `child_counts` holds the
  // values placed into each container, in the order the containers
  // start; `open_at[d]` is the slot of the open container at level d + 1,
  // `open_map[d]` whether it is a mapping.
  uint32_t *child_counts;
  uint64_t containers, child_cap;
  uint64_t anchors;     // anchor records
  uint64_t key_strings; // string records placed as keys of mappings
  uint64_t max_depth;   // deepest level opened
  // Something the marshaller must look at record by record: a timestamp,
  // a binary string, a foreign tag, a string "<<" (a merge key when it is
  // a key), a level beyond the key toggles, or a failed growth of
  // child_counts.
  bool needs_check;

  // Per open level, written when the level opens and read only while it
  // is open (so they start unset): the key toggle, the slot of the
  // level's child count, whether it is a mapping.
  uint8_t toggle[TDR_VALUE_KEY_LEVELS];
  uint32_t open_at[TDR_VALUE_KEY_LEVELS];
  uint8_t open_map[TDR_VALUE_KEY_LEVELS];
};

// Runs the producer over text[0 .. len) (null only with len 0). `compat`
// selects the YAML 1.1 compatibility schema and engine mode for YAML input.
// Returns 0 with a new stream in *ctx_out (release with tdr_value_ctx_free);
// -1 out of memory (last error: out of memory); -2 rejected (the last error
// says why: encoding or parse failure); -3 a text of 2^31 bytes or more
// (before or after transcoding), which no reader of the library takes.
int tdr_values_from_input(const uint8_t *text, uint64_t len, int compat,
                          tdr_value_ctx **ctx_out);

// The status an entry point reports for a result of tdr_values_from_input.
inline int tdr_values_status(int rc) {
  return rc == 0    ? TANDREL_OK
         : rc == -1 ? TANDREL_ERR_NOMEM
         : rc == -3 ? TANDREL_ERR_ARG
                    : TANDREL_ERR_SYNTAX;
}

// A new empty stream state; null when it cannot be allocated.
tdr_value_ctx *tdr_value_ctx_new(int compat);
// Releases the records, the arena and the state. Null is ignored.
void tdr_value_ctx_free(tdr_value_ctx *ctx);

// Appends `len` bytes and a NUL to the arena and returns their offset
// (0 for len 0, nothing appended). On failure sets out_of_memory and
// returns 0.
uint32_t tdr_val_arena_put(tdr_value_ctx *ctx, const uint8_t *text, uint64_t len);

// Appends one scalar: the kind follows from the tag id (int and float texts
// that do not convert are strings), `plain` becomes aux except for bools,
// whose aux is the truth value of the word.
void val_scalar(tdr_value_ctx *ctx, uint8_t tag_id, int plain, const uint8_t *text,
                uint64_t len);

// Appends a record of a kind without conversion: document start, alias,
// anchor, collection start (which opens a level) or end (which closes one).
void val_document(tdr_value_ctx *ctx);
void val_alias(tdr_value_ctx *ctx, const uint8_t *name, uint64_t len);
void val_anchor(tdr_value_ctx *ctx, const uint8_t *name, uint64_t len);
void val_open(tdr_value_ctx *ctx, uint8_t kind, uint8_t tag_id);
void val_close(tdr_value_ctx *ctx);

// Tag id of a collection from its tag text (empty or "!": the natural
// TANDREL_TAG_SEQ / _MAP; that tag's URI too; anything else 11).
uint8_t val_collection_tag(uint8_t value_kind, const uint8_t *tag, uint64_t len, int compat);

// Appends the values of node `node` of `store` and everything below it.
// 0, or -1 for an index that names no node.
int lin_node(tdr_value_ctx *ctx, const tdr_dom *store, uint32_t node);

#endif
