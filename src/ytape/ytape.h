// The YAML tape: the compact form of a parsed YAML stream that waits for its
// first reader.
//
// The default parse does not build nodes. It records the event stream as a
// flat array of 64-bit words (the tape) in which strings are offsets into
// the input wherever possible, hands the tape to the document, and the
// document builds its store from it on first access (dom_from_ytape). A
// parse followed only by a free, or by a consumer that reads the tape
// directly, never pays for nodes.
//
// Who writes it, who reads it:
//
//   writers   the tape sink (yt_sink_init): the event engine's sink, taking
//             every fast lane, so `key: value`, `key:` and `- item` lines
//             cost one to three words; the flow classifier
//             (yt_flow_classify_record), which records a JSON-shaped flow
//             collection as one record instead of its events; the flow
//             shortcut (yt_flow_shortcut) for a document that is one such
//             collection; and, when it comes, the fast block scanner. All
//             append whole records through the writers of ytape_write.h.
//   reader    dom_from_ytape replays the records through the document
//             builder's operations, so a tape gives exactly the nodes the
//             same events give on the engine-to-store road. ytape_read.h
//             decodes one record at a time for it and for anyone else.
//
// The word format is documented word by word in ytape_format.h.
//
// A parse on the tape road, in outline:
//
//     tdr_ytape *t = yt_tape_create(&tdr_sys_allocator);
//     yt_tape_reset(t, text, len, yt_initial_words(len));
//     int r = yt_flow_shortcut(t, limit); // 1 done, 0 not taken, -1 failed
//     if (r == 0) {                     // the engine with the tape sink
//       tdr_sink sink;
//       yt_sink_init(&sink, t);
//       tdr_engine_set_prenormalized(e, 1); // spans must point into `text`
//       int rc = engine_run_impl(e, text, len, &sink, 1, 1);
//       // rc -2 with yt_failed(t): the tape stopped the run; yt_tape_full(t)
//       // means "take the store road", else yt_fail_report says why.
//     }
//     // t->doc_count == 0: no document. Otherwise the document takes the
//     // tape and the engine's pool (out-of-line texts live there):
//     //   tdr_doc_set_tape(doc, t, TDR_DOC_TAPE_YAML, &tdr_ytape_doc_ops,
//     //                    tdr_engine_detach_pool(e));
//
// The engine must parse exactly the tape's text (prenormalized, so that it
// makes no copy of its own): spans are offsets into that text, and the
// classifier declines collections of any other buffer.
//
// Failures. The sink stops the run with -1 and records why in the tape
// (out of memory, nesting, a broken event stream), as the document builder
// does, so the parse entry can report status 2 or 3 with the proper message
// instead of a bare "sink stopped". The tape's word budget covers every
// valid text (ytape.cpp explains the bound); reaching it is reported apart
// (yt_tape_full), so a caller can fall back to the store road.
//
// Depth. One budget of 1000 open collections holds on every road: the sink
// refuses the 1001st collection start, the classifier lets a flow
// collection open only the levels that remain, and the flow depth limit
// recorded in the tape lets the materialiser open exactly those again, so
// whatever the tape records can be built.
//
// Ownership. A tape object is made through an allocator table and released
// with yt_tape_free (or by its document, through tdr_ytape_doc_ops). It
// refers to its text, which must outlive it, and to out-of-line texts that
// live in the engine's pool or in the tape's own pool: whoever holds the
// tape holds those pools until the store has been built.
#ifndef TANDREL_YTAPE_YTAPE_H
#define TANDREL_YTAPE_YTAPE_H

#include <cstdint>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "frame/error.h"
#include "frame/pool.h"
#include "tandrel.h"

// Open collections the writers allow: the one budget of every road.
inline constexpr int32_t YT_MAX_DEPTH = TDR_DOM_MAX_DEPTH;
// Longest text a tape records: its offsets and the store's are 31 bits.
inline constexpr uint64_t YT_MAX_TEXT = TDR_DOM_MAX_INPUT;

struct tdr_ytape {
  uint64_t *words;     // the records, through `allocator`
  uint32_t count;      // words in use
  uint32_t capacity;   // words allocated
  const uint8_t *text; // what span words count from
  uint64_t text_len;
  int32_t depth; // collections opened and not yet closed by the writers
  // Absolute nesting limit that flow records were classified with: the
  // largest over all of them, never above 1000. The materialiser passes it
  // to the flow builder, which then allows every record at least the levels
  // it was classified with.
  uint32_t flow_depth_limit;
  uint32_t flow_option; // string_keys_only for the JSON walker; always 0
  int32_t doc_count;    // document-start records written
  int32_t overflow;     // set once an append failed; every later one fails
  uint32_t saved_count; // word count before the pending flow record
  tdr_pool *pool;       // texts of the writers outside the input, or null

