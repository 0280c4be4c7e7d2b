// Input checks for the streaming objects that read a stream as it arrives
// (the recorder) or one document at a time (the iterator parser): the same
// steps as a whole parse, in the same order and with the same messages
// (frame/encoding.h): a byte order mark at the start is dropped, UTF-16 and
// UTF-32 are transcoded, UTF-8 must be well formed and printable, and NEL,
// LS and PS become LF. What comes out is text the engine can parse as it
// stands (tdr_engine_set_prenormalized).
//
// The chunked form keeps back, between pieces, only what cannot be decided
// yet: the first bytes of the stream until its mark is known, and the
// unfinished character at a piece's end (a partial UTF-8 sequence, a
// partial UTF-16/32 unit, a high surrogate waiting for its low half). So a
// character, or a NEL, LS or PS break, split over two pieces is read as if
// it had arrived whole, and every failure is reported at the byte offset
// a whole parse would report.
#ifndef TANDREL_STREAM_STREAM_INPUT_H
#define TANDREL_STREAM_STREAM_INPUT_H

#include <cstdint>

// Receives checked, normalised text: 0, or -1 when it cannot be stored
// (out of memory, or a limit of the receiver; the receiver sets the
// thread's last error itself then).
typedef int (*tdr_input_out)(void *ctx, const uint8_t *bytes, uint64_t len);

struct tdr_chunk_input {
  uint8_t held[8]; // bytes kept back (see above); at most 4
  uint8_t held_len;
  int8_t encoding;  // TDR_ENC_*; -1 while the mark is undecided
  uint64_t raw_at;  // input bytes after the mark taken so far
  uint64_t utf8_at; // UTF-8 bytes checked so far
  // NEL, LS and PS are read as line breaks (the compatibility schema); under
  // the core schema they are content, as in a whole parse.
  bool breaks;
  // A character allowed only inside quoted scalars (DEL, C1 controls,
  // U+FFFE, U+FFFF) was handed on; the reader checks where each lies.
  bool quoted_only_seen;
};

// A fresh state for a new stream; `breaks` as in the record.
void tdr_chunk_input_init(tdr_chunk_input *in, bool breaks = false);

// Takes the next `len` bytes of the stream and hands every part that can be
// decided to `out`; with `last`, everything (a character left unfinished is
// then an error). Returns 0; TANDREL_ERR_ENCODING with the thread's last
// error set (kind 4, line and column 0, the offset a whole parse reports);
// TANDREL_ERR_NOMEM (last error set) when a copy could not be made; or the
// receiver's -1 as TANDREL_ERR_NOMEM (its own message stands).
int tdr_chunk_input_feed(tdr_chunk_input *in, const uint8_t *bytes, uint64_t len, int last,
                         tdr_input_out out, void *ctx);

#endif
