// Differential runs: every slot of both kernel tables against naive
// references written from the contracts, and the two tables against each
// other, on the same bytes with the same arguments.
//
// One input is run through a table into a transcript: every result and
// every output field of every slot, for a fixed set of arguments drawn once
// per input. The references form a third table with the same slots, so the
// three transcripts are built by the same code and compared entry by entry.
//
// Inputs: random buffers of length 0-300 at every alignment with hits
// planted at both ends; single bytes and short patterns planted at every
// position around the 32- and 64-byte block edges of lengths 31-33, 63-65
// and more; and buffers pressed against an inaccessible page at their end
// and at their start, so a read outside [data, data + len) faults.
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

// ---------------------------------------------------------------------------
// The references as a table

int r_contains(const uint8_t *d, uint64_t n, int b) { return ref::find(d, n, b) >= 0; }
void r_count3(const uint8_t *d, uint64_t n, int b0, int b1, int b2, uint64_t *o0, uint64_t *o1,
              uint64_t *o2) {
  *o0 = ref::count(d, n, b0);
  *o1 = ref::count(d, n, b1);
  *o2 = ref::count(d, n, b2);
}
void r_copy_count3(uint8_t *dst, const uint8_t *src, uint64_t n, int b0, int b1, int b2,
                   uint64_t *o0, uint64_t *o1, uint64_t *o2) {
  for (uint64_t i = 0; i < n; i++) dst[i] = src[i];
  r_count3(src, n, b0, b1, b2, o0, o1, o2);
}
int64_t r_quote_scan(const uint8_t *d, uint64_t n, int q, int *flag) {
  int f = 0;
  const int64_t r = ref::quote_scan(d, n, q, &f);
  if (flag) *flag = f;
  return r;
}
void r_scan_stats(const uint8_t *d, uint64_t n, tdr_scan_stats *out) {
  *out = d ? ref::scan_stats(d, n) : tdr_scan_stats{};
}
void r_line_facts(const uint8_t *d, uint64_t n, uint64_t pos, tdr_line_facts *out) {
  *out = ref::line_facts(d, n, pos);
}
tdr_json_chunk *r_json_chunk(tdr_json_chunk *out, const uint8_t *d, uint64_t n) {
  *out = ref::json_chunk(d, n < 32 ? n : 32);
  return out;
}
int r_stage1(const uint8_t *d, uint64_t n, uint32_t *positions, uint64_t *count, int *flags) {
  const ref::Stage1 r = ref::stage1(d, n);
  for (size_t i = 0; i < r.positions.size(); i++) positions[i] = r.positions[i];
  if (count) *count = r.positions.size();
  if (flags) *flags |= r.flags;
  return r.closed;
}
// Raw masks from the chunk reference (two halves per block), structural
// bits from the positions of the stage-1 state machine.
int r_stage1_masks(const uint8_t *d, uint64_t n, tdr_json_block *blocks, uint64_t *count,
                   int *flags) {
  const ref::Stage1 r = ref::stage1(d, n);
  const uint64_t nb = (n + 63) / 64;
  for (uint64_t b = 0; b < nb; b++) {
    const uint64_t len = n - b * 64 < 64 ? n - b * 64 : 64;
    const tdr_json_chunk lo = ref::json_chunk(d + b * 64, len < 32 ? len : 32);
    const tdr_json_chunk hi = len > 32 ? ref::json_chunk(d + b * 64 + 32, len - 32)
                                       : tdr_json_chunk{0, 0, 0, 0, 0, 0};
    auto join = [](uint32_t l, uint32_t h) { return uint64_t(l) | (uint64_t(h) << 32); };
    blocks[b] = tdr_json_block{join(lo.quote, hi.quote), join(lo.backslash, hi.backslash),
                               join(lo.operator_, hi.operator_), join(lo.control, hi.control),
                               0};
  }
  for (uint32_t p : r.positions) blocks[p / 64].structural |= uint64_t(1) << (p % 64);
  if (count) *count = nb;
  if (flags) *flags |= r.flags;
  return r.closed;
}

