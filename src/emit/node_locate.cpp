// Where a node of a store stands in its input, for messages.
//
// Stores keep no positions (they would cost every node eight bytes for the
// rare message that needs one). The node records of a parsed store are in
// document order, one per scalar, alias and collection start, which is
// also the order of the engine's events; so the engine reads the input
// again, counting those events, and stops at the one that made the node.
// Only failure paths call this. The reading is checked against the store
// (the node's kind must match the event's), and gives up when the store
// has no input (built by mutation) or the input does not read the same.
#include "scalar/schema.h"
#include "emit/json_strict.h"
#include "engine/engine.h"
#include "frame/alloc.h"

namespace {

struct Finder {
  uint32_t target;
  uint32_t seen = 0;
  uint32_t kind = 0; // the event kind that made the node, 0 until found
  uint32_t line = 0, column = 0;
};

int on_event(void *ctx, const tdr_event *ev) {
  auto *f = static_cast<Finder *>(ctx);
  switch (ev->kind) {
  case TANDREL_EVENT_SCALAR:
  case TANDREL_EVENT_ALIAS:
  case TANDREL_EVENT_SEQUENCE_START:
  case TANDREL_EVENT_MAPPING_START: break;
  default: return 0;
  }
  if (f->seen++ != f->target) return 0;
  f->kind = ev->kind;
  f->line = ev->start_line;
  f->column = ev->start_column;
  return 1; // found: stop reading
}

} // namespace

bool tdr_node_locate(const tdr_dom *d, uint32_t index, uint32_t *line, uint32_t *column) {
  if (!d || !d->input || d->input_len == 0 || index >= d->node_count) return false;
  tdr_engine *e = tdr_engine_create(d->allocator);
  if (!e) return false;
  tdr_engine_set_schema(e, d->schema);
  tdr_engine_set_compat(e, tdr_schema_is_compat11(d->schema) ? 1 : 0);
  tdr_engine_set_prenormalized(e, 1);
  Finder f{index};
  tdr_sink sink{};
  sink.on_event = on_event;
  sink.ctx = &f;
  engine_run_impl(e, d->input, d->input_len, &sink, 0, 0);
  tdr_engine_destroy(e);
  static const uint32_t kKindOf[] = {TANDREL_EVENT_SCALAR, TANDREL_EVENT_SEQUENCE_START,
                                     TANDREL_EVENT_MAPPING_START, TANDREL_EVENT_ALIAS};
  if (f.kind == 0 || f.kind != kKindOf[dom_kind(d->nodes[index])]) return false;
  *line = f.line;
  *column = f.column;
  return true;
}
