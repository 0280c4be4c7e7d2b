// Visitors over a text (through its value stream) and over a document node.
//
// tandrel_visit builds the whole value stream first and then replays it
// (play_stacked), so a text that fails to parse makes no call at all. The
// replay keeps a stack of the open containers' kinds, which is what routes
// a string record flagged as a key to on_key only inside a mapping.
//
// tandrel_visit_node walks the store's records directly (visit_id), in the
// same order and with the same conversions, so one visitor sees the same
// sequence of calls for the same data whichever entry point drives it.
#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "values/values.h"

namespace {

// Call a slot when it is set; a nonzero result stops the walk.
#define VISIT(slot, ...) (visitor->slot && visitor->slot(user, ##__VA_ARGS__) != 0)

constexpr uint32_t kStackLevels = 1024;

// 0, or -1 when a callback stopped the replay.
int play_stacked(const tdr_value_ctx *stream, const tdr_visitor *visitor, void *user) {
  uint8_t stack[kStackLevels];
  uint32_t depth = 0; // open containers; only the first kStackLevels are kept
  const char *arena = reinterpret_cast<const char *>(stream->arena);
  for (uint64_t i = 0; i < stream->count; i++) {
    const tandrel_value &v = stream->values[i];
    // Texts are NUL-terminated in the arena; an empty one is "".
    const char *text = v.text_len ? arena + v.text_off : "";
    bool stop = false;
    switch (v.kind) {
    case TANDREL_VALUE_DOCUMENT: stop = VISIT(on_document); break;
    case TANDREL_VALUE_NULL: stop = VISIT(on_null); break;
    case TANDREL_VALUE_BOOL: stop = VISIT(on_bool, v.aux ? 1 : 0); break;
    case TANDREL_VALUE_INT: stop = VISIT(on_int, v.payload); break;
    case TANDREL_VALUE_FLOAT: {
      double d;
      std::memcpy(&d, &v.payload, sizeof d);
      stop = VISIT(on_float, d);
      break;
    }
    case TANDREL_VALUE_STRING:
    case TANDREL_VALUE_TIMESTAMP:
      if (v.is_key && visitor->on_key && depth > 0 && depth <= kStackLevels &&
          stack[depth - 1] == TANDREL_VALUE_MAPPING)
        stop = VISIT(on_key, text, v.text_len);
      else
        stop = VISIT(on_string, text, v.text_len);
      break;
    case TANDREL_VALUE_SEQUENCE:
    case TANDREL_VALUE_MAPPING:
      if (depth < kStackLevels) stack[depth] = v.kind;
      depth++;
      stop = v.kind == TANDREL_VALUE_SEQUENCE ? VISIT(on_seq_start) : VISIT(on_map_start);
      break;
    case TANDREL_VALUE_END:
      if (depth == 0) break;
      depth--;
      if (depth < kStackLevels)
        stop = stack[depth] == TANDREL_VALUE_SEQUENCE ? VISIT(on_seq_end) : VISIT(on_map_end);
      break;
    case TANDREL_VALUE_ALIAS: stop = VISIT(on_alias, text, v.text_len); break;
    case TANDREL_VALUE_ANCHOR: stop = VISIT(on_anchor, text, v.text_len); break;
    default: break;
    }
    if (stop) return -1;
  }
  return 0;
}

struct NodeWalk {
  const tdr_dom *store;
  const tdr_visitor *visitor;
  void *user;
  const tdr_schema *schema;

  const char *str(tdr_strref ref) const {
    return reinterpret_cast<const char *>(dom_str_ptr(store, ref));
  }

  // 0, or nonzero to stop.
  int scalar(const tdr_dom_node &n) const {
    const char *text = str(n.value);
    const uint32_t len = n.value.len;
    switch (n.tag_id) {
    case TDR_TAG_INT: {
      int64_t i;
      if (len && tdr_schema_to_i64(schema, text, len, &i) == 0) return VISIT(on_int, i);
      break;
    }
    case TDR_TAG_FLOAT: {
      double d;
      if (len && tdr_num_f64(text, len, &d) == 0) return VISIT(on_float, d);
      break;
    }
    case TDR_TAG_BOOL: return VISIT(on_bool, tdr_num_bool_ci(text, len));
    case TDR_TAG_NULL: return VISIT(on_null);
    default: break;
    }
    return VISIT(on_string, text, len);
  }

  int anchor(const tdr_dom_node &n) const {
    if (dom_kind(n) == TDR_NODE_ALIAS || n.anchor.len == 0) return 0;
    return VISIT(on_anchor, str(n.anchor), n.anchor.len);
  }

  int node(uint32_t id) const {
    if (id >= store->node_count) return 1;
    const tdr_dom_node &n = store->nodes[id];
    if (anchor(n)) return 1;
    switch (dom_kind(n)) {
    case TDR_NODE_SCALAR: return scalar(n);
    case TDR_NODE_ALIAS: return VISIT(on_alias, str(n.value), n.value.len);
    case TDR_NODE_SEQUENCE: {
      if (VISIT(on_seq_start)) return 1;
      uint32_t c = n.first_child;
      for (uint32_t i = 0; i < n.child_count && c != TDR_NONE; i++) {
        if (node(c)) return 1;
        c = store->nodes[c].next_sibling;
      }
      return VISIT(on_seq_end);
    }
    default: {
      if (VISIT(on_map_start)) return 1;
      uint32_t k = n.first_child;
      for (uint32_t i = 0; i < n.child_count && k != TDR_NONE; i += 2) {
        const tdr_dom_node &key = store->nodes[k];
        const uint32_t v = key.next_sibling;
        if (v == TDR_NONE || i + 1 >= n.child_count) return 1; // a key without a value
        if (dom_kind(key) == TDR_NODE_SCALAR && visitor->on_key) {
          // The key's anchor first, so that a later alias names a known one.
          if (anchor(key) || VISIT(on_key, str(key.value), key.value.len)) return 1;
        } else if (node(k)) {
          return 1;
        }
        if (node(v)) return 1;
        k = store->nodes[v].next_sibling;
      }
      return VISIT(on_map_end);
    }
    }
  }
};

} // namespace

extern "C" {

TANDREL_API int tandrel_visit(const char *text, uint64_t len, int schema,
                              const tdr_visitor *visitor, void *user) {
  if (!visitor || (!text && len)) return TANDREL_ERR_ARG;
  tdr_value_ctx *stream = nullptr;
  const int rc = tdr_values_from_input(reinterpret_cast<const uint8_t *>(text), len,
                                       schema == 1, &stream);
  if (rc != 0) return tdr_values_status(rc);
  const int played = play_stacked(stream, visitor, user);
  tdr_value_ctx_free(stream);
  return played == 0 ? TANDREL_OK : TANDREL_ERR_ABORTED;
}

TANDREL_API int tandrel_visit_node(const tandrel_node *node, const tdr_visitor *visitor,
                                   void *user) {
  if (!node || !visitor || !node->doc) return TANDREL_ERR_ARG;
  const tdr_dom *store = tdr_doc_dom(node->doc);
  if (!store) return TANDREL_ERR_NOMEM;
  if (node->index >= store->node_count) return TANDREL_ERR_ARG;
  NodeWalk walk{store, visitor, user, store->schema ? store->schema : &tdr_schema_core12};
  return walk.node(node->index) ? TANDREL_ERR_ABORTED : TANDREL_OK;
}

} // extern "C"
