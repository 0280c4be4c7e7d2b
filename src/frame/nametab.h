// Anchor name table: byte string -> unsigned 32-bit value.
//
// Open addressing with linear probing over 16-byte slots. A name of 1 to 7
// bytes is packed into the slot's key, so short names (the usual anchors)
// cost no indirection; a name of 8 bytes or more lives by reference in a
// side array (pointer and length, never copied), so its bytes must outlive
// the table's use of it. Growth doubles at 70 % load.
//
// The hash of a long name mixes every byte, so names that share a prefix,
// a suffix or a length do not collide by construction. Clearing touches
// only the slots filled since the last clear, so a stream of many small
// documents against a large pre-sized table stays linear.
#ifndef TANDREL_FRAME_NAMETAB_H
#define TANDREL_FRAME_NAMETAB_H

#include <cstdint>

#include "frame/alloc.h"
#include "tandrel.h"

struct tdr_nametab_slot {
  uint64_t key;   // packed name (n <= 7), or the name's hash (n >= 8)
  uint32_t value; // the value (n <= 7), or 1-based index into long arrays
  uint32_t len1;  // name length + 1; 0 marks an empty slot
};
static_assert(sizeof(tdr_nametab_slot) == 16, "slot layout");

struct tdr_nametab_long {
  const uint8_t *name;
  uint32_t len;
  uint32_t pad;
};

struct tdr_nametab {
  const tandrel_allocator *allocator;
  tdr_nametab_slot *slots;
  tdr_nametab_long *long_names;
  uint32_t *long_values;
  uint32_t long_count, long_capacity;
  uint32_t used;
  uint32_t capacity; // power of two; 0: unusable (set fails, get misses)
  // Slots filled since the last clear; lets clearing skip the rest.
  uint32_t *touched;
  uint32_t touched_count, touched_capacity;
  bool touched_overflow; // the list could not grow: clear zeroes all slots
};

inline constexpr uint32_t TDR_NAMETAB_ABSENT = 0xffffffffu;
// Pre-sizing from a count of '&' bytes never asks for more slots than this;
// growth takes over beyond it.
inline constexpr uint32_t TDR_NAMETAB_PRESIZE_CAP = 1u << 20;

uint32_t tdr_view_hash(const uint8_t *name, uint64_t n);

// Sets up an empty table of `capacity` slots (rounded up to a power of two,
// at least 16). Returns 1, or 0 when the allocation failed (the table is
// then unusable, capacity 0).
int tdr_nametab_init(tdr_nametab *t, const tandrel_allocator *allocator, uint32_t capacity);

// Inserts or overwrites. Returns 1 on success, 0 when the name could not be
// stored (capacity 0, empty name or allocation failure); the caller reports
// the latter as out of memory.
int tdr_nametab_set(tdr_nametab *t, const uint8_t *name, uint64_t n, uint32_t value);

// The value, or TDR_NAMETAB_ABSENT.
uint32_t tdr_nametab_get(const tdr_nametab *t, const uint8_t *name, uint64_t n);

// Rebuilds the slots at `new_capacity` (a power of two that holds every
// entry). 1 on success, 0 when allocation failed (table unchanged).
int nt_rehash(tdr_nametab *t, uint32_t new_capacity);

// Grows ahead of a parse so that `anchor_count` names fit without growth
// (capped at TDR_NAMETAB_PRESIZE_CAP slots). A failure is harmless: the
// table keeps its size and grows on demand.
void tdr_nametab_presize(tdr_nametab *t, uint64_t anchor_count);

// Empties the table, keeping its allocations.
void tdr_nametab_clear(tdr_nametab *t);

// Releases everything and zeroes the record.
void tdr_nametab_free(tdr_nametab *t);

#endif
