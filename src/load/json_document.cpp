// tandrel_parse_json: JSON text in, a document out.
//
// The road, in order:
//   1. arguments: a null text with a length is refused, and so is a text
//      the store cannot address (2^31 bytes or more: input references have
//      31 bits), whichever form the document would take;
//   1a. the tape: a container root is walked once into a JSON tape (over
//      the structural index where the CPU has it, else byte by byte), and
//      the document builds its store from it on first access
//      (json_tape_doc.cpp); any other text, or one the walks give up on,
//      goes on here;
//   2. validation, which also counts the nodes and escaped bytes to come;
//      nesting beyond the library's budget is reported as such;
//   3. UTF-8: only when the gate kernel sees a byte outside printable
//      ASCII, TAB, LF and CR is the text checked in full (well-formedness
//      only: JSON strings may hold any character);
//   4. the build into a store sized from the counts, referring to the
//      caller's text;
//   5. the document around the store.
// A build that refuses what the validator accepted cannot happen (both
// read with the same recognisers and structure rules); should it happen
// all the same, the text is handed to the YAML parse entry's general
// engine road, which reads every JSON text too.
#include "dom/document.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "load/parse.h"
#include "load/json_document.h"
#include "json/json_tape.h"
#include "text/text_ops.h"

namespace {

inline void put(int *status, int value) {
  if (status) *status = value;
}

// Step 6 of the road: the YAML parse entry, trusted (the text was checked
// here), on the engine road into a store, with the default options. It
// writes the status on failure and leaves it on success, where this entry
// promises 0.
tandrel_document *yaml_fallback(const uint8_t *text, uint64_t len, int *status) {
  put(status, TANDREL_OK);
  // JSON objects may repeat a key (RFC 8259): the YAML road keeps them.
  tdr_parse_config config;
  config.allow_duplicate_keys = true;
  return parse_config(text, len, config, 1, 0, status);
}

} // namespace

tandrel_document *json_parse_document(const uint8_t *text, uint64_t len, int *status,
                                      int *road, bool try_tape) {
  if (road) *road = TDR_JSON_ROAD_NONE;
  if (!text && len) {
    put(status, TANDREL_ERR_ARG);
    return nullptr;
  }
  if (len > TDR_DOM_MAX_INPUT) {
    tdr_error_too_large(TDR_DOM_MAX_INPUT);
    put(status, TANDREL_ERR_ARG);
    return nullptr;
  }
  static const uint8_t kEmpty[1] = {0};
  const uint8_t *t = text ? text : kEmpty;

  if (tandrel_document *doc = try_tape ? json_tape_document(t, len, text, status) : nullptr) {
    if (road) *road = TDR_JSON_ROAD_TAPE;
    return doc;
  }

  uint64_t at = 0;
  tdr_json_counts counts{0, 0};
  int deep = 0;
  if (!json_validate_counting(t, len, &at, &counts, &deep)) {
    if (deep) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_DEPTH, 0, 0, at, "nesting too deep at byte %zu",
                    static_cast<size_t>(at));
      put(status, TANDREL_ERR_DEPTH);
      return nullptr;
    }
    json_not_strict(t, len, at);
    put(status, TANDREL_ERR_SYNTAX);
    return nullptr;
  }
  if (tdr_text()->gate_scan(t, len) && !validate(t, len, &at, 0)) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, "ill-formed UTF-8 at byte %zu",
                  static_cast<size_t>(at));
    put(status, TANDREL_ERR_ENCODING);
    return nullptr;
  }

  tdr_dom *store = tdr_dom_create(&tdr_sys_allocator);
  if (!store) {
    put(status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  dom_set_input(store, t, len); // cannot fail: len was checked
  // The counts are exact, so the build never grows the arrays; a refused
  // pre-size only means growth on demand.
  dom_presize(store, counts.nodes, counts.arena_bytes);

  jb_cursor cursor{store, t, len, 0};
  const int r = jb_value(&cursor);
  if (r == -1) {
    tdr_dom_destroy(store);
    put(status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  uint64_t p = cursor.pos;
  while (r == 0 && p < len && jd_ws(t[p])) p++;
  if (r != 0 || p < len) {
    tdr_dom_destroy(store);
    if (road) *road = TDR_JSON_ROAD_FALLBACK;
    return yaml_fallback(t, len, status);
  }

  tandrel_document *doc = tdr_doc_create(&tdr_sys_allocator);
  if (!doc) {
    tdr_dom_destroy(store);
    put(status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  doc->caller_input = text;
  doc->json_text = 1;
  tdr_doc_set_store(doc, store);
  if (road) *road = TDR_JSON_ROAD_BUILD;
  put(status, TANDREL_OK);
  return doc;
}

extern "C" TANDREL_API tandrel_document *tandrel_parse_json(const char *text, uint64_t len,
                                                            int *status) {
  return json_parse_document(reinterpret_cast<const uint8_t *>(text), len, status, nullptr);
}
