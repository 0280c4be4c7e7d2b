// The document sink's entry for the library's own callers.
#ifndef TANDREL_CBOR_CBOR_DOM_H
#define TANDREL_CBOR_CBOR_DOM_H

#include <cstdint>

#include "dom/dom_store.h"

// Decodes one item from data[0 .. len) into `dom` (its next root, or under
// whatever the store has open), as tdr_cbor_decode_dom_sink does: the
// decoder's status, 2 when the store cannot grow. `data` may be null only
// when len is 0. On failure the store's container stack is back where it
// was; the nodes made so far stay (unplaced or placed) for the caller to
// discard with the store.
int cbor_decode_into(tdr_dom *dom, const uint8_t *data, uint64_t len, int strict,
                     uint64_t *out_end);

#endif
