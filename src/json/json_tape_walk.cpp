// The tape walker: one pass from a container opener to its closer, writing
// one entry per value, opener and closer.
//
// The walk is written as four code positions, as the validator is: `open`
// (an opener at p), `value` (a value must start at p), `key` (a mapping key
// must start at p) and `after` (a value just ended). Each position tests
// only the bytes it may meet, so a token costs one dispatch, and the
// structure rules are the validator's: keys are strings, no trailing
// commas, empty containers settled where they open. A container's entry is
// written at its opener with A = 0 and patched when its closer comes; the
// stack holds only the opener's index and kind.
//
// What a token costs:
//   strings   the first sixteen bytes after the quote are tested in one
//             SSE2 step (eight in one word where SSE2 is missing, and for
//             the last bytes of the text) for '"', backslash and control
//             bytes (and bytes 0x80 and above under TDR_TW_ASCII_TEXT); a
//             quote first settles the string. Measured on the benchmark
//             files, sixteen at once ends most keys and many values at the
//             first test, where eight left the loop's exit to the branch
//             predictor once per string. A longer clean run goes to the
//             qbc_find kernel; a
//             backslash hands the string to tdr_json_string, which checks
//             every escape and finds the true closing quote;
//   numbers   checked: the number grammar's shape reader, inline (kind 4
//             or 5);
//             unchecked: the run of bytes from 0-9 + - . e E (kind 10);
//   literals  one four-byte compare (five for false);
//   blanks    one test for "no whitespace here", eight spaces per word in
//             indentation runs.
// Delimiters after numbers and literals need no test of their own: the
// `after` position accepts only whitespace, ',' and the matching closer,
// which is exactly what may follow a value (a ':' after a value is refused
// there too).
//
// The output is a template parameter: three columns, or one packed word
// per entry (whose B must fit 24 bits: a longer string or run makes the
// walk decline).
#include <cstring>
#include <type_traits>

#include "frame/alloc.h"
#include "scalar/json_number_shape.h"
#include "json/json_scan.h"
#include "json/json_tape.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace {

using namespace tdr_jscan;

struct Columns {
  static constexpr bool kPacked = false;
  uint8_t *kinds;
  uint32_t *starts;
  uint32_t *lengths;
  inline void put(uint64_t i, uint8_t kind, uint64_t a, uint64_t b) {
    kinds[i] = kind;
    starts[i] = static_cast<uint32_t>(a);
    lengths[i] = static_cast<uint32_t>(b);
  }
  inline void patch_a(uint64_t i, uint64_t a) { starts[i] = static_cast<uint32_t>(a); }
  static constexpr bool kKeyWords = false;
  static constexpr bool kMarksEscapes = false;
  inline void key(uint64_t, uint64_t, int32_t, bool) {}
  inline void opened(int32_t, bool, const uint8_t *) {}
  inline void map_closed(int32_t, const uint8_t *) {}
};

struct Packed {
  static constexpr bool kPacked = true;
  uint64_t *words;
  inline void put(uint64_t i, uint8_t kind, uint64_t a, uint64_t b) {
    words[i] = uint64_t{kind} | b << 8 | a << 32;
  }
  // A 32-bit store into the word's high half.
  inline void patch_a(uint64_t i, uint64_t a) {
    words[i] = (words[i] & 0xFFFFFFFFull) | a << 32;
  }
  static constexpr bool kKeyWords = false;
  static constexpr bool kMarksEscapes = false;
  inline void key(uint64_t, uint64_t, int32_t, bool) {}
  inline void opened(int32_t, bool, const uint8_t *) {}
  inline void map_closed(int32_t, const uint8_t *) {}
};

// No entries at all: what a walk would write, summed up (the YAML flow
// classifier's long road needs only that). Strings come with their
// backslash mark, so the sums need no second look at their bodies.
// kKeys: keys are entered in a repeat check (`keys`; its checker and base
// level are kept here, so a key costs no extra indirection), by key
// sequence (tdr_keyseq_*): a key that ends within the sixteen bytes the
// string scan loaded first comes with them (key16), and when it equals the
// key at its place in the sequence its mapping follows, that compare is all
// it costs.
// A level without key sequences: its keys all go to tdr_keyseq_key.
constinit tdr_keycheck_level no_level;

