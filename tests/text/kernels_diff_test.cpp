// Every slot of a kernel table against the naive references, on random
// buffers of length 0-300 at every alignment, with planted hits at both
// ends, and once more with each buffer pressed against an inaccessible page
// at its end and at its start, so any read outside [data, data + len)
// crashes. Each table is a parameter: the portable one, and the active one
// when the CPU selects a different (vector) table.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <string>

#include "kernel_reference.h"
#include "text/stopset_build.h"
#include "text/text_ops.h"

namespace {

// Rounds of the randomised loops; TDR_TEXT_FUZZ_ROUNDS raises it for soak
// runs.
int fuzz_rounds() {
  const char *v = std::getenv("TDR_TEXT_FUZZ_ROUNDS");
  const int n = v ? std::atoi(v) : 1;
  return n > 0 ? n : 1;
}

// Bytes every kernel cares about, plus bytes none does.
const uint8_t kAlphabet[] = {' ',  '\n', '\r', '\t', '#',  ':', ',',  '[',
                             ']',  '{',  '}',  '"',  '\\', '\'', '-', '|',
                             '&',  0x00, 0x01, 0x08, 0x0B, 0x1F, 0x7E, 0x7F,
                             0x80, 0x85, 0xC2, 0xE2, 0xFF, 'a',  'z', '0',
                             'f',  'n',  't',  '9'};

uint8_t pick(std::mt19937_64 &rng) { return kAlphabet[rng() % sizeof kAlphabet]; }

// Fills len bytes: a background byte broken by specials at one of a few
// densities (none, sparse, frequent, half), then plants `hit` at the start,
// the end, both, or neither. Sparse buffers make the word loops run long
// before their first hit.
void fill(std::mt19937_64 &rng, uint8_t *d, size_t len, uint8_t hit) {
  static const unsigned kPerMille[] = {0, 15, 125, 500};
  const unsigned density = kPerMille[rng() % 4];
  const uint8_t bg = (rng() % 3 == 0) ? ' ' : (rng() % 2 ? 'a' : pick(rng));
  for (size_t i = 0; i < len; i++) d[i] = (rng() % 1000 < density) ? pick(rng) : bg;
  if (len == 0) return;
  switch (rng() % 4) {
    case 1: d[0] = hit; break;
    case 2: d[len - 1] = hit; break;
    case 3: d[0] = d[len - 1] = hit; break;
    default: break;
  }
}

// Random sets: a handful of members with nibble tables (or the bitmap only
// when they need more than two groups), and a groups-0 copy of a library
// set, which a vector kernel must scan through its bitmap.
tdr_stopset random_set(std::mt19937_64 &rng) {
  tdr_stopset s{};
  const int members = 1 + int(rng() % 12);
  for (int i = 0; i < members; i++) {
    const uint8_t c = (rng() % 2) ? pick(rng) : uint8_t(rng());
    s.bitmap[c >> 3] |= uint8_t(1u << (c & 7));
  }
  tdr_stopset_fill_nibbles(s, 1 + int(rng() % 2));
  return s;
}

struct Checker {
  const tdr_text_ops *ops;
  std::mt19937_64 &rng;
  std::string where;
  int failures = 0;

  template <class A, class B>
  void same(const A &got, const B &want, const char *what) {
    if (got == want || failures > 20) return;
    failures++;
    ADD_FAILURE() << what << " at " << where << ": got " << +got << ", want " << +want;
  }