  // ---- beyond the record format ----
  const tandrel_allocator *allocator;
  uint32_t word_limit;   // growth stops here (yt_word_limit of text_len)
  uint32_t flow_pending; // 1 between a recorded flow collection and its
                         // commit or rollback
  // Exactly what the materialiser will make: nodes, and bytes copied into
  // the arena (texts outside the input, tags, decoded escapes). The
  // materialiser pre-sizes the store from these, so it never grows.
  uint64_t nodes;
  uint64_t arena_bytes;
  uint64_t flow_nodes; // the pending flow record's share of the two above
  uint64_t flow_arena;
  // Why a writer stopped the run: the first failure wins.
  uint32_t fail_kind; // TANDREL_E_*; 0 while nothing failed
  uint32_t fail_line; // 1-based, 0 when unknown
  uint32_t fail_column;
  int32_t full; // 1: the word budget, not memory, ran out
  // One bit per open level: the level is a mapping, and the level holds an
  // odd number of nodes (a key waiting for its value). The writers refuse
  // an end that does not match its start or leaves a key without a value,
  // exactly where the store's builder would, so a tape the writers finished
  // always builds.
  uint64_t level_map[(YT_MAX_DEPTH + 63) / 64];
  uint64_t level_odd[(YT_MAX_DEPTH + 63) / 64];
  // Non-null while the writers look for repeated mapping keys: they enter
  // every scalar key by its bytes and set dup_seen when one may repeat (or
  // the check ran out of memory); the parse then goes to the store road,
  // which checks exactly and reports where.
  tdr_keycheck *keys;
  int32_t dup_seen;
  // Set by the caller when it found the text to hold printable ASCII, TAB,
  // LF and CR only (the input check's gate): the block scanner then need
  // not look for the other characters it leaves to the engine. Cleared by
  // yt_tape_reset.
  int32_t text_ascii;
};

// Enters a key's bytes at `level` (see `keys`). A call, not the inlined
// check: inlined into yt_w_scalar, which the block scanner inlines in many
// places, the hash and probe made its hot code larger and slower whether
// keys were checked or not (regexes.yaml: 4.91 against 4.43 million
// instructions a parse without the check, 5.13 against 4.69 with it). The
// pair and open writers, inlined in few places, keep the inlined check.
__attribute__((always_inline)) inline void yt_key_add(tdr_ytape *tape, uint32_t level,
                                                      const uint8_t *text, uint64_t len) {
  if (tdr_keycheck_seen_call(tape->keys, level, text, len) != 0) tape->dup_seen = 1;
}

// ---------------------------------------------------------------------------
// Life.

// An empty tape (no text, no words) made through `allocator`; null for a
// null allocator or when the record cannot be allocated.
tdr_ytape *yt_tape_create(const tandrel_allocator *allocator);

// Sets the tape up over `text` for a new run: no words, depth, documents,
// flow state or failure, and room for at least `initial_words` words (the
// array is kept when large enough, else replaced). -1 when `len` exceeds
// YT_MAX_TEXT, for a null text with a non-zero length, or when the array
// cannot be allocated (the tape then records out of memory).
int yt_tape_reset(tdr_ytape *tape, const uint8_t *text, uint64_t len, uint64_t initial_words);

// Empties the tape again over the same text, keeping its array: what a
// writer that gave up leaves for the next one.
void yt_tape_clear(tdr_ytape *tape);

// Releases the word array, the tape's pool, its JSON tape and the record.
// Null is ignored.
void yt_tape_free(tdr_ytape *tape);

// The most the first array is made for a text of `len` bytes: len / 2 + 64
// words, which typical block documents never outgrow (they need about
// len / 5).
uint64_t yt_initial_words(uint64_t len);
// The first array the parse makes for `text`: from its line count, at most
// yt_initial_words (see ytape.cpp), so a text of few long lines does not
// pay for the densest shape.
uint64_t yt_initial_words_for(const uint8_t *text, uint64_t len);
// The most words a tape over `len` bytes may grow to (see ytape.cpp).
uint32_t yt_word_limit(uint64_t len);

// Makes room for `n` more words: 0, or -1 with the overflow flag set (and
// the failure recorded) when the budget or memory ran out.
int yt_grow(tdr_ytape *tape, uint64_t n);

// The two append primitives. yt_put stores one word; yt_span one string
// field, as a span when the bytes lie wholly in the text and are shorter
// than 2^24, else out of line. 0, or -1 when the tape cannot take it.
int yt_put(tdr_ytape *tape, uint64_t word);
int yt_span(tdr_ytape *tape, const uint8_t *bytes, uint64_t len);

