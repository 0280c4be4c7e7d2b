// Schemas: tag ids, scalar resolution and schema-aware number reading.
//
// Every node carries a one-byte tag id (TDR_TAG_*). A schema table gives an
// untagged plain scalar its id from its text alone; conversion of the text
// into a number is a separate step that may still fail for a text that
// resolved as int or float (a 25-digit integer resolves as int but does not
// fit in 64 bits).
//
// Two schema tables exist and are constant data:
//  - tdr_schema_core12, the YAML 1.2 core schema, the default. A null schema
//    pointer anywhere in the library means this table.
//  - tdr_schema_compat11, a YAML 1.1 compatibility schema: case-insensitive
//    null and bool words (yes/no/on/off too), timestamps, sexagesimal
//    numbers, binary and hex integers, `_` and `,` separators.
//
// Where ids come from is the caller's business: the engine calls `resolve`
// for untagged plain scalars and tdr_tag_id_of for explicit tags; the flow
// fast paths call `number` for number tokens. Both built-in resolvers look
// at the first byte before anything else and compare short words as whole
// 32-bit units; they never allocate and never fail (unknown shapes are str).
//
// Numbers: the exported tdr_num_i64 reads a leading zero as octal (012 is
// 10, 09 fails), which is the 1.1 convention. Under the core schema a
// leading zero is just a decimal digit, so code that turns a *node* into a
// number calls tdr_schema_to_i64 with the node's schema, which reads 012 as
// 12 and 09 as 9 under core and keeps tdr_num_i64's rules under compat.
#ifndef TANDREL_SCALAR_SCHEMA_H
#define TANDREL_SCALAR_SCHEMA_H

#include <cstddef>
#include <cstdint>

#include "tandrel.h"

// Tag ids. Fixed numbers: they are stored in node records and tapes, and
// returned by tandrel_node_tag_id (same values as the public TANDREL_TAG_*).
constexpr uint8_t TDR_TAG_STR = TANDREL_TAG_STR;             // 0
constexpr uint8_t TDR_TAG_INT = TANDREL_TAG_INT;             // 1
constexpr uint8_t TDR_TAG_FLOAT = TANDREL_TAG_FLOAT;         // 2
constexpr uint8_t TDR_TAG_BOOL = TANDREL_TAG_BOOL;           // 3
constexpr uint8_t TDR_TAG_NULL = TANDREL_TAG_NULL;           // 4
constexpr uint8_t TDR_TAG_TIMESTAMP = TANDREL_TAG_TIMESTAMP; // 5
constexpr uint8_t TDR_TAG_SEQ = TANDREL_TAG_SEQ;             // 6
constexpr uint8_t TDR_TAG_MAP = TANDREL_TAG_MAP;             // 7
constexpr uint8_t TDR_TAG_BINARY = TANDREL_TAG_BINARY;       // 8
constexpr uint8_t TDR_TAG_MERGE = TANDREL_TAG_MERGE;         // 9
constexpr uint8_t TDR_TAG_VALUE = TANDREL_TAG_VALUE;         // 10
constexpr uint8_t TDR_TAG_OTHER = TANDREL_TAG_OTHER;         // 11

// The name table: ids 0..10 in id order, each with its full tag URI
// ("tag:yaml.org,2002:" followed by the type word). Constant data.
struct tdr_tag_name {
  uint8_t id;
  const char *uri;
};
extern const tdr_tag_name tdr_tag_names[11];

// The common prefix of every URI above, and its length (18).
constexpr const char *TDR_TAG_PREFIX = "tag:yaml.org,2002:";
constexpr size_t TDR_TAG_PREFIX_LEN = 18;

// Id of an explicit tag text, as the engine delivers it (shorthands already
// expanded): the full URI of one of ids 0..10 gives that id; the local tag
// "!binary" gives binary when `compat11` is non-zero and 11 otherwise; the
// non-specific tag "!" gives str (a "!"-tagged scalar is a string); every
// other text, the empty one included, gives 11.
uint8_t tdr_tag_id_of(const char *tag, size_t length, int compat11);

// The schema table. Fields in this order:
//  resolve(user, text, length): tag id of an untagged plain scalar. `text`
//    need not be NUL-terminated and may be null when `length` is 0.
//  number(user, has_fraction_or_exponent): tag id of a number token already
//    known to be numeric; may be null, in which case callers use float for a
//    token with a fraction or exponent and int otherwise.
//  user: handed back to both; null in the built-in tables, which ignore it.
struct tdr_schema {
  uint8_t (*resolve)(void *user, const char *text, size_t length);
  uint8_t (*number)(void *user, int has_fraction_or_exponent);
  void *user;
};

// {tdr_core12_resolve, tdr_core12_number, null}
extern const tdr_schema tdr_schema_core12;
// {tdr_compat11_resolve, null, null}
extern const tdr_schema tdr_schema_compat11;

// The resolvers behind the two tables; `user` is ignored.
uint8_t tdr_core12_resolve(void *user, const char *text, size_t length);
uint8_t tdr_core12_number(void *user, int has_fraction_or_exponent);
uint8_t tdr_compat11_resolve(void *user, const char *text, size_t length);

// True when `schema` is the compatibility table; null and every other table
// follow the core schema's number rules.
inline bool tdr_schema_is_compat11(const tdr_schema *schema) {
  return schema == &tdr_schema_compat11;
}

// The two slots with the table's defaults applied: a null schema is the
// core table, and a null number slot gives float for a number token with a
// fraction or exponent and int otherwise.
inline uint8_t tdr_schema_resolve(const tdr_schema *schema, const char *text, size_t length) {
  if (!schema) schema = &tdr_schema_core12;
  return schema->resolve(schema->user, text, length);
}
inline uint8_t tdr_schema_number(const tdr_schema *schema, int has_fraction_or_exponent) {
  if (schema && schema->number) return schema->number(schema->user, has_fraction_or_exponent);
  return has_fraction_or_exponent ? TDR_TAG_FLOAT : TDR_TAG_INT;
}

// Schema-aware integer reading, for code that turns a node resolved (or
// tagged) as int into a number. Under the compatibility schema this is
// exactly tdr_num_i64. Under the core schema (null included) a leading zero
// does not select octal: "012" is 12, "09" is 9, "-007" is -7; the prefixed
// forms 0x, 0o and 0b, separators and sexagesimal read as in tdr_num_i64.
// Returns 0 with the value written, or 1 with `out` untouched.
int tdr_schema_to_i64(const tdr_schema *schema, const char *text, uint32_t length,
                      int64_t *out);

// Schema-aware float reading: both schemas read floats with tdr_num_f64
// (a leading zero is decimal there already). Kept as its own name so that
// node readers treat ints and floats alike.
inline int tdr_schema_to_f64(const tdr_schema *, const char *text, uint32_t length,
                             double *out) {
  return tdr_num_f64(text, length, out);
}

#endif
