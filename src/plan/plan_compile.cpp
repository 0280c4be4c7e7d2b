// Plan compilation: a JSON descriptor into a tandrel_plan.
//
// The descriptor is parsed as a JSON document and its store read directly.
// Every rule is checked while the plan is built; the first broken one
// releases what was built and gives TANDREL_ERR_ARG without a message (the
// JSON parse is the only step that writes the last error).
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "plan/plan.h"

namespace {

// State handed through every compile step. The node records are read from `store` and copied into
// `plan`; a step that returns false has already recorded its code in `failure`, which is what the
// entry point tests instead of the returned bool.
struct compile_ctx {
  const tdr_dom *store;
  tandrel_plan *plan;
  int failure; // TANDREL_ERR_ARG or TANDREL_ERR_NOMEM once something failed
};

// Indexes the store without a bounds check, so a caller must rule out TDR_NONE first.
const tdr_dom_node &node_at(const compile_ctx &cx, uint32_t i) { return cx.store->nodes[i]; }

// Compares kind, length and bytes but not the tag, so a caller that needs a JSON string has to
// test for TDR_TAG_STR itself, as compile_root does for the value of "kind".
bool text_is(const compile_ctx &cx, const tdr_dom_node &n, const char *word) {
  const size_t wl = std::strlen(word);
  return dom_kind(n) == TDR_NODE_SCALAR && n.value.len == wl &&
         std::memcmp(dom_str_ptr(cx.store, n.value), word, wl) == 0;
}

// A scalar that is a JSON string (tag str) of at least one byte.
bool is_name(const tdr_dom_node &n) {
  return dom_kind(n) == TDR_NODE_SCALAR && n.tag_id == TDR_TAG_STR && n.value.len > 0;
}

// Records a broken rule and returns false so that callers can write `return invalid(cx)`. A code
// that is already set is kept, so an earlier out-of-memory failure is not turned into an argument
// error.
bool invalid(compile_ctx &cx) {
  if (!cx.failure) cx.failure = TANDREL_ERR_ARG;
  return false;
}
bool no_memory(compile_ctx &cx) {
  cx.failure = TANDREL_ERR_NOMEM;
  return false;
}

// Appends the text of one path step to path_bytes. Steps are kept as offsets rather than pointers
// because realloc may move the buffer. The steps "a" and "bc" give the bytes "abc", offsets 0 and
// 1 and lengths 1 and 2.
bool add_step(compile_ctx &cx, const tdr_dom_node &n, uint64_t index) {
  tandrel_plan *p = cx.plan;
  const uint8_t *bytes = dom_str_ptr(cx.store, n.value);
  char *grown =
      static_cast<char *>(std::realloc(p->path_bytes, p->path_bytes_len + n.value.len + 1));
  // On failure the old buffer is still owned by the plan, which is why the realloc result goes
  // through `grown` first.
  if (!grown) return no_memory(cx);
  p->path_bytes = grown;
  std::memcpy(grown + p->path_bytes_len, bytes, n.value.len);
  // The terminator is not counted in path_bytes_len, so the next step overwrites it and only the
  // last step stays NUL-terminated.
  grown[p->path_bytes_len + n.value.len] = '\0';
  p->path_offs[index] = static_cast<uint32_t>(p->path_bytes_len);
  p->path_lens[index] = n.value.len;
  p->path_bytes_len += n.value.len;
  if (n.value.len > p->max_key_len) p->max_key_len = n.value.len;
  return true;
}

// "path": a string (empty: no path) or a non-empty sequence of non-empty
// strings.
bool compile_path(compile_ctx &cx, uint32_t value) {
  const tdr_dom_node &v = node_at(cx, value);
  uint64_t steps;
  if (dom_kind(v) == TDR_NODE_SCALAR) {
    if (v.tag_id != TDR_TAG_STR) return invalid(cx);
    // Leaves path_count at 0 from calloc, which the document walk reads as "the root itself is the
    // target".
    if (v.value.len == 0) return true;
    // A string is one step however it is spelled: "a.b" names the single key a.b and is not split
    // at the dot.
    steps = 1;
  } else if (dom_kind(v) == TDR_NODE_SEQUENCE) {
    steps = v.child_count;
    if (steps == 0) return invalid(cx);
  } else {
    return invalid(cx);
  }
  tandrel_plan *p = cx.plan;
  p->path_offs = static_cast<uint32_t *>(std::calloc(steps, sizeof(uint32_t)));
  p->path_lens = static_cast<uint32_t *>(std::calloc(steps, sizeof(uint32_t)));
  // One array may have been allocated and the other not; both are already stored in the plan, so
  // tandrel_plan_free releases whichever exists.
  if (!p->path_offs || !p->path_lens) return no_memory(cx);
  p->path_count = steps;
  if (dom_kind(v) == TDR_NODE_SCALAR) return add_step(cx, v, 0);
  uint64_t i = 0;
  for (uint32_t c = v.first_child; c != TDR_NONE; c = node_at(cx, c).next_sibling, i++) {
    // The index is tested before add_step writes to path_offs and path_lens, which hold exactly
    // `steps` entries.
    if (i >= steps || !is_name(node_at(cx, c))) return invalid(cx);
    if (!add_step(cx, node_at(cx, c), i)) return false;
  }
  return i == steps || invalid(cx);
}

// Gives the index of the word in kNames, or -1 for anything else. That index is stored as
// plan_column::kind, so the order of the table has to match the TANDREL_COLUMN_* values.
int column_kind(const compile_ctx &cx, const tdr_dom_node &n) {
  if (dom_kind(n) != TDR_NODE_SCALAR || n.tag_id != TDR_TAG_STR) return -1;
  static const char *const kNames[] = {"int", "float", "str", "bool"};
  for (int k = 0; k < 4; k++)
    if (text_is(cx, n, kNames[k])) return k;
  return -1;
}

// One child description: a mapping of exactly "name" and "kind".
bool compile_column(compile_ctx &cx, uint32_t spec, plan_column *col) {
  const tdr_dom_node &m = node_at(cx, spec);
  if (dom_kind(m) != TDR_NODE_MAPPING) return invalid(cx);
  uint32_t name = TDR_NONE;
  int kind = -1;
  // Children of a mapping alternate key, value, key, value along next_sibling, so each turn
  // consumes two nodes.
  for (uint32_t k = m.first_child; k != TDR_NONE;) {
    const tdr_dom_node &key = node_at(cx, k);
    const uint32_t v = key.next_sibling;
    if (v == TDR_NONE) return invalid(cx);
    if (text_is(cx, key, "name")) {
      // `name` and `kind` double as "already seen" marks, which makes a repeated member an error
      // instead of letting the last one win.
      if (name != TDR_NONE || !is_name(node_at(cx, v))) return invalid(cx);
      name = v;
    } else if (text_is(cx, key, "kind")) {
      if (kind >= 0) return invalid(cx);
      kind = column_kind(cx, node_at(cx, v));
      if (kind < 0) return invalid(cx);
    } else {
      return invalid(cx);
    }
    k = node_at(cx, v).next_sibling;
  }
  if (name == TDR_NONE || kind < 0) return invalid(cx);
  const tdr_dom_node &nn = node_at(cx, name);
  const uint8_t *bytes = dom_str_ptr(cx.store, nn.value);
  tandrel_plan *p = cx.plan;
  // Only the entries before `col` are filled in. The lookup by length is built after the last
  // column, so this check has to scan them.
  for (plan_column *other = p->columns; other < col; other++)
    if (other->name_len == nn.value.len && std::memcmp(other->name, bytes, nn.value.len) == 0)
      return invalid(cx); // a second column of one name would never be filled
  // The name is copied because the descriptor's document is freed before the plan is returned.
  col->name = static_cast<char *>(std::malloc(nn.value.len + 1));
  if (!col->name) return no_memory(cx);
  std::memcpy(col->name, bytes, nn.value.len);
  col->name[nn.value.len] = '\0';
  col->name_len = nn.value.len;
  col->kind = static_cast<uint32_t>(kind);
  if (nn.value.len > p->max_key_len) p->max_key_len = nn.value.len;
  return true;
}

bool compile_children(compile_ctx &cx, uint32_t value) {
  const tdr_dom_node &v = node_at(cx, value);
  if (dom_kind(v) != TDR_NODE_SEQUENCE || v.child_count == 0) return invalid(cx);
  tandrel_plan *p = cx.plan;
  // Zeroed entries matter for cleanup: a column that fails before its name is copied has a null
  // name, which free accepts.
  p->columns = static_cast<plan_column *>(std::calloc(v.child_count, sizeof(plan_column)));
  if (!p->columns) return no_memory(cx);
  uint64_t i = 0;
  for (uint32_t c = v.first_child; c != TDR_NONE && i < v.child_count;
       c = node_at(cx, c).next_sibling) {
    p->column_count = i + 1; // so that tandrel_plan_free sees every name made
    if (!compile_column(cx, c, &p->columns[i++])) return false;
  }
  if (i != v.child_count) return invalid(cx);
  // The lookup table by name length, chained in column order.
  p->min_name_len = 0xffffffffu;
  // Runs from the last column to the first and pushes each onto the head of its chain, so chains
  // read in column order. Links are stored plus one, leaving 0 as the end. For id, to, name:
  // len_head[4] is 3, len_head[2] is 1, and next_same_len of id is 2, which leads to to.
  for (uint64_t c = p->column_count; c-- > 0;) {
    plan_column &col = p->columns[c];
    col.backslash = std::memchr(col.name, '\\', col.name_len) != nullptr;
    if (col.name_len < p->min_name_len) p->min_name_len = col.name_len;
    // Longer names stay out of the table; plan_find_column scans all columns for keys of 64 bytes
    // or more.
    if (col.name_len < PLAN_LEN_TABLE) {
      col.next_same_len = p->len_head[col.name_len];
      p->len_head[col.name_len] = static_cast<uint32_t>(c + 1);
    }
  }
  return true;
}

// Checks the top-level mapping: "kind" and "children" are required, "path" is optional, and an
// unknown or repeated key is an error. The members may come in any order, since none of the steps
// reads what another one built.
bool compile_root(compile_ctx &cx) {
  const tdr_dom *s = cx.store;
  if (s->root_count == 0 || s->roots[0] >= s->node_count) return invalid(cx);
  const tdr_dom_node &root = node_at(cx, s->roots[0]);
  if (dom_kind(root) != TDR_NODE_MAPPING) return invalid(cx);
  bool kind = false, path = false, children = false;
  for (uint32_t k = root.first_child; k != TDR_NONE;) {
    const tdr_dom_node &key = node_at(cx, k);
    const uint32_t v = key.next_sibling;
    if (v == TDR_NONE) return invalid(cx);
    if (text_is(cx, key, "kind")) {
      const tdr_dom_node &val = node_at(cx, v);
      if (kind || val.tag_id != TDR_TAG_STR ||
          !(text_is(cx, val, "seq") || text_is(cx, val, "map")))
        return invalid(cx);
      // Both words are accepted alike, and the plan keeps no record of which one was given.
      kind = true;
    } else if (text_is(cx, key, "path")) {
      if (path) return invalid(cx);
      path = true;
      if (!compile_path(cx, v)) return false;
    } else if (text_is(cx, key, "children")) {
      if (children) return invalid(cx);
      children = true;
      if (!compile_children(cx, v)) return false;
    } else {
      return invalid(cx);
    }
    k = node_at(cx, v).next_sibling;
  }
  return (kind && children) || invalid(cx);
}

} // namespace

