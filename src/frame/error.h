// Error records, error kinds and the thread's last error.
//
// Every failure that carries words is described by a tdr_error: a kind, a
// 1-based line and column (0 when the failure has no line), a byte offset in
// the text the parser worked on, and a message of at most 191 characters.
// Each engine owns one record that only it writes while it runs; every
// thread owns one more, tdr_tls_error, which is what tandrel_last_error()
// reads. Code outside the engine writes the thread record directly.
#ifndef TANDREL_FRAME_ERROR_H
#define TANDREL_FRAME_ERROR_H

#include <cstddef>
#include <cstdint>

#include "tandrel.h"

struct tdr_error {
  uint32_t kind;  // TANDREL_E_*, 0 when clear
  int32_t line;   // 1-based, 0 when there is no line
  int32_t column; // 1-based byte column, 0 when there is no line
  uint64_t offset;
  char message[192];
};
static_assert(sizeof(tdr_error) == 216, "tdr_error layout");
static_assert(offsetof(tdr_error, offset) == 16, "tdr_error layout");
static_assert(offsetof(tdr_error, message) == 24, "tdr_error layout");

// The calling thread's record. Zero-initialised, so no constructor runs.
extern thread_local tdr_error tdr_tls_error;

// Stores kind, position and message in `record` (null: does nothing). With a
// null `format` the message is the default text of `kind`; otherwise it is
// `format` formatted with the arguments, cut to 191 characters. Never
// allocates. Returns 0 so callers can `return tdr_error_set(...)`.
int tdr_error_set(tdr_error *record, uint32_t kind, int32_t line, int32_t column,
                  uint64_t offset, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

// Clears a record: all fields zero, empty message.
void tdr_error_clear(tdr_error *record);

// The thread's last error for an input longer than `limit` bytes: "input
// too large (limit N bytes)", kind syntax, no position. Every entry point
// that refuses a text by its length says it this way.
void tdr_error_too_large(uint64_t limit);

// Default message of an error kind; any kind outside 1..13 (0 included)
// gives the text of kind 1.
const char *tdr_error_default_message(uint32_t kind);

// The fixed mapping from an engine failure kind to a status: 2 -> 2,
// 3 -> 3, everything else -> 1.
inline int tdr_status_for_kind(uint32_t kind) {
  return kind == TANDREL_E_NOMEM      ? TANDREL_ERR_NOMEM
         : kind == TANDREL_E_DEPTH    ? TANDREL_ERR_DEPTH
         : kind == TANDREL_E_ENCODING ? TANDREL_ERR_ENCODING
                                      : TANDREL_ERR_SYNTAX;
}

#endif
