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
// one?" by a 32-bit hash of its bytes (tags are not looked at), which is
// never wrong when it says no; when it says yes (a repeat, or a rare
// collision) the parse runs again on the store road, whose builder compares
// exactly (same resolved tag, same text) and reports the position. The two
// uses keep separate tables: eight bytes a slot for the first, the key
// itself for the second.
#ifndef TANDREL_DOM_KEY_CHECK_H
#define TANDREL_DOM_KEY_CHECK_H

#include <cstdint>

#include <cstring>

#include "frame/alloc.h"
#include "tandrel.h"

struct tdr_error;

// One level: the key set of the mapping open there.
struct tdr_keycheck_level {
  uint32_t gen = 0;   // current generation (0 until the first open)
  uint32_t count = 0; // keys of the current mapping
  uint32_t cap = 0;   // slots (a power of two), 0 before the first key
  uint32_t limit = 0; // keys the byte-check table takes before it grows
  uint32_t full_cap = 0;
  uint64_t *lean = nullptr; // byte checks: gen << 32 | hash per slot
  struct tdr_keycheck_slot *full = nullptr; // exact checks
};

struct tdr_keycheck {
  const struct tandrel_allocator *allocator;
  uint32_t max_level;
  uint32_t levels; // entries of `level` (grown on demand up to max_level + 1)
  tdr_keycheck_level *level;
};

// A checker for levels 0 .. max_level (level tables are made when first
// used); null for a null allocator or when memory ran out. Release with
// tdr_keycheck_free (null is ignored).
tdr_keycheck *tdr_keycheck_new(const tandrel_allocator *allocator, uint32_t max_level);
void tdr_keycheck_free(tdr_keycheck *check);

// A mapping opens at `level`: its key set starts empty. Every mapping start
// must be reported, or the keys of the previous mapping at that level would
// still count.
void tdr_keycheck_open_slow(tdr_keycheck_level *level);
inline void tdr_keycheck_open(tdr_keycheck *c, uint32_t level) {
  // A level never used holds no keys: it is made by the first key.
  if (level < c->levels) {
    tdr_keycheck_level &l = c->level[level];
    l.count = 0;
    if (++l.gen == 0) tdr_keycheck_open_slow(&l);
  }
}

// A 32-bit hash of a key's bytes that reads only inside them: one or two
// overlapping loads for keys up to 16 bytes (the common case); longer keys
// add the eight bytes in their middle, not every byte (two long keys of one
// length that differ only elsewhere collide, which only sends the parse to
// the exact check).
inline uint32_t tdr_keycheck_hash(const uint8_t *p, uint64_t n) {
  auto load64 = [](const uint8_t *q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  auto load32 = [](const uint8_t *q) {
    uint32_t v;
    std::memcpy(&v, q, 4);
    return uint64_t{v};
  };
  uint64_t a, b;
  if (n >= 8) {
    a = load64(p);
    b = load64(p + n - 8);
    if (n > 16) a = (a ^ load64(p + (n >> 1) - 4)) * 0x9E3779B97F4A7C15ull;
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else {
    a = n ? uint64_t{p[0]} << 16 | uint64_t{p[n >> 1]} << 8 | p[n - 1] : 0;
    b = 0;
  }
  // One multiply: the high half of the product mixes every input bit.
  const uint64_t h = (a ^ (b << 7 | b >> 57) ^ (n << 56)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h >> 32);
}

// The byte check of the tape writers: enters the key's hash at `level`.
// 0 when no key of the mapping had that hash, 1 when one had (the same
// bytes, or a rare collision: the caller then checks exactly elsewhere),
// -1 when memory ran out. Keys deeper than max_level are not checked.
int tdr_keycheck_seen_slow(tdr_keycheck *c, uint32_t level, uint32_t hash);
inline int tdr_keycheck_seen(tdr_keycheck *c, uint32_t level, const uint8_t *text,
                             uint64_t len) {
  const uint32_t h = tdr_keycheck_hash(text, len);
  if (level >= c->levels) return tdr_keycheck_seen_slow(c, level, h);
  tdr_keycheck_level &l = c->level[level];
  if (l.count >= l.limit) return tdr_keycheck_seen_slow(c, level, h); // also a level never used
  const uint64_t want = uint64_t{l.gen} << 32 | h;
  const uint32_t mask = l.cap - 1;
  for (uint32_t i = h & mask;; i = (i + 1) & mask) {
    const uint64_t s = l.lean[i];
    if (s == want) return 1;
    if (s >> 32 != l.gen) {
      l.lean[i] = want;
      l.count++;
      return 0;
    }
  }
}

// What is remembered of a key, for the comparison and the message.
struct tdr_keycheck_key {
  const uint8_t *text;
  uint32_t len;
  uint32_t line, column; // where it starts (0: unknown)
  uint8_t tag_id;        // resolved tag id (exact checks only)
  const uint8_t *tag;    // explicit tag text, compared when tag_id is OTHER
  uint32_t tag_len;
};

// The exact check of the store's builder: enters a scalar key of the
// mapping open at `level`. Returns 0 when it is new, 1 when an equal key
// (same resolved tag, same text) is already there (*first, when not null,
// gets that key), -1 when memory ran out. Levels above max_level are not
// checked (0). The key's bytes must stay valid while its mapping is open.
int tdr_keycheck_add(tdr_keycheck *check, uint32_t level, const tdr_keycheck_key &key,
                     tdr_keycheck_key *first);

// Writes the message for a repeated key into `err` at the second key's
// position: duplicate key "k" (first at line N). Long keys are cut, bytes
// outside printable ASCII written as \xHH.
void tdr_keycheck_report(const tdr_keycheck_key &second, const tdr_keycheck_key &first,
                         tdr_error *err);

#endif
