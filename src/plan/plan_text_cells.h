// What the two plan walks over JSON text share: the limits and scanners of
// the tape producer they stand in for, and the cells: how a row's keys find
// their columns and path steps, how a scalar fills a cell by the tape
// walk's rules, and how the result grows by rows.
#ifndef TANDREL_PLAN_PLAN_TEXT_CELLS_H
#define TANDREL_PLAN_PLAN_TEXT_CELLS_H

#include <cstdint>
#include <cstring>

#include "json/json_scan.h"
#include "plan/plan.h"
#include "scalar/json_number_shape.h"

namespace tdr_plan_text {

// Longest text the tape road takes (its spans are 32-bit), and its nesting
// budget: the same numbers as the tape producer's.
constexpr uint64_t kMaxText = 0xFFFFFFF0ull;
constexpr int32_t kMaxDepth = TDR_DOM_MAX_DEPTH;
constexpr uint64_t kFail = ~uint64_t{0};

// Value kinds, as the tape names its entries.
enum : uint8_t {
  V_NULL = TANDREL_TAPE_NULL,
  V_TRUE = TANDREL_TAPE_TRUE,
  V_FALSE = TANDREL_TAPE_FALSE,
  V_INT = TANDREL_TAPE_INT,
  V_FLOAT = TANDREL_TAPE_FLOAT,
  V_STRING = TANDREL_TAPE_STRING,
};

// The tape walk's scanners, with TAB as whitespace and any UTF-8 in
// strings; *escaped is always written.
using tdr_jscan::lit4;
__attribute__((always_inline)) inline uint64_t skip_ws(const uint8_t *t, uint64_t len,
                                                       uint64_t p) {
  return tdr_jscan::skip_ws<true>(t, len, p);
}
__attribute__((always_inline)) inline uint64_t string_close(const uint8_t *t, uint64_t len,
                                                            uint64_t open, bool *escaped) {
  *escaped = false; // the shared scanner sets it only for a body with escapes
  return tdr_jscan::string_close<false>(t, len, open, escaped);
}

// The JSON number at p: its end, or kFail.
__attribute__((always_inline)) inline uint64_t number_end(const uint8_t *t, uint64_t len,
                                                          uint64_t p, bool *is_float) {
  uint64_t q = 0;
  return tdr_jnum::number_shape(t, len, p, &q, is_float) ? q : kFail;
}

// The result under construction and the key lookups of one walk.
struct cells {
  const uint8_t *t;
  uint64_t len;
  const tandrel_plan *plan;
  uint8_t *scratch; // max_key_len + 4 bytes
  uint64_t scratch_cap;
  tandrel_plan_result *r = nullptr;
  uint64_t rows = 0; // rows filled; r->rows is the capacity meanwhile

  // The decoded key body t[a .. a + n) in the scratch buffer: its length,
  // or kFail when it is longer than any name or step.
  uint64_t decode(uint64_t a, uint64_t n) const {
    const uint64_t got = tdr_finish_double_into(t, static_cast<uint32_t>(a),
                                                static_cast<uint32_t>(a + n), scratch,
                                                static_cast<uint32_t>(scratch_cap));
    return got > plan->max_key_len ? kFail : got;
  }

  // The column the key body t[a .. a + n) names (by its decoded text), or -1.
  int64_t column(uint64_t a, uint64_t n, bool esc) const {
    const int64_t c = plan_find_column(plan, t + a, n);
    if (c >= 0 && !plan->columns[c].backslash) return c;
    if (!esc || n < plan->min_name_len) return -1;
    const uint64_t d = decode(a, n);
    return d == kFail ? -1 : plan_find_column(plan, scratch, d);
  }

  bool is_step(uint64_t a, uint64_t n, bool esc, uint64_t s) const {
    const uint8_t *body = t + a;
    if (esc) {
      n = decode(a, n);
      if (n == kFail) return false;
      body = scratch;
    }
    return n == plan->path_lens[s] &&
           plan_bytes_eq(plan->path_bytes + plan->path_offs[s], body, n);
  }

  // The tape walk's filling rules for a scalar of kind k spanning
  // t[a .. a + b) into cell (c, row).
  void fill(uint8_t k, uint64_t a, uint64_t b, uint64_t c, uint64_t row) {
    plan_column_data &d = r->descriptors[c];
    const bool numeric = k == V_INT || k == V_FLOAT;
    int nk = -1;
    int64_t iv = 0;
    double fv = 0;
    if (numeric) {
      uint64_t pos = a;
      if (!tdr_json_number_scan(t, a + b, &pos, &nk, &iv, &fv) || pos != a + b) return;
    }
    switch (d.kind) {
    case TANDREL_COLUMN_INT:
      if (!numeric || nk != 0) return;
      d.ints[row] = iv;
      break;
    case TANDREL_COLUMN_FLOAT:
      if (!numeric) return;
      d.floats[row] = nk == 0 ? static_cast<double>(iv) : fv;
      break;
    case TANDREL_COLUMN_STR:
      if (!numeric && k != V_STRING && k != V_TRUE && k != V_FALSE) return;
      d.str_offs[row] = static_cast<uint32_t>(a);
      d.str_lens[row] = static_cast<uint32_t>(b);
      break;
    default: // bool
      if (k != V_TRUE && k != V_FALSE) return;
      d.ints[row] = k == V_TRUE;
      break;
    }
    d.nulls[row] = 0;
  }

  // Room for one more row: the result carved again at twice the rows, the
  // filled rows copied, when it is full.
  bool room() {
    if (rows < r->rows) return true;
    int st = TANDREL_OK;
    tandrel_plan_result *g = plan_result_carve(plan->columns, plan->column_count, r->rows * 2,
                                               PLAN_STR_SLOT_TAPE, &st);
    if (!g) {
      return false;
    }
    for (uint64_t c = 0; c < plan->column_count; c++) {
      const plan_column_data &from = r->descriptors[c];
      plan_column_data &to = g->descriptors[c];
      if (from.kind == TANDREL_COLUMN_STR) {
        std::memcpy(to.str_offs, from.str_offs, rows * 4);
        std::memcpy(to.str_lens, from.str_lens, rows * 4);
      } else {
        std::memcpy(from.kind == TANDREL_COLUMN_FLOAT ? static_cast<void *>(to.floats)
                                                      : static_cast<void *>(to.ints),
                    from.kind == TANDREL_COLUMN_FLOAT ? static_cast<const void *>(from.floats)
                                                      : static_cast<const void *>(from.ints),
                    rows * 8);
      }
      std::memcpy(to.nulls, from.nulls, rows);
    }
    tandrel_plan_result_free(r);
    r = g;
    return true;
  }


  // The first result, carved for a guess of the rows from the bytes left
  // after the target's opener at p, and the marks: false when either could
  // not be allocated.
  bool start(uint64_t p, plan_row_marks &marks) {
    int st = TANDREL_OK;
    const uint64_t guess = (len - p) / 4096 + 16;
    r = plan_result_carve(plan->columns, plan->column_count, guess, PLAN_STR_SLOT_TAPE, &st);
    return r && marks.init(plan->column_count);
  }
};

} // namespace tdr_plan_text

#endif
