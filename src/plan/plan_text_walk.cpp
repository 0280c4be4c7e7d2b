// The text walk: a plan run straight over JSON text, with no tape.
//
// The result is the one a tape walk gives over the strict tape of the same
// text (tandrel_parse_json_tape, then tandrel_tape_plan_walk), and so is
// every status: the walk here is an optimistic first road that settles the
// common case, a valid text with the shape the plan needs, and hands every
// other case to the tape road, which then reports it (status, last error)
// exactly as it always does. So the one rule this walk must keep is: it
// succeeds only for a text the strict tape producer accepts, and then its
// result equals the tape walk's.
//
// What it checks, everywhere, including the values the plan never reads:
// the strict grammar of the tape producer (keys are strings, no trailing
// commas, numbers by the JSON number grammar, the three literals, string
// escapes as tdr_json_string checks them, no raw control bytes in strings,
// space, TAB, LF and CR as whitespace, nothing but whitespace after the
// root, at most TDR_TAPE_MAX_DEPTH open containers), then UTF-8 over the
// whole text. Anything it does not accept goes to the tape road.
//
// What it records: nothing but cells. The path steps are found as the tape
// walk finds them (the first key whose decoded text is the step), the rows
// are the target's children that are mappings, and a member whose key
// names a column not yet claimed in its row fills the cell by the tape
// walk's filling rules, from the same kind, offset and length the tape
// entry would have had. Every other value is checked and passed over.
//
// Speed. The walk reads each byte once and writes nothing but cells, so
// what it costs is the chain of token after token: whitespace runs go
// eight bytes per step, string bodies a word at a time and then the vector
// kernel, and the positions after a value exist once per container kind,
// so that the kind steers by code position instead of by a test.
//
// The row count is not known before the target has been read, so the
// result grows: carved for a first guess, carved again at twice the rows
// with the filled rows copied over when it is full. Its block may therefore
// hold room for more rows than it reports.
#include <cstdlib>
#include <cstring>

#include "frame/encoding.h"
#include "plan/plan_text_cells.h"

namespace {

using namespace tdr_plan_text;

// The byte walk.
struct text_walker : cells {
  int32_t depth = 0;
  uint8_t is_map[kMaxDepth];

  // Checks the text from p, where a value starts (after == false) or where
  // a value just ended inside the innermost open container (after ==
  // true), until the open containers are back to `stop` (a scalar value
  // met at that depth ends at once). Returns the offset after it, or kFail.
  uint64_t run(uint64_t p, bool after, int32_t stop) {
    // The positions come in two copies, one per kind of the innermost
    // container, so that what follows a ',' is settled by where the code
    // is rather than by a test of the container's kind.
    if (after) {
      if (is_map[depth - 1]) goto after_map;
      goto after_seq;
    }
    if (p >= len) return kFail;
    if (t[p] == '{') goto open_map;
    if (t[p] == '[') goto open_seq;
    return scalar_end(p); // at the depth the walk started at

  open_map:
    if (depth >= kMaxDepth) return kFail;
    is_map[depth++] = 1;
    p = skip_ws(t, len, p + 1);
    if (p >= len) return kFail;
    if (t[p] == '}') goto close;
    goto key;

  open_seq:
    if (depth >= kMaxDepth) return kFail;
    is_map[depth++] = 0;
    p = skip_ws(t, len, p + 1);
    if (p >= len) return kFail;
    if (t[p] == ']') goto close;
    goto value_seq;

  key:
    p = key_end(p, nullptr, nullptr);
    if (p == kFail) return kFail;
    switch (t[p]) {
    case '{': goto open_map;
    case '[': goto open_seq;
    case '"': p = quoted_end(p); break;
    default: p = scalar_end(p); break;
    }
    if (p == kFail) return kFail;

  after_map:
    p = skip_ws(t, len, p);
    if (p >= len) return kFail;
    if (t[p] == ',') {
      p = skip_ws(t, len, p + 1);
      if (p >= len) return kFail;
      goto key;
    }
    if (t[p] != '}') return kFail;
    goto close;

  value_seq:
    switch (t[p]) {
    case '{': goto open_map;
    case '[': goto open_seq;
    case '"': p = quoted_end(p); break;
    default: p = scalar_end(p); break;
    }
    if (p == kFail) return kFail;

  after_seq:
    p = skip_ws(t, len, p);
    if (p >= len) return kFail;
    if (t[p] == ',') {
      p = skip_ws(t, len, p + 1);
      if (p >= len) return kFail;
      goto value_seq;
    }
    if (t[p] != ']') return kFail;

  close:
    depth--;
    p++;
    if (depth == stop) return p;
    if (is_map[depth - 1]) goto after_map;
    goto after_seq;
  }

