// The structural index of a JSON text, byte by byte: the portable twin of
// json_stage1_avx512.cpp, with the same contract (text_ops.h) and the same
// positions and flags for every text.
//
// It is not chosen for any CPU (the byte walks need no index there); it
// exists so that the index walk can be tested, and its instructions
// counted, where the vector kernel cannot run. The state carries the same
// facts as the vector kernel's, one byte at a time: whether the next byte
// is escaped, whether it lies inside a string, whether a run goes on, and
// for UTF-8 the continuation bytes still due and the range the next one
// must fall in (kept in `tail`).
#include "text/text_ops.h"

namespace {

inline bool ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool op(uint8_t c) {
  return c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}';
}

// UTF-8 state in one word: continuation bytes due (bits 0-1) and the
// range of the next one, low byte at bits 8-15, high at bits 16-23.
inline uint64_t utf8_due(unsigned n, unsigned lo, unsigned hi) {
  return n | lo << 8 | hi << 16;
}

// One byte through the UTF-8 state; false when it is ill-formed there.
inline bool utf8_step(uint64_t &due, uint8_t c) {
  const unsigned n = unsigned(due & 3);
  if (n) {
    if (c < ((due >> 8) & 0xFF) || c > ((due >> 16) & 0xFF)) return false;
    due = utf8_due(n - 1, 0x80, 0xBF);
    return true;
  }
  if (c < 0x80) return true;
  if (c >= 0xC2 && c <= 0xDF)
    due = utf8_due(1, 0x80, 0xBF);
  else if (c == 0xE0)
    due = utf8_due(2, 0xA0, 0xBF);
  else if (c == 0xED)
    due = utf8_due(2, 0x80, 0x9F);
  else if (c >= 0xE1 && c <= 0xEF)
    due = utf8_due(2, 0x80, 0xBF);
  else if (c == 0xF0)
    due = utf8_due(3, 0x90, 0xBF);
  else if (c == 0xF4)
    due = utf8_due(3, 0x80, 0x8F);
  else if (c >= 0xF1 && c <= 0xF3)
    due = utf8_due(3, 0x80, 0xBF);
  else
    return false;
  return true;
}

} // namespace

uint64_t tdr_json_index_scalar(const uint8_t *data, uint64_t len, uint64_t from, uint64_t to,
                               tdr_json_index_state *st, uint32_t *positions) {
  if (to > len) to = len;
  uint64_t n = 0;
  bool escaped = st->escaped & 1, inside = st->in_string != 0, run = st->run & 1;
  uint64_t due = st->tail;
  for (uint64_t i = from; i < to; i++) {
    const uint8_t c = data[i];
    if (!utf8_step(due, c)) {
      st->utf8 = 1;
      due = 0;
    }
    if (inside) {
      if (c < 0x20) st->control = 1;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
        positions[n++] = uint32_t(i);
      } else if (c == '"') {
        inside = false;
        positions[n++] = uint32_t(i);
      }
      run = false;
      continue;
    }
    // Outside strings a backslash still escapes the next byte, as the
    // vector kernel's backslash runs do: an escaped quote opens nothing.
    const bool was_escaped = escaped;
    escaped = c == '\\' && !was_escaped;
    if (c == '"' && !was_escaped) {
      inside = true;
      positions[n++] = uint32_t(i);
      run = false;
    } else if (op(c)) {
      positions[n++] = uint32_t(i);
      run = false;
    } else if (ws(c) || c == '"') {
      run = false;
    } else {
      if (!run) positions[n++] = uint32_t(i);
      run = true;
    }
  }
  if (to == len && (due & 3)) {
    st->utf8 = 1; // a sequence cut by the end
    due = 0;
  }
  st->escaped = escaped;
  st->in_string = inside ? ~uint64_t{0} : 0;
  st->run = run;
  st->tail = due;
  return n;
}