// Bytes b .. len of a key of n > 16 bytes equal those at x: sixteen at a
// time, the last sixteen overlapping.
inline bool same_long(const uint8_t *x, const uint8_t *y, uint64_t n) {
#if defined(__SSE2__)
  auto same16 = [](const uint8_t *u, const uint8_t *v) {
    return _mm_movemask_epi8(
               _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(v)))) ==
           0xFFFF;
  };
  for (uint64_t k = 0; k + 16 < n; k += 16)
    if (!same16(x + k, y + k)) return false;
  return same16(x + n - 16, y + n - 16);
#else
  return std::memcmp(x, y, n) == 0;
#endif
}

template <bool kKeys> struct Stats {
  static constexpr bool kPacked = false;
  static constexpr bool kKeyWords = kKeys;
  static constexpr bool kMarksEscapes = true;
  const uint8_t *text;
  uint64_t len;
  tdr_tape_stats *out;
  tdr_tape_key_sink *keys;       // null unless kKeys
  tdr_keycheck *check = nullptr; // keys->check
  uint32_t base = 0;             // keys->level - 1: the level of depth d is base + d
  // The level of the innermost open container (no_level when the checker
  // has none there), for the keys of the innermost mapping.
  tdr_keycheck_level *cur = &no_level;
  inline tdr_keycheck_level *level_of(int32_t depth) const {
    const uint32_t l = base + static_cast<uint32_t>(depth);
    return l < check->levels ? &check->level[l] : &no_level;
  }
  inline void put(uint64_t, uint8_t kind, uint64_t, uint64_t b) {
    if (kind == TDR_TK_HEADER || kind == TDR_TK_END) return;
    out->nodes++;
    if (kind & TDR_TK_ESCAPED) out->escaped_bytes += b;
  }
  inline void patch_a(uint64_t, uint64_t) {}
  __attribute__((always_inline)) inline void key(uint64_t a, uint64_t b, int32_t depth,
                                                 bool esc) {
    if (b > out->longest_key) out->longest_key = b;
    if (!kKeys) return;
    if (esc) [[unlikely]] {
      keys->escaped = 1;
      return;
    }
    if (b > 16) {
      // A long key that equals the followed one: compared in place. A
      // record of a key of up to 16 bytes whose second word is b has a first
      // word of 2^56 or more, which the bounds test refuses (b <= len).
      tdr_keyseq_rec *const r = cur->seq_next;
      if (r < cur->seq_end && r->hi == b && r->lo <= len - b &&
          same_long(text + r->lo, text + a, b)) [[likely]] {
        cur->seq_next = r + 1;
        return;
      }
    }
    if (tdr_keyseq_key_at(check, base + static_cast<uint32_t>(depth), text, len, a, b) != 0)
        [[unlikely]]
      keys->seen = 1;
  }
#if defined(__SSE2__)
  // A key of b <= 16 bytes at a, whose first sixteen bytes are v; `stop`
  // has its lowest bit at b (its closing quote) for b < 16 and is zero for
  // b = 16. The key equals the followed record when v equals it up to the
  // quote (see tdr_keyseq_rec), or wholly for b = 16.
  __attribute__((always_inline)) inline void key16(__m128i v, unsigned stop, uint64_t a,
                                                   uint64_t b, int32_t depth) {
    if (b > out->longest_key) out->longest_key = b;
    const unsigned upto = stop ^ (stop - 1); // bits 0 .. b (all for b = 16)
    tdr_keyseq_rec *const r = cur->seq_next;
    if (r < cur->seq_end &&
        (~unsigned(_mm_movemask_epi8(
             _mm_cmpeq_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(r))))) &
         upto & 0xFFFF) == 0) [[likely]] {
      cur->seq_next = r + 1;
      return;
    }
    static constexpr uint8_t kLow[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint64_t kept = b < 16 ? b + 1 : 16; // the quote too
    tdr_keyseq_rec k;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&k),
                     _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(
                                          kLow + 16 - kept))));
    const uint32_t level = base + static_cast<uint32_t>(depth);
    const int rc = cur->seq_table ? tdr_keyseq_table_key(check, level, *cur, k)
                                  : tdr_keyseq_key(check, level, text, len, a, b, k);
    if (rc != 0) [[unlikely]]
      keys->seen = 1;
  }