const tdr_text_ops kReference = {
    r_contains,     ref::find,       ref::find3,        ref::count,   r_count3,
    r_copy_count3,  ref::find_not,   ref::stopset_find, r_quote_scan, r_scan_stats,
    ref::qbc_find,  ref::gate_scan,  r_line_facts,      r_json_chunk, r_stage1,
    r_stage1_masks, ref::utf8_check,
};

// ---------------------------------------------------------------------------
// Inputs and arguments

// Bytes every kernel cares about, plus bytes none does.
const uint8_t kAlphabet[] = {' ',  '\n', '\r', '\t', '#',  ':',  ',',  '[',  ']',
                             '{',  '}',  '"',  '\\', '\'', '-',  '|',  '&',  0x00,
                             0x01, 0x08, 0x0B, 0x1F, 0x7E, 0x7F, 0x80, 0x85, 0xC2,
                             0xE2, 0xFF, 'a',  'z',  '0',  'f',  'n',  't',  '9'};

uint8_t pick(std::mt19937_64 &rng) { return kAlphabet[rng() % sizeof kAlphabet]; }

// Fills len bytes: a background byte broken by specials at one of a few
// densities (none, sparse, frequent, half), then plants `hit` at the start,
// the end, both, or neither. Sparse buffers make the block loops run long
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
// when they need more than two groups).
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

tdr_stopset without_nibbles(const tdr_stopset &s) {
  tdr_stopset flat = s;
  flat.stop_groups = 0;
  return flat;
}

const tdr_stopset kFlowFlat = without_nibbles(tdr_plain_stop_flow);
const tdr_stopset kLeadsFlat = without_nibbles(tdr_norm_break_leads);

// The arguments of one input, drawn once and given to every table.
struct Args {
  int bytes[3];      // find, contains, count, find_not
  int triples[3][3]; // find3
  int counted[3];    // count3, copy_count3
  tdr_stopset random;
  std::vector<uint64_t> starts; // line_facts positions
  uint64_t chunk_at = 0;        // json_chunk window when len > 32
};

// `focus` is an offset the input was built around (a planted hit), or
// UINT64_MAX: arguments are then also taken from there.
Args draw(std::mt19937_64 &rng, const uint8_t *d, uint64_t len, uint8_t hit,
          uint64_t focus = UINT64_MAX) {
  Args a;
  // The planted byte, a random one, and (contract: compared as single
  // bytes) the planted byte with bits above the low eight set.
  a.bytes[0] = hit;
  a.bytes[1] = pick(rng);
  a.bytes[2] = int(hit) | 0x300;
  // A triple from the buffer (its last three bytes, or around the focus, or
  // anywhere), and a random one.
  for (int k = 0; k < 3; k++) {
    int *t = a.triples[k];
    t[0] = pick(rng), t[1] = pick(rng), t[2] = pick(rng);
    if (len >= 3 && k < 2) {
      uint64_t at = rng() % (len - 2);
      if (k == 0)
        at = len - 3;
      else if (focus != UINT64_MAX)
        at = focus > len - 3 ? len - 3 : focus;
      t[0] = d[at], t[1] = d[at + 1], t[2] = d[at + 2];
    }
  }
  a.counted[0] = hit;
  a.counted[1] = pick(rng);
  a.counted[2] = (rng() % 4 == 0) ? hit : pick(rng);
  a.random = random_set(rng);
  // line_facts from the start, from just after each of a few breaks, from
  // random positions, around the focus, and from len itself.
  a.starts = {0, len, len ? len - 1 : 0};
  for (uint64_t i = 0; i < len && a.starts.size() < 12; i++)
    if (d[i] == '\n' || d[i] == '\r') a.starts.push_back(i + 1);
  for (int k = 0; k < 3; k++) a.starts.push_back(rng() % (len + 1));
  if (focus != UINT64_MAX && focus <= len) {
    a.starts.push_back(focus);
    if (focus) a.starts.push_back(focus - 1);
  }
  a.chunk_at = len > 32 ? rng() % (len - 31) : 0;
  if (focus != UINT64_MAX && len > 32) a.chunk_at = focus > len - 32 ? len - 32 : focus;
  return a;
}

