/* What the duplicate-key check costs a parse, in instructions: parses one
 * file twice with tandrel_parse_with and counts the second parse only (the
 * first warms the library's caches and kernels), under callgrind's client
 * requests. Run by bench/key_check_cost, once with the check and once with
 * allow_duplicate_keys.
 *
 *   key_check_cost FILE ALLOW   ALLOW: 0 checks keys, 1 accepts repeats
 *
 * Prints "ok" or the parse's error; outside callgrind it just parses. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <valgrind/callgrind.h>

#include "tandrel.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: key_check_cost FILE ALLOW\n");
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
  CALLGRIND_START_INSTRUMENTATION;
  tandrel_document *doc = tandrel_parse_with(text, (uint64_t)n, &s, &status);
  CALLGRIND_STOP_INSTRUMENTATION;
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
