/*
 * config_lookup: read a YAML configuration file and look up settings by
 * their path, with error messages that say what is wrong and where.
 *
 *   config_lookup FILE           read the settings this service needs
 *   config_lookup FILE PATH...   print the values at the given paths
 *
 * A path names a node by the keys that lead to it, joined by dots:
 * "http.port", "http.timeouts.read". A number picks a sequence item:
 * "features.0.name" (or "features[0].name") is the name of the first
 * feature. A key holding a dot is quoted: "labels.\"app.name\"". The
 * library follows the path (tandrel_node_path), looking through aliases
 * and merge keys (`<<: *defaults`) on the way.
 *
 * Exit status: 0 on success, 1 for a bad file or a failed lookup, 2 for
 * bad usage. Uses only the public header <tandrel.h>.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tandrel.h>

/* Reads a whole file into a new heap block; *len gets its size. Prints why
 * and returns NULL when the file cannot be read. */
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
    if (used < cap) break; /* end of file, or an error checked below */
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

/* The file name (for messages) and the root node of its document. */
typedef struct config {
  const char *file;
  tandrel_node *root;
} config;

/* Writes a short description of a node into buf, for values and for error
 * messages: `integer 8080`, `string "info"`, `mapping of 3 keys`. */
static void describe(const tandrel_node *node, char *buf, size_t cap) {
  static const char *const type_names[] = {"string", "integer",   "float",    "boolean",
                                           "null",   "timestamp", "sequence", "mapping",
                                           "binary", "merge key", "value key"};
  switch (tandrel_node_kind(node)) {
  case TANDREL_NODE_MAPPING: {
    uint32_t n = tandrel_node_map_count(node);
    snprintf(buf, cap, "mapping of %" PRIu32 " key%s", n, n == 1 ? "" : "s");
    return;
  }
  case TANDREL_NODE_SEQUENCE: {
    uint32_t n = tandrel_node_seq_count(node);
    snprintf(buf, cap, "sequence of %" PRIu32 " item%s", n, n == 1 ? "" : "s");
    return;
  }
  case TANDREL_NODE_SCALAR: break;
  default: /* paths look through aliases, so this is not reached */
    snprintf(buf, cap, "alias");
    return;
  }
  int id = tandrel_node_tag_id(node);
  if (id == TANDREL_TAG_NULL) { /* written ~, null or nothing at all */
    snprintf(buf, cap, "null");
    return;
  }
  /* Scalar texts are byte spans, not NUL-terminated strings (print them
   * with "%.*s"). Here long texts are cut and line breaks shown as \n. */
  uint64_t len, i;
  const char *text = tandrel_node_value(node, &len);
  const char *quote = id == TANDREL_TAG_STR ? "\"" : "";
  size_t n = (size_t)snprintf(buf, cap, "%s %s",
                              id < TANDREL_TAG_OTHER ? type_names[id] : "tagged scalar",
                              quote);
  for (i = 0; i < len && n + 8 < cap; i++) {
    if (text[i] == '\n') {
      buf[n++] = '\\';
      buf[n++] = 'n';
    } else {
      buf[n++] = text[i];
    }
  }
  snprintf(buf + n, cap - n, "%s%s", i < len ? "..." : "", quote);
}

/* Finds the node at `path`. When there is none and `report` is set,
 * prints which part of the path is missing and what was found in its
 * place. */
static tandrel_node *find(const config *cfg, const char *path, int report) {
  uint64_t at = 0; /* where the step that failed starts */
  tandrel_node *node = tandrel_node_path(cfg->root, path, strlen(path), &at);
  if (node || !report) return node;
  const char *message = tandrel_last_error(NULL, NULL);
  if (strncmp(message, "malformed", 9) == 0) {
    fprintf(stderr, "%s: \"%s\": %s\n", cfg->file, path, message);
    return NULL;
  }
  /* The path before the failed step names the node it was tried on. */
  size_t step = (size_t)at;
  size_t parent_len = step > 0 && path[step - 1] == '.' ? step - 1 : step;
  size_t step_len = strcspn(path + step + 1, ".[") + 1;
  if (path[step] == '[') { /* "[2]": name the item by its number */
    step++;
    step_len = strcspn(path + step, "]");
  }
  tandrel_node *parent = parent_len ? tandrel_node_path(cfg->root, path, parent_len, NULL)
                                    : cfg->root;
  char what[128];
  describe(parent, what, sizeof what);
  const char *missing = tandrel_node_kind(parent) == TANDREL_NODE_SEQUENCE ? "item" : "key";
  if (parent_len > 0)
    fprintf(stderr, "%s: \"%s\": no %s \"%.*s\" in \"%.*s\" (%s)\n", cfg->file, path, missing,
            (int)step_len, path + step, (int)parent_len, path, what);
  else
    fprintf(stderr, "%s: \"%s\": no %s \"%.*s\" at the top level (%s)\n", cfg->file, path,
            missing, (int)step_len, path + step, what);
  return NULL;
}

