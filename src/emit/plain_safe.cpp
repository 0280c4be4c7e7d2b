// Whether a text may be written as a plain scalar.
//
// The rules (a text is plain-safe when none holds):
//   1. it is empty;
//   2. its first or last byte is a space or a TAB, or its last byte is `:`;
//   3. its first byte is an indicator that cannot start a plain scalar
//      (! " # % & ' * , > @ [ ] { | } and the backquote), or it is `-` or
//      `?` alone or followed by a space or TAB;
//   4. it holds a control byte (below 0x20) or DEL;
//   5. some `#` follows a space (it would start a comment);
//   6. some `:` is followed by a space (it would end a key);
//   7. it begins with `---` or `...` followed by the end, a space or a TAB
//      (at column 0 that is a document marker);
//   8. in flow layout: it holds one of , [ ] { } (flow indicators there),
//      or begins with `:` (YAML reads `{? :x : y}` as the key ":x", but
//      readers in use take that colon for the value indicator).
//
// Rules 1-3 and 7 look at the ends of the text. A pass over a byte class
// table settles the others for every text that does not hold both a space
// and a `#` or `:`; those are checked 8 bytes at a time with the exact per-byte masks of text/swar.h (bit 7 of
// exactly the bytes that pass, no carries between bytes). Because the masks
// are exact, the pairs of rules 5 and 6 are shifts of one mask against
// another (`#` whose previous byte is a space: hash & space << 8), with the
// byte that crosses a word boundary carried in from the previous word. The last 0-7 bytes go one at a time. The result is that of the
// rules for every text; the tests compare it with a byte loop over every
// short string of the relevant alphabet.
//
// Bytes of 0x80 and above are allowed; emit_plain_scan reports that it saw
// some, because a few non-ASCII characters (C1 controls, NEL, LS, PS and
// three noncharacters or marks) still rule plain style out (emit_has_special).
#include "emit/emit.h"
#include "text/stopset_build.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace {

using tdr_swar::eq;
using tdr_swar::eq2;
using tdr_swar::k80;
using tdr_swar::rep;

constexpr auto kBadFirst = [] {
  struct T {
    bool bad[256];
  } t{};
  for (const char *p = "!\"#%&'*,>@[]{|}`"; *p; p++)
    t.bad[static_cast<unsigned char>(*p)] = true;
  return t;
}();

inline bool blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Byte classes for the one-pass decision of plain_scan.
enum : uint8_t {
  kClassControl = 1, // below 0x20, DEL
  kClassSpace = 2,   // ' '
  kClassPairs = 4,   // '#', ':'
  kClassFlow = 8,    // , [ ] { }
  kClassHigh = 16,   // 0x80 and above
};
constexpr auto kByteClass = [] {
  struct T {
    uint8_t c[256];
  } t{};
  for (int b = 0; b < 0x20; b++) t.c[b] = kClassControl;
  t.c[0x7f] = kClassControl;
  t.c[' '] = kClassSpace;
  t.c['#'] = t.c[':'] = kClassPairs;
  for (const char *p = ",[]{}"; *p; p++) t.c[static_cast<unsigned char>(*p)] = kClassFlow;
  for (int b = 0x80; b < 0x100; b++) t.c[b] = kClassHigh;
  return t;
}();
inline bool flow_indicator(uint8_t c) {
  return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

} // namespace