  // Runs every slot on data[0..len) against the references. The bytes
  // around the buffer are not touched; in guarded placement they fault.
  void all(const uint8_t *d, uint64_t len, uint8_t hit) {
    // Byte arguments: the planted byte, a random one, and (contract: compared
    // as single bytes) the planted byte with bits above the low eight set.
    const int bytes[3] = {hit, pick(rng), int(hit) | 0x300};
    for (int b : bytes) {
      same(ops->contains(d, len, b), int(ref::find(d, len, b) >= 0), "contains");
      same(ops->find(d, len, b), ref::find(d, len, b), "find");
      same(ops->count_char(d, len, b), ref::count(d, len, b), "count_char");
      same(ops->find_not(d, len, b), ref::find_not(d, len, b), "find_not");
    }
    // find_not with the most common byte, so that the hit is meaningful.
    if (len) {
      const int bg = d[len / 2];
      same(ops->find_not(d, len, bg), ref::find_not(d, len, bg), "find_not bg");
    }

    // find3: a triple taken from the buffer (often its last three bytes, so
    // a match that ends at len is exercised), or a random one.
    for (int k = 0; k < 3; k++) {
      int a = pick(rng), b = pick(rng), c = pick(rng);
      if (len >= 3 && k < 2) {
        const uint64_t at = k == 0 ? len - 3 : rng() % (len - 2);
        a = d[at], b = d[at + 1], c = d[at + 2];
      }
      same(ops->find3(d, len, a, b, c), ref::find3(d, len, a, b, c), "find3");
    }

    {
      const int b0 = hit, b1 = pick(rng), b2 = (rng() % 4 == 0) ? hit : pick(rng);
      uint64_t o0 = 77, o1 = 77, o2 = 77;
      ops->count3(d, len, b0, b1, b2, &o0, &o1, &o2);
      same(o0, ref::count(d, len, b0), "count3[0]");
      same(o1, ref::count(d, len, b1), "count3[1]");
      same(o2, ref::count(d, len, b2), "count3[2]");

      // copy_count3 into a buffer with sentinels on both sides.
      std::vector<uint8_t> dst(len + 16, 0xA5);
      o0 = o1 = o2 = 77;
      ops->copy_count3(dst.data() + 8, d, len, b0, b1, b2, &o0, &o1, &o2);
      same(o0, ref::count(d, len, b0), "copy_count3[0]");
      same(o1, ref::count(d, len, b1), "copy_count3[1]");
      same(o2, ref::count(d, len, b2), "copy_count3[2]");
      bool intact = len == 0 || std::memcmp(dst.data() + 8, d, len) == 0;
      for (int i = 0; i < 8; i++) intact &= dst[size_t(i)] == 0xA5 && dst[len + 8 + size_t(i)] == 0xA5;
      same(intact, true, "copy_count3 copy");
    }

    const tdr_stopset *sets[] = {&tdr_break_stopset, &tdr_plain_stop_block,
                                 &tdr_plain_stop_flow, &tdr_norm_break_leads};
    for (const tdr_stopset *s : sets)
      same(ops->stopset_find(s, d, len), ref::stopset_find(s, d, len), "stopset_find");
    tdr_stopset flat = tdr_plain_stop_flow;
    flat.stop_groups = 0;
    same(ops->stopset_find(&flat, d, len), ref::stopset_find(&flat, d, len), "stopset_find groups 0");
    const tdr_stopset rnd = random_set(rng);
    same(ops->stopset_find(&rnd, d, len), ref::stopset_find(&rnd, d, len), "stopset_find random");

    const int quotes[4] = {'"', '\'', hit, 0x100 | '"'};
    for (int q : quotes) {
      int flag = 7, want_flag = 0;
      const int64_t want = ref::quote_scan(d, len, q, &want_flag);
      same(ops->quote_scan(d, len, q, &flag), want, "quote_scan");
      same(flag, want_flag, "quote_scan flag");
      same(ops->quote_scan(d, len, q, nullptr), want, "quote_scan null flag");
    }

    {
      tdr_scan_stats got;
      std::memset(&got, 0xEE, sizeof got);
      ops->scan_stats(d, len, &got);
      const tdr_scan_stats want = ref::scan_stats(d, len);
      same(std::memcmp(&got, &want, sizeof got), 0, "scan_stats");
    }

    same(ops->qbc_find(d, len), ref::qbc_find(d, len), "qbc_find");
    same(ops->gate_scan(d, len), ref::gate_scan(d, len), "gate_scan");

    // line_facts from the start, from just after each of a few breaks, from
    // random positions, and from len itself.
    std::vector<uint64_t> starts = {0, len, len ? len - 1 : 0};
    for (uint64_t i = 0; i < len && starts.size() < 12; i++)
      if (d[i] == '\n' || d[i] == '\r') starts.push_back(i + 1);
    for (int k = 0; k < 4; k++) starts.push_back(rng() % (len + 1));
    for (uint64_t pos : starts) {
      tdr_line_facts got{9, 9, 9, 9};
      ops->line_facts(d, len, pos, &got);
      const tdr_line_facts want = ref::line_facts(d, len, pos);
      same(std::memcmp(&got, &want, sizeof got), 0, "line_facts");
    }

    if (len <= 32) {
      tdr_json_chunk got;
      std::memset(&got, 0xEE, sizeof got);
      same(ops->json_chunk(&got, d, len), &got, "json_chunk result");
      const tdr_json_chunk want = ref::json_chunk(d, len);
      same(std::memcmp(&got, &want, sizeof got), 0, "json_chunk");
    } else {
      const uint64_t off = rng() % (len - 31);
      tdr_json_chunk got;
      ops->json_chunk(&got, d + off, 32);
      const tdr_json_chunk want = ref::json_chunk(d + off, 32);
      same(std::memcmp(&got, &want, sizeof got), 0, "json_chunk 32");
    }

    const ref::Stage1 want = ref::stage1(d, len);
    {
      std::vector<uint32_t> pos(len + 1, 0xDEADBEEF);
      uint64_t n = 99;
      int flags = 0x40;
      same(ops->json_stage1(d, len, pos.data(), &n, &flags), want.closed, "json_stage1 result");
      same(flags, want.flags | 0x40, "json_stage1 flags");
      same(n, uint64_t(want.positions.size()), "json_stage1 count");
      if (n == want.positions.size() && n > 0)
        same(std::memcmp(pos.data(), want.positions.data(), n * 4), 0, "json_stage1 positions");
      same(pos[len], 0xDEADBEEFu, "json_stage1 stays in room");
    }
    {
      const uint64_t nblocks = (len + 63) / 64;
      std::vector<tdr_json_block> blocks(nblocks + 1);
      std::memset(blocks.data(), 0xEE, blocks.size() * sizeof(tdr_json_block));
      uint64_t n = 99;
      int flags = 0;
      same(ops->json_stage1_masks(d, len, blocks.data(), &n, &flags), want.closed,
           "json_stage1_masks result");
      same(flags, want.flags, "json_stage1_masks flags");
      same(n, nblocks, "json_stage1_masks count");
      // The structural masks expanded to offsets are the positions form's.
      std::vector<uint32_t> from_masks;
      bool raw_ok = true;
      for (uint64_t b = 0; b < nblocks && b < n; b++) {
        const uint64_t blen = len - b * 64 < 64 ? len - b * 64 : 64;
        const tdr_json_chunk lo = ref::json_chunk(d + b * 64, blen < 32 ? blen : 32);
        const tdr_json_chunk hi = blen > 32 ? ref::json_chunk(d + b * 64 + 32, blen - 32)
                                            : tdr_json_chunk{0, 0, 0, 0, 0, 0};
        auto join = [](uint32_t l, uint32_t h) { return uint64_t(l) | (uint64_t(h) << 32); };
        raw_ok &= blocks[b].quote == join(lo.quote, hi.quote) &&
                  blocks[b].backslash == join(lo.backslash, hi.backslash) &&
                  blocks[b].operator_ == join(lo.operator_, hi.operator_) &&
                  blocks[b].control == join(lo.control, hi.control);
        for (uint64_t m = blocks[b].structural; m; m &= m - 1)
          from_masks.push_back(uint32_t(b * 64 + unsigned(__builtin_ctzll(m))));
      }
      same(raw_ok, true, "json_stage1_masks raw masks");
      same(from_masks == want.positions, true, "json_stage1_masks structural");
    }
  }

