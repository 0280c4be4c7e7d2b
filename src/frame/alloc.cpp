// The built-in C-heap allocator table.
#include "frame/alloc.h"

#include <cstdlib>

void *tdr_sys_alloc(void *, size_t size) { return std::malloc(size); }

void tdr_sys_free(void *, void *pointer) { std::free(pointer); }

// Constant-initialised: no constructor runs at load time.
constinit const tandrel_allocator tdr_sys_allocator = {tdr_sys_alloc,
                                                       tdr_sys_free, nullptr};
