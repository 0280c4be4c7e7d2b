/*
 * tandrel: YAML 1.2, JSON and CBOR reading and writing.
 *
 * This is the whole public interface of libtandrel.so.0. It is plain C11 and
 * compiles unchanged as C++.
 *
 * Conventions that hold for every function below:
 *  - Failures are reported by a status code (a TANDREL_ERR_* value, returned
 *    or written through an `int *status` out-parameter) and, where there are
 *    words to say, by the calling thread's last-error record, read with
 *    tandrel_last_error(). Success never clears that record.
 *  - Texts are byte spans (pointer and length); they are never required to
 *    be NUL-terminated and are never NUL-terminated by the library unless a
 *    function says so.
 *  - Positions are 1-based lines and 1-based byte columns. Byte offsets refer
 *    to the text the parser worked on: after a byte order mark is dropped, or
 *    after UTF-16/32 input is transcoded or line breaks are normalised, they
 *    count in that text, not in the caller's original bytes.
 *  - Blocks the library hands to the caller to own are released with
 *    tandrel_free(); objects with a _free function are released with it.
 *    Every free function accepts NULL.
 *  - The library starts no threads and may be called from any number of
 *    threads at once; the last-error record is per thread.
 */
#ifndef TANDREL_H
#define TANDREL_H

#include <stddef.h>
#include <stdint.h>

/* ========================================================================
 * Version
 * ======================================================================== */

#define TANDREL_VERSION_MAJOR 0
#define TANDREL_VERSION_MINOR 6
#define TANDREL_VERSION_PATCH 32
#define TANDREL_VERSION_STRING "0.6.32"

/* ========================================================================
 * Export macro
 * ======================================================================== */

#if defined(TANDREL_BUILDING)
#define TANDREL_API __attribute__((visibility("default")))
#else
#define TANDREL_API
#endif

/* Compile-time checks that pin the layout of the public records. */
#if defined(__cplusplus)
#define TANDREL_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define TANDREL_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================
 * Status codes and error kinds
 *
 * Pinned numbers: they never change meaning and are never reused. The value
 * 5 is not used by any function.
 * ======================================================================== */

enum {
  TANDREL_OK = 0,              /* success; also "no document in the input" */
  TANDREL_ERR_SYNTAX = 1,      /* input rejected, or a sink stopped the parse */
  TANDREL_ERR_NOMEM = 2,       /* an allocation failed */
  TANDREL_ERR_DEPTH = 3,       /* nesting deeper than the limit */
  TANDREL_ERR_ENCODING = 4,    /* ill-formed/unsupported encoding, or a
                                  non-printable character */
  TANDREL_ERR_ARG = 6,         /* invalid argument */
  TANDREL_ERR_UNSUPPORTED = 7, /* data not expressible in the output form */
  TANDREL_ERR_ABORTED = 8,     /* abandoned part-way: a callback asked to
                                  stop, or two passes disagreed */
  TANDREL_ERR_MISSING = 9      /* a required descriptor node had no value */
};

/* Error kinds carried by the last-error record. Kind 0 means no error. */
enum {
  TANDREL_E_SYNTAX = 1,          /* "unexpected parser state" */
  TANDREL_E_NOMEM = 2,           /* "out of memory" */
  TANDREL_E_DEPTH = 3,           /* "nesting depth exceeds the limit" */
  TANDREL_E_ENCODING = 4,        /* "ill-formed or unsupported character encoding" */
  TANDREL_E_TAB_INDENT = 5,      /* "tab character used as indentation" */
  TANDREL_E_UNTERMINATED = 6,    /* "unterminated quoted scalar" */
  TANDREL_E_INDENT = 7,          /* "inconsistent indentation" */
  TANDREL_E_KEY_TOO_LONG = 8,    /* "simple key exceeds 1024 characters" */
  TANDREL_E_UNDEFINED_ALIAS = 9, /* "alias references an undefined anchor" */
  TANDREL_E_ESCAPE = 10,         /* "invalid escape sequence in double-quoted scalar" */
  TANDREL_E_DIRECTIVE = 11,      /* "invalid or unsupported directive" */
  TANDREL_E_INTERNAL = 12,       /* "internal invariant violation" */
  TANDREL_E_DESCRIPTOR = 13      /* "required descriptor node missing" */
};

/* ========================================================================
 * Version, last error, release
 * ======================================================================== */

/* The library's version, the constant string "0.6.32". */
TANDREL_API const char *tandrel_version(void);

/* The calling thread's last error message. Writes its 1-based line and
 * column through the pointers that are not NULL (0 when the failure had no
 * line: encoding, JSON and CBOR failures). Never returns NULL: the result is
 * an empty string when nothing has failed on this thread. The text stays
 * valid until the thread's next failure overwrites it. Successful calls do
 * not clear it, so read it only after a call reported failure. */
TANDREL_API const char *tandrel_last_error(int *line, int *column);

/* Releases a block that the library handed to the caller to own (serialised
 * text, CBOR bytes, ...). NULL is ignored. */
TANDREL_API void tandrel_free(void *block);

/* ========================================================================
 * Allocator table
 *
 * Objects the library builds record the table they were made with and
 * release through it. All exported entry points use the built-in C-heap
 * table; callers cannot supply another.
 * ======================================================================== */

typedef struct tandrel_allocator {
  void *(*alloc)(void *user, size_t size); /* pointer, or NULL on failure */
  void (*free)(void *user, void *pointer);
  void *user; /* handed back as the first argument of both */
} tandrel_allocator;

/* ========================================================================
 * Events and sinks
 *
 * The YAML event engine reports what it reads, in document order, to a sink:
 * a table of callbacks with a context pointer. The records below are the
 * contract between the engine and every consumer of its events.
 * ======================================================================== */

/* Event kinds. Kind 0 is never emitted. */
enum {
  TANDREL_EVENT_STREAM_START = 1,
  TANDREL_EVENT_STREAM_END = 2,
  TANDREL_EVENT_DOCUMENT_START = 3,
  TANDREL_EVENT_DOCUMENT_END = 4,
  TANDREL_EVENT_SEQUENCE_START = 5,
  TANDREL_EVENT_SEQUENCE_END = 6,
  TANDREL_EVENT_MAPPING_START = 7,
  TANDREL_EVENT_MAPPING_END = 8,
  TANDREL_EVENT_SCALAR = 9,
  TANDREL_EVENT_ALIAS = 10
};

/* Scalar styles. */
enum {
  TANDREL_STYLE_ANY = 0,     /* the empty node of a document with no content */
  TANDREL_STYLE_PLAIN = 1,   /* plain, and every other engine-made empty scalar */
  TANDREL_STYLE_SINGLE_QUOTED = 2,
  TANDREL_STYLE_DOUBLE_QUOTED = 3,
  TANDREL_STYLE_LITERAL = 4, /* | */
  TANDREL_STYLE_FOLDED = 5   /* > */
};

/* A byte span. A zero length means absent; the pointer may then be NULL.
 * Texts are never NUL-terminated; every length fits in 32 bits. */
typedef struct tdr_span {
  const uint8_t *ptr;
  uint64_t len;
} tdr_span;