#endif
  inline void opened(int32_t depth, bool map, const uint8_t *) {
    if (depth > out->deepest) out->deepest = depth;
    if (kKeys && map) {
      // The slot: the key count of the mapping that holds this one (the
      // key this one is the value of, or the key of the sequence it is in).
      const uint32_t ctx = tdr_keyseq_keys(*cur);
      tdr_keycheck_level *const l = level_of(depth);
      if (l != &no_level) [[likely]] {
        if (tdr_keyseq_open_at(*l, ctx)) {
          cur = l;
          return;
        }
      }
      if (tdr_keyseq_open_slow(check, base + static_cast<uint32_t>(depth), ctx) != 0)
        keys->seen = 1;
      cur = level_of(depth);
    }
  }
  // A mapping at `depth` closed (`is_map`: the kinds of the containers
  // open): `cur` becomes the level of the innermost mapping still open.
  // Sequences need nothing: `cur` stays at the mapping that holds them.
  inline void map_closed(int32_t depth, const uint8_t *is_map) {
    if (!kKeys) return;
    tdr_keyseq_close(*cur);
    int32_t d = depth - 1;
    while (d > 0 && !is_map[d - 1]) d--;
    cur = d > 0 ? level_of(d) : &no_level;
  }
};

// Bytes that may continue an unchecked number run.
struct RunTable {
  bool member[256];
};
constexpr RunTable make_run_table() {
  RunTable r{};
  for (int c = '0'; c <= '9'; c++) r.member[c] = true;
  r.member['+'] = r.member['-'] = r.member['.'] = r.member['e'] = r.member['E'] = true;
  return r;
}
constexpr RunTable kRun = make_run_table();

