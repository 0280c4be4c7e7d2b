// Tape blocks: the one allocation behind every tape, and the spare large
// block kept between parses.
//
// A tape's block is sized for the worst case (one entry per byte of text),
// so it is large: nine bytes per text byte in column form, seventeen with
// packed words. The C heap serves blocks above its mapping limit (32 MB by
// default) with a fresh mapping every time, whose pages the kernel faults
// in and zeroes one by one as the walk first writes them; on a machine
// where a fault costs a microsecond, that is about as long as the walk
// itself. Smaller blocks come back from the heap warm.
//
// So the most recently released block of TDR_TAPE_SPARE_MIN bytes or more
// is not returned to the heap but kept as the spare (one for the process),
// and the next request it can serve takes it, pages already mapped. Its
// pages are marked as free to reclaim (MADV_FREE) while it waits: the kernel
// may take them back under memory pressure, and until it does, writing them
// costs nothing. A request takes the spare only when the spare is at most
// four times its size, so a small tape never pins a huge block; a spare too
// small or too large stays where it is until a later release replaces it.
//
// Every block starts with a header that records its size, so a release
// knows what it holds. The spare is guarded by a spin flag held for a few
// loads and stores; blocks are freed only after it is dropped.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>

#include "frame/alloc.h"
#include "json/json_tape.h"

namespace {

constexpr uint64_t kMagic = 0x6B636F6C42657054ull; // "TpeBlock"

struct Header {
  uint64_t magic;
  uint64_t size; // usable bytes after the header
};
static_assert(sizeof(Header) <= TDR_TAPE_BLOCK_HEADER, "block header");

constinit std::atomic<bool> spare_busy{false};
constinit void *spare = nullptr; // guarded by spare_busy
constinit uint64_t spare_size = 0;

void lock() {
  while (spare_busy.exchange(true, std::memory_order_acquire))
    while (spare_busy.load(std::memory_order_relaxed)) {
    }
}
void unlock() { spare_busy.store(false, std::memory_order_release); }

// Lets the kernel reclaim the whole pages of a waiting block.
void advise_free(void *base, uint64_t bytes) {
#ifdef MADV_FREE
  const uintptr_t page = 4096;
  const uintptr_t from =
      (reinterpret_cast<uintptr_t>(base) + TDR_TAPE_BLOCK_HEADER + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(base) + TDR_TAPE_BLOCK_HEADER + bytes) &
                       ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_FREE);
#else
  (void)base;
  (void)bytes;
#endif
}

} // namespace

void *tape_block_get(uint64_t size) {
  if (size >= TDR_TAPE_SPARE_MIN) {
    void *taken = nullptr;
    lock();
    if (spare && spare_size >= size && spare_size / 4 <= size) {
      taken = spare;
      spare = nullptr;
      spare_size = 0;
    }
    unlock();
    if (taken) return taken;
  }
  if (size > SIZE_MAX - TDR_TAPE_BLOCK_HEADER) return nullptr;
  auto *base =
      static_cast<uint8_t *>(tdr_alloc(&tdr_sys_allocator, size + TDR_TAPE_BLOCK_HEADER));
  if (!base) return nullptr;
  auto *h = reinterpret_cast<Header *>(base);
  h->magic = kMagic;
  h->size = size;
  return base;
}

void tape_block_put(void *block) {
  if (!block) return;
  const auto *h = static_cast<const Header *>(block);
  if (h->magic != kMagic || h->size < TDR_TAPE_SPARE_MIN) {
    tdr_free(&tdr_sys_allocator, block);
    return;
  }
  advise_free(block, h->size);
  lock();
  void *old = spare;
  spare = block;
  spare_size = h->size;
  unlock();
  tdr_free(&tdr_sys_allocator, old);
}
