// Marshal bytes straight from a JSON tape.
//
// A JSON text needs none of the value stream's work: it has one document,
// no anchors, aliases or tags, and its tape already holds every entry with
// its span in the text and, for containers, the index of the closer. So
// the bytes are written in one pass over the tape: a container's child
// count is found by stepping over its children (a nested container in one
// jump, to its closer), string bodies are copied from the text (or decoded
// once into a scratch block when they hold escapes), and numbers are
// converted where they stand. Scalars are encoded by the same functions as
// on the value-stream road (e_scalar, e_str), so both roads write the same
// objects.
//
// The output buffer grows by doubling with a check per entry: no entry
// writes more than 32 bytes beyond its text's length.
#include <cstdlib>
#include <cstring>

#include "dom/dom_store.h"
#include "frame/error.h"
#include "scalar/schema.h"
#include "values/marshal.h"

namespace {

// Most bytes an entry writes beyond the length of its text: a container
// header (6), a string's framing (13), a float's shortest digits (26), a
// 64-bit integer (11).
constexpr uint64_t kEntrySlack = 32;

// A mapping key already written: its decoded bytes and object index.
struct JsonKey {
  const uint8_t *text; // null: free slot
  uint32_t len;
  uint64_t index;
};

struct JsonWriter {
  const tandrel_tape *tape;
  const uint8_t *src;
  int compat;
  tdr_marshal_out out;
  uint64_t cap = 0;
  uint64_t objects = 0;
  bool failed = false;        // out of memory
  bool refused = false;       // not expressible: a merge key, an integer too long
  uint8_t *scratch = nullptr; // decoded escaped strings, never moved
  uint64_t scratch_len = 0;
  JsonKey *keys = nullptr; // open addressing, at most half full
  uint64_t key_mask = 0, key_count = 0;

  bool room(uint64_t n) {
    if (cap - out.pos >= n) return true;
    uint64_t c = cap ? cap * 2 : 256;
    while (c - out.pos < n) c *= 2;
    void *grown = std::realloc(out.buf, c);
    if (!grown) {
      failed = true;
      return false;
    }
    out.buf = static_cast<uint8_t *>(grown);
    cap = c;
    return true;
  }

  // The decoded bytes of string entry i.
  const uint8_t *string_bytes(uint64_t i, uint32_t *len_out) {
    const uint32_t start = tape->starts[i], n = tape->lengths[i];
    const uint8_t *body = src + start;
    *len_out = n;
    if (!std::memchr(body, '\\', n)) return body;
    if (!scratch) {
      scratch = static_cast<uint8_t *>(std::malloc(tape->source_len + 1));
      if (!scratch) {
        failed = true;
        return nullptr;
      }
    }
    uint8_t *to = scratch + scratch_len;
    *len_out = tdr_finish_double_into(body, 0, n, to, n);
    scratch_len += *len_out;
    return to;
  }

  // Writes a mapping key string: a link to an equal key written before,
  // or a new string that later keys can link to.
  void key(const uint8_t *p, uint32_t n) {
    if (!keys || 2 * (key_count + 1) > key_mask + 1) {
      if (!grow_keys()) return;
    }
    for (uint64_t i = tdr_marshal_text_hash(p, n) & key_mask;; i = (i + 1) & key_mask) {
      JsonKey &k = keys[i];
      if (!k.text) {
        k = JsonKey{p, n, objects};
        key_count++;
        e_str(&out, p, n);
        objects++;
        return;
      }
      if (k.len == n && std::memcmp(k.text, p, n) == 0) {
        out.byte('@');
        e_long(&out, static_cast<int64_t>(k.index));
        return;
      }
    }
  }

  bool grow_keys() {
    const uint64_t slots = keys ? 2 * (key_mask + 1) : 64;
    auto *grown = static_cast<JsonKey *>(std::calloc(slots, sizeof(JsonKey)));
    if (!grown) {
      failed = true;
      return false;
    }
    for (uint64_t i = 0; keys && i <= key_mask; i++) {
      if (!keys[i].text) continue;
      uint64_t j = tdr_marshal_text_hash(keys[i].text, keys[i].len) & (slots - 1);
      while (grown[j].text) j = (j + 1) & (slots - 1);
      grown[j] = keys[i];
    }
    std::free(keys);
    keys = grown;
    key_mask = slots - 1;
    return true;
  }

  // A number entry through the scalar encoder, converted as the value
  // stream converts it.
  void number(uint64_t i) {
    const uint32_t start = tape->starts[i], n = tape->lengths[i];
    const char *s = reinterpret_cast<const char *>(src + start);
    tandrel_value v{};
    v.aux = 1; // numbers are plain
    v.text_off = start;
    v.text_len = n;
    if (tape->kinds[i] == TANDREL_TAPE_INT) {
      v.tag_id = TDR_TAG_INT;
      int64_t x = 0;
      if (tdr_schema_to_i64(compat ? &tdr_schema_compat11 : &tdr_schema_core12, s, n, &x) ==
          0) {
        if (x > -(int64_t{1} << 30) && x < (int64_t{1} << 30)) {
          out.byte('i');
          e_long(&out, x);
          return;
        }
        v.kind = TANDREL_VALUE_INT;
        v.payload = x;
      } else {
        v.kind = TANDREL_VALUE_STRING;
      }
    } else {
      // A float text of the tape is a JSON number: it converts (correctly
      // rounded, overflow to an infinity), and the loader's strtod reads it
      // as it stands, as e_scalar would write it.
      if (compat && e_float_text_is_string(src + start, n)) {
        e_str(&out, src + start, n);
      } else {
        out.byte('f');
        e_long(&out, n);
        out.bytes(src + start, n);
      }
      objects++;
      return;
    }
    const int r = e_scalar(&out, v, src, compat);
    if (r == TDR_MARSHAL_TOO_BIG)
      refused = true;
    else if (r == TDR_MARSHAL_OBJECT)
      objects++;
  }