template <class Out, unsigned kSet>
int walk(const uint8_t *t, uint64_t len, uint64_t start, Out &o, uint64_t *count_out,
         tdr_tape_walk_info *info) {
  constexpr bool kTab = (kSet & TDR_TW_TAB) != 0;
  constexpr bool kStrictNum = (kSet & TDR_TW_STRICT_NUMBERS) != 0;
  constexpr bool kAscii = (kSet & TDR_TW_ASCII_TEXT) != 0;
  constexpr bool kEnd = (kSet & TDR_TW_REQUIRE_END) != 0;
  constexpr uint8_t kPlainString = TDR_TK_STRING;
  constexpr uint8_t kEscapedString = ((kSet & TDR_TW_MARK_ESCAPES) || Out::kMarksEscapes)
                                         ? uint8_t(TDR_TK_STRING | TDR_TK_ESCAPED)
                                         : kPlainString;

  uint32_t opener[TDR_TAPE_MAX_DEPTH];
  uint8_t is_map[TDR_TAPE_MAX_DEPTH];
  int32_t depth = 0;
  uint64_t n = 1; // next entry; entry 0 is the header
  uint64_t p = start;
  int rc = TDR_TW_REJECT;
  o.put(0, TDR_TK_HEADER, 0, 0);

open: // t[p] is '[' or '{'
  if (depth >= TDR_TAPE_MAX_DEPTH) {
    rc = TDR_TW_DEEP;
    goto fail;
  }
  {
    const bool map = t[p] == '{';
    opener[depth] = static_cast<uint32_t>(n);
    is_map[depth++] = map;
    o.opened(depth, map, is_map);
    o.put(n++, map ? TDR_TK_MAP : TDR_TK_SEQ, 0, 0);
    p = skip_ws<kTab>(t, len, p + 1);
    if (p >= len) goto fail;
    if (t[p] == (map ? '}' : ']')) goto close;
    if (map) goto key;
  }

value: // p < len; a value starts at p
  switch (t[p]) {
  case '[':
  case '{': goto open;
  case '"': {
    bool esc = false;
    const uint64_t q = string_close<kAscii>(t, len, p, &esc);
    if (!q) goto fail;
    if (Out::kPacked && q - p - 1 > TDR_TAPE_PACKED_MAX_B) goto decline;
    o.put(n++, esc ? kEscapedString : kPlainString, p + 1, q - p - 1);
    p = q + 1;
    goto after;
  }
  case 't':
    if (!lit4(t, len, p, "true")) goto fail;
    o.put(n++, TDR_TK_TRUE, p, 4);
    p += 4;
    goto after;
  case 'n':
    if (!lit4(t, len, p, "null")) goto fail;
    o.put(n++, TDR_TK_NULL, p, 4);
    p += 4;
    goto after;
  case 'f':
    if (len - p < 5 || !lit4(t, len, p + 1, "alse")) goto fail;
    o.put(n++, TDR_TK_FALSE, p, 5);
    p += 5;
    goto after;
  case '-':
  case '0':
  case '1':
  case '2':
  case '3':
  case '4':
  case '5':
  case '6':
  case '7':
  case '8':
  case '9': {
    uint64_t q = p;
    uint8_t kind = TDR_TK_RAW;
    if (kStrictNum) {
      bool is_float = false;
      if (!tdr_jnum::number_shape(t, len, p, &q, &is_float)) goto fail;
      kind = is_float ? TDR_TK_FLOAT : TDR_TK_INT;
    } else {
      // Digit runs eight per step, the other run bytes one by one.
      q = tdr_jnum::skip_digits(t, len, q + 1);
      while (q < len && kRun.member[t[q]]) q = tdr_jnum::skip_digits(t, len, q + 1);
    }
    if (Out::kPacked && q - p > TDR_TAPE_PACKED_MAX_B) goto decline;
    o.put(n++, kind, p, q - p);
    p = q;
    goto after;
  }
  default: goto fail;
  }

key: // p < len, inside a mapping; a string key starts at p
  if (t[p] != '"') goto fail;
#if defined(__SSE2__)
  if constexpr (Out::kKeyWords) {
    // The first step of string_close, keeping its bytes: a key that ends
    // there is entered from them.
    if (len - p - 1 >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + p + 1));
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                        _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(0x1F)),
                                                       _mm_set1_epi8(0x1F)));
      unsigned m = unsigned(_mm_movemask_epi8(stop));
      if (kAscii) m |= unsigned(_mm_movemask_epi8(v));
      const uint64_t b = m ? unsigned(__builtin_ctz(m)) : 16;
      if ((m || len - p - 1 > 16) && t[p + 1 + b] == '"') {
        o.put(n++, kPlainString, p + 1, b);
        o.key16(v, m, p + 1, b, depth);
        p += b + 2;
        goto colon;
      }
    }
  }
#endif
  {
    bool esc = false;
    const uint64_t q = string_close<kAscii>(t, len, p, &esc);
    if (!q) goto fail;
    if (Out::kPacked && q - p - 1 > TDR_TAPE_PACKED_MAX_B) goto decline;
    o.put(n++, esc ? kEscapedString : kPlainString, p + 1, q - p - 1);
    o.key(p + 1, q - p - 1, depth, esc);
    p = q + 1;
  }
  [[maybe_unused]] colon : if (p < len && t[p] == ':') { p++; }
  else {
    p = skip_ws<kTab>(t, len, p);
    if (p >= len || t[p] != ':') goto fail;
    p++;
  }
  p = skip_ws<kTab>(t, len, p);
  if (p >= len) goto fail;
  goto value;

after: // a value ended just before p, inside an open container
  p = skip_ws<kTab>(t, len, p);
  if (p >= len) goto fail;
  if (t[p] == ',') {
    p = skip_ws<kTab>(t, len, p + 1);
    if (p >= len) goto fail;
    if (is_map[depth - 1]) goto key;
    goto value;
  }
  if (t[p] != (is_map[depth - 1] ? '}' : ']')) goto fail;

close : // t[p] closes the innermost container
{
  const uint32_t at = opener[--depth];
  if (Out::kKeyWords && is_map[depth]) o.map_closed(depth + 1, is_map);
  o.put(n, TDR_TK_END, at, 0);
  o.patch_a(at, n);
  n++;
  p++;
  if (depth > 0) goto after;
}
  if (info) info->close = p - 1;
  if (kEnd) {
    p = skip_ws<kTab>(t, len, p);
    if (p < len) goto fail;
  }
  *count_out = n;
  return TDR_TW_OK;

