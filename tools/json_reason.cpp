// What a strict JSON text was expected to hold where the library's JSON
// reader stopped (tool.h: json_reason).
//
// The reader reports only the byte offset; everything before it is a valid
// prefix of a JSON text, so a small scanner that follows the grammar's
// states up to the offset knows what could have come there. Tokens are
// skipped, not checked: the reader has checked them.
#include <cstdio>
#include <string>
#include <vector>

#include "tool.h"

namespace {

enum class Want {
  kValue,         // after '[' ... ',' or ':', or at the start
  kValueOrClose,  // just after '['
  kKey,           // after ',' in an object
  kKeyOrClose,    // just after '{'
  kColon,         // after a key
  kCommaOrClose,  // after a value inside a container
  kEnd,           // after the top-level value
};

const char *expected(Want w, char close) {
  switch (w) {
  case Want::kValue: return "expected a value";
  case Want::kValueOrClose: return "expected a value or ']'";
  case Want::kKey: return "expected a string key";
  case Want::kKeyOrClose: return "expected a string key or '}'";
  case Want::kColon: return "expected ':'";
  case Want::kCommaOrClose: return close == ']' ? "expected ',' or ']'" : "expected ',' or '}'";
  default: return "text after the JSON value";
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string that starts at text[at] (just past its closing
// quote), or npos when it does not close.
size_t skip_string(const std::string &text, size_t at) {
  for (size_t i = at + 1; i < text.size(); i++) {
    if (text[i] == '\\') i++;
    else if (text[i] == '"') return i + 1;
  }
  return std::string::npos;
}

// The end of a number or literal that starts at text[at].
size_t skip_word(const std::string &text, size_t at) {
  size_t i = at;
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != ']' &&
         text[i] != '}' && text[i] != ':' && text[i] != '[' && text[i] != '{' && text[i] != '"')
    i++;
  return i;
}

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '+' || c == '-' || c == '.' || c == '_';
}

// `reason`, and what stands at text[at] instead.
std::string found(const char *reason, const std::string &text, size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  size_t n = 0;
  while (at + n < text.size() && is_word_byte(text[at + n])) n++;
  std::string what;
  if (c == '"') {
    what = "a string";
  } else if (!text.compare(at, 3, "\xEF\xBB\xBF")) {
    what = "a byte order mark (JSON texts have none)";
  } else if (n > 0) {
    what = "'" + text.substr(at, n < 20 ? n : 20) + (n > 20 ? "...'" : "'");
  } else if (c >= 0x20 && c < 0x7F) {
    what = c == '\'' ? std::string("\"'\"") : std::string("'") + char(c) + "'";
  } else {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", c);
    what = std::string("byte ") + hex;
  }
  return std::string(reason) + ", found " + what;
}

} // namespace

std::string tool::json_reason(const std::string &text, uint64_t offset) {
  std::vector<char> open; // the closers of the containers entered
  Want want = Want::kValue;
  auto after_value = [&] { want = open.empty() ? Want::kEnd : Want::kCommaOrClose; };
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (is_space(c)) {
      at++;
      continue;
    }
    const char close = open.empty() ? '\0' : open.back();
    const bool at_error = at >= offset;
    switch (want) {
    case Want::kValue:
    case Want::kValueOrClose:
      if (c == ']' && want == Want::kValueOrClose) {
        if (at_error) return found(expected(want, close), text, at);
        open.pop_back();
        after_value();
        at++;
      } else if (c == '[' || c == '{') {
        if (at_error) return found(expected(want, close), text, at);
        open.push_back(c == '[' ? ']' : '}');
        want = c == '[' ? Want::kValueOrClose : Want::kKeyOrClose;
        at++;
      } else if (c == '"') {
        const size_t end = skip_string(text, at);
        if (at_error || end == std::string::npos || end > offset)
          return end == std::string::npos ? "a string without its closing quote"
                                          : "a malformed string (an escape, or a control "
                                            "character that must be escaped)";
        at = end;
        after_value();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        const size_t end = skip_word(text, at);
        if (at_error || end > offset) return "a malformed number";
        at = end;
        after_value();
      } else {
        const size_t end = skip_word(text, at);
        const std::string word = text.substr(at, end - at);
        if (at_error || end > offset || (word != "true" && word != "false" && word != "null"))
          return found(expected(want, close), text, at);
        at = end;
        after_value();
      }
      break;
    case Want::kKey:
    case Want::kKeyOrClose:
      if (c == '}' && want == Want::kKeyOrClose && !at_error) {
        open.pop_back();
        after_value();
        at++;
      } else if (c == '"') {
        const size_t end = skip_string(text, at);
        if (end == std::string::npos) return "a string without its closing quote";
        if (at_error || end > offset)
          return "a malformed string (an escape, or a control character that must be "
                 "escaped)";
        at = end;
        want = Want::kColon;
      } else {
        return found(expected(want, close), text, at);
      }
      break;
    case Want::kColon:
      if (c != ':' || at_error) return found(expected(want, close), text, at);
      want = Want::kValue;
      at++;
      break;
    case Want::kCommaOrClose:
      if (at_error || (c != ',' && c != close)) return found(expected(want, close), text, at);
      if (c == ',') {
        want = close == ']' ? Want::kValue : Want::kKey;
      } else {
        open.pop_back();
        after_value();
      }
      at++;
      break;
    case Want::kEnd:
      return found(expected(want, close), text, at);
    }
  }
  if (want == Want::kEnd) return "";
  if (want == Want::kValue && open.empty()) return "the text holds no value";
  return std::string("the text ends early (") + expected(want, open.empty() ? '\0' : open.back()) +
         ")";
}
