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
 * 5 is reserved: no function produces it.
 * ======================================================================== */

enum {
  TANDREL_OK = 0,              /* success; also "no document in the input" */
  TANDREL_ERR_SYNTAX = 1,      /* input rejected; also the push parser's
                                  callback stopping the parse */
  TANDREL_ERR_NOMEM = 2,       /* an allocation failed; also a CBOR decoding
                                  callback returning 0 */
  TANDREL_ERR_DEPTH = 3,       /* nesting deeper than the limit */
  TANDREL_ERR_ENCODING = 4,    /* ill-formed/unsupported encoding, or a
                                  non-printable character */
  TANDREL_ERR_ARG = 6,         /* invalid argument */
  TANDREL_ERR_UNSUPPORTED = 7, /* data not expressible in the output form */
  TANDREL_ERR_ABORTED = 8,     /* abandoned part-way on acceptable input: a
                                  visitor or an output write callback asked
                                  to stop, or two passes disagreed */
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

/* The kind (TANDREL_E_*) of the calling thread's last error, 0 when nothing
 * has failed on this thread. Writes its byte offset through `offset` when
 * not NULL: the offset in the text the parser worked on (see the position
 * rule at the top of this header), 0 when the failure had no position. The
 * same record as tandrel_last_error, so the same lifetime rules hold. */
TANDREL_API uint32_t tandrel_last_error_kind(uint64_t *offset);

/* Releases a block that the library handed to the caller to own (serialised
 * text, CBOR bytes, ...). NULL is ignored. */
TANDREL_API void tandrel_free(void *block);

/* ========================================================================
 * Event kinds, scalar styles and byte spans
 *
 * Shared by the event records of the push, pull and iterator parsers, the
 * compact records of the recorder, node reads and plan results.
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
  TANDREL_STYLE_ANY = 0,   /* the empty node of a document with no content */
  TANDREL_STYLE_PLAIN = 1, /* plain, and every other engine-made empty scalar */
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
TANDREL_API int tdr_json_ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen);

/* Matches the NUL-terminated `word` ("true", "false", "null") at *pos.
 * Returns 0 with *pos unchanged when the word is not spelled out completely
 * inside len (or word is NULL). Otherwise advances *pos past the word and
 * returns 1 when the buffer ends there or a delimiter follows, else 0 (with
 * *pos already past the word, where callers report the error). */
TANDREL_API int tdr_json_literal(const uint8_t *text, uint64_t len, uint64_t *pos,
                                 const char *word);

/* Recognises a JSON number at *pos (RFC 8259 grammar: optional '-', 0 or a
 * digit 1-9 and more digits, optional '.' and digits, optional e/E, sign
 * and digits) followed by a delimiter or the end. On success advances *pos,
 * writes 1 through is_float (may be NULL) when a fraction or exponent was
 * present, else 0, and returns 1. Returns 0 and writes nothing otherwise,
 * also when *pos >= len. Converts nothing. */
TANDREL_API int tdr_json_number_shape(const uint8_t *text, uint64_t len, uint64_t *pos,
                                      int *is_float);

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
TANDREL_API int tdr_json_number_scan(const uint8_t *text, uint64_t len, uint64_t *pos,
                                     int *kind, int64_t *ival, double *fval);

/* tdr_json_number_scan without outputs: recognises a number and advances
 * *pos (result 1) or returns 0. Converts nothing. */
TANDREL_API int tdr_json_number(const uint8_t *text, uint64_t len, uint64_t *pos);

/* Recognises a JSON string whose opening '"' is at *pos (not checked).
 * Rejects raw bytes below 0x20, escapes other than \" \\ \/ \b \f \n \r \t
 * and \u with four hex digits, and lone or unpaired UTF-16 surrogate
 * escapes; bytes 0x80 and above pass unchecked. On success writes the
 * offset of the closing quote through close and 1 (an escape occurred) or
 * 0 through has_escape (either may be NULL), moves *pos past the closing
 * quote and returns 1. Returns 0 and writes nothing otherwise, also for an
 * unterminated string. */
TANDREL_API int tdr_json_string(const uint8_t *text, uint64_t len, uint64_t *pos,
                                uint64_t *close, int *has_escape);

/* Decodes the string body text[start .. end) (between the quotes) into
 * out, at most cap bytes, and returns the number of bytes written (no NUL).
 * Decodes JSON and YAML escapes; \u surrogate pairs become one code point,
 * while lone surrogates, \x/\U surrogate values and \U values above
 * U+10FFFF become U+FFFD; malformed escapes are copied through unchanged.
 * A byte or a whole UTF-8 sequence that would pass cap is dropped, never
 * split, so the output stays well-formed; truncation is not reported. For a
 * body accepted by tdr_json_string the result is never longer than the
 * body: pass cap = end - start. out may be NULL only when cap is 0. */
