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
#ifndef TANDREL_FRAME_KEY_CHECK_H
#define TANDREL_FRAME_KEY_CHECK_H

#include <cstdint>

#include <cstring>

#include "frame/alloc.h"
#include "tandrel.h"

struct tdr_error;

struct tdr_keycheck_slot;

// Key sequences, for the byte checks of walks over JSON-shaped text. A
// mapping very often has the keys of an earlier one in the same order (the
// records of an array, the values of one key in records), and a mapping
// whose keys so far are, in order, the first keys of an earlier mapping
// whose keys were distinct has no repeat among them: each key is then
// compared with the earlier mapping's key at its position, and neither
// hashed nor entered in a table. At the first key that differs (or when
// the earlier mapping ran out of keys) the mapping takes the table for the
// rest, after entering the keys it had so far.
//
// A record holds a key exactly, in two little-endian words: a key of up to
// 15 bytes as its bytes and its closing quote, zero-filled (a key read this
// way holds neither a quote nor a zero byte, so the words tell the key and
// its length, and the sixteen bytes a string scan loaded from the key's
// start compare equal to them up to the quote exactly when they hold that
// key); a key of 16 bytes as its bytes; a longer key as its offset in the
// walk's text (below 2^56, so its top byte is zero, which no record of a
// key of 8 to 16 bytes has) and its length (above 16, which no record of a
// key of up to 7 bytes has in its second word).
struct tdr_keyseq_rec {
  uint64_t lo, hi;
};
// A level keeps the sequences of this many mappings, chosen by the key
// index of the mapping's nearest mapping ancestor (so the mappings under
// the third key of records follow each other), each up to
// TDR_KEYSEQ_KEYS keys (later keys always take the table).
inline constexpr uint32_t TDR_KEYSEQ_SLOTS = 16;
inline constexpr uint32_t TDR_KEYSEQ_KEYS = 64;

// The byte-check table of a level that has none yet: slots that are never
// free, so the first key of the level goes to the slow path, which makes
// the level's table (never written).
extern uint64_t tdr_keycheck_no_table[2];

// One level: the key set of the mapping open there. 256 bytes, so a level
// is found with one shift.
struct tdr_keycheck_level {
  // Byte checks. A slot holds generation << 32 | hash; it is free when it
  // lies below `mark` (filled under an earlier generation, or never).
  uint64_t *lean = tdr_keycheck_no_table;
  uint64_t mark = uint64_t{1} << 32; // current generation << 32
  uint32_t shift = 32;               // 32 - log2(lean slots): a hash's slot is its top bits
  uint32_t crowded = 0;   // keys of the current mapping that found their first slot taken
  uint32_t owns_lean = 0; // `lean` was allocated for this level (not the first block)
  // Exact checks (their slots count under generation mark >> 32).
  uint32_t count = 0; // keys of the current mapping
  uint32_t full_cap = 0;
  // Bit 0: a key of the current mapping met a long run in a roomy table;
  // bit 1: the current mapping grew the table.
  uint32_t clustered = 0;
  tdr_keycheck_slot *full = nullptr;
  // Key sequences (tdr_keyseq_*): the records the open mapping follows and
  // rewrites (its slot's), null when it has none. `seq_next` is the place
  // of its next key (it holds seq_next - seq keys so far, or
  // TDR_KEYSEQ_KEYS when it has more): while seq_next is below seq_end,
  // that key is compared with *seq_next; then seq_end is seq.
  tdr_keyseq_rec *seq = nullptr;
  tdr_keyseq_rec *seq_next = nullptr;
  tdr_keyseq_rec *seq_end = nullptr;
  tdr_keyseq_rec *seq_cap = nullptr; // seq + TDR_KEYSEQ_KEYS
  uint32_t seq_slot = 0;
  uint32_t seq_table = 0;                   // the open mapping has taken the table
  uint8_t seq_count[TDR_KEYSEQ_SLOTS] = {}; // keys recorded in each slot
  tdr_keyseq_rec *seq_slots[TDR_KEYSEQ_SLOTS] = {};
  uint64_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(tdr_keycheck_level) == 256, "one shift per level");

struct tdr_keycheck {
  const struct tandrel_allocator *allocator;
  uint32_t max_level;
  uint32_t levels; // entries of `level` (grown on demand up to max_level + 1)
  tdr_keycheck_level *level;
  uint64_t *first_tables;  // the shallow levels' first byte-check tables, or null
  const uint8_t *seq_text; // the text the long records' offsets are in
};

