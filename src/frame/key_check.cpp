// The duplicate-key checker (see key_check.h).
#include "frame/key_check.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frame/alloc.h"
#include "frame/error.h"

uint64_t tdr_keycheck_no_table[2] = {~uint64_t{0}, ~uint64_t{0}};

struct tdr_keycheck_slot {
  uint32_t gen; // the level generation the slot was filled in; 0: never
  uint32_t hash;
  tdr_keycheck_key key;
};

namespace {

using Slot = tdr_keycheck_slot;
using Level = tdr_keycheck_level;

constexpr uint32_t kFirstCap = 16;       // first exact table
constexpr uint32_t kFirstLeanShift = 26; // first byte-check table: 64 slots
constexpr uint32_t kFirstLean = uint32_t{1} << (32 - kFirstLeanShift);
constexpr uint32_t kShallowLevels = 16; // levels made with the checker
constexpr uint32_t kEagerLevels = 4;    // of them, those made with their tables

// A byte-check table of 2^k slots has kRun more after them, so a probe
// run never wraps: the run of a key starts at its hash's slot and ends
// within kRun slots. It grows when more than one in 16 of its slots' worth
// of keys of one mapping had to look past their first slots, or when a
// run would pass kRun slots while the table holds more than an eighth of
// its size in keys; with a hash that spreads keys, it then stays about a
// third full. A run that passes kRun slots in a table an eighth full or
// less (keys crafted to cluster, or a chance in billions) is answered "may
// repeat", and the exact check decides.
constexpr uint32_t kRun = 16;
constexpr uint32_t crowd_limit(uint64_t cap) { return static_cast<uint32_t>(cap / 16); }
constexpr uint64_t kFourfoldSlots = uint64_t{1} << 18;

// The checker, its shallow levels and (lean) their first tables: one block.
struct Block {
  tdr_keycheck check;
  Level levels[kShallowLevels];
};

bool same_key(const tdr_keycheck_key &a, const tdr_keycheck_key &b) {
  if (a.len != b.len || (a.len && std::memcmp(a.text, b.text, a.len) != 0)) return false;
  if (a.tag_id != b.tag_id) return false;
  if (a.tag_id != TANDREL_TAG_OTHER) return true;
  return a.tag_len == b.tag_len &&
         (a.tag_len == 0 || std::memcmp(a.tag, b.tag, a.tag_len) == 0);
}

bool embedded(const tdr_keycheck *c) {
  return c->level == reinterpret_cast<const Block *>(c)->levels;
}

// Level `level`, made when first used; null above max_level or when memory
// ran out.
Level *level_at(tdr_keycheck *c, uint32_t level) {
  if (level < c->levels) return &c->level[level];
  if (level > c->max_level) return nullptr;
  if (embedded(c) && level < kShallowLevels) {
    // The block has room for the shallow levels: made as they are reached.
    for (uint32_t i = c->levels; i <= level; i++) new (&c->level[i]) Level();
    c->levels = level + 1;
    return &c->level[level];
  }
  uint64_t n = uint64_t{c->levels} * 2;
  while (n <= level) n *= 2;
  if (n > uint64_t{c->max_level} + 1) n = uint64_t{c->max_level} + 1;
  auto *grown = static_cast<Level *>(tdr_alloc(c->allocator, n * sizeof(Level)));
  if (!grown) return nullptr;
  for (uint64_t i = 0; i < n; i++)
    new (&grown[i]) Level(i < c->levels ? c->level[i] : Level());
  if (!embedded(c)) tdr_free(c->allocator, c->level);
  c->level = grown;
  c->levels = static_cast<uint32_t>(n);
  return &c->level[level];
}

bool has_lean(const Level &l) { return l.lean != tdr_keycheck_no_table; }
uint64_t lean_cap(const Level &l) { return uint64_t{1} << (32 - l.shift); }
// The first slot of `hash` in a table of 2^(32 - shift) slots: the hash's
// top bits (its low bits mix least).
uint64_t slot_of(uint32_t hash, uint32_t shift) { return uint64_t{hash} >> shift; }

// Keys of the current mapping in `l`'s table.
uint64_t live_keys(const Level &l) {
  uint64_t n = 0;
  for (uint64_t i = 0, end = lean_cap(l) + kRun; i < end; i++) n += l.lean[i] >= l.mark;
  return n;
}

// Clears n slots (n a multiple of 8). A table is cleared each time it
// grows; past a few kilobytes the C library clears with a string
// instruction, which instruction counts see one step a byte, and 16-byte
// stores take an eighth of the steps. The loop is not to be turned back
// into a memset call.
#if defined(__clang__)
#define TDR_KEEP_LOOP __attribute__((no_builtin("memset")))
#elif defined(__GNUC__)
#define TDR_KEEP_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define TDR_KEEP_LOOP
#endif
TDR_KEEP_LOOP void clear_slots(uint64_t *p, uint64_t n) {
#if defined(__SSE2__)
  if (n < 256) {
    std::memset(p, 0, n * sizeof(uint64_t));
    return;
  }
  const __m128i z = _mm_setzero_si128();
  for (uint64_t i = 0; i < n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), z);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 2), z);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 4), z);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 6), z);
  }
