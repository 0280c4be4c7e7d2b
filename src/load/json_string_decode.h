// The body of a JSON string that a tape walk accepted, decoded for the
// store build of a tape-backed document.
//
// The walks checked every escape of the body, so the decoder here takes
// only the JSON escapes (" \ / b f n r t, and \u with four hex digits, a
// high surrogate right before its low partner) and copies every other byte
// as it stands, sixteen at a time while no backslash comes. Anything else
// (a body it was not meant for) hands the whole body to
// tdr_finish_double_into, whose reading is the library's: both give the
// same bytes for every body the walks accept.
#ifndef TANDREL_LOAD_JSON_STRING_DECODE_H
#define TANDREL_LOAD_JSON_STRING_DECODE_H

#include <cstdint>

// Decodes body[0 .. n) into out, which has room for n bytes (a decoded body
// is never longer than it), and returns the bytes written.
uint32_t json_body_decode(const uint8_t *body, uint32_t n, uint8_t *out);

#endif // TANDREL_LOAD_JSON_STRING_DECODE_H
