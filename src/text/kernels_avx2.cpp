// The 256-bit vector kernels and the vector kernel table.
//
// Every function here is compiled for AVX2 through a target attribute
// rather than a file-wide flag, and everything this file defines besides the
// kernels and the table has internal linkage. So no code built for
// AVX2 can be merged into a portable caller (as a shared inline function
// emitted by this file could be), and the portable code paths stay runnable
// on any x86-64. The table is only ever chosen when tdr_cpu_avx2_ok() says
// AVX2, BMI1 and POPCNT are usable (text_dispatch.cpp); the bit arithmetic
// below compiles to TZCNT, BLSR and POPCNT.
//
// Results and outputs are exactly those of the portable kernels. The data is
// walked in 32-byte blocks: a block is classified with byte compares and
// nibble lookups, and the classification is reduced to a 32-bit mask (bit k
// for byte k) that is consumed with trailing-zero counts and population
// counts. No load ever touches a byte outside [data, data + len):
//
//  - whole blocks are loaded only while 32 bytes remain;
//  - the last 1-31 bytes of a buffer of at least 32 are covered by the block
//    that ends exactly at len, with the mask shifted right so that its bits
//    start at the first byte not yet seen (searches need no shift: the bytes
//    seen twice held no hit);
//  - a buffer shorter than 32 is covered by two overlapping loads of 16, 8
//    or 4 bytes (one from each end; their masks are OR-ed at the right
//    positions, which is exact for searches and counts alike because a bit
//    position stands for one byte offset), or by up to three bytes gathered
//    into a register;
//  - stage 1 walks 64-byte blocks (two loads each) the same way; a text
//    shorter than 64 bytes is copied into a zeroed block first.
//
// The portable routines do the rest where they are as good: the tail of
// scan_stats, find3 and json_chunk on short texts, stop sets without nibble
// tables, and the 128-byte first pass of line_facts, which settles almost
// every line. Nothing allocates; no kernel keeps state.
#include <immintrin.h>

#include <cstring>

#include "tandrel.h"
#include "text/stopset_build.h"
#include "text/utf8_classes.h"
#include "text/text_ops.h"

#define TDR_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace {

// ---------------------------------------------------------------------------
// Vector helpers. Each operation exists for 256-bit blocks and for the
// 128-bit vectors of the short-buffer path, so one predicate serves both.

