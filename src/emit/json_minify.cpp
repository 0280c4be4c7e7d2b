// The whitespace-removing kernel of one-line JSON output (json_minify.h).
//
// Per 64-byte block: the quote and whitespace masks by comparison, the
// in-string mask as the prefix XOR of the quotes that no backslash escapes
// (a carry-less multiply by all ones) continued from the block before, the
// kept bytes compressed into a register and stored (a compress straight to
// memory is slow on the CPUs this runs on; the store is a whole register
// while a whole block of input is left, since the output never runs ahead
// of the input, and a masked one at the end). Blocks without a backslash
// or a byte from DEL up (most blocks) need nothing more. Where backslashes
// stand, the escaped bytes come from the runs of them; where high bytes
// stand, those of DEL, C2, E2 and EF are looked at one by one: most of E2
// and EF start ordinary characters.
#include "emit/json_minify.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

std::atomic<int> tdr_minify_road{0};

#if defined(__x86_64__)

namespace {

#define TDR_MINIFY_TARGET \
  __attribute__((target(  \
      "avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,lzcnt,popcnt,pclmul")))

// True when the byte at s[q] (DEL or a high byte) starts output
// that differs from the source: the characters the writer escapes.
inline bool needs_escape(const uint8_t *s, uint64_t n, uint64_t q) {
  const uint8_t c = s[q];
  if (c == 0x7f) return true;
  if (c == 0xc2) return q + 1 < n && s[q + 1] <= 0x9f;
  if (c == 0xe2)
    return q + 2 < n && s[q + 1] == 0x80 && (s[q + 2] == 0xa8 || s[q + 2] == 0xa9);
  if (c == 0xef)
    return q + 2 < n && ((s[q + 1] == 0xbb && s[q + 2] == 0xbf) ||
                         (s[q + 1] == 0xbf && (s[q + 2] == 0xbe || s[q + 2] == 0xbf)));
  return false;
}

TDR_MINIFY_TARGET inline uint64_t prefix_xor(uint64_t m) {
  const __m128i r = _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(m)),
                                         _mm_set1_epi8(static_cast<char>(0xff)), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(r));
}

// The marks by one lookup on the low six bits of each byte: `:`, `{` and
// `}` differ there, and the table holds at every other place a byte whose
// low six bits are not that place's, which no byte equals.
struct MarkTable {
  uint8_t b[64];
};
constexpr MarkTable make_mark_table() {
  MarkTable t{};
  for (int i = 0; i < 64; i++) t.b[i] = static_cast<uint8_t>(i ^ 1);
  t.b[':' & 63] = ':';
  t.b['{' & 63] = '{';
  t.b['}' & 63] = '}';
  return t;
}
alignas(64) constexpr MarkTable kMarkTable = make_mark_table();

// The highest set bit of m (m not zero).
inline unsigned top(uint64_t m) { return 63u - static_cast<unsigned>(__builtin_clzll(m)); }

// The bytes escaped by a backslash (the byte after an odd run of them)
// among a block's bytes, given its backslashes; *carry (0 or 1) tells on
// entry whether the block's first byte is escaped, on return whether the
// next block's is.
inline uint64_t find_escaped(uint64_t slashes, uint64_t *carry) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  slashes &= ~*carry; // an escaped backslash starts no escape
  const uint64_t follows = slashes << 1 | *carry;
  const uint64_t odd_starts = slashes & ~kEven & ~follows;
  uint64_t even_runs;
  *carry = __builtin_add_overflow(odd_starts, slashes, &even_runs) ? 1 : 0;
  return (kEven ^ (even_runs << 1)) & follows;
}

// The first byte of hard (candidates) that needs an escape: its index, or
// 64 when none does.
__attribute__((noinline)) unsigned first_escape(const uint8_t *s, uint64_t n, uint64_t p,
                                                uint64_t hard) {
  for (; hard; hard &= hard - 1) {
    const unsigned i = static_cast<unsigned>(__builtin_ctzll(hard));
    if (needs_escape(s, n, p + i)) return i;
  }
  return 64;
}

} // namespace

