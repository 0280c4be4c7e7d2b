// What a strict JSON text was expected to hold where the JSON reader
// stopped: the reason part of "not strict JSON at byte N: ...".
//
// The validator reports the offset where the text stopped being JSON;
// everything before it is a valid prefix of a JSON text, so a small scanner
// that follows the grammar's states up to the offset knows what could have
// stood there ("expected ',' or ']', found '3'"). Tokens before the offset
// are skipped, not checked: the validator has checked them. Only failure
// paths run this, once.
#include <cstdio>
#include <cstring>

#include "frame/error.h"
#include "json/json_validate.h"

namespace {

enum Want {
  kValue,        // after ',' in an array or ':', or at the start
  kValueOrClose, // just after '['
  kKey,          // after ',' in an object
  kKeyOrClose,   // just after '{'
  kColon,        // after a key
  kCommaOrClose, // after a value inside a container
  kEnd,          // after the top-level value
};

const char *expected(Want w, char close) {
  switch (w) {
  case kValue: return "expected a value";
  case kValueOrClose: return "expected a value or ']'";
  case kKey: return "expected a string key";
  case kKeyOrClose: return "expected a string key or '}'";
  case kColon: return "expected ':'";
  case kCommaOrClose: return close == ']' ? "expected ',' or ']'" : "expected ',' or '}'";
  default: return "text after the JSON value";
  }
}

constexpr uint64_t kNone = ~uint64_t{0};

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string that starts at t[at] (just past its closing quote),
// or kNone when it does not close.
uint64_t skip_string(const uint8_t *t, uint64_t n, uint64_t at) {
  for (uint64_t i = at + 1; i < n; i++) {
    if (t[i] == '\\')
      i++;
    else if (t[i] == '"')
      return i + 1;
  }
  return kNone;
}

// The end of a number or literal that starts at t[at].
uint64_t skip_word(const uint8_t *t, uint64_t n, uint64_t at) {
  uint64_t i = at;
  while (i < n && !is_space(t[i]) && !std::strchr(",]}:[{\"", t[i])) i++;
  return i;
}

bool is_word_byte(uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.' || c == '_';
}

// `reason`, and what stands at t[at] instead.
void found(char *out, size_t cap, const char *reason, const uint8_t *t, uint64_t n,
           uint64_t at) {
  const uint8_t c = t[at];
  uint64_t w = 0;
  while (at + w < n && is_word_byte(t[at + w])) w++;
  if (c == '"') {
    std::snprintf(out, cap, "%s, found a string", reason);
  } else if (n - at >= 3 && !std::memcmp(t + at, "\xEF\xBB\xBF", 3)) {
    std::snprintf(out, cap, "%s, found a byte order mark (JSON texts have none)", reason);
  } else if (w > 0) {
    std::snprintf(out, cap, "%s, found '%.*s%s'", reason, static_cast<int>(w < 20 ? w : 20),
                  reinterpret_cast<const char *>(t + at), w > 20 ? "..." : "");
  } else if (c == '\'') {
    std::snprintf(out, cap, "%s, found \"'\"", reason);
  } else if (c >= 0x20 && c < 0x7f) {
    std::snprintf(out, cap, "%s, found '%c'", reason, c);
  } else {
    std::snprintf(out, cap, "%s, found byte 0x%02X", reason, c);
  }
}

void put(char *out, size_t cap, const char *text) { std::snprintf(out, cap, "%s", text); }

} // namespace

void json_expected_at(const uint8_t *t, uint64_t n, uint64_t offset, char *out, size_t cap) {
  if (cap) out[0] = '\0';
  // The closers of the containers entered; the validator stops deeper
  // texts with its nesting failure, so the bound is never reached before
  // the offset (a text past it gets the generic reason).
  char open[TDR_JSON_DOC_MAX_DEPTH + 2];
  uint32_t depth = 0;
  Want want = kValue;
  auto after_value = [&] { want = depth == 0 ? kEnd : kCommaOrClose; };
  const char *malformed =
      "a malformed string (an escape, or a control character that must be escaped)";
  uint64_t at = 0;
  while (at < n) {
    const uint8_t c = t[at];
    if (is_space(c)) {
      at++;
      continue;
    }
    const char close = depth ? open[depth - 1] : '\0';
    const bool at_error = at >= offset;
    switch (want) {
    case kValue:
    case kValueOrClose:
      if (c == ']' && want == kValueOrClose) {
        if (at_error) return found(out, cap, expected(want, close), t, n, at);
        depth--;
        after_value();
        at++;
      } else if (c == '[' || c == '{') {
        if (at_error || depth >= TDR_JSON_DOC_MAX_DEPTH + 1)
          return found(out, cap, expected(want, close), t, n, at);
        open[depth++] = c == '[' ? ']' : '}';
        want = c == '[' ? kValueOrClose : kKeyOrClose;
        at++;
      } else if (c == '"') {
        const uint64_t end = skip_string(t, n, at);
        if (end == kNone) return put(out, cap, "a string without its closing quote");
        if (at_error || end > offset) return put(out, cap, malformed);
        at = end;
        after_value();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const uint64_t end = skip_word(t, n, at);
        if (at_error || end > offset) return put(out, cap, "a malformed number");
        at = end;
        after_value();
      } else {
        const uint64_t end = skip_word(t, n, at);
        const uint64_t w = end - at;
        const bool literal =
            (w == 4 && (!std::memcmp(t + at, "true", 4) || !std::memcmp(t + at, "null", 4))) ||
            (w == 5 && !std::memcmp(t + at, "false", 5));
        if (at_error || end > offset || !literal)
          return found(out, cap, expected(want, close), t, n, at);
        at = end;
        after_value();
      }
      break;
    case kKey:
    case kKeyOrClose:
      if (c == '}' && want == kKeyOrClose && !at_error) {
        depth--;
        after_value();
        at++;
      } else if (c == '"') {
        const uint64_t end = skip_string(t, n, at);
        if (end == kNone) return put(out, cap, "a string without its closing quote");
        if (at_error || end > offset) return put(out, cap, malformed);
        at = end;
        want = kColon;
      } else {
        return found(out, cap, expected(want, close), t, n, at);
      }
      break;
    case kColon:
      if (c != ':' || at_error) return found(out, cap, expected(want, close), t, n, at);
      want = kValue;
      at++;
      break;
    case kCommaOrClose:
      if (at_error || (c != ',' && c != close))
        return found(out, cap, expected(want, close), t, n, at);
      if (c == ',') {
        want = close == ']' ? kValue : kKey;
      } else {
        depth--;
        after_value();
      }
      at++;
      break;
    case kEnd: return found(out, cap, expected(want, close), t, n, at);
    }
  }
  if (want == kEnd) return;
  if (want == kValue && depth == 0) return put(out, cap, "the text holds no value");
  std::snprintf(out, cap, "the text ends early (%s)",
                expected(want, depth ? open[depth - 1] : '\0'));
}

int json_not_strict(const uint8_t *t, uint64_t n, uint64_t at) {
  char why[160];
  json_expected_at(t, n, at, why, sizeof why);
  // Line and column stay 0: positions of JSON texts are byte offsets.
  if (why[0])
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                  "not strict JSON at byte %zu: %s", static_cast<size_t>(at), why);
  else
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at, "not strict JSON at byte %zu",
                  static_cast<size_t>(at));
  return TANDREL_ERR_SYNTAX;
}
