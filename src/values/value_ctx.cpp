// The value stream's state: record array, arena, key toggles, and the
// appends every road shares.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "scalar/schema.h"
#include "values/values.h"

namespace {

// Room for one more record: 256 the first time, then doubling. New records
// are written whole (padding included), so the array needs no zeroing.
bool reserve_record(tdr_value_ctx *ctx) {
  if (ctx->count < ctx->capacity) return true;
  if (ctx->out_of_memory) return false;
  uint64_t capacity = ctx->capacity ? ctx->capacity * 2 : 256;
  if (capacity > SIZE_MAX / sizeof(tandrel_value)) {
    ctx->out_of_memory = true;
    return false;
  }
  void *grown = std::realloc(ctx->values, capacity * sizeof(tandrel_value));
  if (!grown) {
    ctx->out_of_memory = true;
    return false;
  }
  ctx->values = static_cast<tandrel_value *>(grown);
  ctx->capacity = capacity;
  return true;
}

// Flips the parent's key toggle for a value placed at the current depth,
// counts it as one of the parent's children, and tells whether the value
// is a key. Top-level values are never keys.
inline uint8_t place(tdr_value_ctx *ctx) {
  if (ctx->depth == 0) return 0;
  if (ctx->depth > TDR_VALUE_KEY_LEVELS) {
    ctx->needs_check = true;
    return 0;
  }
  const uint32_t level = ctx->depth - 1;
  if (ctx->child_counts) ctx->child_counts[ctx->open_at[level]]++;
  uint8_t &t = ctx->toggle[level];
  t ^= 1;
  return t;
}

// Whether the value just placed (place() said `key`) is a mapping key.
inline bool map_key(const tdr_value_ctx *ctx, uint8_t key) {
  return key && ctx->open_map[ctx->depth - 1];
}

inline void push(tdr_value_ctx *ctx, uint8_t kind, uint8_t tag_id, uint8_t is_key, uint8_t aux,
                 uint32_t off, uint32_t len, int64_t payload) {
  if (!reserve_record(ctx)) return;
  tandrel_value &v = ctx->values[ctx->count++];
  v.kind = kind;
  v.tag_id = tag_id;
  v.is_key = is_key;
  v.aux = aux;
  v.text_off = off;
  v.text_len = len;
  v.reserved = 0;
  v.payload = payload;
}

// Appends a record with a text.
inline void push_text(tdr_value_ctx *ctx, uint8_t kind, uint8_t tag_id, uint8_t is_key,
                      uint8_t aux, const uint8_t *text, uint64_t len, int64_t payload) {
  if (kind == TANDREL_VALUE_STRING) {
    if (tag_id == TDR_TAG_BINARY || (len == 2 && text[0] == '<' && text[1] == '<'))
      ctx->needs_check = true;
    else if (map_key(ctx, is_key))
      ctx->key_strings++;
  } else if (kind == TANDREL_VALUE_TIMESTAMP) {
    ctx->needs_check = true;
  }
  if (tag_id == TDR_TAG_OTHER) ctx->needs_check = true;
  uint32_t off = tdr_val_arena_put(ctx, text, len);
  if (ctx->out_of_memory) return;
  push(ctx, kind, tag_id, is_key, aux, off, static_cast<uint32_t>(len), payload);
}

} // namespace

tdr_value_ctx *tdr_value_ctx_new(int compat) {
  // The per-level arrays at the end need no clearing (see values.h).
  auto *ctx = static_cast<tdr_value_ctx *>(std::malloc(sizeof(tdr_value_ctx)));
  if (!ctx) return nullptr;
  std::memset(static_cast<void *>(ctx), 0, offsetof(tdr_value_ctx, toggle));
  ctx->compat = compat != 0;
  return ctx;
}

void tdr_value_ctx_free(tdr_value_ctx *ctx) {
  if (!ctx) return;
  std::free(ctx->values);
  std::free(ctx->arena);
  std::free(ctx->child_counts);
  std::free(ctx);
}

uint32_t tdr_val_arena_put(tdr_value_ctx *ctx, const uint8_t *text, uint64_t len) {
  if (len == 0 || ctx->out_of_memory) return 0;
  // The text, its NUL and the offset of its first byte must all stay
  // addressable by the records' 32-bit fields.
  if (len >= TDR_VALUE_ARENA_MAX || ctx->arena_len > TDR_VALUE_ARENA_MAX - 1 - len) {
    ctx->out_of_memory = true;
    return 0;
  }
  const uint64_t need = ctx->arena_len + len + 1;
  if (need > ctx->arena_cap) {
    // First 256 bytes, or the first power of two from 512 up that holds
    // the request; then doubling. need < 2^32, so nothing wraps.
    uint64_t cap = ctx->arena_cap ? ctx->arena_cap : (need <= 256 ? 256 : 512);
    while (cap < need) cap *= 2;
    void *grown = std::realloc(ctx->arena, cap);
    if (!grown) {
      ctx->out_of_memory = true;
      return 0;
    }
    ctx->arena = static_cast<uint8_t *>(grown);
    ctx->arena_cap = cap;
  }
  const uint32_t off = static_cast<uint32_t>(ctx->arena_len);
  std::memcpy(ctx->arena + off, text, len);
  ctx->arena[off + len] = 0;
  ctx->arena_len = need;
  return off;
}