TANDREL_API uint32_t tdr_finish_double_into(const uint8_t *text, uint32_t start, uint32_t end,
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
TANDREL_API int tdr_json_stage1_scalar(const uint8_t *data, uint64_t len, uint32_t *positions,
                                       uint64_t *count_out, int *io_flags);

/* As tdr_json_stage1_scalar, but writes one tdr_json_block per 64-byte block
 * (the last may be shorter) to `blocks` (room for ceil(len / 64) records)
 * and the number of blocks to *count_out. */
TANDREL_API int tdr_json_stage1_masks_scalar(const uint8_t *data, uint64_t len,
                                             tdr_json_block *blocks, uint64_t *count_out,
                                             int *io_flags);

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
 * Nodes are reached through handles (tandrel_node pointers). A node has one
 * handle: it is made the first time a call returns that node, and every
 * later call that returns the same node returns the same pointer, so the
 * memory handles take is bounded by the node count however often a caller
 * reads. Handles are never released one by one but all together by
 * tandrel_document_free, after which none may be used. tandrel_node_id
 * gives a node's index in its document.
 *
 * Aliases. tandrel_node_kind, _style, _value, _tag, _anchor and _tag_id
 * describe the alias node itself; the typed readers (_bool, _int, _float)
 * and navigation (_seq_count, _seq_at, _map_count, _map_at, _map_get) read
 * the node the alias refers to, so an alias of 42 reads as 42 and an alias
 * of a mapping finds that mapping's keys. tandrel_node_children gives the
 * tree as written: an alias has no children there, so a walk over it visits
 * each node once whatever the aliases (walk by kind and children to copy a
 * document; follow aliases on purpose with tandrel_node_alias_target).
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
 * the node tree cannot be built (memory ran out; a later call tries again).
 * A YAML document whose node tree is not built yet answers from its parse
 * record without building the tree. */
TANDREL_API uint32_t tandrel_document_count(tandrel_document *doc);

/* The handle of the root node of document `index` (0-based); NULL for a
 * NULL document, when `index` >= tandrel_document_count(doc), or when
 * memory ran out. */
TANDREL_API tandrel_node *tandrel_document_root(tandrel_document *doc, uint64_t index);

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
TANDREL_API const char *tandrel_node_value(const tandrel_node *node, uint64_t *len);

/* The node's tag as written, shorthands expanded ("tag:yaml.org,2002:str"
 * for !!str), with its length through `len` when not NULL. NULL with
 * length 0 when the node has no tag or the handle is invalid. */
TANDREL_API const char *tandrel_node_tag(const tandrel_node *node, uint64_t *len);

/* The node's anchor name (without '&'), with its length through `len` when
 * not NULL; NULL with length 0 when it has none or the handle is invalid. */
TANDREL_API const char *tandrel_node_anchor(const tandrel_node *node, uint64_t *len);

/* The resolved tag id (TANDREL_TAG_*): TANDREL_TAG_SEQ for every sequence,
 * TANDREL_TAG_MAP for every mapping, the id the scalar resolved to (from its
 * explicit tag, or from the schema for plain scalars; quoted and block
 * scalars are str); aliases report str (0). TANDREL_TAG_OTHER (11) for an
 * invalid handle. */
TANDREL_API int tandrel_node_tag_id(const tandrel_node *node);

/* The handle of the node an alias refers to; NULL when the node is not an
 * alias, has no target, or memory ran out. */
TANDREL_API tandrel_node *tandrel_node_alias_target(const tandrel_node *node);

/* Reads a scalar resolved (or tagged) as bool (TANDREL_TAG_BOOL), looking
 * through aliases.
 * Returns 0 and writes 1 through `out` when the text is y, yes, on or true
 * in any letter case (so "tRUE", which the compatibility schema resolves as
 * bool, reads as 1, as the JSON and canonical writers write it), and 0 for
 * any other text. Returns 1 with `out` untouched when the node's tag id is
 * not bool; TANDREL_ERR_ARG (6) for an invalid handle or a NULL `out`. */
TANDREL_API int tandrel_node_bool(const tandrel_node *node, int *out);

/* Reads a scalar resolved (or tagged) as int (tag id TANDREL_TAG_INT) into
 * `out`, looking through aliases. Returns 0 with the value written; 1 with
 * `out` untouched when the tag id is not int or the text does not fit a
 * signed 64-bit integer; TANDREL_ERR_ARG (6) for an
 * invalid handle or a NULL `out`. Under the core schema a leading zero is
 * decimal (012 reads as 12); under the compatibility schema it is octal
 * (012 reads as 10, 09 fails). Prefixed forms 0x, 0o, 0b, the separators
 * `_` and `,`, and sexagesimal h:m[:s] are read as tdr_num_i64 reads them. */
TANDREL_API int tandrel_node_int(const tandrel_node *node, int64_t *out);

/* Reads a scalar resolved (or tagged) as float (TANDREL_TAG_FLOAT) into
 * `out`, as tdr_num_f64 converts it, or one resolved as int
 * (TANDREL_TAG_INT) as its nearest double (a 20-digit decimal included),
 * looking through aliases. Returns 0 with the value written; 1 with `out`
 * untouched for any other tag id, or when the text does not convert (an int
 * beyond 64 bits in a prefixed form);
 * TANDREL_ERR_ARG (6) for an invalid handle or a NULL `out`. */
TANDREL_API int tandrel_node_float(const tandrel_node *node, double *out);

/* Number of items of a sequence; 0 for anything else. */
TANDREL_API uint32_t tandrel_node_seq_count(const tandrel_node *node);

/* The handle of item `i` (0-based) of a sequence; NULL when the node is
 * not a sequence, i >= its count, or memory ran out. Walking i = 0 .. n-1,
 * also inside a walk of another collection, costs one pass over the items
 * per sequence. */
TANDREL_API tandrel_node *tandrel_node_seq_at(const tandrel_node *node, uint64_t i);

/* The number of children of a sequence or mapping (a mapping's keys and
 * values both count), and, when `out` is not NULL, the handles of the first
 * min(count, cap) children written to out[0..]; an entry whose handle could
 * not be made (memory ran out) is NULL. 0 for scalars, aliases (whatever
 * they refer to) and invalid handles (nothing written). */
TANDREL_API uint64_t tandrel_node_children(const tandrel_node *node, tandrel_node **out,
                                           uint64_t cap);

/* Number of key/value pairs of a mapping; 0 for anything else. */
TANDREL_API uint32_t tandrel_node_map_count(const tandrel_node *node);

/* Pair `i` (0-based) of a mapping: returns 0 and writes the handles of its
 * key and value through the pointers that are not NULL; -1 when the node is
 * not a mapping, i >= its pair count, or memory ran out. */
TANDREL_API int tandrel_node_map_at(const tandrel_node *node, uint64_t i, tandrel_node **key,
                                    tandrel_node **value);

/* The handle of the value of the first pair whose key is a scalar with
 * exactly the bytes key[0 .. len) (keys are compared as bytes: 1, "1" and
 * 0x1 are different keys; collection and alias keys never match). NULL when
 * the node is not a mapping, `key` is NULL, no key matches, or memory ran
 * out. The first lookup in a mapping indexes its keys; later ones are hash
 * probes. */
TANDREL_API tandrel_node *tandrel_node_map_get(const tandrel_node *node, const char *key,
                                               uint64_t len);
/* ==== END documents ==== */

/* ========================================================================
 * Parsing YAML
 * ======================================================================== */

/* Options of tandrel_parse_ex. A NULL options pointer means the core 1.2
 * schema and the default nesting limit. This record keeps its layout; later
 * settings live in tandrel_parse_settings. */
typedef struct tandrel_parse_options {
  int32_t schema;    /* 1: the YAML 1.1 compatibility schema (which also
                        turns on the lenient flow setting below); anything
                        else: the YAML 1.2 core schema */
  int32_t max_depth; /* > 0: nesting limit, capped at 1000; <= 0: 1000 */
} tandrel_parse_options;
TANDREL_STATIC_ASSERT(sizeof(tandrel_parse_options) == 8, "parse options layout");

/* Settings of tandrel_parse_with. The record only ever grows at its end:
 * set `size` to sizeof(tandrel_parse_settings) as the caller was compiled
 * with. Fields that lie beyond `size` take their defaults (the values a
 * zeroed record gives), so a caller built against an older header keeps
 * working; bytes beyond the fields this library knows must be zero. */
typedef struct tandrel_parse_settings {
  uint32_t size;                /* sizeof(tandrel_parse_settings); >= 4 */
  int32_t schema;               /* 1: the YAML 1.1 compatibility schema;
                                   anything else: the YAML 1.2 core schema */
  int32_t max_depth;            /* > 0: nesting limit, capped at 1000;
                                   <= 0: 1000 */
  int32_t allow_duplicate_keys; /* 0: a mapping whose scalar keys repeat
                                   (same resolved tag, same text) is a
                                   syntax error, as YAML 1.2 requires;
                                   non-zero: accepted, and lookups give the
                                   first pair with the key */
  int32_t lenient_flow;         /* non-zero: lines of a multi-line flow
                                   collection may sit at the indentation of
                                   the block node that holds it (YAML 1.2
                                   wants them further right), whatever the
                                   schema */
} tandrel_parse_settings;
TANDREL_STATIC_ASSERT(sizeof(tandrel_parse_settings) == 20, "parse settings layout");

/* Parses YAML (or JSON) text into a document, under the core 1.2 schema.
 * The text may be UTF-8 (with or without a byte order mark), or UTF-16 or
 * UTF-32 with a mark; it need not be NUL-terminated. Returns the document,
 * to be released with tandrel_document_free, or NULL. On failure the status
 * (when `status` is not NULL) is one of TANDREL_ERR_SYNTAX, _NOMEM, _DEPTH,
 * _ENCODING or _ARG, and tandrel_last_error() says what and where; on
 * success `status` is left untouched. NULL with status TANDREL_OK means the
 * text held no document (empty, or only comments and blank lines).
 *
 * NEL, LS and PS are ordinary characters (YAML 1.2, JSON). Unless the text
 * had to be converted (UTF-16/32, or NEL/LS/PS read as YAML 1.1 line breaks
 * under the compatibility schema),
 * the document refers to the caller's bytes: keep them alive and unchanged
 * until the document is freed. A NULL text with a non-zero length gives
 * TANDREL_ERR_ARG; texts of 2^31 bytes or more are refused the same way. */
TANDREL_API tandrel_document *tandrel_parse(const char *text, uint64_t len, int *status);

/* tandrel_parse with options (NULL: the defaults). Duplicate keys are
 * refused as by tandrel_parse; the compatibility schema brings the lenient
 * flow setting with it. */
TANDREL_API tandrel_document *tandrel_parse_ex(const char *text, uint64_t len,
                                               const tandrel_parse_options *options,
                                               int *status);

/* tandrel_parse with settings (NULL: the defaults, as tandrel_parse). A
 * `size` below 4, or a non-zero byte beyond the fields this library knows,
 * gives TANDREL_ERR_ARG. A repeated key is reported as TANDREL_ERR_SYNTAX at
 * the second key's line and column, with a message naming the key and the
 * line of the first: `duplicate key "a" (first at line 1)`. JSON documents
 * (tandrel_parse_json) accept repeated keys, as RFC 8259 allows. */
TANDREL_API tandrel_document *tandrel_parse_with(const char *text, uint64_t len,
                                                 const tandrel_parse_settings *settings,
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
 * block or flow layout they were parsed with (tandrel_serialize_ext and
 * _stream_ext can choose one layout for all), and everything below a flow
 * collection is written in flow layout. Scalars keep their style as far as
 * their text allows: a plain text that would read back differently (as
 * another type, or changed by its characters) is quoted. A stream of one
 * document is written without a `---` marker unless asked for; two or more
 * documents, and an empty document, always get one. `...` and directives
 * are never written.
 *
 * Failures. The functions below give NULL (or 0 for those that return a
 * length) and say why in the thread's last error, whose message ends with
 * the status the failure stands for:
 *   "serialize: no document (status 6)", also "no write callback";
 *   "serialize: out of memory (status 2)", also when the document's nodes
 *     cannot be built;
 *   "serialize: the write callback stopped the output (status 8)";
 *   "serialize: the measuring and writing passes disagreed (status 8)";
 *   "alias *name names no anchor written before it (status 7)" (see the
 *     mutation section).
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

/* Layouts (tandrel_serialize_options_ext.layout). */
enum {
  TANDREL_LAYOUT_KEEP = 0,  /* each collection as it was parsed */
  TANDREL_LAYOUT_BLOCK = 1, /* block layout throughout (complex keys, and
                               empty collections, stay in flow layout) */
  TANDREL_LAYOUT_FLOW = 2   /* flow layout throughout */
};

/* The YAML options with more fields, taken by tandrel_serialize_ext and
 * tandrel_serialize_stream_ext. Set base.size to
 * sizeof(tandrel_serialize_options_ext): fields past base.size keep their
 * defaults (0), so a record of a later, longer layout works too. The
 * functions that take tandrel_serialize_options never read these fields.
 * Canonical output ignores `layout`. */
typedef struct tandrel_serialize_options_ext {
  tandrel_serialize_options base;
  int layout;        /* TANDREL_LAYOUT_*; other values: keep */
  int tag_shorthand; /* non-zero: tags under tag:yaml.org,2002: are written
                        in the shorthand !!name (!!str, !!int, ...) instead
                        of the verbatim !<tag:yaml.org,2002:name> */
} tandrel_serialize_options_ext;

/* Receives a piece of output (`len` > 0 bytes, not NUL-terminated). Return
 * 0 to go on; anything else stops the serialisation (status 8). */
typedef int (*tandrel_write_fn)(void *user, const char *data, uint64_t len);

/* Same as tandrel_serialize_ex(doc, NULL, out_len). */
TANDREL_API char *tandrel_serialize(tandrel_document *doc, uint64_t *out_len);

/* Writes the stream as YAML into a new NUL-terminated buffer, which the
 * caller releases with tandrel_free; its length without the NUL goes to
 * *out_len when `out_len` is not NULL. `options` may be NULL. NULL on any
 * failure (see Failures above): NULL document, a document whose nodes
 * cannot be built, or memory running out. */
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
 * running out; the last error says which); 0 is also the length of a
 * stream without documents, which only a document made by
 * tandrel_document_new can be (the last error is then untouched). */
TANDREL_API uint64_t tandrel_serialize_into_ex(tandrel_document *doc,
                                               const tandrel_serialize_options *options,
                                               char *buf, uint64_t buf_len);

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
 * texts that do not convert are written as strings. For JSON that every
 * JSON reader accepts, whatever the document holds, use
 * tandrel_serialize_json_strict (below). */
TANDREL_API char *tandrel_serialize_json(tandrel_document *doc, uint64_t *out_len);

/* tandrel_serialize_json with "," and ":" (no spaces) when `compact` is
 * non-zero. */
TANDREL_API char *tandrel_serialize_json_ex(tandrel_document *doc, uint64_t *out_len,
                                            int compact);

/* Writes the stream as YAML to `fn` in pieces of about 64 KiB (a single
 * long scalar may come as one larger piece), using a fixed 128 KiB buffer
 * whatever the size of the output. Returns the number of bytes handed to
 * `fn`, or 0 on failure, with the last error as above: NULL document or
 * `fn` (status 6), nodes that cannot be built or memory running out (2), or
 * `fn` returning non-zero (8; it is not called again after that). A stream
 * without documents also gives 0, without calling `fn` or touching the last
 * error. */
TANDREL_API uint64_t tandrel_serialize_stream(tandrel_document *doc,
                                              const tandrel_serialize_options *options,
                                              tandrel_write_fn fn, void *user);

/* tandrel_serialize_ex with the extended options (`options` NULL: the
 * defaults; base.size below 16: the defaults for the base fields). */
TANDREL_API char *tandrel_serialize_ext(tandrel_document *doc,
                                        const tandrel_serialize_options_ext *options,
                                        uint64_t *out_len);

/* tandrel_serialize_stream with the extended options. */
TANDREL_API uint64_t tandrel_serialize_stream_ext(tandrel_document *doc,
                                                  const tandrel_serialize_options_ext *options,
                                                  tandrel_write_fn fn, void *user);

TANDREL_STATIC_ASSERT(sizeof(tandrel_serialize_options) == 16,
                      "tandrel_serialize_options layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_serialize_options, width) == 8,
                      "tandrel_serialize_options layout");
TANDREL_STATIC_ASSERT(sizeof(tandrel_serialize_options_ext) == 24,
                      "tandrel_serialize_options_ext layout");
/* ==== END serialisation ==== */

/* ==== BEGIN json documents ==== */
/* ------------------------------------------------------------------------
 * JSON documents
 *
 * Strict JSON (RFC 8259) read into the same documents as YAML: mappings
 * and sequences with the flow bit, strings as double-quoted scalars (tag
 * str), numbers and true/false/null as plain scalars resolved under the
 * core 1.2 schema. Whitespace is TAB, LF, CR and space. Nesting is limited
 * to 1000 levels.
 * ------------------------------------------------------------------------ */

/* Returns 1 when text[0 .. len) is exactly one JSON value with optional
 * whitespace before and after it, else 0. Checks grammar only: bytes 0x80
 * and above inside strings are not checked as UTF-8. Lone or unpaired
 * surrogate escapes are rejected, and so is a 1001st nested opener. When
 * err_pos is not NULL it receives 0 first and, on rejection, the offset
 * where validation stopped: the offending byte, the start of a string or
 * number that is malformed, or the offset just past a literal (or a number
 * or literal used as a key) that cannot stand there; len for a text that
 * ends too early or holds only whitespace. A NULL text is rejected at 0. */
TANDREL_API int tdr_json_document(const uint8_t *text, uint64_t len, uint64_t *err_pos);

/* Parses one strict JSON text into a document with one root. The text must
 * be UTF-8 without a byte order mark; it need not be NUL-terminated.
 * Returns the document, to be released with tandrel_document_free, or
 * NULL. Writes through `status` (may be NULL) TANDREL_OK on success, or:
 *   TANDREL_ERR_SYNTAX    not strict JSON (also empty or all whitespace);
 *                         last error "not strict JSON at byte N";
 *   TANDREL_ERR_DEPTH     more than 1000 nested containers; "nesting too
 *                         deep at byte N";
 *   TANDREL_ERR_ENCODING  ill-formed UTF-8; "ill-formed UTF-8 at byte N";
 *   TANDREL_ERR_NOMEM     out of memory;
 *   TANDREL_ERR_ARG       NULL text with a non-zero length (last error
 *                         untouched), or a text of 2^31 bytes or more
 *                         ("input too large (limit 2147483647 bytes)").
 * The document refers to the caller's bytes (unescaped strings, numbers,
 * literals; a printable-ASCII text with a container root is kept as a JSON
 * tape and its nodes are built on first access): keep them alive and
 * unchanged until the document is freed. */
TANDREL_API tandrel_document *tandrel_parse_json(const char *text, uint64_t len, int *status);
/* ==== END json documents ==== */

/* ==== BEGIN json tapes ==== */
/* ------------------------------------------------------------------------
 * JSON tapes: a flat, index-linked record of every value of one JSON text,
 * one entry per scalar, container opener and closer, in document order,
 * each pointing back into the caller's text. Built in one pass with one
 * allocation and no copying; the fastest way to read JSON with this
 * library.
 *
 * The record (80 bytes, layout pinned):
 *   offset  0  count          number of entries
 *   offset  8  kinds          count bytes: the kind of each entry
 *   offset 16  starts         count uint32: field A of each entry
 *   offset 24  lengths        count uint32: field B of each entry
 *   offset 32  packed         packed words (packed form), else NULL
 *   offset 40  columns_ready  1: kinds, starts and lengths may be read
 *   offset 44  is_packed      1: written as packed words (lenient tapes)
 *   offset 48  has_big_int    0 after a build; 1 once tandrel_tape_convert
 *                             met an integer beyond 64 bits
 *   offset 56  source         the text the entries refer to (the caller's)
 *   offset 64  source_len     its length in bytes
 *   offset 72  block          the one allocation holding every array
 *
 * Entry kinds, and what A and B hold:
 *   0  header (always entry 0)          A 0                   B 0
 *   1  null                             A offset of literal   B 4
 *   2  true                             A offset              B 4
 *   3  false                            A offset              B 5
 *   4  number, no fraction or exponent  A offset ('-' incl.)  B its length
 *   5  number with fraction/exponent    A offset              B its length
 *   6  string                           A offset of the body  B body length
 *                                       (just past the quote) (escapes kept
 *                                                              as written)
 *   7  sequence opener                  A index of its closer B 0
 *   8  mapping opener                   A index of its closer B 0
 *   9  closer                           A index of its opener B 0
 *  10  unchecked scalar (lenient only)  A offset              B its length
 * Entry 1 is the root. A mapping's members come as key entry (kind 6),
 * value entries. A string with escapes keeps its raw body: look for a
 * backslash and decode it with tdr_finish_double_into.
 *
 * Worked example: the 13-byte text {"a":[1,2.5]} gives count 8 and
 *   index  kind  A  B      text
 *     0     0    0  0      (header)
 *     1     8    7  0      {           closer at entry 7
 *     2     6    2  1      "a"         body 'a' at offset 2
 *     3     7    6  0      [           closer at entry 6
 *     4     4    6  1      1
 *     5     5    8  3      2.5
 *     6     9    3  0      ]           opener at entry 3
 *     7     9    1  0      }           opener at entry 1
 * A scalar root has two entries: "  42 " gives entry 1 = kind 4, A 2, B 2.
 *
 * Packed form: one uint64 per entry, kind in bits 0-7, B in bits 8-31, A in
 * bits 32-63. tandrel_tape_columns unpacks it into the columns. A body or
 * number of 16 MiB or more never goes into a packed word: such a tape is
 * written in column form instead.
 *
 * Columns are usable when is_packed is 0 or columns_ready is 1; every
 * column-form build sets columns_ready to 1. Limits: texts of at most
 * 0xFFFFFFF0 bytes, and 1000 nested containers (the library's one nesting
 * budget; the 1001st opener fails with TANDREL_ERR_DEPTH, "nesting too
 * deep at byte N").
 *
 * Threads: a built tape may be read by several threads at once, and the
 * unpacking of a packed tape is done once even when several threads ask
 * for it at the same time. Building into one record, or freeing it, must
 * not overlap any other use of that record.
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

/* Entry kinds (tandrel_tape.kinds). */
enum {
  TANDREL_TAPE_HEADER = 0,
  TANDREL_TAPE_NULL = 1,
  TANDREL_TAPE_TRUE = 2,
  TANDREL_TAPE_FALSE = 3,
  TANDREL_TAPE_INT = 4,
  TANDREL_TAPE_FLOAT = 5,
  TANDREL_TAPE_STRING = 6,
  TANDREL_TAPE_SEQUENCE = 7,
  TANDREL_TAPE_MAPPING = 8,
  TANDREL_TAPE_END = 9,
  TANDREL_TAPE_RAW = 10
};

/* Builds the tape of one strict JSON text (RFC 8259, UTF-8, no byte order
 * mark) into *tape, in column form. `text` need not be NUL-terminated; it
 * may be NULL only when `len` is 0. The record is zeroed first (a block it
 * held before is not released: call tandrel_tape_free before reusing it).
 * Returns TANDREL_OK, or:
 *   TANDREL_ERR_ARG       NULL tape, or NULL text with a length (record
 *                         untouched); a text above 0xFFFFFFF0 bytes ("tape
 *                         spans are uint32; document exceeds 4 GiB");
 *   TANDREL_ERR_SYNTAX    not strict JSON, empty or all whitespace ("not
 *                         strict JSON at byte N");
 *   TANDREL_ERR_DEPTH     more than 1000 nested containers;
 *   TANDREL_ERR_ENCODING  ill-formed UTF-8 ("ill-formed UTF-8 at byte N");
 *   TANDREL_ERR_NOMEM     the block could not be allocated;
 *   TANDREL_ERR_ABORTED   internal inconsistency (cannot happen).
 * On failure the record is all zero. */
TANDREL_API int tandrel_parse_json_tape(const char *text, uint64_t len, tandrel_tape *tape);

/* Builds a tape without validating first, accepting more than strict
 * JSON, for printable-ASCII text (TAB, LF, CR, 0x20-0x7E). Accepted beyond
 * strict JSON, on purpose:
 *   - numbers as unchecked runs of the bytes 0-9 + - . e E, kind 10
 *     (1.2.3, 0012, -, 1e, 1+2 are all kept as written);
 *   - TAB as whitespace;
 *   - a root that is not a container, string or literal: the text from its
 *     first byte to its last byte that is not whitespace, unchecked, as one
 *     kind-10 entry (hello world, 2@, ]).
 * Structure (brackets, commas, colons, string keys, no trailing commas),
 * strings and the literals true, false, null are checked as in strict
 * JSON. Containers are written packed (is_packed 1, columns_ready 0; call
 * tandrel_tape_columns before reading the columns), scalar roots and
 * containers with a body or number of 16 MiB or more in column form. A
 * text with any other byte is read by tandrel_parse_json_tape instead
 * (strict, column form). Returns TANDREL_OK, TANDREL_ERR_SYNTAX (an empty
 * or all-whitespace text: "empty document (lenient tape)"; a bad string or
 * literal root: "not strict JSON at byte N (lenient tape)"; a rejected
 * container: last error untouched), TANDREL_ERR_DEPTH, TANDREL_ERR_NOMEM,
 * TANDREL_ERR_ARG as tandrel_parse_json_tape, or what that function
 * returns for text that is not printable ASCII. */
TANDREL_API int tandrel_parse_json_tape_lenient(const char *text, uint64_t len,
                                                tandrel_tape *tape);

/* Releases the tape's block and zeroes all 80 bytes of the record (which
 * belongs to the caller). NULL and zeroed records are ignored. The last
 * released block of 32 MB or more is kept, one for the process, for the
 * next tape it fits (up to four times that tape's need), so that large
 * texts parsed one after another do not map fresh memory each time; while
 * it waits, the kernel may reclaim its pages (MADV_FREE). */
TANDREL_API void tandrel_tape_free(tandrel_tape *tape);

/* Fills kinds, starts and lengths from the packed words of a packed tape,
 * once; sets columns_ready to 1. Does nothing for NULL, for column-form
 * tapes and when already done. Safe to call from several threads at once.
 * Always returns 0. */
TANDREL_API int tandrel_tape_columns(tandrel_tape *tape);

/* Converts the number entries (kinds 4, 5, 10) among entries first .. end-1
 * into slots indexed by entry: an integer that fits 64 bits goes to
 * ints[i], any other number to doubles[i] (each array may be NULL, and must
 * hold at least `end` slots). An integer beyond 64 bits sets has_big_int
 * and is stored as a double; it counts as converted only when `doubles` is
 * given. Unpacks a packed tape first. Returns the number of entries
 * converted (0 when first == end), or -1 for a NULL tape or source, end <
 * first, end > count, or an entry that is not one whole JSON number or
 * whose span passes source_len; slots of earlier entries stay written. */
TANDREL_API int64_t tandrel_tape_convert(tandrel_tape *tape, uint64_t first, uint64_t end,
                                         int64_t *ints, double *doubles);
/* ==== END json tapes ==== */

/* ==== BEGIN plans (columnar extraction) ==== */
/* ------------------------------------------------------------------------
 * Extraction plans: typed columns pulled out of JSON tapes and documents.
 *
 * A plan is compiled once from a small JSON descriptor:
 *
 *   {"kind": "seq",                   "seq" or "map" (both run alike)
 *    "path": ["data", "items"],       optional: a key, or keys, to descend
 *    "children": [{"name": "id", "kind": "int"},
 *                 {"name": "title", "kind": "str"}]}
 *
 * and then run over any number of tapes or documents. A run finds the
 * target container (the root, or the value the path leads to), takes as
 * rows its children that are mappings (items of a sequence, values of a
 * mapping), and fills one column per child description from the member
 * whose key equals the column's name (keys compare by their decoded text;
 * when a key occurs twice in a row, its first occurrence decides). A cell
 * whose value is missing or does not fit the column's kind is null.
 *
 * Results are one allocation of equally long arrays, ready for columnar
 * consumers: every 8- and 16-byte element is 8-byte aligned.
 * ------------------------------------------------------------------------ */

/* An opaque compiled plan, immutable: any number of threads may run it at
 * once. Release with tandrel_plan_free. */
typedef struct tandrel_plan tandrel_plan;

/* An opaque walk result. Release with tandrel_plan_result_free. */
typedef struct tandrel_plan_result tandrel_plan_result;

/* Column kinds (tandrel_plan_result_kind). */
enum {
  TANDREL_COLUMN_INT = 0,   /* ints: signed 64-bit integers */
  TANDREL_COLUMN_FLOAT = 1, /* floats: doubles */
  TANDREL_COLUMN_STR = 2,   /* str_offs + str_lens (tapes), strs (documents) */
  TANDREL_COLUMN_BOOL = 3   /* ints: 1 true, 0 false */
};

/* Compiles a descriptor (JSON text of `len` bytes). The root is a mapping
 * of exactly "kind" (required, "seq" or "map"), "path" (optional: a string,
 * "" meaning none, or a non-empty sequence of non-empty strings) and
 * "children" (required, a non-empty sequence). Each child is a mapping of
 * exactly "name" (a non-empty string, unique among the children) and
 * "kind" ("int", "float", "str" or "bool"). A key given twice anywhere is
 * invalid. `status` (may be NULL) gets TANDREL_OK, the status of
 * tandrel_parse_json when the text is not JSON (1, 2, 4 or 6, with its
 * last error), TANDREL_ERR_NOMEM, or TANDREL_ERR_ARG for a NULL descriptor
 * with a non-zero length or a descriptor of another shape (no message).
 * Returns the plan, or NULL. The plan copies what it needs. */
TANDREL_API tandrel_plan *tandrel_plan_compile(const char *descriptor, uint64_t len,
                                               int *status);

/* Releases a plan. NULL is ignored. Results made with it stay valid. */
TANDREL_API void tandrel_plan_free(tandrel_plan *plan);

/* Number of columns of a plan (at least 1); 0 for NULL. */
TANDREL_API uint64_t tandrel_plan_column_count(const tandrel_plan *plan);

/* The name of column `column` (NUL-terminated, owned by the plan), with its
 * length through `len` when not NULL; NULL (length 0) for a NULL plan or a
 * column not below the column count. */
TANDREL_API const char *tandrel_plan_column_name(const tandrel_plan *plan, uint64_t column,
                                                 uint64_t *len);

/* Runs a plan over a JSON tape filled by a tape producer (column or packed
 * form; the tape is only read, so several threads may walk one tape). String
 * cells are offsets and lengths of the text as written (escapes undecoded)
 * in tape->source. Fills int cells from integer numbers, float cells from
 * any number (integers beyond 64 bits too), str cells from strings, numbers
 * and true/false, bool cells from true/false. `status` (may be NULL) gets
 * TANDREL_OK (zero rows included), TANDREL_ERR_SYNTAX when the data lacks
 * the shape the plan needs (no path: the root must be a sequence; a path
 * step missing or not under a mapping; a target that is no container) or
 * the tape's entries are inconsistent (out of the source, broken links),
 * TANDREL_ERR_NOMEM, or TANDREL_ERR_ARG for NULL arguments or a tape of
 * fewer than 2 entries. No message is set. Returns the result, or NULL. */
TANDREL_API tandrel_plan_result *tandrel_tape_plan_walk(const tandrel_tape *tape,
                                                        const tandrel_plan *plan, int *status);

/* Runs a plan over the first document of `doc` (YAML or JSON), following
 * aliases (at most 64 hops; an alias chain longer than that is no value).
 * Cells follow the document's schema: int cells from scalars resolved as
 * int that fit 64 bits (read as tandrel_node_int reads them), float cells
 * from floats and ints, str cells from every scalar not resolved as null,
 * bool cells from bools (true words in any letter case are true). String
 * cells are tdr_span records pointing at the decoded text in the document,
 * valid until it is freed or mutated. Keys match only as scalars (alias
 * keys are not followed) and merge keys (<<) are not expanded. Statuses as for the tape walk; a
 * document whose store cannot be built gives TANDREL_ERR_NOMEM, one without
 * a root TANDREL_ERR_ARG. Returns the result, or NULL. */
TANDREL_API tandrel_plan_result *tandrel_document_plan_walk(tandrel_document *doc,
                                                            const tandrel_plan *plan,
                                                            int *status);

/* Runs a plan straight over strict JSON text of `len` bytes, building no
 * tape: the result, the status and the last error are those of
 * tandrel_parse_json_tape followed by tandrel_tape_plan_walk on the same
 * text (string cells are offsets and lengths into `text`, escapes
 * undecoded), but only the cells are recorded, so the values the plan does
 * not ask for cost a check and no memory. The whole text is still checked:
 * text that is not strict JSON gives the tape producer's status (1, 4, or
 * 6 for a text above 0xFFFFFFF0 bytes) with its message and no result.
 * `status` (may be NULL) gets TANDREL_OK or a failure status;
 * TANDREL_ERR_ARG for a NULL plan or a NULL text with a non-zero length.
 * Text whose shape the plan does not fit, or that is not JSON, is read
 * twice (the second time by the tape road, which reports it). Returns the
 * result, or NULL; `text` must outlive the use of its string columns. */
TANDREL_API tandrel_plan_result *tandrel_json_plan_walk(const char *text, uint64_t len,
                                                        const tandrel_plan *plan, int *status);

/* Number of rows; 0 for NULL. */
TANDREL_API uint64_t tandrel_plan_result_rows(const tandrel_plan_result *result);

/* The kind (TANDREL_COLUMN_*) of a column; -1 for a NULL result or a column
 * not below the column count. */
TANDREL_API int tandrel_plan_result_kind(const tandrel_plan_result *result, uint64_t column);

/* The arrays of a column, `rows` elements each, valid until the result is
 * freed. A value is meaningful only where the column's nulls byte is 0.
 * NULL for a NULL result, a column out of range, or an array the column's
 * kind (or the walk) does not use: ints for int and bool columns, floats
 * for float columns, str_offs/str_lens for str columns of tape walks, strs
 * for str columns of document walks. nulls exist for every column (1: the
 * row has no value for the column). */
TANDREL_API const int64_t *tandrel_plan_result_ints(const tandrel_plan_result *result,
                                                    uint64_t column);
TANDREL_API const double *tandrel_plan_result_floats(const tandrel_plan_result *result,
                                                     uint64_t column);
TANDREL_API const uint32_t *tandrel_plan_result_str_offs(const tandrel_plan_result *result,
                                                         uint64_t column);
TANDREL_API const uint32_t *tandrel_plan_result_str_lens(const tandrel_plan_result *result,
                                                         uint64_t column);
TANDREL_API const tdr_span *tandrel_plan_result_strs(const tandrel_plan_result *result,
                                                     uint64_t column);
TANDREL_API const uint8_t *tandrel_plan_result_nulls(const tandrel_plan_result *result,
                                                     uint64_t column);

/* Releases a result. NULL is ignored. */
TANDREL_API void tandrel_plan_result_free(tandrel_plan_result *result);
/* ==== END plans ==== */


/* ==== BEGIN schema descriptors ==== */
/* ------------------------------------------------------------------------
 * Schema descriptors: YAML (or JSON) text loaded straight into a caller's
 * typed arrays.
 *
 * A descriptor is a flat array of nodes, usually written by a code
 * generator, mirroring the shape the caller expects: node 0 is applied to
 * the root of the first document; a mapping node names its members (the
 * child_count nodes from first_child on, each with a name), a sequence node
 * has one element node (first_child), and scalar and span nodes write one
 * element per matched value into their output slot. Keys that match no
 * member are passed over; a value of the wrong kind for its node stops the
 * walk there (not an error by itself; the required check may report it).
 * ------------------------------------------------------------------------ */

/* The descriptor layout version this header describes. */
#define TANDREL_SCHEMA_ABI 1

/* Descriptor node kinds (tdr_schema_node.kind). */
enum {
  TANDREL_SCHEMA_SCALAR = 0,
  TANDREL_SCHEMA_SEQUENCE = 1,
  TANDREL_SCHEMA_MAPPING = 2,
  TANDREL_SCHEMA_SPAN = 3 /* the node's text extent, any node kind */
};

/* Scalar types (tdr_schema_node.type) and the elements they append. */
enum {
  TANDREL_SCHEMA_TEXT = 0,  /* tdr_schema_text */
  TANDREL_SCHEMA_INT = 1,   /* int64_t */
  TANDREL_SCHEMA_FLOAT = 2, /* double */
  TANDREL_SCHEMA_BOOL = 3,  /* uint8_t, 1 or 0 */
  TANDREL_SCHEMA_COUNT = 4, /* nothing: only the slot's count grows */
  TANDREL_SCHEMA_VALUE = 5  /* tandrel_value (text located in the input) */
};

/* Descriptor node flags. */
enum {
  TANDREL_SCHEMA_REQUIRED = 1, /* status 9 when the node matched nothing */
  TANDREL_SCHEMA_FIRST = 2     /* a key repeated in one mapping: first only */
};

/* One descriptor node, 24 bytes. */
typedef struct tdr_schema_node {
  const char *name; /* member key (NUL-terminated) of a mapping's member;
                           NULL for the root and sequence elements */
  uint8_t kind;     /* TANDREL_SCHEMA_SCALAR ... _SPAN */
  uint8_t type;     /* scalars: TANDREL_SCHEMA_TEXT ... _VALUE */
  uint8_t flags;    /* TANDREL_SCHEMA_REQUIRED | TANDREL_SCHEMA_FIRST */
  uint8_t pad;
  uint32_t first_child; /* mapping: first member node; sequence: element */
  int32_t child_count;  /* mapping: number of member nodes */
  uint32_t reserved;    /* must be 0 */
} tdr_schema_node;

/* One output slot per descriptor node, 16 bytes. */
typedef struct tdr_schema_out {
  void *data;        /* the caller's array of elements (may be NULL when
                        capacity is 0) */
  uint32_t capacity; /* elements it holds */
  uint32_t count;    /* elements written (set by the call) */
} tdr_schema_out;

/* Text elements (TANDREL_SCHEMA_TEXT), 16 bytes. */
typedef struct tdr_schema_text {
  uint32_t offset; /* of the text in the caller's buffer */
  uint32_t length;
  uint32_t flags; /* TANDREL_SCHEMA_NOT_IN_INPUT, else 0 */
  uint32_t reserved;
} tdr_schema_text;

/* Span elements (TANDREL_SCHEMA_SPAN), 16 bytes: the node's text, offset
 * and length 0 for collections; offset64 repeats the offset, or is all
 * ones when the text is not a slice of the caller's buffer. */
typedef struct tdr_schema_span {
  uint32_t offset;
  uint32_t length;
  uint64_t offset64;
} tdr_schema_span;

/* Flag of text elements and value records whose text is not a slice of
 * the caller's buffer: decoded escapes, folded or joined lines, line breaks
 * other than LF, or input that was transcoded from UTF-16/32. Offset and
 * length are then 0; read such texts through the document interface. */
#define TANDREL_SCHEMA_NOT_IN_INPUT 1u

TANDREL_STATIC_ASSERT(sizeof(tdr_schema_node) == 24, "tdr_schema_node layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_schema_out) == 16, "tdr_schema_out layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_schema_text) == 16, "tdr_schema_text layout");
TANDREL_STATIC_ASSERT(sizeof(tdr_schema_span) == 16, "tdr_schema_span layout");

