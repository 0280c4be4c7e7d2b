// Result blocks: carving and the exported accessors.
#include <cstdlib>
#include <cstring>

#include "plan/plan.h"

namespace {

// a + b, or false when it does not fit in 64 bits.
bool add_ok(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_add_overflow(a, b, out);
}
// As add_ok, for a * b. On overflow `out` still receives the wrapped value, so a caller has to
// stop at the first false.
bool mul_ok(uint64_t a, uint64_t b, uint64_t *out) {
  return !__builtin_mul_overflow(a, b, out);
}

// Bytes per row in a column's data array, without its null byte.
uint64_t data_slot(uint32_t kind, uint32_t str_slot) {
  return kind == TANDREL_COLUMN_STR ? str_slot : 8;
}

// The shared bounds check of the accessors: a null result and a column out of range both give
// null.
const plan_column_data *column_of(const tandrel_plan_result *r, uint64_t column) {
  return r && column < r->column_count ? &r->descriptors[column] : nullptr;
}

} // namespace

tandrel_plan_result *plan_result_carve(const plan_column *columns, uint64_t column_count,
                                       uint64_t rows, uint32_t str_slot, int *status) {
  // The size, column by column, every step checked: an unchecked total
  // would be a heap overflow when the columns are filled.
  uint64_t size = 0;
  bool ok = mul_ok(column_count, sizeof(plan_column_data), &size);
  for (uint64_t c = 0; ok && c < column_count; c++) {
    uint64_t bytes = 0;
    // The + 1 is the null byte of each cell. With 3 rows an int column takes 3 x 9 = 27 bytes and
    // a document str column 3 x 17 = 51.
    ok = mul_ok(rows, data_slot(columns[c].kind, str_slot) + 1, &bytes) &&
         add_ok(size, bytes, &size);
  }
  // The block is allocated with malloc: the size must fit size_t, and one
  // byte more keeps a zero-row block from being a zero-sized allocation.
  ok = ok && size < SIZE_MAX;
  tandrel_plan_result *r = nullptr;
  uint8_t *block = nullptr;
  if (ok) {
    r = static_cast<tandrel_plan_result *>(std::malloc(sizeof(tandrel_plan_result)));
    block = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size) + 1));
  }
  // A size that did not fit lands here too, since both pointers are then still null. If just one
  // allocation worked, it is released.
  if (!r || !block) {
    std::free(r);
    std::free(block);
    if (status) *status = TANDREL_ERR_NOMEM;
    return nullptr;
  }
  r->rows = rows;
  r->column_count = column_count;
  r->block = block;
  r->descriptors = reinterpret_cast<plan_column_data *>(block);
  // Zeroing the descriptors is what makes the arrays a column does not use null. The data arrays
  // are not cleared, so a cell holds a value only once its null byte is 0.
  std::memset(block, 0, column_count * sizeof(plan_column_data));
  uint8_t *at = block + column_count * sizeof(plan_column_data);
  for (uint64_t c = 0; c < column_count; c++) {
    plan_column_data &d = r->descriptors[c];
    d.kind = columns[c].kind;
    switch (d.kind) {
    case TANDREL_COLUMN_FLOAT:
      d.floats = reinterpret_cast<double *>(at);
      at += rows * 8;
      break;
    case TANDREL_COLUMN_STR:
      // Offsets and lengths split the 8-byte slot into two arrays: with 3 rows the lengths start
      // 12 bytes after the offsets and the column takes 24.
      if (str_slot == PLAN_STR_SLOT_TAPE) {
        d.str_offs = reinterpret_cast<uint32_t *>(at);
        d.str_lens = reinterpret_cast<uint32_t *>(at + rows * 4);
      } else {
        d.strs = reinterpret_cast<tdr_span *>(at);
      }
      at += rows * str_slot;
      break;
    default: // int and bool
      d.ints = reinterpret_cast<int64_t *>(at);
      at += rows * 8;
      break;
    }
  }
  // A second pass, because the null bytes have no alignment: placed between data arrays, 3 rows of
  // them would misalign the next column.
  for (uint64_t c = 0; c < column_count; c++) {
    r->descriptors[c].nulls = at;
    at += rows;
  }
  // The null bytes are the last rows x column_count bytes of `size`, which leaves out the spare
  // byte. Every cell starts as null, and a walk clears the byte when it stores a value.
  std::memset(block + size - rows * column_count, 1, rows * column_count);
  return r;
}

// heap_ stays null when the marks fit in local_, so the stack array is never passed to free.
plan_row_marks::~plan_row_marks() { std::free(heap_); }

// Must succeed before the first claim. Up to 32 columns use local_. Zero works as "not claimed"
// because claim stores row + 1, so the marks need no reset between rows.
bool plan_row_marks::init(uint64_t column_count) {
  if (column_count <= sizeof local_ / sizeof local_[0]) {
    stamps_ = local_;
  } else {
    heap_ = static_cast<uint64_t *>(std::malloc(column_count * sizeof(uint64_t)));
    if (!heap_) return false;
    stamps_ = heap_;
  }
  std::memset(stamps_, 0, column_count * sizeof(uint64_t));
  return true;
}

extern "C" {

TANDREL_API uint64_t tandrel_plan_result_rows(const tandrel_plan_result *result) {
  return result ? result->rows : 0;
}

// Gives -1 where there is no such column, which is distinct from every kind since those count from
// 0.
TANDREL_API int tandrel_plan_result_kind(const tandrel_plan_result *result, uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? static_cast<int>(d->kind) : -1;
}

// Serves bool columns as well as int ones, as both are carved as 64-bit integers; null for other
// kinds.
TANDREL_API const int64_t *tandrel_plan_result_ints(const tandrel_plan_result *result,
                                                    uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->ints : nullptr;
}

TANDREL_API const double *tandrel_plan_result_floats(const tandrel_plan_result *result,
                                                     uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->floats : nullptr;
}

// Set only for str columns carved with the tape slot; a document result gives null here and has
// its strings in tandrel_plan_result_strs.
TANDREL_API const uint32_t *tandrel_plan_result_str_offs(const tandrel_plan_result *result,
                                                         uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->str_offs : nullptr;
}

TANDREL_API const uint32_t *tandrel_plan_result_str_lens(const tandrel_plan_result *result,
                                                         uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->str_lens : nullptr;
}

// The counterpart for document results. The spans point at text held by the document's store, not
// at copies, so freeing the document invalidates them.
TANDREL_API const tdr_span *tandrel_plan_result_strs(const tandrel_plan_result *result,
                                                     uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->strs : nullptr;
}

// One byte per row: 1 for a null cell, 0 for one that was filled.
TANDREL_API const uint8_t *tandrel_plan_result_nulls(const tandrel_plan_result *result,
                                                     uint64_t column) {
  const plan_column_data *d = column_of(result, column);
  return d ? d->nulls : nullptr;
}

// Every array handed out by the accessors lies inside the one block, so all those pointers end
// here.
TANDREL_API void tandrel_plan_result_free(tandrel_plan_result *result) {
  if (!result) return;
  std::free(result->block);
  std::free(result);
}

} // extern "C"