extern "C" {

// Parses the descriptor, builds the plan from the store, then frees the document. The caller owns
// the result and releases it with tandrel_plan_free.
TANDREL_API tandrel_plan *tandrel_plan_compile(const char *descriptor, uint64_t len,
                                               int *status) {
  if (status) *status = TANDREL_OK;
  if (!descriptor && len) {
    if (status) *status = TANDREL_ERR_ARG;
    return nullptr;
  }
  int parse_status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_json(descriptor ? descriptor : "", len, &parse_status);
  if (!doc) {
    // A null document with an OK status means that the text held no document, which counts as a
    // bad descriptor.
    if (status) *status = parse_status != TANDREL_OK ? parse_status : TANDREL_ERR_ARG;
    return nullptr;
  }
  compile_ctx cx{tdr_doc_dom(doc), nullptr, 0};
  if (!cx.store) cx.failure = TANDREL_ERR_NOMEM;
  if (!cx.failure) {
    cx.plan = static_cast<tandrel_plan *>(std::calloc(1, sizeof(tandrel_plan)));
    if (!cx.plan) cx.failure = TANDREL_ERR_NOMEM;
  }
  if (!cx.failure) compile_root(cx);
  // Can come before the failure check because the plan holds copies only. From here on cx.store
  // must not be used.
  tandrel_document_free(doc);
  if (cx.failure) {
    tandrel_plan_free(cx.plan);
    if (status) *status = cx.failure;
    return nullptr;
  }
  return cx.plan;
}

// Also releases half-built plans, so it relies on the calloc in tandrel_plan_compile: members not
// reached yet are null or 0.
TANDREL_API void tandrel_plan_free(tandrel_plan *plan) {
  if (!plan) return;
  if (plan->columns)
    for (uint64_t i = 0; i < plan->column_count; i++) std::free(plan->columns[i].name);
  std::free(plan->columns);
  std::free(plan->path_bytes);
  std::free(plan->path_offs);
  std::free(plan->path_lens);
  std::free(plan);
}

TANDREL_API uint64_t tandrel_plan_column_count(const tandrel_plan *plan) {
  return plan ? plan->column_count : 0;
}

// The returned name belongs to the plan and lives as long as it does. A null plan or a column out
// of range gives null and a length of 0.
TANDREL_API const char *tandrel_plan_column_name(const tandrel_plan *plan, uint64_t column,
                                                 uint64_t *len) {
  if (len) *len = 0;
  if (!plan || column >= plan->column_count) return nullptr;
  if (len) *len = plan->columns[column].name_len;
  return plan->columns[column].name;
}

} // extern "C"
