// The tape walk: a plan over the entries of a JSON tape, without nodes.
//
// The tape is the caller's record, so nothing in it is trusted: every link
// that the walk follows is checked (an opener's closer lies after it, inside
// the enclosing container, and links back), and every text it reads or
// hands out lies inside the source. A tape that fails a check gives
// TANDREL_ERR_SYNTAX; the walk never reads outside the arrays or the text
// and always moves forward, so it ends.
//
// Containers are skipped through their closer links, so the counting pass
// touches only the target's direct children and the filling pass only the
// members of rows. Packed tapes are read from their words directly: the
// walk never writes into the tape, so several threads may walk one tape.
//
// Keys compare by their decoded text, like the document walk: a key body
// holding a backslash is decoded into a scratch buffer first (rare, so the
// common case stays a length test and a memcmp).
#include <cstdlib>
#include <cstring>

#include "plan/plan.h"

namespace {

enum : uint8_t {
  K_HEADER = 0,
  K_NULL = 1,
  K_TRUE = 2,
  K_FALSE = 3,
  K_INT = 4,
  K_FLOAT = 5,
  K_STRING = 6,
  K_SEQ = 7,
  K_MAP = 8,
  K_CLOSE = 9,
  K_RAW = 10,
};

// The two entry forms behind one interface.
struct column_form {
  const uint8_t *kinds;
  const uint32_t *starts;
  const uint32_t *lengths;
  uint8_t kind(uint64_t i) const { return kinds[i]; }
  uint64_t a(uint64_t i) const { return starts[i]; }
  uint64_t b(uint64_t i) const { return lengths[i]; }
};
struct packed_form {
  const uint64_t *words; // kind in bits 0-7, B in 8-31, A in 32-63
  uint8_t kind(uint64_t i) const { return static_cast<uint8_t>(words[i]); }
  uint64_t a(uint64_t i) const { return words[i] >> 32; }
  uint64_t b(uint64_t i) const { return (words[i] >> 8) & 0xffffffu; }
};

constexpr uint64_t kBad = ~uint64_t{0};

template <class Form> struct walker {
  Form f;
  uint64_t count;
  const uint8_t *src;
  uint64_t src_len;
  const tandrel_plan *plan;
  uint8_t *scratch; // max_key_len + 4 bytes
  uint64_t scratch_cap;

  // The closer of the opener at i, which must lie before `limit`; kBad for
  // a broken link.
  uint64_t closer(uint64_t i, uint64_t limit) const {
    const uint64_t c = f.a(i);
    if (c <= i || c >= limit || f.kind(c) != K_CLOSE || f.a(c) != i) return kBad;
    return c;
  }
  // The entry after the value at i inside a container ending at `limit`;
  // kBad when the value is broken or is no value.
  uint64_t next(uint64_t i, uint64_t limit) const {
    const uint8_t k = f.kind(i);
    if (k == K_SEQ || k == K_MAP) {
      const uint64_t c = closer(i, limit);
      return c == kBad ? kBad : c + 1;
    }
    if (k == K_HEADER || k == K_CLOSE || k > K_RAW) return kBad;
    return i + 1;
  }
  // True when the text of scalar entry i lies inside the source.
  bool in_source(uint64_t i) const { return f.a(i) + f.b(i) <= src_len; }

  // The bytes of key entry i decoded into the scratch buffer, with their
  // length, or kBad when the decoded key is longer than any name or step.
  uint64_t decode_key(uint64_t i) const {
    if (f.a(i) + f.b(i) > 0xffffffffu) return kBad; // no tape spans that much
    // A drop can only happen once the output is within 4 bytes of the
    // capacity, so an output of at most max_key_len bytes is complete.
    const uint64_t len = tdr_finish_double_into(src, static_cast<uint32_t>(f.a(i)),
                                                static_cast<uint32_t>(f.a(i) + f.b(i)),
                                                scratch, static_cast<uint32_t>(scratch_cap));
    return len > plan->max_key_len ? kBad : len;
  }

  static bool has_backslash(const uint8_t *p, uint64_t n) {
    if (n > 32) return std::memchr(p, '\\', n) != nullptr;
    for (uint64_t k = 0; k < n; k++)
      if (p[k] == '\\') return true;
    return false;
  }

  // Whether key entry i is path step `s`; -2 for a broken entry.
  int step_match(uint64_t i, uint64_t s) const {
    if (f.kind(i) != K_STRING || !in_source(i)) return -2;
    const uint8_t *body = src + f.a(i);
    uint64_t len = f.b(i);
    if (has_backslash(body, len)) {
      len = decode_key(i);
      if (len == kBad) return 0;
      body = scratch;
    }
    return len == plan->path_lens[s] &&
           plan_bytes_eq(plan->path_bytes + plan->path_offs[s], body, len);
  }

  // The column key entry i names, compared by decoded text: -1 for none,
  // -2 for a broken entry. Decoding never lengthens a body, and a name
  // without a backslash equals a body only when the body has none, so
  // most keys take one lookup of their raw bytes and no scan.
  int64_t key_column(uint64_t i) const {
    if (f.kind(i) != K_STRING || !in_source(i)) return -2;
    const uint8_t *body = src + f.a(i);
    const uint64_t len = f.b(i);
    const int64_t c = plan_find_column(plan, body, len);
    if (c >= 0 && !plan->columns[c].backslash) return c;
    if (len < plan->min_name_len || !has_backslash(body, len)) return -1;
    const uint64_t decoded = decode_key(i);
    return decoded == kBad ? -1 : plan_find_column(plan, scratch, decoded);
  }

  // Reads number entry i whole; false when it does not scan to its end.
  bool number(uint64_t i, int *kind, int64_t *iv, double *fv) const {
    uint64_t pos = f.a(i);
    const uint64_t end = pos + f.b(i);
    return tdr_json_number_scan(src, end, &pos, kind, iv, fv) && pos == end;
  }

  // The filling rules for value entry v into row `row` of column `d`.
  // False for a broken entry.
  bool fill(uint64_t v, plan_column_data &d, uint64_t row) const {
    const uint8_t k = f.kind(v);
    if (k == K_SEQ || k == K_MAP || k == K_NULL) return true;
    if (!in_source(v)) return false;
    const bool numeric = k == K_INT || k == K_FLOAT || k == K_RAW;
    int nk = -1;
    int64_t iv = 0;
    double fv = 0;
    switch (d.kind) {
    case TANDREL_COLUMN_INT:
      if (!numeric || !number(v, &nk, &iv, &fv) || nk != 0) return true;
      d.ints[row] = iv;
      break;
    case TANDREL_COLUMN_FLOAT:
      if (!numeric || !number(v, &nk, &iv, &fv)) return true;
      d.floats[row] = nk == 0 ? static_cast<double>(iv) : fv;
      break;
    case TANDREL_COLUMN_STR:
      if (numeric ? !number(v, &nk, &iv, &fv) : (k != K_STRING && k != K_TRUE && k != K_FALSE))
        return true;
      d.str_offs[row] = static_cast<uint32_t>(f.a(v));
      d.str_lens[row] = static_cast<uint32_t>(f.b(v));
      break;
    default: // bool
      if (k != K_TRUE && k != K_FALSE) return true;
      d.ints[row] = k == K_TRUE;
      break;
    }
    d.nulls[row] = 0;
    return true;
  }

  // The target container's opener, or kBad (the data lacks the shape, or
  // the tape is broken: both are TANDREL_ERR_SYNTAX).
  uint64_t target() const {
    uint64_t cur = 1;
    const uint8_t root = f.kind(cur);
    if (root != K_SEQ && root != K_MAP) return kBad;
    for (uint64_t s = 0; s < plan->path_count; s++) {
      if (f.kind(cur) != K_MAP) return kBad;
      const uint64_t end = closer(cur, count);
      if (end == kBad) return kBad;
      uint64_t found = kBad;
      for (uint64_t j = cur + 1; j < end;) {
        const int m = step_match(j, s);
        if (m == -2 || j + 1 >= end) return kBad;
        if (m == 1) {
          found = j + 1;
          break;
        }
        j = next(j + 1, end);
        if (j == kBad) return kBad;
      }
      if (found == kBad) return kBad;
      cur = found;
    }
    const uint8_t k = f.kind(cur);
    if (k != K_SEQ && (k != K_MAP || plan->path_count == 0)) return kBad;
    return cur;
  }

  tandrel_plan_result *run(int *status) const {
    const uint64_t t = target();
    const uint64_t end = t == kBad ? kBad : closer(t, count);
    if (end == kBad) {
      *status = TANDREL_ERR_SYNTAX;
      return nullptr;
    }
    uint64_t rows = 0;
    for (uint64_t i = t + 1; i < end;) {
      rows += f.kind(i) == K_MAP;
      i = next(i, end);
      if (i == kBad) {
        *status = TANDREL_ERR_SYNTAX;
        return nullptr;
      }
    }
    plan_row_marks marks;
    if (!marks.init(plan->column_count)) {
      *status = TANDREL_ERR_NOMEM;
      return nullptr;
    }
    tandrel_plan_result *r =
        plan_result_carve(plan->columns, plan->column_count, rows, PLAN_STR_SLOT_TAPE, status);
    if (!r) return nullptr;
    uint64_t row = 0;
    for (uint64_t i = t + 1; i < end && row < rows; i = next(i, end)) {
      if (f.kind(i) != K_MAP) continue;
      const uint64_t row_end = closer(i, end);
      for (uint64_t j = i + 1; j < row_end;) {
        const int64_t c = key_column(j);
        const uint64_t v = j + 1;
        bool ok = c != -2 && v < row_end;
        if (ok && c >= 0 && marks.claim(static_cast<uint64_t>(c), row))
          ok = fill(v, r->descriptors[c], row);
        if (ok) {
          j = next(v, row_end);
          ok = j != kBad;
        }
        if (!ok) {
          tandrel_plan_result_free(r);
          *status = TANDREL_ERR_SYNTAX;
          return nullptr;
        }
      }
      row++;
    }
    return r;
  }
};

template <class Form>
tandrel_plan_result *walk(const Form &form, const tandrel_tape *tape, const tandrel_plan *plan,
                          int *status) {
  uint8_t local[1024];
  const uint64_t cap = uint64_t{plan->max_key_len} + 4;
  uint8_t *scratch = cap <= sizeof local ? local : static_cast<uint8_t *>(std::malloc(cap));
  if (!scratch) {
    *status = TANDREL_ERR_NOMEM;
    return nullptr;
  }
  const uint8_t *src = tape->source ? reinterpret_cast<const uint8_t *>(tape->source)
                                    : reinterpret_cast<const uint8_t *>("");
  const walker<Form> w{form, tape->count, src, tape->source_len, plan, scratch, cap};
  tandrel_plan_result *r = w.run(status);
  if (scratch != local) std::free(scratch);
  return r;
}

} // namespace

extern "C" TANDREL_API tandrel_plan_result *tandrel_tape_plan_walk(const tandrel_tape *tape,
                                                                   const tandrel_plan *plan,
                                                                   int *status) {
  int ignored;
  if (!status) status = &ignored;
  *status = TANDREL_OK;
  if (!tape || !plan || tape->count < 2) {
    *status = TANDREL_ERR_ARG;
    return nullptr;
  }
  if (!tape->source && tape->source_len) {
    *status = TANDREL_ERR_SYNTAX;
    return nullptr;
  }
  // Packed tapes whose columns were never filled are read from the words.
  if (tape->is_packed && !tape->columns_ready) {
    if (!tape->packed) {
      *status = TANDREL_ERR_ARG;
      return nullptr;
    }
    return walk(packed_form{tape->packed}, tape, plan, status);
  }
  if (!tape->kinds || !tape->starts || !tape->lengths) {
    *status = TANDREL_ERR_ARG;
    return nullptr;
  }
  return walk(column_form{tape->kinds, tape->starts, tape->lengths}, tape, plan, status);
}
