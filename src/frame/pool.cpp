// Bump pool and growable byte buffer.
#include "frame/pool.h"

#include <cstring>

#include "frame/alloc.h"

namespace {

// Block header: three 64-bit fields before the usable bytes.
struct Block {
  Block *next;
  uint64_t size; // usable bytes
  uint64_t used; // bytes of the usable area already handed out
};
static_assert(sizeof(Block) == 24, "block header");

inline uint8_t *usable(Block *b) { return reinterpret_cast<uint8_t *>(b + 1); }

// Offset within the usable area of the first 16-byte-aligned address at or
// after `used`.
inline uint64_t aligned_offset(Block *b, uint64_t used) {
  uintptr_t at = reinterpret_cast<uintptr_t>(usable(b)) + used;
  return used + ((16 - (at & 15)) & 15);
}

Block *new_block(tdr_pool *pool, uint64_t size) {
  if (size > SIZE_MAX - sizeof(Block)) return nullptr;
  void *mem = tdr_alloc(pool->allocator, sizeof(Block) + size);
  if (!mem) return nullptr;
  Block *b = static_cast<Block *>(mem);
  b->next = static_cast<Block *>(pool->head);
  b->size = size;
  b->used = 0;
  pool->head = b;
  pool->block_count++;
  return b;
}

} // namespace

void tdr_pool_init(tdr_pool *pool, const tandrel_allocator *allocator) {
  pool->allocator = allocator;
  pool->head = nullptr;
  pool->block_size = TDR_POOL_BLOCK_SIZE;
  pool->block_count = 0;
}

void tdr_pool_reset(tdr_pool *pool) {
  Block *b = static_cast<Block *>(pool->head);
  while (b) {
    Block *next = b->next;
    tdr_free(pool->allocator, b);
    b = next;
  }
  pool->head = nullptr;
  pool->block_count = 0;
}

tdr_pool *tdr_pool_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  auto *pool = static_cast<tdr_pool *>(tdr_alloc(allocator, sizeof(tdr_pool)));
  if (pool) tdr_pool_init(pool, allocator);
  return pool;
}

void tdr_pool_release(tdr_pool *pool) {
  if (!pool) return;
  tdr_pool_reset(pool);
  tdr_free(pool->allocator, pool);
}

void *tdr_pool_alloc(tdr_pool *pool, uint64_t size) {
  if (!pool || size == 0) return nullptr;
  // size + 40 covers the alignment slack of a fresh block (the header
  // leaves the usable area 8 bytes off a 16-byte boundary at worst) with
  // room to spare; refuse sizes for which that sum would wrap.
  if (size > UINT64_MAX - 40 - sizeof(Block)) return nullptr;
  Block *b = static_cast<Block *>(pool->head);
  if (!b && !(b = new_block(pool, pool->block_size))) return nullptr;
  uint64_t at = aligned_offset(b, b->used);
  if (at > b->size || size > b->size - at) {
    uint64_t want = size + 40 > pool->block_size ? size + 40 : pool->block_size;
    if (!(b = new_block(pool, want))) return nullptr;
    at = aligned_offset(b, 0);
  }
  b->used = at + size;
  return usable(b) + at;
}

bool tdr_buf_reserve(tdr_buf *buf, uint64_t extra) {
  if (extra <= buf->cap - buf->len) return true;
  if (!buf->pool || extra > UINT64_MAX - buf->len) {
    buf->failed = true;
    return false;
  }
  uint64_t need = buf->len + extra;
  // 256 for the first storage, then doubling until the bytes fit.
  auto twice = [need](uint64_t c) { return c > UINT64_MAX / 2 ? need : c * 2; };
  uint64_t cap = buf->cap == 0 ? 256 : twice(buf->cap);
  while (cap < need) cap = twice(cap);
  auto *data = static_cast<uint8_t *>(tdr_pool_alloc(buf->pool, cap));
  if (!data) {
    buf->failed = true;
    return false;
  }
  if (buf->len) std::memcpy(data, buf->data, buf->len);
  buf->data = data; // the old storage stays in the pool
  buf->cap = cap;
  return true;
}

void tdr_buf_put(tdr_buf *buf, const void *bytes, uint64_t n) {
  if (n == 0) return;
  if (n > buf->cap - buf->len && !tdr_buf_reserve(buf, n)) return;
  std::memcpy(buf->data + buf->len, bytes, n);
  buf->len += n;
}

void tdr_buf_trim(tdr_buf *buf) {
  if (!buf->pool || !buf->data || buf->cap == buf->len) return;
  Block *b = static_cast<Block *>(buf->pool->head);
  if (!b || buf->data + buf->cap != usable(b) + b->used) return;
  b->used -= buf->cap - buf->len;
  buf->cap = buf->len;
}