// A checker for levels 0 .. max_level (level tables are made when first
// used); null for a null allocator or when memory ran out. `lean`: it is
// used for byte checks (tdr_keycheck_seen), and one block then holds the
// first tables of the shallow levels, so a small document makes one
// allocation. Release with tdr_keycheck_free (null is ignored).
tdr_keycheck *tdr_keycheck_new(const tandrel_allocator *allocator, uint32_t max_level,
                               bool lean = false);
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
    l.crowded = 0;
    l.clustered = 0;
    l.mark += uint64_t{1} << 32;
    if (l.mark == 0) tdr_keycheck_open_slow(&l);
  }
}

// A 32-bit hash of a key's bytes. Keys of up to eight bytes (most keys)
// hash their value as one little-endian word: read byte-exactly, or, when
// `wide` says the eight bytes at `p` may be read, by one load masked to the
// key, which gives the same hash. Keys up to 16 bytes take two overlapping
// loads; longer ones fold in every eight bytes between, so keys of one
// length that differ anywhere hash apart (long keys of one shape, such as
// URL paths, are common). Equal bytes always hash alike, whichever way the
// bytes were read.
__attribute__((always_inline)) inline uint32_t tdr_keycheck_hash(const uint8_t *p, uint64_t n,
                                                                 bool wide = false) {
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
  constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
  if (n <= 8) {
    // The low n bytes of a word (a table: no shift, no test for n = 0).
    static constexpr uint64_t kLow[9] = {
        0,           0xFF,         0xFFFF,         0xFFFFFF,
        0xFFFFFFFF,  0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF,
        ~uint64_t{0}};
    uint64_t v;
    if (wide)
      v = load64(p) & kLow[n];
    else if (n >= 4)
      v = load32(p) | load32(p + n - 4) << (8 * (n - 4));
    else if (n)
      v = uint64_t{p[0]} | uint64_t{p[n >> 1]} << (8 * (n >> 1)) |
          uint64_t{p[n - 1]} << (8 * (n - 1));
    else
      v = 0;
    // The top bits of the product depend on every input bit; a key's slot
    // is taken from them.
    return static_cast<uint32_t>((v * k) >> 32);
  }
  uint64_t a = load64(p);
  const uint64_t b = load64(p + n - 8);
  if (n > 16) [[unlikely]] {
    for (uint64_t i = 8; i < n - 8; i += 8) a = (a ^ load64(p + i)) * k;
    a ^= a >> 29;
  }
  return static_cast<uint32_t>(((a ^ (b << 7 | b >> 57) ^ (n << 56)) * k) >> 32);
}

// The byte check of the tape writers: enters the key's hash at `level`.
// 0 when no key of the mapping had that hash, 1 when one had (the same
// bytes, or a rare collision: the caller then checks exactly elsewhere),
// -1 when memory ran out. Keys deeper than max_level are not checked.
// `wide`: the eight bytes at `text` may be read (see tdr_keycheck_hash).
//
// Inline, only the common case: one of the key's first two slots is free
// (and the first is not the key's), so no key of the mapping has its hash
// (a key is always entered at the first free slot from its own, and no
// slot frees up while the mapping is open). Everything else (longer runs,
// a level without a table) is the slow path's, which also grows a crowded
// table.
int tdr_keycheck_seen_slow(tdr_keycheck *c, uint32_t level, uint32_t hash);
// The same by the key's hash.
__attribute__((always_inline)) inline int tdr_keycheck_seen_hash(tdr_keycheck *c,
                                                                 uint32_t level, uint32_t h) {
  if (level < c->levels) [[likely]] {
    tdr_keycheck_level &l = c->level[level];
    uint64_t *const slot = l.lean + (uint64_t{h} >> l.shift);
    const uint64_t mark = l.mark, want = mark | h;
    if (slot[0] < mark) [[likely]] {
      slot[0] = want;
      return 0;
    }
    if (slot[0] != want && slot[1] < mark) {
      slot[1] = want;
      return 0;
    }
  }
  return tdr_keycheck_seen_slow(c, level, h);
}
__attribute__((always_inline)) inline int tdr_keycheck_seen(tdr_keycheck *c, uint32_t level,
                                                            const uint8_t *text, uint64_t len,
                                                            bool wide = false) {
  return tdr_keycheck_seen_hash(c, level, tdr_keycheck_hash(text, len, wide));
}
// The same, as a call: for writers whose hot code the inlined check would
// crowd.
int tdr_keycheck_seen_call(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                           bool wide = false);

