// Bump pool and growable buffer, including allocation failure.
#include <gtest/gtest.h>

#include <string>

#include <cstdint>
#include <cstdlib>

#include "frame/alloc.h"
#include "frame/pool.h"
#include "support/counting_alloc.h"

namespace {

// An allocator that fails the n-th call (1-based) and counts live blocks.
using Failing = tdr_test::Counting;

uintptr_t addr(void *p) { return reinterpret_cast<uintptr_t>(p); }

} // namespace

TEST(Pool, PiecesAreAlignedAndPacked) {
  tdr_pool *pool = tdr_pool_create(&tdr_sys_allocator);
  ASSERT_NE(pool, nullptr);
  void *a = tdr_pool_alloc(pool, 1);
  void *b = tdr_pool_alloc(pool, 1);
  EXPECT_EQ(addr(b) - addr(a), 16u);
  for (uint64_t n : {3u, 17u, 1u, 255u, 9u}) EXPECT_EQ(addr(tdr_pool_alloc(pool, n)) % 16, 0u);
  EXPECT_EQ(pool->block_count, 1u);
  EXPECT_EQ(tdr_pool_alloc(pool, 0), nullptr);
  EXPECT_EQ(tdr_pool_alloc(nullptr, 8), nullptr);
  tdr_pool_release(pool);
  tdr_pool_release(nullptr);
}

TEST(Pool, LargePieceGetsItsOwnBlockWhichBecomesTheHead) {
  tdr_pool *pool = tdr_pool_create(&tdr_sys_allocator);
  uint8_t *big = static_cast<uint8_t *>(tdr_pool_alloc(pool, 10000));
  ASSERT_NE(big, nullptr);
  big[0] = big[9999] = 1; // the whole piece is usable (ASan checks)
  EXPECT_EQ(pool->block_count, 2u);
  // The head block has 10040 usable bytes; the next small piece lands in it.
  uint64_t *header = static_cast<uint64_t *>(pool->head);
  EXPECT_EQ(header[1], 10040u);
  uint8_t *small = static_cast<uint8_t *>(tdr_pool_alloc(pool, 16));
  EXPECT_GE(small, big + 10000);
  EXPECT_LT(small, reinterpret_cast<uint8_t *>(header + 3) + 10040);
  EXPECT_EQ(pool->block_count, 2u);
  tdr_pool_release(pool);
}

TEST(Pool, OverflowingSizesAreRefused) {
  tdr_pool *pool = tdr_pool_create(&tdr_sys_allocator);
  EXPECT_EQ(tdr_pool_alloc(pool, UINT64_MAX), nullptr);
  EXPECT_EQ(tdr_pool_alloc(pool, UINT64_MAX - 30), nullptr);
  EXPECT_NE(tdr_pool_alloc(pool, 8), nullptr);
  tdr_pool_release(pool);
}

TEST(Pool, AllocationFailureAtFirstAndLaterBlocks) {
  for (int fail_at : {2, 3}) { // call 1 is the control record
    Failing f;
    f.fail_at = fail_at;
    tdr_pool *pool = tdr_pool_create(&f.table);
    ASSERT_NE(pool, nullptr);
    void *first = tdr_pool_alloc(pool, 8000);
    void *second = tdr_pool_alloc(pool, 8000); // needs a second block
    if (fail_at == 2) {
      EXPECT_EQ(first, nullptr);
      EXPECT_NE(second, nullptr); // the pool stays usable
    } else {
      EXPECT_NE(first, nullptr);
      EXPECT_EQ(second, nullptr);
    }
    tdr_pool_release(pool);
    EXPECT_EQ(f.live, 0) << "fail_at " << fail_at;
  }
}

TEST(Buf, GrowsFrom256ByDoubling) {
  tdr_pool *pool = tdr_pool_create(&tdr_sys_allocator);
  tdr_buf buf;
  tdr_buf_init(&buf, pool);
  for (int i = 0; i < 256; i++) tdr_buf_putc(&buf, 'a' + i % 26);
  EXPECT_EQ(buf.cap, 256u);
  tdr_buf_putc(&buf, '!');
  EXPECT_EQ(buf.cap, 512u);
  EXPECT_EQ(buf.len, 257u);
  EXPECT_EQ(buf.data[0], 'a');
  EXPECT_EQ(buf.data[256], '!');
  tdr_buf_put(&buf, "xyz", 0); // nothing
  EXPECT_EQ(buf.len, 257u);
  std::string big(5000, 'q');
  tdr_buf_put(&buf, big.data(), big.size());
  EXPECT_EQ(buf.len, 5257u);
  EXPECT_EQ(buf.cap, 8192u);
  EXPECT_FALSE(buf.failed);
  tdr_pool_release(pool);
}

TEST(Buf, TrimGivesTheUnusedTailBackOnlyWhenItIsThePoolsLastPiece) {
  tdr_pool *pool = tdr_pool_create(&tdr_sys_allocator);
  tdr_buf a;
  tdr_buf_init(&a, pool);
  tdr_buf_put(&a, "hello", 5);
  ASSERT_EQ(a.cap, 256u);
  tdr_buf_trim(&a);
  EXPECT_EQ(a.cap, 5u);
  // The next piece starts at the next 16-byte boundary after the text.
  auto *next = static_cast<uint8_t *>(tdr_pool_alloc(pool, 16));
  EXPECT_EQ(next, a.data + 16);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a.data), 5), "hello");
  // A further write grows into fresh storage; the old bytes stay intact.
  tdr_buf_putc(&a, '!');
  EXPECT_EQ(a.len, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a.data), 6), "hello!");

  // Storage that is not the last piece keeps its capacity.
  tdr_buf b;
  tdr_buf_init(&b, pool);
  tdr_buf_put(&b, "x", 1);
  tdr_pool_alloc(pool, 32);
  tdr_buf_trim(&b);
  EXPECT_EQ(b.cap, 256u);
  tdr_buf empty;
  tdr_buf_init(&empty, pool);
  tdr_buf_trim(&empty); // nothing to give back
  EXPECT_EQ(empty.cap, 0u);
  tdr_pool_release(pool);
}

TEST(Buf, DroppedWritesLeaveTheBufferAndSetFailed) {
  tdr_buf buf;
  tdr_buf_init(&buf, nullptr);
  tdr_buf_putc(&buf, 'x');
  tdr_buf_put(&buf, "abc", 3);
  EXPECT_EQ(buf.len, 0u);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_TRUE(buf.failed);

  Failing f;
  f.fail_at = 3; // control record, first block, then the growth block fails
  tdr_pool *pool = tdr_pool_create(&f.table);
  tdr_buf b2;
  tdr_buf_init(&b2, pool);
  std::string chunk(4000, 'z');
  tdr_buf_put(&b2, chunk.data(), chunk.size()); // 4096 bytes fit in the first block
  EXPECT_EQ(b2.len, 4000u);
  tdr_buf_put(&b2, chunk.data(), chunk.size()); // needs a new block: fails
  EXPECT_EQ(b2.len, 4000u);
  EXPECT_TRUE(b2.failed);
  tdr_pool_release(pool);
  EXPECT_EQ(f.live, 0);
}
