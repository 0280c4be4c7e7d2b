// The exported value drains: records as they are, or as columns.
#include <cstdlib>
#include <cstring>

#include "values/values.h"

extern "C" {

// On success the record array and the arena are detached from the context and belong to the
// caller, who releases both with tandrel_value_free. When the producer fails, the outputs stay
// null and zero.
TANDREL_API int tandrel_value_drain(const char *text, uint64_t len, int schema,
                                    tandrel_value **values, uint64_t *count, char **arena,
                                    uint64_t *arena_len) {
  // Arguments first: a refused call touches none of the outputs.
  if (!values || !count || !arena || !arena_len || (!text && len)) return TANDREL_ERR_ARG;
  *values = nullptr;
  *count = 0;
  *arena = nullptr;
  *arena_len = 0;
  tdr_value_ctx *ctx = nullptr;
  // Only schema 1 selects the compat rules; any other number means the core schema. A failing
  // producer frees its own context and leaves ctx null, so the early return has nothing to
  // release.
  const int rc =
      tdr_values_from_input(reinterpret_cast<const uint8_t *>(text), len, schema == 1, &ctx);
  if (rc != 0) return tdr_values_status(rc);
  *values = ctx->values;
  *count = ctx->count;
  *arena = reinterpret_cast<char *>(ctx->arena);
  *arena_len = ctx->arena_len;
  // tdr_value_ctx_free frees whatever these fields still point to, so they must be cleared first
  // or the caller would receive freed memory.
  ctx->values = nullptr;
  ctx->arena = nullptr;
  tdr_value_ctx_free(ctx);
  return TANDREL_OK;
}

TANDREL_API void tandrel_value_free(tandrel_value *values, char *arena) {
  std::free(values);
  std::free(arena);
}

TANDREL_API int tandrel_value_drain_columns(const char *text, uint64_t len, int schema,
                                            tandrel_value_columns *columns) {
  if (!columns || (!text && len)) return TANDREL_ERR_ARG;
  // Zeroing first means that a later failure leaves null pointers, which
  // tandrel_value_free_columns accepts.
  std::memset(columns, 0, sizeof *columns);
  tdr_value_ctx *ctx = nullptr;
  const int rc =
      tdr_values_from_input(reinterpret_cast<const uint8_t *>(text), len, schema == 1, &ctx);
  if (rc != 0) return tdr_values_status(rc);
  const uint64_t n = ctx->count;
  if (n) {
    // One block, 20 bytes a value: the 8-byte payloads first so that every
    // column is aligned for its type.
    uint8_t *block = n <= SIZE_MAX / 20 ? static_cast<uint8_t *>(std::malloc(n * 20))
                                        : nullptr;
    if (!block) {
      tdr_value_ctx_free(ctx);
      return TANDREL_ERR_NOMEM;
    }
    // With n = 3 the block is 60 bytes: payloads at 0, text_offs at 24, text_lens at 36, then the
    // byte columns at 48, 51, 54 and 57.
    columns->payloads = reinterpret_cast<int64_t *>(block);
    columns->text_offs = reinterpret_cast<uint32_t *>(block + 8 * n);
    columns->text_lens = reinterpret_cast<uint32_t *>(block + 12 * n);
    columns->kinds = block + 16 * n;
    columns->tag_ids = block + 17 * n;
    columns->is_keys = block + 18 * n;
    columns->auxes = block + 19 * n;
    for (uint64_t i = 0; i < n; i++) {
      const tandrel_value &v = ctx->values[i];
      columns->payloads[i] = v.payload;
      columns->text_offs[i] = v.text_off;
      columns->text_lens[i] = v.text_len;
      columns->kinds[i] = v.kind;
      columns->tag_ids[i] = v.tag_id;
      columns->is_keys[i] = v.is_key;
      columns->auxes[i] = v.aux;
    }
  }
  columns->count = n;
  columns->arena_len = ctx->arena_len;
  columns->arena = reinterpret_cast<char *>(ctx->arena);
  // Only the arena changes hands here; the records were copied into the columns, so their array
  // goes with the context.
  ctx->arena = nullptr;
  tdr_value_ctx_free(ctx);
  return TANDREL_OK;
}

TANDREL_API void tandrel_value_free_columns(tandrel_value_columns *columns) {
  if (!columns) return;
  std::free(columns->payloads); // the start of the column block
  std::free(columns->arena);
  // Clearing the struct makes a second call on it harmless.
  std::memset(columns, 0, sizeof *columns);
}

} // extern "C"