// ---------------------------------------------------------------------------
// Transcripts

struct Entry {
  const char *what;
  uint64_t index; // which argument, field or element
  uint64_t value;
};
using Transcript = std::vector<Entry>;

void put(Transcript &t, const char *what, uint64_t index, uint64_t value) {
  t.push_back(Entry{what, index, value});
}

// Every slot of `ops` on d[0..len). The bytes around the buffer are never
// touched; in guarded placement they fault.
Transcript run(const tdr_text_ops *ops, const uint8_t *d, uint64_t len, const Args &a) {
  Transcript t;
  t.reserve(512);
  for (int k = 0; k < 3; k++) {
    const int b = a.bytes[k];
    put(t, "contains", k, uint64_t(ops->contains(d, len, b)));
    put(t, "find", k, uint64_t(ops->find(d, len, b)));
    put(t, "count_char", k, ops->count_char(d, len, b));
    put(t, "find_not", k, uint64_t(ops->find_not(d, len, b)));
  }
  // find_not of the most common byte, so that the hit is meaningful.
  if (len) put(t, "find_not bg", 0, uint64_t(ops->find_not(d, len, d[len / 2])));
  for (int k = 0; k < 3; k++) {
    const int *x = a.triples[k];
    put(t, "find3", k, uint64_t(ops->find3(d, len, x[0], x[1], x[2])));
  }

  {
    uint64_t o[3] = {77, 77, 77};
    ops->count3(d, len, a.counted[0], a.counted[1], a.counted[2], &o[0], &o[1], &o[2]);
    for (int k = 0; k < 3; k++) put(t, "count3", k, o[k]);
    // copy_count3 into a buffer with sentinels on both sides.
    std::vector<uint8_t> dst(len + 16, 0xA5);
    o[0] = o[1] = o[2] = 77;
    ops->copy_count3(dst.data() + 8, d, len, a.counted[0], a.counted[1], a.counted[2], &o[0],
                     &o[1], &o[2]);
    for (int k = 0; k < 3; k++) put(t, "copy_count3", k, o[k]);
    bool intact = len == 0 || std::memcmp(dst.data() + 8, d, len) == 0;
    for (size_t i = 0; i < 8; i++) intact &= dst[i] == 0xA5 && dst[len + 8 + i] == 0xA5;
    put(t, "copy_count3 copy and sentinels", 0, intact);
  }

  const tdr_stopset *sets[] = {&tdr_break_stopset,
                               &tdr_plain_stop_block,
                               &tdr_plain_stop_flow,
                               &tdr_norm_break_leads,
                               &kFlowFlat,
                               &kLeadsFlat,
                               &a.random};
  for (size_t k = 0; k < sizeof sets / sizeof *sets; k++)
    put(t, "stopset_find (break, block, flow, leads, flow/0, leads/0, random)", k,
        uint64_t(ops->stopset_find(sets[k], d, len)));

  const int quotes[4] = {'"', '\'', a.bytes[0], 0x100 | '"'};
  for (int k = 0; k < 4; k++) {
    int flag = 7;
    put(t, "quote_scan", k, uint64_t(ops->quote_scan(d, len, quotes[k], &flag)));
    put(t, "quote_scan flag", k, uint64_t(flag));
    put(t, "quote_scan null flag", k, uint64_t(ops->quote_scan(d, len, quotes[k], nullptr)));
  }

  {
    tdr_scan_stats s;
    std::memset(&s, 0xEE, sizeof s);
    ops->scan_stats(d, len, &s);
    const uint64_t f[12] = {s.newlines, s.commas,     s.dashes,        s.colons,
                            s.brackets, s.braces,     s.double_quotes, s.single_quotes,
                            s.pipes,    s.ampersands, s.has_high,      s.has_control};
    for (int k = 0; k < 12; k++) put(t, "scan_stats field", k, f[k]);
  }

  put(t, "qbc_find", 0, uint64_t(ops->qbc_find(d, len)));
  put(t, "gate_scan", 0, uint64_t(ops->gate_scan(d, len)));
  put(t, "utf8_check", 0, uint64_t(ops->utf8_check(d, len)));

  for (uint64_t pos : a.starts) {
    tdr_line_facts f{9, 9, 9, 9};
    ops->line_facts(d, len, pos, &f);
    put(t, "line_facts end (pos in index)", pos, f.line_end);
    put(t, "line_facts content (pos in index)", pos, f.content_start);
    put(t, "line_facts marker (pos in index)", pos, f.marker);
    put(t, "line_facts has_marker (pos in index)", pos, f.has_marker);
  }

  {
    const uint8_t *c = len <= 32 ? d : d + a.chunk_at;
    const uint64_t n = len <= 32 ? len : 32;
    tdr_json_chunk k;
    std::memset(&k, 0xEE, sizeof k);
    put(t, "json_chunk returns its record", 0, ops->json_chunk(&k, c, n) == &k);
    const uint32_t f[6] = {k.quote,        k.backslash, k.operator_,
                           k.scalar_start, k.control,   k.valid};
    for (int i = 0; i < 6; i++) put(t, "json_chunk field", i, f[i]);
  }

  {
    std::vector<uint32_t> pos(len + 1, 0xDEADBEEF);
    uint64_t n = 99;
    int flags = 0x40;
    put(t, "json_stage1 result", 0,
        uint64_t(ops->json_stage1(d, len, pos.data(), &n, &flags)));
    put(t, "json_stage1 flags", 0, uint64_t(flags));
    put(t, "json_stage1 count", 0, n);
    for (uint64_t i = 0; i < n && i < len; i++) put(t, "json_stage1 position", i, pos[i]);
    put(t, "json_stage1 stays in room", 0, pos[len]);
  }
  {
    const uint64_t nblocks = (len + 63) / 64;
    std::vector<tdr_json_block> blocks(nblocks + 1);
    std::memset(blocks.data(), 0xEE, blocks.size() * sizeof(tdr_json_block));
    uint64_t n = 99;
    int flags = 0;
    put(t, "json_stage1_masks result", 0,
        uint64_t(ops->json_stage1_masks(d, len, blocks.data(), &n, &flags)));
    put(t, "json_stage1_masks flags", 0, uint64_t(flags));
    put(t, "json_stage1_masks count", 0, n);
    for (uint64_t b = 0; b <= nblocks; b++) {
      const tdr_json_block &k = blocks[b];
      put(t, "json_stage1_masks quote (block in index)", b, k.quote);
      put(t, "json_stage1_masks backslash (block in index)", b, k.backslash);
      put(t, "json_stage1_masks operator (block in index)", b, k.operator_);
      put(t, "json_stage1_masks control (block in index)", b, k.control);
      put(t, "json_stage1_masks structural (block in index)", b, k.structural);
    }
  }
  return t;
}