/* One event. Built on the engine's stack: a sink copies what it keeps. */
typedef struct tdr_event {
  uint32_t kind;     /* TANDREL_EVENT_* */
  tdr_span value;    /* scalar text after unescaping and folding; alias name */
  tdr_span anchor;   /* anchor name without '&' */
  tdr_span tag;      /* tag after shorthand expansion */
  uint8_t style;     /* scalar style; on document start/end 1 when the marker
                        was written, 0 when implicit */
  uint8_t plain;     /* 1: untagged plain or engine-made empty scalar */
  uint8_t flow;      /* 1 on collection starts written in flow syntax */
  uint8_t multiline; /* 1: quoted, or flow plain, scalar spanning lines */
  uint8_t tag_id;    /* resolved core tag id of a scalar (0..11) */
  uint8_t in_input;  /* 1: value points into the parsed text; 0: into the
                        engine's pool (valid until the engine is destroyed) */
  uint32_t anchor_id; /* 1-based anchor number defined here, or referred to
                         by an alias; 0 for none */
  uint32_t start_line, start_column; /* 1-based position of the first byte */
  uint32_t end_line, end_column;     /* 1-based position just after it */
} tdr_event;

/* A block scalar value offered through the block fast lanes. */
typedef struct tdr_block_value {
  uint8_t shape;    /* 2 plain scalar, 3 alias, 4 anchored plain scalar */
  uint8_t in_input; /* as in tdr_event, for value */
  tdr_span value;   /* plain text (folded), or the alias name */
  tdr_span anchor;  /* shape 4: the anchor name */
  uint32_t anchor_id;
} tdr_block_value;

/* The sink table. Only on_event is required; every other field may be NULL.
 * Callback results: on_event/on_scalar return 0 to continue, anything else
 * stops the run. Fast lanes return 1 (handled), 0 (declined) or a negative
 * value (stop). */
typedef struct tdr_sink {
  int (*on_event)(void *ctx, const tdr_event *event);
  void *ctx;
  int (*on_flow_build)(void *ctx, const uint8_t *text, uint64_t start,
                       uint64_t text_len, uint32_t line, uint64_t line_start,
                       const uint8_t *anchor, uint64_t anchor_len,
                       const uint8_t *tag, uint64_t tag_len, uint32_t anchor_id,
                       uint32_t max_depth, uint64_t *close_out);
  int (*on_flow_commit)(void *ctx);
  int (*on_flow_rollback)(void *ctx);
  int (*on_block_pair)(void *ctx, const tdr_span *key,
                       const tdr_block_value *value, uint32_t line,
                       uint32_t indent, uint32_t value_column);
  int (*on_block_open)(void *ctx, const tdr_span *key, uint32_t line,
                       uint32_t indent);
  int (*on_block_item)(void *ctx, const tdr_block_value *item);
  int (*on_scalar)(void *ctx, const tdr_span *value, const tdr_span *tag,
                   const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id,
                   uint8_t style, uint8_t plain, uint8_t flow,
                   uint8_t in_input);
} tdr_sink;

/* ==== BEGIN numbers (schemas and scalar conversion) ==== */
/* ========================================================================
 * Tag ids, schemas and scalar conversion
 *
 * Every node carries a tag id. Untagged plain scalars get theirs from the
 * schema chosen at parse time (the YAML 1.2 core schema by default, or a
 * YAML 1.1 compatibility schema); explicitly tagged scalars from their tag.
 * Resolution only classifies a text: converting it to a number is a separate
 * step that may still fail (a 25-digit integer resolves as int but does not
 * fit in 64 bits). The conversions below are pure functions of their
 * arguments, allocate nothing that outlives the call and ignore the process
 * locale.
 * ======================================================================== */

/* Tag ids. */
enum {
  TANDREL_TAG_STR = 0,
  TANDREL_TAG_INT = 1,
  TANDREL_TAG_FLOAT = 2,
  TANDREL_TAG_BOOL = 3,
  TANDREL_TAG_NULL = 4,
  TANDREL_TAG_TIMESTAMP = 5,
  TANDREL_TAG_SEQ = 6,
  TANDREL_TAG_MAP = 7,
  TANDREL_TAG_BINARY = 8,
  TANDREL_TAG_MERGE = 9,
  TANDREL_TAG_VALUE = 10,
  TANDREL_TAG_OTHER = 11 /* any other tag; also the id of an invalid node */
};

/* The full tag URI of tag id 0..10 ("tag:yaml.org,2002:str", ...), a
 * constant string that must not be freed; NULL for any other id. Only the
 * low eight bits of `id` are looked at, so 256 names str. */
TANDREL_API const char *tandrel_tag_uri(int id);

/* Converts a scalar text to a signed 64-bit integer. `_` and `,` anywhere
 * are ignored. Accepted forms: decimal with an optional sign (leading
 * whitespace is skipped, trailing is not); 0x/0X hexadecimal; 0o octal;
 * 0b/0B binary; a leading 0 followed by digits is octal (012 is 10, 09
 * fails); sexagesimal h:m or h:m:s (hours, minutes, seconds; the sign
 * applies to the whole value). Returns 0 with the value written, or 1 when
 * the text is NULL, empty, not of these forms or out of range, or `out` is
 * NULL (`out` untouched). Independent of the process locale. */
TANDREL_API int tdr_num_i64(const char *text, uint32_t length, int64_t *out);

/* Converts a scalar text to a double, correctly rounded whatever its length.
 * `_` and `,` anywhere are ignored. Accepts decimal and hexadecimal floating
 * forms with an optional sign and leading (not trailing) whitespace, .inf
 * and .nan in any letter case (also inf, infinity and nan), and sexagesimal
 * h:m[.f] or h:m:s[.f]. Overflow gives an infinity and underflow a zero,
 * with status 0. Returns 0 with the value written, or 1 when the text is
 * NULL, empty or not a number, or `out` is NULL (`out` untouched).
 * Independent of the process locale. */
TANDREL_API int tdr_num_f64(const char *text, uint32_t length, double *out);

/* 1 when the text is exactly one of y, Y, yes, Yes, YES, on, On, ON, true,
 * True, TRUE; 0 for everything else (the false words included). NULL reads
 * as empty. */
TANDREL_API int tdr_num_bool(const char *text, uint32_t length);

/* 1 when the text is y, on, yes or true in any letter case; 0 for everything
 * else. NULL reads as empty. */
TANDREL_API int tdr_num_bool_ci(const char *text, uint32_t length);
/* ==== END numbers ==== */

/* ==== BEGIN json primitives ==== */
/* JSON scalar primitives: the library's definition of a JSON token.
 *
 * Pure functions over a caller's buffer `text` of `len` bytes, which need
 * not be NUL-terminated. Positions are byte offsets into it. A function that
 * advances `*pos` leaves it on the first byte after the token; one that
 * fails leaves it untouched unless its comment says otherwise. None of them
 * allocates, keeps state or sets the last error, and none reads at or past
 * `len`.
 *
 * Numbers and literals are accepted only when the buffer ends right after
 * them or the next byte is a delimiter: TAB, LF, CR, space, ',', ':', ']' or
 * '}' (':' so that the same functions serve keys of YAML flow mappings). */

