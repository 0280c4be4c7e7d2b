// The duplicate-key checker (see key_check.h).
#include "dom/key_check.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "frame/alloc.h"
#include "frame/error.h"

// Decides whether a mapping key repeats an earlier one, with the key sets of open mappings held by
// nesting level. Both entry points, the hash-only one and the exact one, find their level through
// level_at, which creates it on demand, then probe linearly from the hash until they meet an equal
// entry or a slot of another generation, which counts as free. Opening a mapping only advances the
// level's generation, so stale entries stay in place and are overwritten or dropped when a table
// grows.
struct tdr_keycheck_slot {
  uint32_t gen; // the level generation the slot was filled in; 0: never
  // Kept so that growth can re-place an entry, and a probe can reject one, without reading the
  // key's bytes.
  uint32_t hash;
  tdr_keycheck_key key;
};

namespace {

using Slot = tdr_keycheck_slot;
using Level = tdr_keycheck_level;

constexpr uint32_t kFirstCap = 16;

// Equal text is not enough: a plain 1 and a quoted "1" that resolve to different tag ids are
// distinct keys. Tag text decides only under TANDREL_TAG_OTHER, since that one id covers many
// tags.
bool same_key(const tdr_keycheck_key &a, const tdr_keycheck_key &b) {
  if (a.len != b.len || (a.len && std::memcmp(a.text, b.text, a.len) != 0)) return false;
  if (a.tag_id != b.tag_id) return false;
  if (a.tag_id != TANDREL_TAG_OTHER) return true;
  return a.tag_len == b.tag_len && (a.tag_len == 0 || std::memcmp(a.tag, b.tag, a.tag_len) == 0);
}

// Level `level`, made when first used; null above max_level or when memory
// ran out.
Level *level_at(tdr_keycheck *c, uint32_t level) {
  if (level < c->levels) return &c->level[level];
  if (level > c->max_level) return nullptr;
  uint64_t n = c->levels ? uint64_t{c->levels} * 2 : 16;
  while (n <= level) n *= 2;
  // Doubling stops at max_level + 1 entries: with max_level 999, 512 grows to 1000, not 1024.
  if (n > uint64_t{c->max_level} + 1) n = uint64_t{c->max_level} + 1;
  auto *grown = static_cast<Level *>(tdr_alloc(c->allocator, n * sizeof(Level)));
  if (!grown) return nullptr;
  // The copy is shallow: the new array takes over the table pointers, so only the old array is
  // freed below. Any Level reference obtained before this call dangles afterwards.
  for (uint64_t i = 0; i < n; i++) new (&grown[i]) Level(i < c->levels ? c->level[i] : Level());
  tdr_free(c->allocator, c->level);
  c->level = grown;
  c->levels = static_cast<uint32_t>(n);
  return &c->level[level];
}

void open_level(Level &l) {
  l.count = 0;
  if (++l.gen == 0) tdr_keycheck_open_slow(&l);
}

// Doubles the byte-check table of `l`, keeping the current mapping's keys.
bool grow_lean(const tandrel_allocator *a, Level &l) {
  const uint64_t cap = l.cap ? uint64_t{l.cap} * 2 : kFirstCap;
  if (cap > (uint64_t{1} << 31)) return false;
  auto *lean = static_cast<uint64_t *>(tdr_alloc(a, cap * sizeof(uint64_t)));
  if (!lean) return false;
  std::memset(lean, 0, cap * sizeof(uint64_t));
  for (uint32_t i = 0; i < l.cap; i++) {
    const uint64_t s = l.lean[i];
    if (s >> 32 != l.gen) continue;
    // The low 32 bits of a slot are the hash itself, so the new position needs no key.
    uint64_t j = static_cast<uint32_t>(s) & (cap - 1);
    while (lean[j] >> 32 == l.gen) j = (j + 1) & (cap - 1);
    lean[j] = s;
  }
  tdr_free(a, l.lean);
  l.lean = lean;
  l.cap = static_cast<uint32_t>(cap);
  l.limit = l.cap / 4; // a quarter full: an insertion probes about 1.4 slots
  return true;
}

// Doubles the exact table of `l`, keeping the current mapping's keys.
bool grow_full(const tandrel_allocator *a, Level &l) {
  const uint64_t cap = l.full_cap ? uint64_t{l.full_cap} * 2 : kFirstCap;
  if (cap > (uint64_t{1} << 31)) return false;
  auto *slots = static_cast<Slot *>(tdr_alloc(a, cap * sizeof(Slot)));
  if (!slots) return false;
  std::memset(slots, 0, cap * sizeof(Slot));
  for (uint32_t i = 0; i < l.full_cap; i++) {
    const Slot &s = l.full[i];
    if (s.gen != l.gen) continue;
    uint64_t j = s.hash & (cap - 1);
    while (slots[j].gen == l.gen) j = (j + 1) & (cap - 1);
    slots[j] = s;
  }
  tdr_free(a, l.full);
  l.full = slots;
  l.full_cap = static_cast<uint32_t>(cap);
  return true;
}

} // namespace

