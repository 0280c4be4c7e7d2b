// The text a YAML reading works on: the input checks every reader runs
// before the engine sees a byte.
//
// Exactly one layer normalises line breaks: this one. The engine is then
// told the text is already normalised, so every span it reports with
// in_input points into the text the reader records as its input.
#ifndef TANDREL_ENGINE_ENGINE_INPUT_H
#define TANDREL_ENGINE_ENGINE_INPUT_H

#include <cstdint>

#include "frame/alloc.h"
#include "tandrel.h"

// The text a reading works on, with the copy that conversion made (if any,
// released with the record). `alloc` makes and releases the copy: a reader
// that hands the copy on (the parse entry gives it to its document) sets
// it to the allocator that will release it there.
struct tdr_input {
  const tandrel_allocator *alloc = &tdr_sys_allocator;
  const uint8_t *text = nullptr;
  uint64_t len = 0;
  uint8_t *owned = nullptr; // transcoded or normalised copy
  uint64_t owned_len = 0;
  // The first character allowed only inside quoted scalars (validate_yaml),
  // UINT64_MAX for none: the engine is told to check where it lies.
  uint64_t quoted_only = UINT64_MAX;
  // The gate found printable ASCII, TAB, LF and CR only (so the text is
  // UTF-8 without a character that needs a closer look).
  bool ascii = false;

  void adopt(uint8_t *copy, uint64_t n);
  ~tdr_input();
};

// Step 1 of every reading of YAML text (the document parse of
// load/parse.h, the push, pull and iterator parsers): the byte order mark
// dropped, UTF-16 and UTF-32 transcoded, UTF-8 validated (the gate kernel
// decides in one pass whether the full check is needed at all), and, under
// `compat` only, NEL, LS and PS normalised into a copy when the text holds
// any and is not one JSON collection (YAML 1.2 and JSON read them as
// ordinary characters). 0 with *in holding the text to parse, or the status
// (TANDREL_ERR_ENCODING, TANDREL_ERR_NOMEM) with the thread's last error
// set.
int tdr_input_prepare(const uint8_t *text, uint64_t len, int compat, tdr_input *in);

#endif