/* Skips LF, CR and space from *pos. Returns 1 when it stops at any other
 * byte except TAB (*pos is that byte's offset), 0 when it stops at a TAB
 * (*pos on the TAB, and 1 is written through tab_seen unless it is NULL),
 * -1 when it reaches len (*pos = len). */
TANDREL_API int tdr_json_ws(const uint8_t *text, uint64_t len, uint64_t *pos,
                            int *tab_seen);

/* Matches the NUL-terminated `word` ("true", "false", "null") at *pos.
 * Returns 0 with *pos unchanged when the word is not spelled out completely
 * inside len (or word is NULL). Otherwise advances *pos past the word and
 * returns 1 when the buffer ends there or a delimiter follows, else 0 (with
 * *pos already past the word, where callers report the error). */
TANDREL_API int tdr_json_literal(const uint8_t *text, uint64_t len,
                                 uint64_t *pos, const char *word);

/* Recognises a JSON number at *pos (RFC 8259 grammar: optional '-', 0 or a
 * digit 1-9 and more digits, optional '.' and digits, optional e/E, sign
 * and digits) followed by a delimiter or the end. On success advances *pos,
 * writes 1 through is_float (may be NULL) when a fraction or exponent was
 * present, else 0, and returns 1. Returns 0 and writes nothing otherwise,
 * also when *pos >= len. Converts nothing. */
TANDREL_API int tdr_json_number_shape(const uint8_t *text, uint64_t len,
                                      uint64_t *pos, int *is_float);

/* Recognises a number as tdr_json_number_shape does, and converts it. Each
 * output may be NULL. On success advances *pos, writes the kind and returns
 * 1:
 *   kind 0: an integer that fits int64_t; written through ival ("-0" is
 *           kind 0 with value 0: the sign is lost);
 *   kind 1: a fraction or exponent was present; the correctly rounded
 *           double (overflow gives +-infinity, underflow +-0) goes to fval;
 *   kind 2: an integer outside int64_t; the nearest double goes to fval.
 * The output of the other kind is left untouched. Any length converts, and
 * the process locale plays no part. Returns 0 and writes nothing when the
 * text is not a number. */
TANDREL_API int tdr_json_number_scan(const uint8_t *text, uint64_t len,
                                     uint64_t *pos, int *kind, int64_t *ival,
                                     double *fval);

/* tdr_json_number_scan without outputs: recognises a number and advances
 * *pos (result 1) or returns 0. Converts nothing. */
TANDREL_API int tdr_json_number(const uint8_t *text, uint64_t len,
                                uint64_t *pos);

/* Recognises a JSON string whose opening '"' is at *pos (not checked).
 * Rejects raw bytes below 0x20, escapes other than \" \\ \/ \b \f \n \r \t
 * and \u with four hex digits, and lone or unpaired UTF-16 surrogate
 * escapes; bytes 0x80 and above pass unchecked. On success writes the
 * offset of the closing quote through close and 1 (an escape occurred) or
 * 0 through has_escape (either may be NULL), moves *pos past the closing
 * quote and returns 1. Returns 0 and writes nothing otherwise, also for an
 * unterminated string. */
TANDREL_API int tdr_json_string(const uint8_t *text, uint64_t len,
                                uint64_t *pos, uint64_t *close,
                                int *has_escape);

/* Decodes the string body text[start .. end) (between the quotes) into
 * out, at most cap bytes, and returns the number of bytes written (no NUL).
 * Decodes JSON and YAML escapes; \u surrogate pairs become one code point,
 * while lone surrogates, \x/\U surrogate values and \U values above
 * U+10FFFF become U+FFFD; malformed escapes are copied through unchanged.
 * A byte or a whole UTF-8 sequence that would pass cap is dropped, never
 * split, so the output stays well-formed; truncation is not reported. For a
 * body accepted by tdr_json_string the result is never longer than the
 * body: pass cap = end - start. out may be NULL only when cap is 0. */
TANDREL_API uint32_t tdr_finish_double_into(const uint8_t *text,
                                            uint32_t start, uint32_t end,
                                            uint8_t *out, uint32_t cap);
/* ==== END json primitives ==== */

/* ==== BEGIN text kernels ==== */
/* ------------------------------------------------------------------------
 * JSON stage-1 structural index
 *
 * The first pass of a two-pass JSON reader: classifies every byte of a JSON
 * text, works out which quotes are escaped and which bytes lie inside
 * strings, and reports the structural bytes: the operators , : [ ] { }
 * outside strings and the opening quote of every string (closing quotes are
 * not reported). Texts are limited to 4 GiB (offsets are 32-bit).
 *
 * I/O flags: both functions OR bits into *io_flags and never clear it (zero
 * it first): 2 when the text holds any backslash, 1 when a control byte
 * (0x00-0x1F) lies inside a string.
 * ------------------------------------------------------------------------ */

/* Masks of one 64-byte block; bit i stands for byte i of the block, and a
 * short last block has no bits at or above its length. The first four are
 * raw byte classes with no string awareness; `structural` is the result.
 * The third member is named `operator` in C and `operator_` in C++, where
 * `operator` is a keyword; both name the same storage. */
typedef struct tdr_json_block {
  uint64_t quote;     /* '"' */
  uint64_t backslash; /* 0x5C */
#ifdef __cplusplus
  uint64_t operator_; /* , : [ ] { } */
#else
  uint64_t operator; /* , : [ ] { } */
#endif
  uint64_t control;    /* 0x00-0x1F */
  uint64_t structural; /* operators outside strings and opening quotes */
} tdr_json_block;

/* Writes the offsets of the structural bytes of data[0..len) in increasing
 * order to `positions` (room for `len` entries; may be NULL only when len is
 * 0), their number to *count_out, and ORs the I/O flags into *io_flags.
 * Returns 1 if the text ends outside any string, 0 if it ends inside one (an
 * unterminated string). len 0: count 0, flags untouched, result 1. Portable
 * form; allocates nothing. */
TANDREL_API int tdr_json_stage1_scalar(const uint8_t *data, uint64_t len,
                                       uint32_t *positions,
                                       uint64_t *count_out, int *io_flags);

/* As tdr_json_stage1_scalar, but writes one tdr_json_block per 64-byte block
 * (the last may be shorter) to `blocks` (room for ceil(len / 64) records)
 * and the number of blocks to *count_out. */
TANDREL_API int tdr_json_stage1_masks_scalar(const uint8_t *data, uint64_t len,
                                             tdr_json_block *blocks,
                                             uint64_t *count_out,
                                             int *io_flags);

/* The pin macro is needed before its shared definition further down; this
 * one is token for token the same. */

TANDREL_STATIC_ASSERT(offsetof(tdr_json_block, backslash) == 8, "tdr_json_block layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_json_block, control) == 24, "tdr_json_block layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_json_block, structural) == 32, "tdr_json_block layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_json_block) == 40, "tdr_json_block layout");
/* ==== END text kernels ==== */

