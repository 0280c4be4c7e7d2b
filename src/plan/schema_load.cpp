// Schema loads: a descriptor tree and a document tree walked together.
//
// The text is parsed the way tandrel_parse_ex parses it (byte order marks,
// UTF-16/32, UTF-8 and printable checks, line-break normalisation), on the
// road that builds the store directly, since a load reads every node once
// and never needs the lazy form. Then `emit` walks descriptor node 0 and
// the first root together and appends each matched value to its node's
// output slot.
//
// The descriptor array comes from outside, so it is checked whole before
// the walk (ranges, names, kinds and types, slots); the walk then never
// reads past it. Aliases are followed (at most 64 hops); since an anchor
// can be reached again through an alias inside itself, the walk's depth is
// bounded and so is its total work (an alias tree can expand
// exponentially).
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "frame/error.h"
#include "load/parse.h"
#include "plan/plan.h"
#include "plan/schema_text.h"

namespace {

// Per descriptor node.
struct node_state {
  uint64_t claim;    // serial of the mapping visit in which it last matched
  uint32_t name_len; // strlen(name), members only
  uint8_t matched;   // 1 once a value was handed to it
};

enum fail_reason : int {
  FAIL_NONE = 0,
  FAIL_NUMBER,
  FAIL_BOOL,
  FAIL_DEPTH,
  FAIL_WORK,
  FAIL_ALIAS,
  FAIL_RANGE,
};

// Walk depth: the store's own nesting limit, which only an alias cycle can
// exceed.
constexpr uint32_t kMaxDepth = TDR_DOM_MAX_DEPTH;

struct load_ctx {
  const tdr_schema_node *nodes;
  tdr_schema_out *outs;
  const tdr_dom *store;
  const schema_text_map *map;
  node_state *state;
  uint64_t serial;
  uint64_t work; // visits left
  bool capacity;
  int reason;
  uint32_t failed;
};

const tdr_dom_node &dnode(const load_ctx &cx, uint32_t i) { return cx.store->nodes[i]; }

const char *text_ptr(const load_ctx &cx, const tdr_dom_node &n) {
  return reinterpret_cast<const char *>(dom_str_ptr(cx.store, n.value));
}

int failure(load_ctx &cx, uint32_t d, int reason) {
  cx.reason = reason;
  cx.failed = d;
  return -1;
}

// Room for one element in slot d, or null (capacity flag set).
void *append(load_ctx &cx, uint32_t d, size_t size) {
  tdr_schema_out &o = cx.outs[d];
  if (o.count >= o.capacity) {
    cx.capacity = true;
    return nullptr;
  }
  return static_cast<uint8_t *>(o.data) + size_t{o.count++} * size;
}

// The JSON number grammar over a whole text: kind 0 (int), 1 (double) or 2
// (double of an int beyond 64 bits); -1 when it is not one number.
int json_number(const char *t, uint32_t len, int64_t *iv, double *fv) {
  uint64_t pos = 0;
  int kind = -1;
  if (!tdr_json_number_scan(reinterpret_cast<const uint8_t *>(t), len, &pos, &kind, iv, fv) ||
      pos != len)
    return -1;
  return kind;
}

// A double truncated to int64_t, refused outside the range (and for NaN):
// the conversion itself would be undefined there.
bool double_to_int(double v, int64_t *out) {
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// Ints and floats of the document read as the read interface reads them;
// other scalars (a quoted "8080") by the JSON number grammar. 0 with the
// value, FAIL_NUMBER, or FAIL_RANGE for a number outside int64_t.
int to_int(const load_ctx &cx, const tdr_dom_node &n, int64_t *out) {
  const char *t = text_ptr(cx, n);
  double v;
  if (n.tag_id == TDR_TAG_INT || n.tag_id == TDR_TAG_FLOAT) {
    if (n.tag_id == TDR_TAG_INT &&
        tdr_schema_to_i64(cx.store->schema, t, n.value.len, out) == 0)
      return 0;
    if (tdr_num_f64(t, n.value.len, &v) != 0) return FAIL_NUMBER;
  } else {
    const int k = json_number(t, n.value.len, out, &v);
    if (k == 0) return 0;
    if (k < 0) return FAIL_NUMBER;
  }
  return double_to_int(v, out) ? 0 : FAIL_RANGE;
}

bool to_float(const load_ctx &cx, const tdr_dom_node &n, double *out) {
  const char *t = text_ptr(cx, n);
  int64_t i;
  if (n.tag_id == TDR_TAG_INT || n.tag_id == TDR_TAG_FLOAT) {
    if (n.tag_id == TDR_TAG_INT &&
        tdr_schema_to_i64(cx.store->schema, t, n.value.len, &i) == 0) {
      *out = static_cast<double>(i);
      return true;
    }
    return tdr_num_f64(t, n.value.len, out) == 0;
  }
  const int k = json_number(t, n.value.len, &i, out);
  if (k == 0) *out = static_cast<double>(i);
  return k >= 0;
}

// Bools: a scalar resolved as bool reads as the read interface reads it;
// any other scalar must be one of the YAML boolean words, in any case.
bool to_bool(const load_ctx &cx, const tdr_dom_node &n, uint8_t *out) {
  const char *t = text_ptr(cx, n);
  const uint32_t len = n.value.len;
  if (n.tag_id == TDR_TAG_BOOL || tdr_num_bool_ci(t, len)) {
    *out = static_cast<uint8_t>(tdr_num_bool_ci(t, len));
    return true;
  }
  static const char *const kFalse[] = {"n", "no", "off", "false"};
  for (const char *w : kFalse) {
    const size_t wl = std::strlen(w);
    bool eq = wl == len;
    for (size_t i = 0; eq && i < wl; i++)
      eq = (static_cast<unsigned char>(t[i]) | 0x20u) == uint8_t(w[i]);
    if (eq) {
      *out = 0;
      return true;
    }
  }
  return false;
}

// A scalar's text as caller offset and length; false when it is not a
// slice of the caller's text.
bool locate(const load_ctx &cx, const tdr_dom_node &n, uint32_t *off, uint32_t *len) {
  uint64_t at = 0;
  if (dom_kind(n) != TDR_NODE_SCALAR) {
    *off = *len = 0;
    return true;
  }
  if (!schema_text_offset(cx.map, n.value, &at)) {
    *off = *len = 0;
    return false;
  }
  *off = static_cast<uint32_t>(at);
  *len = n.value.len;
  return true;
}

void value_record(const load_ctx &cx, const tdr_dom_node &n, tandrel_value *v) {
  std::memset(v, 0, sizeof *v);
  v->tag_id = n.tag_id;
  const uint8_t kind = dom_kind(n);
  if (kind != TDR_NODE_SCALAR) {
    const bool seq = kind == TDR_NODE_SEQUENCE;
    v->kind = seq ? TANDREL_VALUE_SEQUENCE : TANDREL_VALUE_MAPPING;
    v->tag_id = seq ? TDR_TAG_SEQ : TDR_TAG_MAP;
    return;
  }
  const char *t = text_ptr(cx, n);
  v->aux = (n.flags & TDR_NF_PLAIN) ? 1 : 0;
  v->kind = TANDREL_VALUE_STRING;
  int64_t i;
  double d;
  switch (n.tag_id) {
  case TDR_TAG_NULL: v->kind = TANDREL_VALUE_NULL; break;
  case TDR_TAG_BOOL:
    v->kind = TANDREL_VALUE_BOOL;
    v->aux = static_cast<uint8_t>(tdr_num_bool_ci(t, n.value.len));
    break;
  case TDR_TAG_INT:
    if (tdr_schema_to_i64(cx.store->schema, t, n.value.len, &i) == 0) {
      v->kind = TANDREL_VALUE_INT;
      v->payload = i;
    }
    break;
  case TDR_TAG_FLOAT:
    if (tdr_num_f64(t, n.value.len, &d) == 0) {
      v->kind = TANDREL_VALUE_FLOAT;
      std::memcpy(&v->payload, &d, sizeof d);
    }
    break;
  case TDR_TAG_TIMESTAMP: v->kind = TANDREL_VALUE_TIMESTAMP; break;
  default: break;
  }
  if (!locate(cx, n, &v->text_off, &v->text_len)) v->reserved = TANDREL_SCHEMA_NOT_IN_INPUT;
}

int emit_scalar(load_ctx &cx, uint32_t d, const tdr_dom_node &n) {
  const tdr_schema_node &desc = cx.nodes[d];
  switch (desc.type) {
  case TANDREL_SCHEMA_TEXT: {
    tdr_schema_text e{};
    if (!locate(cx, n, &e.offset, &e.length)) e.flags = TANDREL_SCHEMA_NOT_IN_INPUT;
    void *at = append(cx, d, sizeof e);
    if (!at) return 0;
    std::memcpy(at, &e, sizeof e);
    return 1;
  }
  case TANDREL_SCHEMA_INT: {
    int64_t v;
    const int bad = dom_kind(n) != TDR_NODE_SCALAR ? FAIL_NUMBER : to_int(cx, n, &v);
    if (bad) return failure(cx, d, bad);
    void *at = append(cx, d, sizeof v);
    if (!at) return 0;
    std::memcpy(at, &v, sizeof v);
    return 1;
  }
  case TANDREL_SCHEMA_FLOAT: {
    double v;
    if (dom_kind(n) != TDR_NODE_SCALAR || !to_float(cx, n, &v))
      return failure(cx, d, FAIL_NUMBER);
    void *at = append(cx, d, sizeof v);
    if (!at) return 0;
    std::memcpy(at, &v, sizeof v);
    return 1;
  }
  case TANDREL_SCHEMA_BOOL: {
    uint8_t v;
    if (dom_kind(n) != TDR_NODE_SCALAR || !to_bool(cx, n, &v))
      return failure(cx, d, FAIL_BOOL);
    void *at = append(cx, d, 1);
    if (!at) return 0;
    *static_cast<uint8_t *>(at) = v;
    return 1;
  }
  case TANDREL_SCHEMA_COUNT: {
    tdr_schema_out &o = cx.outs[d];
    if (o.count >= o.capacity)
      cx.capacity = true;
    else
      o.count++;
    return 1;
  }
  default: { // TANDREL_SCHEMA_VALUE (types were checked up front)
    tandrel_value v;
    value_record(cx, n, &v);
    void *at = append(cx, d, sizeof v);
    if (!at) return 0;
    std::memcpy(at, &v, sizeof v);
    return 1;
  }
  }
}

int emit(load_ctx &cx, uint32_t d, uint32_t node, uint32_t depth) {
  if (cx.work-- == 0) return failure(cx, d, FAIL_WORK);
  if (depth > kMaxDepth) return failure(cx, d, FAIL_DEPTH);
  node = plan_resolve_alias(cx.store, node);
  if (node == TDR_NONE) return failure(cx, d, FAIL_ALIAS);
  const tdr_dom_node &n = dnode(cx, node);
  const tdr_schema_node &desc = cx.nodes[d];
  switch (desc.kind) {
  case TANDREL_SCHEMA_MAPPING: {
    if (dom_kind(n) != TDR_NODE_MAPPING) return 0;
    const uint64_t serial = ++cx.serial;
    const uint32_t first = desc.first_child;
    const uint32_t end = first + static_cast<uint32_t>(desc.child_count);
    for (uint32_t k = n.first_child; k != TDR_NONE;) {
      const tdr_dom_node &key = dnode(cx, k);
      const uint32_t v = key.next_sibling;
      if (v == TDR_NONE) break;
      k = dnode(cx, v).next_sibling;
      if (dom_kind(key) != TDR_NODE_SCALAR) continue;
      const char *kt = text_ptr(cx, key);
      uint32_t m = first;
      while (m < end && (cx.state[m].name_len != key.value.len ||
                         std::memcmp(cx.nodes[m].name, kt, key.value.len) != 0))
        m++;
      if (m == end) continue;
      const bool first_only = cx.nodes[m].flags & TANDREL_SCHEMA_FIRST;
      if (first_only && cx.state[m].claim == serial) continue; // a repeat in this mapping
      cx.state[m].matched = 1;
      const int r = emit(cx, m, v, depth + 1);
      if (first_only) cx.state[m].claim = serial;
      if (r != 1) return r;
    }
    return 1;
  }
  case TANDREL_SCHEMA_SEQUENCE: {
    if (dom_kind(n) != TDR_NODE_SEQUENCE) return 0;
    cx.state[desc.first_child].matched = 1;
    for (uint32_t i = n.first_child; i != TDR_NONE; i = dnode(cx, i).next_sibling) {
      const int r = emit(cx, desc.first_child, i, depth + 1);
      if (r != 1) return r;
    }
    return 1;
  }
  case TANDREL_SCHEMA_SPAN: {
    tdr_schema_span e{};
    if (locate(cx, n, &e.offset, &e.length))
      e.offset64 = e.offset;
    else
      e.offset64 = ~uint64_t{0};
    void *at = append(cx, d, sizeof e);
    if (!at) return 0;
    std::memcpy(at, &e, sizeof e);
    return 1;
  }
  default: return emit_scalar(cx, d, n);
  }
}

// The whole descriptor array, before anything reads it: reserved fields,
// kinds and types, member ranges and names, element indices, slots.
bool descriptors_valid(const tdr_schema_node *nodes, uint32_t count,
                       const tdr_schema_out *outs) {
  for (uint32_t i = 0; i < count; i++) {
    const tdr_schema_node &d = nodes[i];
    if (d.reserved != 0 || d.kind > TANDREL_SCHEMA_SPAN) return false;
    if (d.kind == TANDREL_SCHEMA_SCALAR && d.type > TANDREL_SCHEMA_VALUE) return false;
    if (d.kind == TANDREL_SCHEMA_MAPPING) {
      if (d.child_count < 0 ||
          uint64_t{d.first_child} + static_cast<uint64_t>(d.child_count) > count)
        return false;
      for (uint32_t m = 0; m < static_cast<uint32_t>(d.child_count); m++)
        if (!nodes[d.first_child + m].name) return false;
    }
    if (d.kind == TANDREL_SCHEMA_SEQUENCE && d.first_child >= count) return false;
    if (!outs[i].data && outs[i].capacity > 0 &&
        !(d.kind == TANDREL_SCHEMA_SCALAR && d.type == TANDREL_SCHEMA_COUNT))
      return false;
  }
  return true;
}

int report(const load_ctx &cx) {
  const int d = static_cast<int>(cx.failed);
  switch (cx.reason) {
  case FAIL_NUMBER:
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, cx.failed,
                  "node %d: value is not a number", d);
    return TANDREL_ERR_SYNTAX;
  case FAIL_BOOL:
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, cx.failed,
                  "node %d: value is not a boolean", d);
    return TANDREL_ERR_SYNTAX;
  case FAIL_RANGE:
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, cx.failed,
                  "node %d: value is out of the 64-bit integer range", d);
    return TANDREL_ERR_SYNTAX;
  case FAIL_DEPTH:
    tdr_error_set(&tdr_tls_error, TANDREL_E_DEPTH, 0, 0, cx.failed,
                  "node %d: aliases nest deeper than %u levels", d, kMaxDepth);
    return TANDREL_ERR_DEPTH;
  case FAIL_WORK:
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, cx.failed,
                  "node %d: aliases expand beyond the limit", d);
    return TANDREL_ERR_SYNTAX;
  default:
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, cx.failed,
                  "node %d: alias chain longer than %d", d, PLAN_ALIAS_HOPS);
    return TANDREL_ERR_SYNTAX;
  }
}

} // namespace