// ---------------------------------------------------------------------------
// The tables under test

struct Table {
  const char *name;
  const tdr_text_ops *ops;
};

bool cpu_runs_vector_table() { return tdr_cpu_avx2_ok(tdr_cpu_detect(&tdr_cpu_probe_hw)); }

const char kNoVector[] =
    "this CPU (or its operating system) lacks AVX2, BMI1 or POPCNT: the vector "
    "kernel table cannot run here and is not tested";

struct Checker {
  const tdr_text_ops *ops;
  std::mt19937_64 &rng;
  std::string where;
  int failures = 0;

  void compare(const Transcript &got, const Transcript &want, const char *against) {
    if (failures > 20) return;
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
      if (got[i].value == want[i].value && got[i].index == want[i].index) continue;
      failures++;
      ADD_FAILURE() << got[i].what << " [" << got[i].index << "] at " << where << ": got "
                    << int64_t(got[i].value) << ", " << against << " gives "
                    << int64_t(want[i].value);
      return; // the first difference of an input says enough
    }
    if (got.size() != want.size()) {
      failures++;
      ADD_FAILURE() << "transcript of " << got.size() << " entries, " << against << " gives "
                    << want.size() << ", at " << where;
    }
  }

  // The table against the references and, for the vector table, against the
  // portable one as well.
  void all(const uint8_t *d, uint64_t len, const Args &a) {
    const Transcript got = run(ops, d, len, a);
    compare(got, run(&kReference, d, len, a), "the reference");
    if (ops != &tdr_text_kernels_scalar)
      compare(got, run(&tdr_text_kernels_scalar, d, len, a), "the portable table");
  }

  void all(const uint8_t *d, uint64_t len, uint8_t hit, uint64_t focus = UINT64_MAX) {
    all(d, len, draw(rng, d, len, hit, focus));
  }
};