/* ==== BEGIN shortest doubles ==== */
/* Writes `value` as the shortest decimal text that reads back as the same
 * double (the nearest such text; ties go to an even last digit), in the
 * library's float form, which is valid JSON and a YAML float: fixed notation
 * for 0.0001 <= |value| < 1e16 ("0.001", "123.45", "1.0",
 * "1000000000000000.0"), scientific otherwise ("1.0e+16", "9.0e-05",
 * "5.0e-324"); always with a decimal point, "-" first for negative values,
 * "0.0" and "-0.0" for the zeros. `out` must have room for 32 bytes; no NUL
 * is written. Does not depend on the locale and never allocates. Returns the
 * length (at most 24), or 0 with nothing written for an infinity or NaN. */
TANDREL_API unsigned tdr_d2s_shortest(char *out, double value);
/* ==== END shortest doubles ==== */

/* ==== BEGIN documents ==== */
/* ------------------------------------------------------------------------
 * Documents and node reading
 *
 * A tandrel_document is what a parse returns: every document of one input
 * stream, each with its root node. Parsed documents build their node tree
 * on first access (the first call that needs nodes), once, whichever thread
 * gets there first; later reads take no lock.
 *
 * Nodes are reached through handles (tandrel_node pointers). Every call that
 * returns a node makes a new handle; handles are never released one by one
 * but all together by tandrel_document_free, after which none may be used.
 * Two handles on the same node are different pointers; tandrel_node_id
 * tells whether they name the same node.
 *
 * Any number of threads may read one document at once. Texts returned by
 * the read functions are not NUL-terminated; they stay valid until the
 * document is freed (or a mutation grows its string storage).
 * ------------------------------------------------------------------------ */

/* An opaque document. Release with tandrel_document_free. */
typedef struct tandrel_document tandrel_document;

/* An opaque node handle, owned by its document. */
typedef struct tandrel_node tandrel_node;

/* Node kinds. */
enum {
  TANDREL_NODE_SCALAR = 0,
  TANDREL_NODE_SEQUENCE = 1,
  TANDREL_NODE_MAPPING = 2,
  TANDREL_NODE_ALIAS = 3
};

/* Releases the document with all its nodes, texts and handles. NULL is
 * ignored. Must not overlap any other use of the document. */
TANDREL_API void tandrel_document_free(tandrel_document *doc);

/* Number of documents in the stream (one root each); 0 for NULL, and when
 * the node tree cannot be built (memory ran out; a later call tries again). */
TANDREL_API uint32_t tandrel_document_count(tandrel_document *doc);

/* A new handle on the root node of document `index` (0-based); NULL for a
 * NULL document, when `index` >= tandrel_document_count(doc), or when
 * memory ran out. */
TANDREL_API tandrel_node *tandrel_document_root(tandrel_document *doc,
                                                uint64_t index);

/* A new empty document (no roots), for building through the mutation
 * functions. NULL when memory ran out. Release with tandrel_document_free. */
TANDREL_API tandrel_document *tandrel_document_new(void);

/* The node's index in its document: equal for two handles on the same node.
 * All ones (0xFFFFFFFF) for NULL. */
TANDREL_API uint32_t tandrel_node_id(const tandrel_node *node);

/* TANDREL_NODE_SCALAR, _SEQUENCE, _MAPPING or _ALIAS; 0 for an invalid
 * handle (NULL, or one whose document has no such node). */
TANDREL_API int tandrel_node_kind(const tandrel_node *node);

/* The scalar style (TANDREL_STYLE_*) the node was written in; 0 for
 * collections, aliases, nodes built without a style and invalid handles. */
TANDREL_API int tandrel_node_style(const tandrel_node *node);

/* The text of a scalar (after unescaping and folding) or the name of an
 * alias (without '*'), with its length through `len` when `len` is not
 * NULL. An empty text is a non-NULL empty string with length 0. NULL with
 * length 0 for collections and invalid handles. */
TANDREL_API const char *tandrel_node_value(const tandrel_node *node,
                                           uint64_t *len);

/* The node's tag as written, shorthands expanded ("tag:yaml.org,2002:str"
 * for !!str), with its length through `len` when not NULL. NULL with
 * length 0 when the node has no tag or the handle is invalid. */
TANDREL_API const char *tandrel_node_tag(const tandrel_node *node,
                                         uint64_t *len);

/* The node's anchor name (without '&'), with its length through `len` when
 * not NULL; NULL with length 0 when it has none or the handle is invalid. */
TANDREL_API const char *tandrel_node_anchor(const tandrel_node *node,
                                            uint64_t *len);

/* The resolved tag id (TANDREL_TAG_*): TANDREL_TAG_SEQ for every sequence,
 * TANDREL_TAG_MAP for every mapping, the id the scalar resolved to (from its
 * explicit tag, or from the schema for plain scalars; quoted and block
 * scalars are str); aliases report str (0). TANDREL_TAG_OTHER (11) for an
 * invalid handle. */
TANDREL_API int tandrel_node_tag_id(const tandrel_node *node);

/* A new handle on the node an alias refers to; NULL when the node is not an
 * alias, has no target, or memory ran out. */
TANDREL_API tandrel_node *tandrel_node_alias_target(const tandrel_node *node);

/* Reads a scalar resolved as bool. Returns 0 and writes 1 through `out`
 * when the text is one of true, True, TRUE, y, Y, yes, Yes, YES, on, On,
 * ON, and 0 for any other text (whatever the schema: "tRUE" resolves as
 * bool under the compatibility schema but reads as 0). Returns 1 with `out`
 * untouched when the node's tag id is not bool; TANDREL_ERR_ARG (6) for an
 * invalid handle or a NULL `out`. */
TANDREL_API int tandrel_node_bool(const tandrel_node *node, int *out);

/* Reads a scalar resolved (or tagged) as int into `out`. Returns 0 with the
 * value written; 1 with `out` untouched when the tag id is not int or the
 * text does not fit a signed 64-bit integer; TANDREL_ERR_ARG (6) for an
 * invalid handle or a NULL `out`. Under the core schema a leading zero is
 * decimal (012 reads as 12); under the compatibility schema it is octal
 * (012 reads as 10, 09 fails). Prefixed forms 0x, 0o, 0b, the separators
 * `_` and `,`, and sexagesimal h:m[:s] are read as tdr_num_i64 reads them. */
TANDREL_API int tandrel_node_int(const tandrel_node *node, int64_t *out);

/* Reads a scalar resolved (or tagged) as float into `out`, as tdr_num_f64
 * converts it. Returns 0 with the value written; 1 with `out` untouched
 * when the tag id is not float or the text does not convert;
 * TANDREL_ERR_ARG (6) for an invalid handle or a NULL `out`. */
TANDREL_API int tandrel_node_float(const tandrel_node *node, double *out);

/* Number of items of a sequence; 0 for anything else. */
TANDREL_API uint32_t tandrel_node_seq_count(const tandrel_node *node);

/* A new handle on item `i` (0-based) of a sequence; NULL when the node is
 * not a sequence, i >= its count, or memory ran out. Walking i = 0 .. n-1,
 * also inside a walk of another collection, costs one pass over the items
 * per sequence. */
TANDREL_API tandrel_node *tandrel_node_seq_at(const tandrel_node *node,
                                              uint64_t i);

