/*
 * load_config: fill a typed configuration struct from YAML with a schema
 * descriptor, in one call and without building a node tree.
 *
 *   load_config FILE
 *
 * The descriptor is a flat array of nodes mirroring the expected shape:
 * node 0 is the top-level mapping, whose members are the nodes 1 to 5; the
 * sequence node 5 has the element node 6. Each node has an output slot that
 * points straight at a field of the struct (or at an array, for the tags),
 * with its capacity. Texts come back as offsets into the file's bytes, so
 * the file stays loaded while they are used.
 *
 * Exit status: 0 on success, 1 for a bad file, 2 for bad usage. Uses only
 * the public header <tandrel.h>.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tandrel.h>

#define MAX_TAGS 8

typedef struct service_config {
  tdr_schema_text name; /* required */
  int64_t port;         /* required */
  double timeout;       /* default 30 */
  uint8_t debug;        /* default off */
  tdr_schema_text tags[MAX_TAGS];
} service_config;

enum { N_ROOT, N_NAME, N_PORT, N_TIMEOUT, N_DEBUG, N_TAGS, N_TAG, N_COUNT };

static const tdr_schema_node descriptor[N_COUNT] = {
    /* name, kind, type, flags, pad, first_child, child_count, reserved */
    [N_ROOT] = {NULL, TANDREL_SCHEMA_MAPPING, 0, 0, 0, N_NAME, 5, 0},
    [N_NAME] = {"name", TANDREL_SCHEMA_SCALAR, TANDREL_SCHEMA_TEXT, TANDREL_SCHEMA_REQUIRED, 0,
                0, 0, 0},
    [N_PORT] = {"port", TANDREL_SCHEMA_SCALAR, TANDREL_SCHEMA_INT, TANDREL_SCHEMA_REQUIRED, 0,
                0, 0, 0},
    [N_TIMEOUT] = {"timeout", TANDREL_SCHEMA_SCALAR, TANDREL_SCHEMA_FLOAT, 0, 0, 0, 0, 0},
    [N_DEBUG] = {"debug", TANDREL_SCHEMA_SCALAR, TANDREL_SCHEMA_BOOL, 0, 0, 0, 0, 0},
    [N_TAGS] = {"tags", TANDREL_SCHEMA_SEQUENCE, 0, 0, 0, N_TAG, 0, 0},
    [N_TAG] = {NULL, TANDREL_SCHEMA_SCALAR, TANDREL_SCHEMA_TEXT, 0, 0, 0, 0, 0},
};

static char *read_file(const char *path, size_t *len) {
  FILE *f = fopen(path, "rb");
  if (!f) {
    fprintf(stderr, "%s: %s\n", path, strerror(errno));
    return NULL;
  }
  size_t cap = 4096, used = 0;
  char *buf = malloc(cap);
  while (buf) {
    used += fread(buf + used, 1, cap - used, f);
    if (used < cap) break;
    char *bigger = realloc(buf, cap * 2);
    if (!bigger) free(buf);
    buf = bigger;
    cap *= 2;
  }
  int failed = !buf || ferror(f);
  fclose(f);
  if (failed) {
    fprintf(stderr, "%s: %s\n", path, buf ? "read error" : "out of memory");
    free(buf);
    return NULL;
  }
  *len = used;
  return buf;
}

/* Prints a text element. A text that is not a slice of the file (a quoted
 * scalar with escapes, a folded one) has no offset; a real program would
 * read such values through tandrel_parse and the node functions. */
static void print_text(const char *label, const char *file, tdr_schema_text t) {
  if (t.flags & TANDREL_SCHEMA_NOT_IN_INPUT)
    printf("%s(rewritten text: escapes or folding)\n", label);
  else
    printf("%s%.*s\n", label, (int)t.length, file + t.offset);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: load_config FILE\n");
    return 2;
  }
  size_t len;
  char *text = read_file(argv[1], &len);
  if (!text) return 1;

  service_config cfg = {.timeout = 30.0, .debug = 0};
  tdr_schema_out outs[N_COUNT] = {
      [N_NAME] = {&cfg.name, 1, 0},       [N_PORT] = {&cfg.port, 1, 0},
      [N_TIMEOUT] = {&cfg.timeout, 1, 0}, [N_DEBUG] = {&cfg.debug, 1, 0},
      [N_TAG] = {cfg.tags, MAX_TAGS, 0},
  };
  int status =
      tandrel_schema_load(text, len, 0, descriptor, N_COUNT, TANDREL_SCHEMA_ABI, outs);
  if (status == TANDREL_ERR_MISSING) {
    /* Required members that matched nothing have empty slots. */
    fprintf(stderr, "%s: missing required setting%s:%s%s\n", argv[1],
            !outs[N_NAME].count && !outs[N_PORT].count ? "s" : "",
            outs[N_NAME].count ? "" : " name", outs[N_PORT].count ? "" : " port");
    free(text);
    return 1;
  }
  if (status != TANDREL_OK) {
    /* Conversion failures name the descriptor node ("node 2: value is not
     * a number"); parse errors have a line and column. */
    int line, column;
    const char *message = tandrel_last_error(&line, &column);
    if (line > 0)
      fprintf(stderr, "%s:%d:%d: %s\n", argv[1], line, column, message);
    else
      fprintf(stderr, "%s: %s\n", argv[1], message);
    free(text);
    return 1;
  }

  print_text("name:    ", text, cfg.name);
  printf("port:    %" PRId64 "\n", cfg.port);
  printf("timeout: %g s%s\n", cfg.timeout, outs[N_TIMEOUT].count ? "" : " (default)");
  printf("debug:   %s%s\n", cfg.debug ? "on" : "off", outs[N_DEBUG].count ? "" : " (default)");
  printf("tags:    %" PRIu32 "\n", outs[N_TAG].count);
  for (uint32_t i = 0; i < outs[N_TAG].count; i++) print_text("  - ", text, cfg.tags[i]);
  free(text);
  return 0;
}