/* Parses text[0 .. len) (YAML or JSON, as tandrel_parse_ex reads it;
 * `schema` 1 selects the YAML 1.1 compatibility schema, anything else the
 * core schema) and fills outs[i] for every descriptor node nodes[i]
 * (node_count of each). Aliases are followed. Ints and floats convert as
 * the read interface converts them, other scalars (a quoted "8080") by the
 * JSON number grammar: TANDREL_SCHEMA_INT takes integers that fit 64 bits
 * and floats inside the int64_t range (truncated toward zero), FLOAT takes
 * both; BOOL takes scalars resolved as bool and the words y, yes, on, true,
 * n, no, off, false in any letter case; any other value fails the call.
 * TANDREL_SCHEMA_VALUE records follow tandrel_value (kind by tag; ints and
 * floats that do not convert are strings; collections give their start
 * kind with no text). Text offsets refer to `text`; a text element or
 * value record whose text is not a slice of it has offset and length 0 and
 * TANDREL_SCHEMA_NOT_IN_INPUT in its flags (value records: in `reserved`).
 * A count slot stops at its capacity. Every slot's count is reset first.
 * `abi` must be TANDREL_SCHEMA_ABI.
 * Returns TANDREL_OK, or:
 *   TANDREL_ERR_ARG (6)     NULL text with non-zero len, NULL nodes or outs,
 *                           node_count 0, a reserved field not 0, an
 *                           unknown kind or type, a member without a name,
 *                           child ranges outside the array, a slot with
 *                           capacity but no data (counts excepted; no
 *                           message); an ABI mismatch ("descriptor
 *                           ABI %u != %u (recompile the descriptor)");
 *   TANDREL_ERR_SYNTAX (1)  the text does not parse or holds no document,
 *                           or a value does not convert ("node %d: value is
 *                           not a number", "... is not a boolean", "... is
 *                           out of the 64-bit integer range"), or
 *                           aliases expand beyond a work limit; parse
 *                           failures keep the status of tandrel_parse_ex
 *                           (2, 3, 4 or 6); TANDREL_ERR_DEPTH (3) also for
 *                           an alias cycle deeper than 1000 levels;
 *   TANDREL_ERR_NOMEM (2)   memory ran out, or an output array was too
 *                           small ("output column capacity exceeded");
 *   TANDREL_ERR_MISSING (9) a required node matched nothing ("required
 *                           descriptor node %u missing").
 * Nothing outlives the call except what was written into the arrays. */