namespace {

// The bytes of `w` (of which `valid` marks the real ones) that break rules
// 4-6 and 8, given whether the byte before the word was a space or a colon
// (prev_space, prev_colon: 0x80 or 0); the word's own last-byte facts are
// left there for the next word.
template <bool Flow>
__attribute__((always_inline)) inline uint64_t word_bad(uint64_t w, uint64_t valid,
                                                        uint64_t &prev_space,
                                                        uint64_t &prev_colon) {
  const uint64_t space = eq(w, rep(' ')) & valid;
  const uint64_t colon = eq(w, rep(':')) & valid;
  uint64_t bad = tdr_swar::below20(w) | eq(w, rep(0x7f));
  bad |= eq(w, rep('#')) & ((space << 8) | prev_space);
  bad |= colon & (space >> 8);
  bad |= prev_colon & space;
  if constexpr (Flow)
    bad |= eq2(w, rep(','), rep('[')) | eq2(w, rep(']'), rep('{')) | eq(w, rep('}'));
  prev_space = space >> 56;
  prev_colon = colon >> 56;
  return bad & valid;
}

template <bool Flow> int plain_scan(const uint8_t *t, uint64_t n) {
  if (n == 0) return 0;
  const uint8_t first = t[0], last = t[n - 1];
  if (blank(first) || blank(last) || last == ':' || kBadFirst.bad[first]) return 0;
  if ((first == '-' || first == '?') && (n == 1 || blank(t[1]))) return 0;
  if (Flow && first == ':') return 0;
  if (n >= 3 && (first == '-' || first == '.') && t[1] == first && t[2] == first &&
      (n == 3 || blank(t[3])))
    return 0;

  // One pass over a byte class table decides most texts: rules 4 and 8
  // fail on the class alone, and rules 5 and 6 can only fail when a space
  // and a `#` or `:` are both present; only those texts take the exact
  // word loop below.
  uint8_t acc = 0;
  uint64_t j = 0;
  for (; j + 4 <= n; j += 4)
    acc |= kByteClass.c[t[j]] | kByteClass.c[t[j + 1]] | kByteClass.c[t[j + 2]] |
           kByteClass.c[t[j + 3]];
  for (; j < n; j++) acc |= kByteClass.c[t[j]];
  if (acc & kClassControl) return 0;
  if (Flow && (acc & kClassFlow)) return 0;
  if (!(acc & kClassSpace) || !(acc & kClassPairs)) return (acc & kClassHigh) ? 2 : 1;

  uint64_t high = 0;
  uint64_t prev_space = 0; // 0x80 when the byte before the word is a space
  uint64_t prev_colon = 0; // 0x80 when it is a colon
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = tdr_swar::load(t + i);
    if (word_bad<Flow>(w, k80, prev_space, prev_colon)) return 0;
    high |= w & k80;
  }
  if (i < n) {
    // The last 1-7 bytes as one word, when the eight bytes ending at the
    // text's end may be read (the text is at least eight bytes long): the
    // bytes before position i are shifted out, the zero bytes shifted in
    // are masked off.
    const uint64_t left = n - i;
    if (n >= 8) {
      const uint64_t w = tdr_swar::load(t + n - 8) >> (8 * (8 - left));
      if (word_bad<Flow>(w, k80 >> (8 * (8 - left)), prev_space, prev_colon)) return 0;
      high |= w & k80;
      return high ? 2 : 1;
    }
  }
  bool after_space = prev_space != 0, after_colon = prev_colon != 0;
  for (; i < n; i++) {
    const uint8_t c = t[i];
    if (c < 0x20 || c == 0x7f) return 0;
    if ((c == '#' && after_space) || (c == ' ' && after_colon)) return 0;
    if (Flow && flow_indicator(c)) return 0;
    high |= c & 0x80u;
    after_space = c == ' ';
    after_colon = c == ':';
  }
  return high ? 2 : 1;
}

} // namespace

int emit_plain_scan(const uint8_t *t, uint64_t n, int flow) {
  return flow ? plain_scan<true>(t, n) : plain_scan<false>(t, n);
}

int tdr_style_plain_safe(const uint8_t *text, uint64_t len) {
  return emit_plain_scan(text, len, 0) != 0;
}

namespace {

// Lead bytes of the special characters.
constexpr uint8_t kSpecialLeads[] = {0xc2, 0xe2, 0xef};
constinit const tdr_stopset kSpecialLeadSet = tdr_stopset_make(kSpecialLeads, 1);

inline bool special_at(const uint8_t *t, uint64_t i, uint64_t n) {
  const uint8_t c = t[i];
  if (c == 0xc2) return i + 1 < n && t[i + 1] >= 0x80 && t[i + 1] <= 0x9f;
  if (c == 0xe2)
    return i + 2 < n && t[i + 1] == 0x80 && (t[i + 2] == 0xa8 || t[i + 2] == 0xa9);
  if (c == 0xef)
    return i + 2 < n && ((t[i + 1] == 0xbb && t[i + 2] == 0xbf) ||
                         (t[i + 1] == 0xbf && (t[i + 2] == 0xbe || t[i + 2] == 0xbf)));
  return false;
}

} // namespace

bool emit_has_special(const uint8_t *t, uint64_t n) {
  if (n < 32) { // short texts: a byte loop
    for (uint64_t i = 0; i < n; i++)
      if (t[i] >= 0xc2 && special_at(t, i, n)) return true;
    return false;
  }
  // Long texts (mostly letters of other scripts): the lead bytes by the
  // kernel, each checked in place.
  const tdr_text_ops *ops = tdr_text();
  for (uint64_t i = 0; i < n;) {
    const int64_t r = ops->stopset_find(&kSpecialLeadSet, t + i, n - i);
    if (r < 0) return false;
    const uint64_t q = i + static_cast<uint64_t>(r);
    if (special_at(t, q, n)) return true;
    i = q + 1;
  }
  return false;
}