/* The number of children of a sequence or mapping (a mapping's keys and
 * values both count), and, when `out` is not NULL, new handles on the first
 * min(count, cap) children written to out[0..]; an entry whose handle could
 * not be made (memory ran out) is NULL. 0 for scalars, aliases and invalid
 * handles (nothing written). */
TANDREL_API uint64_t tandrel_node_children(const tandrel_node *node,
                                           tandrel_node **out, uint64_t cap);

/* Number of key/value pairs of a mapping; 0 for anything else. */
TANDREL_API uint32_t tandrel_node_map_count(const tandrel_node *node);

/* Pair `i` (0-based) of a mapping: returns 0 and writes new handles on its
 * key and value through the pointers that are not NULL; -1 when the node is
 * not a mapping, i >= its pair count, or memory ran out. */
TANDREL_API int tandrel_node_map_at(const tandrel_node *node, uint64_t i,
                                    tandrel_node **key, tandrel_node **value);

/* A new handle on the value of the first pair whose key is a scalar with
 * exactly the bytes key[0 .. len) (keys are compared as bytes: 1, "1" and
 * 0x1 are different keys; collection and alias keys never match). NULL when
 * the node is not a mapping, `key` is NULL, no key matches, or memory ran
 * out. The first lookup in a mapping indexes its keys; later ones are hash
 * probes. */
TANDREL_API tandrel_node *tandrel_node_map_get(const tandrel_node *node,
                                               const char *key, uint64_t len);
/* ==== END documents ==== */

/* ========================================================================
 * Parsing YAML
 * ======================================================================== */

/* Options of tandrel_parse_ex. A NULL options pointer means the core 1.2
 * schema and the default nesting limit. */
typedef struct tandrel_parse_options {
  int32_t schema;    /* 1: the YAML 1.1 compatibility schema (and the
                        engine's compatibility mode); anything else: the
                        YAML 1.2 core schema */
  int32_t max_depth; /* > 0: nesting limit, capped at 1000; <= 0: 1000 */
} tandrel_parse_options;

/* Parses YAML (or JSON) text into a document, under the core 1.2 schema.
 * The text may be UTF-8 (with or without a byte order mark), or UTF-16 or
 * UTF-32 with a mark; it need not be NUL-terminated. Returns the document,
 * to be released with tandrel_document_free, or NULL. On failure the status
 * (when `status` is not NULL) is one of TANDREL_ERR_SYNTAX, _NOMEM, _DEPTH,
 * _ENCODING or _ARG, and tandrel_last_error() says what and where; on
 * success `status` is left untouched. NULL with status TANDREL_OK means the
 * text held no document (empty, or only comments and blank lines).
 *
 * Unless the text had to be converted (UTF-16/32, or NEL/LS/PS line breaks),
 * the document refers to the caller's bytes: keep them alive and unchanged
 * until the document is freed. A NULL text with a non-zero length gives
 * TANDREL_ERR_ARG; texts of 2^31 bytes or more are refused the same way. */
TANDREL_API tandrel_document *tandrel_parse(const char *text, uint64_t len,
                                            int *status);

/* tandrel_parse with options (NULL: the defaults). */
TANDREL_API tandrel_document *tandrel_parse_ex(const char *text, uint64_t len,
                                               const tandrel_parse_options *options,
                                               int *status);

/* ==== BEGIN serialisation ==== */
/* ------------------------------------------------------------------------
 * Serialisation: documents to YAML and JSON text
 *
 * Every function writes all documents of the stream held by `doc`, reading
 * it only (several threads may serialise one document at once, provided
 * nobody mutates it). YAML output reads back, through this library and
 * other YAML 1.2 readers, as the same data: the same nodes, texts, types,
 * tags, anchors and aliases (an empty null item of a flow sequence, which
 * YAML cannot write as nothing, comes back as `~`). Collections keep the
 * block or flow layout they were parsed with, and everything below a flow
 * collection is written in flow layout. Scalars keep their style as far as
 * their text allows: a plain text that would read back differently (as
 * another type, or changed by its characters) is quoted. A stream of one
 * document is written without a `---` marker unless asked for; two or more
 * documents, and an empty document, always get one. `...` and directives
 * are never written.
 * ------------------------------------------------------------------------ */

/* Options of the YAML functions. A NULL pointer, or `size` below 16, means
 * the defaults: canonical 0, width 80, explicit_start 0. */
typedef struct tandrel_serialize_options {
  uint32_t size;      /* sizeof(tandrel_serialize_options) as the caller
                         knows it; below 16 the fields are not read */
  int canonical;      /* non-zero: every collection in flow layout, every
                         scalar written by its resolved type (strings
                         double-quoted, integers in decimal, floats in
                         shortest form, nulls as ~), anchors renamed a0,
                         a1, ... in order of appearance, and a `---` marker
                         before every document */
  int width;          /* flow collections wrap after an entry that ends past
                         this column; 0 or negative: 80 */
  int explicit_start; /* non-zero: every document starts with `---`; a
                         scalar root follows it on the same line */
} tandrel_serialize_options;

/* Receives a piece of output (`len` > 0 bytes, not NUL-terminated). Return
 * 0 to go on; anything else stops the serialisation. */
typedef int (*tandrel_write_fn)(void *user, const char *data, uint64_t len);

/* Same as tandrel_serialize_ex(doc, NULL, out_len). */
TANDREL_API char *tandrel_serialize(tandrel_document *doc, uint64_t *out_len);

/* Writes the stream as YAML into a new NUL-terminated buffer, which the
 * caller releases with tandrel_free; its length without the NUL goes to
 * *out_len when `out_len` is not NULL. `options` may be NULL. NULL on any
 * failure: NULL document, a document whose nodes cannot be built, or memory
 * running out. */
TANDREL_API char *tandrel_serialize_ex(tandrel_document *doc,
                                       const tandrel_serialize_options *options,
                                       uint64_t *out_len);

/* Same as tandrel_serialize_into_ex(doc, NULL, buf, buf_len). */
TANDREL_API uint64_t tandrel_serialize_into(tandrel_document *doc, char *buf,
                                            uint64_t buf_len);

/* Writes the stream as YAML into the caller's buffer. Returns the length of
 * the text (without its NUL). When `buf` is not NULL and `buf_len` is at
 * least that length + 1, the text and a NUL are stored in `buf`; otherwise
 * nothing is stored and the caller can retry with length + 1 bytes. The
 * text is measured first and never written past the measured length.
 * Returns 0 on failure (NULL document, nodes that cannot be built, memory
 * running out); 0 is also the length of a stream without documents, which
 * only a document made by tandrel_document_new can be. */
TANDREL_API uint64_t tandrel_serialize_into_ex(
    tandrel_document *doc, const tandrel_serialize_options *options, char *buf,
    uint64_t buf_len);