/* Prints that the node at `path` has the wrong type. Always returns -1. */
static int wrong_type(const config *cfg, const char *path, const char *expected,
                      const tandrel_node *node) {
  char what[128];
  describe(node, what, sizeof what);
  fprintf(stderr, "%s: \"%s\": expected %s, found %s\n", cfg->file, path, expected, what);
  return -1;
}

/* A text from the document: a pointer and a length (print it with
 * "%.*s"). It stays valid until the document is freed and is not
 * NUL-terminated. */
typedef struct text {
  const char *ptr;
  int len;
} text;

/* Typed getters: 0 with the value written, or -1 after printing why. */
static int get_string(const config *cfg, const char *path, text *out) {
  tandrel_node *node = find(cfg, path, 1);
  if (!node) return -1;
  /* A quoted "8080" is a string; a plain 8080 is an integer. */
  if (tandrel_node_kind(node) != TANDREL_NODE_SCALAR ||
      tandrel_node_tag_id(node) != TANDREL_TAG_STR)
    return wrong_type(cfg, path, "a string", node);
  uint64_t n;
  out->ptr = tandrel_node_value(node, &n);
  out->len = (int)n; /* texts are below 2 GiB: a parse refuses larger inputs */
  return 0;
}

static int get_int(const config *cfg, const char *path, int64_t min, int64_t max,
                   int64_t *out) {
  tandrel_node *node = find(cfg, path, 1);
  if (!node) return -1;
  if (tandrel_node_tag_id(node) != TANDREL_TAG_INT)
    return wrong_type(cfg, path, "an integer", node);
  /* The tag says integer, but the text may still not fit in 64 bits. */
  int64_t v;
  if (tandrel_node_int(node, &v) != 0 || v < min || v > max) {
    uint64_t n;
    const char *text = tandrel_node_value(node, &n);
    fprintf(stderr,
            "%s: \"%s\": expected an integer from %" PRId64 " to %" PRId64 ", found %.*s\n",
            cfg->file, path, min, max, (int)n, text);
    return -1;
  }
  *out = v;
  return 0;
}

static int get_float(const config *cfg, const char *path, double *out) {
  tandrel_node *node = find(cfg, path, 1);
  if (!node) return -1;
  /* Accept an integer where a float is wanted: `timeout: 30` is fine. */
  int64_t i;
  if (tandrel_node_float(node, out) == 0) return 0;
  if (tandrel_node_int(node, &i) == 0) {
    *out = (double)i;
    return 0;
  }
  return wrong_type(cfg, path, "a number", node);
}

static int get_bool(const config *cfg, const char *path, int *out) {
  tandrel_node *node = find(cfg, path, 1);
  if (!node) return -1;
  /* Under the YAML 1.2 core schema only true, True, TRUE and the same
   * forms of false are booleans; `yes` and `on` are strings, and are
   * reported as such. */
  if (tandrel_node_bool(node, out) != 0) return wrong_type(cfg, path, "true or false", node);
  return 0;
}

/* Reads item i of the features list: its name and whether it is enabled.
 * The outputs may be NULL to only check the item. */
static int get_feature(const config *cfg, uint32_t i, text *name, int *enabled) {
  char path[64];
  text n;
  int e;
  int bad = 0;
  snprintf(path, sizeof path, "features.%" PRIu32 ".name", i);
  bad |= get_string(cfg, path, name ? name : &n);
  snprintf(path, sizeof path, "features.%" PRIu32 ".enabled", i);
  bad |= get_bool(cfg, path, enabled ? enabled : &e);
  return bad;
}

/* The settings the service needs, read and checked in one place. Every
 * bad setting is reported, not only the first. */
