/*
 * stream_events: read a YAML file as a stream of events with the pull
 * parser, without building a document, and print every value with its
 * position and its path:
 *
 *   17:9 http.port = 8080      (line 17, column 9 of the file)
 *
 * The paths are the ones config_lookup takes, so this is also a way to
 * find what to look up. Events come in document order: a document start,
 * then for a mapping a start event, key, value, key, value, ... and an end
 * event; a sequence likewise with its items. Scalars and aliases are
 * single events.
 *
 *   stream_events FILE
 *
 * Exit status: 0 on success, 1 for a file that cannot be read or parsed
 * (the values before the error are still printed), 2 for bad usage. Uses
 * only the public header <tandrel.h>.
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

/* One open collection. In a mapping, nodes alternate key, value; `count`
 * counts the nodes finished so far, so an even count means "a key comes
 * next". */
typedef struct frame {
  int is_mapping;
  int in_key;            /* this collection is (inside) a mapping key */
  uint64_t count;        /* items (sequence) or keys and values (mapping) */
  const char *key;       /* mapping: the current key's text ... */
  uint64_t key_len;      /* ... and length; "?" for a collection key */
  uint32_t line, column; /* where the collection starts */
} frame;

/* The engine refuses documents nested deeper than 1000 levels. */
#define MAX_DEPTH 1000

typedef struct walker {
  frame stack[MAX_DEPTH];
  int depth;
  int documents; /* documents started so far */
} walker;

/* Prints the path of the node being read: one part per open collection,
 * the key in a mapping and the item number in a sequence. */
static void print_path(const walker *w) {
  if (w->depth == 0) printf("(root)");
  for (int i = 0; i < w->depth; i++) {
    const frame *f = &w->stack[i];
    if (i > 0) putchar('.');
    if (f->is_mapping)
      printf("%.*s", (int)f->key_len, f->key);
    else
      printf("%" PRIu64, f->count);
  }
}

/* Prints a scalar's text: plain scalars as they are, other styles in
 * double quotes with escapes, so that the output stays one line. */
static void print_value(const tandrel_event *ev) {
  if (ev->tag) printf("!<%.*s> ", (int)ev->tag_len, ev->tag);
  int quote = ev->style != TANDREL_STYLE_PLAIN;
  if (quote) putchar('"');
  for (uint64_t i = 0; i < ev->value_len; i++) {
    unsigned char c = (unsigned char)ev->value[i];
    if (c == '\n')
      printf("\\n");
    else if (c == '"' || c == '\\')
      printf("\\%c", c);
    else if (c < 0x20 || c == 0x7F)
      printf("\\x%02X", c);
    else
      putchar(c);
  }
  if (quote) putchar('"');
}

/* Handles one event. Returns 0, or -1 when the nesting is too deep for the
 * walker's stack (the parser's own limit keeps that from happening). */
static int on_event(walker *w, const tandrel_event *ev) {
  frame *top = w->depth > 0 ? &w->stack[w->depth - 1] : NULL;
  int key_next = top && top->is_mapping && top->count % 2 == 0;
  int in_key = top && (top->in_key || key_next);
  switch (ev->kind) {
  case TANDREL_EVENT_DOCUMENT_START: printf("--- document %d\n", ++w->documents); return 0;
  case TANDREL_EVENT_SCALAR:
  case TANDREL_EVENT_ALIAS:
    if (key_next) {
      /* The key's text stays valid until tandrel_pull_free, so keep the
       * pointer, no copy needed. Keys that are aliases keep the name. */
      top->key = ev->value;
      top->key_len = ev->value_len;
    } else if (!in_key) {
      printf("%" PRIu32 ":%" PRIu32 " ", ev->start_line, ev->start_column);
      print_path(w);
      printf(" = ");
      if (ev->kind == TANDREL_EVENT_ALIAS)
        printf("*%.*s", (int)ev->value_len, ev->value);
      else
        print_value(ev);
      putchar('\n');
    }
    if (top) top->count++;
    return 0;
  case TANDREL_EVENT_SEQUENCE_START:
  case TANDREL_EVENT_MAPPING_START:
    if (w->depth == MAX_DEPTH) return -1;
    if (key_next) { /* a collection used as a key: name it "?" */
      top->key = "?";
      top->key_len = 1;
    }
    w->stack[w->depth++] = (frame){ev->kind == TANDREL_EVENT_MAPPING_START,
                                   in_key,
                                   0,
                                   NULL,
                                   0,
                                   ev->start_line,
                                   ev->start_column};
    return 0;
  case TANDREL_EVENT_SEQUENCE_END:
  case TANDREL_EVENT_MAPPING_END:
    if (!top) return 0; /* ends always match starts; be safe anyway */
    w->depth--;
    /* An empty collection has no values of its own: show it as such. */
    if (top->count == 0 && !top->in_key) {
      printf("%" PRIu32 ":%" PRIu32 " ", top->line, top->column);
      print_path(w);
      printf(" = %s\n", top->is_mapping ? "{}" : "[]");
    }
    if (w->depth > 0) w->stack[w->depth - 1].count++;
    return 0;
  default: /* stream start and end, document end */ return 0;
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: stream_events FILE\n");
    return 2;
  }
  const char *file = argv[1];
  size_t len;
  char *text = read_file(file, &len);
  if (!text) return 1;

  /* The pull parser reads the whole text now and keeps every event with
   * copies of its texts, so the caller's buffer can go right away. It
   * takes the text as it is: UTF-8 (no byte order mark, no UTF-16). */
  tandrel_pull *pull = tandrel_pull_new(text, len);
  free(text);
  if (!pull) {
    fprintf(stderr, "%s: out of memory\n", file);
    return 1;
  }

  /* Events before an error are handed out too; the status tells whether
   * the stream was complete. tandrel_pull_next_batch hands out many events
   * per call, for less call overhead on big inputs. */
  static walker w; /* 32 KiB of stack frames: not on the C stack */
  int rc = 0;
  const tandrel_event *ev;
  while ((ev = tandrel_pull_next(pull)) != NULL) {
    if (on_event(&w, ev) != 0) {
      fprintf(stderr, "%s:%" PRIu32 ":%" PRIu32 ": nested too deeply\n", file, ev->start_line,
              ev->start_column);
      rc = 1;
      break;
    }
  }

  int line, column;
  int status = tandrel_pull_status(pull, &line, &column);
  if (status == 1) {
    /* The words are in this thread's last error (tandrel_pull_new ran on
     * this thread); the pull object has the position too. */
    fprintf(stderr, "%s:%d:%d: %s\n", file, line, column, tandrel_last_error(NULL, NULL));
    rc = 1;
  } else if (status != 0) {
    fprintf(stderr, "%s: out of memory\n", file);
    rc = 1;
  }
  tandrel_pull_free(pull); /* also frees every text the events pointed to */
  return rc;
}
