// The YAML tape's word format.
//
// A tape is an array of u64 words in machine byte order, never written to a
// file. The top byte of a header word (bits 56-63) is its record kind, 1-7;
// a record is its header followed by the string fields and extra words the
// header announces, in the order given below. There is no terminator: the
// tape ends at its word count.
//
// String fields take one of two forms:
//
//   span         1 word   top byte 0x00, bits 0-31 offset from the tape's
//                         text, bits 32-55 length
//   out of line  2 words  top byte 0xFF, bits 0-55 length; then the address
//                         (0 for the empty string)
//
// A writer uses the span when the bytes lie wholly inside the text (an
// empty string at text + length included) and are shorter than 2^24; every
// other string is out of line, its bytes in the engine's pool, the tape's
// pool or (for a huge scalar) the text itself. The empty string of a
// collection record is always the out-of-line pair 0xFF00000000000000, 0.
//
// Kind 1, simple event, one word: bits 0-7 the event kind, 1 stream start,
// 2 stream end, 3 document start, 4 document end.
//
// Kind 2, general event (collections, scalars and aliases delivered as
// events):
//   0-3 event kind 5-10 | 4-6 style | 7 plain | 8 flow | 9 multiline |
//   10 in_input (value) | 11/12 tag follows (in the text / elsewhere) |
//   13/14 anchor follows (in the text / elsewhere) | 15 anchor id in an
//   extra word | 16-23 tag id | 32-55 anchor id (0xFFFFFF with bit 15)
//   then: value string, [tag], [anchor], [anchor-id word]
//
// Kind 3, scalar:
//   0-7 tag id | 8-10 style | 11 plain | 12 flow | 13 in_input |
//   14/15 tag follows | 16/17 anchor follows | 18 anchor id word |
//   32-55 anchor id
//   then: value string, [tag], [anchor], [anchor-id word]
//   Two compact forms whose other bits are all 0 carry texts that cannot be
//   spans: 0x0300000000100000 (bit 20) is a plain sequence item and
//   0x0300000000200000 (bit 21) opens a block mapping with its first key;
//   each is followed by the value string only.
//
// Kind 4, plain item, one word: bits 0-31 offset, 32-55 length of a plain
//   scalar in the text, appended to the open collection; the reader
//   resolves its tag id.
//
// Kind 5, pair appended to the open mapping:
//   0-2 value shape (2 plain, 3 alias, 4 anchored plain) | 3 value in the
//   text | 4/5 anchor follows | 6 anchor id word | 32-55 anchor id (of the
//   anchor defined on the value, or named by the alias)
//   then: key string, value string, [anchor], [anchor-id word]
//
// Kind 6, key, one word: bits 0-31 offset, 32-55 length: opens a block
//   mapping in the open collection with this plain text as its first key.
//
// Kind 7, flow collection written like JSON, built at materialisation by
// the JSON walker:
//   0/1 tag follows (in the text / elsewhere) | 2/3 anchor follows |
//   4 anchor id word | 32-55 anchor id
//   then: position word (bits 0-31 offset of the opening bracket, 32-63 the
//   end bound of the walk), [tag], [anchor], [anchor-id word]
//
// Worked example: `a: 1\n` written by the engine through the tape sink
// (stream events on) is 13 words:
//
//   0100000000000001   stream start
//   0100000000000003   document start
//   0200000000000007   mapping start (block, no properties)
//   ff00000000000000   its empty value, out of line ...
//   0000000000000000   ... with no address
//   050000000000000a   pair: shape 2 (plain), bit 3 (value in the text)
//   0000000100000000   key   `a`: offset 0, length 1
//   0000000100000003   value `1`: offset 3, length 1
//   0200000000000008   mapping end
//   ff00000000000000   its empty value
//   0000000000000000
//   0100000000000004   document end
//   0100000000000002   stream end
//
// Headers never use bits outside those listed; the reader refuses a header
// with any other bit set, a kind outside 1-7, or a field that runs past the
// last word, so a damaged tape fails to build instead of building a wrong
// tree.
#ifndef TANDREL_YTAPE_YTAPE_FORMAT_H
#define TANDREL_YTAPE_YTAPE_FORMAT_H

#include <cstdint>

// Record kinds (top byte of a header word).
enum : uint8_t {
  YT_SIMPLE = 1,
  YT_EVENT = 2,
  YT_SCALAR = 3,
  YT_ITEM = 4,
  YT_PAIR = 5,
  YT_KEY = 6,
  YT_FLOW = 7,
};

inline constexpr uint64_t yt_kind_word(uint8_t kind) { return uint64_t{kind} << 56; }
inline constexpr uint8_t yt_kind_of(uint64_t word) { return static_cast<uint8_t>(word >> 56); }

