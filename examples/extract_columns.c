/*
 * extract_columns: print a few fields of every object of an array as a
 * table, with an extraction plan.
 *
 *   extract_columns FILE KEY FIELD:KIND...
 *
 * FILE is YAML or JSON; KEY names the array at the top level ("." for a
 * document that is the array itself); each FIELD:KIND is a member of the
 * objects and how to read it: int, float, str or bool. Missing fields, and
 * values that are not of the kind asked for, show as "-". Elements that are
 * not objects are no rows.
 *
 * A plan is compiled once from a small JSON descriptor and can then be run
 * over any number of documents; each run returns whole columns (arrays of
 * integers, doubles, booleans or strings with a null flag per row) in one
 * allocation.
 *
 * Exit status: 0 on success, 1 for a bad file or data of another shape,
 * 2 for bad usage. Uses only the public header <tandrel.h>.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tandrel.h>

/* Reads a whole file into a new heap block; *len gets its size. */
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

/* Appends `s` to the descriptor as a JSON string. Field names here come
 * from the command line, so quotes and backslashes are escaped. */
static size_t put_json_string(char *out, size_t at, const char *s, size_t n) {
  out[at++] = '"';
  for (size_t i = 0; i < n; i++) {
    if (s[i] == '"' || s[i] == '\\') out[at++] = '\\';
    out[at++] = s[i];
  }
  out[at++] = '"';
  return at;
}

/* Builds the descriptor, e.g.
 *   {"kind":"seq","path":"books","children":[{"name":"title","kind":"str"}]}
 * Returns a heap block, or NULL (with a message) for a bad FIELD:KIND. */
static char *build_descriptor(const char *key, int nfields, char **fields) {
  size_t cap = 64 + 2 * strlen(key);
  for (int i = 0; i < nfields; i++) cap += 40 + 2 * strlen(fields[i]);
  char *d = malloc(cap);
  if (!d) return NULL;
  size_t at = (size_t)sprintf(d, "{\"kind\":\"seq\",");
  if (strcmp(key, ".") != 0) {
    at += (size_t)sprintf(d + at, "\"path\":");
    at = put_json_string(d, at, key, strlen(key));
    d[at++] = ',';
  }
  at += (size_t)sprintf(d + at, "\"children\":[");
  for (int i = 0; i < nfields; i++) {
    const char *colon = strrchr(fields[i], ':');
    const char *kind = colon ? colon + 1 : "";
    if (!colon || (strcmp(kind, "int") && strcmp(kind, "float") && strcmp(kind, "str") &&
                   strcmp(kind, "bool"))) {
      fprintf(stderr,
              "extract_columns: \"%s\": expected FIELD:KIND with KIND int, float, "
              "str or bool\n",
              fields[i]);
      free(d);
      return NULL;
    }
    at += (size_t)sprintf(d + at, "%s{\"name\":", i ? "," : "");
    at = put_json_string(d, at, fields[i], (size_t)(colon - fields[i]));
    at += (size_t)sprintf(d + at, ",\"kind\":\"%s\"}", kind);
  }
  sprintf(d + at, "]}");
  return d;
}

/* One cell as text: "-" for a null cell. */
static void cell(const tandrel_plan_result *r, uint64_t c, uint64_t row, char *buf,
                 size_t cap) {
  if (tandrel_plan_result_nulls(r, c)[row]) {
    snprintf(buf, cap, "-");
    return;
  }
  switch (tandrel_plan_result_kind(r, c)) {
  case TANDREL_COLUMN_INT:
    snprintf(buf, cap, "%" PRId64, tandrel_plan_result_ints(r, c)[row]);
    break;
  case TANDREL_COLUMN_BOOL:
    snprintf(buf, cap, "%s", tandrel_plan_result_ints(r, c)[row] ? "yes" : "no");
    break;
  case TANDREL_COLUMN_FLOAT:
    snprintf(buf, cap, "%.2f", tandrel_plan_result_floats(r, c)[row]);
    break;
  default: { /* strings of a document walk: pointer and length, no NUL */
    const tdr_span s = tandrel_plan_result_strs(r, c)[row];
    snprintf(buf, cap, "%.*s", (int)s.len, (const char *)s.ptr);
  }
  }
}

/* Display width of UTF-8 text, counting code points (good enough for
 * text without wide characters). */
static size_t width(const char *s) {
  size_t w = 0;
  for (; *s; s++) w += ((unsigned char)*s & 0xC0) != 0x80;
  return w;
}

static void print_padded(const char *s, size_t w, int last) {
  fputs(s, stdout);
  if (!last)
    for (size_t i = width(s); i < w + 2; i++) putchar(' ');
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: extract_columns FILE KEY FIELD:KIND...\n");
    return 2;
  }
  char *descriptor = build_descriptor(argv[2], argc - 3, argv + 3);
  if (!descriptor) return 2;
  int status = 0;
  tandrel_plan *plan = tandrel_plan_compile(descriptor, strlen(descriptor), &status);
  free(descriptor);
  if (!plan) {
    fprintf(stderr, "extract_columns: cannot compile the plan (status %d)\n", status);
    return 2;
  }

  size_t len;
  char *text = read_file(argv[1], &len);
  tandrel_document *doc = text ? tandrel_parse(text, len, &status) : NULL;
  if (text && !doc) {
    int line, column;
    const char *message = tandrel_last_error(&line, &column);
    if (status == TANDREL_OK)
      fprintf(stderr, "%s: no document\n", argv[1]);
    else
      fprintf(stderr, "%s:%d:%d: %s\n", argv[1], line, column, message);
  }
  tandrel_plan_result *r = doc ? tandrel_document_plan_walk(doc, plan, &status) : NULL;
  if (doc && !r) {
    if (strcmp(argv[2], ".") == 0)
      fprintf(stderr, "%s: the document is not an array\n", argv[1]);
    else
      fprintf(stderr, "%s: no array or object of objects under \"%s\"\n", argv[1], argv[2]);
  }
  int exit_status = r ? 0 : 1;
  if (r) {
    /* Two passes: measure every column, then print. */
    const uint64_t ncols = tandrel_plan_column_count(plan), rows = tandrel_plan_result_rows(r);
    size_t *widths = calloc(ncols, sizeof *widths);
    char buf[256];
    for (uint64_t c = 0; widths && c < ncols; c++) {
      widths[c] = width(tandrel_plan_column_name(plan, c, NULL));
      for (uint64_t row = 0; row < rows; row++) {
        cell(r, c, row, buf, sizeof buf);
        if (width(buf) > widths[c]) widths[c] = width(buf);
      }
    }
    for (uint64_t c = 0; widths && c < ncols; c++)
      print_padded(tandrel_plan_column_name(plan, c, NULL), widths[c], c + 1 == ncols);
    putchar('\n');
    for (uint64_t row = 0; widths && row < rows; row++) {
      for (uint64_t c = 0; c < ncols; c++) {
        cell(r, c, row, buf, sizeof buf);
        print_padded(buf, widths[c], c + 1 == ncols);
      }
      putchar('\n');
    }
    printf("%" PRIu64 " row%s\n", rows, rows == 1 ? "" : "s");
    free(widths);
  }
  /* String cells point into the document, which is freed last. */
  tandrel_plan_result_free(r);
  tandrel_document_free(doc);
  tandrel_plan_free(plan);
  free(text);
  return exit_status;
}
