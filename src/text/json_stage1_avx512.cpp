// The structural index of a JSON text, 64 bytes per step with AVX-512.
//
// One pass over the text writes, in order, the offset of every byte a
// walker has to stop at, so the walk that follows never scans bytes:
//   - the operators , : [ ] { } outside strings;
//   - every quote that opens or closes a string (so a string's body is the
//     span between two consecutive positions);
//   - every backslash that starts an escape inside a string (a walker
//     meeting one knows the string needs its escapes checked);
//   - the first byte of every run of other bytes outside strings (the
//     start of a number or literal, or of something the grammar refuses):
//     a byte that is neither whitespace (space, TAB, LF, CR), an operator
//     nor a quote, whose predecessor is one of those or a closing quote.
// Every byte outside strings that is not whitespace is thus indexed or
// lies in a run whose first byte is, so a walker that checks each token it
// reads ends where the next position or whitespace starts sees every byte.
//
// Per block: one table lookup (VPERMI2B over the 128 ASCII bytes; bytes of
// 0x80 and above get no class) gives the separators; backslash runs give the
// escaped bytes (the carry of an odd run crosses into the next block); the
// unescaped quotes give the string interior by a prefix XOR, one carry-less
// multiply by all ones; the marks are written as 32-bit offsets: the byte
// offsets compressed in a register (VPCOMPRESSB), widened and stored
// sixteen lanes at a time (the array has room for 64 entries of slack past
// the last one).
#include <immintrin.h>

#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "text/text_ops.h"

#define TDR_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,pclmul,bmi,popcnt")))

namespace {

// Classes of the 128 ASCII bytes: operators, whitespace, and the quote
// (with those two, the bytes that end or separate runs).
enum : uint8_t { kOp = 1, kWs = 2, kQuote = 4 };

struct Classes {
  alignas(64) uint8_t c[128];
};

constexpr Classes make_classes() {
  Classes k{};
  k.c[' '] = k.c['\t'] = k.c['\n'] = k.c['\r'] = kWs;
  k.c[','] = k.c[':'] = k.c['['] = k.c[']'] = k.c['{'] = k.c['}'] = kOp;
  k.c['"'] = kQuote;
  return k;
}

constexpr Classes kClasses = make_classes();

// Byte offsets 0 .. 63, compressed to the marked ones.
struct Iota {
  alignas(64) uint8_t i[64];
};
constexpr Iota make_iota() {
  Iota k{};
  for (int i = 0; i < 64; i++) k.i[i] = uint8_t(i);
  return k;
}
constexpr Iota kIota = make_iota();

// The carried state in registers: the kernel keeps its own copy, since the
// vector stores of the offsets may alias anything in memory.
struct Carry {
  uint64_t escaped, in_string, run, control, high;
};

// The marks of one block (bytes at `valid`'s clear bits are zero in v).
TDR_AVX512 inline uint64_t block_marks(Carry &st, __m512i v, uint64_t valid, __m512i lo,
                                       __m512i hi) {
  const uint64_t high = _mm512_movepi8_mask(v);
  const __m512i cls = _mm512_maskz_permutex2var_epi8(~high, lo, v, hi);
  const uint64_t op = _mm512_test_epi8_mask(cls, _mm512_set1_epi8(kOp));
  const uint64_t sep = _mm512_test_epi8_mask(cls, _mm512_set1_epi8(kOp | kWs | kQuote));
  const uint64_t quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  const uint64_t backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  const uint64_t control = _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x20)) & valid;
  st.high |= high;

  // Escaped bytes: the byte after each odd-length backslash run.
  uint64_t escaped_mask = 0, escapes = 0;
  if (backslash | st.escaped) {
    constexpr uint64_t even = 0x5555555555555555ull;
    const uint64_t bs = backslash & ~st.escaped;
    const uint64_t follows = (bs << 1) | st.escaped;
    const uint64_t odd_starts = bs & ~even & ~follows;
    uint64_t sum;
    const bool carry = __builtin_add_overflow(odd_starts, bs, &sum);
    escaped_mask = (even ^ (sum << 1)) & follows;
    st.escaped = carry;
    // The backslashes that escape something: not escaped themselves.
    escapes = backslash & ~escaped_mask;
  }

  const uint64_t quotes = quote & ~escaped_mask;
  const __m128i prefix =
      _mm_clmulepi64_si128(_mm_cvtsi64_si128(int64_t(quotes)), _mm_set1_epi8(char(0xFF)), 0);
  const uint64_t inside = uint64_t(_mm_cvtsi128_si64(prefix)) ^ st.in_string;
  st.in_string = uint64_t(int64_t(inside) >> 63);

  st.control |= control & inside;
  // Run bytes: outside strings, not separators. An escaped quote outside a
  // string counts as a separator here; the backslash before it starts a
  // run, which the walker refuses.
  const uint64_t run = valid & ~(sep | inside);
  const uint64_t starts = run & ~((run << 1) | st.run);
  st.run = run >> 63;
  return (op & ~inside) | quotes | starts | (escapes & inside);
}