TDR_MINIFY_TARGET tdr_minify_run tdr_minify_avx512(const uint8_t *s, uint64_t n, uint64_t p,
                                                   uint8_t *out, tdr_minify_marks *rec,
                                                   uint32_t cap, tdr_minify_state *st) {
  const __m512i quote = _mm512_set1_epi8('"'), slash = _mm512_set1_epi8('\\');
  const __m512i del = _mm512_set1_epi8(0x7f), c2 = _mm512_set1_epi8(static_cast<char>(0xc2));
  const __m512i e2 = _mm512_set1_epi8(static_cast<char>(0xe2));
  const __m512i ef = _mm512_set1_epi8(static_cast<char>(0xef));
  const __m512i space = _mm512_set1_epi8(' ');
  const __m512i mark_table = _mm512_load_si512(kMarkTable.b);
  const __m512i solidus = _mm512_set1_epi8('/'), u = _mm512_set1_epi8('u');
  uint64_t in_string = st->in_string, escaped_carry = st->escaped_carry;
  uint64_t last_quote = st->last_quote, prev_quote = st->prev_quote;
  uint8_t *const out0 = out;
  uint32_t blocks = 0;
  uint8_t why = TDR_MINIFY_DONE;
  uint64_t pos = n;
  while (p < n) {
    if (blocks == cap) {
      why = TDR_MINIFY_FULL;
      pos = p;
      break;
    }
    const uint64_t left = n - p;
    const uint64_t valid = left >= 64 ? ~uint64_t{0} : (uint64_t{1} << left) - 1;
    const __m512i v = left >= 64 ? _mm512_loadu_si512(s + p)
                                 : _mm512_maskz_loadu_epi8(valid, s + p);
    uint64_t quotes = _mm512_cmpeq_epi8_mask(v, quote);
    // Escapes. The short ones (backslash and one of `"\\bfnrt`) are written
    // as they stand; `\\/` and `\\u` are not, and stop the kernel at their
    // string. An escaped quote ends no string.
    uint64_t bad_escapes = 0;
    const uint64_t slashes = _mm512_cmpeq_epi8_mask(v, slash) & valid;
    if (__builtin_expect((slashes | escaped_carry) != 0, 0)) {
      const uint64_t escaped = find_escaped(slashes, &escaped_carry);
      quotes &= ~escaped;
      bad_escapes = escaped &
                    (_mm512_cmpeq_epi8_mask(v, solidus) | _mm512_cmpeq_epi8_mask(v, u));
    }
    const uint64_t strings = prefix_xor(quotes) ^ in_string;
    uint64_t keep = (_mm512_cmpgt_epu8_mask(v, space) | strings) & valid;
    uint64_t marks =
        _mm512_cmpeq_epi8_mask(v, _mm512_maskz_permutexvar_epi8(~uint64_t{0}, v, mark_table)) &
        ~strings & valid;
    // Every byte from DEL up (most blocks hold none), then the bytes that
    // may need an escape, then each of those in turn: most of E2 and EF
    // start ordinary characters.
    uint64_t high = _mm512_cmpge_epu8_mask(v, del) & valid;
    if (__builtin_expect(high != 0, 0))
      high &= _mm512_cmpeq_epi8_mask(v, del) | _mm512_cmpeq_epi8_mask(v, c2) |
              _mm512_cmpeq_epi8_mask(v, e2) | _mm512_cmpeq_epi8_mask(v, ef);
    const uint64_t hard = bad_escapes | high;
    if (__builtin_expect(hard != 0, 0)) {
      const unsigned first_bad =
          static_cast<unsigned>(__builtin_ctzll(bad_escapes | uint64_t{1} << 63));
      const unsigned first_high = high ? first_escape(s, n, p, high) : 64;
      const unsigned i = bad_escapes && first_bad < first_high ? first_bad : first_high;
      if (i < 64) {
        if (!((strings >> i) & 1)) {
          why = TDR_MINIFY_GIVE_UP;
          break;
        }
        // Inside a string: its opening quote is the last quote before i
        // (escaped quotes are not in the mask).
        const uint64_t before = quotes & ((uint64_t{1} << i) - 1);
        const uint64_t open = before ? p + top(before) : last_quote;
        why = TDR_MINIFY_STRING;
        pos = open;
        uint64_t below = 0;
        if (open >= p)
          below = (uint64_t{1} << (open - p)) - 1;
        else
          out -= p - open; // begun in an earlier block, whose bytes were all kept
        keep &= below;
        marks &= below;
      }
    }
    if (marks) rec[blocks++] = tdr_minify_marks{p, marks, quotes, last_quote, prev_quote};
    const __m512i kept = _mm512_maskz_compress_epi8(keep, v);
    const unsigned count = static_cast<unsigned>(__builtin_popcountll(keep));
    // The output never runs ahead of the input: a whole block's store
    // stays inside the room while a whole block of input is left.
    if (left >= 64)
      _mm512_storeu_si512(out, kept);
    else
      _mm512_mask_storeu_epi8(out, _bzhi_u64(~uint64_t{0}, count), kept);
    out += count;
    if (why == TDR_MINIFY_STRING) break;
    if (quotes) {
      const unsigned a = top(quotes);
      const uint64_t rest = quotes & ~(uint64_t{1} << a);
      prev_quote = rest ? p + top(rest) : last_quote;
      last_quote = p + a;
    }
    in_string = static_cast<uint64_t>(static_cast<int64_t>(strings) >> 63);
    p += 64;
  }
  st->in_string = in_string;
  st->escaped_carry = escaped_carry;
  st->last_quote = last_quote;
  st->prev_quote = prev_quote;
  return tdr_minify_run{why, pos, static_cast<uint64_t>(out - out0), blocks};
}

TDR_MINIFY_TARGET bool tdr_minify_dense(const uint8_t *s, uint64_t n) {
  const __m512i quote = _mm512_set1_epi8('"'), space = _mm512_set1_epi8(' ');
  if (n < 64 + 1024) return false;
  for (uint64_t p = 64; p < 64 + 1024; p += 64) {
    const __m512i v = _mm512_loadu_si512(s + p);
    if (_mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmple_epu8_mask(v, space)) return false;
  }
  return true;
}

bool tdr_minify_available() {
  if (tdr_minify_road.load(std::memory_order_relaxed) != 0) return false;
  static const bool ok = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("popcnt");
  }();
  return ok;
}

#else

bool tdr_minify_dense(const uint8_t *, uint64_t) { return false; }

tdr_minify_run tdr_minify_avx512(const uint8_t *, uint64_t n, uint64_t, uint8_t *,
                                 tdr_minify_marks *, uint32_t, tdr_minify_state *) {
  return tdr_minify_run{TDR_MINIFY_GIVE_UP, n, 0, 0};
}

TDR_MINIFY_TARGET bool tdr_minify_dense(const uint8_t *s, uint64_t n) {
  const __m512i quote = _mm512_set1_epi8('"'), space = _mm512_set1_epi8(' ');
  if (n < 64 + 1024) return false;
  for (uint64_t p = 64; p < 64 + 1024; p += 64) {
    const __m512i v = _mm512_loadu_si512(s + p);
    if (_mm512_cmpeq_epi8_mask(v, quote) | _mm512_cmple_epu8_mask(v, space)) return false;
  }
  return true;
}

bool tdr_minify_available() { return false; }

#endif