  // The capped line-facts routine is not a slot but is shared by both
  // tables; check it with caps around word and cap boundaries.
  void capped(const uint8_t *d, uint64_t len) {
    const uint64_t caps[] = {0, 1, 7, 8, 9, 127, 128, 129, rng() % (len + 2), UINT64_MAX};
    for (uint64_t pos : {uint64_t(0), rng() % (len + 1), len}) {
      for (uint64_t cap : caps) {
        tdr_line_facts got{9, 9, 9, 9}, want{9, 9, 9, 9};
        const int r = tdr_text_line_facts_capped(d, len, pos, cap, &got);
        same(r, ref::line_facts_capped(d, len, pos, cap, &want), "line_facts_capped result");
        same(std::memcmp(&got, &want, sizeof got), 0, "line_facts_capped record");
      }
    }
  }
};

class KernelTable : public ::testing::TestWithParam<const tdr_text_ops *> {};

TEST_P(KernelTable, MatchesReferenceAtEveryAlignment) {
  std::mt19937_64 rng(12345);
  Checker check{GetParam(), rng, {}};
  std::vector<uint8_t> region(64 + 300 + 64);
  for (int round = 0; round < fuzz_rounds(); round++) {
    for (size_t align = 0; align < 64; align++) {
      for (size_t len = 0; len <= 300; len++) {
        uint8_t *d = region.data() + align;
        const uint8_t hit = pick(rng);
        fill(rng, d, len, hit);
        check.where = "align " + std::to_string(align) + " len " + std::to_string(len);
        check.all(d, len, hit);
        if (align == 0) check.capped(d, len);
      }
    }
  }
}

// Every buffer ends exactly at an inaccessible page, and once more starts
// right after one: a read past len or before data faults.
TEST_P(KernelTable, NeverReadsOutsideTheBuffer) {
  std::mt19937_64 rng(777);
  Checker check{GetParam(), rng, {}};
  GuardedRegion region(8192);
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 300; len++) lengths.push_back(len);
  for (size_t len : {511, 512, 513, 1000, 4095, 4096, 8191, 8192}) lengths.push_back(len);
  std::vector<uint8_t> scratch(8192);
  for (size_t len : lengths) {
    const uint8_t hit = pick(rng);
    fill(rng, scratch.data(), len, hit);
    for (uint8_t *d : {region.tail(len), region.head()}) {
      if (len) std::memcpy(d, scratch.data(), len);
      check.where = std::string(d == region.head() ? "head" : "tail") + " len " + std::to_string(len);
      check.all(d, len, hit);
      check.capped(d, len);
    }
  }
  // Runs of one byte up to the guard: line without a break, string without
  // its closing quote, a trailing backslash or quote pair.
  for (size_t len : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 128, 129, 200, 4096}) {
    for (uint8_t fillc : {uint8_t(' '), uint8_t('a'), uint8_t('\\'), uint8_t('\''), uint8_t('"')}) {
      uint8_t *d = region.tail(len);
      std::memset(d, fillc, len);
      check.where = "run of " + std::to_string(fillc) + " len " + std::to_string(len);
      check.all(d, len, fillc);
      check.capped(d, len);
    }
  }
}