static int read_settings(const config *cfg) {
  text name = {0}, version = {0}, env = {0};
  text host = {0}, db_host = {0}, level = {0};
  int64_t port = 0, db_port = 0, pool_max = 0, connect_timeout = 5;
  double read_timeout = 0, write_timeout = 0;
  int debug = 0, credentials = 0;
  int bad = 0;
  bad |= get_string(cfg, "service.name", &name);
  bad |= get_string(cfg, "service.version", &version);
  bad |= get_string(cfg, "service.environment", &env);
  bad |= get_bool(cfg, "service.debug", &debug);
  bad |= get_string(cfg, "http.host", &host);
  bad |= get_int(cfg, "http.port", 1, 65535, &port);
  bad |= get_float(cfg, "http.timeouts.read", &read_timeout);
  bad |= get_float(cfg, "http.timeouts.write", &write_timeout);
  bad |= get_bool(cfg, "http.cors.allow_credentials", &credentials);
  bad |= get_string(cfg, "database.host", &db_host);
  bad |= get_int(cfg, "database.port", 1, 65535, &db_port);
  bad |= get_int(cfg, "database.pool.max", 1, 1000, &pool_max);
  /* An optional setting: keep the default when the key is absent. */
  if (find(cfg, "database.connect_timeout", 0))
    bad |= get_int(cfg, "database.connect_timeout", 1, 600, &connect_timeout);
  /* A setting that may be null (~): test the tag id. */
  tandrel_node *password = find(cfg, "database.password", 1);
  bad |= password ? 0 : -1;
  bad |= get_string(cfg, "logging.level", &level);
  /* A list: every item is checked the same way, by its own path. */
  tandrel_node *features = find(cfg, "features", 1);
  if (features && tandrel_node_kind(features) != TANDREL_NODE_SEQUENCE)
    bad |= wrong_type(cfg, "features", "a sequence", features);
  uint32_t feature_count = tandrel_node_seq_count(features); /* 0 for NULL */
  for (uint32_t i = 0; i < feature_count; i++) bad |= get_feature(cfg, i, NULL, NULL);
  if (bad) return -1;

  printf("service %.*s %.*s (%.*s), debug %s\n", name.len, name.ptr, version.len, version.ptr,
         env.len, env.ptr, debug ? "on" : "off");
  printf("http on %.*s:%" PRId64 ", timeouts %g s / %g s, credentials %s\n", host.len,
         host.ptr, port, read_timeout, write_timeout, credentials ? "allowed" : "refused");
  printf("database at %.*s:%" PRId64 ", pool of at most %" PRId64 ", connect timeout %" PRId64
         " s, password %s\n",
         db_host.len, db_host.ptr, db_port, pool_max, connect_timeout,
         tandrel_node_tag_id(password) == TANDREL_TAG_NULL ? "from the environment"
                                                           : "in the file");
  printf("logging at level %.*s\n", level.len, level.ptr);
  for (uint32_t i = 0; i < feature_count; i++) {
    text feature = {0};
    int enabled = 0;
    get_feature(cfg, i, &feature, &enabled); /* checked above */
    printf("feature %.*s %s\n", feature.len, feature.ptr, enabled ? "on" : "off");
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: config_lookup FILE [PATH...]\n");
    return 2;
  }
  const char *file = argv[1];
  size_t len;
  char *text = read_file(file, &len);
  if (!text) return 1;

  /* The document refers to `text` instead of copying it: keep the buffer
   * alive and unchanged until tandrel_document_free. */
  int status = TANDREL_OK; /* left untouched on success, so set it first */
  tandrel_document *doc = tandrel_parse(text, len, &status);
  if (!doc) {
    if (status == TANDREL_OK) {
      fprintf(stderr, "%s: the file holds no document\n", file);
    } else if (status == TANDREL_ERR_NOMEM) {
      fprintf(stderr, "%s: out of memory\n", file);
    } else {
      /* The message and position of this thread's last failure. Encoding
       * errors have no line (0): the message then names a byte offset. */
      int line, column;
      const char *message = tandrel_last_error(&line, &column);
      if (line > 0)
        fprintf(stderr, "%s:%d:%d: %s\n", file, line, column, message);
      else
        fprintf(stderr, "%s: %s\n", file, message);
    }
    free(text);
    return 1;
  }

  int rc = 1;
  uint32_t count = tandrel_document_count(doc); /* builds the node tree */
  config cfg = {file, tandrel_document_root(doc, 0)};
  if (count == 0 || !cfg.root) {
    fprintf(stderr, "%s: out of memory\n", file);
  } else if (count > 1) {
    fprintf(stderr, "%s: holds %" PRIu32 " documents; a configuration is one\n", file, count);
  } else if (tandrel_node_kind(cfg.root) != TANDREL_NODE_MAPPING) {
    char what[128];
    describe(cfg.root, what, sizeof what);
    fprintf(stderr, "%s: expected a mapping at the top level, found %s\n", file, what);
  } else if (argc == 2) {
    rc = read_settings(&cfg) == 0 ? 0 : 1;
  } else {
    rc = 0;
    for (int i = 2; i < argc; i++) {
      tandrel_node *node = find(&cfg, argv[i], 1);
      if (!node) {
        rc = 1;
        continue;
      }
      char what[128];
      describe(node, what, sizeof what);
      printf("%s: %s\n", argv[i], what);
    }
  }
  /* Frees the document with every node handle it gave out; then the text
   * it referred to can go. */
  tandrel_document_free(doc);
  free(text);
  return rc;
}
