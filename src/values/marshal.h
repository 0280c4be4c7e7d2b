// Ruby Marshal 4.8 output from a value stream.
//
// The bytes are the header 04 08 and one object. What the values become:
//
//   null                     0
//   bool                     T / F   (a one-letter word such as y, read as
//                                     bool by the 1.1 schema, stays a string)
//   int, |v| < 2^30          i <long>
//   other int, and int texts l <+|-> <long: 16-bit words> <bytes, little-
//   beyond 64 bits           endian, two per word>
//   float                    f <long: length> <text: nan, inf, -inf or the
//                                     shortest round-trip digits>
//   plain :name              : <long> <bytes>, or, for a name with bytes
//                            above 0x7F, I : <long> <bytes> 06 : 06 E T so
//                            that it loads as a UTF-8 symbol
//   any other string         I " <long> <bytes> 06 : 06 E T (UTF-8); the
//                            symbol E is written once, later strings link
//                            to it: ; <long: its symbol index>
//   a repeated mapping key   @ <long>: the first key string with the same
//                            bytes (the loader stores a frozen copy of
//                            every string key, so nothing can tell)
//   sequence                 [ <long: items> items
//   mapping                  { <long: pairs> key value key value ...
//   alias                    @ <long: object index>, or the anchored value
//                            written again when it is not an object
//
// A long is 00 for 0, n + 5 for 1..122, n - 5 for -123..-1, otherwise a
// count byte c (negated for negative values) and c little-endian bytes of
// the value (of 2^(8c) - |v| for negative values).
//
// Object indexes count every string, float, big integer, array and hash in
// the order they are written, exactly as Ruby's loader enters them in its
// object table; symbols, nil, true, false and i-integers take none. An
// alias refers to its anchor's object by that index, and since the loader
// enters a container before reading its contents, an alias inside its own
// anchored container (&a [*a]) is a link to that container too.
//
// Worked example: the JSON text [1, "a"] as a whole stream (mode 0):
//   04 08  5B 06  5B 07  69 06  49 22 06 61 06 3A 06 45 54
//   header [ 1    [ 2    i 1    I " 1 a  1  : 1 E  T
//
// Output is written in one pass over the stream into a buffer that grows
// by doubling (every record's bytes are bounded by its text's length plus
// a constant, so one check per record suffices). Child counts come from
// one pre-pass, so container headers are written before their contents,
// and nothing is allocated per value.
#ifndef TANDREL_VALUES_MARSHAL_H
#define TANDREL_VALUES_MARSHAL_H

#include <cstdint>
#include <cstring>

#include "values/values.h"

// Writes the stream as Marshal bytes. `mode` 0: an array of every
// document's root; 1: the first document's root (nil when there is none);
// `node_mode`: the stream is one flattened node, written as it is. Returns
// a status (0, 2, 7 with the last error set) and, on success, the bytes
// in *out (release with std::free) and their length.
int marshal_records(const tdr_value_ctx *stream, int compat, int mode, int node_mode,
                    uint8_t **out, uint64_t *out_len);

// Writes a JSON text (first byte '[' or '{' after white space, strict
// JSON as the tape reads it) as marshal_records would write its value
// stream, from the text's tape in one pass. Returns a status (0 with the
// bytes in *out, to release with std::free; 2), or 1 when the text is not
// taken here (not such JSON, or not expressible): the value-stream road
// then handles it and reports.
int marshal_json_text(const uint8_t *text, uint64_t len, int compat, int mode, uint8_t **out,
                      uint64_t *out_len);

// The writer's output: a buffer the caller keeps large enough for what is
// written; and the loader's symbol table as the bytes so far fill it, so
// that the encoding symbol E of every string after the first is a link
// (; and its index) rather than a new symbol the loader must look up.
struct tdr_marshal_out {
  uint8_t *buf;
  uint64_t pos;
  uint64_t symbols = 0;  // symbols written
  int64_t e_symbol = -1; // index of E in the symbol table, -1 before it
  inline void byte(uint8_t b) { buf[pos++] = b; }
  inline void bytes(const void *p, uint64_t n) {
    if (n) std::memcpy(buf + pos, p, n);
    pos += n;
  }
};

