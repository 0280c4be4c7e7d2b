// A set of key texts for the strict JSON writers (repeated keys written
// once, merge keys overridden by a mapping's own): open addressing over a
// power-of-two table, kept at most half full, through the allocator table.
#ifndef TANDREL_EMIT_JSON_KEY_SET_H
#define TANDREL_EMIT_JSON_KEY_SET_H

#include <cstdint>
#include <cstring>

#include "frame/alloc.h"

struct tdr_jw_key_set {
  struct Slot {
    const uint8_t *text;
    uint64_t len;
    uint32_t hash; // 0: empty
  };
  Slot *slots = nullptr;
  uint32_t cap = 0, count = 0;
  const tandrel_allocator *allocator;
  explicit tdr_jw_key_set(const tandrel_allocator *a) : allocator(a) {}
  ~tdr_jw_key_set() { tdr_free(allocator, slots); }
  tdr_jw_key_set(const tdr_jw_key_set &) = delete;
  tdr_jw_key_set &operator=(const tdr_jw_key_set &) = delete;

  static uint32_t hash_of(const uint8_t *t, uint64_t n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ n;
    for (uint64_t i = 0; i < n; i++) h = (h ^ t[i]) * 0x100000001b3ull;
    const uint32_t r = static_cast<uint32_t>(h ^ (h >> 32));
    return r ? r : 1;
  }

  bool contains(const uint8_t *t, uint64_t n, uint32_t h) const {
    if (!cap) return false;
    for (uint32_t i = h & (cap - 1);; i = (i + 1) & (cap - 1)) {
      const Slot &s = slots[i];
      if (s.hash == 0) return false;
      if (s.hash == h && s.len == n && (!n || std::memcmp(s.text, t, n) == 0)) return true;
    }
  }
  bool contains(const uint8_t *t, uint64_t n) const { return contains(t, n, hash_of(t, n)); }

  // Adds the text (the caller keeps it alive); false when memory ran out.
  bool add(const uint8_t *t, uint64_t n, uint32_t h) {
    if (2 * (count + 1) > cap) {
      if (cap >= (1u << 30)) return false;
      const uint32_t grown = cap ? cap * 2 : 16;
      auto *fresh = static_cast<Slot *>(tdr_alloc(allocator, sizeof(Slot) * grown));
      if (!fresh) return false;
      std::memset(static_cast<void *>(fresh), 0, sizeof(Slot) * grown);
      for (uint32_t i = 0; i < cap; i++) {
        if (!slots[i].hash) continue;
        uint32_t at = slots[i].hash & (grown - 1);
        while (fresh[at].hash) at = (at + 1) & (grown - 1);
        fresh[at] = slots[i];
      }
      tdr_free(allocator, slots);
      slots = fresh;
      cap = grown;
    }
    uint32_t i = h & (cap - 1);
    while (slots[i].hash) i = (i + 1) & (cap - 1);
    slots[i] = Slot{t, n, h};
    count++;
    return true;
  }
  bool add(const uint8_t *t, uint64_t n) { return add(t, n, hash_of(t, n)); }
};

#endif
