/*
 * walk: parse a YAML or JSON file and print the structure of every
 * document in it, one node per line: its kind, its type and value, its tag
 * and anchor. This is the generic way to visit a document whose shape is
 * not known in advance.
 *
 *   walk [--yaml-1.1] FILE
 *
 * --yaml-1.1 types untagged plain scalars by the YAML 1.1 rules (yes/no
 * are booleans, 2024-04-02 a timestamp, 012 octal) instead of the YAML 1.2
 * core schema (where those are strings and 012 is 12).
 *
 * Exit status: 0 on success, 1 for a file that cannot be read or parsed,
 * 2 for bad usage. Uses only the public header <tandrel.h>.
 */
#include <errno.h>
#include <inttypes.h>
#include <math.h>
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

/* Prints a text in double quotes with C-style escapes. Texts from the
 * library are (pointer, length) spans and may hold any byte, NUL included. */
static void print_quoted(const char *text, uint64_t len) {
  putchar('"');
  for (uint64_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\')
      printf("\\%c", c);
    else if (c == '\n')
      printf("\\n");
    else if (c == '\t')
      printf("\\t");
    else if (c < 0x20 || c == 0x7F)
      printf("\\x%02X", c);
    else
      putchar(c);
  }
  putchar('"');
}

static void indent(int depth) { printf("%*s", 2 * depth, ""); }

/* Prints a scalar by the type it resolved to. Untagged plain scalars are
 * typed by the schema chosen at parse time; quoted and block scalars are
 * strings; explicitly tagged scalars take their tag's type. */
static void print_scalar(const tandrel_node *node) {
  uint64_t len;
  const char *text = tandrel_node_value(node, &len);
  int64_t i;
  double d;
  int b = 0;
  switch (tandrel_node_tag_id(node)) {
  case TANDREL_TAG_INT:
    /* The conversion can still fail: 2^64 resolves as int but does not
     * fit, and `!!int abc` is tagged int; then show the text. */
    if (tandrel_node_int(node, &i) == 0)
      printf("integer %" PRId64, i);
    else
      printf("integer %.*s (not a 64-bit integer)", (int)len, text);
    break;
  case TANDREL_TAG_FLOAT:
    if (tandrel_node_float(node, &d) != 0) {
      printf("float %.*s (not a number)", (int)len, text);
    } else if (isinf(d) || isnan(d)) {
      printf("float %s", isnan(d) ? "nan" : d < 0 ? "-inf" : "inf");
    } else {
      /* The shortest text that reads back as the same double. */
      char out[32];
      unsigned n = tdr_d2s_shortest(out, d);
      printf("float %.*s", (int)n, out);
    }
    break;
  case TANDREL_TAG_BOOL:
    tandrel_node_bool(node, &b);
    printf("boolean %s", b ? "true" : "false");
    break;
  case TANDREL_TAG_NULL: printf("null"); break;
  case TANDREL_TAG_TIMESTAMP: printf("timestamp %.*s", (int)len, text); break;
  case TANDREL_TAG_STR:
    printf("string ");
    print_quoted(text, len);
    break;
  default: /* binary, other tags: show the text as it is */
    printf("scalar ");
    print_quoted(text, len);
    break;
  }
  /* Block scalars keep their line breaks (|) or fold them (>). */
  int style = tandrel_node_style(node);
  if (style == TANDREL_STYLE_LITERAL) printf(" (literal)");
  if (style == TANDREL_STYLE_FOLDED) printf(" (folded)");
}

/* Prints a node's tag and anchor, if it has them, in YAML notation. */
static void print_properties(const tandrel_node *node) {
  uint64_t len;
  const char *tag = tandrel_node_tag(node, &len);
  if (tag) printf("!<%.*s> ", (int)len, tag);
  const char *anchor = tandrel_node_anchor(node, &len);
  if (anchor) printf("&%.*s ", (int)len, anchor);
}

/* Prints the rest of the line for `node` (the caller has written the
 * indentation and any "- " or key), then its children one level deeper.
 * Recursion is safe: a parsed document nests at most 1000 levels.
 *
 * Every tandrel_node_seq_at / _map_at call makes new handles, which live
 * until the document is freed; there is nothing to release here. Returns
 * -1 when a handle could not be made (memory ran out). */