// A long of more than one byte (|v| beyond the one-byte forms).
void e_long_wide(tdr_marshal_out *out, int64_t v);
// The first UTF-8 trailer: 06 : 06 E T, entering E into the symbol table.
void e_utf8_ivar_first(tdr_marshal_out *out);

// One long.
inline void e_long(tdr_marshal_out *out, int64_t v) {
  if (v > -124 && v < 123) {
    out->byte(static_cast<uint8_t>(v == 0 ? 0 : v > 0 ? v + 5 : v - 5));
    return;
  }
  e_long_wide(out, v);
}

// The trailer of a UTF-8 string or symbol: one instance variable, the
// symbol E (new the first time, a link afterwards), true.
inline void e_utf8_ivar(tdr_marshal_out *out) {
  if (out->e_symbol < 0) {
    e_utf8_ivar_first(out);
    return;
  }
  out->byte(0x06);
  out->byte(';');
  e_long(out, out->e_symbol);
  out->byte('T');
}

// A UTF-8 string object: I " <long> bytes 06 : 06 E T (or 06 ; <long> T).
inline void e_str(tdr_marshal_out *out, const uint8_t *text, uint64_t len) {
  out->byte('I');
  out->byte('"');
  e_long(out, static_cast<int64_t>(len));
  out->bytes(text, len);
  e_utf8_ivar(out);
}

// Digits an int text may have to be written as a big integer.
inline constexpr uint64_t TDR_MARSHAL_BIGNUM_MAX_TEXT = 1299;

// An int text that does not fit 64 bits, as a big integer. The forms are
// those tdr_num_i64 reads (sign; decimal, 0x, 0b, 0o, and under `compat`
// a leading 0 for octal and '_' / ',' separators). Returns 1 when written,
// 0 when the text is not such a number (nothing written), -1 when it is
// longer than TDR_MARSHAL_BIGNUM_MAX_TEXT.
int e_bignum_text(tdr_marshal_out *out, const char *text, uint64_t len, int compat);

// Under the compatibility schema, whether a plain float text is written as
// a string, as YAML 1.1 reads it (and Ruby with it): a float needs a '.'
// (1e5 is a string; sexagesimal 1:30 is a float all the same) and a signed
// exponent (6.02e23 is a string, 6.02e+23 a float).
bool e_float_text_is_string(const uint8_t *text, uint64_t len);

// Whether a string record is written as a symbol: a plain :name (its
// second byte not ':').
inline bool e_symbol_text(const tandrel_value &v, const uint8_t *arena) {
  return v.aux && v.tag_id == 0 && v.text_len >= 2 && arena[v.text_off] == ':' &&
         arena[v.text_off + 1] != ':';
}

// What writing a scalar record did.
enum : int {
  TDR_MARSHAL_IMMEDIATE = 0, // nil, true, false, an i-integer or a symbol
  TDR_MARSHAL_OBJECT = 1,    // took the next object index
  TDR_MARSHAL_TOO_BIG = -1,  // an integer text too long to convert
};
// Writes one scalar record (kinds null, bool, int, float, string).
int e_scalar(tdr_marshal_out *out, const tandrel_value &v, const uint8_t *arena, int compat);

// Hash of a text (repeated keys and anchor names are found by it), eight
// bytes at a time.
inline uint64_t tdr_marshal_text_hash(const uint8_t *p, uint32_t n) {
  uint64_t h = 0x9e3779b97f4a7c15u ^ n;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * 0xff51afd7ed558ccdu;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  uint64_t w = 0;
  for (uint32_t i = 0; i < n; i++) w |= static_cast<uint64_t>(p[i]) << (8 * i);
  h = (h ^ w) * 0xc4ceb9fe1a85ec53u;
  return h ^ (h >> 29);
}

#endif
