// Documents: the object every parse returns, and lazy materialisation.
//
// A tandrel_document holds either a finished store (dom/dom_store.h) or a
// pending tape from which the store is built on first access. Every
// consumer obtains the store through tdr_doc_dom, which builds it at most
// once:
//
//   fast path   an acquire load of `store`; once the store is published a
//               read never takes a lock;
//   first use   the document's lock serialises the build, so threads racing
//               to the first read build one store and all get it; the store
//               is published with a release store only when complete.
//
// A failed build is silent (null), leaves the tape in place and is tried
// again on the next call, so a transient allocation failure heals.
//
// Tapes. The document does not know tape formats: whoever makes a
// tape-backed document installs the tape with a table of two functions
// (tdr_doc_tape_ops), which replay it into a store and release it. The YAML
// tape (kind 1) and the JSON tape (kind 0) each bring their own table; the
// kind is kept for consumers that read a pending tape directly (plan walks,
// serialisation of the tape-free kind) and must know what it is.
//
// Ownership: the document owns its store or tape, the tape's pool, its
// converted copy of the input and every handle made for it; all of it goes
// with tandrel_document_free. Without a converted copy, stores and tapes
// refer to the caller's bytes, which must outlive the document.
#ifndef TANDREL_DOM_DOCUMENT_H
#define TANDREL_DOM_DOCUMENT_H

#include <pthread.h>

#include <cstdint>

#include "dom/dom_store.h"
#include "frame/pool.h"
#include "tandrel.h"

// Tape kinds.
enum : uint32_t {
  TDR_DOC_TAPE_JSON = 0, // a tandrel_tape
  TDR_DOC_TAPE_YAML = 1, // a tdr_ytape
};

struct tdr_doc_tape_ops {
  // Replays `tape` into `store`, a fresh store whose schema is already set
  // from the document's selector (the build may change it: JSON tapes build
  // under the core schema). 0 on success; anything else is a failure, after
  // which the store is destroyed and the tape kept for a later attempt.
  int (*build)(tdr_dom *store, void *tape);
  // Releases the tape and everything it owns through `allocator`.
  void (*release)(const tandrel_allocator *allocator, void *tape);
  // The number of documents the store will hold, read off the tape without
  // building it; null when the tape cannot tell (the store is built).
  uint32_t (*count)(const void *tape);
};

struct tandrel_document {
  // The store, or null while a tape is pending. Read with dom_load_acquire,
  // written once with dom_store_release (or before the document is shared).
  tdr_dom *store;
  const tandrel_allocator *allocator;
  // 1: the YAML 1.1 compatibility schema; 0: the core 1.2 schema. Applied
  // to a store built from a tape.
  uint32_t schema_selector;
  // 1 when a mapping of the document may repeat a key: the parse accepted
  // repeats (a setting, JSON input, CBOR input). Writers that must give
  // each key once (strict JSON) check for repeats only then.
  uint32_t keys_may_repeat;
  // 1 when the document was read from JSON text with the core schema: its
  // store (or pending tape) says exactly what that text (the store's input,
  // the tape's source) says, until the mutation interface changes the
  // store. The strict JSON writer then writes from the text.
  uint32_t json_text;
  // Owned copy of the input after transcoding or break normalisation (null
  // when the caller's bytes were used as they were), released with the
  // document through `allocator`.
  uint8_t *converted;
  uint64_t converted_len;
  const void *caller_input; // the data pointer the caller passed
  // Pool of texts the tape refers to outside the input, or null. Released
  // with the tape once the store is built.
  tdr_pool *tape_pool;
  void *tape;         // the pending tape, or null
  uint32_t tape_kind; // TDR_DOC_TAPE_*
  const tdr_doc_tape_ops *tape_ops;
  pthread_mutex_t lock; // serialises materialisation
};

// A document with neither store nor tape, made through `allocator` (null:
// null). Fill in a store (tdr_doc_set_store) or a tape (tdr_doc_set_tape)
// before handing it out. Null when an allocation fails.
tandrel_document *tdr_doc_create(const tandrel_allocator *allocator);

// Hands a finished store to a document that is not shared yet. The document
// owns it from here on.
void tdr_doc_set_store(tandrel_document *doc, tdr_dom *store);
// Hands a pending tape (and the pool its out-of-line texts live in, or
// null) to a document that is not shared yet.
void tdr_doc_set_tape(tandrel_document *doc, void *tape, uint32_t kind,
                      const tdr_doc_tape_ops *ops, tdr_pool *tape_pool);

// The store of `doc`, built from its tape on first call; null for a null
// document, when there is neither store nor tape, or when the build failed.
tdr_dom *tdr_doc_dom(tandrel_document *doc);

// The store if it exists already; never builds. Null otherwise.
inline tdr_dom *tdr_doc_store_if_built(const tandrel_document *doc) {
  return doc ? dom_load_acquire(&doc->store) : nullptr;
}

#endif
