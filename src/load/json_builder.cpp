// The JSON builder: one JSON value into a document store.
//
// The walk has the same three positions as the validator (value, key,
// after a value) and keeps its open collections on the store's own
// container stack, so it needs no recursion and no memory of its own, and
// a value may be built under whatever the store already has open. Nodes
// are placed as soon as they are made, exactly as the store's dom_place
// does it (a key waits as the level's pending key and is linked together
// with its value), so the records match those of every other builder.
//
// Speed. This is the second pass of the JSON parse over a text the
// validator has accepted and counted, with the store already sized for
// every node and escaped string, so the loop never grows an array. The
// append and the placement are written out here rather than called, since
// they run once per value; growth, root placement and failures still go
// through the store's functions, which record why a build stopped.
//
// Node records: those of load/json_store_write.h. A string refers to its
// body in the input, or, when it holds an escape, to its decoding in the
// arena (never longer than the body, so the body length is reserved);
// numbers and literals refer to their token's text in the input. Under
// core 1.2 no resolver runs: the tag id follows from the token's shape.
#include "scalar/schema.h"
#include "load/json_document.h"
#include "scalar/json_scalar.h"
#include "load/json_store_write.h"

namespace {

constexpr uint8_t kSeqFlags = kJwSeqFlags;
constexpr uint8_t kMapFlags = kJwMapFlags;
constexpr uint8_t kStringFlags = kJwStringFlags;
constexpr uint8_t kPlainFlags = kJwPlainFlags;

struct Builder {
  tdr_dom *s;
  const uint8_t *t;
  uint64_t len;
  bool direct; // the text is the store's input: references are offsets
  bool core;   // core 1.2 resolution: tag ids from the token's shape

  inline uint32_t append(uint8_t flags, tdr_strref value, uint8_t tag_id) {
    return jw_append(s, flags, value, tag_id);
  }
  inline int place(uint32_t node) { return jw_place(s, node); }

  // The text t[at .. at + n) as a string reference: an offset when the
  // text is the store's input, else through dom_str_in. Returned by value
  // (and the rare copy kept out of line) so the common case stays in
  // registers; *ok is cleared when the arena cannot grow.
  inline tdr_strref ref(uint64_t at, uint64_t n, bool *ok) {
    if (n == 0) return tdr_strref{0, 0};
    if (direct) return tdr_strref{static_cast<uint32_t>(at), static_cast<uint32_t>(n)};
    return copied(at, n, ok);
  }
  __attribute__((noinline)) tdr_strref copied(uint64_t at, uint64_t n, bool *ok) {
    tdr_strref v{0, 0};
    if (dom_str_in(s, tdr_span{t + at, n}, 1, &v) < 0) *ok = false;
    return v;
  }

  // The string whose opening quote is at *p: a node, placed. 0, -1 or -2.
  inline int string(uint64_t *p) {
    uint64_t q = *p, close = 0;
    int escaped = 0;
    if (!tdr_json_string(t, len, &q, &close, &escaped)) return -2;
    const uint64_t body = *p + 1, body_len = close - body;
    tdr_strref v;
    if (!escaped) {
      bool ok = true;
      v = ref(body, body_len, &ok);
      if (!ok) return -1;
    } else {
      if (body_len > UINT32_MAX || !str_grow(s, body_len)) return -1;
      const uint32_t at = s->arena_len;
      const uint32_t n = tdr_finish_double_into(t + body, 0, static_cast<uint32_t>(body_len),
                                                s->arena + at,
                                                static_cast<uint32_t>(body_len));
      s->arena_len = at + n; // dropped with the store if the node fails
      v = n ? tdr_strref{at | TDR_STR_ARENA, n} : tdr_strref{0, 0};
    }
    const uint32_t node = append(kStringFlags, v, TDR_TAG_STR);
    if (node == TDR_NONE || place(node) < 0) return -1;
    *p = q;
    return 0;
  }

