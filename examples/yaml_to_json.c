/*
 * yaml_to_json: convert a YAML (or JSON) file to JSON on standard output.
 *
 *   yaml_to_json [--compact] FILE
 *
 * Types come from the YAML 1.2 core schema: 8080 becomes a JSON number,
 * true a boolean, ~ null, and quoted "8080" stays a string. Integers are
 * written in decimal (0x1F as 31), floats in the shortest form that reads
 * back as the same number. JSON has no anchors, aliases or tags; when the
 * YAML uses them they are written in YAML notation (the result still reads
 * back through a YAML reader, but is no longer strict JSON).
 *
 * Exit status: 0 on success, 1 for a file that cannot be read, parsed or
 * converted, 2 for bad usage. Uses only the public header <tandrel.h>.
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

int main(int argc, char **argv) {
  int compact = 0;
  if (argc == 3 && strcmp(argv[1], "--compact") == 0) {
    compact = 1;
  } else if (argc != 2) {
    fprintf(stderr, "usage: yaml_to_json [--compact] FILE\n");
    return 2;
  }
  const char *file = argv[argc - 1];
  size_t len;
  char *text = read_file(file, &len);
  if (!text) return 1;

  /* The document refers to `text`: keep it until the document is freed. */
  int status = TANDREL_OK; /* left untouched on success */
  tandrel_document *doc = tandrel_parse(text, len, &status);
  if (!doc) {
    int line, column;
    const char *message = tandrel_last_error(&line, &column);
    if (status == TANDREL_OK)
      fprintf(stderr, "%s: the file holds no document\n", file);
    else if (status == TANDREL_ERR_NOMEM)
      fprintf(stderr, "%s: out of memory\n", file);
    else if (line > 0)
      fprintf(stderr, "%s:%d:%d: %s\n", file, line, column, message);
    else /* encoding errors name a byte offset instead of a line */
      fprintf(stderr, "%s: %s\n", file, message);
    free(text);
    return 1;
  }

  /* A JSON text holds one value. A YAML stream may hold several documents
   * (separated by ---), which would convert to nothing: say so instead. */
  int rc = 1;
  uint32_t count = tandrel_document_count(doc);
  if (count != 1) {
    if (count == 0)
      fprintf(stderr, "%s: out of memory\n", file);
    else
      fprintf(stderr, "%s: holds %" PRIu32 " documents; JSON holds one\n", file, count);
  } else {
    /* The JSON text is a new heap block owned by the caller: release it
     * with tandrel_free (not free). out_len excludes the terminating NUL.
     * A collection root ends with a line break, a scalar root does not:
     * add one for the terminal. */
    uint64_t out_len = 0;
    char *json = tandrel_serialize_json_ex(doc, &out_len, compact);
    if (!json) {
      fprintf(stderr, "%s: cannot convert: out of memory\n", file);
    } else {
      int newline = out_len == 0 || json[out_len - 1] != '\n';
      if (fwrite(json, 1, out_len, stdout) == out_len && (!newline || putchar('\n') != EOF) &&
          fflush(stdout) == 0)
        rc = 0;
      else
        fprintf(stderr, "%s: cannot write the output: %s\n", file, strerror(errno));
      tandrel_free(json);
    }
  }
  tandrel_document_free(doc);
  free(text);
  return rc;
}
