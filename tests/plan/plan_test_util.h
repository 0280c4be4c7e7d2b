// Helpers of the plan tests: compile a plan, run both walks, and render
// cells as short texts ("-" null, "i:5", "f:2.5", "s:text", "b:1").
#ifndef TANDREL_TESTS_PLAN_PLAN_TEST_UTIL_H
#define TANDREL_TESTS_PLAN_PLAN_TEST_UTIL_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tandrel.h"

// Overloads on the pointer type let one deleter serve all three handle types below.
struct PlanDeleter {
  void operator()(tandrel_plan *p) const { tandrel_plan_free(p); }
  void operator()(tandrel_plan_result *r) const { tandrel_plan_result_free(r); }
  void operator()(tandrel_document *d) const { tandrel_document_free(d); }
};
using PlanPtr = std::unique_ptr<tandrel_plan, PlanDeleter>;
using ResultPtr = std::unique_ptr<tandrel_plan_result, PlanDeleter>;
using DocPtr = std::unique_ptr<tandrel_document, PlanDeleter>;

// Compile errors are not reported here; failure shows as a null pointer, which callers have to
// check.
inline PlanPtr compile_plan(const std::string &d) {
  return PlanPtr(tandrel_plan_compile(d.data(), d.size(), nullptr));
}

inline std::string show_double(double v) {
  char buf[40];
  // 17 significant digits tell any two different doubles apart, so equal texts mean equal values:
  // 2.5 prints as "2.5", 0.1 as "0.10000000000000001".
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// One cell. Tape results show their string cells as the source bytes.
inline std::string cell(const tandrel_plan_result *r, uint64_t c, uint64_t row,
                        const char *source = nullptr) {
  // Nulls are tested first, so the value slot of a null cell is never read.
  if (tandrel_plan_result_nulls(r, c)[row]) return "-";
  switch (tandrel_plan_result_kind(r, c)) {
  case TANDREL_COLUMN_INT: return "i:" + std::to_string(tandrel_plan_result_ints(r, c)[row]);
  case TANDREL_COLUMN_BOOL: return "b:" + std::to_string(tandrel_plan_result_ints(r, c)[row]);
  case TANDREL_COLUMN_FLOAT: return "f:" + show_double(tandrel_plan_result_floats(r, c)[row]);
  default:
    // Results with spans carry their own string pointers. Otherwise the cell is an offset and
    // length into source, which must then be the very text that was walked, not null.
    if (const tdr_span *s = tandrel_plan_result_strs(r, c))
      return "s:" + std::string(reinterpret_cast<const char *>(s[row].ptr), s[row].len);
    return "s:" + std::string(source + tandrel_plan_result_str_offs(r, c)[row],
                              tandrel_plan_result_str_lens(r, c)[row]);
  }
}

// Every cell, row by row: "cell|cell;cell|cell;".
inline std::string table(const tandrel_plan_result *r, const char *source = nullptr) {
  std::string out;
  const uint64_t rows = tandrel_plan_result_rows(r);
  for (uint64_t row = 0; row < rows; row++) {
    // The column count is not asked for; a negative kind marks the end. A result without rows
    // renders as "".
    for (uint64_t c = 0; tandrel_plan_result_kind(r, c) >= 0; c++) {
      if (c) out += '|';
      out += cell(r, c, row, source);
    }
    out += ';';
  }
  return out;
}

#endif
