// The document walk: a plan over the node records of a document's store.
//
// Same rules for rows and members as the tape walk; values are read the
// way the node read interface reads them (the store's schema decides how an
// int text converts, true words count in any letter case), and string cells
// point at the stored, decoded text.
#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "plan/plan.h"

uint32_t plan_resolve_alias(const tdr_dom *store, uint32_t node) {
  for (int hop = 0; node < store->node_count; hop++) {
    const tdr_dom_node &n = store->nodes[node];
    if (dom_kind(n) != TDR_NODE_ALIAS) return node;
    if (hop == PLAN_ALIAS_HOPS) return TDR_NONE;
    node = n.alias_target;
  }
  return TDR_NONE;
}

uint32_t dom_rows_next(const tdr_dom *store, uint32_t container, uint32_t index,
                       uint32_t *row) {
  *row = TDR_NONE;
  if (index == TDR_NONE) return TDR_NONE;
  uint32_t child = index;
  if (dom_kind(store->nodes[container]) == TDR_NODE_MAPPING) {
    child = store->nodes[index].next_sibling; // the key's value
    if (child == TDR_NONE) return TDR_NONE;
  }
  const uint32_t target = plan_resolve_alias(store, child);
  if (target != TDR_NONE && dom_kind(store->nodes[target]) == TDR_NODE_MAPPING) *row = target;
  return store->nodes[child].next_sibling;
}

namespace {

tandrel_plan_result *fail(int *status, int code) {
  if (status) *status = code;
  return nullptr;
}

// The value of the first member of mapping `map` whose key is the scalar
// key[0 .. len), alias-resolved; TDR_NONE when there is none.
uint32_t member(const tdr_dom *s, uint32_t map, const uint8_t *key, uint32_t len) {
  for (uint32_t k = s->nodes[map].first_child; k != TDR_NONE;) {
    const tdr_dom_node &kn = s->nodes[k];
    const uint32_t v = kn.next_sibling;
    if (v == TDR_NONE) break;
    if (dom_kind(kn) == TDR_NODE_SCALAR && kn.value.len == len &&
        __builtin_memcmp(dom_str_ptr(s, kn.value), key, len) == 0)
      return plan_resolve_alias(s, v);
    k = s->nodes[v].next_sibling;
  }
  return TDR_NONE;
}

// Applies the filling rules of column `d` to scalar `n` in row `row`.
void fill(const tdr_dom *s, const tdr_dom_node &n, plan_column_data &d, uint64_t row) {
  if (n.tag_id == TDR_TAG_NULL) return;
  const char *text = reinterpret_cast<const char *>(dom_str_ptr(s, n.value));
  switch (d.kind) {
  case TANDREL_COLUMN_INT:
    if (n.tag_id != TDR_TAG_INT ||
        tdr_schema_to_i64(s->schema, text, n.value.len, &d.ints[row]))
      return;
    break;
  case TANDREL_COLUMN_FLOAT: {
    if (n.tag_id == TDR_TAG_FLOAT) {
      if (tdr_schema_to_f64(s->schema, text, n.value.len, &d.floats[row])) return;
    } else if (n.tag_id == TDR_TAG_INT) {
      int64_t v;
      if (tdr_schema_to_i64(s->schema, text, n.value.len, &v)) return;
      d.floats[row] = static_cast<double>(v);
    } else {
      return;
    }
    break;
  }
  case TANDREL_COLUMN_STR:
    d.strs[row] = tdr_span{reinterpret_cast<const uint8_t *>(text), n.value.len};
    break;
  default: // bool
    if (n.tag_id != TDR_TAG_BOOL) return;
    d.ints[row] = tdr_num_bool_ci(text, n.value.len);
    break;
  }
  d.nulls[row] = 0;
}

} // namespace

extern "C" TANDREL_API tandrel_plan_result *tandrel_document_plan_walk(
    tandrel_document *doc, const tandrel_plan *plan, int *status) {
  if (status) *status = TANDREL_OK;
  if (!doc || !plan) return fail(status, TANDREL_ERR_ARG);
  const tdr_dom *s = tdr_doc_dom(doc);
  if (!s) return fail(status, TANDREL_ERR_NOMEM); // the store could not be built
  if (s->root_count == 0) return fail(status, TANDREL_ERR_ARG);
  uint32_t target = plan_resolve_alias(s, s->roots[0]);
  if (target == TDR_NONE) return fail(status, TANDREL_ERR_SYNTAX);
  for (uint64_t i = 0; i < plan->path_count; i++) {
    if (dom_kind(s->nodes[target]) != TDR_NODE_MAPPING)
      return fail(status, TANDREL_ERR_SYNTAX);
    target = member(s, target,
                    reinterpret_cast<const uint8_t *>(plan->path_bytes) + plan->path_offs[i],
                    plan->path_lens[i]);
    if (target == TDR_NONE) return fail(status, TANDREL_ERR_SYNTAX);
  }
  const uint8_t kind = dom_kind(s->nodes[target]);
  if (kind != TDR_NODE_SEQUENCE && (kind != TDR_NODE_MAPPING || plan->path_count == 0))
    return fail(status, TANDREL_ERR_SYNTAX);

  uint64_t rows = 0;
  uint32_t row;
  for (uint32_t i = s->nodes[target].first_child; i != TDR_NONE;) {
    i = dom_rows_next(s, target, i, &row);
    rows += row != TDR_NONE;
  }
  plan_row_marks marks;
  if (!marks.init(plan->column_count)) return fail(status, TANDREL_ERR_NOMEM);
  tandrel_plan_result *r =
      plan_result_carve(plan->columns, plan->column_count, rows, PLAN_STR_SLOT_DOC, status);
  if (!r) return nullptr;
  uint64_t at = 0;
  for (uint32_t i = s->nodes[target].first_child; i != TDR_NONE && at < rows;) {
    i = dom_rows_next(s, target, i, &row);
    if (row == TDR_NONE) continue;
    for (uint32_t k = s->nodes[row].first_child; k != TDR_NONE;) {
      const tdr_dom_node &kn = s->nodes[k];
      const uint32_t v = kn.next_sibling;
      if (v == TDR_NONE) break;
      k = s->nodes[v].next_sibling;
      if (dom_kind(kn) != TDR_NODE_SCALAR) continue;
      const int64_t c = plan_find_column(plan, dom_str_ptr(s, kn.value), kn.value.len);
      if (c < 0 || !marks.claim(static_cast<uint64_t>(c), at)) continue;
      const uint32_t value = plan_resolve_alias(s, v);
      if (value != TDR_NONE && dom_kind(s->nodes[value]) == TDR_NODE_SCALAR)
        fill(s, s->nodes[value], r->descriptors[c], at);
    }
    at++;
  }
  return r;
}
