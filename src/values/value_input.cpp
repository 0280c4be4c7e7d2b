// The value producer: any YAML or JSON text into a value stream.
//
// Order of work:
//   1. encoding: a byte order mark is dropped; UTF-16 and UTF-32 are
//      transcoded into a UTF-8 copy and checked in full (printable);
//      UTF-8 text is checked only when the gate kernel finds a byte
//      outside printable ASCII, TAB, LF and CR, and then by the rule of the
//      road it takes (well-formed for JSON, whose strings may hold any
//      character; well-formed and printable for YAML);
//   2. the JSON road: first byte '[' or '{' and strict JSON: the text's
//      tape becomes values entry by entry, under the core schema's tags;
//      a text the tape refuses is validated again for the old JSON road
//      (the validator also counts what the build needs; a text the store
//      can address, under 2^31 bytes), which builds a temporary store and
//      flattens it, or hands over to the engine road;
//   3. the engine road for everything else, and for JSON the builder
//      refused: the engine's events become values as they arrive.
#include <cstdlib>
#include <cstring>

#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "load/json_document.h"
#include "stream/stream.h"
#include "text/text_ops.h"
#include "values/values.h"

namespace {

int out_of_memory() {
  tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
  return -1;
}

int too_large() {
  tdr_error_too_large(TDR_DOM_MAX_INPUT);
  return -3;
}

int bad_encoding(uint64_t at, const char *what) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, "%s at byte %llu", what,
                static_cast<unsigned long long>(at));
  return -2;
}

// The JSON text's tape, turned into values entry by entry: no store is
// built. 0 done, -1 out of memory, 1 not taken (the tape refused the text;
// json_road then decides and reports, and the thread's last error is kept
// as it was).
int tape_road(tdr_value_ctx *ctx, const uint8_t *t, uint64_t len) {
  tandrel_tape tape{};
  const tdr_error kept = tdr_tls_error;
  if (tandrel_parse_json_tape(reinterpret_cast<const char *>(t), len, &tape) != TANDREL_OK) {
    tdr_tls_error = kept;
    return 1;
  }
  // One record per entry after the header, and the document; texts are at
  // most the input and a NUL per entry.
  const uint64_t records = tape.count;
  if (!ctx->values && records <= SIZE_MAX / sizeof(tandrel_value)) {
    ctx->values = static_cast<tandrel_value *>(std::malloc(records * sizeof(tandrel_value)));
    if (ctx->values) ctx->capacity = records;
  }
  const uint64_t arena = len + tape.count + 1;
  if (!ctx->arena && arena <= TDR_VALUE_ARENA_MAX) {
    ctx->arena = static_cast<uint8_t *>(std::malloc(arena));
    if (ctx->arena) ctx->arena_cap = arena;
  }
  uint8_t *scratch = nullptr; // decoded bodies with escapes
  uint32_t scratch_cap = 0;
  val_document(ctx);
  for (uint64_t i = 1; i < tape.count && !ctx->out_of_memory; i++) {
    const uint32_t a = tape.starts[i], b = tape.lengths[i];
    switch (tape.kinds[i]) {
    case TANDREL_TAPE_SEQUENCE: val_open(ctx, TANDREL_VALUE_SEQUENCE, TDR_TAG_SEQ); break;
    case TANDREL_TAPE_MAPPING: val_open(ctx, TANDREL_VALUE_MAPPING, TDR_TAG_MAP); break;
    case TANDREL_TAPE_END: val_close(ctx); break;
    case TANDREL_TAPE_STRING: {
      const uint8_t *body = t + a;
      if (!std::memchr(body, '\\', b)) {
        val_scalar(ctx, TDR_TAG_STR, 0, body, b);
        break;
      }
      if (b > scratch_cap) {
        void *grown = std::realloc(scratch, b);
        if (!grown) {
          ctx->out_of_memory = true;
          break;
        }
        scratch = static_cast<uint8_t *>(grown);
        scratch_cap = b;
      }
      const uint32_t n = tdr_finish_double_into(body, 0, b, scratch, b);
      val_scalar(ctx, TDR_TAG_STR, 0, scratch, n);
      break;
    }
    case TANDREL_TAPE_NULL: val_scalar(ctx, TDR_TAG_NULL, 1, t + a, b); break;
    case TANDREL_TAPE_TRUE:
    case TANDREL_TAPE_FALSE: val_scalar(ctx, TDR_TAG_BOOL, 1, t + a, b); break;
    case TANDREL_TAPE_INT: val_scalar(ctx, TDR_TAG_INT, 1, t + a, b); break;
    default: // TANDREL_TAPE_FLOAT
      val_scalar(ctx, TDR_TAG_FLOAT, 1, t + a, b);
      break;
    }
  }
  std::free(scratch);
  tandrel_tape_free(&tape);
  return ctx->out_of_memory ? -1 : 0;
}

