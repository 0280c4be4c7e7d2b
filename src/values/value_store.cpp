// Flattening a document store subtree into value records.
#include "values/values.h"

namespace {

// Walks depth first, recursing once per nesting level. A node index out of range gives -1; running
// out of memory does not, and shows only in ctx->out_of_memory.
int flatten(tdr_value_ctx *ctx, const tdr_dom *store, uint32_t node, int compat) {
  if (node >= store->node_count) return -1;
  const tdr_dom_node &n = store->nodes[node];
  const uint8_t kind = dom_kind(n);
  // The anchor record goes out before the record of the node it names.
  if (kind != TDR_NODE_ALIAS && n.anchor.len)
    val_anchor(ctx, dom_str_ptr(store, n.anchor), n.anchor.len);
  switch (kind) {
  case TDR_NODE_SCALAR:
    val_scalar(ctx, n.tag_id, (n.flags & TDR_NF_PLAIN) != 0, dom_str_ptr(store, n.value),
               n.value.len);
    return 0;
  case TDR_NODE_ALIAS: val_alias(ctx, dom_str_ptr(store, n.value), n.value.len); return 0;
  default: {
    const uint8_t vk = kind == TDR_NODE_SEQUENCE ? TANDREL_VALUE_SEQUENCE
                                                 : TANDREL_VALUE_MAPPING;
    val_open(ctx, vk, val_collection_tag(vk, dom_str_ptr(store, n.tag), n.tag.len, compat));
    // The child count bounds the walk, so a damaged sibling chain cannot
    // loop.
    uint32_t child = n.first_child;
    for (uint32_t i = 0; i < n.child_count && child != TDR_NONE; i++) {
      if (flatten(ctx, store, child, compat) < 0) return -1;
      // The index is known to be in range here, because flatten has just accepted it.
      child = store->nodes[child].next_sibling;
    }
    val_close(ctx);
    return 0;
  }
  }
}

} // namespace

// Collection tags are resolved under the context's own compat setting, the same one val_scalar
// uses for integers.
int lin_node(tdr_value_ctx *ctx, const tdr_dom *store, uint32_t node) {
  return flatten(ctx, store, node, ctx->compat);
}
