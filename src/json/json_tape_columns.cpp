// Tape columns and number conversion.
//
// Unpacking. A packed tape carries its column arrays in the same block; the
// first reader that needs columns splits every word into them, once. Several
// threads may be that first reader: `columns_ready` is claimed by a
// compare-and-swap from 0 to 2 ("unpacking"), the winner unpacks and
// publishes 1 with a release store, and the others wait until they see 1
// (acquire), so every reader of a tape that says 1 sees complete columns.
//
// Conversion reads each number entry's span through the checked span
// helper: an entry whose start + length passes the source, or whose length
// is 0, fails the call instead of being read, whoever built the tape.
#include <sched.h>

#include "json/json_tape.h"

bool tape_columns_usable(tandrel_tape *tape) {
  if (!tape || !tape->kinds || !tape->starts || !tape->lengths) return false;
  if (!tape->is_packed) return true; // written as columns
  tandrel_tape_columns(tape);
  return __atomic_load_n(&tape->columns_ready, __ATOMIC_ACQUIRE) == 1;
}

extern "C" {

TANDREL_API int tandrel_tape_columns(tandrel_tape *tape) {
  if (!tape || !tape->is_packed || !tape->packed || !tape->kinds || !tape->starts ||
      !tape->lengths)
    return 0;
  // The columns of a packed block hold as many entries as the words; a
  // count beyond that (a record edited by hand) is not unpacked into
  // whatever follows, and the columns stay unusable.
  if (tape->lengths < tape->starts ||
      tape->count > static_cast<uint64_t>(tape->lengths - tape->starts))
    return 0;
  uint32_t state = __atomic_load_n(&tape->columns_ready, __ATOMIC_ACQUIRE);
  if (state == 1) return 0;
  if (state == 0 && __atomic_compare_exchange_n(&tape->columns_ready, &state, 2u, false,
                                                __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
    const uint64_t *w = tape->packed;
    uint8_t *kinds = tape->kinds;
    uint32_t *starts = tape->starts, *lengths = tape->lengths;
    const uint64_t n = tape->count;
    for (uint64_t i = 0; i < n; i++) {
      const uint64_t word = w[i];
      kinds[i] = static_cast<uint8_t>(word);
      lengths[i] = static_cast<uint32_t>(word >> 8) & 0xFFFFFFu;
      starts[i] = static_cast<uint32_t>(word >> 32);
    }
    __atomic_store_n(&tape->columns_ready, 1u, __ATOMIC_RELEASE);
    return 0;
  }
  // Another thread is unpacking: wait for its columns.
  while (__atomic_load_n(&tape->columns_ready, __ATOMIC_ACQUIRE) != 1) sched_yield();
  return 0;
}

TANDREL_API int64_t tandrel_tape_convert(tandrel_tape *tape, uint64_t first, uint64_t end,
                                         int64_t *ints, double *doubles) {
  if (!tape || !tape->source || end < first || end > tape->count) return -1;
  if (first == end) return 0;
  if (!tape_columns_usable(tape)) return -1;
  int64_t converted = 0;
  for (uint64_t i = first; i < end; i++) {
    const uint8_t k = tape->kinds[i];
    if (k != TDR_TK_INT && k != TDR_TK_FLOAT && k != TDR_TK_RAW) continue;
    const uint8_t *at = nullptr;
    uint64_t n = 0, pos = 0;
    if (!tape_span(tape, i, &at, &n) || n == 0) return -1;
    int kind = 0;
    int64_t iv = 0;
    double fv = 0;
    if (!tdr_json_number_scan(at, n, &pos, &kind, &iv, &fv) || pos != n) return -1;
    if (kind == 0) {
      if (ints) ints[i] = iv;
      converted++;
    } else if (kind == 1) {
      if (doubles) doubles[i] = fv;
      converted++;
    } else {
      // Beyond 64 bits: only a double can hold it, so the entry counts as
      // converted only when that slot was written.
      __atomic_store_n(&tape->has_big_int, uint64_t{1}, __ATOMIC_RELAXED);
      if (doubles) {
        doubles[i] = fv;
        converted++;
      }
    }
  }
  return converted;
}

} // extern "C"