/* Writes the stream as JSON into a new NUL-terminated buffer (release with
 * tandrel_free), with ", " and ": " separators and no line breaks inside
 * collections; a collection root is followed by one LF, a scalar root by
 * nothing. *out_len gets the length when `out_len` is not NULL. NULL on the
 * failures of tandrel_serialize_ex.
 *
 * The text is RFC 8259 JSON for every document that uses only what JSON
 * has; beyond that, YAML's notation fills in, so the text still reads back
 * as the same data through a YAML reader:
 *  - a stream of zero or of several documents gives the empty text;
 *  - tags, anchors and aliases are written as in YAML (`!<tag> "x"`,
 *    `&a [1]`, `*a`), and so are keys that are collections, aliases or have
 *    properties (`? [1] : 2`);
 *  - infinite and NaN floats are written .inf, -.inf and .nan.
 * Every other key is written as a JSON string. Integers are written in
 * decimal (0x1F as 31, 1,000 as 1000), floats in the shortest form that
 * reads back as the same double, booleans and nulls as true, false, null;
 * texts that do not convert are written as strings. */
TANDREL_API char *tandrel_serialize_json(tandrel_document *doc,
                                         uint64_t *out_len);

/* tandrel_serialize_json with "," and ":" (no spaces) when `compact` is
 * non-zero. */
TANDREL_API char *tandrel_serialize_json_ex(tandrel_document *doc,
                                            uint64_t *out_len, int compact);

/* Writes the stream as YAML to `fn` in pieces of about 64 KiB (a single
 * long scalar may come as one larger piece), using a fixed 128 KiB buffer
 * whatever the size of the output. Returns the number of bytes handed to
 * `fn`, or 0 on failure: NULL document or `fn`, nodes that cannot be built,
 * memory running out, or `fn` returning non-zero (it is not called again
 * after that). A stream without documents also gives 0, without calling
 * `fn`. */
TANDREL_API uint64_t tandrel_serialize_stream(
    tandrel_document *doc, const tandrel_serialize_options *options,
    tandrel_write_fn fn, void *user);

TANDREL_STATIC_ASSERT(sizeof(tandrel_serialize_options) == 16,
                      "tandrel_serialize_options layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_serialize_options, width) == 8,
                      "tandrel_serialize_options layout");
/* ==== END serialisation ==== */

/* ==== BEGIN json documents ==== */
/* ------------------------------------------------------------------------
 * JSON documents
 *
 * Strict JSON (RFC 8259) read into the same documents as YAML: mappings
 * and sequences with the flow bit, strings as double-quoted scalars (tag
 * str), numbers and true/false/null as plain scalars resolved under the
 * core 1.2 schema. Whitespace is TAB, LF, CR and space. Nesting is limited
 * to 255 levels.
 * ------------------------------------------------------------------------ */

/* Returns 1 when text[0 .. len) is exactly one JSON value with optional
 * whitespace before and after it, else 0. Checks grammar only: bytes 0x80
 * and above inside strings are not checked as UTF-8. Lone or unpaired
 * surrogate escapes are rejected, and so is a 256th nested opener. When
 * err_pos is not NULL it receives 0 first and, on rejection, the offset
 * where validation stopped: the offending byte, the start of a string or
 * number that is malformed, or the offset just past a literal (or a number
 * or literal used as a key) that cannot stand there; len for a text that
 * ends too early or holds only whitespace. A NULL text is rejected at 0. */
TANDREL_API int tdr_json_document(const uint8_t *text, uint64_t len,
                                  uint64_t *err_pos);

/* Parses one strict JSON text into a document with one root. The text must
 * be UTF-8 without a byte order mark; it need not be NUL-terminated.
 * Returns the document, to be released with tandrel_document_free, or
 * NULL. Writes through `status` (may be NULL) TANDREL_OK on success, or:
 *   TANDREL_ERR_SYNTAX    not strict JSON (also empty or all whitespace);
 *                         last error "not strict JSON at byte N";
 *   TANDREL_ERR_ENCODING  ill-formed UTF-8; "ill-formed UTF-8 at byte N";
 *   TANDREL_ERR_NOMEM     out of memory;
 *   TANDREL_ERR_ARG       NULL text with a non-zero length (last error
 *                         untouched), or a text of 2^31 bytes or more
 *                         ("input too large (limit 2147483647 bytes)").
 * The document refers to the caller's bytes (unescaped strings, numbers,
 * literals): keep them alive and unchanged until the document is freed. */
TANDREL_API tandrel_document *tandrel_parse_json(const char *text, uint64_t len,
                                                 int *status);
/* ==== END json documents ==== */

/* ==== BEGIN json tapes ==== */
/* ------------------------------------------------------------------------
 * JSON tapes: a flat, index-linked record of every value of one JSON text,
 * one entry per scalar, container opener and closer, in document order,
 * each pointing back into the caller's text.
 * ------------------------------------------------------------------------ */

/* A caller-provided record that the tape producers fill; empty it with
 * tandrel_tape_free. The entries refer to `source`, which the caller keeps
 * alive and unchanged while the tape is used. */
typedef struct tandrel_tape {
  uint64_t count;         /* number of entries */
  uint8_t *kinds;         /* count bytes: the kind of each entry */
  uint32_t *starts;       /* count values: field A of each entry */
  uint32_t *lengths;      /* count values: field B of each entry */
  uint64_t *packed;       /* packed words (packed form only) */
  uint32_t columns_ready; /* 1 when the three columns are filled */
  uint32_t is_packed;     /* 1 when the entries were written packed */
  uint64_t has_big_int;   /* set by tandrel_tape_convert */
  const char *source;     /* the JSON text the entries refer to */
  uint64_t source_len;    /* its length in bytes */
  void *block;            /* the one allocation holding every array */
} tandrel_tape;

TANDREL_STATIC_ASSERT(sizeof(tandrel_tape) == 80, "tandrel_tape layout");
/* ==== END json tapes ==== */

/* ==== BEGIN plans (columnar extraction) ==== */
/* ==== END plans ==== */


/* ==== BEGIN schema descriptors ==== */
/* ==== END schema descriptors ==== */


/* ==== BEGIN values and visitors ==== */
/* ------------------------------------------------------------------------
 * Value records: a whole text flattened into fixed-size records.
 * ------------------------------------------------------------------------ */

/* Value kinds (tandrel_value.kind). */
enum {
  TANDREL_VALUE_DOCUMENT = 0,
  TANDREL_VALUE_NULL = 1,
  TANDREL_VALUE_BOOL = 2,
  TANDREL_VALUE_INT = 3,
  TANDREL_VALUE_FLOAT = 4,
  TANDREL_VALUE_STRING = 5,
  TANDREL_VALUE_TIMESTAMP = 6,
  TANDREL_VALUE_SEQUENCE = 7,
  TANDREL_VALUE_MAPPING = 8,
  TANDREL_VALUE_END = 9,
  TANDREL_VALUE_ALIAS = 10,
  TANDREL_VALUE_ANCHOR = 11
};

/* One value, 24 bytes. `text_off` and `text_len` locate its text in the
 * arena handed out with the records (each text is followed by a NUL). */
typedef struct tandrel_value {
  uint8_t kind;      /* TANDREL_VALUE_* */
  uint8_t tag_id;    /* TANDREL_TAG_* of the scalar or collection */
  uint8_t is_key;    /* 1 for the 1st, 3rd, 5th ... child of a mapping */
  uint8_t aux;       /* bool: its value; other scalars: the plain flag */
  uint32_t text_off; /* offset of the text in the arena */
  uint32_t text_len; /* its length in bytes */
  uint32_t reserved; /* padding */
  int64_t payload;   /* int: the integer; float: the double's bits */
} tandrel_value;

