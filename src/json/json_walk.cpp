// The JSON token walker (see json_walk.h for the states and how to set a
// walk up).
//
// One call skips whitespace, consumes any separators the state asks for and
// yields the next key, value or bracket. The state table is kept per level in
// two byte arrays so that a walk needs no memory beyond its record; levels
// are numbered from 0, the container whose opener the caller consumed.
#include "json/json_walk.h"

#include "tandrel.h"

namespace {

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

} // namespace

bool tdr_json_colon_continues_plain(const uint8_t *text, uint64_t len, uint64_t at) {
  while (at < len &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    at++;
  if (at >= len || text[at] != ':') return false; // the walk refuses it anyway
  if (++at >= len) return false;
  switch (text[at]) {
  case ' ':
  case '\t':
  case '\n':
  case '\r':
  case ',':
  case '[':
  case ']':
  case '{':
  case '}': return false;
  default: return true;
  }
}

int tdr_json_walk_next(tdr_json_walker *w, tdr_json_token *t) {
  // A finished walk (depth 0) or a record set up with more levels than it
  // can hold has nothing left to yield.
  if (w->depth < 1 || w->depth > kMaxLevels) return 2;
  const uint8_t *text = w->text;
  const uint64_t len = w->len;

  for (;;) {
    if (tdr_json_ws(text, len, &w->pos, &w->tab_seen) != 1) return 2;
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
      clear_scalar_fields(t);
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
      clear_scalar_fields(t);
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
      clear_scalar_fields(t);
      t->has_escape = escaped;
      w->pos = p;
      if (key_position) {
        // Keys of JSON objects (YAML flow mappings) have no length limit.
        w->state[level] = kKeyRead;
      } else {
        w->state[level] = kValueRead;
      }
      return 0;
    }

    uint64_t p = pos;
    if (c == '-' || (c >= '0' && c <= '9')) {
      int kind = 0;
      int64_t ival = 0;
      double fval = 0.0;
      if (!tdr_json_number_scan(text, len, &p, &kind, &ival, &fval)) return 2;
      clear_scalar_fields(t);
      t->kind = '#';
      t->number_kind = kind;
      t->is_float = kind == 1;
      if (kind == 0)
        t->ival = ival;
      else
        t->fval = fval;
    } else if (c == 't' || c == 'f' || c == 'n') {
      const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!tdr_json_literal(text, len, &p, word)) return 2;
      clear_scalar_fields(t);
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
