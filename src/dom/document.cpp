// Documents: life, lazy materialisation, roots.
#include "dom/document.h"

#include <cstring>

#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/alloc.h"

// Carries a document from allocation to release. A new document is zeroed and then given either a
// finished store or a tape; the first reader that needs the store replays the tape into one under
// the document's lock, and later readers load the pointer without locking. Counting documents
// tries the pending tape first, to avoid a build, while fetching a root goes through the store.
tandrel_document *tdr_doc_create(const tandrel_allocator *allocator) {
  if (!allocator) return nullptr;
  auto *doc = static_cast<tandrel_document *>(tdr_alloc(allocator, sizeof(tandrel_document)));
  if (!doc) return nullptr;
  std::memset(doc, 0, sizeof *doc);
  doc->allocator = allocator;
  if (pthread_mutex_init(&doc->lock, nullptr) != 0) {
    tdr_free(allocator, doc);
    return nullptr;
  }
  return doc;
}

void tdr_doc_set_store(tandrel_document *doc, tdr_dom *store) {
  dom_store_release(&doc->store, store);
}

void tdr_doc_set_tape(tandrel_document *doc, void *tape, uint32_t kind,
                      const tdr_doc_tape_ops *ops, tdr_pool *tape_pool) {
  doc->tape = tape;
  doc->tape_kind = kind;
  doc->tape_ops = ops;
  doc->tape_pool = tape_pool;
}

namespace {

void release_tape(tandrel_document *doc) {
  // The tape goes before its pool because it may refer to texts there. Clearing both pointers lets
  // tandrel_document_free call this again after a build has already released them.
  if (doc->tape && doc->tape_ops && doc->tape_ops->release)
    doc->tape_ops->release(doc->allocator, doc->tape);
  doc->tape = nullptr;
  tdr_pool_release(doc->tape_pool);
  doc->tape_pool = nullptr;
}

} // namespace

tdr_dom *tdr_doc_dom(tandrel_document *doc) {
  if (!doc) return nullptr;
  tdr_dom *s = dom_load_acquire(&doc->store);
  if (s) return s;
  pthread_mutex_lock(&doc->lock);
  // Looks again under the lock: another thread may have finished the build while this one waited.
  s = doc->store; // written only under this lock from here on
  if (!s && doc->tape && doc->tape_ops && doc->tape_ops->build) {
    s = tdr_dom_create(doc->allocator);
    if (s) {
      s->schema = doc->schema_selector == 1 ? &tdr_schema_compat11 : &tdr_schema_core12;
      if (doc->tape_ops->build(s, doc->tape) == 0) {
        // Every text the store needs is in its arena or in the input: the
        // tape and its pool can go now.
        release_tape(doc);
        // Published last, so a reader on the lock-free path can't see a partly filled store.
        dom_store_release(&doc->store, s);
      } else {
        tdr_dom_destroy(s); // the tape stays for a later attempt
        s = nullptr;
      }
    }
  }
  pthread_mutex_unlock(&doc->lock);
  return s;
}

extern "C" {

TANDREL_API void tandrel_document_free(tandrel_document *doc) {
  if (!doc) return;
  const tandrel_allocator *a = doc->allocator;
  release_tape(doc);
  pthread_mutex_destroy(&doc->lock);
  tdr_dom_destroy(doc->store);
  tdr_free(a, doc->converted);
  tdr_free(a, doc);
}

TANDREL_API uint32_t tandrel_document_count(tandrel_document *doc) {
  if (doc && !dom_load_acquire(&doc->store)) { // a pending tape may tell
    pthread_mutex_lock(&doc->lock);
    // Checked again under the lock, since a build may have released the tape meanwhile. A separate
    // flag keeps a count of 0 distinct from no answer.
    const bool told = !doc->store && doc->tape && doc->tape_ops && doc->tape_ops->count;
    const uint32_t n = told ? doc->tape_ops->count(doc->tape) : 0;
    pthread_mutex_unlock(&doc->lock);
    if (told) return n;
  }
  tdr_dom *s = tdr_doc_dom(doc);
  return s ? s->root_count : 0;
}

TANDREL_API tandrel_node *tandrel_document_root(tandrel_document *doc, uint64_t index) {
  tdr_dom *s = tdr_doc_dom(doc);
  if (!s || index >= s->root_count) return nullptr;
  return tdr_handle_new(doc, s->roots[index]);
}

TANDREL_API tandrel_document *tandrel_document_new(void) {
  tandrel_document *doc = tdr_doc_create(&tdr_sys_allocator);
  if (!doc) return nullptr;
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  if (!s) {
    // The full release also destroys the mutex initialised by tdr_doc_create.
    tandrel_document_free(doc);
    return nullptr;
  }
  tdr_doc_set_store(doc, s);
  return doc;
}

} // extern "C"
