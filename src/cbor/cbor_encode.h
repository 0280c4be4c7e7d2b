// The CBOR encoder: document nodes to one data item in preferred
// serialisation (RFC 8949 section 4.1).
//
// Into a caller's buffer, two passes over the tree: cbor_size_item
// measures, cbor_write_item writes into a buffer of exactly that size; both
// read the same records and make the same choices (cbor_scalar_of decides
// every scalar), so the sizes agree unless the store changed in between,
// which cbor_run reports. Into a new block, converting every number twice
// would be the main cost, so cbor_run_alloc writes once: into a block of a
// first guess at the size that grows when a node finds too little room
// (or, with sorted keys, whose pairs move inside the block, into a block
// sized by a cheap upper bound), and shrinks it to the exact size.
//
// Sorted keys (TANDREL_CBOR_SORT_KEYS) change the order of a map's pairs,
// never their size, so only the writing pass knows about them: it writes
// a map's pairs in document order, then orders them by the bytes of their
// encoded keys (a stable merge sort over the pair records) and moves the
// pair bytes into place through one copy of the map's body. Every map is
// sorted where it is written, nested maps before the map that holds them,
// so no record has to be found again later.
#ifndef TANDREL_CBOR_CBOR_ENCODE_H
#define TANDREL_CBOR_CBOR_ENCODE_H

#include <cstdint>

#include "dom/dom_store.h"

// What a scalar node becomes.
enum : uint8_t {
  CBOR_SC_HEAD,   // major type `major` with argument `arg` and no content
  CBOR_SC_HALF,   // 0xF9 and the 16 bits in `arg`
  CBOR_SC_SINGLE, // 0xFA and 32 bits
  CBOR_SC_DOUBLE, // 0xFB and 64 bits
  CBOR_SC_STRING, // major type `major` (2 or 3), the bytes data[0 .. len)
  CBOR_SC_BASE64, // a byte string of `arg` bytes decoded from data[0 .. len)
};

struct cbor_scalar {
  uint8_t kind;
  uint8_t major;
  uint64_t arg;
  const uint8_t *data;
  uint64_t len;
};

// Decides the encoding of a scalar node (its tags aside). 0, or
// TANDREL_ERR_UNSUPPORTED when its text does not convert as its type.
int cbor_scalar_of(const tdr_dom *store, const tdr_dom_node &node, cbor_scalar *out);

// The simple value a text names: `undefined` (23) or simple(N) with N of
// one to three digits in 0..23 or 32..255; -1 for anything else.
int cbor_simple_of(const uint8_t *text, uint64_t len);

// IEEE 754 binary16 bits of x, rounded half to even: NaN gives 0x7E00,
// magnitudes that round above the largest half give infinity, those below
// half the smallest subnormal give a zero; the sign is kept otherwise.
uint16_t cbor_d2h(double x);

// The semantic-tag heads of a tag text: writes them to out (null: only
// measures) and returns their size. A tag text is empty, one or more
// unsigned decimal numbers below 2^64 separated by single spaces, or a tag
// that only fixes the YAML type (tag:yaml.org,2002:str and the other core
// tags, `!`, and the compatibility `!binary`), which writes nothing.
// -1 for any other text.
int64_t cbor_tag_heads(const uint8_t *tag, uint64_t len, uint8_t *out);

// Size of the head of major type `major` with argument `arg`, and the head.
inline uint64_t cbor_head_size(uint64_t arg) {
  return arg < 24 ? 1 : arg < 256 ? 2 : arg < 65536 ? 3 : arg <= UINT32_MAX ? 5 : 9;
}
inline uint8_t *cbor_put_head(uint8_t *o, uint8_t major, uint64_t arg) {
  const uint8_t m = static_cast<uint8_t>(major << 5);
  if (arg < 24) {
    *o++ = static_cast<uint8_t>(m | arg);
  } else if (arg < 256) {
    *o++ = m | 24;
    *o++ = static_cast<uint8_t>(arg);
  } else if (arg < 65536) {
    *o++ = m | 25;
    *o++ = static_cast<uint8_t>(arg >> 8);
    *o++ = static_cast<uint8_t>(arg);
  } else if (arg <= UINT32_MAX) {
    *o++ = m | 26;
    for (int s = 24; s >= 0; s -= 8) *o++ = static_cast<uint8_t>(arg >> s);
  } else {
    *o++ = m | 27;
    for (int s = 56; s >= 0; s -= 8) *o++ = static_cast<uint8_t>(arg >> s);
  }
  return o;
}

// One encoding of the roots of a store. `status` is 0 until something
// fails; the passes stop at the first failure.
struct cbor_encoder {
  const tdr_dom *store;
  bool sort;
  int status;
};

// Encoded size of `node` and everything below it; 0 with status set on
// failure.
uint64_t cbor_size_item(cbor_encoder *e, uint32_t node);
// Writes `node` at out; returns the end of what was written (out itself,
// with status set, on failure).
uint8_t *cbor_write_item(cbor_encoder *e, uint32_t node, uint8_t *out);

// Orders the `pairs` pairs of a map whose bodies were just written at
// body[0 .. body_len) in document order: `key_len[i]` and `pair_len[i]` are
// the sizes of pair i's key and whole pair. 0, or TANDREL_ERR_NOMEM.
int cbor_sort_pairs(uint8_t *body, uint64_t body_len, uint64_t pairs, const uint64_t *key_len,
                    const uint64_t *pair_len);

// The driver: measures the first root of `doc` (every root with
// TANDREL_CBOR_ALL_ROOTS), writes *out_size, and when buf holds that many
// bytes writes them and sets *out_written to 1. A status: 0, 2 (no store, out of
// memory), 6 (no root), 7 (a node cannot be encoded), 8 (the passes
// disagreed).
int cbor_run(tandrel_document *doc, int flags, uint8_t *buf, uint64_t size, uint64_t *out_size,
             int *out_written);

// The same encoding into a new C-heap block of exactly the encoded size
// (*out, released with free), in one writing pass: the block grows from a
// first guess (or is sized by an upper bound that needs no conversion of
// texts, with sorted keys) and is then shrunk. The status as for cbor_run;
// *out is null on failure.
int cbor_run_alloc(tandrel_document *doc, int flags, uint8_t **out, uint64_t *out_size);

#endif