  // The string at p checked: the offset after it, or kFail.
  __attribute__((always_inline)) uint64_t quoted_end(uint64_t p) {
    bool esc;
    const uint64_t q = string_close(t, len, p, &esc);
    return q ? q + 1 : kFail;
  }

  // The scalar at p (p < len) checked: the offset after it, or kFail.
  __attribute__((always_inline)) uint64_t scalar_end(uint64_t p) {
    switch (t[p]) {
    case '"': {
      bool esc;
      const uint64_t q = string_close(t, len, p, &esc);
      return q ? q + 1 : kFail;
    }
    case 't': return lit4(t, len, p, "true") ? p + 4 : kFail;
    case 'n': return lit4(t, len, p, "null") ? p + 4 : kFail;
    case 'f': return len - p >= 5 && lit4(t, len, p + 1, "alse") ? p + 5 : kFail;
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
      bool f;
      return number_end(t, len, p, &f);
    }
    default: return kFail;
    }
  }

  // A value at p checked and passed over.
  uint64_t skip(uint64_t p) { return run(p, false, depth); }

  // The key at p, its ':' and the whitespace after it: the offset of the
  // value (checked to lie inside the text), or kFail. The body's span goes
  // to *body and *esc when they are not null.
  __attribute__((always_inline)) uint64_t key_end(uint64_t p, uint64_t *body, bool *esc) {
    if (t[p] != '"') return kFail;
    bool e;
    const uint64_t q = string_close(t, len, p, &e);
    if (!q) return kFail;
    if (body) {
      *body = q;
      *esc = e;
    }
    p = q + 1;
    if (p < len && t[p] == ':') {
      p++;
    } else {
      p = skip_ws(t, len, p);
      if (p >= len || t[p] != ':') return kFail;
      p++;
    }
    p = skip_ws(t, len, p);
    return p >= len ? kFail : p;
  }

  // The value at p read into cell (c, row) when it is a scalar (checked
  // and passed over when it is a container): the offset after it, or kFail.
  uint64_t fill_value(uint64_t p, uint64_t c, uint64_t row) {
    uint8_t k;
    uint64_t a = p, q;
    switch (t[p]) {
    case '[':
    case '{': return skip(p);
    case '"': {
      bool esc;
      q = string_close(t, len, p, &esc);
      if (!q) return kFail;
      fill(V_STRING, p + 1, q - p - 1, c, row);
      return q + 1;
    }
    case 't':
      if (!lit4(t, len, p, "true")) return kFail;
      k = V_TRUE, q = p + 4;
      break;
    case 'n':
      if (!lit4(t, len, p, "null")) return kFail;
      return p + 4;
    case 'f':
      if (len - p < 5 || !lit4(t, len, p + 1, "alse")) return kFail;
      k = V_FALSE, q = p + 5;
      break;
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
      bool f;
      q = number_end(t, len, p, &f);
      if (q == kFail) return kFail;
      k = f ? V_FLOAT : V_INT;
      break;
    }
    default: return kFail;
    }
    fill(k, a, q - a, c, row);
    return q;
  }

  // The row mapping opened at p: its members read, the offset after its
  // closer returned (or kFail).
  uint64_t row(uint64_t p, plan_row_marks &marks) {
    if (!room() || depth >= kMaxDepth) return kFail;
    const uint64_t at = rows++;
    is_map[depth++] = 1;
    p = skip_ws(t, len, p + 1);
    if (p >= len) return kFail;
    if (t[p] != '}') {
      for (;;) {
        uint64_t q;
        bool esc;
        const uint64_t v = key_end(p, &q, &esc);
        if (v == kFail) return kFail;
        const int64_t c = column(p + 1, q - p - 1, esc);
        if (c >= 0 && marks.claim(static_cast<uint64_t>(c), at))
          p = fill_value(v, static_cast<uint64_t>(c), at);
        else
          p = skip(v);
        if (p == kFail) return kFail;
        p = skip_ws(t, len, p);
        if (p >= len) return kFail;
        if (t[p] == '}') break;
        if (t[p] != ',') return kFail;
        p = skip_ws(t, len, p + 1);
        if (p >= len) return kFail;
      }
    }
    depth--;
    return p + 1;
  }

  // The whole walk: true with the result in r, false for the tape road.
  bool walk() {
    uint64_t p = skip_ws(t, len, 0);
    if (p >= len || (t[p] != '[' && t[p] != '{')) return false;
    // The path: each step a member of the mapping at p, found by key.
    for (uint64_t s = 0; s < plan->path_count; s++) {
      if (t[p] != '{' || depth >= kMaxDepth) return false;
      is_map[depth++] = 1;
      p = skip_ws(t, len, p + 1);
      if (p >= len || t[p] == '}') return false;
      for (;;) {
        uint64_t q;
        bool esc;
        const uint64_t v = key_end(p, &q, &esc);
        if (v == kFail) return false;
        if (is_step(p + 1, q - p - 1, esc, s)) {
          p = v;
          break;
        }
        p = skip(v);
        if (p == kFail) return false;
        p = skip_ws(t, len, p);
        if (p >= len || t[p] != ',') return false; // a '}' here: the step is missing
        p = skip_ws(t, len, p + 1);
        if (p >= len) return false;
      }
    }
    // The target: a sequence, or a mapping reached by a path.
    if (t[p] != '[' && (t[p] != '{' || plan->path_count == 0)) return false;
    if (depth >= kMaxDepth) return false;
    const bool map = t[p] == '{';
    is_map[depth++] = map;
    plan_row_marks marks;
    if (!start(p, marks)) return false;
    p = skip_ws(t, len, p + 1);
    if (p >= len) return false;
    if (t[p] != (map ? '}' : ']')) {
      for (;;) {
        if (map) {
          p = key_end(p, nullptr, nullptr);
          if (p == kFail) return false;
        }
        p = t[p] == '{' ? row(p, marks) : skip(p);
        if (p == kFail) return false;
        p = skip_ws(t, len, p);
        if (p >= len) return false;
        if (t[p] == (map ? '}' : ']')) break;
        if (t[p] != ',') return false;
        p = skip_ws(t, len, p + 1);
        if (p >= len) return false;
      }
    }
    depth--;
    p++;
    // The rest of the text: the members after each path step's value.
    if (depth > 0) {
      p = run(p, true, 0);
      if (p == kFail) return false;
    }
    if (skip_ws(t, len, p) != len) return false;
    uint64_t bad = 0;
    if (!validate(t, len, &bad, 0)) return false;
    r->rows = rows;
    return true;
  }
};

} // namespace

