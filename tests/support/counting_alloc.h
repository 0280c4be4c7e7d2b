// A counting allocator for the tests of every folder: it can fail its k-th
// call, or every call from the k-th on, and counts the blocks not yet
// released, so a test can walk a failure through each allocation in turn
// and then assert that nothing leaked.
#ifndef TANDREL_TESTS_SUPPORT_COUNTING_ALLOC_H
#define TANDREL_TESTS_SUPPORT_COUNTING_ALLOC_H

#include <atomic>
#include <cstdlib>

#include "tandrel.h"

namespace tdr_test {

// fail_at = k fails the k-th call (1-based) and, with fail_all, every call
// from the k-th on; 0 never fails. `calls` counts every call, failed ones
// included; `live` the blocks handed out and not yet released.
struct Counting {
  tandrel_allocator table;
  std::atomic<long> calls{0};
  std::atomic<long> live{0};
  long fail_at = 0;
  bool fail_all = false;

  Counting() : table{alloc, release, this} {}
  Counting(const Counting &) = delete;
  Counting &operator=(const Counting &) = delete;
  const tandrel_allocator *get() { return &table; }

  static void *alloc(void *user, size_t n) {
    auto *c = static_cast<Counting *>(user);
    long k = ++c->calls;
    if (c->fail_at && (k == c->fail_at || (c->fail_all && k > c->fail_at))) return nullptr;
    void *p = std::malloc(n);
    if (p) ++c->live;
    return p;
  }
  static void release(void *user, void *p) {
    auto *c = static_cast<Counting *>(user);
    if (!p) return;
    --c->live;
    std::free(p);
  }
};

} // namespace tdr_test

#endif
