// The JSON token walker (see json_walk.h for the states and how to set a
// walk up). Its step is json_walk_step.h's state machine with numbers
// converted and white space skipped by tdr_json_ws; the document builder's
// flow lane compiles the same step with numbers only recognised.
//
// One call skips whitespace, consumes any separators the state asks for and
// yields the next key, value or bracket. The state table is kept per level in
// two byte arrays so that a walk needs no memory beyond its record; levels
// are numbered from 0, the container whose opener the caller consumed.
#include "json/json_walk.h"

#include "json/json_walk_step.h"
#include "tandrel.h"

bool tdr_json_colon_continues_plain(const uint8_t *text, uint64_t len, uint64_t at) {
  while (at < len &&
         (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
    at++;
  if (at >= len || text[at] != ':') return false; // the walk refuses it anyway
  if (++at >= len) return false;
  switch (text[at]) {
  case ' ':
  case '\t':
  case '\n':
  case '\r':
  case ',':
  case '[':
  case ']':
  case '{':
  case '}': return false;
  default: return true;
  }
}

int tdr_json_walk_next(tdr_json_walker *w, tdr_json_token *t) {
  return tdr_jwalk::step<tdr_jwalk::ConvertedNumbers>(w, t);
}
