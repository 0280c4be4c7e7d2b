// Anchor name table.
#include "frame/nametab.h"

#include <cstring>

#include "frame/alloc.h"

namespace {

constexpr uint64_t G = 0x9e3779b97f4a7c15ull;
constexpr uint64_t M = 0xbf58476d1ce4e5b9ull;

inline uint64_t load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v; // little-endian host (x86-64)
}

// Packs a name of at most 7 bytes into an integer: a 4-byte group, then a
// 2-byte group, then a single byte, as the bits of the length select them.
inline uint64_t pack_short(const uint8_t *p, uint64_t n) {
  uint64_t v = 0;
  if (n & 4) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    v = w;
    p += 4;
  }
  if (n & 2) {
    uint16_t w;
    std::memcpy(&w, p, 2);
    v = (v << 16) | w;
    p += 2;
  }
  if (n & 1) v = (v << 8) | *p;
  return v;
}

inline uint32_t finish(uint64_t x) {
  x ^= x >> 32;
  x *= M;
  x ^= x >> 29;
  return static_cast<uint32_t>(x ^ (x >> 32));
}

// Hash of a short name from its length and packed key, so growth can
// re-insert short names without their bytes.
inline uint32_t hash_packed(uint64_t n, uint64_t packed) {
  uint64_t x = ((n ^ G) ^ packed) * G;
  x ^= x >> 29;
  return finish(x);
}

// Hash of a name of 8 bytes or more: every byte is mixed, eight at a time,
// the tail through an overlapping load of the last eight bytes. Anchor names
// come from the input, so a hash that ignored some bytes would let a text
// make every anchor collide and parsing quadratic.
inline uint32_t hash_long(const uint8_t *p, uint64_t n) {
  uint64_t h = n ^ G;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    h = (h ^ load64(p + i)) * G;
    h ^= h >> 29;
  }
  if (i < n) {
    h = (h ^ load64(p + n - 8)) * G;
    h ^= h >> 29;
  }
  h = (h ^ (n * 0x85ebca77ull)) * G;
  h ^= h >> 29;
  return finish(h);
}

inline bool same_bytes(const uint8_t *a, const uint8_t *b, uint64_t n) {
  return std::memcmp(a, b, n) == 0;
}

inline uint32_t round_pow2(uint32_t c) {
  uint32_t p = 16;
  while (p < c && p < (1u << 31)) p <<= 1;
  return p;
}

// Slot a name lives in, or the empty slot where it would go.
uint32_t probe(const tdr_nametab *t, const uint8_t *name, uint64_t n, uint64_t key,
               uint32_t hash, bool *found) {
  uint32_t mask = t->capacity - 1;
  uint32_t i = hash & mask;
  for (;;) {
    const tdr_nametab_slot &s = t->slots[i];
    if (s.len1 == 0) {
      *found = false;
      return i;
    }
    if (s.len1 == n + 1 && s.key == key) {
      if (n < 8) {
        *found = true;
        return i;
      }
      const tdr_nametab_long &l = t->long_names[s.value - 1];
      if (l.len == n && same_bytes(l.name, name, n)) {
        *found = true;
        return i;
      }
    }
    i = (i + 1) & mask;
  }
}

void note_touched(tdr_nametab *t, uint32_t index) {
  if (t->touched_overflow) return;
  if (t->touched_count == t->touched_capacity) {
    uint32_t cap = t->touched_capacity ? t->touched_capacity * 2 : 64;
    auto *list = static_cast<uint32_t *>(
        cap > t->touched_capacity
            ? tdr_alloc(t->allocator, static_cast<size_t>(cap) * sizeof(uint32_t))
            : nullptr);
    if (!list) {
      // Without the list a clear simply zeroes every slot.
      t->touched_overflow = true;
      return;
    }
    if (t->touched_count) std::memcpy(list, t->touched, t->touched_count * sizeof(uint32_t));
    tdr_free(t->allocator, t->touched);
    t->touched = list;
    t->touched_capacity = cap;
  }
  t->touched[t->touched_count++] = index;
}

} // namespace

uint32_t tdr_view_hash(const uint8_t *name, uint64_t n) {
  return n < 8 ? hash_packed(n, pack_short(name, n)) : hash_long(name, n);
}

int tdr_nametab_init(tdr_nametab *t, const tandrel_allocator *allocator, uint32_t capacity) {
  std::memset(t, 0, sizeof *t);
  t->allocator = allocator;
  uint32_t cap = round_pow2(capacity);
  void *slots = tdr_alloc(allocator, static_cast<size_t>(cap) * sizeof(tdr_nametab_slot));
  if (!slots) return 0;
  std::memset(slots, 0, static_cast<size_t>(cap) * sizeof(tdr_nametab_slot));
  t->slots = static_cast<tdr_nametab_slot *>(slots);
  t->capacity = cap;
  return 1;
}

uint32_t tdr_nametab_get(const tdr_nametab *t, const uint8_t *name, uint64_t n) {
  if (t->capacity == 0 || n == 0 || n > UINT32_MAX - 1) return TDR_NAMETAB_ABSENT;
  uint32_t hash = tdr_view_hash(name, n);
  uint64_t key = n < 8 ? pack_short(name, n) : hash;
  bool found;
  uint32_t i = probe(t, name, n, key, hash, &found);
  if (!found) return TDR_NAMETAB_ABSENT;
  const tdr_nametab_slot &s = t->slots[i];
  return n < 8 ? s.value : t->long_values[s.value - 1];
}

