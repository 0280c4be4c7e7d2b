// The JSON token walker's step, inline: the one state machine behind
// tdr_json_walk_next (json_walk.cpp) and the document builder's flow lane
// (dom/dom_flow_build.cpp), which compile it with different readers.
//
// The states, separators and acceptance rules are those json_walk.h lists;
// what a caller chooses is how two pieces are read:
//
//   numbers      converted (tdr_json_number_scan: the token carries the
//                value), or only recognised (tdr_jnum::number_shape: the
//                token says whether it has a fraction or exponent, nothing
//                more; a caller that keeps the number's text needs no value,
//                and converting is most of a number-heavy walk);
//   white space  through tdr_json_ws, or inline, sixteen bytes a step, for
//                the indentation runs of pretty-printed texts.
//
// A reader set is a struct with two static functions:
//
//   int ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen)
//       tdr_json_ws's contract: 1 at a token, 0 at a TAB (reported),
//       -1 at the end; *pos where it stopped.
//   bool number(const uint8_t *text, uint64_t len, uint64_t *p,
//               tdr_json_token *t)
//       the number starting at *p: *p moved to its end, the token's kind
//       and number fields written; false when it is not one.
//
// and a constant kAllFields: true when every token has all of its scalar
// fields written (cleared where they do not apply), false when only kind,
// start, end, has_escape and is_float are kept meaningful (the others are
// left as they were).
//
// Same results for every reader set: 0 a token, 1 the outermost closer
// (walker->end holds its offset), 2 stopped.
#ifndef TANDREL_JSON_JSON_WALK_STEP_H
#define TANDREL_JSON_JSON_WALK_STEP_H

#include <cstdint>

#include "json/json_walk.h"
#include "scalar/json_number_shape.h"
#include "tandrel.h"
#include "text/swar.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tdr_jwalk {

enum : uint8_t {
  kSeqOpened = 0,
  kValueExpected = 1,
  kMapOpened = 2,
  kKeyExpected = 3,
  kKeyRead = 4,
  kValueRead = 5,
  // A container just closed in key position. JSON has no such keys, and
  // YAML reads `{{}}` as a mapping whose key is `{}` and whose value is
  // null, which the token stream cannot say: every next token stops the
  // walk, so callers take their general road.
  kContainerKey = 6,
};

constexpr int32_t kMaxLevels = 256; // size of is_mapping / state

inline void clear_scalar_fields(tdr_json_token *t) {
  t->has_escape = 0;
  t->is_float = 0;
  t->number_kind = 0;
  t->ival = 0;
  t->fval = 0.0;
}

// The JSON white space before a token, skipped as tdr_json_ws skips it
// (space, LF, CR; a TAB stops it and is reported), inline: most tokens have
// none before them, and the runs of indentation of a pretty-printed text go
// sixteen bytes a step (eight without SSE2).
inline int skip_ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen) {
  using namespace tdr_swar;
  uint64_t p = *pos;
  if (p < len && text[p] > ' ') return 1;
  for (;;) {
#if defined(__SSE2__)
    if (p + 16 <= len) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + p));
      const __m128i ws = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
      const unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(ws)) & 0xFFFFu;
      if (!stop) {
        p += 16;
        continue;
      }
      p += static_cast<unsigned>(__builtin_ctz(stop));
      break;
    }
#endif
    if (p + 8 <= len) {
      const uint64_t w = load(text + p);
      const uint64_t stop = ~(eq2(w, rep(' '), rep('\n')) | eq(w, rep('\r'))) & k80;
      if (!stop) {
        p += 8;
        continue;
      }
      p += first(stop);
      break;
    }
    while (p < len && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r')) p++;
    if (p >= len) {
      *pos = p;
      return -1;
    }
    break;
  }
  *pos = p;
  if (text[p] == '\t') {
    if (tab_seen) *tab_seen = 1;
    return 0;
  }
  return 1;
}

// Numbers converted, white space through tdr_json_ws, every field written:
// tdr_json_walk_next's readers.
struct ConvertedNumbers {
  static constexpr bool kAllFields = true;
  static int ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen) {
    return tdr_json_ws(text, len, pos, tab_seen);
  }
  static bool number(const uint8_t *text, uint64_t len, uint64_t *p, tdr_json_token *t) {
    int kind = 0;
    int64_t ival = 0;
    double fval = 0.0;
    if (!tdr_json_number_scan(text, len, p, &kind, &ival, &fval)) return false;
    clear_scalar_fields(t);
    t->kind = '#';
    t->number_kind = kind;
    t->is_float = kind == 1;
    if (kind == 0)
      t->ival = ival;
    else
      t->fval = fval;
    return true;
  }
};

