/* What the duplicate-key check costs a parse, in instructions: parses one
 * file twice with tandrel_parse_with and counts the second parse only (the
 * first warms the library's caches and kernels), under callgrind's client
 * requests. Run by bench/key_check_cost, once with the check and once with
 * allow_duplicate_keys.
 *
 *   key_check_cost FILE ALLOW [load]   ALLOW: 0 checks keys, 1 accepts repeats
 *
 * With "load" the counted part also reads every node of the documents (as
 * the yaml.load benchmark does: each scalar's text, each collection's
 * entries).
 * Prints "ok" or the parse's error; outside callgrind it just parses. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include "tandrel.h"

/* Every node under n, as the yaml.load benchmark reads them; the sum of
 * the scalar lengths keeps the reads. */
static uint64_t walk(const tandrel_node *n) {
  uint64_t sum = 0;
  switch (tandrel_node_kind(n)) {
  case TANDREL_NODE_SEQUENCE: {
    const uint32_t count = tandrel_node_seq_count(n);
    for (uint32_t i = 0; i < count; i++) sum += walk(tandrel_node_seq_at(n, i));
    break;
  }
  case TANDREL_NODE_MAPPING: {
    const uint32_t count = tandrel_node_map_count(n);
    for (uint32_t i = 0; i < count; i++) {
      tandrel_node *k = NULL, *v = NULL;
      if (tandrel_node_map_at(n, i, &k, &v) != 0) continue;
      sum += walk(k) + walk(v);
    }
    break;
  }
  default: {
    uint64_t len = 0;
    if (tandrel_node_value(n, &len)) sum += len;
    break;
  }
  }
  return sum;
}

int main(int argc, char **argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[3], "load") == 0)) {
    fprintf(stderr, "usage: key_check_cost FILE ALLOW [load]\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) {
    perror(argv[1]);
    return 2;
  }
  fseek(f, 0, SEEK_END);
  const long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  char *text = malloc(n > 0 ? (size_t)n : 1);
  if (!text || fread(text, 1, (size_t)n, f) != (size_t)n) {
    fprintf(stderr, "%s: cannot read\n", argv[1]);
    return 2;
  }
  fclose(f);
  tandrel_parse_settings s;
  memset(&s, 0, sizeof s);
  s.size = sizeof s;
  s.allow_duplicate_keys = atoi(argv[2]);
  int status = 0;
  tandrel_document_free(tandrel_parse_with(text, (uint64_t)n, &s, &status));
  status = 0;
  uint64_t sum = 0;
  CALLGRIND_START_INSTRUMENTATION;
  tandrel_document *doc = tandrel_parse_with(text, (uint64_t)n, &s, &status);
  if (doc && argc == 4) {
    const uint32_t count = tandrel_document_count(doc);
    for (uint32_t i = 0; i < count; i++) sum += walk(tandrel_document_root(doc, i));
  }
  CALLGRIND_STOP_INSTRUMENTATION;
  if (sum == UINT64_MAX) printf("unlikely\n");
  if (doc || status == 0) {
    printf("ok\n");
  } else {
    int line = 0, column = 0;
    const char *msg = tandrel_last_error(&line, &column);
    printf("error %d at %d:%d: %s\n", status, line, column, msg ? msg : "");
  }
  tandrel_document_free(doc);
  free(text);
  return 0;
}