// 0 done, -1 out of memory, -2 rejected, 1 not JSON the builder takes.
int json_road(tdr_value_ctx *ctx, const uint8_t *t, uint64_t len, bool check_utf8) {
  uint64_t at = 0;
  tdr_json_counts counts{0, 0};
  if (!json_validate_counting(t, len, &at, &counts)) return 1;
  if (check_utf8 && !validate(t, len, &at, 0)) return bad_encoding(at, "ill-formed UTF-8");
  tdr_dom *store = tdr_dom_create(&tdr_sys_allocator);
  if (!store) return out_of_memory();
  dom_set_input(store, t, len);
  dom_presize(store, counts.nodes, counts.arena_bytes);
  jb_cursor cursor{store, t, len, 0};
  const int r = jb_value(&cursor);
  if (r == -1) {
    tdr_dom_destroy(store);
    return out_of_memory();
  }
  const uint64_t end = r == 0 ? jd_skip_ws(t, len, cursor.pos) : 0;
  if (r != 0 || end < len) {
    tdr_dom_destroy(store);
    return 1;
  }
  // The records and texts to come are known closely: one record per node
  // and per container end, plus the document; texts are at most the input
  // and a NUL per node. Sizing once saves the copies of growth; a refused
  // size only means growth on demand.
  const uint64_t records = 2 * counts.nodes + 1;
  if (!ctx->values && records <= SIZE_MAX / sizeof(tandrel_value)) {
    ctx->values = static_cast<tandrel_value *>(std::malloc(records * sizeof(tandrel_value)));
    if (ctx->values) ctx->capacity = records;
  }
  const uint64_t arena = len + counts.nodes + 1;
  if (!ctx->arena && arena <= TDR_VALUE_ARENA_MAX) {
    ctx->arena = static_cast<uint8_t *>(std::malloc(arena));
    if (ctx->arena) ctx->arena_cap = arena;
  }
  for (uint32_t i = 0; i < store->root_count; i++) {
    val_document(ctx);
    lin_node(ctx, store, store->roots[i]);
  }
  tdr_dom_destroy(store);
  return 0;
}

// The engine's sink: each event becomes values as it arrives (its texts
// are copied into the arena at once, so nothing outlives the call). Stops
// the run when the stream cannot grow.
int value_sink(void *c, const tdr_event *ev) {
  tdr_value_ctx *ctx = static_cast<tdr_value_ctx *>(c);
  if (ev->kind != TANDREL_EVENT_ALIAS && ev->anchor.len)
    val_anchor(ctx, ev->anchor.ptr, ev->anchor.len);
  switch (ev->kind) {
  case TANDREL_EVENT_DOCUMENT_START: val_document(ctx); break;
  case TANDREL_EVENT_SEQUENCE_START:
  case TANDREL_EVENT_MAPPING_START: {
    const uint8_t kind = ev->kind == TANDREL_EVENT_SEQUENCE_START ? TANDREL_VALUE_SEQUENCE
                                                                  : TANDREL_VALUE_MAPPING;
    val_open(ctx, kind, val_collection_tag(kind, ev->tag.ptr, ev->tag.len, ctx->compat));
    break;
  }
  case TANDREL_EVENT_SEQUENCE_END:
  case TANDREL_EVENT_MAPPING_END: val_close(ctx); break;
  case TANDREL_EVENT_SCALAR:
    val_scalar(ctx, ev->tag_id, ev->plain != 0, ev->value.ptr, ev->value.len);
    break;
  case TANDREL_EVENT_ALIAS: val_alias(ctx, ev->value.ptr, ev->value.len); break;
  default: // stream start and end, document end
    break;
  }
  return ctx->out_of_memory ? -1 : 0;
}

