// Bump pool and growable byte buffer.
//
// A pool carves 16-byte-aligned pieces out of blocks of `block_size` usable
// bytes (8192 for every pool the library makes) and never releases a piece
// on its own: the whole chain goes at once with the pool's owner. A piece
// that does not fit in the head block starts a new head block (at least
// size + 40 usable bytes), so a piece larger than a block gets one of its
// own. One allocator call per block in the common case.
//
// A tdr_buf appends bytes into storage taken from its pool, doubling from
// 256 bytes. A write that cannot be stored (no pool, allocation failure,
// size overflow) is dropped and leaves the buffer as it was, and sets the
// sticky `failed` flag, which builders check once when a value is finished
// and report as out of memory.
#ifndef TANDREL_FRAME_POOL_H
#define TANDREL_FRAME_POOL_H

#include <cstdint>

#include "frame/alloc.h"
#include "tandrel.h"

struct tdr_pool {
  const tandrel_allocator *allocator;
  void *head; // most recently added block, or null
  uint64_t block_size;
  uint64_t block_count;
};

inline constexpr uint64_t TDR_POOL_BLOCK_SIZE = 8192;

// Pool embedded in another record: set the fields, no blocks yet.
void tdr_pool_init(tdr_pool *pool, const tandrel_allocator *allocator);
// Frees every block of the chain (the record itself stays usable, empty).
void tdr_pool_reset(tdr_pool *pool);

// Pool with its control record allocated through `allocator`; null on
// failure or for a null allocator.
tdr_pool *tdr_pool_create(const tandrel_allocator *allocator);
// Frees every block, then the control record. Null is ignored.
void tdr_pool_release(tdr_pool *pool);

// A 16-byte-aligned piece of `size` bytes; null for a null pool, a zero
// size, a size whose block would overflow, or an allocation failure.
void *tdr_pool_alloc(tdr_pool *pool, uint64_t size);

struct tdr_buf {
  tdr_pool *pool; // may be null: every write that needs room is dropped
  uint8_t *data;
  uint64_t len;
  uint64_t cap;
  bool failed; // a write was dropped since the buffer was set up
};

inline void tdr_buf_init(tdr_buf *buf, tdr_pool *pool) {
  buf->pool = pool;
  buf->data = nullptr;
  buf->len = 0;
  buf->cap = 0;
  buf->failed = false;
}

// Grows the buffer so that `extra` more bytes fit; false (and `failed`
// set) when that is impossible.
bool tdr_buf_reserve(tdr_buf *buf, uint64_t extra);

inline void tdr_buf_putc(tdr_buf *buf, int byte) {
  if (buf->len < buf->cap || tdr_buf_reserve(buf, 1))
    buf->data[buf->len++] = static_cast<uint8_t>(byte);
}

void tdr_buf_put(tdr_buf *buf, const void *bytes, uint64_t n);

// Done writing: when the buffer's storage is the pool's most recent piece,
// the bytes past its length go back to the pool (capacity becomes the
// length). Values built with a generous reserve then cost the pool only
// what they hold.
void tdr_buf_trim(tdr_buf *buf);

#endif