static int print_node(const tandrel_node *node, int depth) {
  print_properties(node);
  switch (tandrel_node_kind(node)) {
  case TANDREL_NODE_SCALAR:
    print_scalar(node);
    putchar('\n');
    return 0;
  case TANDREL_NODE_ALIAS: {
    /* An alias is a reference, not a copy: print it, don't follow it (a
     * document may alias the same node many times over). */
    uint64_t len;
    const char *name = tandrel_node_value(node, &len);
    tandrel_node *target = tandrel_node_alias_target(node);
    printf("alias *%.*s -> %s\n", (int)len, name,
           tandrel_node_kind(target) == TANDREL_NODE_SCALAR ? "scalar" : "collection");
    return 0;
  }
  case TANDREL_NODE_SEQUENCE: {
    uint32_t n = tandrel_node_seq_count(node);
    printf("sequence of %" PRIu32 " item%s\n", n, n == 1 ? "" : "s");
    for (uint32_t i = 0; i < n; i++) {
      tandrel_node *item = tandrel_node_seq_at(node, i);
      if (!item) return -1;
      indent(depth + 1);
      printf("- ");
      if (print_node(item, depth + 1) != 0) return -1;
    }
    return 0;
  }
  case TANDREL_NODE_MAPPING: {
    uint32_t n = tandrel_node_map_count(node);
    printf("mapping of %" PRIu32 " pair%s\n", n, n == 1 ? "" : "s");
    for (uint32_t i = 0; i < n; i++) {
      tandrel_node *key, *value;
      if (tandrel_node_map_at(node, i, &key, &value) != 0) return -1;
      uint64_t len;
      const char *text = tandrel_node_value(key, &len);
      indent(depth + 1);
      if (tandrel_node_kind(key) == TANDREL_NODE_SCALAR && !tandrel_node_tag(key, NULL) &&
          !tandrel_node_anchor(key, NULL)) {
        /* The common case: a plain text key on the same line. */
        print_quoted(text, len);
        printf(": ");
      } else {
        /* Any other key (a collection, an alias, a tagged or anchored
         * scalar) gets lines of its own, as YAML's "? key : value". */
        printf("? ");
        if (print_node(key, depth + 1) != 0) return -1;
        indent(depth + 1);
        printf(": ");
      }
      if (print_node(value, depth + 1) != 0) return -1;
    }
    return 0;
  }
  default: return -1;
  }
}

int main(int argc, char **argv) {
  /* Parse options; a NULL options pointer means the defaults. */
  tandrel_parse_options options = {0, 0}; /* core schema, default depth */
  if (argc == 3 && strcmp(argv[1], "--yaml-1.1") == 0) {
    options.schema = 1;
  } else if (argc != 2) {
    fprintf(stderr, "usage: walk [--yaml-1.1] FILE\n");
    return 2;
  }
  const char *file = argv[argc - 1];
  size_t len;
  char *text = read_file(file, &len);
  if (!text) return 1;

  /* The document refers to `text`: keep it until the document is freed. */
  int status = TANDREL_OK; /* left untouched on success */
  tandrel_document *doc = tandrel_parse_ex(text, len, &options, &status);
  if (!doc && status != TANDREL_OK) {
    int line, column;
    const char *message = tandrel_last_error(&line, &column);
    if (status == TANDREL_ERR_NOMEM)
      fprintf(stderr, "%s: out of memory\n", file);
    else if (line > 0)
      fprintf(stderr, "%s:%d:%d: %s\n", file, line, column, message);
    else /* encoding errors name a byte offset instead of a line */
      fprintf(stderr, "%s: %s\n", file, message);
    free(text);
    return 1;
  }

  /* A NULL document with status OK is an input without documents (empty,
   * or only comments): the count of a NULL document is 0. */
  int rc = 0;
  uint32_t count = tandrel_document_count(doc); /* builds the node tree */
  if (doc && count == 0) {                      /* a parsed document has at least one root */
    fprintf(stderr, "%s: out of memory\n", file);
    rc = 1;
  }
  printf("%" PRIu32 " document%s\n", count, count == 1 ? "" : "s");
  for (uint32_t i = 0; i < count && rc == 0; i++) {
    tandrel_node *root = tandrel_document_root(doc, i);
    printf("document %" PRIu32 ": ", i + 1);
    if (!root || print_node(root, 0) != 0) {
      fprintf(stderr, "%s: out of memory\n", file);
      rc = 1;
    }
  }
  tandrel_document_free(doc); /* NULL is fine */
  free(text);
  return rc;
}