TANDREL_API int tandrel_schema_load(const char *text, uint64_t len, int schema,
                                    const tdr_schema_node *nodes, uint32_t node_count,
                                    uint32_t abi, tdr_schema_out *outs);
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

/* How a text becomes values. One record per document start, scalar,
 * collection start and end, alias and anchor, in document order. An anchor
 * record comes right before the value that carries it. `tag_id` of a
 * collection is TANDREL_TAG_SEQ or TANDREL_TAG_MAP, or TANDREL_TAG_OTHER
 * when it has another explicit tag. Scalars are converted by their tag id:
 * int texts that fit 64 bits are TANDREL_VALUE_INT, float texts
 * TANDREL_VALUE_FLOAT (an int or float text that does not convert, say a
 * 25-digit number, stays TANDREL_VALUE_STRING with its tag id); a bool's
 * `aux` is 1 when its word is y, yes, on or true in any letter case.
 * `is_key` counts the values placed into each open collection (aliases
 * included, anchors not) for the first 1024 levels; deeper values have 0.
 * `reserved` is always 0. Every text is copied into the arena and followed
 * there by a NUL; records without a text (and empty texts) have offset 0
 * and length 0. JSON text whose first byte is '[' or '{' is read under the
 * core schema whatever `schema` says. */

/* Flattens every document of a YAML or JSON text (UTF-8, or UTF-16/32
 * with a byte order mark) into value records. `text` may be NULL only with
 * `len` 0. `schema` 1 selects the YAML 1.1 compatibility schema; any other
 * value the YAML 1.2 core schema. On success writes the record array, its
 * count, the arena and its length (the arena always holds at least one
 * byte; an empty text gives 0 records) and returns 0; release both with
 * tandrel_value_free. Otherwise the four outputs are NULL / 0 and the
 * result is TANDREL_ERR_SYNTAX (1: ill-formed encoding or a parse error;
 * tandrel_last_error says where), TANDREL_ERR_NOMEM (2), or
 * TANDREL_ERR_ARG (6: a NULL output pointer, or NULL text with a non-zero
 * length, and the outputs are then left untouched; or a text of 2^31 bytes
 * or more, last error "input too large (limit 2147483647 bytes)"). */