// Numbers only recognised, white space inline, only kind, start, end,
// has_escape and is_float written: for a caller that keeps the text of its
// scalars.
struct ShapeNumbers {
  static constexpr bool kAllFields = false;
  static int ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen) {
    return skip_ws(text, len, pos, tab_seen);
  }
  __attribute__((always_inline)) static bool number(const uint8_t *text, uint64_t len,
                                                    uint64_t *p, tdr_json_token *t) {
    bool is_float = false;
    if (!tdr_jnum::number_shape(text, len, *p, p, &is_float)) return false;
    t->kind = '#';
    t->is_float = is_float ? 1 : 0;
    return true;
  }
};

// One step of the walk (json_walk.h: tdr_json_walk_next's contract).
template <class Readers>
__attribute__((always_inline)) inline int step(tdr_json_walker *w, tdr_json_token *t) {
  // A finished walk (depth 0) or a record set up with more levels than it
  // can hold has nothing left to yield.
  if (w->depth < 1 || w->depth > kMaxLevels) return 2;
  const uint8_t *text = w->text;
  const uint64_t len = w->len;
  if constexpr (!Readers::kAllFields) {
    t->has_escape = 0;
    t->is_float = 0;
  }

  for (;;) {
    if (Readers::ws(text, len, &w->pos, &w->tab_seen) != 1) return 2;
    const uint64_t pos = w->pos;
    const uint8_t c = text[pos];
    const int32_t level = w->depth - 1;
    const uint8_t state = w->state[level];
    const bool in_map = w->is_mapping[level] != 0;

    if (state == kContainerKey) return 2;
    if (c == ']' || c == '}') {
      if ((c == '}') != in_map) return 2;
      if (state != kSeqOpened && state != kMapOpened && state != kValueRead) return 2;
      t->start = pos;
      t->end = pos + 1;
      t->kind = c;
      if constexpr (Readers::kAllFields) clear_scalar_fields(t);
      w->pos = pos + 1;
      w->depth = level;
      if (level == 0) {
        w->end = pos;
        return 1;
      }
      // A container that was a mapping key leaves its mapping in a state
      // that refuses whatever follows; any other container was a value.
      const uint8_t parent = w->state[level - 1];
      w->state[level - 1] = w->is_mapping[level - 1] &&
                                    (parent == kMapOpened || parent == kKeyExpected)
                                ? kContainerKey
                                : kValueRead;
      return 0;
    }

    if (state == kKeyRead) {
      if (c != ':') return 2;
      w->state[level] = kValueExpected;
      w->pos = pos + 1;
      continue;
    }
    if (state == kValueRead) {
      if (c != ',') return 2;
      w->state[level] = in_map ? kKeyExpected : kValueExpected;
      w->pos = pos + 1;
      continue;
    }

    const bool key_position = in_map && (state == kMapOpened || state == kKeyExpected);

    if (c == '[' || c == '{') {
      if (w->depth >= kMaxLevels || w->depth >= w->max_depth) return 2;
      if (key_position && w->string_keys_only) return 2;
      const bool map = c == '{';
      w->is_mapping[w->depth] = map;
      w->state[w->depth] = map ? kMapOpened : kSeqOpened;
      w->depth++;
      t->start = pos;
      t->end = pos + 1;
      t->kind = c;
      if constexpr (Readers::kAllFields) clear_scalar_fields(t);
      w->pos = pos + 1;
      return 0;
    }

    if (c == '"') {
      uint64_t p = pos, close = 0;
      int escaped = 0;
      if (!tdr_json_string(text, len, &p, &close, &escaped)) return 2;
      t->start = pos;
      t->end = p;
      t->kind = '"';
      if constexpr (Readers::kAllFields) clear_scalar_fields(t);
      t->has_escape = escaped;
      w->pos = p;
      // Keys of JSON objects (YAML flow mappings) have no length limit.
      w->state[level] = key_position ? kKeyRead : kValueRead;
      return 0;
    }

    uint64_t p = pos;
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (!Readers::number(text, len, &p, t)) return 2;
    } else if (c == 't' || c == 'f' || c == 'n') {
      const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!tdr_json_literal(text, len, &p, word)) return 2;
      if constexpr (Readers::kAllFields) clear_scalar_fields(t);
      t->kind = 'a';
    } else {
      return 2;
    }
    // A non-string scalar may stand as a mapping's first key only when the
    // caller allows non-string keys (YAML does); as a later key it is always
    // refused, which sends such mappings to the caller's general road.
    if (in_map && state == kMapOpened) {
      if (w->string_keys_only) return 2;
      // YAML reads `{1:2}` as the one plain scalar "1:2": a colon that
      // follows a non-string key and is itself followed by a byte that can
      // continue a plain scalar belongs to the scalar. Such a mapping is
      // not JSON-shaped; the caller's general road reads it.
      if (tdr_json_colon_continues_plain(text, len, p)) return 2;
      w->state[level] = kKeyRead;
    } else if (in_map && state == kKeyExpected) {
      return 2;
    } else {
      w->state[level] = kValueRead;
    }
    t->start = pos;
    t->end = p;
    w->pos = p;
    return 0;
  }
}

} // namespace tdr_jwalk

#endif // TANDREL_JSON_JSON_WALK_STEP_H