class KernelTable : public ::testing::TestWithParam<Table> {
protected:
  void SetUp() override {
    if (GetParam().ops != &tdr_text_kernels_scalar && !cpu_runs_vector_table())
      GTEST_SKIP() << kNoVector;
  }
};

TEST_P(KernelTable, MatchesReferenceAtEveryAlignment) {
  std::mt19937_64 rng(12345);
  Checker check{GetParam().ops, rng, {}};
  std::vector<uint8_t> region(64 + 300 + 64);
  for (int round = 0; round < fuzz_rounds(); round++) {
    for (size_t align = 0; align < 64; align++) {
      for (size_t len = 0; len <= 300; len++) {
        uint8_t *d = region.data() + align;
        const uint8_t hit = pick(rng);
        fill(rng, d, len, hit);
        check.where = "align " + std::to_string(align) + " len " + std::to_string(len);
        check.all(d, len, hit);
      }
    }
  }
}

// One byte or a short pattern planted at every position near the block
// edges, on quiet backgrounds, with the buffer ending at a guard page (so a
// hit in the last byte sits right before it). The patterns straddle the
// edges: an escape and its quote, a quote pair, CR LF, a find3 triple.
TEST_P(KernelTable, PlantedHitsAtBlockEdges) {
  std::mt19937_64 rng(31);
  Checker check{GetParam().ops, rng, {}};
  GuardedRegion region(4096);
  std::vector<std::string> patterns;
  for (uint8_t c : kAlphabet)
    if (c != 'a' && c != ' ') patterns.push_back(std::string(1, char(c)));
  for (const char *p : {"\\\"", "\\\\\"", "''", "'''", "\"\"", "\r\n", "abc", ": ", " #",
                        "\xC2\x85", "\xE2\x80\xA8"})
    patterns.push_back(p);
  const size_t lengths[] = {1,  2,  3,  4,  7,  8,  9,  15,  16,  17,  31,  32,  33,  34, 35,
                            63, 64, 65, 66, 95, 96, 97, 127, 128, 129, 130, 161, 200, 300};
  for (size_t len : lengths) {
    std::vector<size_t> at = {0,  1,  2,  14, 15, 16, 17, 29, 30,  31,  32,  33, 34,
                              61, 62, 63, 64, 65, 66, 95, 96, 127, 128, 129, 130};
    for (size_t back = 1; back <= 3 && back <= len; back++) at.push_back(len - back);
    for (size_t pi = 0; pi < patterns.size(); pi++) {
      const std::string &p = patterns[pi];
      const uint8_t bg = pi % 2 ? 'a' : ' ';
      for (size_t pos : at) {
        if (pos >= len) continue;
        uint8_t *d = region.tail(len);
        std::memset(d, bg, len);
        for (size_t k = 0; k < p.size() && pos + k < len; k++) d[pos + k] = uint8_t(p[k]);
        check.where = "pattern " + std::to_string(pi) + " at " + std::to_string(pos) +
                      " len " + std::to_string(len);
        check.all(d, len, uint8_t(p[0]), pos);
        if (check.failures > 20) return;
      }
    }
  }
}