// The hash of a key of up to 16 bytes from its record's words (for keys
// of up to eight bytes, the second word is zero and this is
// tdr_keycheck_hash).
__attribute__((always_inline)) inline uint32_t tdr_keyseq_hash(uint64_t lo, uint64_t hi) {
  return static_cast<uint32_t>(((lo ^ hi * 0xC2B2AE3D27D4EB4Full) * 0x9E3779B97F4A7C15ull) >>
                               32);
}

// A walk over `text` starts entering keys by sequence: records of another
// text are dropped.
void tdr_keyseq_begin(tdr_keycheck *c, const uint8_t *text);

// A mapping opens at `level` (instead of tdr_keycheck_open: its table is
// opened only when a key needs it). `ctx` picks its slot (any number: its
// low bits are used). 0, or -1 when memory ran out.
int tdr_keyseq_open_slow(tdr_keycheck *c, uint32_t level, uint32_t ctx);
// The common case of tdr_keyseq_open, on the level: false when the slot
// has no records yet (tdr_keyseq_open_slow then opens it).
__attribute__((always_inline)) inline bool tdr_keyseq_open_at(tdr_keycheck_level &l,
                                                              uint32_t ctx) {
  ctx &= TDR_KEYSEQ_SLOTS - 1;
  tdr_keyseq_rec *const seq = l.seq_slots[ctx];
  if (!seq) [[unlikely]]
    return false;
  l.seq = l.seq_next = seq;
  l.seq_end = seq + l.seq_count[ctx];
  l.seq_cap = seq + TDR_KEYSEQ_KEYS;
  l.seq_count[ctx] = 0; // until it closes, the slot holds no finished sequence
  l.seq_slot = ctx;
  l.seq_table = 0;
  return true;
}
__attribute__((always_inline)) inline int tdr_keyseq_open(tdr_keycheck *c, uint32_t level,
                                                          uint32_t ctx) {
  if (level < c->levels && tdr_keyseq_open_at(c->level[level], ctx)) [[likely]]
    return 0;
  return tdr_keyseq_open_slow(c, level, ctx);
}

// Keys of the mapping open at `level` so far (at most TDR_KEYSEQ_KEYS).
inline uint32_t tdr_keyseq_keys(const tdr_keycheck_level &l) {
  return static_cast<uint32_t>(l.seq_next - l.seq);
}

// The mapping open at level `l` closed: its keys (the first
// TDR_KEYSEQ_KEYS) are the sequence of its slot.
__attribute__((always_inline)) inline void tdr_keyseq_close(tdr_keycheck_level &l) {
  if (l.seq) l.seq_count[l.seq_slot] = static_cast<uint8_t>(tdr_keyseq_keys(l));
}

// A key of up to 16 bytes with record r, of a mapping that has taken the
// table at level `level` (l): recorded and entered by hash, inline when
// one of its first two slots is free (as tdr_keycheck_seen).
__attribute__((always_inline)) inline int tdr_keyseq_table_key(tdr_keycheck *c, uint32_t level,
                                                               tdr_keycheck_level &l,
                                                               const tdr_keyseq_rec &r) {
  if (l.seq_next < l.seq_cap) *l.seq_next++ = r;
  const uint32_t h = tdr_keyseq_hash(r.lo, r.hi);
  uint64_t *const slot = l.lean + (uint64_t{h} >> l.shift);
  const uint64_t mark = l.mark, want = mark | h;
  if (slot[0] < mark) [[likely]] {
    slot[0] = want;
    return 0;
  }
  if (slot[0] != want && slot[1] < mark) {
    slot[1] = want;
    return 0;
  }
  return tdr_keycheck_seen_slow(c, level, h);
}

// A key of the mapping open at `level` (opened by tdr_keyseq_open), with
// its record `r` (see tdr_keyseq_rec) and its place in the walk's text
// (`len` bytes): the byte check's answer (0, 1 or -1). Inline, the caller
// settles the common case (a key of up to 16 bytes equal to the followed
// record); this does the rest.
int tdr_keyseq_key(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                   uint64_t at, uint64_t n, tdr_keyseq_rec r);
// The same for a key whose record the caller has not made.
int tdr_keyseq_key_at(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                      uint64_t at, uint64_t n);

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
