// The built-in C-heap allocator table, and the fault injector that tests use
// to make its k-th allocation fail.
//
// The injector costs the hot path one relaxed load and one branch that is
// never taken outside tests: while `tdr_alloc_fault_on` is clear, both
// functions are malloc and free. Arming it routes every call through the
// out-of-line slow path below, which counts calls, fails the chosen one
// (and, when sticky, every later one), and keeps a live-block balance, so
// a test can see a leak even without LeakSanitizer, and a byte total, so it
// can bound the memory a parse takes.
#include "frame/alloc.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> tdr_alloc_fault_on{false};
std::atomic<uint64_t> fault_at{0};     // 1-based call that fails; 0: none
std::atomic<bool> fault_sticky{false}; // fail every call from fault_at on
std::atomic<uint64_t> fault_calls{0};
std::atomic<uint64_t> fault_failed{0};
std::atomic<int64_t> fault_live{0};
std::atomic<uint64_t> fault_bytes{0};

__attribute__((noinline, cold)) void *fault_alloc(size_t size) {
  const uint64_t k = fault_at.load(std::memory_order_relaxed);
  const uint64_t call = fault_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (k != 0 && (call == k || (call > k && fault_sticky.load(std::memory_order_relaxed)))) {
    fault_failed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  void *p = std::malloc(size);
  if (p) {
    fault_live.fetch_add(1, std::memory_order_relaxed);
    fault_bytes.fetch_add(size, std::memory_order_relaxed);
  }
  return p;
}

// A block released while armed is overwritten and held back in a small
// quarantine instead of going back to the heap at once, so that code still
// reading it after the release reads garbage and shows it, even in a build
// without AddressSanitizer (the heap would otherwise hand the block out
// again at once, often with its old bytes). The quarantine is emptied when
// it is full and on disarming. Only when arming asked for a failure: a run
// that only counts releases at once.
std::atomic<bool> fault_poison{false};
constexpr int kQuarantine = 256;
void *quarantine[kQuarantine];
int quarantine_next = 0;

void quarantine_flush() {
  for (void *&p : quarantine) {
    std::free(p);
    p = nullptr;
  }
  quarantine_next = 0;
}

__attribute__((noinline, cold)) void fault_release(void *pointer) {
  if (!pointer) return;
  fault_live.fetch_sub(1, std::memory_order_relaxed);
  if (!fault_poison.load(std::memory_order_relaxed)) return std::free(pointer);
  std::memset(pointer, 0xA5, malloc_usable_size(pointer));
  if (quarantine_next == kQuarantine) quarantine_flush();
  quarantine[quarantine_next++] = pointer;
}

} // namespace

void *tdr_sys_alloc(void *, size_t size) {
  if (__builtin_expect(tdr_alloc_fault_on.load(std::memory_order_relaxed), 0))
    return fault_alloc(size);
  return std::malloc(size);
}

void tdr_sys_free(void *, void *pointer) {
  if (__builtin_expect(tdr_alloc_fault_on.load(std::memory_order_relaxed), 0))
    return fault_release(pointer);
  std::free(pointer);
}

// Constant-initialised: no constructor runs at load time.
constinit const tandrel_allocator tdr_sys_allocator = {tdr_sys_alloc, tdr_sys_free, nullptr};

void tdr_alloc_fault_arm(uint64_t k, int sticky) {
  fault_at.store(k, std::memory_order_relaxed);
  fault_sticky.store(sticky != 0, std::memory_order_relaxed);
  fault_calls.store(0, std::memory_order_relaxed);
  fault_failed.store(0, std::memory_order_relaxed);
  fault_live.store(0, std::memory_order_relaxed);
  fault_bytes.store(0, std::memory_order_relaxed);
  fault_poison.store(k != 0, std::memory_order_relaxed);
  tdr_alloc_fault_on.store(true, std::memory_order_relaxed);
}

void tdr_alloc_fault_heal() { fault_at.store(0, std::memory_order_relaxed); }

tdr_alloc_fault_stats tdr_alloc_fault_disarm() {
  tdr_alloc_fault_on.store(false, std::memory_order_relaxed);
  quarantine_flush();
  return {fault_calls.load(std::memory_order_relaxed),
          fault_failed.load(std::memory_order_relaxed),
          fault_live.load(std::memory_order_relaxed),
          fault_bytes.load(std::memory_order_relaxed)};
}