#else
  std::memset(p, 0, n * sizeof(uint64_t));
#endif
}

// Gives `l` (level `index`) a byte-check table twice its size (the first
// one when it has none), keeping the current mapping's keys. False when
// memory ran out or a kept key's run would pass the new table's end; the
// old table then stays.
bool grow_lean(tdr_keycheck *c, uint32_t index, Level &l) {
  if (!has_lean(l) && c->first_tables && index < kShallowLevels) {
    // A shallow level's first table is its share of the checker's block.
    uint64_t *lean = c->first_tables + uint64_t{index} * (kFirstLean + kRun);
    std::memset(lean, 0, (kFirstLean + kRun) * sizeof(uint64_t));
    l.lean = lean;
    l.shift = kFirstLeanShift;
    l.crowded = 0;
    return true;
  }
  // A mapping that outgrows the table a second time is a big one: the
  // table then grows fourfold, which halves what the growing costs it, up
  // to kFourfoldSlots (beyond, the memory a key costs counts more).
  uint32_t shift = !has_lean(l) ? kFirstLeanShift : l.shift - 1;
  if (has_lean(l) && (l.clustered & 2) && (uint64_t{1} << (32 - shift)) < kFourfoldSlots)
    shift--;
  if (shift < 2) return false;
  const uint64_t slots = (uint64_t{1} << (32 - shift)) + kRun;
  uint64_t *lean = static_cast<uint64_t *>(tdr_alloc(c->allocator, slots * sizeof(uint64_t)));
  if (!lean) return false;
  clear_slots(lean, slots);
  if (has_lean(l)) {
    for (uint64_t i = 0, end = lean_cap(l) + kRun; i < end; i++) {
      const uint64_t s = l.lean[i];
      if (s < l.mark) continue;
      const uint64_t home = slot_of(static_cast<uint32_t>(s), shift);
      uint64_t j = home;
      while (lean[j] >= l.mark && j - home < kRun - 1) j++;
      if (lean[j] >= l.mark) {
        tdr_free(c->allocator, lean);
        return false;
      }
      lean[j] = s;
    }
    if (l.owns_lean) tdr_free(c->allocator, l.lean);
  }
  l.lean = lean;
  l.owns_lean = 1;
  l.shift = shift;
  l.crowded = 0;
  l.clustered |= 2;
  return true;
}

// Doubles the exact table of `l`, keeping the current mapping's keys.
bool grow_full(const tandrel_allocator *a, Level &l) {
  const uint64_t cap = l.full_cap ? uint64_t{l.full_cap} * 2 : kFirstCap;
  if (cap > (uint64_t{1} << 31)) return false;
  auto *slots = static_cast<Slot *>(tdr_alloc(a, cap * sizeof(Slot)));
  if (!slots) return false;
  std::memset(slots, 0, cap * sizeof(Slot));
  const uint32_t gen = static_cast<uint32_t>(l.mark >> 32);
  for (uint32_t i = 0; i < l.full_cap; i++) {
    const Slot &s = l.full[i];
    if (s.gen != gen) continue;
    uint64_t j = slot_of(s.hash, 32 - static_cast<uint32_t>(__builtin_ctzll(cap)));
    while (slots[j].gen == gen) j = (j + 1) & (cap - 1);
    slots[j] = s;
  }
  tdr_free(a, l.full);
  l.full = slots;
  l.full_cap = static_cast<uint32_t>(cap);
  return true;
}

} // namespace

tdr_keycheck *tdr_keycheck_new(const tandrel_allocator *allocator, uint32_t max_level,
                               bool lean) {
  if (!allocator) return nullptr;
  const uint64_t shallow = uint64_t{max_level} + 1 < kShallowLevels ? max_level + 1
                                                                    : kShallowLevels;
  const uint64_t tables = lean ? shallow * (kFirstLean + kRun) * sizeof(uint64_t) : 0;
  auto *b = static_cast<Block *>(tdr_alloc(allocator, sizeof(Block) + tables));
  if (!b) return nullptr;
  const uint64_t eager = shallow < kEagerLevels ? shallow : kEagerLevels;
  for (uint64_t i = 0; i < eager; i++) new (&b->levels[i]) Level();
  tdr_keycheck *c = &b->check;
  c->allocator = allocator;
  c->max_level = max_level;
  c->levels = static_cast<uint32_t>(eager); // the other shallow levels: see level_at
  c->level = b->levels;
  c->first_tables = nullptr;
  c->seq_text = nullptr;
  if (lean) {
    // The first levels (every document uses them) start with their tables;
    // the other shallow levels take theirs from the block at their first key.
    c->first_tables = reinterpret_cast<uint64_t *>(b + 1);
    std::memset(c->first_tables, 0, eager * (kFirstLean + kRun) * sizeof(uint64_t));
    for (uint64_t i = 0; i < eager; i++) {
      b->levels[i].lean = c->first_tables + i * (kFirstLean + kRun);
      b->levels[i].shift = kFirstLeanShift;
    }
  }
  return c;
}

