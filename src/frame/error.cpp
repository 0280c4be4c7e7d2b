// Error records and the thread's last error.
#include "frame/error.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

thread_local tdr_error tdr_tls_error;

namespace {

// Indexed by kind; entry 0 is the text used for every unknown kind.
constexpr const char *kDefaultMessages[] = {
    "unexpected parser state",
    "unexpected parser state",
    "out of memory",
    "nesting depth exceeds the limit",
    "ill-formed or unsupported character encoding",
    "tab character used as indentation",
    "unterminated quoted scalar",
    "inconsistent indentation",
    "simple key exceeds 1024 characters",
    "alias references an undefined anchor",
    "invalid escape sequence in double-quoted scalar",
    "invalid or unsupported directive",
    "internal invariant violation",
    "required descriptor node missing",
};
constexpr uint32_t kKindCount = sizeof kDefaultMessages / sizeof *kDefaultMessages;

} // namespace

const char *tdr_error_default_message(uint32_t kind) {
  return kDefaultMessages[kind < kKindCount ? kind : 0];
}

int tdr_error_set(tdr_error *record, uint32_t kind, int32_t line, int32_t column,
                  uint64_t offset, const char *format, ...) {
  if (!record) return 0;
  record->kind = kind;
  record->line = line;
  record->column = column;
  record->offset = offset;
  if (!format) {
    // Default texts are all shorter than the record.
    std::strcpy(record->message, tdr_error_default_message(kind));
    return 0;
  }
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most 191 characters and the terminator; messages
  // hold only integer and string conversions, so the locale cannot change
  // them.
  int n = std::vsnprintf(record->message, sizeof record->message, format, args);
  va_end(args);
  if (n < 0) record->message[0] = '\0';
  return 0;
}

void tdr_error_clear(tdr_error *record) {
  if (record) std::memset(record, 0, sizeof *record);
}

void tdr_error_too_large(uint64_t limit) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0,
                "input too large (limit %llu bytes)", static_cast<unsigned long long>(limit));
}