// ---------------------------------------------------------------------------
// Failures.

// Records the first failure of a writer and returns -1.
int yt_fail(tdr_ytape *tape, uint32_t kind, uint32_t line, uint32_t column);
// True when a writer recorded a failure.
inline bool yt_failed(const tdr_ytape *tape) { return tape->fail_kind != 0; }
// True when the failure was the word budget: the text is not at fault and
// the store road can take it.
inline bool yt_tape_full(const tdr_ytape *tape) { return tape->full != 0; }
// Writes the recorded failure into `err` (kind, line, column, the kind's
// message, offset 0) and returns its status: 2 out of memory (and a full
// tape), 3 nesting, 1 otherwise. A stop with nothing recorded reads as an
// internal invariant violation, never as an empty message.
int yt_fail_report(const tdr_ytape *tape, tdr_error *err);

// ---------------------------------------------------------------------------
// Writers.

// A sink table whose eight callbacks write `tape` (on_event, on_scalar, the
// three block lanes and the flow build, commit and rollback).
void yt_sink_init(tdr_sink *sink, tdr_ytape *tape);

// The callbacks themselves, with the tape as context. Results as the sink
// contract says: 0 / -1 for on_event and on_scalar; 1 handled, 0 declined,
// -1 stop for the lanes. yt_on_flow_build's `max_depth` is the number of
// levels the collection may still open (what remains of the engine's
// limit); the tape's own 1000 caps it further.
int yt_on_event(void *tape, const tdr_event *event);
int yt_on_scalar(void *tape, const tdr_span *value, const tdr_span *tag,
                 const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id, uint8_t style,
                 uint8_t plain, uint8_t flow, uint8_t in_input);
int yt_on_block_open(void *tape, const tdr_span *key, uint32_t line, uint32_t indent);
int yt_on_block_item(void *tape, const tdr_block_value *item);
int yt_on_block_pair(void *tape, const tdr_span *key, const tdr_block_value *value,
                     uint32_t line, uint32_t indent, uint32_t value_column);
int yt_on_flow_build(void *tape, const uint8_t *text, uint64_t start, uint64_t text_len,
                     uint32_t line, uint64_t line_start, const uint8_t *anchor,
                     uint64_t anchor_len, const uint8_t *tag, uint64_t tag_len,
                     uint32_t anchor_id, uint32_t max_depth, uint64_t *close_out);
int yt_on_flow_commit(void *tape);
int yt_on_flow_rollback(void *tape);

// Classifies the flow collection whose opening bracket is at text[start]
// (the tape's text), reading no byte at or beyond `end`, and records it as
// one flow record when it is written like JSON and YAML reads it the same
// way. `max_depth` is the number of levels it may open (the outer one
// included), capped by what remains of the tape's 1000. Results:
//   1   recorded; *close_out holds the offset of the closing bracket and a
//       rollback (yt_on_flow_rollback) removes exactly this record;
//   0   not JSON-shaped, read differently by YAML, or too deep;
//   2   a mapping key longer than YAML allows (1022 content bytes);
//  -1   the tape could not take the record (failure recorded).
int yt_flow_classify_record(tdr_ytape *tape, const uint8_t *text, uint64_t start, uint64_t end,
                            tdr_span anchor, tdr_span tag, uint32_t anchor_id,
                            uint32_t max_depth, uint64_t *close_out);

// The flow shortcut: when the tape's text is one JSON-shaped flow
// collection with nothing but spaces, tabs and line breaks around it,
// writes the whole stream (stream start, document start, the flow record,
// document end, stream end; one document) and returns 1: the engine need
// not run. 0: not taken, the tape is empty again. -1: the tape could not
// take it (failure recorded; a full tape is not a failure: 0).
// `max_depth` is the parse's nesting limit (1 to 1000; 0 means 1000): give
// it the caller's limit, so that a collection too deep for it goes to the
// engine, which reports the depth, as the store road does.
int yt_flow_shortcut(tdr_ytape *tape, uint32_t max_depth);

// ---------------------------------------------------------------------------
// Reader.

// Builds `store` (fresh, with its schema set) from `tape`: sets the store's
// input to the tape's text, pre-sizes it exactly and replays every record.
// 0 when every word was consumed and every collection closed; -1 for a
// missing store or tape, a malformed tape, or a failed builder step (the
// store then holds a partial tree and is destroyed by the caller; its
// `fail` says why).
int dom_from_ytape(tdr_dom *store, const tdr_ytape *tape);

// The document's table for a pending YAML tape (kind TDR_DOC_TAPE_YAML):
// build runs dom_from_ytape, release yt_tape_free.
extern const tdr_doc_tape_ops tdr_ytape_doc_ops;

#endif