  // The number or literal t[at .. end): a plain node, placed. 0 or -1.
  inline int plain(uint64_t at, uint64_t end, uint8_t core_tag) {
    bool ok = true;
    const tdr_strref v = ref(at, end - at, &ok);
    if (!ok) return -1;
    const uint8_t tag = core ? core_tag : dom_resolve(s, t + at, end - at);
    const uint32_t node = append(kPlainFlags, v, tag);
    if (node == TDR_NONE || place(node) < 0) return -1;
    return 0;
  }

  inline bool innermost_is_map() const {
    return dom_kind(s->nodes[s->stack[s->depth - 1]]) == TDR_NODE_MAPPING;
  }

  int run(uint64_t *pos);
};

int Builder::run(uint64_t *pos) {
  const int32_t base = s->depth;
  uint64_t p = jd_skip_ws(t, len, *pos);
  int r;
  if (p >= len) goto shape;

value: // p < len; a value starts at p
  switch (t[p]) {
  case '[':
  case '{': {
    if (s->depth >= TDR_DOM_MAX_DEPTH) goto shape;
    const bool map = t[p] == '{';
    const uint32_t node = append(map ? kMapFlags : kSeqFlags, tdr_strref{0, 0}, 0);
    if (node == TDR_NONE || place(node) < 0) goto refused;
    s->stack[s->depth] = node;
    s->pending_key[s->depth] = TDR_NONE;
    s->depth++;
    p = jd_skip_ws(t, len, p + 1);
    if (p >= len) goto shape;
    if (t[p] == (map ? '}' : ']')) {
      p++;
      s->depth--;
      goto after;
    }
    if (map) goto key;
    goto value;
  }
  case '"':
    r = string(&p);
    if (r < 0) goto stop;
    goto after;
  case 't':
  case 'f':
  case 'n': {
    const char *word = t[p] == 't' ? "true" : t[p] == 'f' ? "false" : "null";
    const uint8_t tag = t[p] == 'n' ? TDR_TAG_NULL : TDR_TAG_BOOL;
    uint64_t q = p;
    if (tdr_json_literal(t, len, &q, word) != 1) goto shape;
    if (plain(p, q, tag) < 0) goto refused;
    p = q;
    goto after;
  }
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
    int is_float = 0;
    if (!tdr_json_number_shape(t, len, &q, &is_float)) goto shape;
    if (plain(p, q, is_float ? TDR_TAG_FLOAT : TDR_TAG_INT) < 0) goto refused;
    p = q;
    goto after;
  }
  default: goto shape;
  }

key: // p < len, inside a mapping; a string key starts at p
  if (t[p] != '"') goto shape;
  r = string(&p); // placed: the level's pending key
  if (r < 0) goto stop;
  p = jd_skip_ws(t, len, p);
  if (p >= len || t[p] != ':' || !dom_key_pending(s)) goto shape;
  p = jd_skip_ws(t, len, p + 1);
  if (p >= len) goto shape;
  goto value;

after: // a value ended just before p
  if (s->depth == base) {
    *pos = p;
    return 0;
  }
  p = jd_skip_ws(t, len, p);
  if (p >= len) goto shape;
  if (t[p] == ',') {
    p = jd_skip_ws(t, len, p + 1);
    if (p >= len) goto shape;
    if (innermost_is_map()) goto key;
    goto value;
  }
  if (t[p] == (innermost_is_map() ? '}' : ']')) {
    p++;
    s->depth--;
    goto after;
  }
  goto shape;

shape: // not strict JSON here
  r = -2;
  goto stop;
refused: // the store refused a node
  r = -1;
stop:
  s->depth = base; // the caller destroys the store; leave its stack sane
  *pos = p;
  return r;
}

} // namespace

int jb_value(jb_cursor *c) {
  tdr_dom *s = c->store;
  Builder b;
  b.s = s;
  b.t = c->text;
  b.len = c->len;
  b.direct = s->input == c->text && c->text && c->len <= s->input_len;
  b.core = s->schema == nullptr || s->schema == &tdr_schema_core12;
  if (!c->text) return -2;
  return b.run(&c->pos);
}