decline:
  rc = TDR_TW_DECLINE;
fail:
  if (info) info->stop = p;
  return rc;
}

// The stats walks stay functions of their own: inlined into
// tape_walk_stats, the walk without keys took 3% more instructions (mesh).
template <class Out, unsigned kSet>
__attribute__((noinline)) int run_apart(const uint8_t *t, uint64_t len, uint64_t start, Out &o,
                                        uint64_t *count, tdr_tape_walk_info *info) {
  return walk<Out, kSet>(t, len, start, o, count, info);
}

template <class Out, unsigned kSet>
int run(const uint8_t *t, uint64_t len, uint64_t start, Out &o, uint64_t *count,
        tdr_tape_walk_info *info) {
  if constexpr (Out::kMarksEscapes)
    return run_apart<Out, kSet>(t, len, start, o, count, info);
  else
    return walk<Out, kSet>(t, len, start, o, count, info);
}

// Instantiations: the settings each output's producers use; any other
// combination is refused rather than read under rules nobody asked for.
// Each instantiation is some 5 KB of code, so only these are made:
//   columns  S|E one-pass, S|T|E general, S|T after validation, T|E the
//            lenient fallback, S|E|M the document's walk;
//   packed   T|E and T lenient, S|A|E and S|A strict, S|T|E and S|T;
//   stats    S (the YAML flow classifier), S|T, S|A.
constexpr unsigned kS = TDR_TW_STRICT_NUMBERS, kT = TDR_TW_TAB, kA = TDR_TW_ASCII_TEXT,
                   kE = TDR_TW_REQUIRE_END, kM = TDR_TW_MARK_ESCAPES;

template <class Out> constexpr bool made(unsigned set) {
  if constexpr (std::is_same_v<Out, Columns>)
    return set == (kS | kE) || set == (kS | kT | kE) || set == (kS | kT) || set == (kT | kE) ||
           set == (kS | kE | kM);
  else if constexpr (std::is_same_v<Out, Packed>)
    return set == (kT | kE) || set == kT || set == (kS | kA | kE) || set == (kS | kA) ||
           set == (kS | kT | kE) || set == (kS | kT);
  else
    return set == kS || set == (kS | kT) || set == (kS | kA);
}

template <class Out, unsigned kSet>
inline int maybe_run(const uint8_t *t, uint64_t len, uint64_t start, Out &o, uint64_t *count,
                     tdr_tape_walk_info *info) {
  if constexpr (made<Out>(kSet))
    return run<Out, kSet>(t, len, start, o, count, info);
  else
    return TDR_TW_REJECT;
}

template <class Out>
int dispatch(const uint8_t *t, uint64_t len, uint64_t start, Out &o, uint64_t *count,
             unsigned settings, tdr_tape_walk_info *info) {
  switch (settings & (kS | kT | kA | kE | kM)) {
  case kS | kE: return maybe_run<Out, kS | kE>(t, len, start, o, count, info);
  case kS | kE | kM: return maybe_run<Out, kS | kE | kM>(t, len, start, o, count, info);
  case kS | kT | kE: return maybe_run<Out, kS | kT | kE>(t, len, start, o, count, info);
  case kS | kT: return maybe_run<Out, kS | kT>(t, len, start, o, count, info);
  case kS | kA | kE: return maybe_run<Out, kS | kA | kE>(t, len, start, o, count, info);
  case kT | kE: return maybe_run<Out, kT | kE>(t, len, start, o, count, info);
  case kT: return maybe_run<Out, kT>(t, len, start, o, count, info);
  case kS: return maybe_run<Out, kS>(t, len, start, o, count, info);
  case kS | kA: return maybe_run<Out, kS | kA>(t, len, start, o, count, info);
  default: return TDR_TW_REJECT;
  }
}

inline uint64_t kinds_bytes(uint64_t len) { return (len + 2 + 15) & ~uint64_t{15}; }

} // namespace

