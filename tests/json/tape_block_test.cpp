// Tape blocks: a released large block is kept as the spare and serves the
// next request that fits it; small or far smaller requests never take it;
// the spare holds up under threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/alloc.h"
#include "json/json_tape.h"
#include "tandrel.h"

namespace {

constexpr uint64_t kMin = TDR_TAPE_SPARE_MIN;

// Empties the spare: a request of exactly the spare minimum takes any
// spare up to four times that size, and a larger one is replaced by a
// release of the minimum.
void drain() {
  void *b = tape_block_get(kMin);
  ASSERT_NE(b, nullptr);
  tape_block_put(b);
  tdr_free(&tdr_sys_allocator, tape_block_get(kMin)); // gone for good
}

TEST(TapeBlock, ReleasedLargeBlockServesTheNextRequestThatFits) {
  drain();
  struct row {
    uint64_t kept;  // size of the block released first
    uint64_t asked; // size asked for next
    bool same;      // the spare serves it
  };
  const row rows[] = {
      {kMin, kMin, true},           {kMin + 4096, kMin, true},
      {4 * kMin, kMin, true},       // at most four times the request
      {4 * kMin + 64, kMin, false}, // larger: a small tape does not pin it
      {kMin, kMin + 1, false},      // too small
      {kMin, 1024, false},          // small requests never look at it
  };
  for (const row &r : rows) {
    drain();
    void *first = tape_block_get(r.kept);
    ASSERT_NE(first, nullptr);
    std::memset(static_cast<uint8_t *>(first) + TDR_TAPE_BLOCK_HEADER, 0x5A, 4096);
    tape_block_put(first);
    void *next = tape_block_get(r.asked);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next == first, r.same) << r.kept << " then " << r.asked;
    // The whole usable size is writable.
    std::memset(static_cast<uint8_t *>(next) + TDR_TAPE_BLOCK_HEADER, 1, r.asked);
    tape_block_put(next);
  }
  drain();
}

// A text whose column tape needs more than the spare minimum: the second
// parse takes the first one's block, and both tapes read the same.
TEST(TapeBlock, RepeatedLargeParsesReuseTheBlock) {
  drain();
  std::string text = "[";
  while (text.size() < kMin / 8) text += "{\"k\": [1, 2.5, \"s\", true, null]},";
  text += "0]";
  tandrel_tape a, b;
  ASSERT_EQ(tandrel_parse_json_tape(text.data(), text.size(), &a), 0);
  const uint64_t count = a.count;
  std::vector<uint8_t> kinds(a.kinds, a.kinds + count);
  std::vector<uint32_t> starts(a.starts, a.starts + count),
      lengths(a.lengths, a.lengths + count);
  void *block = a.block;
  tandrel_tape_free(&a);
  ASSERT_EQ(tandrel_parse_json_tape(text.data(), text.size(), &b), 0);
  EXPECT_EQ(b.block, block);
  ASSERT_EQ(b.count, count);
  EXPECT_EQ(std::memcmp(b.kinds, kinds.data(), count), 0);
  EXPECT_EQ(std::memcmp(b.starts, starts.data(), 4 * count), 0);
  EXPECT_EQ(std::memcmp(b.lengths, lengths.data(), 4 * count), 0);
  tandrel_tape_free(&b);
  drain();
}

// Threads taking and releasing large blocks at once (run under
// ThreadSanitizer by CI): every block handed out is whole and owned by one
// thread only.
TEST(TapeBlock, ThreadsShareTheSpareSafely) {
  drain();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([t] {
      for (int i = 0; i < 20; i++) {
        void *b = tape_block_get(kMin + uint64_t(t) * 4096);
        ASSERT_NE(b, nullptr);
        auto *p = static_cast<uint8_t *>(b) + TDR_TAPE_BLOCK_HEADER;
        p[0] = uint8_t(t);
        p[kMin - 1] = uint8_t(t);
        std::this_thread::yield();
        EXPECT_EQ(p[0], uint8_t(t));
        EXPECT_EQ(p[kMin - 1], uint8_t(t));
        tape_block_put(b);
      }
    });
  for (auto &th : threads) th.join();
  drain();
}

} // namespace