// String words.
inline constexpr uint64_t YT_OOL = 0xff00000000000000u;      // out-of-line marker
inline constexpr uint64_t YT_SPAN_LIMIT = uint64_t{1} << 24; // span lengths below
inline constexpr uint64_t YT_LOW56 = 0x00ffffffffffffffu;
inline constexpr uint32_t YT_ID_INLINE_MAX = 0xfffffe; // larger ids take a word
inline constexpr uint64_t YT_ID_ESCAPE = 0xffffff;

inline constexpr uint64_t yt_span_word(uint64_t offset, uint64_t len) {
  return (len << 32) | offset;
}
inline constexpr uint32_t yt_span_offset(uint64_t word) { return static_cast<uint32_t>(word); }
inline constexpr uint32_t yt_span_len(uint64_t word) {
  return static_cast<uint32_t>((word >> 32) & 0xffffff);
}
inline constexpr uint32_t yt_anchor_id_of(uint64_t head) {
  return static_cast<uint32_t>((head >> 32) & 0xffffff);
}

// Kind 2.
inline constexpr uint64_t YT_E_KIND = 0xf;
inline constexpr uint64_t YT_E_STYLE_SHIFT = 4;
inline constexpr uint64_t YT_E_PLAIN = uint64_t{1} << 7;
inline constexpr uint64_t YT_E_FLOW = uint64_t{1} << 8;
inline constexpr uint64_t YT_E_MULTILINE = uint64_t{1} << 9;
inline constexpr uint64_t YT_E_IN_INPUT = uint64_t{1} << 10;
inline constexpr uint64_t YT_E_TAG_IN = uint64_t{1} << 11;
inline constexpr uint64_t YT_E_TAG_OUT = uint64_t{1} << 12;
inline constexpr uint64_t YT_E_ANCHOR_IN = uint64_t{1} << 13;
inline constexpr uint64_t YT_E_ANCHOR_OUT = uint64_t{1} << 14;
inline constexpr uint64_t YT_E_ID_WORD = uint64_t{1} << 15;
inline constexpr uint64_t YT_E_TAG_ID_SHIFT = 16;
// Kind 3.
inline constexpr uint64_t YT_S_STYLE_SHIFT = 8;
inline constexpr uint64_t YT_S_PLAIN = uint64_t{1} << 11;
inline constexpr uint64_t YT_S_FLOW = uint64_t{1} << 12;
inline constexpr uint64_t YT_S_IN_INPUT = uint64_t{1} << 13;
inline constexpr uint64_t YT_S_TAG_IN = uint64_t{1} << 14;
inline constexpr uint64_t YT_S_TAG_OUT = uint64_t{1} << 15;
inline constexpr uint64_t YT_S_ANCHOR_IN = uint64_t{1} << 16;
inline constexpr uint64_t YT_S_ANCHOR_OUT = uint64_t{1} << 17;
inline constexpr uint64_t YT_S_ID_WORD = uint64_t{1} << 18;
inline constexpr uint64_t YT_S_ITEM = uint64_t{1} << 20;
inline constexpr uint64_t YT_S_OPEN = uint64_t{1} << 21;
inline constexpr uint64_t YT_COMPACT_ITEM = yt_kind_word(YT_SCALAR) | YT_S_ITEM;
inline constexpr uint64_t YT_COMPACT_OPEN = yt_kind_word(YT_SCALAR) | YT_S_OPEN;
// Kind 5.
inline constexpr uint64_t YT_P_SHAPE = 0x7;
inline constexpr uint64_t YT_P_IN_INPUT = uint64_t{1} << 3;
inline constexpr uint64_t YT_P_ANCHOR_IN = uint64_t{1} << 4;
inline constexpr uint64_t YT_P_ANCHOR_OUT = uint64_t{1} << 5;
inline constexpr uint64_t YT_P_ID_WORD = uint64_t{1} << 6;
// Kind 7.
inline constexpr uint64_t YT_F_TAG_IN = uint64_t{1} << 0;
inline constexpr uint64_t YT_F_TAG_OUT = uint64_t{1} << 1;
inline constexpr uint64_t YT_F_ANCHOR_IN = uint64_t{1} << 2;
inline constexpr uint64_t YT_F_ANCHOR_OUT = uint64_t{1} << 3;
inline constexpr uint64_t YT_F_ID_WORD = uint64_t{1} << 4;

// The bits each header may use (besides the kind byte); anything else set
// makes the tape malformed.
inline constexpr uint64_t YT_ID_BITS = uint64_t{0xffffff} << 32;
inline constexpr uint64_t YT_SIMPLE_BITS = 0xff;
inline constexpr uint64_t YT_EVENT_BITS = 0xffffff | YT_ID_BITS;
inline constexpr uint64_t YT_SCALAR_BITS = 0x7ffff | YT_ID_BITS;
inline constexpr uint64_t YT_PAIR_BITS = 0x7f | YT_ID_BITS;
inline constexpr uint64_t YT_FLOW_BITS = 0x1f | YT_ID_BITS;

#endif