TANDREL_API int tandrel_value_drain(const char *text, uint64_t len, int schema,
                                    tandrel_value **values, uint64_t *count, char **arena,
                                    uint64_t *arena_len);

/* Releases what tandrel_value_drain handed out. NULLs are ignored. */
TANDREL_API void tandrel_value_free(tandrel_value *values, char *arena);

/* The records of tandrel_value_drain as parallel columns, 80 bytes. The
 * seven arrays share one block of 20 * count bytes in the order below (all
 * NULL when count is 0); the arena is separate and never NULL after a
 * successful drain. */
typedef struct tandrel_value_columns {
  uint64_t count;      /* number of values */
  uint64_t arena_len;  /* bytes used in the arena */
  int64_t *payloads;   /* int: the integer; float: the double's bits */
  uint32_t *text_offs; /* text offsets in the arena */
  uint32_t *text_lens; /* text lengths */
  uint8_t *kinds;      /* TANDREL_VALUE_* */
  uint8_t *tag_ids;    /* TANDREL_TAG_* */
  uint8_t *is_keys;
  uint8_t *auxes;
  char *arena; /* the texts, each followed by a NUL */
} tandrel_value_columns;

TANDREL_STATIC_ASSERT(sizeof(tandrel_value_columns) == 80, "tandrel_value_columns layout");

/* tandrel_value_drain into columns. `columns` (not NULL) is zeroed first.
 * Statuses as for tandrel_value_drain (6 for a NULL `columns`, NULL text
 * with a non-zero length, or a text of 2^31 bytes or more). Release with
 * tandrel_value_free_columns. */
TANDREL_API int tandrel_value_drain_columns(const char *text, uint64_t len, int schema,
                                            tandrel_value_columns *columns);

/* Releases the column block and the arena and zeroes the record. NULL is
 * ignored. */
TANDREL_API void tandrel_value_free_columns(tandrel_value_columns *columns);

/* ------------------------------------------------------------------------
 * Visitors: one callback per value, in document order.
 *
 * Every slot may be NULL (those values are passed over). Each callback gets
 * the caller's `user` pointer first and returns 0 to go on, anything else
 * to stop the walk (the entry point then returns TANDREL_ERR_ABORTED, 8).
 * Texts are valid only during the call and are not NUL-terminated unless
 * the entry point says so. Scalars are converted as for the value records:
 * int texts that do not fit 64 bits, timestamps and everything else not
 * null, bool, int or float come as strings.
 * ------------------------------------------------------------------------ */

typedef struct tdr_visitor {
  int (*on_null)(void *user);
  int (*on_bool)(void *user, int value);
  int (*on_int)(void *user, int64_t value);
  int (*on_float)(void *user, double value);
  int (*on_string)(void *user, const char *text, uint32_t len);
  int (*on_seq_start)(void *user);
  int (*on_seq_end)(void *user);
  int (*on_map_start)(void *user);
  int (*on_map_end)(void *user);
  /* A string key of a mapping; when NULL keys go to on_string (or to the
   * slot of their kind). */
  int (*on_key)(void *user, const char *text, uint32_t len);
  int (*on_document)(void *user); /* a document begins (tandrel_visit) */
  int (*on_anchor)(void *user, const char *name, uint32_t len); /* the next
                                           value carries this anchor */
  int (*on_alias)(void *user, const char *name, uint32_t len);
} tdr_visitor;

TANDREL_STATIC_ASSERT(sizeof(tdr_visitor) == 13 * sizeof(void *), "tdr_visitor layout");

/* Visits every document of a YAML or JSON text, read as tandrel_value_drain
 * reads it (`schema` 1: the compatibility schema). The whole text is read
 * before the first call, so a text that fails calls nothing. Keys that are
 * strings (or timestamps) go to on_key when it is set; keys of other kinds
 * (an int key such as 7) go to their own slot. Texts are NUL-terminated.
 * Returns 0; 1 for a rejected text; 2 out of memory; 6 for a NULL visitor,
 * NULL text with a non-zero length or a text of 2^31 bytes or more; 8 when
 * a callback stopped. */
TANDREL_API int tandrel_visit(const char *text, uint64_t len, int schema,
                              const tdr_visitor *visitor, void *user);

/* Visits one strict JSON text while parsing it, without building anything
 * (escaped strings are decoded into a scratch buffer; nothing else is
 * allocated). Whitespace is TAB, LF, CR and space; at most 1000 containers
 * may be open. Integers that fit 64 bits go to on_int, other numbers to
 * on_float (integers beyond 64 bits as the nearest double). Object keys go
 * to on_key, or to on_string when it is NULL. Texts point into `text` or
 * into the scratch buffer and are not NUL-terminated. Returns 0 for exactly
 * one value with only whitespace after it; 1 for a syntax error, ill-formed
 * UTF-8, an empty text or bytes after the value (calls already made stand);
 * 2 out of memory; 6 for a NULL visitor or NULL text with a non-zero
 * length; 8 when a callback stopped. */
TANDREL_API int tandrel_visit_json(const char *text, uint64_t len, const tdr_visitor *visitor,
                                   void *user);

/* Visits the subtree of a node of a document (its tree is built if it has
 * not been yet). Documents are not announced; a node's anchor is announced
 * before it, and an alias is reported by name, never followed. Every scalar
 * key goes to on_key when it is set. Texts point into the document and are
 * not NUL-terminated. Returns 0; 2 when the tree cannot be built; 6 for a
 * NULL or invalid node or a NULL visitor; 8 when a callback stopped. */
TANDREL_API int tandrel_visit_node(const tandrel_node *node, const tdr_visitor *visitor,
                                   void *user);

/* ==== END values and visitors ==== */


/* ==== BEGIN marshal ==== */
/* ------------------------------------------------------------------------
 * Ruby Marshal output
 *
 * Writes YAML or JSON data in the Ruby Marshal 4.8 format, so that a Ruby
 * program turns a whole document into objects with one Marshal.load. What
 * the values become follows Ruby's own YAML reading: null -> nil, booleans
 * -> true/false (a one-letter y/n stays a string), integers -> Integer
 * (any size), floats -> Float, strings -> UTF-8 String, plain :name ->
 * Symbol, sequences -> Array, mappings -> Hash, aliases -> the same object
 * as their anchor (two aliases of one anchor load as one object). Under the
 * compatibility schema a plain float without '.' or with an unsigned
 * exponent (1e5, 6.02e23) stays a string, as YAML 1.1 has it.
 *
 * What Marshal cannot say faithfully is refused with TANDREL_ERR_UNSUPPORTED
 * (7) and a last-error message that says to fall back to the value walk
 * (tandrel_value_drain or tandrel_visit): merge keys (<<, quoted or not),
 * timestamps, binary strings, tags outside the core set, integers of more
 * than 1299 characters, aliases without an anchor before them.
 * ------------------------------------------------------------------------ */

/* Marshals the documents of a text read as tandrel_value_drain reads it
 * (`schema` 1: the YAML 1.1 compatibility schema). `mode` 0: an Array of
 * every document's root (a text without documents gives [nil]); 1: the
 * first document's root only (nil when there is none). On success writes
 * the bytes and their length and returns 0; release the bytes with
 * tandrel_marshal_free. Otherwise *out is NULL and the result is 1 (the text
 * was rejected; tandrel_last_error says why), 2 (out of memory), 6 (NULL
 * `out` or `out_len`, NULL text with a non-zero length, or a mode other
 * than 0 and 1, and the outputs are then untouched; or a text of 2^31
 * bytes or more), 7 (not expressible, see above) or 8 (internal
 * inconsistency). */
TANDREL_API int tandrel_marshal(const char *text, uint64_t len, int schema, int mode,
                                uint8_t **out, uint64_t *out_len);

/* Marshals the subtree of a node of a document, under the schema the
 * document was parsed with. Statuses as for tandrel_marshal; 6 also for an
 * invalid node; 7 also when the node or any node below it has an explicit
 * tag, or an alias refers to an anchor outside the subtree. */
TANDREL_API int tandrel_marshal_node(const tandrel_node *node, uint8_t **out,
                                     uint64_t *out_len);

/* Releases bytes from tandrel_marshal or tandrel_marshal_node. NULL is
 * ignored. */
TANDREL_API void tandrel_marshal_free(uint8_t *bytes);
/* ==== END marshal ==== */