// Every buffer ends exactly at an inaccessible page, and once more starts
// right after one: a read past len or before data faults.
TEST_P(KernelTable, NeverReadsOutsideTheBuffer) {
  std::mt19937_64 rng(777);
  Checker check{GetParam().ops, rng, {}};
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
      check.where = std::string(d == region.head() ? "head" : "tail") + " len " +
                    std::to_string(len);
      check.all(d, len, hit);
    }
  }
  // Runs of one byte up to the guard: line without a break, string without
  // its closing quote, a trailing backslash or quote pair.
  for (size_t len : {1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 127, 128, 129, 200, 4096}) {
    for (uint8_t fillc :
         {uint8_t(' '), uint8_t('a'), uint8_t('\\'), uint8_t('\''), uint8_t('"')}) {
      for (uint8_t *d : {region.tail(len), region.head()}) {
        std::memset(d, fillc, len);
        check.where = "run of " + std::to_string(fillc) + " len " + std::to_string(len);
        check.all(d, len, fillc);
      }
    }
  }
}

// Counts are accumulated in byte lanes and folded every few thousand bytes;
// long, dense buffers check that no lane overflows and nothing is lost at a
// fold.
TEST_P(KernelTable, CountsStayExactOverLongDenseBuffers) {
  const tdr_text_ops *ops = GetParam().ops;
  for (size_t len : {2039, 2040, 2041, 2048, 4080, 4096, 8159, 8160, 8161, 70001}) {
    for (int dense = 0; dense < 2; dense++) {
      std::vector<uint8_t> d(len, ',');
      for (size_t i = 0; i < len; i += dense ? 1 : 7) d[i] = '\n';
      d[len - 1] = '-';
      const uint64_t want_comma = ref::count(d.data(), len, ',');
      const uint64_t want_nl = ref::count(d.data(), len, '\n');
      EXPECT_EQ(ops->count_char(d.data(), len, ','), want_comma) << len;
      EXPECT_EQ(ops->count_char(d.data(), len, '\n'), want_nl) << len;
      uint64_t a = 0, b = 0, c = 0;
      ops->count3(d.data(), len, ',', '\n', '-', &a, &b, &c);
      EXPECT_EQ(a, want_comma) << len;
      EXPECT_EQ(b, want_nl) << len;
      EXPECT_EQ(c, 1u) << len;
      std::vector<uint8_t> copy(len);
      a = b = c = 0;
      ops->copy_count3(copy.data(), d.data(), len, ',', '\n', '-', &a, &b, &c);
      EXPECT_EQ(copy, d) << len;
      EXPECT_EQ(b, want_nl) << len;
      tdr_scan_stats s;
      ops->scan_stats(d.data(), len, &s);
      EXPECT_EQ(s.commas, want_comma) << len;
      EXPECT_EQ(s.newlines, want_nl) << len;
      EXPECT_EQ(s.dashes, 1u) << len;
    }
  }
}

// The capped line-facts routine is not a slot but both tables rely on it;
// check it with caps around word and cap boundaries.
TEST(LineFactsCapped, MatchesReferenceAroundTheCap) {
  std::mt19937_64 rng(4711);
  std::vector<uint8_t> buf(300);
  for (size_t len = 0; len <= 300; len++) {
    fill(rng, buf.data(), len, '\n');
    const uint8_t *d = buf.data();
    const uint64_t caps[] = {0, 1, 7, 8, 9, 127, 128, 129, rng() % (len + 2), UINT64_MAX};
    for (uint64_t pos : {uint64_t(0), rng() % (len + 1), uint64_t(len)}) {
      for (uint64_t cap : caps) {
        tdr_line_facts got{9, 9, 9, 9}, want{9, 9, 9, 9};
        const int r = tdr_text_line_facts_capped(d, len, pos, cap, &got);
        ASSERT_EQ(r, ref::line_facts_capped(d, len, pos, cap, &want))
            << "len " << len << " pos " << pos << " cap " << cap;
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0)
            << "len " << len << " pos " << pos << " cap " << cap;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, KernelTable,
                         ::testing::Values(Table{"portable", &tdr_text_kernels_scalar},
                                           Table{"avx2", &tdr_text_kernels_avx2}),
                         [](const ::testing::TestParamInfo<Table> &p) {
                           return std::string(p.param.name);
                         });

} // namespace
