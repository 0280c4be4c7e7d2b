// Where a stored text lies in the caller's buffer.
//
// Schema loads report texts as offsets into the text the caller passed, but
// the store may have worked on something else: the text after a byte order
// mark, a copy with NEL, LS and PS turned into LF, or a UTF-8 transcoding
// of UTF-16/32 input; and a scalar's stored value may be a decoded copy in
// the store's arena. A schema_text_map knows which case holds and turns a
// stored string into a caller offset, or says that none exists.
#ifndef TANDREL_PLAN_SCHEMA_TEXT_H
#define TANDREL_PLAN_SCHEMA_TEXT_H

#include <cstdint>

#include "dom/dom_store.h"
#include "tandrel.h"

struct schema_text_map {
  const uint8_t *caller; // the caller's text
  uint64_t caller_len;
  const uint8_t *parsed; // the text the store refers to (store->input)
  uint64_t parsed_len;
  uint64_t mark;   // bytes of the byte order mark dropped
  bool transcoded; // parsed text is UTF-8 made from UTF-16/32
  bool normalised; // parsed text is a copy with breaks rewritten
  // Normalised copies: the offset in `parsed` of every rewritten break, and
  // the bytes removed up to and including it (ascending).
  uint64_t *break_at;
  uint64_t *removed;
  uint64_t break_count;
};

// Sets up the map for a store built from caller[0 .. caller_len). `copied`
// tells whether the parse worked on a copy. false when memory ran out.
bool schema_text_map_init(schema_text_map *map, const uint8_t *caller, uint64_t caller_len,
                          const tdr_dom *store, bool copied);
void schema_text_map_release(schema_text_map *map);

// The caller offset of a string of the store; false when its bytes are
// not a slice of the caller's text (arena copies, texts holding a rewritten
// break, transcoded input).
bool schema_text_offset(const schema_text_map *map, tdr_strref ref, uint64_t *offset);

#endif