/* ==== BEGIN cbor ==== */
/* ------------------------------------------------------------------------
 * CBOR (RFC 8949 data items, RFC 8742 sequences)
 *
 * Decoding reports each data item to a table of callbacks (tdr_cbor_sink),
 * or builds a document. What each CBOR type becomes in a document:
 *
 *   unsigned / negative integer  plain scalar, int, decimal text ("-5").
 *                     Integers outside the signed 64-bit range (below
 *                     -2^63 or above 2^63 - 1) become the nearest double,
 *                     as floats: 18446744073709551615 reads as the float
 *                     1.8446744073709552e+19 and cannot come back exactly.
 *   half/single/double float  plain scalar, float, the shortest text that
 *                     reads back as the same double ("1.5", "1.0e+16");
 *                     NaN, infinity and its negative as .nan, .inf, -.inf.
 *                     A NaN's payload and sign are not kept.
 *   text string       double-quoted scalar, str. A definite string is
 *                     referenced in the input, an indefinite one copied.
 *   byte string       scalar tagged tag:yaml.org,2002:binary (tag id
 *                     binary) whose text is the bytes in base64, which
 *                     YAML writes as !!binary and reads back as the same.
 *   false, true       plain scalar, bool; null: plain scalar, null.
 *   undefined, simple(N)  plain scalar of type str with that text; the
 *                     encoder turns untagged plain texts of these forms
 *                     back into simple values, so under semantic tags they
 *                     come back as text strings (with the tags).
 *   array, map        flow sequence, flow mapping.
 *   semantic tags     the node's tag: the decimal tag numbers, outermost
 *                     first, one space apart ("1", "55799 1"); YAML writes
 *                     them verbatim (!<55799%201>). A byte string with
 *                     semantic tags keeps the numeric tag, so on the YAML
 *                     road it comes back as a string tagged with numbers:
 *                     only the CBOR road keeps it a byte string.
 *   map keys          text strings as strings; float keys as floats; every
 *                     other key becomes a double-quoted string holding a
 *                     diagnostic text: integers in decimal ("1", "-1"),
 *                     byte strings as h'0102' (all bytes in lower-case
 *                     hex), false, true, null, undefined, simple(N).
 *                     Encoded again, such keys are text strings. Arrays
 *                     and maps as keys are refused ("structure as map
 *                     key"), as are all non-text keys in strict mode.
 *
 * Strict mode (strict = 1) additionally refuses arguments that a shorter
 * head could carry, indefinite-length map keys and keys that are not text
 * strings (or simple values); it does not check the other rules of
 * deterministic encoding (preferred floats, definite lengths, key order).
 *
 * Nesting is limited to 1000 open arrays and maps; decoding is iterative
 * and keeps about 16 KiB of state on the caller's stack.
 * ------------------------------------------------------------------------ */

/* The callbacks of tdr_cbor_decode_gen. Every callback returns non-zero to
 * go on and 0 to stop the decoding (status TANDREL_ERR_NOMEM, 2). `tags`
 * and `tags_len` give the item's semantic-tag chain: the decimal tag
 * numbers, outermost first, separated by one space ("1 1001"), not
 * NUL-terminated; NULL and 0 when the item has none. `is_key` is 1 for a
 * map key. No field may be NULL. */
typedef struct tdr_cbor_sink {
  void *ctx; /* handed back as the first argument of every callback */
  /* false, true (tag_id 3), null (4), undefined and simple(N) (0), and the
   * diagnostic text of a non-text map key (tag_id 0, is_key 1). */
  int (*on_text)(void *ctx, const char *text, uint32_t len, uint8_t tag_id, int is_key,
                 const char *tags, uint32_t tags_len);
  /* An integer in the signed 64-bit range: magnitude, negated when
   * `negative` is 1 (so -2^63 has magnitude 2^63). `reserved` is 0. */
  int (*on_int)(void *ctx, int negative, uint64_t magnitude, int reserved, const char *tags,
                uint32_t tags_len);
  /* A float of any width, or an integer outside the signed 64-bit range
   * rounded to the nearest double. */
  int (*on_float)(void *ctx, int is_key, const char *tags, uint32_t tags_len, double value);
  /* A text string (well-formed UTF-8). `in_input` 1: `data` points into the
   * caller's input and stays valid with it; 0: into a decoder buffer valid
   * only during the call (indefinite-length strings). */
  int (*on_string)(void *ctx, const char *data, uint32_t len, int in_input, int is_key,
                   const char *tags, uint32_t tags_len);
  /* A byte string, `in_input` as for on_string. `reserved` is 0. */
  int (*on_bytes)(void *ctx, const char *data, uint32_t len, int in_input, int reserved,
                  const char *tags, uint32_t tags_len);
  /* Start of an array (is_map 0) or map (1). `children` is the number of
   * items that follow (twice the pair count for a map), or UINT64_MAX for
   * an indefinite length. */
  int (*on_open)(void *ctx, int is_map, uint64_t children, const char *tags,
                 uint32_t tags_len);
  /* End of the innermost open array or map. */
  int (*on_close)(void *ctx, int is_map);
} tdr_cbor_sink;

/* Decodes one CBOR data item from data[0 .. len), reporting it to `sink` in
 * input order. A non-zero `strict` selects strict mode. With `out_end` NULL
 * the item must fill the input exactly; otherwise trailing bytes are
 * allowed and the offset just past the item is written to *out_end.
 * Returns 0, or: 1 malformed input, 2 a callback returned 0 or memory ran
 * out, 3 more than 1000 nested arrays and maps, 4 ill-formed UTF-8 in a
 * text string, 6 a NULL sink or NULL data with a non-zero length. Statuses
 * 1, 3 and 4 set the last error ("... at byte N", kind 1, the byte offset
 * in the record). Never reads at or past `len`; after a failure no further
 * callback is made (containers left open are not closed). */
TANDREL_API int tdr_cbor_decode_gen(const uint8_t *data, uint64_t len, int strict,
                                    uint64_t *out_end, const tdr_cbor_sink *sink);

/* Internal document store (opaque here). */
struct tdr_dom;

/* Decodes one data item into `dom`, a document store whose input has been
 * set to `data` and `len` (so definite text strings are referenced in
 * place), as tdr_cbor_decode_gen does with the document sink; the item
 * becomes the store's next root. Returns tdr_cbor_decode_gen's status;
 * 2 also when the store cannot grow, and 6 for a NULL `dom`. */
TANDREL_API int tdr_cbor_decode_dom_sink(struct tdr_dom *dom, const uint8_t *data,
                                         uint64_t len, int strict, uint64_t *out_end);

/* Decodes one CBOR data item that fills data[0 .. len) into a document with
 * one root. `strict` must be 0 or 1 (see above). Returns the document
 * (release with tandrel_document_free) and status 0 through `out_status`
 * (may be NULL), or NULL with the status of tdr_cbor_decode_gen (2 also when
 * memory ran out; 6 for NULL data with a non-zero length or another
 * `strict`). The document refers to `data`: keep it alive and unchanged
 * until the document is freed. */
TANDREL_API tandrel_document *tandrel_cbor_decode(const uint8_t *data, uint64_t len,
                                                  int strict, int *out_status);

/* Receives item `index` (0-based) of a CBOR sequence as a new document,
 * which it owns from then on. Return 0 for the next item, anything else to
 * stop. */
typedef int (*tandrel_cbor_item_fn)(void *user, tandrel_document *doc, uint64_t index);

/* Decodes a CBOR sequence (RFC 8742: data items one after another, possibly
 * none) into one document per item, handed to `fn` in order. Returns the
 * number of items for which `fn` returned 0. Status through `out_status`
 * (may be NULL): 0 when every item was decoded or `fn` stopped (an empty
 * input included); 1 when an item is not well-formed (depth and UTF-8
 * failures included), with the last error "CBOR sequence item N at byte M
 * is not well-formed"; 2 when memory ran out; 6 for NULL data with a
 * non-zero length, a NULL `fn` or `strict` other than 0 and 1. Documents
 * refer to `data` as in tandrel_cbor_decode. */
TANDREL_API uint64_t tandrel_cbor_decode_sequence(const uint8_t *data, uint64_t len,
                                                  int strict, tandrel_cbor_item_fn fn,
                                                  void *user, int *out_status);

/* Encoder flag: order every map's pairs by the bytes of their encoded keys
 * (shorter first, then bytewise; RFC 8949 core deterministic order), keys
 * that encode alike in document order. */
#define TANDREL_CBOR_SORT_KEYS 2
/* Encoder flag: encode every root of the document (every document of a
 * YAML stream), one item after another (a CBOR sequence), instead of only
 * the first. Other flag bits are ignored. */
#define TANDREL_CBOR_ALL_ROOTS 4

/* Encoding writes the first root of a document as one data item in
 * preferred serialisation: definite lengths, shortest heads, and each float
 * as the shortest of half, single and double that holds it exactly. Nodes:
 *   sequence, mapping    array, map (a mapping's pairs in order; duplicate
 *                        keys are kept);
 *   bool                 true when the text is y, yes, on or true in any
 *                        letter case, else false; null: null;
 *   int                  the integer (any form the document's schema reads:
 *                        0x1F, 0o17, 1_000, ...); integers beyond the
 *                        signed 64-bit range as the nearest float;
 *   float                the float (.inf, -.inf, .nan, NaN, Infinity, ...);
 *   binary (!!binary)    a byte string holding the decoded base64;
 *   any other scalar     a text string when its text is well-formed UTF-8,
 *                        else a byte string; an untagged plain text
 *                        `undefined` or `simple(N)` (N 0..23 or 32..255)
 *                        is that simple value.
 * Tags: a tag text of one to 16 decimal numbers (each below 2^64) separated
 * by single spaces becomes those semantic tags; the YAML core tags
 * (tag:yaml.org,2002: str, int, float, bool, null, binary, seq, map) only
 * fix the type. Aliases, other tags and texts that do not convert as
 * their type cannot be encoded (status 7). */

/* Encodes the first root of `doc` (every root with TANDREL_CBOR_ALL_ROOTS)
 * into buf[0 .. size); `flags` is TANDREL_CBOR_* bits or 0. Returns the
 * encoded size; the bytes are written only when `buf` is not NULL and
 * `size` is at least that size (so a first call with NULL measures; a
 * failure in the writing pass may leave buf partly written). Returns 0 on
 * failure, with the last error "cbor encode failed (status N)": 2 out of
 * memory or the document's nodes cannot be built, 6 a NULL `doc` or no
 * root, 7 a node cannot be encoded, 8 the two passes disagreed. */
TANDREL_API uint64_t tandrel_cbor_encode_into(tandrel_document *doc, int flags, uint8_t *buf,
                                              uint64_t size);

/* Encodes `doc` as tandrel_cbor_encode_into does into a new buffer of
 * exactly the encoded size, released by the caller
 * with tandrel_free; its size goes to *out_size when `out_size` is not
 * NULL. NULL on failure (last error as for tandrel_cbor_encode_into, or
 * "cbor encode: out of memory"). */
TANDREL_API uint8_t *tandrel_cbor_encode(tandrel_document *doc, int flags, uint64_t *out_size);

/* Encodes the first root of each of docs[0 .. count) one after another (a
 * CBOR sequence) into buf[0 .. size). Returns the total size, written only
 * when `buf` is not NULL and `size` is at least that total; 0 for count 0
 * (the last error untouched), and on failure: `docs` NULL with a non-zero
 * count ("cbor encode failed (status 6)"), or an entry that is NULL or
 * fails ("cbor encode failed at sequence item I (status N)", N as for
 * tandrel_cbor_encode_into, 6 for a NULL entry). */
