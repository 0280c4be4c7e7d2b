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

#include <initializer_list>

// g++'s own 512-bit intrinsics start some results from an undefined
// register, which its uninitialised-use analysis reports once they are
// inlined here; nothing of ours is uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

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
  for (char c : {' ', '\t', '\n', '\r'}) k.c[uint8_t(c)] = kWs;
  for (char c : {',', ':', '[', ']', '{', '}'}) k.c[uint8_t(c)] = kOp;
  k.c[uint8_t('"')] = kQuote;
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
  uint64_t escaped, in_string, run, control;
};

// UTF-8, checked per block from each byte and the three before it (the
// last three of the previous block carried in). Every ill-formed case
// shows in the pair (byte before, byte) as one of the error bits below,
// each a product of a condition on the earlier byte's high nibble, on its
// low nibble and on the later byte's high nibble, so three nibble lookups
// ANDed together find them; the one case a pair cannot see, a continuation
// byte too many or too few after a three- or four-byte lead, is settled by
// TWO_CONTS (a continuation after a continuation) having to coincide
// exactly with a lead two or three bytes back.
enum : uint8_t {
  kTooShort = 0x01,  // a lead not followed by a continuation
  kTooLong = 0x02,   // a continuation after an ASCII byte
  kOverlong3 = 0x04, // E0 80..9F
  kTooLarge = 0x08,  // F4 90..BF, F5..FF 90..BF
  kSurrogate = 0x10, // ED A0..BF
  kOverlong4 = 0x20, // F0 80..8F, and F5..FF 80..8F
  kOverlong2 = 0x40, // C0 or C1 and a continuation
  kTwoConts = 0x80,  // a continuation after a continuation
};

struct Utf8Tables {
  alignas(16) uint8_t hi1[16], lo1[16], hi2[16];
};

constexpr Utf8Tables make_utf8_tables() {
  Utf8Tables k{};
  for (int n = 0; n < 16; n++) {
    uint8_t h = 0;
    if (n < 8)
      h = kTooLong;
    else if (n < 12)
      h = kTwoConts;
    else if (n == 12)
      h = kTooShort | kOverlong2;
    else if (n == 13)
      h = kTooShort;
    else if (n == 14)
      h = kTooShort | kOverlong3 | kSurrogate;
    else
      h = kTooShort | kTooLarge | kOverlong4;
    k.hi1[n] = h;
    uint8_t l = kTooShort | kTooLong | kTwoConts;
    if (n <= 1) l |= kOverlong2;
    if (n == 0) l |= kOverlong3;
    if (n == 13) l |= kSurrogate;
    if (n >= 4) l |= kTooLarge;
    if (n == 0 || n >= 5) l |= kOverlong4;
    k.lo1[n] = l;
    uint8_t c = kTooShort;
    if (n == 8)
      c = kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kOverlong4;
    else if (n == 9)
      c = kTooLong | kTwoConts | kOverlong2 | kOverlong3 | kTooLarge;
    else if (n == 10 || n == 11)
      c = kTooLong | kTwoConts | kOverlong2 | kTooLarge | kSurrogate;
    k.hi2[n] = c;
  }
  return k;
}

constexpr Utf8Tables kUtf8 = make_utf8_tables();

// Offsets into the 128 bytes (previous block, this block) that give each
// byte's predecessor one, two and three back.
struct Back {
  alignas(64) uint8_t by1[64], by2[64], by3[64];
};
constexpr Back make_back() {
  Back k{};
  for (int i = 0; i < 64; i++) {
    k.by1[i] = uint8_t(63 + i);
    k.by2[i] = uint8_t(62 + i);
    k.by3[i] = uint8_t(61 + i);
  }
  return k;
}
constexpr Back kBack = make_back();

// A 16-byte table in every 128-bit lane.
TDR_AVX512 inline __m512i table16(const uint8_t *t) {
  return _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i *>(t)));
}

// Every constant of the loop, loaded once. Each is passed through an empty
// asm statement so that the compiler keeps it in a register (there are
// enough) instead of building it again from an immediate in every block.
struct Consts {
  __m512i lo, hi, iota, op, sep, quote, backslash, space;    // indexing
  __m512i hi1, lo1, hi2, by1, by2, by3, nibble, e0, f0, x80; // UTF-8
  TDR_AVX512 Consts() {
    lo = _mm512_load_si512(kClasses.c);
    hi = _mm512_load_si512(kClasses.c + 64);
    iota = _mm512_load_si512(kIota.i);
    op = _mm512_set1_epi8(kOp);
    sep = _mm512_set1_epi8(kOp | kWs | kQuote);
    quote = _mm512_set1_epi8('"');
    backslash = _mm512_set1_epi8('\\');
    space = _mm512_set1_epi8(0x20);
    hi1 = table16(kUtf8.hi1);
    lo1 = table16(kUtf8.lo1);
    hi2 = table16(kUtf8.hi2);
    by1 = _mm512_load_si512(kBack.by1);
    by2 = _mm512_load_si512(kBack.by2);
    by3 = _mm512_load_si512(kBack.by3);
    nibble = _mm512_set1_epi8(0x0F);
    e0 = _mm512_set1_epi8(char(0xE0));
    f0 = _mm512_set1_epi8(char(0xF0));
    x80 = _mm512_set1_epi8(char(0x80));
    __asm__(""
            : "+v"(lo), "+v"(hi), "+v"(iota), "+v"(op), "+v"(sep), "+v"(quote),
              "+v"(backslash), "+v"(space), "+v"(hi1));
    __asm__(""
            : "+v"(lo1), "+v"(hi2), "+v"(by1), "+v"(by2), "+v"(by3), "+v"(nibble), "+v"(e0),
              "+v"(f0), "+v"(x80));
  }
};

