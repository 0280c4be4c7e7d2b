// Base64 (RFC 4648, standard alphabet, with padding): how byte strings live
// in documents, as the text of a !!binary scalar.
#ifndef TANDREL_CBOR_CBOR_BASE64_H
#define TANDREL_CBOR_CBOR_BASE64_H

#include <cstdint>

// Length of the base64 text of n bytes.
inline uint64_t cbor_b64_len(uint64_t n) { return (n + 2) / 3 * 4; }

// Writes the base64 text of p[0 .. n) to out (cbor_b64_len(n) bytes).
void cbor_b64_encode(const uint8_t *p, uint64_t n, uint8_t *out);

// Decodes a base64 text as YAML writes !!binary: white space (space, TAB,
// LF, CR) anywhere is skipped, the padding may be left out, and nothing
// else is allowed (a '=' only at the end, no bits left over in the last
// group). With `out` null only measures. Returns the number of bytes, or
// -1 when the text is not base64.
int64_t cbor_b64_decode(const uint8_t *text, uint64_t len, uint8_t *out);

#endif
