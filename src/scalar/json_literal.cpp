// JSON whitespace and the literals true, false, null.
#include <cstring>

#include "scalar/json_scalar.h"

// TAB is JSON whitespace, but the callers (the flow-path walkers of the YAML
// engine) must know when one separates tokens, because YAML forbids TABs in
// some of the places JSON allows them; so the skip stops on it and reports.
int tdr_json_ws(const uint8_t *text, uint64_t len, uint64_t *pos, int *tab_seen) {
  uint64_t p = *pos;
  while (p < len) {
    const uint8_t c = text[p];
    if (c == ' ' || c == '\n' || c == '\r') {
      p++;
      continue;
    }
    *pos = p;
    if (c == '\t') {
      if (tab_seen) *tab_seen = 1;
      return 0;
    }
    return 1;
  }
  *pos = p; // len, unless the walk started beyond it
  return -1;
}

int tdr_json_literal(const uint8_t *text, uint64_t len, uint64_t *pos, const char *word) {
  if (!word) return 0;
  const uint64_t p = *pos;
  const uint64_t n = std::strlen(word);
  if (p > len || n > len - p || (n && std::memcmp(text + p, word, n) != 0)) return 0;
  *pos = p + n;
  return tdr_json_delimited(text, len, p + n) ? 1 : 0;
}
