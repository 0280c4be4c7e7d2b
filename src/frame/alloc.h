// The built-in allocator table and small helpers for allocating through a
// table. Every object the library builds records the table it was made with
// and releases through that same table.
#ifndef TANDREL_FRAME_ALLOC_H
#define TANDREL_FRAME_ALLOC_H

#include <cstddef>

#include "tandrel.h"

void *tdr_sys_alloc(void *user, size_t size);
void tdr_sys_free(void *user, void *pointer);

// The C-heap table used by every exported entry point. Constant data.
extern const tandrel_allocator tdr_sys_allocator;

inline void *tdr_alloc(const tandrel_allocator *a, size_t size) {
  return a->alloc(a->user, size);
}
inline void tdr_free(const tandrel_allocator *a, void *p) {
  if (p) a->free(a->user, p);
}

#endif
