// Streaming JSON visitor: a recursive-descent reader that makes the
// visitor's calls while it reads, building nothing.
//
// The tokens are the library's JSON primitives (tdr_json_string, the
// number scanner, tdr_json_literal), so what this accepts is what every
// other JSON reader here accepts. Numbers convert whatever their length:
// integers that fit 64 bits go to on_int, everything else to on_float.
// String bodies without escapes are handed out in place; escaped ones are
// decoded into one scratch buffer that grows by doubling, so a text without
// escapes allocates nothing. The UTF-8 of the whole text is checked before
// the first call, with one gate pass for the common ASCII-only text.
#include <cstdlib>

#include "frame/encoding.h"
#include "load/json_document.h"
#include "text/text_ops.h"
#include "values/values.h"

namespace {

#define VISIT(slot, ...) (v->slot && v->slot(user, ##__VA_ARGS__) != 0)

constexpr int kMaxOpen = 1000;

enum Why { kNone, kSyntax, kMemory, kStopped };

struct JsonVisit {
  const uint8_t *t;
  uint64_t len;
  uint64_t pos;
  const tdr_visitor *v;
  void *user;
  int open;
  Why why;
  uint8_t *scratch;
  uint64_t scratch_cap;

  int fail(Why w) {
    why = w;
    return -1;
  }

  void ws() { pos = jd_skip_ws(t, len, pos); }

  // Room for n bytes: 64 first (or the first power of two from 128 up that
  // holds n), then doubling.
  bool reserve(uint64_t n) {
    if (n <= scratch_cap) return true;
    uint64_t cap = scratch_cap ? scratch_cap : (n <= 64 ? 64 : 128);
    while (cap < n) cap *= 2;
    void *grown = std::realloc(scratch, cap);
    if (!grown) return false;
    scratch = static_cast<uint8_t *>(grown);
    scratch_cap = cap;
    return true;
  }

  int string(bool is_key) {
    uint64_t q = pos, close = 0;
    int escaped = 0;
    if (!tdr_json_string(t, len, &q, &close, &escaped)) return fail(kSyntax);
    const uint64_t body = pos + 1, body_len = close - body;
    // Callback lengths are 32-bit.
    if (body_len > 0xfffffffeu) return fail(kSyntax);
    pos = q;
    const char *text = reinterpret_cast<const char *>(t + body);
    uint32_t n = static_cast<uint32_t>(body_len);
    if (escaped) {
      if (!reserve(body_len + 1)) return fail(kMemory);
      // Decoding never lengthens an accepted body.
      n = tdr_finish_double_into(t + body, 0, n, scratch, n);
      text = reinterpret_cast<const char *>(scratch);
    }
    const bool stop = is_key && v->on_key ? VISIT(on_key, text, n) : VISIT(on_string, text, n);
    return stop ? fail(kStopped) : 0;
  }

  int value() {
    ws();
    if (pos >= len) return fail(kSyntax);
    const uint8_t c = t[pos];
    if (c == '"') return string(false);
    if (c == '-' || (c >= '0' && c <= '9')) {
      int kind = 0;
      int64_t i = 0;
      double d = 0;
      if (!tdr_json_number_scan(t, len, &pos, &kind, &i, &d)) return fail(kSyntax);
      const bool stop = kind == 0 ? VISIT(on_int, i) : VISIT(on_float, d);
      return stop ? fail(kStopped) : 0;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!tdr_json_literal(t, len, &pos, word)) return fail(kSyntax);
      const bool stop = c == 'n' ? VISIT(on_null) : VISIT(on_bool, c == 't' ? 1 : 0);
      return stop ? fail(kStopped) : 0;
    }
    if (c == '[' || c == '{') {
      if (open >= kMaxOpen) return fail(kSyntax);
      open++;
      pos++;
      const int rc = c == '[' ? array() : object();
      open--;
      return rc;
    }
    return fail(kSyntax);
  }

  // After an item: ',' goes on (0), `close` ends the container (1, once
  // its end call is made), anything else fails (-1).
  int next_item(uint8_t close) {
    ws();
    if (pos >= len) return fail(kSyntax);
    if (t[pos] == ',') {
      pos++;
      return 0;
    }
    if (t[pos] != close) return fail(kSyntax);
    pos++;
    const bool stop = close == ']' ? VISIT(on_seq_end) : VISIT(on_map_end);
    return stop ? fail(kStopped) : 1;
  }

  int array() {
    if (VISIT(on_seq_start)) return fail(kStopped);
    ws();
    if (pos < len && t[pos] == ']') return next_item(']') < 0 ? -1 : 0;
    for (;;) {
      if (value() < 0) return -1;
      const int r = next_item(']');
      if (r != 0) return r < 0 ? -1 : 0;
    }
  }

  int object() {
    if (VISIT(on_map_start)) return fail(kStopped);
    ws(); // `{ }` and `{\n}` are empty objects too
    if (pos < len && t[pos] == '}') return next_item('}') < 0 ? -1 : 0;
    for (;;) {
      ws();
      if (pos >= len || t[pos] != '"') return fail(kSyntax);
      if (string(true) < 0) return -1;
      ws();
      if (pos >= len || t[pos] != ':') return fail(kSyntax);
      pos++;
      if (value() < 0) return -1;
      const int r = next_item('}');
      if (r != 0) return r < 0 ? -1 : 0;
    }
  }
};

} // namespace

extern "C" TANDREL_API int tandrel_visit_json(const char *text, uint64_t len,
                                              const tdr_visitor *visitor, void *user) {
  if (!visitor || (!text && len)) return TANDREL_ERR_ARG;
  const uint8_t *t = reinterpret_cast<const uint8_t *>(text ? text : "");
  if (len && tdr_text()->gate_scan(t, len) && !validate(t, len, nullptr, 0))
    return TANDREL_ERR_SYNTAX;
  JsonVisit walk{t, len, 0, visitor, user, 0, kNone, nullptr, 0};
  int rc = walk.value();
  if (rc == 0) {
    walk.ws();
    if (walk.pos < len) walk.why = kSyntax;
  }
  std::free(walk.scratch);
  switch (walk.why) {
  case kNone: return TANDREL_OK;
  case kMemory: return TANDREL_ERR_NOMEM;
  case kStopped: return TANDREL_ERR_ABORTED;
  default: return TANDREL_ERR_SYNTAX;
  }
}
