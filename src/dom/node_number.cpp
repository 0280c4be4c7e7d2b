// Number readings of scalar nodes.
//
// A node's text is converted only when it resolved (or was tagged) as the
// wanted type; the conversion follows the schema the store was built with,
// so that under the core schema a leading zero is an ordinary decimal digit
// ("012" is 12) while the compatibility schema keeps its octal reading.
#include "dom/document.h"
#include "dom/node_handle.h"
#include "dom/schema.h"
#include "tandrel.h"

namespace {

// The text of a scalar node of tag id `want`, or false.
bool scalar_text(const tandrel_node *node, uint8_t want, const tdr_dom **store,
                 const char **text, uint32_t *len) {
  const tdr_dom *s = dom_handle_store(node);
  const tdr_dom_node &n = s->nodes[node->index];
  if (dom_kind(n) != TDR_NODE_SCALAR || n.tag_id != want) return false;
  *store = s;
  *len = n.value.len;
  *text = reinterpret_cast<const char *>(dom_str_ptr(s, n.value));
  return true;
}

} // namespace

extern "C" {

TANDREL_API int tandrel_node_int(const tandrel_node *node, int64_t *out) {
  if (!dom_handle_store(node) || !out) return TANDREL_ERR_ARG;
  const tdr_dom *s;
  const char *t;
  uint32_t n;
  if (!scalar_text(node, TDR_TAG_INT, &s, &t, &n)) return 1;
  return tdr_schema_to_i64(s->schema, t, n, out) == 0 ? TANDREL_OK : 1;
}

TANDREL_API int tandrel_node_float(const tandrel_node *node, double *out) {
  if (!dom_handle_store(node) || !out) return TANDREL_ERR_ARG;
  const tdr_dom *s;
  const char *t;
  uint32_t n;
  if (!scalar_text(node, TDR_TAG_FLOAT, &s, &t, &n)) return 1;
  return tdr_schema_to_f64(s->schema, t, n, out) == 0 ? TANDREL_OK : 1;
}

} // extern "C"