TANDREL_STATIC_ASSERT(sizeof(tandrel_value) == 24, "tandrel_value layout");

/* ==== END values and visitors ==== */


/* ==== BEGIN marshal ==== */
/* ==== END marshal ==== */


/* ==== BEGIN cbor ==== */
/* ==== END cbor ==== */


/* ==== BEGIN mutation ==== */
/* ==== END mutation ==== */


/* ==== BEGIN strict json output ==== */
/* ==== END strict json output ==== */



/* ==== BEGIN streaming ==== */
/* ------------------------------------------------------------------------
 * Push and pull parsers
 *
 * Two ways to read a YAML text as events without building a document. The
 * push parser calls the caller's function for every event while the parse
 * runs. The pull parser parses the whole text at once, keeps every event in
 * a compact record with its texts copied, and then hands the events out one
 * at a time or in batches.
 *
 * Both parse the text as given: no byte order mark is removed, nothing is
 * transcoded or validated. Pass UTF-8 with LF, CRLF or CR line ends. Every
 * stream starts with TANDREL_EVENT_STREAM_START and, when the whole text
 * parsed, ends with TANDREL_EVENT_STREAM_END.
 * ------------------------------------------------------------------------ */

/* One event as the caller sees it. Texts are not NUL-terminated; an empty
 * text has a NULL pointer and length 0.
 *
 * The fourth member is named `explicit` in C and `explicit_` in C++, where
 * `explicit` is a keyword; both name the same storage. */
typedef struct tandrel_event {
  uint32_t kind;  /* TANDREL_EVENT_* (1..10) */
  uint32_t style; /* scalars: TANDREL_STYLE_*; 0 on other kinds */
  uint32_t flow;  /* 1 on a sequence or mapping start written [ ] or { } */
#ifdef __cplusplus
  uint32_t explicit_; /* document start/end: 1 when "---"/"..." was written */
#else
  uint32_t explicit; /* document start/end: 1 when "---"/"..." was written */
#endif
  uint32_t plain; /* scalars: 1 when untagged plain or made up empty, so the
                     schema decides its type */
  const char *value; /* scalar text (unescaped, folded) or alias name */
  uint64_t value_len;
  const char *anchor; /* anchor name without '&' */
  uint64_t anchor_len;
  const char *tag; /* tag with its shorthand expanded */
  uint64_t tag_len;
  uint32_t start_line, start_column; /* 1-based; columns count bytes */
  uint32_t end_line, end_column;     /* just after the node; 0 from push */
} tandrel_event;

/* The compact record of one event, as kept by the pull parser and handed
 * out by the recorder. Texts live in an arena that the record refers to by
 * offset; an empty text has offset 0 and length 0. */
typedef struct tdr_rec {
  uint8_t kind;   /* TANDREL_EVENT_* */
  uint8_t style;  /* scalars: TANDREL_STYLE_* */
  uint8_t flags;  /* TDR_REC_FLOW | TDR_REC_EXPLICIT | TDR_REC_PLAIN */
  uint8_t tag_id; /* scalars: the resolved core tag id (0 str .. 11 other) */
  uint32_t start_line, start_column, end_line, end_column;
  uint32_t value_off, value_len;
  uint32_t anchor_off, anchor_len;
  uint32_t tag_off, tag_len;
} tdr_rec;

/* Bits of tdr_rec.flags. */
enum {
  TDR_REC_FLOW = 1,     /* flow collection start */
  TDR_REC_EXPLICIT = 2, /* document marker written */
  TDR_REC_PLAIN = 4     /* scalar left to the schema */
};

/* Parses `text` (`len` bytes; NULL is allowed when len is 0) and calls
 * `callback(user, event)` for every event in document order. The event is
 * valid only during the call and its end position is 0. A non-zero result
 * from the callback stops the parse.
 * Returns 0 when the whole text parsed; 1 when the text was rejected (the
 * thread's last error says where and why) or the callback stopped the
 * parse; 2 when memory ran out (also recorded as the last error);
 * TANDREL_ERR_ARG (6) when text is NULL with a non-zero length or callback
 * is NULL. */
TANDREL_API int tandrel_push_parse(const char *text, uint64_t len,
                                   int (*callback)(void *user,
                                                   const tandrel_event *event),
                                   void *user);

/* An opaque pull parser: the complete, recorded event stream of one text and
 * a read position. Owns copies of every text it hands out, so the caller's
 * text may be freed as soon as tandrel_pull_new returns. Release with
 * tandrel_pull_free. Use from one thread at a time. */
typedef struct tandrel_pull tandrel_pull;

/* Parses `text` (`len` bytes; NULL is allowed when len is 0) and records
 * its events. A text with an error still gives a pull object: it hands out
 * the events before the error, and tandrel_pull_status says what happened.
 * Returns NULL when text is NULL with a non-zero length or memory runs out
 * before parsing starts. */
TANDREL_API tandrel_pull *tandrel_pull_new(const char *text, uint64_t len);

/* The next event, or NULL after the last one (and for a NULL pull). The
 * record belongs to the pull object and is overwritten by the next call;
 * the texts it points to stay valid until tandrel_pull_free. */
TANDREL_API const tandrel_event *tandrel_pull_next(tandrel_pull *pull);

/* Copies up to `max` next events into out[0..max) and returns how many were
 * copied: 0 at the end, for a NULL pull or out, and when max is 0. Their
 * texts stay valid until tandrel_pull_free. */
TANDREL_API uint64_t tandrel_pull_next_batch(tandrel_pull *pull,
                                             tandrel_event *out, uint64_t max);

/* How the parse went: 0 the whole text parsed; 1 the text was rejected;
 * 2 memory ran out while recording (the events recorded until then are
 * handed out); TANDREL_ERR_ARG (6) for a NULL pull. Writes the 1-based
 * line and column of the error (0 and 0 when there is none) through the
 * pointers that are not NULL. The thread that called tandrel_pull_new also
 * has the error in its last-error record. */
TANDREL_API int tandrel_pull_status(tandrel_pull *pull, int *line,
                                    int *column);

/* Releases the pull object and every text it handed out, at any point of
 * the stream. NULL is ignored. */
TANDREL_API void tandrel_pull_free(tandrel_pull *pull);

/* The layout pins of this section need the pin macro before the shared
 * definition further down; this one is token for token the same. */

TANDREL_STATIC_ASSERT(offsetof(tandrel_event, plain) == 16, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_event, value) == 24, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_event, anchor) == 40, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_event, tag) == 56, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_event, start_line) == 72, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_event, end_column) == 84, "tandrel_event layout");
TANDREL_STATIC_ASSERT(sizeof(tandrel_event) == 88, "tandrel_event layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_rec, start_line) == 4, "tdr_rec layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_rec, value_off) == 20, "tdr_rec layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_rec, tag_len) == 40, "tdr_rec layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_rec) == 44, "tdr_rec layout");
/* ==== END streaming ==== */

