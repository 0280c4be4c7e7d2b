// Engine lifecycle: creation, settings, results and destruction.
#include <cstddef>
#include <cstring>

#include "engine/engine_state.h"
#include "frame/alloc.h"

// Acquires the pool, the record and the anchor table in that order; a failure at any step releases
// what was already taken and returns null, so the caller gets a complete engine or nothing to
// clean up.
tdr_engine *tdr_engine_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  tdr_pool *pool = tdr_pool_create(allocator);
  if (!pool) return nullptr;
  auto *e = static_cast<tdr_engine *>(tdr_alloc(allocator, sizeof(tdr_engine)));
  if (!e) {
    tdr_pool_release(pool);
    return nullptr;
  }
  // Zeroed except the stack of open collections (most of the record): its
  // entries are written when pushed, and none is read above `depth`.
  auto *bytes = reinterpret_cast<unsigned char *>(e);
  const size_t stack_at = offsetof(tdr_engine, stack), after = stack_at + sizeof e->stack;
  std::memset(bytes, 0, stack_at);
  std::memset(bytes + after, 0, sizeof(tdr_engine) - after);
  e->allocator = allocator;
  e->pool = pool;
  e->max_depth = E_MAX_DEPTH;
  e->doc_mark = E_NONE;
  e->quoted_only_first = E_NONE;
  // Zero is a real offset: left at 0, the cached classification would pass for that of a line
  // starting at the beginning of the text.
  e->line_info.start = E_NONE;
  e->classified.line_start = E_NONE;
  if (!tdr_nametab_init(&e->anchors, allocator, 64)) {
    tdr_free(allocator, e);
    tdr_pool_release(pool);
    return nullptr;
  }
  return e;
}

void tdr_engine_destroy(tdr_engine *e) {
  if (!e) return;
  // Kept in a local because the record itself is freed last, through the same allocator.
  const tandrel_allocator *a = e->allocator;
  tdr_nametab_free(&e->anchors);
  tdr_free(a, e->normalized);
  tdr_free(a, e->frags);
  tdr_free(a, e->held);
  tdr_free(a, e->frames);
  tdr_free(a, e->tag_dirs);
  tdr_pool_release(e->pool);
  tdr_free(a, e);
}

void tdr_engine_set_schema(tdr_engine *e, const tdr_schema *schema) {
  if (e) e->schema = schema;
}
// Also overwrites the lenient flow setting, so order matters: compat 1 then lenient 0 ends strict,
// the reverse order ends lenient.
void tdr_engine_set_compat(tdr_engine *e, int compat) {
  if (!e) return;
  e->compat = compat ? 1 : 0;
  e->lenient_flow = e->compat;
}
void tdr_engine_set_lenient_flow(tdr_engine *e, int lenient) {
  if (e) e->lenient_flow = lenient ? 1 : 0;
}
void tdr_engine_set_general_roads(tdr_engine *e, int general_only) {
  if (e) e->general_only = general_only ? 1 : 0;
}
void tdr_engine_set_max_depth(tdr_engine *e, uint32_t max_depth) {
  if (!e) return;
  // 0 asks for the default, and a caller can lower the limit but not raise it: 0 and E_MAX_DEPTH +
  // 1 both give E_MAX_DEPTH.
  e->max_depth = (max_depth == 0 || max_depth > E_MAX_DEPTH) ? E_MAX_DEPTH : max_depth;
}
void tdr_engine_set_line_base(tdr_engine *e, uint32_t line_base) {
  if (e) e->line_base = line_base;
}
void tdr_engine_set_prenormalized(tdr_engine *e, int prenormalized) {
  if (e) e->prenormalized = prenormalized ? 1 : 0;
}
void tdr_engine_set_quoted_only(tdr_engine *e, uint64_t first) {
  if (e) e->quoted_only_first = first == UINT64_MAX ? E_NONE : first;
}
// Stored inverted, so the zeroed record of a new engine has tag ids on.
void tdr_engine_set_tag_ids(tdr_engine *e, int wanted) {
  if (e) e->no_tag_ids = wanted ? 0 : 1;
}
void tdr_engine_presize_anchors(tdr_engine *e, uint64_t anchor_count) {
  if (e) tdr_nametab_presize(&e->anchors, anchor_count);
}

// The result points into the engine record and dies with it.
const tdr_error *tdr_engine_error(const tdr_engine *e) { return e ? &e->error : nullptr; }
uint32_t tdr_engine_line(const tdr_engine *e) { return e ? e->line : 0; }
uint64_t tdr_engine_offset(const tdr_engine *e) { return e ? e->pos : 0; }
tdr_pool *tdr_engine_pool(tdr_engine *e) { return e ? e->pool : nullptr; }

// The replacement is created before the swap, so on failure the engine keeps its pool and null is
// returned. On success the caller must release the old pool, which holds folded scalars and
// expanded tags; destroying the engine releases only the new one.
tdr_pool *tdr_engine_detach_pool(tdr_engine *e) {
  if (!e) return nullptr;
  tdr_pool *fresh = tdr_pool_create(e->allocator);
  if (!fresh) return nullptr;
  tdr_pool *old = e->pool;
  e->pool = fresh;
  // The held array lives with the allocator, not in the pool, so nothing of
  // the engine points into the blocks handed over.
  return old;
}
