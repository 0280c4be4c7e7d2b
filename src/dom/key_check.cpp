// The duplicate-key checker (see key_check.h).
#include "dom/key_check.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "frame/alloc.h"
#include "frame/error.h"
#include "frame/nametab.h"

namespace {

struct Slot {
  uint32_t gen; // the level generation the slot was filled in; 0: never
  uint32_t hash;
  tdr_keycheck_key key;
};

struct Level {
  uint32_t gen = 0;   // current generation (0 until the first open)
  uint32_t count = 0; // keys of the current mapping
  uint32_t cap = 0;   // slots (a power of two), 0 before the first key
  Slot *slots = nullptr;
};

constexpr uint32_t kFirstCap = 16;

bool same_key(const tdr_keycheck_key &a, const tdr_keycheck_key &b, bool exact) {
  if (a.len != b.len || (a.len && std::memcmp(a.text, b.text, a.len) != 0)) return false;
  if (!exact) return true;
  if (a.tag_id != b.tag_id) return false;
  if (a.tag_id != TANDREL_TAG_OTHER) return true;
  return a.tag_len == b.tag_len && (a.tag_len == 0 || std::memcmp(a.tag, b.tag, a.tag_len) == 0);
}

} // namespace

struct tdr_keycheck {
  const tandrel_allocator *allocator;
  uint32_t max_level;
  uint32_t levels; // entries of `level` (grown on demand up to max_level + 1)
  Level *level;
};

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
  for (uint32_t i = 0; i < c->levels; i++) tdr_free(c->allocator, c->level[i].slots);
  tdr_free(c->allocator, c->level);
  tdr_free(c->allocator, c);
}

namespace {

// Level `level`, made when first used; null above max_level or when memory
// ran out.
Level *level_at(tdr_keycheck *c, uint32_t level) {
  if (level < c->levels) return &c->level[level];
  if (level > c->max_level) return nullptr;
  uint64_t n = c->levels ? uint64_t{c->levels} * 2 : 16;
  while (n <= level) n *= 2;
  if (n > uint64_t{c->max_level} + 1) n = uint64_t{c->max_level} + 1;
  auto *grown = static_cast<Level *>(tdr_alloc(c->allocator, n * sizeof(Level)));
  if (!grown) return nullptr;
  for (uint64_t i = 0; i < n; i++)
    new (&grown[i]) Level(i < c->levels ? c->level[i] : Level());
  tdr_free(c->allocator, c->level);
  c->level = grown;
  c->levels = static_cast<uint32_t>(n);
  return &c->level[level];
}

void open_level(Level &l) {
  l.count = 0;
  if (++l.gen == 0) {
    // The generation wrapped: old slots could look current again.
    if (l.slots) std::memset(l.slots, 0, uint64_t{l.cap} * sizeof(Slot));
    l.gen = 1;
  }
}

} // namespace

void tdr_keycheck_open(tdr_keycheck *c, uint32_t level) {
  // A level never used holds no keys: it is made by the first key.
  if (level < c->levels) open_level(c->level[level]);
}

namespace {

// Doubles the table of `l`, keeping the current mapping's keys. false when
// memory ran out.
bool grow(const tandrel_allocator *a, Level &l) {
  const uint64_t cap = l.cap ? uint64_t{l.cap} * 2 : kFirstCap;
  if (cap > (uint64_t{1} << 31)) return false;
  auto *slots = static_cast<Slot *>(tdr_alloc(a, cap * sizeof(Slot)));
  if (!slots) return false;
  std::memset(slots, 0, cap * sizeof(Slot));
  for (uint32_t i = 0; i < l.cap; i++) {
    const Slot &s = l.slots[i];
    if (s.gen != l.gen) continue;
    uint64_t j = s.hash & (cap - 1);
    while (slots[j].gen == l.gen) j = (j + 1) & (cap - 1);
    slots[j] = s;
  }
  tdr_free(a, l.slots);
  l.slots = slots;
  l.cap = static_cast<uint32_t>(cap);
  return true;
}

} // namespace

int tdr_keycheck_add(tdr_keycheck *c, uint32_t level, const tdr_keycheck_key &key, bool exact,
                     tdr_keycheck_key *first) {
  if (level > c->max_level) return 0;
  Level *lp = level_at(c, level);
  if (!lp) return -1;
  Level &l = *lp;
  if (l.gen == 0) open_level(l); // the level's first mapping
  if ((uint64_t{l.count} + 1) * 2 > l.cap && !grow(c->allocator, l)) return -1;
  const uint32_t h = tdr_view_hash(key.text, key.len);
  const uint32_t mask = l.cap - 1;
  uint32_t i = h & mask;
  for (; l.slots[i].gen == l.gen; i = (i + 1) & mask) {
    const Slot &s = l.slots[i];
    if (s.hash == h && same_key(s.key, key, exact)) {
      if (first) *first = s.key;
      return 1;
    }
  }
  l.slots[i].gen = l.gen;
  l.slots[i].hash = h;
  l.slots[i].key = key;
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