void tdr_keycheck_free(tdr_keycheck *c) {
  if (!c) return;
  for (uint32_t i = 0; i < c->levels; i++) {
    if (c->level[i].owns_lean) tdr_free(c->allocator, c->level[i].lean);
    tdr_free(c->allocator, c->level[i].full);
    for (tdr_keyseq_rec *r : c->level[i].seq_slots) tdr_free(c->allocator, r);
  }
  if (!embedded(c)) tdr_free(c->allocator, c->level);
  tdr_free(c->allocator, c);
}

void tdr_keycheck_open_slow(tdr_keycheck_level *l) {
  // The generation wrapped: old slots could look current again.
  if (has_lean(*l)) std::memset(l->lean, 0, (lean_cap(*l) + kRun) * sizeof(uint64_t));
  if (l->full) std::memset(l->full, 0, uint64_t{l->full_cap} * sizeof(Slot));
  l->mark = uint64_t{1} << 32;
}

int tdr_keycheck_seen_slow(tdr_keycheck *c, uint32_t level, uint32_t hash) {
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  if (!has_lean(l) && !grow_lean(c, level, l)) return -1;
  for (;;) {
    const uint64_t want = l.mark | hash;
    const uint64_t home = slot_of(hash, l.shift);
    bool grow = false;
    for (uint64_t i = home; i < home + kRun; i++) {
      const uint64_t s = l.lean[i];
      if (s == want) return 1;
      if (s >= l.mark) continue;
      if (i > home && ++l.crowded > crowd_limit(lean_cap(l))) {
        grow = true; // crowded: grow first
        break;
      }
      l.lean[i] = want;
      return 0;
    }
    // A long run in a table that is large for its keys: the keys cluster.
    // Counting them costs a pass over the table, once per mapping.
    if (!grow && ((l.clustered & 1) || lean_cap(l) >= 8 * live_keys(l))) {
      l.clustered |= 1;
      return 1;
    }
    if (!grow_lean(c, level, l)) return -1;
  }
}

int tdr_keycheck_add(tdr_keycheck *c, uint32_t level, const tdr_keycheck_key &key,
                     tdr_keycheck_key *first) {
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  if ((uint64_t{l.count} + 1) * 2 > l.full_cap && !grow_full(c->allocator, l)) return -1;
  const uint32_t gen = static_cast<uint32_t>(l.mark >> 32);
  const uint32_t h = tdr_keycheck_hash(key.text, key.len);
  const uint32_t mask = l.full_cap - 1;
  uint32_t i =
      static_cast<uint32_t>(slot_of(h, 32 - static_cast<uint32_t>(__builtin_ctz(l.full_cap))));
  for (; l.full[i].gen == gen; i = (i + 1) & mask) {
    const Slot &s = l.full[i];
    if (s.hash == h && same_key(s.key, key)) {
      if (first) *first = s.key;
      return 1;
    }
  }
  l.full[i].gen = gen;
  l.full[i].hash = h;
  l.full[i].key = key;
  l.count++;
  return 0;
}

void tdr_keycheck_report(const tdr_keycheck_key &second, const tdr_keycheck_key &first,
                         tdr_error *err) {
  char shown[64];
  size_t o = 0;
  uint32_t used = 0;
  // Forty bytes of the key at most, each in at most four characters.
  for (; used < second.len && used < 40 && o + 4 < sizeof shown; used++) {
    const uint8_t b = second.text[used];
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      shown[o++] = static_cast<char>(b);
    } else {
      static const char hex[] = "0123456789abcdef";
      shown[o++] = '\\';
      shown[o++] = 'x';
      shown[o++] = hex[b >> 4];
      shown[o++] = hex[b & 15];
    }
  }
  const bool cut = used < second.len;
  shown[o] = 0;
  tdr_error_set(err, TANDREL_E_SYNTAX, static_cast<int32_t>(second.line),
                static_cast<int32_t>(second.column), 0,
                "duplicate key \"%s%s\" (first at line %u)", shown, cut ? "..." : "",
                static_cast<unsigned>(first.line));
}

int tdr_keycheck_seen_call(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                           bool wide) {
  return tdr_keycheck_seen(c, level, text, len, wide);
}

