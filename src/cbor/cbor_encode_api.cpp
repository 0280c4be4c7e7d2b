// The exported encoding functions: single documents and CBOR sequences.
#include <cstdlib>

#include "cbor/cbor_encode.h"
#include "dom/document.h"
#include "frame/error.h"

namespace {

// One document into buf (null: measure only); the size, or 0 with `status`.
uint64_t encode_one(tandrel_document *doc, int flags, uint8_t *buf, uint64_t size,
                    int *status) {
  // Stays 0 if cbor_run fails before it has measured. A short buffer is no failure: the status is
  // 0 and the full size comes back, so callers compare sizes and `written` goes unread.
  uint64_t need = 0;
  int written = 0;
  *status = cbor_run(doc, flags, buf, size, &need, &written);
  return *status ? 0 : need;
}

// Measures every document before writing the first, so a buffer too small for the whole sequence
// stays untouched. A return of 0 means either failure or an empty sequence.
uint64_t sequence_into(tandrel_document *const *docs, uint64_t count, int flags,
                       uint8_t *buf, uint64_t size) {
  if (!docs) return 0;
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; i++) {
    int status;
    if (!docs[i]) return 0;
    const uint64_t n = encode_one(docs[i], flags, nullptr, 0, &status);
    if (status) return 0;
    total += n;
  }
  if (!buf || size < total) return total;
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; i++) {
    int status;
    // The remaining room is passed on: with sizes 3 and 5, the second call gets buf + 3 and 5
    // bytes. A document that now measures larger is not written, and the check below keeps `total
    // - at` from wrapping.
    const uint64_t n = encode_one(docs[i], flags, buf + at, total - at, &status);
    if (status || n > total - at) return 0;
    at += n;
  }
  return at == total ? total : 0;
}

} // namespace

extern "C" {

TANDREL_API uint64_t tandrel_cbor_encode_into(tandrel_document *doc, int flags, uint8_t *buf,
                                              uint64_t size) {
  if (!doc) return 0;
  int status;
  const uint64_t n = encode_one(doc, flags, buf, size, &status);
  if (status) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "cbor encode failed (status %d)",
                  status);
    return 0;
  }
  return n;
}

TANDREL_API uint8_t *tandrel_cbor_encode(tandrel_document *doc, int flags, uint64_t *out_size) {
  if (!doc) return nullptr;
  uint8_t *out = nullptr;
  uint64_t n = 0;
  const int status = cbor_run_alloc(doc, flags, &out, &n);
  // cbor_run_alloc returns this status for a missing store too; asking for the store again tells
  // the two apart.
  if (status == TANDREL_ERR_NOMEM && tdr_doc_dom(doc)) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "cbor encode: out of memory");
    return nullptr;
  }
  if (status) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "cbor encode failed (status %d)",
                  status);
    return nullptr;
  }
  if (out_size) *out_size = n;
  return out;
}

TANDREL_API uint64_t tandrel_cbor_encode_sequence_into(tandrel_document *const *docs,
                                                       uint64_t count, int flags, uint8_t *buf,
                                                       uint64_t size) {
  return sequence_into(docs, count, flags, buf, size);
}

TANDREL_API uint8_t *tandrel_cbor_encode_sequence(tandrel_document *const *docs,
                                                  uint64_t count, int flags,
                                                  uint64_t *out_size) {
  // Zero also covers count 0, so an empty sequence yields null and leaves *out_size unset.
  const uint64_t n = sequence_into(docs, count, flags, nullptr, 0);
  if (n == 0) return nullptr;
  auto *buf = static_cast<uint8_t *>(std::malloc(n));
  if (!buf) return nullptr;
  // Comparing with n catches both a 0 and a larger total, which is returned with nothing written.
  if (sequence_into(docs, count, flags, buf, n) != n) {
    std::free(buf);
    return nullptr;
  }
  if (out_size) *out_size = n;
  return buf;
}

} // extern "C"