namespace {

// After a walk: the tape released on failure, its source and form set on
// success.
int finish(tandrel_tape *tape, const uint8_t *text, uint64_t len, int walked, bool packed) {
  if (walked != TDR_TW_OK) {
    tandrel_tape_free(tape);
    return walked;
  }
  tape->is_packed = packed ? 1 : 0;
  tape->columns_ready = packed ? 0 : 1;
  tape->source = reinterpret_cast<const char *>(text);
  tape->source_len = len;
  return TDR_TW_OK;
}

} // namespace

int tape_set_scalar_root(tandrel_tape *tape, const uint8_t *text, uint64_t len, uint8_t kind,
                         uint64_t a, uint64_t b) {
  std::memset(tape, 0, sizeof *tape);
  if (tape_alloc(tape, 0, false) != TDR_TW_OK) return TDR_TW_NOMEM; // room for two
  tape->kinds[0] = TDR_TK_HEADER;
  tape->starts[0] = tape->lengths[0] = 0;
  tape->kinds[1] = kind;
  tape->starts[1] = static_cast<uint32_t>(a);
  tape->lengths[1] = static_cast<uint32_t>(b);
  tape->count = 2;
  return finish(tape, text, len, TDR_TW_OK, false);
}

int tape_alloc(tandrel_tape *tape, uint64_t len, bool packed) {
  const uint64_t cap = len + 2;
  const uint64_t size = kinds_bytes(len) + 8 * cap + (packed ? 8 * cap : 0);
  auto *base = static_cast<uint8_t *>(tape_block_get(size));
  if (!base) return TDR_TW_NOMEM;
  uint8_t *const block = base + TDR_TAPE_BLOCK_HEADER;
  tape->block = base;
  tape->kinds = block;
  tape->starts = reinterpret_cast<uint32_t *>(block + kinds_bytes(len));
  tape->lengths = tape->starts + cap;
  tape->packed = packed ? reinterpret_cast<uint64_t *>(tape->lengths + cap) : nullptr;
  return TDR_TW_OK;
}

int tape_walk_stats(const uint8_t *text, uint64_t len, uint64_t start, unsigned settings,
                    tdr_tape_stats *stats, tdr_tape_walk_info *info, tdr_tape_key_sink *keys) {
  *stats = tdr_tape_stats{0, 0, 0, 0};
  uint64_t count = 0;
  if (keys) {
    tdr_keyseq_begin(keys->check, text);
    Stats<true> o{text, len, stats, keys, keys->check, keys->level - 1};
    return dispatch(text, len, start, o, &count, settings, info);
  }
  Stats<false> o{text, len, stats, nullptr};
  return dispatch(text, len, start, o, &count, settings, info);
}

int tape_walk(const uint8_t *text, uint64_t len, uint64_t start, tandrel_tape *tape,
              unsigned settings, tdr_tape_walk_info *info) {
  std::memset(tape, 0, sizeof *tape);
  // Every entry takes at least one byte from the opener on.
  if (tape_alloc(tape, len - start, false) != TDR_TW_OK) return TDR_TW_NOMEM;
  Columns o{tape->kinds, tape->starts, tape->lengths};
  return finish(tape, text, len, dispatch(text, len, start, o, &tape->count, settings, info),
                false);
}

int tdr_tape_walk_lenient_fused(const uint8_t *text, uint64_t len, uint64_t start,
                                tandrel_tape *tape, unsigned settings,
                                tdr_tape_walk_info *info) {
  // A block with packed words and room for this text's entries is kept.
  const uint64_t cap = tape->block && tape->packed ? uint64_t(tape->lengths - tape->starts)
                                                   : 0;
  if ((settings & TDR_TW_REUSE) && cap >= len - start + 2) {
    tape->count = 0;
    tape->has_big_int = 0;
    tape->source = nullptr;
    tape->source_len = 0;
  } else {
    tandrel_tape_free(tape);
    if (tape_alloc(tape, len - start, true) != TDR_TW_OK) return TDR_TW_NOMEM;
  }
  Packed o{tape->packed};
  return finish(tape, text, len, dispatch(text, len, start, o, &tape->count, settings, info),
                true);
}