void tdr_keyseq_begin(tdr_keycheck *c, const uint8_t *text) {
  if (c->seq_text == text) return;
  for (uint32_t i = 0; i < c->levels; i++)
    std::memset(c->level[i].seq_count, 0, sizeof c->level[i].seq_count);
  c->seq_text = text;
}

int tdr_keyseq_open_slow(tdr_keycheck *c, uint32_t level, uint32_t ctx) {
  ctx &= TDR_KEYSEQ_SLOTS - 1;
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  l.seq = l.seq_next = l.seq_end = l.seq_cap = nullptr;
  l.seq_table = 0;
  if (!l.seq_slots[ctx]) {
    l.seq_slots[ctx] = static_cast<tdr_keyseq_rec *>(
        tdr_alloc(c->allocator, TDR_KEYSEQ_KEYS * sizeof(tdr_keyseq_rec)));
    l.seq_count[ctx] = 0;
    if (!l.seq_slots[ctx]) {
      // Without records every key takes the table.
      tdr_keycheck_open(c, level);
      l.seq_table = 1;
      return -1;
    }
  }
  return tdr_keyseq_open(c, level, ctx);
}

namespace {

// A record of the key of n bytes at text + at that the caller had no words
// for: its bytes read exactly (it may end the text), or its place.
tdr_keyseq_rec record_of(const uint8_t *text, uint64_t at, uint64_t n) {
  tdr_keyseq_rec r{0, 0};
  if (n > 16) return tdr_keyseq_rec{at, n};
  uint8_t b[16] = {};
  if (n) std::memcpy(b, text + at, n);
  if (n < 16) b[n] = '"';
  std::memcpy(&r.lo, b, 8);
  std::memcpy(&r.hi, b + 8, 8);
  return r;
}

bool is_long(const tdr_keyseq_rec &r) { return (r.lo >> 56) == 0 && r.hi > 16; }

// The byte check's hash of the key recorded in r.
uint32_t hash_of(const uint8_t *text, const tdr_keyseq_rec &r) {
  return is_long(r) ? tdr_keycheck_hash(text + r.lo, r.hi) : tdr_keyseq_hash(r.lo, r.hi);
}

// True when the records hold the same key.
bool same_rec(const uint8_t *text, uint64_t len, const tdr_keyseq_rec &a,
              const tdr_keyseq_rec &b) {
  if (a.hi != b.hi) return false;
  if (!is_long(a)) return a.lo == b.lo;
  if (!is_long(b) || a.lo + a.hi > len || b.lo + b.hi > len) return false;
  return std::memcmp(text + a.lo, text + b.lo, a.hi) == 0;
}

} // namespace

namespace {

// The mapping open at `l` leaves its sequence: its keys so far (the
// sequence's first ones, distinct) go into the table, which it takes from
// now on.
__attribute__((noinline)) int leave_sequence(tdr_keycheck *c, uint32_t level, Level &l,
                                             const uint8_t *text) {
  tdr_keycheck_open(c, level);
  l.seq_table = 1;
  l.seq_end = l.seq;
  int rc = 0;
  for (const tdr_keyseq_rec *k = l.seq; k < l.seq_next && rc == 0; k++)
    rc = tdr_keycheck_seen_hash(c, level, hash_of(text, *k));
  return rc; // distinct keys: only when memory ran out or hashes collided
}

__attribute__((noinline)) int deep_key(tdr_keycheck *c, uint32_t level, const uint8_t *text,
                                       uint64_t len, uint64_t at, uint64_t n) {
  // Keys deeper than the levels made are checked by the table alone.
  if (level > c->max_level) return 0;
  return tdr_keycheck_seen(c, level, text + at, n, len - at >= 8);
}

} // namespace

int tdr_keyseq_key(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                   uint64_t at, uint64_t n, tdr_keyseq_rec r) {
  if (level >= c->levels) [[unlikely]]
    return deep_key(c, level, text, len, at, n);
  Level &l = c->level[level];
  if (l.seq_next < l.seq_end && same_rec(text, len, r, *l.seq_next)) {
    l.seq_next++;
    return 0;
  }
  if (!l.seq_table) [[unlikely]] {
    const int rc = leave_sequence(c, level, l, text);
    if (rc != 0) return rc;
  }
  if (l.seq_next < l.seq_cap) *l.seq_next++ = r;
  const uint32_t h = n > 16 ? tdr_keycheck_hash(text + at, n) : tdr_keyseq_hash(r.lo, r.hi);
  return tdr_keycheck_seen_hash(c, level, h);
}

int tdr_keyseq_key_at(tdr_keycheck *c, uint32_t level, const uint8_t *text, uint64_t len,
                      uint64_t at, uint64_t n) {
  return tdr_keyseq_key(c, level, text, len, at, n, record_of(text, at, n));
}