TDR_AVX2 inline __m256i ld(const uint8_t *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
TDR_AVX2 inline void st(uint8_t *p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
TDR_AVX2 inline __m128i ld16(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
TDR_AVX2 inline __m128i ld8(const uint8_t *p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
TDR_AVX2 inline __m128i ld4(const uint8_t *p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return _mm_cvtsi32_si128(w);
}
TDR_AVX2 inline __m256i splat(int byte) { return _mm256_set1_epi8(char(uint8_t(byte))); }
// A 16-byte table in both 128-bit lanes (byte shuffles look up per lane).
TDR_AVX2 inline __m256i table16(const uint8_t *t) {
  return _mm256_broadcastsi128_si256(ld16(t));
}

TDR_AVX2 inline uint32_t bits(__m256i v) { return uint32_t(_mm256_movemask_epi8(v)); }
TDR_AVX2 inline uint32_t bits(__m128i v) { return uint32_t(_mm_movemask_epi8(v)); }

// A broadcast constant at the width of v (its low lane for 128 bits).
TDR_AVX2 inline __m256i half(__m256i c, __m256i) { return c; }
TDR_AVX2 inline __m128i half(__m256i c, __m128i) { return _mm256_castsi256_si128(c); }

TDR_AVX2 inline __m256i veq(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(a, b); }
TDR_AVX2 inline __m128i veq(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
TDR_AVX2 inline __m256i vor(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
TDR_AVX2 inline __m128i vor(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
TDR_AVX2 inline __m256i vand(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
TDR_AVX2 inline __m128i vand(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
TDR_AVX2 inline __m256i vmax(__m256i a, __m256i b) { return _mm256_max_epu8(a, b); }
TDR_AVX2 inline __m128i vmax(__m128i a, __m128i b) { return _mm_max_epu8(a, b); }
TDR_AVX2 inline __m256i vadd(__m256i a, __m256i b) { return _mm256_add_epi8(a, b); }
TDR_AVX2 inline __m128i vadd(__m128i a, __m128i b) { return _mm_add_epi8(a, b); }
TDR_AVX2 inline __m256i vgt(__m256i a, __m256i b) { return _mm256_cmpgt_epi8(a, b); }
TDR_AVX2 inline __m128i vgt(__m128i a, __m128i b) { return _mm_cmpgt_epi8(a, b); }
TDR_AVX2 inline __m256i vshuf(__m256i t, __m256i i) { return _mm256_shuffle_epi8(t, i); }
TDR_AVX2 inline __m128i vshuf(__m128i t, __m128i i) { return _mm_shuffle_epi8(t, i); }
// Each byte's high nibble in its low four bits. The 16-bit shift pulls the
// neighbouring byte's low bits into bits 4-7, so callers mask with 0x0F.
TDR_AVX2 inline __m256i vsrl4(__m256i v) { return _mm256_srli_epi16(v, 4); }
TDR_AVX2 inline __m128i vsrl4(__m128i v) { return _mm_srli_epi16(v, 4); }
// Bytes that are 0x00-0x1F: unsigned max with 0x1F leaves exactly those at 0x1F.
template <class V> TDR_AVX2 inline V below20(V v, __m256i c1f) {
  const V k = half(c1f, v);
  return veq(vmax(v, k), k);
}

// ---------------------------------------------------------------------------
// Predicates. mask(v) marks bit k when byte k of v is a hit. A predicate
// built on a complement (find_not, stop sets, the gate) sets bits for the
// lanes beyond a short load too; the short-buffer path masks those off.

struct EqByte {
  __m256i b;
  template <class V> TDR_AVX2 uint32_t mask(V v) const { return bits(veq(v, half(b, v))); }
};

struct NeByte {
  __m256i b;
  template <class V> TDR_AVX2 uint32_t mask(V v) const { return ~bits(veq(v, half(b, v))); }
};

struct EqEither {
  __m256i a, b;
  template <class V> TDR_AVX2 uint32_t mask(V v) const {
    return bits(vor(veq(v, half(a, v)), veq(v, half(b, v))));
  }
};

// '"', backslash or below 0x20 (unsigned).
struct Qbc {
  __m256i quote, backslash, c1f;
  template <class V> TDR_AVX2 uint32_t mask(V v) const {
    return bits(vor(vor(veq(v, half(quote, v)), veq(v, half(backslash, v))), below20(v, c1f)));
  }
};

// TAB, LF and CR through one byte shuffle: the table holds each of them at
// its own index and 0xFF elsewhere, so v equals table[v & 15] exactly for
// those three (a byte with bit 7 set looks up 0, which it never equals; no
// byte below 0x80 equals 0xFF).
constexpr uint8_t kTabLfCr[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0x09, 0x0A, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF};

// The gate: a byte passes when it is 0x20-0x7E or TAB, LF, CR. Adding 1
// maps 0x20-0x7E to 0x21-0x7F, the only bytes then above 0x20 as signed
// values (0x7F becomes 0x80 and everything from 0x80 up wraps negative or to
// zero). This is the signed "below 0x20" test of the block step, with 0x7F
// folded in.
struct Gate {
  __m256i one, c20, tab_lf_cr;
  template <class V> TDR_AVX2 V good(V v) const {
    const V printable = vgt(vadd(v, half(one, v)), half(c20, v));
    const V allowed = veq(v, vshuf(half(tab_lf_cr, v), v));
    return vor(printable, allowed);
  }
  template <class V> TDR_AVX2 uint32_t mask(V v) const { return ~bits(good(v)); }
};

// Stop-set membership through the nibble tables of G groups (1 or 2). Both
// nibbles are masked to four bits before the shuffle: a shuffle index with
// bit 7 set yields 0, so an unmasked low nibble would drop every byte from
// 0x80 up (the 0xC2/0xE2 set would never match), and the high nibble carries
// the neighbouring byte's bits after the 16-bit shift.
template <int G> struct Stops {
  __m256i lo[G], hi[G], low4;
  TDR_AVX2 explicit Stops(const tdr_stopset *set) : low4(splat(0x0F)) {
    for (int g = 0; g < G; g++) {
      lo[g] = table16(set->lo[g]);
      hi[g] = table16(set->hi[g]);
    }
  }
  template <class V> TDR_AVX2 uint32_t mask(V v) const {
    const V l = vand(v, half(low4, v));
    const V h = vand(vsrl4(v), half(low4, v));
    V c = vand(vshuf(half(lo[0], v), l), vshuf(half(hi[0], v), h));
    if constexpr (G == 2) c = vor(c, vand(vshuf(half(lo[1], v), l), vshuf(half(hi[1], v), h)));
    return ~bits(veq(c, half(_mm256_setzero_si256(), v)));
  }
};

// ---------------------------------------------------------------------------
// Masks over a buffer

template <class P> TDR_AVX2 inline uint32_t mask32(const P &pr, const uint8_t *p) {
  return pr.mask(ld(p));
}

// The mask of a whole buffer of n < 32 bytes, bits at and above n clear.
template <class P>
TDR_AVX2 inline uint32_t mask_small(const P &pr, const uint8_t *p, uint64_t n) {
  if (n >= 16) {
    const uint32_t a = pr.mask(ld16(p)) & 0xFFFF, b = pr.mask(ld16(p + n - 16)) & 0xFFFF;
    return a | (b << (n - 16));
  }
  if (n >= 8) {
    const uint32_t a = pr.mask(ld8(p)) & 0xFF, b = pr.mask(ld8(p + n - 8)) & 0xFF;
    return a | (b << (n - 8));
  }
  if (n >= 4) {
    const uint32_t a = pr.mask(ld4(p)) & 0xF, b = pr.mask(ld4(p + n - 4)) & 0xF;
    return a | (b << (n - 4));
  }
  uint32_t w = 0;
  for (unsigned k = 0; k < n; k++) w |= uint32_t(p[k]) << (8 * k);
  return pr.mask(_mm_cvtsi32_si128(int(w))) & ((1u << n) - 1);
}

// The mask of bytes [i, min(i + 32, len)) with bit 0 for byte i; i < len.
template <class P>
TDR_AVX2 inline uint32_t mask_at(const P &pr, const uint8_t *p, uint64_t len, uint64_t i) {
  const uint64_t rest = len - i;
  if (rest >= 32) return mask32(pr, p + i);
  if (len >= 32) return mask32(pr, p + len - 32) >> (32 - rest);
  return mask_small(pr, p, len) >> i;
}

// Offset of the first hit, or -1. Two blocks per round trip of the branch.
template <class P>
TDR_AVX2 inline int64_t first_hit(const P &pr, const uint8_t *p, uint64_t len) {
  if (len < 32) {
    const uint32_t m = mask_small(pr, p, len);
    return m ? int64_t(__builtin_ctz(m)) : -1;
  }
  uint64_t i = 0;
  for (; i + 64 <= len; i += 64) {
    const uint64_t m = mask32(pr, p + i) | uint64_t(mask32(pr, p + i + 32)) << 32;
    if (m) return int64_t(i + uint64_t(__builtin_ctzll(m)));
  }
  if (i + 32 <= len) {
    const uint32_t m = mask32(pr, p + i);
    if (m) return int64_t(i + __builtin_ctz(m));
    i += 32;
  }
  if (i < len) {
    const uint32_t m = mask32(pr, p + len - 32);
    if (m) return int64_t(len - 32 + __builtin_ctz(m));
  }
  return -1;
}

// find3: bit k marks a match of b0 b1 b2 starting at p + k (reads p[0..34)).
TDR_AVX2 inline uint32_t triple_starts(const uint8_t *p, __m256i v0, __m256i v1, __m256i v2) {
  return bits(vand(vand(veq(ld(p), v0), veq(ld(p + 1), v1)), veq(ld(p + 2), v2)));
}

// ---------------------------------------------------------------------------
// Counting. Equality results (0xFF per hit lane) are subtracted from byte
// lanes, which therefore count up to 255 blocks before they are folded with
// a sum of absolute differences against zero; the last partial block is
// counted from its mask.

constexpr uint64_t kRoundBlocks = 255;

TDR_AVX2 inline uint64_t lane_sum(__m256i acc) {
  const __m256i s = _mm256_sad_epu8(acc, _mm256_setzero_si256());
  const __m128i t = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
  return uint64_t(_mm_cvtsi128_si64(t)) + uint64_t(_mm_extract_epi64(t, 1));
}

// Blocks of the next round: at most 255, and only whole blocks.
inline uint64_t round_blocks(uint64_t len, uint64_t i) {
  const uint64_t n = (len - i) / 32;
  return n < kRoundBlocks ? n : kRoundBlocks;
}

// Counts of three bytes over data[0..len); when dst is not null every block
// is also stored there (copy_count3).
TDR_AVX2 inline void count3_into(uint8_t *dst, const uint8_t *src, uint64_t len, int b0,
                                 int b1, int b2, uint64_t *out0, uint64_t *out1,
                                 uint64_t *out2) {
  const EqByte e0{splat(b0)}, e1{splat(b1)}, e2{splat(b2)};
  if (len < 32) {
    if (dst && len) std::memcpy(dst, src, len);
    *out0 = uint64_t(__builtin_popcount(mask_small(e0, src, len)));
    *out1 = uint64_t(__builtin_popcount(mask_small(e1, src, len)));
    *out2 = uint64_t(__builtin_popcount(mask_small(e2, src, len)));
    return;
  }
  uint64_t n0 = 0, n1 = 0, n2 = 0, i = 0;
  while (len - i >= 32) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0;
    for (uint64_t k = round_blocks(len, i); k; k--, i += 32) {
      const __m256i v = ld(src + i);
      if (dst) st(dst + i, v);
      a0 = _mm256_sub_epi8(a0, veq(v, e0.b));
      a1 = _mm256_sub_epi8(a1, veq(v, e1.b));
      a2 = _mm256_sub_epi8(a2, veq(v, e2.b));
    }
    n0 += lane_sum(a0);
    n1 += lane_sum(a1);
    n2 += lane_sum(a2);
  }
  if (i < len) {
    // The block ending at len; its first bytes were counted already. A copy
    // stores them again with the same values, all inside dst[0..len).
    const __m256i v = ld(src + len - 32);
    if (dst) st(dst + len - 32, v);
    const unsigned drop = unsigned(32 - (len - i));
    n0 += uint64_t(__builtin_popcount(e0.mask(v) >> drop));
    n1 += uint64_t(__builtin_popcount(e1.mask(v) >> drop));
    n2 += uint64_t(__builtin_popcount(e2.mask(v) >> drop));
  }
  *out0 = n0;
  *out1 = n1;
  *out2 = n2;
}

// scan_stats counts ten bytes in byte lanes. Ten counters and their ten
// constants do not fit in sixteen vector registers, and a counter spilled to
// memory puts a store and a reload on its dependency chain in every block,
// so each round of at most 255 blocks (8160 bytes, still in L1 when the
// second pass reads them) is walked twice with five counters per pass. The
// first pass also ORs the bytes together (their sign bits give has_high);
// the second collects the control bytes (0x00-0x1F other than TAB, LF and
// CR, and 0x7F).
constexpr char kCountedFirst[5] = {'\n', ',', '-', ':', '['};
constexpr char kCountedSecond[5] = {'{', '"', '\'', '|', '&'};

template <bool kControl>
TDR_AVX2 inline void stats_pass(const uint8_t *p, uint64_t blocks, const char (&counted)[5],
                                uint64_t *n, __m256i &flag) {
  const __m256i k0 = splat(counted[0]), k1 = splat(counted[1]), k2 = splat(counted[2]),
                k3 = splat(counted[3]), k4 = splat(counted[4]);
  const __m256i c1f = splat(0x1F), del = splat(0x7F), tab_lf_cr = table16(kTabLfCr);
  __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, f = flag;
  for (; blocks; blocks--, p += 32) {
    const __m256i v = ld(p);
    a0 = _mm256_sub_epi8(a0, veq(v, k0));
    a1 = _mm256_sub_epi8(a1, veq(v, k1));
    a2 = _mm256_sub_epi8(a2, veq(v, k2));
    a3 = _mm256_sub_epi8(a3, veq(v, k3));
    a4 = _mm256_sub_epi8(a4, veq(v, k4));
    if constexpr (kControl) {
      const __m256i allowed = veq(v, vshuf(tab_lf_cr, v));
      f = vor(f, vor(_mm256_andnot_si256(allowed, below20(v, c1f)), veq(v, del)));
    } else {
      f = vor(f, v);
    }
  }
  n[0] += lane_sum(a0);
  n[1] += lane_sum(a1);
  n[2] += lane_sum(a2);
  n[3] += lane_sum(a3);
  n[4] += lane_sum(a4);
  flag = f;
}

// ---------------------------------------------------------------------------
// Quoted runs. The scan position i is never inside an escape: each round
// takes the mask of the interesting bytes from i on and handles them in
// order; an escape or a quote pair that reaches past the window moves the
// next window's start beyond it.

TDR_AVX2 inline int64_t scan_double(const uint8_t *p, uint64_t len, int *flag) {
  const EqEither pr{splat('"'), splat('\\')};
  uint64_t i = 0;
  while (i < len) {
    uint64_t m = mask_at(pr, p, len, i);
    uint64_t next = i + 32;
    while (m) {
      const unsigned k = unsigned(__builtin_ctzll(m));
      if (p[i + k] == '"') return int64_t(i + k);
      *flag = 1; // a backslash: pass over the byte after it
      if (k + 2 >= 32) {
        next = i + k + 2; // possibly past len: the escape ran over the end
        break;
      }
      m &= ~uint64_t(0) << (k + 2);
    }
    i = next;
  }
  return -1;
}

TDR_AVX2 inline int64_t scan_single(const uint8_t *p, uint64_t len, int *flag) {
  const EqByte pr{splat('\'')};
  uint64_t i = 0;
  while (i < len) {
    uint64_t m = mask_at(pr, p, len, i);
    uint64_t next = i + 32;
    while (m) {
      const unsigned k = unsigned(__builtin_ctzll(m));
      const uint64_t j = i + k;
      if (j + 1 >= len || p[j + 1] != '\'') return int64_t(j);
      *flag = 1; // '' stands for one quote: pass over the pair
      if (k + 2 >= 32) {
        next = j + 2;
        break;
      }
      m &= ~uint64_t(0) << (k + 2);
    }
    i = next;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// JSON classification. Operators are found with the nibble tables of a stop
// set built from their list at compile time.

constexpr uint8_t kJsonOperators[] = {',', ':', '[', ']', '{', '}'};
constexpr tdr_stopset kJsonOps = tdr_stopset_make(kJsonOperators, 1);

struct JsonClasses {
  __m256i quote, backslash, c1f;
  Stops<1> ops;
  TDR_AVX2 JsonClasses()
      : quote(splat('"')), backslash(splat('\\')), c1f(splat(0x1F)), ops(&kJsonOps) {}
};

struct RawMasks {
  uint64_t quote, backslash, op, control;
};

inline uint64_t join(uint32_t lo, uint32_t hi) { return uint64_t(lo) | uint64_t(hi) << 32; }

TDR_AVX2 inline RawMasks classify64(const JsonClasses &k, const uint8_t *p) {
  const __m256i a = ld(p), b = ld(p + 32);
  return RawMasks{join(bits(veq(a, k.quote)), bits(veq(b, k.quote))),
                  join(bits(veq(a, k.backslash)), bits(veq(b, k.backslash))),
                  join(k.ops.mask(a), k.ops.mask(b)),
                  join(bits(below20(a, k.c1f)), bits(below20(b, k.c1f)))};
}

// The raw masks of the last n < 64 bytes of a text, starting at p. When the
// text holds 64 bytes the block that ends at its end is classified and
// shifted down; a shorter text is copied into a zeroed block first (the
// zero padding classifies as control and is masked off).
TDR_AVX2 inline RawMasks classify_tail(const JsonClasses &k, const uint8_t *data, uint64_t len,
                                       const uint8_t *p, unsigned n) {
  RawMasks m;
  if (len >= 64) {
    m = classify64(k, data + len - 64);
    const unsigned drop = 64 - n;
    m.quote >>= drop;
    m.backslash >>= drop;
    m.op >>= drop;
    m.control >>= drop;
  } else {
    alignas(32) uint8_t block[64] = {};
    std::memcpy(block, p, n);
    m = classify64(k, block);
    const uint64_t valid = (uint64_t(1) << n) - 1;
    m.quote &= valid;
    m.backslash &= valid;
    m.op &= valid;
    m.control &= valid;
  }
  return m;
}

// The carried state and per-block step of stage 1: the same arithmetic as
// the portable form (json_stage1_scalar.cpp explains it), kept here as a
// copy so that no code compiled for AVX2 is shared with portable callers.
// The differential tests hold the two to the same results.
struct Stage1 {
  uint64_t escaped = 0;
  uint64_t in_string = 0;
  int flags = 0;

  TDR_AVX2 uint64_t step(const RawMasks &m) {
    constexpr uint64_t even = 0x5555555555555555ull;
    const uint64_t bs = m.backslash & ~escaped;
    const uint64_t follows = (bs << 1) | escaped;
    const uint64_t odd_starts = bs & ~even & ~follows;
    uint64_t sum;
    const bool carry = __builtin_add_overflow(odd_starts, bs, &sum);
    const uint64_t escaped_mask = (even ^ (sum << 1)) & follows;
    escaped = carry;

    const uint64_t quotes = m.quote & ~escaped_mask;
    uint64_t inside = quotes;
    inside ^= inside << 1;
    inside ^= inside << 2;
    inside ^= inside << 4;
    inside ^= inside << 8;
    inside ^= inside << 16;
    inside ^= inside << 32;
    inside ^= in_string;
    in_string = uint64_t(int64_t(inside) >> 63);

    if (m.backslash) flags |= 2;
    if (m.control & inside) flags |= 1;
    return (m.op & ~inside) | (quotes & inside);
  }
};

} // namespace

// ---------------------------------------------------------------------------
// The kernels

TDR_AVX2 int64_t tdr_avx2_find(const uint8_t *data, uint64_t len, int byte) {
  return first_hit(EqByte{splat(byte)}, data, len);
}

TDR_AVX2 int tdr_avx2_contains(const uint8_t *data, uint64_t len, int byte) {
  return first_hit(EqByte{splat(byte)}, data, len) >= 0;
}

TDR_AVX2 int64_t tdr_avx2_find_not(const uint8_t *data, uint64_t len, int byte) {
  return first_hit(NeByte{splat(byte)}, data, len);
}

TDR_AVX2 int64_t tdr_avx2_find3(const uint8_t *data, uint64_t len, int b0, int b1, int b2) {
  // Three loads one byte apart, compared against the three bytes and ANDed,
  // mark whole matches: bit k for a match starting at i + k. A block of
  // starts [i, i + 32) reads up to i + 34, so short texts go portable.
  if (len < 34) return tdr_text_find3_scalar(data, len, b0, b1, b2);
  const __m256i v0 = splat(b0), v1 = splat(b1), v2 = splat(b2);
  uint64_t i = 0;
  for (; i + 34 <= len; i += 32) {
    const uint32_t m = triple_starts(data + i, v0, v1, v2);
    if (m) return int64_t(i + __builtin_ctz(m));
  }
  // Starts i .. len - 3 remain: take the block of starts that ends at len - 3
  // (its earlier starts were tested already and did not match).
  if (i + 2 < len) {
    const uint32_t m = triple_starts(data + len - 34, v0, v1, v2);
    if (m) return int64_t(len - 34 + __builtin_ctz(m));
  }
  return -1;
}

TDR_AVX2 uint64_t tdr_avx2_count(const uint8_t *data, uint64_t len, int byte) {
  const EqByte e{splat(byte)};
  if (len < 32) return uint64_t(__builtin_popcount(mask_small(e, data, len)));
  uint64_t total = 0, i = 0;
  while (len - i >= 32) {
    __m256i acc = _mm256_setzero_si256();
    for (uint64_t k = round_blocks(len, i); k; k--, i += 32)
      acc = _mm256_sub_epi8(acc, veq(ld(data + i), e.b));
    total += lane_sum(acc);
  }
  if (i < len)
    total += uint64_t(__builtin_popcount(mask32(e, data + len - 32) >> (32 - (len - i))));
  return total;
}

TDR_AVX2 void tdr_avx2_count3(const uint8_t *data, uint64_t len, int b0, int b1, int b2,
                              uint64_t *out0, uint64_t *out1, uint64_t *out2) {
  count3_into(nullptr, data, len, b0, b1, b2, out0, out1, out2);
}

TDR_AVX2 void tdr_avx2_copy_count3(uint8_t *dst, const uint8_t *src, uint64_t len, int b0,
                                   int b1, int b2, uint64_t *out0, uint64_t *out1,
                                   uint64_t *out2) {
  count3_into(dst, src, len, b0, b1, b2, out0, out1, out2);
}

TDR_AVX2 int64_t tdr_avx2_stopset_find(const tdr_stopset *set, const uint8_t *data,
                                       uint64_t len) {
  if (set->stop_groups == 1) return first_hit(Stops<1>(set), data, len);
  if (set->stop_groups == 2) return first_hit(Stops<2>(set), data, len);
  return tdr_text_stopset_find_scalar(set, data, len); // bitmap only
}

TDR_AVX2 int64_t tdr_avx2_quote_scan(const uint8_t *data, uint64_t len, int quote,
                                     int *out_flag) {
  int flag = 0;
  int64_t result;
  if (uint8_t(quote) == '"')
    result = scan_double(data, len, &flag);
  else if (uint8_t(quote) == '\'')
    result = scan_single(data, len, &flag);
  else
    result = first_hit(EqByte{splat(quote)}, data, len);
  if (out_flag) *out_flag = flag;
  return result;
}

TDR_AVX2 void tdr_avx2_scan_stats(const uint8_t *data, uint64_t len, tdr_scan_stats *out) {
  tdr_scan_stats s{};
  if (data == nullptr) len = 0;
  uint64_t i = 0;
  if (len >= 32) {
    uint64_t n[10] = {};
    __m256i high = _mm256_setzero_si256(), control = high;
    while (len - i >= 32) {
      const uint64_t blocks = round_blocks(len, i);
      stats_pass<false>(data + i, blocks, kCountedFirst, n, high);
      stats_pass<true>(data + i, blocks, kCountedSecond, n + 5, control);
      i += 32 * blocks;
    }
    s.newlines = n[0];
    s.commas = n[1];
    s.dashes = n[2];
    s.colons = n[3];
    s.brackets = n[4];
    s.braces = n[5];
    s.double_quotes = n[6];
    s.single_quotes = n[7];
    s.pipes = n[8];
    s.ampersands = n[9];
    s.has_high = bits(high) != 0;
    s.has_control = bits(control) != 0;
  }
  if (i < len) {
    // The last 1-31 bytes (or a short text) by the portable kernel.
    tdr_scan_stats t;
    tdr_text_scan_stats_scalar(data + i, len - i, &t);
    s.newlines += t.newlines;
    s.commas += t.commas;
    s.dashes += t.dashes;
    s.colons += t.colons;
    s.brackets += t.brackets;
    s.braces += t.braces;
    s.double_quotes += t.double_quotes;
    s.single_quotes += t.single_quotes;
    s.pipes += t.pipes;
    s.ampersands += t.ampersands;
    s.has_high |= t.has_high;
    s.has_control |= t.has_control;
  }
  *out = s;
}

TDR_AVX2 int64_t tdr_avx2_qbc_find(const uint8_t *data, uint64_t len) {
  return first_hit(Qbc{splat('"'), splat('\\'), splat(0x1F)}, data, len);
}

TDR_AVX2 int tdr_avx2_gate_scan(const uint8_t *data, uint64_t len) {
  const Gate g{splat(1), splat(0x20), table16(kTabLfCr)};
  if (len < 32) return mask_small(g, data, len) != 0;
  // Whole inputs are almost always clean: AND the pass marks of four blocks
  // and test once per 128 bytes.
  uint64_t i = 0;
  for (; i + 128 <= len; i += 128) {
    const __m256i ok = vand(vand(g.good(ld(data + i)), g.good(ld(data + i + 32))),
                            vand(g.good(ld(data + i + 64)), g.good(ld(data + i + 96))));
    if (bits(ok) != 0xFFFFFFFFu) return 1;
  }
  for (; i + 32 <= len; i += 32)
    if (mask32(g, data + i)) return 1;
  if (i < len && mask32(g, data + len - 32)) return 1;
  return 0;
}

namespace {

// The block loop of line_facts for a line that does not end within the 32
// bytes at pos (len - pos >= 32). Kept out of line so that the one-block
// case needs no stack frame.
__attribute__((noinline)) TDR_AVX2 void line_facts_blocks(const uint8_t *data, uint64_t len,
                                                          uint64_t pos, tdr_line_facts *out) {
  // Blocks from pos, the last one ending at len; a long line is settled by
  // the block holding its break.
  const __m256i lf = splat('\n'), cr = splat('\r'), sp = splat(' '), hash = splat('#'),
                colon = splat(':');
  uint64_t line_end = len, content = UINT64_MAX, marker = UINT64_MAX;
  for (uint64_t i = pos; i < len; i += 32) {
    const uint64_t rest = len - i;
    const unsigned drop = rest >= 32 ? 0 : unsigned(32 - rest);
    const __m256i v = ld(data + (rest >= 32 ? i : len - 32));
    const uint32_t eol = bits(vor(veq(v, lf), veq(v, cr))) >> drop;
    // Bytes of the window before its first break.
    const uint32_t lim = eol ? (eol & (0u - eol)) - 1 : 0xFFFFFFFFu >> drop;
    if (content == UINT64_MAX) {
      const uint32_t c = (~bits(veq(v, sp)) >> drop) & lim;
      if (c) content = i + unsigned(__builtin_ctz(c));
    }
    // Everything before the content start is a space, so a marker found
    // from here on lies at or after it.
    if (content != UINT64_MAX && marker == UINT64_MAX) {
      const uint32_t mk = (bits(vor(veq(v, hash), veq(v, colon))) >> drop) & lim;
      if (mk) marker = i + unsigned(__builtin_ctz(mk));
    }
    if (eol) {
      line_end = i + unsigned(__builtin_ctz(eol));
      break;
    }
  }
  out->line_end = uint32_t(line_end);
  out->content_start = uint32_t(content == UINT64_MAX ? line_end : content);
  out->has_marker = marker != UINT64_MAX;
  out->marker = uint32_t(marker == UINT64_MAX ? line_end : marker);
}

} // namespace

TDR_AVX2 void tdr_avx2_line_facts(const uint8_t *data, uint64_t len, uint64_t pos,
                                  tdr_line_facts *out) {
  // Fewer than 32 bytes left: the portable pass settles it without a load
  // that could start before the buffer.
  if (pos >= len || len - pos < 32) {
    tdr_text_line_facts_capped(data, len, pos, 128, out);
    return;
  }
  // Most lines end within the 32 bytes at pos: one block settles all three
  // facts without branching on them. Bytes before the content start are
  // spaces, so the first marker bit lies at or after it.
  const __m256i v = ld(data + pos);
  const uint32_t eol = bits(vor(veq(v, splat('\n')), veq(v, splat('\r'))));
  if (!eol) {
    // A line of 32 to 63 bytes: the next block settles it, the two taken
    // as one 64-bit mask (no start over from pos).
    if (len - pos >= 64) {
      const __m256i w = ld(data + pos + 32);
      const uint64_t eol2 = bits(vor(veq(w, splat('\n')), veq(w, splat('\r'))));
      if (eol2) {
        const uint64_t lim = ((eol2 & (0 - eol2)) - 1) << 32 | 0xFFFFFFFFu;
        const uint64_t sp = bits(veq(v, splat(' '))) | uint64_t{bits(veq(w, splat(' ')))}
                                                           << 32;
        const uint64_t c = ~sp & lim;
        const uint64_t mk =
            (bits(vor(veq(v, splat('#')), veq(v, splat(':')))) |
             uint64_t{bits(vor(veq(w, splat('#')), veq(w, splat(':'))))} << 32) &
            lim;
        const uint32_t end2 = uint32_t(pos) + 32 + unsigned(__builtin_ctzll(eol2));
        out->line_end = end2;
        out->content_start = c ? uint32_t(pos) + unsigned(__builtin_ctzll(c)) : end2;
        out->has_marker = mk != 0;
        out->marker = mk ? uint32_t(pos) + unsigned(__builtin_ctzll(mk)) : end2;
        return;
      }
    }
    line_facts_blocks(data, len, pos, out);
    return;
  }
  const uint32_t lim = (eol & (0u - eol)) - 1;
  const uint32_t end = uint32_t(pos) + unsigned(__builtin_ctz(eol));
  const uint32_t c = ~bits(veq(v, splat(' '))) & lim;
  const uint32_t mk = bits(vor(veq(v, splat('#')), veq(v, splat(':')))) & lim;
  out->line_end = end;
  out->content_start = c ? uint32_t(pos) + unsigned(__builtin_ctz(c)) : end;
  out->has_marker = mk != 0;
  out->marker = mk ? uint32_t(pos) + unsigned(__builtin_ctz(mk)) : end;
}

TDR_AVX2 tdr_json_chunk *tdr_text_json_chunk_avx2(tdr_json_chunk *out, const uint8_t *data,
                                                  uint64_t len) {
  if (len < 32) return tdr_text_json_chunk_scalar(out, data, len);
  const JsonClasses k;
  const __m256i v = ld(data);
  // Scalar starts: '-', 'f', 'n', 't', and the digits, the bytes at most 9
  // above '0' (unsigned: the subtraction wraps everything below '0' high).
  const __m256i d = _mm256_sub_epi8(v, splat('0'));
  const __m256i digit = veq(_mm256_min_epu8(d, splat(9)), d);
  const __m256i start =
      vor(vor(digit, veq(v, splat('-'))),
          vor(veq(v, splat('f')), vor(veq(v, splat('n')), veq(v, splat('t')))));
  out->quote = bits(veq(v, k.quote));
  out->backslash = bits(veq(v, k.backslash));
  out->operator_ = k.ops.mask(v);
  out->scalar_start = bits(start);
  out->control = bits(below20(v, k.c1f));
  out->valid = 0xFFFFFFFFu;
  return out;
}

TDR_AVX2 int tdr_text_json_stage1_avx2(const uint8_t *data, uint64_t len, uint32_t *positions,
                                       uint64_t *count_out, int *io_flags) {
  const JsonClasses k;
  Stage1 st;
  uint64_t count = 0;
  for (uint64_t base = 0; base < len; base += 64) {
    const uint64_t n = len - base;
    uint64_t s = st.step(n >= 64 ? classify64(k, data + base)
                                 : classify_tail(k, data, len, data + base, unsigned(n)));
    // The offsets of one block are appended in one burst.
    uint32_t *to = positions + count;
    count += uint64_t(__builtin_popcountll(s));
    for (; s; s &= s - 1) *to++ = uint32_t(base + uint64_t(__builtin_ctzll(s)));
  }
  if (count_out) *count_out = count;
  if (io_flags) *io_flags |= st.flags;
  return st.in_string == 0;
}

TDR_AVX2 int tdr_text_json_stage1_masks_avx2(const uint8_t *data, uint64_t len,
                                             tdr_json_block *blocks, uint64_t *count_out,
                                             int *io_flags) {
  const JsonClasses k;
  Stage1 st;
  uint64_t count = 0;
  for (uint64_t base = 0; base < len; base += 64) {
    const uint64_t n = len - base;
    const RawMasks m = n >= 64 ? classify64(k, data + base)
                               : classify_tail(k, data, len, data + base, unsigned(n));
    tdr_json_block &b = blocks[count++];
    b.quote = m.quote;
    b.backslash = m.backslash;
    b.operator_ = m.op;
    b.control = m.control;
    b.structural = st.step(m);
  }
  if (count_out) *count_out = count;
  if (io_flags) *io_flags |= st.flags;
  return st.in_string == 0;
}

// ---------------------------------------------------------------------------
// UTF-8 well-formedness
//
// Every byte is judged together with the three before it, 32 bytes at a
// time. The pair (previous byte, this byte) is classified by three nibble
// lookups, one for each of: the high nibble of the previous byte, its low
// nibble, the high nibble of this byte. Each lookup gives a byte of error
// classes, and the pair shows an error class exactly when all three agree
// on it (their AND). The classes, and the nibbles that spell them:
//
//   kShort     a lead (C..F) followed by a non-continuation (0..7, C..F)
//   kLong      ASCII (0..7) followed by a continuation (8..B)
//   kOver2     C0 or C1 followed by a continuation
//   kOver3     E0 followed by 80..9F
//   kSurr      ED followed by A0..BF
//   kBig       F4..FF followed by 90..BF
//   kOver4Big  F0, or F5..FF, followed by 80..8F (overlong / too large;
//              one class serves both, since they share no third nibble)
//   kConts     a continuation followed by a continuation
//
// kConts is no error in the third and fourth bytes of a character, which
// are exactly the bytes two after E0..FF or three after F0..FF. Those
// positions get bit 7 from two saturating subtractions and are XOR-ed into
// the classes: a required continuation pair clears bit 7, a missing one
// (third byte not a continuation) sets it. Any bit left is an error.
//
// A block that is all ASCII has no errors of its own; it only has to know
// whether the block before ended inside a character. The text's last 0-31
// bytes are copied into a zeroed block, so a character cut by the end is
// caught as kShort on the zero that follows it. When a block shows an
// error, the portable kernel finds its offset from a character start at
// most three bytes before the block (every byte before the block passed).

namespace {

using namespace tdr_utf8cls;

TDR_AVX2 inline __m256i nibble_table(const uint8_t (&t)[16]) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t));
  return _mm256_broadcastsi128_si256(v);
}

struct Utf8Tables {
  __m256i prev_high, prev_low, cur_high, low4, third, fourth, bit7, tail_max;
  TDR_AVX2 Utf8Tables()
      : prev_high(nibble_table(kPrevHigh)), prev_low(nibble_table(kPrevLow)),
        cur_high(nibble_table(kCurHigh)), low4(_mm256_set1_epi8(0x0F)),
        third(_mm256_set1_epi8(0xE0 - 0x80)), fourth(_mm256_set1_epi8(0xF0 - 0x80)),
        bit7(_mm256_set1_epi8(char(0x80))),
        // Nonzero after a saturating subtraction exactly where the block
        // ends inside a character: a lead in the last byte, a three- or
        // four-byte lead in the second last, a four-byte lead in the third.
        tail_max(_mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                  char(0xEF), char(0xDF), char(0xBF))) {}
};

// Error bits of the 32 bytes of cur, prev being the 32 bytes before them.
TDR_AVX2 inline __m256i utf8_errors(const Utf8Tables &k, __m256i cur, __m256i prev) {
  // [prev high lane, cur low lane]: the bytes that the per-lane byte
  // alignment pulls in front of each lane.
  const __m256i before = _mm256_permute2x128_si256(prev, cur, 0x21);
  const __m256i p1 = _mm256_alignr_epi8(cur, before, 15);
  const __m256i p2 = _mm256_alignr_epi8(cur, before, 14);
  const __m256i p3 = _mm256_alignr_epi8(cur, before, 13);
  const __m256i hi1 = _mm256_and_si256(_mm256_srli_epi16(p1, 4), k.low4);
  const __m256i lo1 = _mm256_and_si256(p1, k.low4);
  const __m256i hi0 = _mm256_and_si256(_mm256_srli_epi16(cur, 4), k.low4);
  const __m256i classes =
      _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(k.prev_high, hi1),
                                        _mm256_shuffle_epi8(k.prev_low, lo1)),
                       _mm256_shuffle_epi8(k.cur_high, hi0));
  const __m256i later =
      _mm256_or_si256(_mm256_subs_epu8(p2, k.third), _mm256_subs_epu8(p3, k.fourth));
  return _mm256_xor_si256(classes, _mm256_and_si256(later, k.bit7));
}

// The offset of the first error, known to lie at or after `at` (all bytes
// before `at` passed), through the portable kernel.
int64_t utf8_locate(const uint8_t *data, uint64_t len, uint64_t at) {
  uint64_t q = at >= 3 ? at - 3 : 0;
  while (q > 0 && (data[q] & 0xC0) == 0x80) q--; // back to a character start
  const int64_t r = tdr_text_utf8_check_scalar(data + q, len - q);
  return r < 0 ? -1 : r + int64_t(q);
}

} // namespace

TDR_AVX2 int64_t tdr_avx2_utf8_check(const uint8_t *data, uint64_t len) {
  const Utf8Tables k;
  const __m256i zero = _mm256_setzero_si256();
  __m256i prev = zero, cut = zero; // cut: the block before ended inside a character
  uint64_t i = 0;
  for (; len - i >= 64; i += 64) {
    const __m256i a = ld(data + i), b = ld(data + i + 32);
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      if (!_mm256_testz_si256(cut, cut)) return utf8_locate(data, len, i);
      prev = b;
      cut = zero;
      continue;
    }
    const __m256i err = _mm256_or_si256(utf8_errors(k, a, prev), utf8_errors(k, b, a));
    if (!_mm256_testz_si256(err, err)) return utf8_locate(data, len, i);
    cut = _mm256_subs_epu8(b, k.tail_max);
    prev = b;
  }
  for (; len - i >= 32; i += 32) {
    const __m256i a = ld(data + i);
    const __m256i err = utf8_errors(k, a, prev);
    if (!_mm256_testz_si256(err, err)) return utf8_locate(data, len, i);
    prev = a;
  }
  alignas(32) uint8_t last[32] = {};
  if (len > i) std::memcpy(last, data + i, len - i);
  const __m256i err = utf8_errors(k, ld(last), prev);
  if (!_mm256_testz_si256(err, err)) return utf8_locate(data, len, i);
  return -1;
}

constinit const tdr_text_ops tdr_text_kernels_avx2 = {
    tdr_avx2_contains,
    tdr_avx2_find,
    tdr_avx2_find3,
    tdr_avx2_count,
    tdr_avx2_count3,
    tdr_avx2_copy_count3,
    tdr_avx2_find_not,
    tdr_avx2_stopset_find,
    tdr_avx2_quote_scan,
    tdr_avx2_scan_stats,
    tdr_avx2_qbc_find,
    tdr_avx2_gate_scan,
    tdr_avx2_line_facts,
    tdr_text_json_chunk_avx2,
    tdr_text_json_stage1_avx2,
    tdr_text_json_stage1_masks_avx2,
    tdr_avx2_utf8_check,
};

#undef TDR_AVX2