// Counts are accumulated in byte lanes and folded every 2040 bytes; long,
// dense buffers check that no lane overflows and nothing is lost at a fold.
TEST_P(KernelTable, CountsStayExactOverLongDenseBuffers) {
  const tdr_text_ops *ops = GetParam();
  for (size_t len : {2039, 2040, 2041, 2048, 4080, 4096, 70001}) {
    std::vector<uint8_t> d(len, ',');
    for (size_t i = 0; i < len; i += 7) d[i] = '\n';
    d[len - 1] = '-';
    const uint64_t want_comma = ref::count(d.data(), len, ','), want_nl = ref::count(d.data(), len, '\n');
    EXPECT_EQ(ops->count_char(d.data(), len, ','), want_comma) << len;
    uint64_t a = 0, b = 0, c = 0;
    ops->count3(d.data(), len, ',', '\n', '-', &a, &b, &c);
    EXPECT_EQ(a, want_comma) << len;
    EXPECT_EQ(b, want_nl) << len;
    EXPECT_EQ(c, 1u) << len;
    tdr_scan_stats s;
    ops->scan_stats(d.data(), len, &s);
    EXPECT_EQ(s.commas, want_comma) << len;
    EXPECT_EQ(s.newlines, want_nl) << len;
    EXPECT_EQ(s.dashes, 1u) << len;
  }
}

// The portable table, and the active one when this CPU selects another.
std::vector<const tdr_text_ops *> tables() {
  std::vector<const tdr_text_ops *> t = {&tdr_text_kernels_scalar};
  if (tdr_text() != &tdr_text_kernels_scalar) t.push_back(tdr_text());
  return t;
}

INSTANTIATE_TEST_SUITE_P(Tables, KernelTable, ::testing::ValuesIn(tables()),
                         [](const ::testing::TestParamInfo<const tdr_text_ops *> &p) {
                           return std::string(p.param == &tdr_text_kernels_scalar ? "portable" : "active");
                         });

} // namespace