TANDREL_API uint64_t tandrel_cbor_encode_sequence_into(tandrel_document *const *docs,
                                                       uint64_t count, int flags, uint8_t *buf,
                                                       uint64_t size);

/* tandrel_cbor_encode_sequence_into into a new buffer (release with
 * tandrel_free), its size through `out_size` (may be NULL). NULL on the
 * failures above, for count 0 ("cbor encode failed (status 6)") and when
 * memory ran out ("cbor encode: out of memory"). */
TANDREL_API uint8_t *tandrel_cbor_encode_sequence(tandrel_document *const *docs,
                                                  uint64_t count, int flags,
                                                  uint64_t *out_size);
/* ==== END cbor ==== */


/* ==== BEGIN mutation ==== */
/* ------------------------------------------------------------------------
 * Building and changing documents
 *
 * A document made by tandrel_document_new, or any parsed document, can be
 * filled and changed: make nodes, hang them under collections or make them
 * document roots, replace and remove children, set anchors and tags. New
 * nodes are free (they hang nowhere) until they are attached; a node can be
 * attached at one place only, and a removed or replaced child becomes free
 * again and may be attached elsewhere. Nodes are never freed one by one:
 * they live as long as the document.
 *
 * What is refused, so that the tree stays a tree and writes as YAML that
 * parses back: attaching a node that is already attached, attaching a node
 * under itself or under one of its own descendants, the same node as key
 * and value, nesting of more than 1000 collections (the limit of every
 * parser here), a second pair with the same scalar key text, anchor names
 * and tags that would read back differently, and anchors or tags on
 * aliases. An alias is written as `*name` and must come after its target's
 * `&name` in the same document: tandrel_serialize and the other writers
 * fail (last error: "alias *name names no anchor written before it") on a
 * document where a mutation broke that.
 *
 * Keys are matched as tandrel_node_map_get matches them: scalar keys with
 * exactly the given bytes; alias and collection keys never match.
 *
 * Thread safety: no function of this section takes a lock. None may run
 * at the same time as any other use of the same document, reads included
 * (readers keep caches that a mutation updates). Mutations that add text
 * may move the document's string storage: text pointers obtained earlier
 * from tandrel_node_value, _tag and _anchor may then dangle; handles stay
 * valid.
 *
 * Costs: adding and removing a pair keep the mapping's key index, so
 * building or emptying a mapping of n keys (with the equal-key check of
 * every add) is linear; removing a pair and tandrel_node_seq_set / _seq_del
 * also walk the list to the child's place. Attaching a node walks its
 * subtree once (to check it and to set its depths).
 *
 * Status results are the TANDREL_ERR_* codes; unless a function says
 * otherwise, 6 (TANDREL_ERR_ARG) means NULL handles or handles of two
 * documents. The mutation functions do not write the last-error record.
 * ------------------------------------------------------------------------ */

/* A new free empty mapping (block layout, tag id map) of `doc`, or NULL
 * for a NULL document or when memory ran out. A parsed document builds its
 * node tree first. */
TANDREL_API tandrel_node *tandrel_node_new_mapping(tandrel_document *doc);

/* A new free empty sequence (block layout, tag id seq); NULL as above. */
TANDREL_API tandrel_node *tandrel_node_new_sequence(tandrel_document *doc);

/* A new free scalar holding a copy of text[0 .. len) in `style` (a
 * TANDREL_STYLE_* from PLAIN 1 to FOLDED 5; the writers keep it where the
 * text allows). A plain scalar's tag id is its resolution under the YAML 1.2
 * core schema ("12" int, "true" bool, "~" null), whatever schema the
 * document was read with; other styles are str. `text` may be NULL only
 * when `len` is 0 and may point into this document's own texts; it must be
 * well-formed UTF-8 (any character, control characters included: the
 * writers escape them). NULL for a NULL document, a style outside 1..5,
 * ill-formed UTF-8, or when memory ran out. */
TANDREL_API tandrel_node *tandrel_node_new_scalar(tandrel_document *doc, const char *text,
                                                  uint64_t len, int style);

/* A new free alias `*name` of `target` (a node of `doc` that is not itself
 * an alias). When the target has no anchor it gets `name` as its anchor;
 * when it has another one, the call fails (an alias names its target's
 * anchor). NULL when `doc`, `target` or `name` is NULL, the target belongs
 * to another document, the name is not a valid anchor name (1 or more
 * printable characters, no white space, none of []{},), or memory ran out. */
TANDREL_API tandrel_node *tandrel_node_new_alias(tandrel_document *doc, tandrel_node *target,
                                                 const char *name, uint32_t len);

/* Appends the pair (new plain scalar key[0 .. len), `value`) to mapping
 * `map`. `value` must be a free node. Returns:
 *   0  added;
 *   1  a scalar key with these bytes exists, the key is not well-formed
 *      UTF-8, or `value` is attached, is `map` itself or holds `map` in its
 *      subtree;
 *   2  `map` is not a mapping, or memory ran out;
 *   3  `value` would nest more than 1000 collections;
 *   6  NULL `map`, `key` or `value`, or handles of two documents. */
TANDREL_API int tandrel_node_map_add(tandrel_node *map, const char *key, uint64_t len,
                                     tandrel_node *value);

/* Like tandrel_node_map_add, but when a scalar key with these bytes exists,
 * its value is replaced by `value` (the old value becomes free). Setting
 * the value a key already has returns 0 and changes nothing. Results as
 * for tandrel_node_map_add; 1 is only for a `value` that cannot be
 * attached, and 2 also for a key that has lost its value. */
TANDREL_API int tandrel_node_map_set(tandrel_node *map, const char *key, uint64_t len,
                                     tandrel_node *value);

/* Appends the pair (`key`, `value`) of existing free nodes to `map`; the
 * key may be any kind of node. Returns 0 added; 1 a scalar key with the
 * key's bytes exists, `key` == `value`, or either cannot be attached (as
 * for tandrel_node_map_add); 2 `map` is not a mapping or memory ran out;
 * 3 too deep; 6 NULL handles or handles of two documents. */
TANDREL_API int tandrel_node_map_add_node(tandrel_node *map, tandrel_node *key,
                                          tandrel_node *value);

/* Removes the pair whose scalar key has the bytes key[0 .. len); its key
 * and value become free. Returns 0 removed; 1 when `map` is not a mapping
 * or no such key exists; 6 for a NULL `map` or `key`. */
TANDREL_API int tandrel_node_map_del(tandrel_node *map, const char *key, uint64_t len);

/* Appends the free node `item` to sequence `seq`. Returns 0 appended; 1
 * `item` is attached, is `seq` or holds `seq` in its subtree; 2 `seq` is
 * not a sequence or memory ran out; 3 too deep; 6 NULL handles or handles
 * of two documents. */
TANDREL_API int tandrel_node_seq_add(tandrel_node *seq, tandrel_node *item);

/* Replaces item `index` (0-based) of `seq` by the free node `item`; the old
 * item becomes free. Replacing an item by itself returns 0. Results as for
 * tandrel_node_seq_add; 2 also when `index` >= the item count. */
TANDREL_API int tandrel_node_seq_set(tandrel_node *seq, uint32_t index, tandrel_node *item);

/* Removes item `index` of `seq`, which becomes free. Returns 0 removed; 1
 * when `seq` is not a sequence or `index` >= its item count; 6 for NULL. */
TANDREL_API int tandrel_node_seq_del(tandrel_node *seq, uint32_t index);

/* Sets the node's anchor to a copy of name[0 .. len) (a valid anchor name,
 * see tandrel_node_new_alias); `len` 0 removes the anchor. Returns 0 set;
 * 1 an invalid name, or the node is an alias; 2 memory ran out; 6 NULL
 * node or name. Aliases that named the old anchor no longer serialise. */
TANDREL_API int tandrel_node_set_anchor(tandrel_node *node, const char *name, uint32_t len);

/* Sets the node's tag to a copy of tag[0 .. len), as tandrel_node_tag
 * reports tags ("tag:yaml.org,2002:str", "!local"); `len` 0 removes it.
 * The tag id (tandrel_node_tag_id) is not changed. The text must be
 * printable UTF-8 without control characters (the writers escape the rest).
 * Returns 0 set; 1 an invalid text, or the node is an alias; 2 memory ran
 * out; 6 NULL node or tag. */
TANDREL_API int tandrel_node_set_tag(tandrel_node *node, const char *tag, uint32_t len);

/* ------------------------------------------------------------------------
 * Document roots
 * ------------------------------------------------------------------------ */

/* Appends the free node `node` as a further document root of `doc` (a
 * parsed document builds its node tree first). Returns 0 added; 1 NULL
 * `doc` or `node`, or a node of another document; 2 memory ran out; 3 the
 * node's subtree nests more than 1000 collections; 6 the node is attached
 * already (under a parent or as a root). */
TANDREL_API int tandrel_document_set_root(tandrel_document *doc, tandrel_node *node);

/* ------------------------------------------------------------------------
 * Building a tree from a table of operations
 * ------------------------------------------------------------------------ */

/* One operation of tandrel_document_build. */
typedef struct tandrel_build_op {
  uint8_t type;    /* TANDREL_BUILD_* */
  uint8_t style;   /* scalars: TANDREL_STYLE_* 0..5 (0: the writer chooses) */
  uint32_t offset; /* scalars and tags: start of the text in `data` */
  uint32_t length; /* its length in bytes */
} tandrel_build_op;

TANDREL_STATIC_ASSERT(sizeof(tandrel_build_op) == 12, "tandrel_build_op layout");

/* Operation types. */
enum {
  TANDREL_BUILD_SCALAR = 1,   /* a scalar with the op's text and style */
  TANDREL_BUILD_SEQUENCE = 2, /* opens a sequence */
  TANDREL_BUILD_MAPPING = 3,  /* opens a mapping */
  TANDREL_BUILD_END = 4,      /* closes the innermost open collection */
  TANDREL_BUILD_TAG = 5       /* the op's text as the tag of the node made last */
};

/* Builds one tree from `count` operations in document order (a mapping's
 * children alternate key, value) over the texts in data[0 .. data_len), and
 * appends it as a further document root. Plain scalars are typed as by
 * tandrel_node_new_scalar. Returns:
 *   0  built;
 *   1  malformed operations: `count` 0, an unknown type, a text outside
 *      `data`, a scalar text that is not well-formed UTF-8, a style above
 *      5, an invalid tag, an END with nothing open, a
 *      second root, operations after the root is complete (except one TAG
 *      for the root), collections left open, a key left without its value,
 *      or a repeated scalar key;
 *   2  memory ran out;
 *   3  more than 1000 nested collections;
 *   6  NULL `doc`, NULL `ops` with `count` > 0, or NULL `data` with
 *      `data_len` > 0.
 * On failure no root is added; nodes made so far stay in the document,
 * free. */
TANDREL_API int tandrel_document_build(tandrel_document *doc, const tandrel_build_op *ops,
                                       uint64_t count, const char *data, uint64_t data_len);

/* ------------------------------------------------------------------------
 * Node paths
 * ------------------------------------------------------------------------ */

