// Input encoding: making a caller's bytes fit the library's one rule, that
// everything inside works on UTF-8 whose only line breaks are LF and CR.
//
// The parse entry runs the steps in this order:
//
//   1. tdr_bom_sniff          recognise a byte order mark (marks only: text
//                             without one is taken as UTF-8) and drop it;
//   2. tdr_transcode_to_utf8  UTF-16 / UTF-32 into a new UTF-8 buffer;
//   3. validate               UTF-8 well-formedness, optionally restricted
//                             to YAML's printable set;
//   4. tdr_engine_normalize_breaks
//                             NEL (C2 85), LS (E2 80 A8) and PS (E2 80 A9)
//                             rewritten to LF in a copy.
//
// The common input (ASCII or clean UTF-8 without those three breaks) costs
// one vector pass of gate_scan inside validate and one of stopset_find inside
// the normaliser, and allocates nothing.
//
// Offsets reported by these functions count in the buffer they were given
// (after the mark was dropped, for the transcoders).
#ifndef TANDREL_FRAME_ENCODING_H
#define TANDREL_FRAME_ENCODING_H

#include <cstdint>

#include "frame/alloc.h"
#include "tandrel.h"

// Encoding codes written by tdr_bom_sniff.
enum : int {
  TDR_ENC_UTF8 = 0,     // no mark (also: anything not recognised)
  TDR_ENC_UTF8_BOM = 1, // EF BB BF
  TDR_ENC_UTF16LE = 2,  // FF FE
  TDR_ENC_UTF16BE = 3,  // FE FF
  TDR_ENC_UTF32LE = 4,  // FF FE 00 00
  TDR_ENC_UTF32BE = 5,  // 00 00 FE FF
};

// Looks at the first (at most four) bytes for a byte order mark. Returns the
// mark's length (0, 2, 3 or 4) and writes the encoding code through
// `encoding_out` when it is not null. FF FE 00 00 is taken as UTF-32LE, not
// as UTF-16LE followed by U+0000. A null text gives 0 / TDR_ENC_UTF8.
int tdr_bom_sniff(const uint8_t *text, uint64_t len, int *encoding_out);

// Transcodes UTF-16 (encoding 2, 3) or UTF-32 (4, 5) into a new UTF-8 buffer
// allocated through `allocator` and owned by the caller; it is not
// NUL-terminated. `text` starts after the mark.
//   0   success: *out, *out_len (out_len may be null) written; a zero length
//       gives a null *out of length 0;
//  -1   no memory, a null allocator, a null `out`, or a null text with a
//       non-zero length;
//  -2   ill-formed input (offset of the offending unit, or of the stray
//       trailing bytes, in *fail_offset), or an encoding other than 2 to 5.
// `fail_offset` (may be null) is set to 0 first. On failure *out is null and
// nothing stays allocated.
int tdr_transcode_to_utf8(const tandrel_allocator *allocator, int encoding,
                          const uint8_t *text, uint64_t len, uint8_t **out, uint64_t *out_len,
                          uint64_t *fail_offset);

// The two workers behind tdr_transcode_to_utf8, same contract.
//  UTF-16: an odd length fails at the last byte; a high surrogate must be
//          followed by a low one (a high surrogate in the last unit fails at
//          its offset, one followed by anything else at the following unit);
//          a lone low surrogate fails at its offset.
//  UTF-32: a value above 10FFFF or in D800..DFFF fails at its unit; 1 to 3
//          trailing bytes that do not make a whole unit fail at the offset of
//          that partial unit.
int tdr_transcode_utf16(const tandrel_allocator *allocator, int big_endian,
                        const uint8_t *units, uint64_t len, uint8_t **out, uint64_t *out_len,
                        uint64_t *fail_offset);
int tdr_transcode_utf32(const tandrel_allocator *allocator, int big_endian,
                        const uint8_t *units, uint64_t len, uint8_t **out, uint64_t *out_len,
                        uint64_t *fail_offset);

// Checks that text[0 .. len) is well-formed UTF-8 (shortest forms only, no
// surrogates, nothing above U+10FFFF). With `printable` nonzero every
// character must also be in YAML's printable set: TAB, LF, CR, 0x20..0x7E,
// U+0085, U+00A0..U+FFFD and U+10000..U+10FFFF (so C1 controls other than
// NEL, DEL, U+FFFE and U+FFFF fail). Returns 1 valid, 0 not; `fail_offset`
// (may be null) is set to 0 first and, on failure, to the offset of the
// offending byte: the lead byte for a bad lead, a truncated sequence or a
// non-printable character, the continuation byte that is out of range
// otherwise. A null text with a non-zero length is invalid at offset 0.
int validate(const uint8_t *text, uint64_t len, uint64_t *fail_offset, int printable);

// validate with `printable` set, except for the characters YAML allows only
// inside quoted scalars (DEL, C1 controls other than NEL, U+FFFE, U+FFFF):
// those pass, and the offset of the first goes to *quoted_only (UINT64_MAX
// when there is none), for the parser to check that each lies inside a
// quoted scalar. Returns 1 valid, 0 not (*fail_offset as for validate).
int validate_yaml(const uint8_t *text, uint64_t len, uint64_t *fail_offset,
                  uint64_t *quoted_only);
// In a text that passed validate_yaml: the offset of the next such
// character at or after `from`, or UINT64_MAX; and the byte length of the
// one at `at`.
uint64_t next_quoted_only(const uint8_t *text, uint64_t len, uint64_t from);
uint64_t quoted_only_size(const uint8_t *text, uint64_t len, uint64_t at);

// Rewrites NEL, LS and PS to one LF each, in a new NUL-terminated copy
// allocated through `allocator` (owned by the caller). Every other byte,
// CR LF included, is copied unchanged. `out` must not be null.
//   1   a copy was made: *out holds it, *out_len (may be null) its length
//       without the NUL; use that length, the text may hold NUL bytes;
//   0   the text holds none of the three breaks: *out is null, *out_len 0,
//       nothing is allocated and the text can be used as it is;
//  -1   a copy was needed but could not be made (no memory, or a null
//       allocator), or a null text with a non-zero length; *out is null.
//       Never parse the original text after -1: it still holds the breaks.
// The decision is made in one stopset_find pass over the break lead bytes
// C2 and E2.
int tdr_engine_normalize_breaks(const tandrel_allocator *allocator, const uint8_t *text,
                                uint64_t len, uint8_t **out, uint64_t *out_len);

#endif