// The UTF-8 error bits of block v after block prev (zero when well-formed).
TDR_AVX512 inline __m512i utf8_errors(const Consts &k, __m512i v, __m512i prev) {
  const __m512i p1 = _mm512_permutex2var_epi8(prev, k.by1, v);
  const __m512i p2 = _mm512_permutex2var_epi8(prev, k.by2, v);
  const __m512i p3 = _mm512_permutex2var_epi8(prev, k.by3, v);
  const __m512i a =
      _mm512_shuffle_epi8(k.hi1, _mm512_and_si512(_mm512_srli_epi16(p1, 4), k.nibble));
  const __m512i b = _mm512_shuffle_epi8(k.lo1, _mm512_and_si512(p1, k.nibble));
  const __m512i c =
      _mm512_shuffle_epi8(k.hi2, _mm512_and_si512(_mm512_srli_epi16(v, 4), k.nibble));
  const __m512i special = _mm512_ternarylogic_epi32(a, b, c, 0x80); // a & b & c
  const __mmask64 must23 = _mm512_cmpge_epu8_mask(p2, k.e0) | _mm512_cmpge_epu8_mask(p3, k.f0);
  return _mm512_xor_si512(special, _mm512_maskz_mov_epi8(must23, k.x80));
}

// The marks of one block (bytes at `valid`'s clear bits are zero in v).
TDR_AVX512 inline uint64_t block_marks(const Consts &k, Carry &st, __m512i v, uint64_t high,
                                       uint64_t valid) {
  const __m512i cls = _mm512_maskz_permutex2var_epi8(~high, k.lo, v, k.hi);
  const uint64_t op = _mm512_test_epi8_mask(cls, k.op);
  const uint64_t sep = _mm512_test_epi8_mask(cls, k.sep);
  const uint64_t quote = _mm512_cmpeq_epi8_mask(v, k.quote);
  const uint64_t backslash = _mm512_cmpeq_epi8_mask(v, k.backslash);
  const uint64_t control = _mm512_cmplt_epu8_mask(v, k.space) & valid;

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
// register, which g++ 12 warns about; the cast and the broadcast have
// none, hence the pragmas at the top of this file.)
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
  const Consts k;
  Carry st{state->escaped, state->in_string, state->run, state->control};
  __m512i prev = _mm512_loadu_si512(state->last);
  __m512i bad = _mm512_setzero_si512();
  uint64_t tail = state->tail;
  uint32_t *out = positions;
  if (to > len) to = len;
  const uint64_t whole = from + ((to - from) & ~uint64_t{63}); // end of the whole blocks
  uint64_t base = from;
  for (; base < whole; base += 64) {
    const __m512i v = _mm512_loadu_si512(data + base);
    const uint64_t high = _mm512_movepi8_mask(v);
    // ASCII after a block that ended on ASCII needs no UTF-8 work.
    if (high | tail) bad = _mm512_or_si512(bad, utf8_errors(k, v, prev));
    tail = high >> 61;
    prev = v;
    const uint64_t m = block_marks(k, st, v, high, ~uint64_t{0});
    if (m) out = append(out, m, uint32_t(base), k.iota);
  }
  if (base < to) {
    // The last bytes; the zeros after them end any sequence they leave
    // open, as the end of the text does.
    const uint64_t valid = (uint64_t{1} << (to - base)) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, data + base);
    const uint64_t high = _mm512_movepi8_mask(v);
    if (high | tail) bad = _mm512_or_si512(bad, utf8_errors(k, v, prev));
    tail = 0;
    prev = v;
    const uint64_t m = block_marks(k, st, v, high, valid);
    if (m) out = append(out, m, uint32_t(base), k.iota);
  } else if (to == len && tail) {
    // The text ended with a whole block: the end checks its last bytes.
    bad = _mm512_or_si512(bad, utf8_errors(k, _mm512_setzero_si512(), prev));
    tail = 0;
  }
  state->escaped = st.escaped;
  state->in_string = st.in_string;
  state->run = st.run;
  state->control = st.control;
  state->utf8 |= _mm512_test_epi8_mask(bad, bad);
  state->tail = tail;
  _mm512_storeu_si512(state->last, prev);
  return uint64_t(out - positions);
}