/* A new handle on the node at `path` below `node`, or NULL. A path is a
 * chain of steps: keys joined by dots and item indexes in brackets,
 * "http.port", "servers[0].name", "matrix[1][2]"; the empty path names
 * `node` itself. A key holding '.' or '[' (or an empty key) is written in
 * double quotes, with \" and \\ for a quote and a backslash inside:
 * "labels.\"app.kubernetes.io/name\"". On a sequence a key of digits is an
 * index too ("servers.0.name"). Keys match scalar keys byte for byte, as
 * tandrel_node_map_get does.
 *
 * Every step looks through aliases (an alias stands for the node it
 * names, and so does a result that is one), and mapping steps honour merge
 * keys: a key that a mapping lacks is looked up in what its plain `<<` key
 * merges in (a mapping, or each mapping of a sequence, earlier ones
 * first), as YAML's merge key type defines.
 *
 * `len` is the path's length (it need not be NUL-terminated; NULL only
 * with 0). On failure: NULL, *fail_at (when not NULL) gets the byte offset
 * of the step that could not be followed (or of the malformed byte), and
 * the thread's last error says which step failed and why ("path step
 * \"prot\" (byte 5): no such key", "... index out of range (2 items)",
 * "malformed path at byte 3: ..."). NULL without a message for an invalid
 * `node` or memory running out. The handle lives as long as the document. */
TANDREL_API tandrel_node *tandrel_node_path(const tandrel_node *node, const char *path,
                                            uint64_t len, uint64_t *fail_at);
/* ==== END mutation ==== */


/* ==== BEGIN strict json output ==== */
/* ------------------------------------------------------------------------
 * Strict JSON output
 *
 * tandrel_serialize_json_strict and _stream write one document of a stream
 * as RFC 8259 JSON that every JSON reader accepts, or fail with a status
 * and a message: this is the function that gives strict JSON. (The
 * tandrel_serialize_json functions above are the YAML-flavoured form,
 * which falls back on YAML notation where JSON has none.) What YAML has
 * and JSON lacks is resolved, never written:
 *  - aliases are expanded: the anchored node is written again at every
 *    alias, within a budget of output bytes and nodes (an alias referring
 *    to a collection that holds it fails). The expanded node count is
 *    measured before anything is written, so an alias bomb fails at once
 *    with no output; the byte budget is checked while writing;
 *  - `<<` merge keys (a plain `<<`, or one tagged !!merge, whose value is
 *    a mapping or a sequence of mappings) are applied by the YAML 1.1
 *    rules: the mapping's own keys win, then the merged mappings in order;
 *    the merged pairs stand where the `<<` key stood;
 *  - tags give types and are not written: !!str 5 is "5", !!int "42" is
 *    42, and likewise !!float, !!bool, !!null; a text that its tag's type
 *    cannot read is written as a string; every other tag is dropped and
 *    the value written by its resolved type (a plain text by the schema,
 *    a quoted or block one as a string);
 *  - every key is a string: a scalar key (or an alias of one) by its text;
 *    a collection key fails, with the key's line and column;
 *  - numbers: a text that is a JSON number already is written as it is
 *    (-0 and 1e999 stay); other integers (hexadecimal, octal, binary, with
 *    a sign, leading zeros or separators, sexagesimal under the
 *    compatibility schema) as their exact decimal value at any size up to
 *    20000 digits; other floats (.5, +1.0, 1_000.5) in the shortest form
 *    that reads back as the same double; .inf, -.inf and .nan, which JSON
 *    cannot write, as the strings ".inf", "-.inf" and ".nan" or, by
 *    option, as a failure;
 *  - booleans and nulls as true, false and null.
 * Strings escape `"`, backslash and bytes below 0x20 (DEL, C1 controls,
 * LS, PS, U+FEFF, U+FFFE and U+FFFF as \uXXXX too). The text ends with one
 * LF. Positions in messages need the document's input text: a document
 * built through the mutation functions reports line and column 0.
 * ------------------------------------------------------------------------ */

/* What .inf, -.inf and .nan become (tandrel_json_options.nonfinite). */
enum {
  TANDREL_JSON_NONFINITE_STRING = 0, /* the strings ".inf", "-.inf", ".nan" */
  TANDREL_JSON_NONFINITE_ERROR = 1   /* TANDREL_ERR_UNSUPPORTED */
};

/* Options of the strict JSON functions. A NULL pointer means every field
 * 0: one line with ", " and ": ", merge keys applied, non-finite floats as
 * strings, the default budget. Fields past `size` are not read (their
 * defaults apply), so a record of an older, shorter layout still works. */
typedef struct tandrel_json_options {
  uint32_t size;      /* sizeof(tandrel_json_options) as the caller knows it */
  int32_t indent;     /* 1..32: one entry per line, each level indented by
                        this many spaces; 0: the whole text on one line;
                        anything else is TANDREL_ERR_ARG */
  int32_t compact;    /* one-line output only: "," and ":" without spaces */
  int32_t no_merge;   /* non-zero: `<<` is an ordinary key */
  int32_t nonfinite;  /* TANDREL_JSON_NONFINITE_* */
  uint32_t reserved;  /* 0 */
  uint64_t max_bytes; /* output budget in bytes; 0: the larger of 64 MiB
                         and 100 times the document's input */
  uint64_t max_nodes; /* nodes written, aliases expanded; 0: the larger of
                         2^24 and 100 times the document's node count */
} tandrel_json_options;

/* Writes document `index` (0-based) of `doc` as strict JSON into a new
 * NUL-terminated buffer, released by the caller with tandrel_free; the
 * length without the NUL goes to *out_len when `out_len` is not NULL.
 * `options` may be NULL. Returns NULL on failure and writes the status
 * through `status` (may be NULL; untouched on success):
 *   TANDREL_ERR_ARG          NULL document, `index` past the last
 *                            document, an indent outside 0..32 ("strict
 *                            JSON: no document (status 6)", "... no
 *                            document of that index ...", "... indent
 *                            outside 0..32 ...");
 *   TANDREL_ERR_UNSUPPORTED  a collection key, a non-finite float under
 *                            TANDREL_JSON_NONFINITE_ERROR, an alias of a
 *                            collection inside itself, an integer too
 *                            long to convert;
 *   TANDREL_ERR_ABORTED      the output budget ran out (an alias bomb);
 *   TANDREL_ERR_DEPTH        nesting past 2000 levels after expansion;
 *   TANDREL_ERR_NOMEM        memory ran out (also while the nodes were
 *                            built).
 * tandrel_last_error() says what happened and, for a node of the input,
 * at which line and column. */
TANDREL_API char *tandrel_serialize_json_strict(tandrel_document *doc, uint64_t index,
                                                const tandrel_json_options *options,
                                                uint64_t *out_len, int *status);

/* tandrel_serialize_json_strict writing to `fn` in pieces of about 64 KiB
 * through a fixed 128 KiB buffer, whatever the size of the output. Returns
 * the number of bytes handed to `fn` (never 0 on success: the text ends
 * with an LF), or 0 on failure with the status as above, or
 * TANDREL_ERR_ABORTED when `fn` returned non-zero (it is not called again;
 * last error "strict JSON: the write callback stopped the output (status
 * 8)"). A NULL `fn` is TANDREL_ERR_ARG ("strict JSON: no write callback
 * (status 6)"). Bytes handed over before a failure stay with the caller. */
TANDREL_API uint64_t tandrel_serialize_json_strict_stream(tandrel_document *doc,
                                                          uint64_t index,
                                                          const tandrel_json_options *options,
                                                          tandrel_write_fn fn, void *user,
                                                          int *status);

TANDREL_STATIC_ASSERT(sizeof(tandrel_json_options) == 40, "tandrel_json_options layout");
TANDREL_STATIC_ASSERT(offsetof(tandrel_json_options, max_bytes) == 24,
                      "tandrel_json_options layout");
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
 * Both read the text as tandrel_parse does: a byte order mark is dropped,
 * UTF-16 and UTF-32 with a mark are transcoded, and ill-formed or
 * non-printable input is refused before any event. Every stream starts with
 * TANDREL_EVENT_STREAM_START and, when the whole text parsed, ends with
 * TANDREL_EVENT_STREAM_END.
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
  uint32_t plain;    /* scalars: 1 when untagged plain or made up empty, so the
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
 * The text is read as tandrel_parse reads it: a byte order mark is dropped,
 * UTF-16 and UTF-32 with a mark are transcoded (event texts then point into
 * the converted copy), and ill-formed or non-printable input is refused
 * before any event is delivered.
 * Returns 0 when the whole text parsed; 1 when the text was rejected (the
 * thread's last error says where and why) or the callback stopped the
 * parse (the last error is then untouched); 2 when memory ran out (also
 * recorded as the last error); TANDREL_ERR_ENCODING (4) when the encoding
 * was refused (no event was delivered; the last error gives the byte
 * offset); TANDREL_ERR_ARG (6) when text is NULL with a non-zero length or
 * callback is NULL. */
TANDREL_API int tandrel_push_parse(const char *text, uint64_t len,
                                   int (*callback)(void *user, const tandrel_event *event),
                                   void *user);

/* An opaque pull parser: the complete, recorded event stream of one text and
 * a read position. Owns copies of every text it hands out, so the caller's
 * text may be freed as soon as tandrel_pull_new returns. Release with
 * tandrel_pull_free. Use from one thread at a time. */
typedef struct tandrel_pull tandrel_pull;

/* Parses `text` (`len` bytes; NULL is allowed when len is 0) and records
 * its events, reading the text as tandrel_parse does (byte order mark,
 * UTF-16/32, validation). A text with an error still gives a pull object:
 * it hands out the events before the error (none for a refused encoding),
 * and tandrel_pull_status says what happened.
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
TANDREL_API uint64_t tandrel_pull_next_batch(tandrel_pull *pull, tandrel_event *out,
                                             uint64_t max);

/* How the parse went: 0 the whole text parsed; 1 the text was rejected;
 * 2 memory ran out while recording (the events recorded until then are
 * handed out); 4 (TANDREL_ERR_ENCODING) the encoding was refused; TANDREL_ERR_ARG (6) for a NULL pull. Writes the 1-based
 * line and column of the error (0 and 0 when there is none) through the
 * pointers that are not NULL. The thread that called tandrel_pull_new also
 * has the error in its last-error record. */
TANDREL_API int tandrel_pull_status(tandrel_pull *pull, int *line, int *column);

/* Releases the pull object and every text it handed out, at any point of
 * the stream. NULL is ignored. */
TANDREL_API void tandrel_pull_free(tandrel_pull *pull);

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
TANDREL_API int tandrel_recorder_feed(tandrel_recorder *r, const char *chunk, uint64_t len,
                                      int last);

/* The records of the latest feed, in stream order, and their number through
 * `count` when it is not NULL. Texts are at arena + offset (see
 * tandrel_recorder_arena). Valid until the next feed or
 * tandrel_recorder_free. NULL (and a count of 0) for a NULL recorder. */
TANDREL_API const tdr_rec *tandrel_recorder_records(tandrel_recorder *r, uint64_t *count);

/* The arena the latest feed's records refer to, and its used length
 * through `len` when it is not NULL. Texts are not NUL-terminated. Valid as
 * long as the records. NULL (and 0) for a NULL recorder. */
TANDREL_API const char *tandrel_recorder_arena(tandrel_recorder *r, uint64_t *len);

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
TANDREL_API tandrel_iterparse *tandrel_iterparse_new(const char *text, uint64_t len);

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
TANDREL_API int tandrel_iterparse_status(tandrel_iterparse *it, int *line, int *column);

/* Releases the iterator and its events. NULL is ignored. */
TANDREL_API void tandrel_iterparse_free(tandrel_iterparse *it);
/* ==== END recorder and iterator ==== */

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ========================================================================
 * Layout pins: these records are part of the ABI.
 * ======================================================================== */


TANDREL_STATIC_ASSERT(sizeof(tdr_span) == 16, "tdr_span layout");
TANDREL_STATIC_ASSERT(sizeof(tandrel_parse_options) == 8, "tandrel_parse_options layout");

#endif /* TANDREL_H */