int nt_rehash(tdr_nametab *t, uint32_t new_capacity) {
  if (new_capacity < t->used + 1 || (new_capacity & (new_capacity - 1))) return 0;
  size_t bytes = static_cast<size_t>(new_capacity) * sizeof(tdr_nametab_slot);
  auto *slots = static_cast<tdr_nametab_slot *>(tdr_alloc(t->allocator, bytes));
  if (!slots) return 0;
  std::memset(slots, 0, bytes);
  uint32_t mask = new_capacity - 1;
  auto place = [&](const tdr_nametab_slot &s) {
    uint64_t n = s.len1 - 1;
    // Long names keep their hash in the key; short names re-hash the key.
    uint32_t hash = n < 8 ? hash_packed(n, s.key) : static_cast<uint32_t>(s.key);
    uint32_t i = hash & mask;
    while (slots[i].len1) i = (i + 1) & mask;
    slots[i] = s;
    return i;
  };
  // The touched list names slot positions, which all change.
  t->touched_count = 0;
  for (uint32_t i = 0; i < t->capacity; i++)
    if (t->slots[i].len1) {
      uint32_t at = place(t->slots[i]);
      if (!t->touched_overflow && t->touched_count < t->touched_capacity)
        t->touched[t->touched_count++] = at;
      else
        t->touched_overflow = true;
    }
  tdr_free(t->allocator, t->slots);
  t->slots = slots;
  t->capacity = new_capacity;
  return 1;
}

int tdr_nametab_set(tdr_nametab *t, const uint8_t *name, uint64_t n, uint32_t value) {
  if (t->capacity == 0 || n == 0 || n > UINT32_MAX - 1) return 0;
  uint32_t hash = tdr_view_hash(name, n);
  uint64_t key = n < 8 ? pack_short(name, n) : hash;
  bool found;
  uint32_t i = probe(t, name, n, key, hash, &found);
  if (found) {
    tdr_nametab_slot &s = t->slots[i];
    if (n < 8)
      s.value = value;
    else
      t->long_values[s.value - 1] = value;
    return 1;
  }
  if ((static_cast<uint64_t>(t->used) + 1) * 100 > static_cast<uint64_t>(t->capacity) * 70) {
    if (t->capacity >= (1u << 31) || !nt_rehash(t, t->capacity * 2)) return 0;
    i = probe(t, name, n, key, hash, &found);
  }
  uint32_t stored = value;
  if (n >= 8) {
    if (t->long_count == t->long_capacity) {
      uint32_t cap = t->long_capacity ? t->long_capacity * 2 : 16;
      if (cap <= t->long_capacity) return 0;
      auto *names = static_cast<tdr_nametab_long *>(
          tdr_alloc(t->allocator, static_cast<size_t>(cap) * sizeof(tdr_nametab_long)));
      auto *values = static_cast<uint32_t *>(
          tdr_alloc(t->allocator, static_cast<size_t>(cap) * sizeof(uint32_t)));
      if (!names || !values) {
        tdr_free(t->allocator, names);
        tdr_free(t->allocator, values);
        return 0;
      }
      if (t->long_count) {
        std::memcpy(names, t->long_names, t->long_count * sizeof(tdr_nametab_long));
        std::memcpy(values, t->long_values, t->long_count * sizeof(uint32_t));
      }
      tdr_free(t->allocator, t->long_names);
      tdr_free(t->allocator, t->long_values);
      t->long_names = names;
      t->long_values = values;
      t->long_capacity = cap;
    }
    t->long_names[t->long_count] = {name, static_cast<uint32_t>(n), 0};
    t->long_values[t->long_count] = value;
    stored = ++t->long_count;
  }
  tdr_nametab_slot &s = t->slots[i];
  s.key = key;
  s.value = stored;
  s.len1 = static_cast<uint32_t>(n + 1);
  t->used++;
  note_touched(t, i);
  return 1;
}

void tdr_nametab_presize(tdr_nametab *t, uint64_t anchor_count) {
  if (t->capacity == 0) return;
  // Every '&' byte counts, also those inside quoted text and URLs, so the
  // count is only an upper bound: cap what it may reserve.
  if (anchor_count > TDR_NAMETAB_PRESIZE_CAP) anchor_count = TDR_NAMETAB_PRESIZE_CAP;
  if (anchor_count * 100 <= static_cast<uint64_t>(t->capacity) * 70) return;
  uint64_t want = (anchor_count * 100 + 69) / 70;
  if (want > TDR_NAMETAB_PRESIZE_CAP) want = TDR_NAMETAB_PRESIZE_CAP;
  uint32_t cap = 64;
  while (cap < want) cap <<= 1;
  if (cap > t->capacity) nt_rehash(t, cap); // failure is harmless
}

void tdr_nametab_clear(tdr_nametab *t) {
  if (t->used == 0 && t->long_count == 0) return;
  if (t->touched_overflow || t->touched_count > t->capacity / 4) {
    std::memset(t->slots, 0, static_cast<size_t>(t->capacity) * sizeof(tdr_nametab_slot));
  } else {
    for (uint32_t k = 0; k < t->touched_count; k++) t->slots[t->touched[k]].len1 = 0;
  }
  t->touched_count = 0;
  t->touched_overflow = false;
  t->used = 0;
  t->long_count = 0;
}

void tdr_nametab_free(tdr_nametab *t) {
  if (t->allocator) {
    tdr_free(t->allocator, t->slots);
    tdr_free(t->allocator, t->long_names);
    tdr_free(t->allocator, t->long_values);
    tdr_free(t->allocator, t->touched);
  }
  std::memset(t, 0, sizeof *t);
}