// Sixteen byte offsets as 32-bit lanes. (The masked forms of the
// intrinsics where there is one: the plain ones start from an undefined
// register, which g++ 12 warns about; the cast has none, hence the pragma
// around this file.)
TDR_AVX512 inline __m512i widen(__m128i x) { return _mm512_maskz_cvtepu8_epi32(0xFFFF, x); }

// Appends the offsets base + i for the bits i of m (m not zero): the byte
// offsets compressed in a register, then widened sixteen at a time; most
// blocks need one or two groups.
TDR_AVX512 inline uint32_t *append(uint32_t *out, uint64_t m, uint32_t base, __m512i iota) {
  const __m512i at = _mm512_maskz_compress_epi8(m, iota);
  const __m512i b = _mm512_set1_epi32(int(base));
  const unsigned n = unsigned(__builtin_popcountll(m));
  _mm512_storeu_si512(out, _mm512_add_epi32(b, widen(_mm512_castsi512_si128(at))));
  if (n > 16) {
    _mm512_storeu_si512(out + 16,
                        _mm512_add_epi32(b,
                                         widen(_mm512_maskz_extracti32x4_epi32(0xF, at, 1))));
    if (n > 32) {
      _mm512_storeu_si512(
          out + 32, _mm512_add_epi32(b, widen(_mm512_maskz_extracti32x4_epi32(0xF, at, 2))));
      _mm512_storeu_si512(
          out + 48, _mm512_add_epi32(b, widen(_mm512_maskz_extracti32x4_epi32(0xF, at, 3))));
    }
  }
  return out + n;
}

} // namespace

TDR_AVX512 uint64_t tdr_json_index_avx512(const uint8_t *data, uint64_t len, uint64_t from,
                                          uint64_t to, tdr_json_index_state *state,
                                          uint32_t *positions) {
  const __m512i lo = _mm512_load_si512(kClasses.c);
  const __m512i hi = _mm512_load_si512(kClasses.c + 64);
  const __m512i iota = _mm512_load_si512(kIota.i);
  Carry st{state->escaped, state->in_string, state->run, state->control, state->high};
  uint32_t *out = positions;
  uint64_t base = from;
  for (; base < to && len - base >= 64; base += 64) {
    const __m512i v = _mm512_loadu_si512(data + base);
    const uint64_t m = block_marks(st, v, ~uint64_t{0}, lo, hi);
    if (m) out = append(out, m, uint32_t(base), iota);
  }
  if (base < to && base < len) {
    const uint64_t valid = (uint64_t{1} << (len - base)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, data + base);
    const uint64_t m = block_marks(st, v, valid, lo, hi);
    if (m) out = append(out, m, uint32_t(base), iota);
  }
  *state = tdr_json_index_state{st.escaped, st.in_string, st.run, st.control, st.high};
  return uint64_t(out - positions);
}