// 0, -1 or -2.
int engine_road(tdr_value_ctx *ctx, const uint8_t *t, uint64_t len, int compat) {
  tdr_engine *engine = tdr_stream_engine_new(t, len);
  if (!engine) return out_of_memory();
  if (compat) {
    tdr_engine_set_schema(engine, &tdr_schema_compat11);
    tdr_engine_set_compat(engine, 1);
  }
  tdr_sink sink{};
  sink.on_event = value_sink;
  sink.ctx = ctx;
  const int rc = engine_run_impl(engine, t, len, &sink, 1, 1);
  int result = 0;
  if (rc != 0) {
    // The sink stops the run only when the stream cannot grow; the engine's
    // own out-of-memory failure is kind 2. Both are status 2, not a
    // rejection.
    result = tdr_stream_status(engine, rc, ctx->out_of_memory) == TANDREL_ERR_NOMEM ? -1 : -2;
  }
  tdr_engine_destroy(engine);
  return result;
}

} // namespace

int tdr_values_from_input(const uint8_t *text, uint64_t len, int compat,
                          tdr_value_ctx **ctx_out) {
  *ctx_out = nullptr;
  const uint8_t *t = text ? text : reinterpret_cast<const uint8_t *>("");
  if (!text) len = 0;
  // Texts and arenas keep 32-bit offsets; like every reader of the library
  // the drain takes texts below 2^31 bytes.
  if (len > TDR_DOM_MAX_INPUT) return too_large();

  int encoding = TDR_ENC_UTF8;
  const uint64_t mark = static_cast<uint64_t>(tdr_bom_sniff(t, len, &encoding));
  t += mark;
  len -= mark;
  uint8_t *owned = nullptr;
  bool check_utf8 = false;
  if (encoding >= TDR_ENC_UTF16LE) {
    uint64_t owned_len = 0, at = 0;
    const int rc =
        tdr_transcode_to_utf8(&tdr_sys_allocator, encoding, t, len, &owned, &owned_len, &at);
    if (rc == -1) return out_of_memory();
    if (rc != 0) return bad_encoding(at, "ill-formed input encoding");
    if (owned_len && !validate(owned, owned_len, &at, 1)) {
      tdr_free(&tdr_sys_allocator, owned);
      return bad_encoding(at, "non-printable character");
    }
    t = owned ? owned : t;
    len = owned_len;
    if (len > TDR_DOM_MAX_INPUT) {
      tdr_free(&tdr_sys_allocator, owned);
      return too_large();
    }
  } else {
    check_utf8 = len && tdr_text()->gate_scan(t, len);
  }

  tdr_value_ctx *ctx = tdr_value_ctx_new(compat);
  if (!ctx) {
    tdr_free(&tdr_sys_allocator, owned);
    return out_of_memory();
  }
  uint64_t p = jd_skip_ws(t, len, 0);
  int rc = 1;
  if (p < len && (t[p] == '[' || t[p] == '{')) {
    rc = tape_road(ctx, t, len);
    if (rc == 1) rc = json_road(ctx, t, len, check_utf8);
  }
  if (rc == 1) {
    uint64_t at = 0;
    if (check_utf8 && !validate(t, len, &at, 1))
      rc = bad_encoding(at, "ill-formed or non-printable UTF-8");
    else
      rc = engine_road(ctx, t, len, compat);
  }
  tdr_free(&tdr_sys_allocator, owned);
  if (rc == 0 && ctx->out_of_memory) rc = out_of_memory();
  if (rc == 0 && !ctx->arena) {
    // The arena always exists, holding at least one (NUL) byte.
    ctx->arena = static_cast<uint8_t *>(std::calloc(1, 1));
    if (ctx->arena)
      ctx->arena_cap = 1;
    else
      rc = out_of_memory();
  }
  if (rc != 0) {
    tdr_value_ctx_free(ctx);
    return rc;
  }
  *ctx_out = ctx;
  return 0;
}
