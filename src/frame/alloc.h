// The allocator table, the built-in one and small helpers for allocating
// through a table. Every object the library builds records the table it was
// made with and releases through that same table. Every exported entry point
// uses the built-in C-heap table; callers cannot supply another, so the
// record is not part of the public header.
#ifndef TANDREL_FRAME_ALLOC_H
#define TANDREL_FRAME_ALLOC_H

#include <cstddef>
#include <cstdint>

#include "tandrel.h"

struct tandrel_allocator {
  void *(*alloc)(void *user, size_t size); // pointer, or null on failure
  void (*free)(void *user, void *pointer);
  void *user; // handed back as the first argument of both
};

void *tdr_sys_alloc(void *user, size_t size);
void tdr_sys_free(void *user, void *pointer);

// The C-heap table used by every exported entry point. Constant data.
extern const tandrel_allocator tdr_sys_allocator;

// ---------------------------------------------------------------------------
// Fault injection, for tests only: inert (and one never-taken branch on the
// hot path) until armed. Not exported from the shared library; tests and
// fuzz targets reach it through the internal static library.
//
// tdr_alloc_fault_arm(k, sticky) starts counting the built-in table's
// allocations from zero; the k-th one (1-based) returns null, and with
// `sticky` every one after it too. k = 0 only counts. Arm and disarm while
// no other thread uses the built-in table: the counters are process-wide.
void tdr_alloc_fault_arm(uint64_t k, int sticky);

struct tdr_alloc_fault_stats {
  uint64_t calls;  // allocations asked for while armed
  uint64_t failed; // of them, refused
  int64_t live;    // blocks handed out minus blocks released while armed
  uint64_t bytes;  // sum of the sizes handed out while armed
};
// Refuses nothing more but goes on counting, so a test can retry what failed
// and still see every block released.
void tdr_alloc_fault_heal();
// Stops injecting and reports what happened since arming. A block made
// while armed and released after disarming is not seen by `live`.
tdr_alloc_fault_stats tdr_alloc_fault_disarm();

inline void *tdr_alloc(const tandrel_allocator *a, size_t size) {
  return a->alloc(a->user, size);
}
inline void tdr_free(const tandrel_allocator *a, void *p) {
  if (p) a->free(a->user, p);
}

#endif
