/*
 * build_document: build a document in code, from nothing, and write it as
 * YAML and as JSON.
 *
 *   build_document
 *
 * The document is an order with a customer, a list of items and a few
 * settings. It is built two ways: node by node with the mutation functions
 * (new nodes, then tandrel_node_map_add / tandrel_node_seq_add to hang them
 * in place), after which one key is changed and one removed; then the items
 * list alone again, in one call from a table of operations
 * (tandrel_document_build). Both are written out.
 *
 * Exit status: 0 on success, 1 when the library refused something (which
 * for this program means memory ran out). Uses only the public header.
 */
#include <stdio.h>
#include <string.h>

#include <tandrel.h>

/* Scalars by their text. A plain scalar is typed as YAML 1.2 reads it
 * ("2" is an integer, "true" a boolean, "~" null); a quoted one is always
 * a string, so "007" stays "007". */
static tandrel_node *plain(tandrel_document *doc, const char *text) {
  return tandrel_node_new_scalar(doc, text, strlen(text), TANDREL_STYLE_PLAIN);
}
static tandrel_node *quoted(tandrel_document *doc, const char *text) {
  return tandrel_node_new_scalar(doc, text, strlen(text), TANDREL_STYLE_DOUBLE_QUOTED);
}

/* Adds key: value to a mapping. Every failure is counted in *bad: a NULL
 * node (memory ran out) makes the add fail with TANDREL_ERR_ARG. */
static void add(tandrel_node *map, const char *key, tandrel_node *value, int *bad) {
  if (tandrel_node_map_add(map, key, strlen(key), value) != TANDREL_OK) *bad = 1;
}

/* The items, as a table of operations over one text: each scalar names its
 * bytes in `data` by offset and length. */
static tandrel_node *build_items(tandrel_document *doc) {
  static const char data[] = "skuqtyA-17B-21";
  static const tandrel_build_op ops[] = {
      {TANDREL_BUILD_SEQUENCE, 0, 0, 0},
      {TANDREL_BUILD_MAPPING, 0, 0, 0},
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 0, 3}, /* sku */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 6, 3}, /* */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 3, 3}, /* qty */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 9, 1}, /* 7 */
      {TANDREL_BUILD_END, 0, 0, 0},
      {TANDREL_BUILD_MAPPING, 0, 0, 0},
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 0, 3},  /* sku */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 10, 3}, /* B-2 */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 3, 3},  /* qty */
      {TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN, 13, 1}, /* 1 */
      {TANDREL_BUILD_END, 0, 0, 0},
      {TANDREL_BUILD_END, 0, 0, 0},
  };
  /* The table becomes a further document root: the last one. */
  if (tandrel_document_build(doc, ops, sizeof ops / sizeof ops[0], data, sizeof data - 1) !=
      TANDREL_OK)
    return NULL;
  return tandrel_document_root(doc, tandrel_document_count(doc) - 1);
}

static int write_out(tandrel_document *doc) {
  uint64_t len;
  char *yaml = tandrel_serialize(doc, &len);
  if (!yaml) return 1;
  printf("--- as YAML\n%s", yaml);
  tandrel_free(yaml);
  char *json = tandrel_serialize_json(doc, &len);
  if (!json) return 1;
  printf("--- as JSON\n%s", json);
  tandrel_free(json);
  return 0;
}

int main(void) {
  tandrel_document *doc = tandrel_document_new();
  if (!doc) {
    fprintf(stderr, "build_document: out of memory\n");
    return 1;
  }
  int bad = 0;

  /* New nodes are free: they hang nowhere until they are added somewhere.
   * Each node can be added at one place only. */
  tandrel_node *order = tandrel_node_new_mapping(doc);
  add(order, "id", quoted(doc, "007"), &bad);
  add(order, "paid", plain(doc, "true"), &bad);
  add(order, "coupon", plain(doc, "~"), &bad);

  tandrel_node *customer = tandrel_node_new_mapping(doc);
  add(customer, "name", plain(doc, "Ada Lovelace"), &bad);
  add(customer, "email", plain(doc, "ada@example.com"), &bad);
  add(order, "customer", customer, &bad);

  tandrel_node *tags = tandrel_node_new_sequence(doc);
  if (tandrel_node_seq_add(tags, plain(doc, "gift")) != TANDREL_OK) bad = 1;
  if (tandrel_node_seq_add(tags, plain(doc, "express")) != TANDREL_OK) bad = 1;
  add(order, "tags", tags, &bad);

  /* A text that reads as something else when plain ("12: 30" would be a
   * mapping) is quoted on output by itself. */
  add(order, "note", plain(doc, "deliver after 12: 30"), &bad);

  /* The order becomes the document's root. It can still be changed. */
  if (tandrel_document_set_root(doc, order) != TANDREL_OK) bad = 1;

  /* Items, node by node: two mappings in a sequence. */
  tandrel_node *items = tandrel_node_new_sequence(doc);
  const char *skus[] = {"A-1", "B-2"}, *qtys[] = {"7", "1"};
  for (int i = 0; i < 2; i++) {
    tandrel_node *item = tandrel_node_new_mapping(doc);
    add(item, "sku", plain(doc, skus[i]), &bad);
    add(item, "qty", plain(doc, qtys[i]), &bad);
    if (tandrel_node_seq_add(items, item) != TANDREL_OK) bad = 1;
  }
  add(order, "items", items, &bad);

  /* Changing the document: replace a value, remove a key. A key that is
   * already there is refused by map_add (1) and replaced by map_set. */
  if (tandrel_node_map_add(order, "paid", 4, plain(doc, "false")) != 1) bad = 1;
  if (tandrel_node_map_set(order, "paid", 4, plain(doc, "false")) != TANDREL_OK) bad = 1;
  if (tandrel_node_map_del(order, "coupon", 6) != TANDREL_OK) bad = 1;
  if (bad) {
    fprintf(stderr, "build_document: out of memory\n");
    tandrel_document_free(doc);
    return 1;
  }
  int rc = write_out(doc);

  /* The same items from a table of operations, as a document of their own. */
  tandrel_document *table = tandrel_document_new();
  if (rc == 0 && (!table || !build_items(table) || write_out(table) != 0)) rc = 1;
  if (rc) fprintf(stderr, "build_document: out of memory\n");
  tandrel_document_free(table);
  tandrel_document_free(doc);
  return rc;
}