/* ==== BEGIN recorder and iterator ==== */
/* ------------------------------------------------------------------------
 * Recorder and iterator parser
 *
 * The recorder takes a YAML stream in chunks as it arrives (from a socket,
 * a pipe, a file read in pieces) and hands out the events of every document
 * that is complete so far as compact records (tdr_rec) with a text arena.
 * A document is complete once the next "---" line (one not preceded by
 * directives of the next document), the line break after its "..." line,
 * or the last chunk has arrived; until then its bytes wait in the
 * recorder, which holds no more than the unfinished document. However the
 * stream is cut into chunks, the records of all feeds together are the
 * same, and equal those of the whole text read at once; line numbers count
 * through the whole stream.
 *
 * The iterator parser takes a whole text and hands out its events one
 * document per call, as public event records.
 *
 * Both check their input as tandrel_parse does: a byte order mark at the
 * start is dropped, UTF-16 and UTF-32 (recognised by their mark) are
 * transcoded, UTF-8 must be well formed and printable, and NEL, LS and PS
 * count as line breaks. An input that fails these checks gives
 * TANDREL_ERR_ENCODING (4) with the byte offset in the last-error record.
 *
 * Both objects belong to one thread at a time; separate objects are
 * independent.
 * ------------------------------------------------------------------------ */

/* An opaque recorder: the unfinished part of the stream, the parser state
 * it keeps between feeds, and the records of the latest feed. Release with
 * tandrel_recorder_free. */
typedef struct tandrel_recorder tandrel_recorder;

/* A new, empty recorder that resolves untagged plain scalars (the records'
 * tag_id) with the YAML 1.2 core schema. NULL when memory runs out. */
TANDREL_API tandrel_recorder *tandrel_recorder_new(void);

/* The same with a schema choice: `schema` 1 selects the YAML 1.1
 * compatibility schema (and its lenient reading of flow indentation), any
 * other value the core schema. NULL when memory runs out. */
TANDREL_API tandrel_recorder *tandrel_recorder_new_ex(int schema);

/* Appends `len` bytes of `chunk` to the stream (the bytes are copied; NULL
 * is allowed when len is 0) and records the documents that are complete
 * now. `last` nonzero says the stream ends with this chunk: everything
 * left is parsed, the records end with TANDREL_EVENT_STREAM_END, and no
 * feed is accepted after that.
 * Each call replaces the records and arena of the previous one:
 * tandrel_recorder_records then holds this feed's records only (often
 * none).
 * Returns 0 on success; 1 when the stream was rejected: this feed's
 * records end with the events before the error, and the last error says where
 * (lines counted through the whole stream; a quoted scalar still open at a
 * document boundary is reported as unterminated at its start); 2 when
 * memory ran out, or a 32-bit limit of the records was reached (an
 * unfinished document, or the texts of one feed, of 4 GiB); 4 when the
 * input is not well-formed, printable UTF-8 (or UTF-16/32), with the byte
 * offset in the last error; TANDREL_ERR_ARG (6) when `r` is NULL, chunk is
 * NULL with a non-zero length, or the recorder has finished (after `last`
 * and after every failure). The one failure that does not finish the
 * recorder is a 2 from the first feed when the parser could not be made:
 * nothing was taken, and the same chunk may be fed again. */
TANDREL_API int tandrel_recorder_feed(tandrel_recorder *r, const char *chunk,
                                      uint64_t len, int last);

/* The records of the latest feed, in stream order, and their number through
 * `count` when it is not NULL. Texts are at arena + offset (see
 * tandrel_recorder_arena). Valid until the next feed or
 * tandrel_recorder_free. NULL (and a count of 0) for a NULL recorder. */
TANDREL_API const tdr_rec *tandrel_recorder_records(tandrel_recorder *r,
                                                    uint64_t *count);

/* The arena the latest feed's records refer to, and its used length
 * through `len` when it is not NULL. Texts are not NUL-terminated. Valid as
 * long as the records. NULL (and 0) for a NULL recorder. */
TANDREL_API const char *tandrel_recorder_arena(tandrel_recorder *r,
                                               uint64_t *len);

/* Releases the recorder, its unfinished input and its records, at any
 * point of the stream. NULL is ignored. */
TANDREL_API void tandrel_recorder_free(tandrel_recorder *r);

/* An opaque iterator parser over one text, handing out one document's
 * events per call. It reads the caller's text as it goes (or its own
 * converted copy, when the text needed transcoding or had NEL, LS or PS
 * breaks): keep the text valid and unchanged until tandrel_iterparse_free.
 * The events' texts are copies. */
typedef struct tandrel_iterparse tandrel_iterparse;

/* An iterator over `text` (`len` bytes; NULL is allowed when len is 0).
 * The input checks run here; a text that fails them still gives an
 * iterator, whose first call returns NULL and whose status is 4. Returns
 * NULL when text is NULL with a non-zero length or memory runs out. */
TANDREL_API tandrel_iterparse *tandrel_iterparse_new(const char *text,
                                                     uint64_t len);

/* The events of the next document, with their number through `count` when
 * it is not NULL. The first call's array starts with
 * TANDREL_EVENT_STREAM_START; after the last document a call returns
 * TANDREL_EVENT_STREAM_END alone (a text without documents gives stream
 * start and stream end together on the first call); after that, NULL.
 * Positions count lines through the whole text. On an error the call
 * returns the events of the failing document before the error (or NULL
 * when there are none), and every later call NULL; see
 * tandrel_iterparse_status. The array and its texts belong to the iterator
 * and are overwritten by the next call. NULL (and a count of 0) for a NULL
 * iterator. */
TANDREL_API const tandrel_event *tandrel_iterparse_next(tandrel_iterparse *it,
                                                        uint64_t *count);

/* How the iteration went so far: 0 no error; 1 the text was rejected;
 * 2 memory ran out; 4 the input checks failed; TANDREL_ERR_ARG (6) for a
 * NULL iterator. Writes the 1-based line and column of a rejection (0 and 0
 * otherwise) through the pointers that are not NULL. The thread that made
 * the failing call also has the message in its last-error record. */
TANDREL_API int tandrel_iterparse_status(tandrel_iterparse *it, int *line,
                                         int *column);

/* Releases the iterator and its events. NULL is ignored. */
TANDREL_API void tandrel_iterparse_free(tandrel_iterparse *it);
/* ==== END recorder and iterator ==== */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ========================================================================
 * Layout pins: these records are part of the ABI.
 * ======================================================================== */


TANDREL_STATIC_ASSERT(sizeof(tandrel_allocator) == 24, "tandrel_allocator layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_span) == 16, "tdr_span layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_event, value) == 8, "tdr_event layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_event, style) == 56, "tdr_event layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_event, anchor_id) == 64, "tdr_event layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_event, end_column) == 80, "tdr_event layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_event) == 88, "tdr_event layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_block_value, value) == 8, "tdr_block_value layout");
TANDREL_STATIC_ASSERT(offsetof(tdr_block_value, anchor_id) == 40, "tdr_block_value layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_block_value) == 48, "tdr_block_value layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_sink) == 9 * sizeof(void *), "tdr_sink layout");
TANDREL_STATIC_ASSERT(sizeof(tandrel_parse_options) == 8, "tandrel_parse_options layout");

#endif /* TANDREL_H */