void val_scalar(tdr_value_ctx *ctx, uint8_t tag_id, int plain, const uint8_t *text,
                uint64_t len) {
  const uint8_t key = place(ctx);
  const uint8_t aux = plain ? 1 : 0;
  const char *s = reinterpret_cast<const char *>(text);
  // Texts of 4 GiB or more cannot be stored; the arena refuses them below,
  // so the conversions never see a truncated length.
  const uint32_t n = len < TDR_VALUE_ARENA_MAX ? static_cast<uint32_t>(len) : 0;
  switch (tag_id) {
  case TDR_TAG_INT: {
    int64_t i = 0;
    // Under the core schema a leading zero is decimal (012 is 12).
    if (n && tdr_schema_to_i64(ctx->compat ? &tdr_schema_compat11 : &tdr_schema_core12, s, n,
                               &i) == 0) {
      push_text(ctx, TANDREL_VALUE_INT, tag_id, key, aux, text, len, i);
      return;
    }
    break;
  }
  case TDR_TAG_FLOAT: {
    double d = 0;
    if (n && tdr_num_f64(s, n, &d) == 0) {
      int64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      push_text(ctx, TANDREL_VALUE_FLOAT, tag_id, key, aux, text, len, bits);
      return;
    }
    break;
  }
  case TDR_TAG_BOOL:
    push_text(ctx, TANDREL_VALUE_BOOL, tag_id, key,
              static_cast<uint8_t>(tdr_num_bool_ci(s, n)), text, len, 0);
    return;
  case TDR_TAG_NULL:
    push_text(ctx, TANDREL_VALUE_NULL, tag_id, key, aux, text, len, 0);
    return;
  case TDR_TAG_TIMESTAMP:
    push_text(ctx, TANDREL_VALUE_TIMESTAMP, tag_id, key, aux, text, len, 0);
    return;
  default: break;
  }
  push_text(ctx, TANDREL_VALUE_STRING, tag_id, key, aux, text, len, 0);
}

void val_document(tdr_value_ctx *ctx) {
  ctx->depth = 0;
  push(ctx, TANDREL_VALUE_DOCUMENT, 0, 0, 0, 0, 0, 0);
}

void val_alias(tdr_value_ctx *ctx, const uint8_t *name, uint64_t len) {
  const uint8_t key = place(ctx); // an alias is a value like any other
  push_text(ctx, TANDREL_VALUE_ALIAS, 0, key, 0, name, len, 0);
}

void val_anchor(tdr_value_ctx *ctx, const uint8_t *name, uint64_t len) {
  ctx->anchors++;
  push_text(ctx, TANDREL_VALUE_ANCHOR, 0, 0, 0, name, len, 0);
}

void val_open(tdr_value_ctx *ctx, uint8_t kind, uint8_t tag_id) {
  const uint8_t key = place(ctx);
  if (tag_id == TDR_TAG_OTHER) ctx->needs_check = true;
  push(ctx, kind, tag_id, key, 0, 0, 0, 0);
  // The container's child count starts at 0 in the next slot.
  if (ctx->containers == ctx->child_cap && (ctx->child_counts || ctx->child_cap == 0)) {
    const uint64_t cap = ctx->child_cap ? ctx->child_cap * 2 : 64;
    void *grown = cap <= SIZE_MAX / sizeof(uint32_t)
                      ? std::realloc(ctx->child_counts, cap * sizeof(uint32_t))
                      : nullptr;
    if (grown) {
      ctx->child_counts = static_cast<uint32_t *>(grown);
      ctx->child_cap = cap;
    } else {
      // Not a failure of the stream: the marshaller counts for itself.
      std::free(ctx->child_counts);
      ctx->child_counts = nullptr;
      ctx->child_cap = 1; // never tried again
      ctx->needs_check = true;
    }
  }
  const uint64_t slot = ctx->containers++;
  if (ctx->child_counts) ctx->child_counts[slot] = 0;
  ctx->depth++;
  if (ctx->depth > ctx->max_depth) ctx->max_depth = ctx->depth;
  if (ctx->depth <= TDR_VALUE_KEY_LEVELS) {
    ctx->toggle[ctx->depth - 1] = 0;
    ctx->open_at[ctx->depth - 1] = static_cast<uint32_t>(slot);
    ctx->open_map[ctx->depth - 1] = kind == TANDREL_VALUE_MAPPING;
  }
}

void val_close(tdr_value_ctx *ctx) {
  if (ctx->depth) ctx->depth--;
  push(ctx, TANDREL_VALUE_END, 0, 0, 0, 0, 0, 0);
}

uint8_t val_collection_tag(uint8_t value_kind, const uint8_t *tag, uint64_t len, int compat) {
  const uint8_t natural = value_kind == TANDREL_VALUE_SEQUENCE ? TDR_TAG_SEQ : TDR_TAG_MAP;
  if (len == 0 || (len == 1 && tag[0] == '!')) return natural;
  const uint8_t id =
      tdr_tag_id_of(reinterpret_cast<const char *>(tag), static_cast<size_t>(len), compat);
  return id == natural ? natural : TDR_TAG_OTHER;
}
