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
  inline void key(uint64_t, uint64_t, int32_t) {}
  inline void opened(int32_t, bool) {}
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
  inline void key(uint64_t, uint64_t, int32_t) {}
  inline void opened(int32_t, bool) {}
};

// No entries at all: what a walk would write, summed up (the YAML flow
// classifier's long road needs only that).
// kKeys: keys are entered in a repeat check (`keys`; its checker and base
// level are kept here, so a key costs no extra indirection).
template <bool kKeys> struct Stats {
  static constexpr bool kPacked = false;
  const uint8_t *text;
  uint64_t len;
  tdr_tape_stats *out;
  tdr_tape_key_sink *keys;       // null unless kKeys
  tdr_keycheck *check = nullptr; // keys->check
  uint32_t base = 0;             // keys->level - 1: the level of depth d is base + d
  bool backslash = false;        // the last string put held one
  inline void put(uint64_t, uint8_t kind, uint64_t a, uint64_t b) {
    if (kind == TDR_TK_HEADER || kind == TDR_TK_END) return;
    out->nodes++;
    if (kind == TDR_TK_STRING) {
      backslash = tape_body_has_backslash(text + a, b);
      if (backslash) out->escaped_bytes += b;
    }
  }
  inline void patch_a(uint64_t, uint64_t) {}
  // Right after the key's put: `backslash` is the key's.
  __attribute__((always_inline)) inline void key(uint64_t a, uint64_t b, int32_t depth) {
    if (b > out->longest_key) out->longest_key = b;
    if (!kKeys) return;
    if (backslash) [[unlikely]] {
      keys->escaped = 1;
    } else if (tdr_keycheck_seen(check, base + static_cast<uint32_t>(depth), text + a, b,
                                 len - a >= 8) != 0) [[unlikely]] {
      keys->seen = 1;
    }
  }
  inline void opened(int32_t depth, bool map) {
    if (depth > out->deepest) out->deepest = depth;
    if (kKeys && map) tdr_keycheck_open(check, base + static_cast<uint32_t>(depth));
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
  constexpr uint8_t kEscapedString =
      (kSet & TDR_TW_MARK_ESCAPES) ? uint8_t(TDR_TK_STRING | TDR_TK_ESCAPED) : kPlainString;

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
    o.opened(depth, map);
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
  {
    bool esc = false;
    const uint64_t q = string_close<kAscii>(t, len, p, &esc);
    if (!q) goto fail;
    if (Out::kPacked && q - p - 1 > TDR_TAPE_PACKED_MAX_B) goto decline;
    o.put(n++, esc ? kEscapedString : kPlainString, p + 1, q - p - 1);
    o.key(p + 1, q - p - 1, depth);
    p = q + 1;
  }
  if (p < len && t[p] == ':') {
    p++;
  } else {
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

template <class Out, unsigned kSet>
int run(const uint8_t *t, uint64_t len, uint64_t start, Out &o, uint64_t *count,
        tdr_tape_walk_info *info) {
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