  // Children of the container opened at entry i (closed at its A).
  uint64_t children(uint64_t i) const {
    const uint64_t end = tape->starts[i];
    uint64_t n = 0;
    for (uint64_t j = i + 1; j < end; n++) {
      const uint8_t k = tape->kinds[j];
      j = (k == TANDREL_TAPE_SEQUENCE || k == TANDREL_TAPE_MAPPING) ? tape->starts[j] + 1
                                                                    : j + 1;
    }
    return n;
  }

  // Writes the root entry and everything below it.
  void run() {
    // Per open container: 1 for a mapping; and the toggle of its children
    // (set while the next child is a key).
    uint8_t is_map[TDR_MAX_DEPTH + 2];
    uint8_t next_key[TDR_MAX_DEPTH + 2];
    uint32_t depth = 0;
    const uint64_t count = tape->count;
    for (uint64_t i = 1; i < count && !failed && !refused; i++) {
      const uint8_t k = tape->kinds[i];
      if (k == TANDREL_TAPE_END) {
        depth--;
        continue;
      }
      if (!room(kEntrySlack + tape->lengths[i])) return;
      bool as_key = false;
      if (depth) {
        as_key = is_map[depth - 1] && next_key[depth - 1];
        next_key[depth - 1] ^= is_map[depth - 1];
      }
      switch (k) {
      case TANDREL_TAPE_SEQUENCE:
      case TANDREL_TAPE_MAPPING: {
        const uint64_t n = children(i);
        const bool map = k == TANDREL_TAPE_MAPPING;
        out.byte(map ? '{' : '[');
        e_long(&out, static_cast<int64_t>(map ? n / 2 : n));
        objects++;
        if (depth > TDR_MAX_DEPTH) { // the tape refuses deeper texts
          failed = true;
          return;
        }
        is_map[depth] = map;
        next_key[depth] = 1;
        depth++;
        break;
      }
      case TANDREL_TAPE_STRING: {
        uint32_t n = 0;
        const uint8_t *p = string_bytes(i, &n);
        if (!p) return;
        if (as_key) {
          if (n == 2 && p[0] == '<' && p[1] == '<') { // a merge key, quoted or not
            refused = true;
            return;
          }
          key(p, n);
        } else {
          e_str(&out, p, n);
          objects++;
        }
        break;
      }
      case TANDREL_TAPE_NULL: out.byte('0'); break;
      case TANDREL_TAPE_TRUE: out.byte('T'); break;
      case TANDREL_TAPE_FALSE: out.byte('F'); break;
      default: // numbers
        number(i);
        break;
      }
    }
  }
};

} // namespace

int marshal_json_text(const uint8_t *text, uint64_t len, int compat, int mode, uint8_t **out,
                      uint64_t *out_len) {
  if (len > TDR_DOM_MAX_INPUT) return 1;
  uint64_t p = 0;
  while (p < len && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
    p++;
  if (p >= len || (text[p] != '[' && text[p] != '{')) return 1;
  tandrel_tape tape{};
  // A refusal here is no failure of the call (the general road decides and
  // reports), so the thread's last error is kept as it was.
  const tdr_error kept = tdr_tls_error;
  if (tandrel_parse_json_tape(reinterpret_cast<const char *>(text), len, &tape) !=
      TANDREL_OK) {
    tdr_tls_error = kept;
    return 1;
  }
  JsonWriter w;
  w.tape = &tape;
  w.src = text;
  w.compat = compat;
  w.out = tdr_marshal_out{nullptr, 0};
  int status = TANDREL_OK;
  if (w.room(len / 2 + 64)) {
    w.out.byte(4);
    w.out.byte(8);
    if (mode == 0) {
      w.out.byte('[');
      e_long(&w.out, 1);
      w.objects++;
    }
    w.run();
  }
  if (w.failed) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    status = TANDREL_ERR_NOMEM;
  } else if (w.refused) {
    status = 1; // not expressible: the general road refuses it with its message
  }
  std::free(w.scratch);
  std::free(w.keys);
  tandrel_tape_free(&tape);
  if (status != TANDREL_OK) {
    std::free(w.out.buf);
    return status;
  }
  // Give back the unused tail of the buffer.
  if (w.cap > w.out.pos + 4096) {
    void *shrunk = std::realloc(w.out.buf, w.out.pos ? w.out.pos : 1);
    if (shrunk) w.out.buf = static_cast<uint8_t *>(shrunk);
  }
  *out = w.out.buf;
  *out_len = w.out.pos;
  return TANDREL_OK;
}
