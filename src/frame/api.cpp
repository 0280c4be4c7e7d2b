// Version, last error and release: the three trivial exported functions.
#include <cstdlib>

#include "frame/error.h"
#include "tandrel.h"

extern "C" {

TANDREL_API const char *tandrel_version(void) { return TANDREL_VERSION_STRING; }

TANDREL_API const char *tandrel_last_error(int *line, int *column) {
  tdr_error &e = tdr_tls_error;
  if (line) *line = e.line;
  if (column) *column = e.column;
  return e.message;
}

TANDREL_API uint32_t tandrel_last_error_kind(uint64_t *offset) {
  const tdr_error &e = tdr_tls_error;
  if (offset) *offset = e.offset;
  return e.kind;
}

TANDREL_API void tandrel_free(void *block) { std::free(block); }

} // extern "C"
