// Extraction plans: the compiled plan, the result block, and the pieces the
// two walks share.
//
// A plan is plain heap data (the C heap, not the allocator table): an array
// of column entries and the path steps, all text copied, so it outlives the
// descriptor it was compiled from and may be shared by walks on any number
// of threads.
//
// A result is one block carved as
//
//   descriptors   column_count records of plan_column_data (8-aligned)
//   data arrays   per column, in column order: 8 x rows bytes for int, bool
//                 and float columns; for str columns 4 x rows of offsets and
//                 4 x rows of lengths (tape results, string slot 8) or
//                 16 x rows of tdr_span (document results, slot 16)
//   nulls         per column, rows bytes each, all 1 when carved
//
// Every data area is a multiple of 8 bytes and the byte arrays come last,
// so every 8- and 16-byte element is 8-byte aligned. With zero rows every
// pointer still names a valid (empty) place in the block.
//
// Both walks find rows the same way (see tandrel.h): the target's children
// that are mappings, keys compared by their decoded text, the first
// occurrence of a key in a row deciding its cell.
#ifndef TANDREL_PLAN_PLAN_H
#define TANDREL_PLAN_PLAN_H

#include <cstdint>

#include "dom/dom_store.h"
#include "tandrel.h"

struct plan_column {
  char *name;             // NUL-terminated copy
  uint32_t name_len;      // at least 1
  uint32_t kind;          // TANDREL_COLUMN_*
  uint32_t next_same_len; // 1 + the next column whose name has this length, or 0
  bool backslash;         // the name holds a backslash
};

// Names shorter than this are found through a table by length.
inline constexpr uint32_t PLAN_LEN_TABLE = 64;

struct tandrel_plan {
  plan_column *columns;
  uint64_t column_count; // at least 1
  char *path_bytes;      // every step, concatenated (null without a path)
  uint64_t path_bytes_len;
  uint32_t *path_offs;               // offset of each step in path_bytes
  uint32_t *path_lens;               // length of each step (at least 1)
  uint64_t path_count;               // 0: no path
  uint32_t max_key_len;              // longest column name or path step
  uint32_t min_name_len;             // shortest column name
  uint32_t len_head[PLAN_LEN_TABLE]; // 1 + the first column of each name length
};

// One column of a result. Arrays the column does not use are null.
struct plan_column_data {
  uint32_t kind;
  int64_t *ints;
  double *floats;
  uint32_t *str_offs;
  uint32_t *str_lens;
  tdr_span *strs;
  uint8_t *nulls;
};

struct tandrel_plan_result {
  uint64_t rows;
  uint64_t column_count;
  plan_column_data *descriptors; // == block
  void *block;
};

// String slots of the two walks.
inline constexpr uint32_t PLAN_STR_SLOT_TAPE = 8;
inline constexpr uint32_t PLAN_STR_SLOT_DOC = 16;

// Carves a result for `rows` rows of the plan's columns. `str_slot` is
// PLAN_STR_SLOT_TAPE or PLAN_STR_SLOT_DOC. The size is computed with
// overflow checks before anything is allocated; a size that does not fit,
// or a failed allocation, gives null with *status = TANDREL_ERR_NOMEM.
tandrel_plan_result *plan_result_carve(const plan_column *columns, uint64_t column_count,
                                       uint64_t rows, uint32_t str_slot, int *status);

// Byte equality, a word at a time: keys and names are short, so an inline
// loop beats a call.
inline bool plan_bytes_eq(const char *a, const uint8_t *b, uint64_t n) {
  for (; n >= 8; a += 8, b += 8, n -= 8) {
    uint64_t x, y;
    __builtin_memcpy(&x, a, 8);
    __builtin_memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n; a++, b++, n--)
    if (static_cast<uint8_t>(*a) != *b) return false;
  return true;
}

// The column named key[0 .. len), or -1 (names are unique in a plan). Only
// the columns whose names have the key's length are compared.
inline int64_t plan_find_column(const tandrel_plan *plan, const uint8_t *key, uint64_t len) {
  if (len < PLAN_LEN_TABLE) {
    for (uint32_t c = plan->len_head[len]; c; c = plan->columns[c - 1].next_same_len)
      if (plan_bytes_eq(plan->columns[c - 1].name, key, len)) return c - 1;
    return -1;
  }
  for (uint64_t c = 0; c < plan->column_count; c++) {
    const plan_column &col = plan->columns[c];
    if (col.name_len == len && plan_bytes_eq(col.name, key, len))
      return static_cast<int64_t>(c);
  }
  return -1;
}

// Per-walk marks of the columns already decided in the current row, so that
// a repeated key does not override the first occurrence. Small plans keep
// the marks on the stack.
class plan_row_marks {
public:
  plan_row_marks() = default;
  plan_row_marks(const plan_row_marks &) = delete;
  plan_row_marks &operator=(const plan_row_marks &) = delete;
  ~plan_row_marks();
  // False when the marks could not be allocated.
  bool init(uint64_t column_count);
  // True the first time column `c` is claimed in row `row` (rows count from 0).
  bool claim(uint64_t c, uint64_t row) {
    if (stamps_[c] == row + 1) return false;
    stamps_[c] = row + 1;
    return true;
  }

private:
  uint64_t *stamps_ = nullptr;
  uint64_t *heap_ = nullptr;
  uint64_t local_[32];
};

// The plan walk over JSON text without its fallback: the result when the
// text is strict JSON of the shape the plan needs and everything could be
// allocated, else null (tandrel_json_plan_walk then takes the tape road,
// which settles and reports every such case).
tandrel_plan_result *plan_text_walk_direct(const uint8_t *text, uint64_t len,
                                           const tandrel_plan *plan);

// The roads plan_text_walk_direct can take, all with the same results: the
// byte walk (plan_text_walk.cpp), and the token walk (plan_token_walk.cpp)
// over the portable or the 512-bit structural index (tdr_json_index_*). plan_text_walk_best() is
// the one this CPU runs fastest: the token walk over the 512-bit index
// where the CPU has it, else the byte walk (the portable index costs more
// than the byte walk saves; it is the 512-bit one's twin for tests).
// plan_text_walk_at runs any (the 512-bit one only where this CPU has it:
// elsewhere it gives null).
enum : int { PLAN_TEXT_BYTES = 0, PLAN_TEXT_TOKENS_PORTABLE = 1, PLAN_TEXT_TOKENS_AVX512 = 2 };
int plan_text_walk_best();
tandrel_plan_result *plan_text_walk_at(const uint8_t *text, uint64_t len,
                                       const tandrel_plan *plan, int level);
tandrel_plan_result *plan_token_walk_direct(const uint8_t *text, uint64_t len,
                                            const tandrel_plan *plan, int level);

// Alias resolution of the document walks: follows alias nodes to their
// targets, at most 64 hops; TDR_NONE for a chain that does not end in a
// non-alias node by then, or a dangling target.
inline constexpr int PLAN_ALIAS_HOPS = 64;
uint32_t plan_resolve_alias(const tdr_dom *store, uint32_t node);

// Document walk helper: given a sequence (or mapping) container and the
// index of one of its items (or keys), writes through `row` the item (or
// the key's value) after alias resolution when that is a mapping, TDR_NONE
// otherwise, and returns the index of the next item (or key), TDR_NONE at
// the end. TDR_NONE passed in gives TDR_NONE with `row` TDR_NONE.
uint32_t dom_rows_next(const tdr_dom *store, uint32_t container, uint32_t index,
                       uint32_t *row);

#endif
