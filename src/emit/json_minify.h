// One-line JSON output by removing whitespace, 64 bytes a step.
//
// For a valid JSON text whose strings need no escape written again, the
// one-line output without spaces is the text without the whitespace that
// stands outside strings. The kernel copies the text that way, one 64-byte
// block at a time: the in-string mask comes from the quotes that no
// backslash escapes, by a prefix XOR; the bytes to keep are compressed
// into a register and stored. Along the way it records what the caller
// needs to check that no object repeats a key: object openings and
// closings, and for each colon outside strings the key's two quotes.
//
// The escapes the writer writes as they stand (backslash and one of
// `"\bfnrt`) pass through. The kernel stops, before writing it, at the
// first string that holds anything whose output differs from the source
// (`\/`, `\u`, DEL, or a character written as an escape); the caller
// writes that string on the exact road and starts the kernel again after
// it. It gives up where a valid text read with the core schema never
// takes it (such a byte outside strings: a byte order mark).
#ifndef TANDREL_EMIT_JSON_MINIFY_H
#define TANDREL_EMIT_JSON_MINIFY_H

#include <atomic>
#include <cstdint>

// The marks of one block that holds any, for the caller to read in text
// order: `{`, `}` and `:` outside strings (bit i: the byte at p + i), with
// the block's quotes that no backslash escapes and the last two such
// quotes before it (a key's quotes may stand in earlier blocks).
struct tdr_minify_marks {
  uint64_t p, marks, quotes, last_quote, prev_quote;
};

// Why a run of the kernel ended.
enum : uint8_t {
  TDR_MINIFY_DONE = 0,    // the end of the text
  TDR_MINIFY_STRING = 1,  // at a string for the exact road (pos: its quote)
  TDR_MINIFY_FULL = 2,    // the mark buffer is full (pos: the next block)
  TDR_MINIFY_GIVE_UP = 3, // a byte the kernel does not take outside strings
};

// State carried from one run to the next when a run ends at FULL.
struct tdr_minify_state {
  uint64_t in_string;              // all ones when the next block starts inside a string
  uint64_t escaped_carry;          // 1 when the next block's first byte is escaped
  uint64_t last_quote, prev_quote; // the last two quotes before the block
};

struct tdr_minify_run {
  uint8_t why;  // TDR_MINIFY_*
  uint64_t pos; // where the next run starts (STRING, FULL)
  // Bytes stored at out, as a difference modulo 2^64: a run that stops at
  // a string begun in an earlier run takes back some of that run's bytes.
  uint64_t written;
  uint32_t blocks; // mark records stored
};

// Runs the kernel over s[p .. n) (p outside strings, or as `st` says),
// storing at out (room for n - p bytes) and recording the marks of at
// most `cap` blocks. Only on CPUs where tdr_minify_available() holds.
tdr_minify_run tdr_minify_avx512(const uint8_t *s, uint64_t n, uint64_t p, uint8_t *out,
                                 tdr_minify_marks *marks, uint32_t cap, tdr_minify_state *st);

// True when the 1024 bytes after the text's first 64 hold no quote and no
// whitespace (a long array of numbers, say): the token walk copies such runs whole,
// faster than the kernel.
bool tdr_minify_dense(const uint8_t *s, uint64_t n);

// True when the CPU runs the kernel (AVX-512 with byte compression and
// carry-less multiplication) and tdr_minify_road allows it.
bool tdr_minify_available();

// Which road one-line output takes: 0 the kernel where the CPU has it,
// 1 the exact token walk always (tests compare the two).
extern std::atomic<int> tdr_minify_road;

#endif