extern "C" TANDREL_API int tandrel_schema_load(const char *text, uint64_t len, int schema,
                                               const tdr_schema_node *nodes,
                                               uint32_t node_count, uint32_t abi,
                                               tdr_schema_out *outs) {
  if ((!text && len) || !nodes || !outs || node_count == 0) return TANDREL_ERR_ARG;
  if (abi != TANDREL_SCHEMA_ABI) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, abi,
                  "descriptor ABI %u != %u (recompile the descriptor)", abi,
                  unsigned{TANDREL_SCHEMA_ABI});
    return TANDREL_ERR_ARG;
  }
  if (!descriptors_valid(nodes, node_count, outs)) return TANDREL_ERR_ARG;
  for (uint32_t i = 0; i < node_count; i++) outs[i].count = 0;

  node_state *state = static_cast<node_state *>(std::calloc(node_count, sizeof(node_state)));
  if (!state) return TANDREL_ERR_NOMEM;
  for (uint32_t i = 0; i < node_count; i++)
    if (nodes[i].name) {
      const size_t n = std::strlen(nodes[i].name);
      state[i].name_len = n > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(n);
    }

  // Repeated keys are the descriptors' business (the first-occurrence
  // flag), so the parse accepts them.
  const tandrel_parse_options options{schema == 1 ? 1 : 0, 0};
  tdr_parse_config config = tdr_parse_config_of(&options);
  config.allow_duplicate_keys = true;
  int status = TANDREL_OK;
  tandrel_document *doc =
      parse_config(reinterpret_cast<const uint8_t *>(text), len, config, 0, 0, &status);
  const tdr_dom *store = doc ? tdr_doc_dom(doc) : nullptr;
  if (!store) {
    std::free(state);
    tandrel_document_free(doc);
    if (doc) return TANDREL_ERR_NOMEM;
    if (status != TANDREL_OK) return status;
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "no document in the text");
    return TANDREL_ERR_SYNTAX;
  }
  schema_text_map map;
  if (!schema_text_map_init(&map, reinterpret_cast<const uint8_t *>(text ? text : ""), len,
                            store, doc->converted != nullptr)) {
    schema_text_map_release(&map);
    std::free(state);
    tandrel_document_free(doc);
    return TANDREL_ERR_NOMEM;
  }
  load_ctx cx{
      nodes, outs,      store, &map, state, 0, uint64_t{store->node_count} * 64 + 65536,
      false, FAIL_NONE, 0};
  const int r = emit(cx, 0, store->roots[0], 0);
  if (r < 0) {
    status = report(cx);
  } else if (cx.capacity) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, "output column capacity exceeded");
    status = TANDREL_ERR_NOMEM;
  } else {
    for (uint32_t i = 0; i < node_count; i++) {
      if ((nodes[i].flags & TANDREL_SCHEMA_REQUIRED) && nodes[i].name && !state[i].matched) {
        tdr_error_set(&tdr_tls_error, TANDREL_E_DESCRIPTOR, 0, 0, i,
                      "required descriptor node %u missing", i);
        status = TANDREL_ERR_MISSING;
        break;
      }
    }
  }
  schema_text_map_release(&map);
  std::free(state);
  tandrel_document_free(doc);
  return status;
}
