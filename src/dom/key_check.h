// Duplicate mapping keys: YAML requires the keys of a mapping to be unique.
//
// A checker follows the open mappings of one build by nesting level: a
// mapping that opens at level d starts an empty key set for d, and every
// scalar key placed at d is looked up in that set and entered. Each level
// keeps one open-addressing table that is reused by every mapping opened
// there: it is emptied in O(1) by advancing the level's generation (a slot
// counts only when it carries the current one) and grows by doubling, so
// the check costs one hash and one probe per key, whatever the keys (a
// mapping of 100,000 equal keys is found out at its second key).
//
// Two uses. The tape writers only ask "may this key repeat an earlier
// one?" (same bytes; tags are not looked at), which is never wrong when it
// says no; when it says yes the parse runs again on the store road, whose
// builder compares exactly (same resolved tag, same text) and reports the
// position.
#ifndef TANDREL_DOM_KEY_CHECK_H
#define TANDREL_DOM_KEY_CHECK_H

#include <cstdint>

#include "tandrel.h"

struct tdr_keycheck;

// A checker for levels 0 .. max_level (level tables are made when first
// used); null for a null allocator or when memory ran out. Release with
// tdr_keycheck_free (null is ignored).
tdr_keycheck *tdr_keycheck_new(const tandrel_allocator *allocator, uint32_t max_level);
void tdr_keycheck_free(tdr_keycheck *check);

// A mapping opens at `level`: its key set starts empty. Every mapping start
// must be reported, or the keys of the previous mapping at that level would
// still count.
void tdr_keycheck_open(tdr_keycheck *check, uint32_t level);

// What is remembered of a key, for the comparison and the message.
struct tdr_keycheck_key {
  const uint8_t *text;
  uint32_t len;
  uint32_t line, column; // where it starts (0: unknown)
  uint8_t tag_id;        // resolved tag id (exact checks only)
  const uint8_t *tag;    // explicit tag text, compared when tag_id is OTHER
  uint32_t tag_len;
};

// Enters a scalar key of the mapping open at `level`. Returns 0 when it is
// new, 1 when an equal key is already there (*first, when not null, gets
// that key), -1 when memory ran out. `exact` compares resolved tags too;
// otherwise equal bytes are enough. Levels above max_level are not checked
// (0). The key's bytes must stay valid while its mapping is open.
int tdr_keycheck_add(tdr_keycheck *check, uint32_t level, const tdr_keycheck_key &key,
                     bool exact, tdr_keycheck_key *first);

// Writes the message for a repeated key into `err` at the second key's
// position: duplicate key "k" (first at line N). Long keys are cut, bytes
// outside printable ASCII written as \xHH.
void tdr_keycheck_report(const tdr_keycheck_key &second, const tdr_keycheck_key &first,
                         struct tdr_error *err);

#endif
