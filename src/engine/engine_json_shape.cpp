// The shape check of the JSON-shaped flow path: does the flow collection at
// an opening bracket hold only JSON values, and where does it close?
//
// It gives exactly the verdict of the JSON token walker (json/json_walk.h)
// set up at the same bracket with the same nesting limit: the same exported
// recognisers decide what a string, a number and a literal are, and the same
// state table decides what may follow what (see json_walk.h for the states).
// It differs in one thing only. The walker converts every number it passes,
// because its other users keep the values; the engine's emit pass reads the
// tokens again and only needs to know that they are well formed, so here
// numbers are recognised and never converted. On number-heavy texts the
// conversions were about a third of the whole parse. A test walks both over
// the same texts and requires the same verdicts, so the two cannot drift.
#include "engine/engine_state.h"
#include "json/json_walk.h"
#include "tandrel.h"

namespace {

enum : uint8_t {
  k_seq_opened = 0,
  k_value_expected = 1,
  k_map_opened = 2,
  k_key_expected = 3,
  k_key_read = 4,
  k_value_read = 5,
};

constexpr int32_t k_max_levels = 256; // the walker's level arrays

} // namespace

bool e_json_shape(const uint8_t *text, uint64_t len, uint64_t open, int32_t max_depth,
                  uint64_t *close) {
  uint8_t is_map[k_max_levels];
  uint8_t state[k_max_levels];
  int32_t depth = 1;
  is_map[0] = text[open] == '{';
  state[0] = is_map[0] ? k_map_opened : k_seq_opened;
  uint64_t pos = open + 1;
  for (;;) {
    // JSON whitespace as tdr_json_ws skips it (space, LF, CR), inline: most
    // tokens have none before them. A TAB or the end of the text stops the
    // walk.
    for (;;) {
      if (pos < len && text[pos] == ' ') pos = e_skip_spaces(text, len, pos);
      if (pos >= len || (text[pos] != '\n' && text[pos] != '\r')) break;
      pos++;
    }
    if (pos >= len || text[pos] == '\t') return false;
    const uint8_t c = text[pos];
    const int32_t level = depth - 1;
    const uint8_t st = state[level];
    const bool in_map = is_map[level] != 0;

    if (c == ']' || c == '}') {
      if ((c == '}') != in_map) return false;
      if (st != k_seq_opened && st != k_map_opened && st != k_value_read) return false;
      depth = level;
      if (level == 0) {
        *close = pos;
        return true;
      }
      // A container that was a mapping key (`{{}: 1}`, or YAML's `{{}}`)
      // is not JSON-shaped, whatever follows it.
      if (is_map[level - 1] &&
          (state[level - 1] == k_map_opened || state[level - 1] == k_key_expected))
        return false;
      state[level - 1] = k_value_read;
      pos++;
      continue;
    }
    if (st == k_key_read) {
      if (c != ':') return false;
      state[level] = k_value_expected;
      pos++;
      continue;
    }
    if (st == k_value_read) {
      if (c != ',') return false;
      state[level] = in_map ? k_key_expected : k_value_expected;
      pos++;
      continue;
    }
    const bool key_position = in_map && (st == k_map_opened || st == k_key_expected);
    if (c == '[' || c == '{') {
      if (depth >= k_max_levels || depth >= max_depth) return false;
      is_map[depth] = c == '{';
      state[depth] = c == '{' ? k_map_opened : k_seq_opened;
      depth++;
      pos++;
      continue;
    }
    if (c == '"') {
      if (!tdr_json_string(text, len, &pos, nullptr, nullptr)) return false;
      state[level] = key_position ? k_key_read : k_value_read;
      continue;
    }
    uint64_t p = pos;
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (!tdr_json_number(text, len, &p)) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!tdr_json_literal(text, len, &p, c == 't' ? "true" : c == 'f' ? "false" : "null"))
        return false;
    } else {
      return false;
    }
    // A non-string scalar may stand as a mapping's first key (YAML allows
    // it) but not as a later one.
    if (in_map && st == k_map_opened) {
      if (tdr_json_colon_continues_plain(text, len, p)) return false;
      state[level] = k_key_read;
    } else if (in_map && st == k_key_expected) {
      return false;
    } else {
      state[level] = k_value_read;
    }
    pos = p;
  }
}

bool tdr_engine_json_document(const uint8_t *text, uint64_t len) {
  uint64_t p = 0;
  auto ws = [&](uint64_t at) {
    while (at < len &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
      at++;
    return at;
  };
  p = ws(p);
  if (p >= len || (text[p] != '[' && text[p] != '{')) return false;
  uint64_t close = 0;
  if (!e_json_shape(text, len, p, k_max_levels, &close)) return false;
  return ws(close + 1) == len;
}
