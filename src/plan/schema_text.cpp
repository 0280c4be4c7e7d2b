// Stored strings to caller offsets (see schema_text.h).
#include "plan/schema_text.h"

#include <cstdlib>

#include "frame/encoding.h"

namespace {

// Length of a NEL (C2 85), LS or PS (E2 80 A8/A9) at text[p], else 0: the
// breaks the parse rewrites into one LF each.
uint64_t rewritten_break(const uint8_t *t, uint64_t len, uint64_t p) {
  if (t[p] == 0xC2) return len - p >= 2 && t[p + 1] == 0x85 ? 2 : 0;
  if (t[p] == 0xE2 && len - p >= 3 && t[p + 1] == 0x80 &&
      (t[p + 2] == 0xA8 || t[p + 2] == 0xA9))
    return 3;
  return 0;
}

} // namespace

bool schema_text_map_init(schema_text_map *map, const uint8_t *caller, uint64_t caller_len,
                          const tdr_dom *store, bool copied) {
  *map = schema_text_map{};
  map->caller = caller;
  map->caller_len = caller_len;
  map->parsed = store->input;
  map->parsed_len = store->input_len;
  int encoding = TDR_ENC_UTF8;
  map->mark = static_cast<uint64_t>(tdr_bom_sniff(caller, caller_len, &encoding));
  if (!copied) return true;
  if (encoding >= TDR_ENC_UTF16LE) {
    map->transcoded = true;
    return true;
  }
  map->normalised = true;
  const uint8_t *t = caller + map->mark;
  const uint64_t n = caller_len - map->mark;
  uint64_t count = 0;
  for (uint64_t p = 0; p < n; p++) count += rewritten_break(t, n, p) != 0;
  map->break_at = static_cast<uint64_t *>(std::malloc((count + 1) * sizeof(uint64_t)));
  map->removed = static_cast<uint64_t *>(std::malloc((count + 1) * sizeof(uint64_t)));
  if (!map->break_at || !map->removed) return false;
  uint64_t removed = 0;
  for (uint64_t p = 0; p < n;) {
    const uint64_t b = rewritten_break(t, n, p);
    if (!b) {
      p++;
      continue;
    }
    map->break_at[map->break_count] = p - removed; // where its LF sits in the copy
    removed += b - 1;
    map->removed[map->break_count++] = removed;
    p += b;
  }
  return true;
}

void schema_text_map_release(schema_text_map *map) {
  std::free(map->break_at);
  std::free(map->removed);
  map->break_at = map->removed = nullptr;
}

bool schema_text_offset(const schema_text_map *map, tdr_strref ref, uint64_t *offset) {
  if (ref.len == 0) {
    *offset = 0;
    return true; // an empty text is an empty slice anywhere
  }
  if ((ref.pos & TDR_STR_ARENA) || map->transcoded || !map->parsed) return false;
  const uint64_t at = ref.pos, end = at + ref.len;
  if (end > map->parsed_len) return false;
  if (!map->normalised) {
    // The parse referred to the caller's bytes (after the mark, if any).
    const uint64_t off = static_cast<uint64_t>(map->parsed - map->caller) + at;
    if (map->parsed < map->caller || off + ref.len > map->caller_len) return false;
    *offset = off;
    return true;
  }
  // Breaks before `at` shift it; a break inside the text means the caller's
  // bytes differ from the stored ones.
  uint64_t lo = 0, hi = map->break_count;
  while (lo < hi) {
    const uint64_t mid = (lo + hi) / 2;
    if (map->break_at[mid] < at)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < map->break_count && map->break_at[lo] < end) return false;
  *offset = map->mark + at + (lo ? map->removed[lo - 1] : 0);
  return true;
}