tandrel_plan_result *plan_text_walk_direct(const uint8_t *text, uint64_t len,
                                           const tandrel_plan *plan) {
  return plan_text_walk_at(text, len, plan, plan_text_walk_best());
}

tandrel_plan_result *plan_text_walk_at(const uint8_t *text, uint64_t len,
                                       const tandrel_plan *plan, int level) {
  if (level == PLAN_TEXT_TOKENS_AVX512 && plan_text_walk_best() != PLAN_TEXT_TOKENS_AVX512)
    return nullptr;
  if (level != PLAN_TEXT_BYTES) return plan_token_walk_direct(text, len, plan, level);
  if (len == 0 || len > kMaxText) return nullptr;
  uint8_t local[1024];
  const uint64_t cap = uint64_t{plan->max_key_len} + 4;
  auto *scratch = cap <= sizeof local ? local : static_cast<uint8_t *>(std::malloc(cap));
  if (!scratch) return nullptr;
  text_walker w{{text, len, plan, scratch, cap}};
  const bool ok = w.walk();
  if (scratch != local) std::free(scratch);
  if (ok) return w.r;
  tandrel_plan_result_free(w.r);
  return nullptr;
}

extern "C" TANDREL_API tandrel_plan_result *tandrel_json_plan_walk(const char *text,
                                                                   uint64_t len,
                                                                   const tandrel_plan *plan,
                                                                   int *status) {
  int ignored;
  if (!status) status = &ignored;
  *status = TANDREL_OK;
  if (!plan || (!text && len)) {
    *status = TANDREL_ERR_ARG;
    return nullptr;
  }
  if (tandrel_plan_result *r =
          plan_text_walk_direct(reinterpret_cast<const uint8_t *>(text), len, plan))
    return r;
  // Everything else is the tape road's to settle and report.
  tandrel_tape tape;
  const int parsed = tandrel_parse_json_tape(text, len, &tape);
  if (parsed != TANDREL_OK) {
    *status = parsed;
    return nullptr;
  }
  tandrel_plan_result *r = tandrel_tape_plan_walk(&tape, plan, status);
  tandrel_tape_free(&tape);
  return r;
}
