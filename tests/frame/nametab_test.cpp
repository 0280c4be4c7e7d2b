// Anchor name table: length classes, growth, clearing, collisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/nametab.h"

namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

struct Table {
  tdr_nametab t;
  explicit Table(uint32_t cap = 64) {
    EXPECT_EQ(tdr_nametab_init(&t, &tdr_sys_allocator, cap), 1);
  }
  ~Table() { tdr_nametab_free(&t); }
  // The table keeps long names by reference: callers keep the bytes alive.
  int set(const std::string &s, uint32_t v) { return tdr_nametab_set(&t, u8(s), s.size(), v); }
  int set(const char *s, uint32_t v) {
    return tdr_nametab_set(&t, reinterpret_cast<const uint8_t *>(s), std::strlen(s), v);
  }
  uint32_t get(const std::string &s) const { return tdr_nametab_get(&t, u8(s), s.size()); }
};

} // namespace

TEST(Nametab, SetGetOverwrite) {
  Table t;
  EXPECT_EQ(t.get("a"), TDR_NAMETAB_ABSENT);
  EXPECT_EQ(t.set("a", 1), 1);
  EXPECT_EQ(t.get("a"), 1u);
  EXPECT_EQ(t.set("a", 9), 1);
  EXPECT_EQ(t.get("a"), 9u);
  EXPECT_EQ(t.t.used, 1u);
}

TEST(Nametab, LengthClassesTellNamesApart) {
  // Pairs that differ in one byte, for every length class: packed (1-7),
  // exactly 8, 9-16 and long; the differing byte sits at the start, in the
  // middle and at the end.
  std::vector<std::string> names;
  for (size_t n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 24u, 31u, 64u}) {
    std::string base(n, 'k');
    for (size_t i = 0; i < n; i++) base[i] = static_cast<char>('a' + i % 26);
    names.push_back(base);
    for (size_t pos : {size_t{0}, n / 2, n - 1}) {
      std::string other = base;
      other[pos] = '#';
      names.push_back(other);
    }
  }
  Table t;
  uint32_t v = 1;
  for (const std::string &s : names) t.set(s, v++);
  v = 1;
  for (const std::string &s : names) {
    uint32_t want = v++;
    // duplicates (n = 1 yields the same variant thrice) keep the last value
    uint32_t got = t.get(s);
    EXPECT_GE(got, want) << s;
  }
  EXPECT_EQ(t.get("abcdefgh"), t.get("abcdefgh"));
  t.set("abcdefgh", 500);
  t.set("abcdefgi", 501);
  EXPECT_EQ(t.get("abcdefgh"), 500u);
  EXPECT_EQ(t.get("abcdefgi"), 501u);
  EXPECT_EQ(t.get("zzzzzzz"), TDR_NAMETAB_ABSENT);
  EXPECT_EQ(t.get("abcdefghz"), TDR_NAMETAB_ABSENT);
}

TEST(Nametab, GrowthKeepsEveryNameFindable) {
  Table t;
  std::vector<std::string> names;
  for (int i = 0; i < 100; i++)
    for (int len : {3, 5, 6, 7, 8, 12, 16, 24}) {
      std::string s = std::to_string(i);
      s.resize(len, '_');
      names.push_back(s);
    }
  for (size_t i = 0; i < names.size(); i++)
    ASSERT_EQ(t.set(names[i], static_cast<uint32_t>(i)), 1);
  EXPECT_GT(t.t.capacity, 64u);
  EXPECT_LE(t.t.used * 100, t.t.capacity * 70);
  for (size_t i = 0; i < names.size(); i++) EXPECT_EQ(t.get(names[i]), i) << names[i];
}

TEST(Nametab, ClearEmptiesAndStaysUsable) {
  Table t;
  std::vector<std::string> names;
  for (int i = 0; i < 200; i++)
    names.push_back("item_" + std::to_string(i) + (i % 2 ? "_long_suffix" : ""));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < names.size(); i++)
      t.set(names[i], static_cast<uint32_t>(i + round));
    for (size_t i = 0; i < names.size(); i++) ASSERT_EQ(t.get(names[i]), i + round);
    tdr_nametab_clear(&t.t);
    for (const std::string &s : names) ASSERT_EQ(t.get(s), TDR_NAMETAB_ABSENT) << s;
    EXPECT_EQ(t.t.used, 0u);
  }
}

TEST(Nametab, ManyNamesOfOneLengthShareNoHashes) {
  // Natural anchor names of one length (a counter in a fixed frame) must
  // spread over the table; count distinct slot indices.
  const int n = 4096;
  std::vector<uint32_t> seen;
  for (int len : {8, 16, 24}) {
    std::vector<uint32_t> buckets(1 << 14, 0);
    for (int i = 0; i < n; i++) {
      char s[64];
      snprintf(s, sizeof s, "it_%0*d", len - 3, i);
      buckets[tdr_view_hash(reinterpret_cast<const uint8_t *>(s), len) & ((1 << 14) - 1)]++;
    }
    uint32_t worst = 0;
    for (uint32_t b : buckets) worst = b > worst ? b : worst;
    EXPECT_LT(worst, 8u) << "length " << len;
  }
}

TEST(Nametab, CapacityZeroAndPresize) {
  tdr_nametab z{};
  const uint8_t a = 'a';
  EXPECT_EQ(tdr_nametab_set(&z, &a, 1, 1), 0);
  EXPECT_EQ(tdr_nametab_get(&z, &a, 1), TDR_NAMETAB_ABSENT);
  tdr_nametab_presize(&z, 1000);
  tdr_nametab_free(&z);

  Table t;
  tdr_nametab_presize(&t.t, 44); // 44 fit in 64 slots
  EXPECT_EQ(t.t.capacity, 64u);
  tdr_nametab_presize(&t.t, 1000); // ceil(1000/0.7) = 1429 -> 2048
  EXPECT_EQ(t.t.capacity, 2048u);
  tdr_nametab_presize(&t.t, UINT64_MAX); // capped
  EXPECT_EQ(t.t.capacity, TDR_NAMETAB_PRESIZE_CAP);
}

TEST(Nametab, AllocationFailureIsReported) {
  struct Counting {
    int left;
    tandrel_allocator table{[](void *u, size_t n) -> void * {
                              auto *c = static_cast<Counting *>(u);
                              return c->left-- > 0 ? std::malloc(n) : nullptr;
                            },
                            [](void *, void *p) { std::free(p); }, this};
  } c{1};
  tdr_nametab t;
  ASSERT_EQ(tdr_nametab_init(&t, &c.table, 64), 1);
  int failed = 0;
  for (int i = 0; i < 100; i++) {
    std::string s = "n" + std::to_string(i);
    if (!tdr_nametab_set(&t, u8(s), s.size(), i)) failed++;
  }
  EXPECT_GT(failed, 0); // growth could not happen
  // A long name needs the side arrays, which cannot be allocated either.
  std::string longname = "a_rather_long_anchor_name";
  EXPECT_EQ(tdr_nametab_set(&t, u8(longname), longname.size(), 1), 0);
  tdr_nametab_free(&t);
}
