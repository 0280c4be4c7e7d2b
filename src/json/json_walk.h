// The JSON token walker: a pull walker that yields one JSON token per call
// inside a container whose opening bracket the caller has already consumed.
//
// The YAML tape's flow classifier and the YAML-to-JSON writer drive it; the
// document builder's flow fast path runs the same step (json_walk_step.h)
// compiled with numbers only recognised. Each of them sees a '['
// or '{', sets a walker up just past it and calls tdr_json_walk_next until it
// returns 1 (the outermost closer was reached: the whole collection is strict
// JSON and walker.end holds the closer's offset) or 2 (the walk stopped; the
// caller abandons its fast path and takes its general road).
//
// Every open container has a kind flag (1 mapping, 0 sequence) and a state:
//
//   0  sequence just opened         a value or ']'
//   1  a value is expected          a value (after ',' in a sequence, ':')
//   2  mapping just opened          a key or '}'
//   3  a key is expected            a key (after ',' in a mapping)
//   4  a key was read               ':'
//   5  a value was read             ',' or the matching closer
//   6  a container was a key        nothing: the walk stops (YAML reads
//                                  `{{}}` as {{}: null}, which tokens cannot say)
//
// Closers are allowed only in states 0, 2 and 5, so empty containers pass and
// trailing commas do not. Separators (',' and ':') are consumed silently; the
// walker yields only value, key and bracket tokens.
//
// Setting a walk up: tdr_json_walk_begin(&w, text, len, open, 1000).
//
// The walker reads no byte at or beyond len, allocates nothing and keeps all
// of its state in the record, so one walk belongs to one thread.
#ifndef TANDREL_JSON_JSON_WALK_H
#define TANDREL_JSON_JSON_WALK_H

#include <cstdint>

// Walker state, set up by tdr_json_walk_begin.
struct tdr_json_walker {
  const uint8_t *text;      // the buffer
  uint64_t len;             // its length
  int32_t max_depth;        // a container opens only while depth < max_depth
  uint64_t pos;             // current offset
  uint64_t end;             // offset of the outermost closer, on completion
  int32_t tab_seen;         // 1 when a TAB stopped the walk
  int32_t string_keys_only; // nonzero: container keys and a non-string first
                            // key are rejected (later non-string keys always are)
  uint8_t is_mapping[256];  // kind flag per open level
  uint8_t state[256];       // state per open level (0..6, table above)
  int32_t depth;            // number of open containers
};

// One token, written by each tdr_json_walk_next call that yields one.
struct tdr_json_token {
  uint64_t start;      // offset of the first byte (a string's opening quote)
  uint64_t end;        // offset after the token
  uint8_t kind;        // '[' '{' ']' '}', '"' string, '#' number,
                       // 'a' true/false/null
  int32_t has_escape;  // string: 1 if it held an escape; else 0
  int32_t is_float;    // number: 1 if number_kind is 1
  int32_t number_kind; // number: 0 int64, 1 fraction/exponent, 2 big integer
  int64_t ival;        // number of kind 0: its value
  double fval;         // number of kind 1 or 2: its value
};

// Sets a walk up just past the '[' or '{' at text[open], opening at most
// `max_depth` containers (the outer one included), every key allowed.
inline void tdr_json_walk_begin(tdr_json_walker *w, const uint8_t *text, uint64_t len,
                                uint64_t open, int32_t max_depth) {
  w->text = text;
  w->len = len;
  w->max_depth = max_depth;
  w->pos = open + 1;
  w->end = 0;
  w->tab_seen = 0;
  w->string_keys_only = 0;
  w->depth = 1;
  w->is_mapping[0] = text[open] == '{';
  w->state[0] = w->is_mapping[0] ? 2 : 0;
}

// After a non-string key ending at `at`: true when the next ':' (after
// whitespace) is followed by a byte that YAML would read as part of the
// same plain scalar (`{1:2}` is the one scalar "1:2"), so the mapping is not
// JSON-shaped.
bool tdr_json_colon_continues_plain(const uint8_t *text, uint64_t len, uint64_t at);

// Advances the walk by one token.
//   0  a token was written to *token and the walk goes on;
//   1  the outermost container's closer was written as the token; the walk
//      is complete and walker->end holds the closer's offset;
//   2  the walk stopped: at the end of the buffer, at a TAB between tokens
//      (walker->tab_seen is then 1), or at anything not allowed. *token may
//      have been partly written. The caller decides what this means.
// Once a walk has completed (depth 0), further calls return 2.
int tdr_json_walk_next(tdr_json_walker *walker, tdr_json_token *token);

#endif // TANDREL_JSON_JSON_WALK_H