tdr_keycheck *tdr_keycheck_new(const tandrel_allocator *allocator, uint32_t max_level) {
  if (!allocator) return nullptr;
  auto *c = static_cast<tdr_keycheck *>(tdr_alloc(allocator, sizeof(tdr_keycheck)));
  if (!c) return nullptr;
  c->allocator = allocator;
  c->max_level = max_level;
  c->levels = 0;
  c->level = nullptr;
  return c;
}

void tdr_keycheck_free(tdr_keycheck *c) {
  if (!c) return;
  for (uint32_t i = 0; i < c->levels; i++) {
    tdr_free(c->allocator, c->level[i].lean);
    tdr_free(c->allocator, c->level[i].full);
  }
  tdr_free(c->allocator, c->level);
  tdr_free(c->allocator, c);
}

// Zeroed slots carry generation 0, so the count restarts at 1 to keep them reading as free. The
// key count is not touched here; the callers have already reset it.
void tdr_keycheck_open_slow(tdr_keycheck_level *l) {
  // The generation wrapped: old slots could look current again.
  if (l->lean) std::memset(l->lean, 0, uint64_t{l->cap} * sizeof(uint64_t));
  if (l->full) std::memset(l->full, 0, uint64_t{l->full_cap} * sizeof(Slot));
  l->gen = 1;
}

int tdr_keycheck_seen_slow(tdr_keycheck *c, uint32_t level, uint32_t hash) {
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  // Must come before any probe: under generation 0 the zeroed slots would all look occupied and
  // the search would find no free one.
  if (l.gen == 0) open_level(l); // the level's first mapping
  // A new level has limit 0, so its first key allocates 16 slots with limit 4; the fifth key
  // doubles that to 32 and 8.
  if (l.count >= l.limit && !grow_lean(c->allocator, l)) return -1;
  const uint64_t want = uint64_t{l.gen} << 32 | hash;
  const uint32_t mask = l.cap - 1;
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    // One comparison covers generation and hash together, so an entry of an earlier mapping cannot
    // match.
    if (l.lean[i] == want) return 1;
    if (l.lean[i] >> 32 != l.gen) {
      l.lean[i] = want;
      l.count++;
      return 0;
    }
  }
}

int tdr_keycheck_add(tdr_keycheck *c, uint32_t level, const tdr_keycheck_key &key,
                     tdr_keycheck_key *first) {
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  if (l.gen == 0) open_level(l); // the level's first mapping
  // Keeps the table at most half full, so the probe below always reaches a free slot. With 16
  // slots, eight keys fit and the ninth doubles the table.
  if ((uint64_t{l.count} + 1) * 2 > l.full_cap && !grow_full(c->allocator, l)) return -1;
  const uint32_t h = tdr_keycheck_hash(key.text, key.len);
  const uint32_t mask = l.full_cap - 1;
  uint32_t i = h & mask;
  for (; l.full[i].gen == l.gen; i = (i + 1) & mask) {
    const Slot &s = l.full[i];
    if (s.hash == h && same_key(s.key, key)) {
      if (first) *first = s.key;
      return 1;
    }
  }
  l.full[i].gen = l.gen;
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
  // Also true when the buffer, not the forty-byte cap, ended the loop: fifteen escaped bytes fill
  // 60 characters, and a sixteenth would leave no room for the terminator.
  const bool cut = used < second.len;
  shown[o] = 0;
  tdr_error_set(err, TANDREL_E_SYNTAX, static_cast<int32_t>(second.line),
                static_cast<int32_t>(second.column), 0,
                "duplicate key \"%s%s\" (first at line %u)", shown, cut ? "..." : "",
                static_cast<unsigned>(first.line));
}
