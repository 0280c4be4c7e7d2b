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

// Records why an encoding failed: "cbor encode failed (status N)", or a
// message of its own for an item of a sequence.
void fail_with(int status) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "cbor encode failed (status %d)",
                status);
}

// The sequence of docs[0 .. count) into buf (null: measure only); the size,
// or 0 with the reason in the last error.
uint64_t sequence_into(tandrel_document *const *docs, uint64_t count, int flags, uint8_t *buf,
                       uint64_t size) {
  if (!docs && count) {
    fail_with(TANDREL_ERR_ARG);
    return 0;
  }
  uint64_t total = 0;
  for (uint64_t i = 0; i < count; i++) {
    int status = TANDREL_ERR_ARG;
    const uint64_t n = docs[i] ? encode_one(docs[i], flags, nullptr, 0, &status) : 0;
    if (status) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0,
                    "cbor encode failed at sequence item %llu (status %d)",
                    static_cast<unsigned long long>(i), status);
      return 0;
    }
    total += n;
  }
  if (!buf || size < total) return total;
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; i++) {
    int status;
    const uint64_t n = encode_one(docs[i], flags, buf + at, total - at, &status);
    if (status || n > total - at) {
      fail_with(status ? status : TANDREL_ERR_ABORTED);
      return 0;
    }
    at += n;
  }
  if (at != total) {
    fail_with(TANDREL_ERR_ABORTED);
    return 0;
  }
  return total;
}

} // namespace

extern "C" {

TANDREL_API uint64_t tandrel_cbor_encode_into(tandrel_document *doc, int flags, uint8_t *buf,
                                              uint64_t size) {
  int status = TANDREL_ERR_ARG;
  const uint64_t n = doc ? encode_one(doc, flags, buf, size, &status) : 0;
  if (status) {
    fail_with(status);
    return 0;
  }
  return n;
}

TANDREL_API uint8_t *tandrel_cbor_encode(tandrel_document *doc, int flags,
                                         uint64_t *out_size) {
  if (!doc) {
    fail_with(TANDREL_ERR_ARG);
    return nullptr;
  }
  uint8_t *out = nullptr;
  uint64_t n = 0;
  const int status = cbor_run_alloc(doc, flags, &out, &n);
  if (status == TANDREL_ERR_NOMEM && tdr_doc_dom(doc)) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "cbor encode: out of memory");
    return nullptr;
  }
  if (status) {
    fail_with(status);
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
  if (count == 0) {
    fail_with(TANDREL_ERR_ARG); // nothing to encode
    return nullptr;
  }
  const uint64_t n = sequence_into(docs, count, flags, nullptr, 0);
  if (n == 0) return nullptr;
  auto *buf = static_cast<uint8_t *>(std::malloc(n));
  if (!buf) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, "cbor encode: out of memory");
    return nullptr;
  }
  const uint64_t got = sequence_into(docs, count, flags, buf, n);
  if (got != n) {
    if (got) fail_with(TANDREL_ERR_ABORTED); // the measure and the write differ
    std::free(buf);
    return nullptr;
  }
  if (out_size) *out_size = n;
  return buf;
}

} // extern "C"
