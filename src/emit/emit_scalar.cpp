// Scalars on output: the choice of rendering and the renderings.
//
// YAML output keeps the style a scalar was parsed with as far as its text
// allows, in this order of preference:
//   nothing   an empty null (plain, or the empty node of a document without
//             content): the key line ends in `key:`, a block item is `-`;
//             as an item of a flow sequence, where nothing does not parse,
//             it is `~` (the same null);
//   plain     the text when it is plain-safe where it lands (block or flow)
//             and, unless a tag decides its type, resolves under the
//             store's schema to the tag id it has (a string `1` made by
//             hand or from CBOR is quoted, or it would read back as int);
//   single    texts without line breaks, control bytes or the special
//             characters below;
//   literal   multi-line texts of literal or folded style (a folded text is
//             stored folded, so it goes out as a literal block), outside
//             keys and flow layout, without CR or control bytes, not made
//             of white space only and without lines of only spaces and
//             TABs (which readers drop as trailing empty lines); a root
//             text that would need an indentation indicator is
//             double-quoted instead, because readers disagree on what the
//             indicator counts from at the root;
//   double    everything else, with escapes. Texts with C1 controls, NEL,
//             LS, PS, U+FEFF, U+FFFE or U+FFFF always go here: the input
//             checks reject them raw, and NEL, LS and PS read as breaks.
//
// Canonical and JSON output write scalars by their resolved type instead:
// booleans as true/false, nulls as ~ (null in JSON), integers in decimal
// (any form the schema accepts: 0x1F, 0o17, 1_000, 1,000, 190:20:30), floats
// in the shortest form that reads back as the same double, with infinities
// and NaN as .inf, -.inf and .nan; strings, tagged scalars and texts that do
// not convert are quoted. Conversions are the library's own and ignore the
// locale. In JSON output every mapping key is a string.
//
// Style cache: in two-pass output the measuring pass records the route of
// every scalar of 32 bytes or more and the writing pass replays it, so long
// texts are scanned for their route once.
#include <cmath>
#include <cstring>

#include "scalar/schema.h"
#include "emit/emit.h"
#include "text/stopset_build.h"
#include "text/swar.h"
#include "text/text_ops.h"

namespace {

// Byte classes for the route scans.
enum : uint8_t {
  K_LF = 1,    // LF
  K_CR = 2,    // CR
  K_CTL = 4,   // below 0x20 other than TAB, LF, CR; and DEL
  K_TAB = 8,   // TAB
  K_WS = 16,   // TAB, LF, CR, space
  K_HIGH = 32, // 0x80 and above
};

constexpr auto kClass = [] {
  struct T {
    uint8_t c[256];
  } t{};
  for (int b = 0; b < 0x20; b++) t.c[b] = K_CTL;
  t.c['\n'] = K_LF | K_WS;
  t.c['\r'] = K_CR | K_WS;
  t.c['\t'] = K_TAB | K_WS;
  t.c[' '] = K_WS;
  t.c[0x7f] = K_CTL;
  for (int b = 0x80; b < 0x100; b++) t.c[b] = K_HIGH;
  return t;
}();

struct Facts {
  uint8_t any = 0;     // union of the classes of all bytes
  bool non_ws = false; // some byte is not white space
};

Facts scan(const uint8_t *t, uint64_t n) {
  Facts f;
  uint8_t all_ws = K_WS;
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t k = kClass.c[t[i]];
    f.any |= k;
    all_ws &= k;
  }
  f.non_ws = all_ws == 0;
  return f;
}

bool plain_fits(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t, uint64_t n,
                bool flow) {
  return emit_plain_fits(e, node, t, n, flow);
}

// True when some line of the text, other than an empty one, holds only
// spaces and TABs. YAML keeps such a line as content in a literal block
// (it is indented past the block), but readers in use take it for a
// trailing empty line and drop it.
bool has_blank_line(const uint8_t *t, uint64_t n) {
  bool blank = true;  // the line so far holds only spaces and TABs
  uint64_t start = 0; // where the line began
  for (uint64_t i = 0; i < n; i++) {
    if (t[i] == '\n') {
      if (blank && i > start) return true;
      blank = true;
      start = i + 1;
    } else if (t[i] != ' ' && t[i] != '\t') {
      blank = false;
    }
  }
  return blank && n > start;
}

// True when every byte is printable ASCII (0x20 .. 0x7E): the text has no
// line break, control byte, TAB or special character, which settles the
// quoted routes without the class scan. Eight bytes at a time; the last
// word of a text of eight bytes or more overlaps the one before.
bool printable_ascii(const uint8_t *t, uint64_t n) {
  using namespace tdr_swar;
  if (n < 8) {
    for (uint64_t i = 0; i < n; i++)
      if (static_cast<uint8_t>(t[i] - 0x20) >= 0x5f) return false;
    return true;
  }
  uint64_t m = 0;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = load(t + i);
    m |= below20(w) | from7f(w);
  }
  if (i < n) {
    const uint64_t w = load(t + n - 8);
    m |= below20(w) | from7f(w);
  }
  return m == 0;
}

bool literal_fits(const Facts &f, const uint8_t *t, uint64_t n, unsigned flags) {
  if (flags & (TDR_EF_KEY | TDR_EF_FLOW)) return false;
  if ((f.any & (K_CR | K_CTL)) || !f.non_ws) return false;
  // An indentation indicator would be needed; at the root readers count it
  // from different columns.
  if ((flags & TDR_EF_ROOT) && (t[0] == ' ' || t[0] == '\n')) return false;
  return !has_blank_line(t, n);
}

uint8_t route(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t, uint64_t n,
              unsigned flags) {
  const uint8_t style = dom_style(node);
  const bool has_tag = node.tag.len != 0;
  const bool flow = (flags & TDR_EF_FLOW) != 0;
  if (n == 0) {
    // An empty null: plain, or the style-less empty node of a document
    // without content. Empty plain text reads back as null under every
    // schema, so a plain empty text of another type is quoted.
    const bool as_plain =
        style == TANDREL_STYLE_PLAIN
            ? (has_tag || node.tag_id == TDR_TAG_NULL)
            : (style == TANDREL_STYLE_ANY && !has_tag && node.tag_id == TDR_TAG_NULL);
    if (as_plain) {
      if ((flags & TDR_EF_SEQ_ITEM) && !has_tag && node.anchor.len == 0) return TDR_SC_TILDE;
      return TDR_SC_NOTHING;
    }
    return style == TANDREL_STYLE_SINGLE_QUOTED ? TDR_SC_SINGLE : TDR_SC_DOUBLE;
  }
  // Double-quoted and style-less texts stay double-quoted whatever they
  // hold; plain texts that fit need no further look.
  if (style != TANDREL_STYLE_PLAIN && style != TANDREL_STYLE_SINGLE_QUOTED &&
      style != TANDREL_STYLE_LITERAL && style != TANDREL_STYLE_FOLDED)
    return TDR_SC_DOUBLE;
  if (style == TANDREL_STYLE_PLAIN) {
    if (plain_fits(e, node, t, n, flow)) return TDR_SC_PLAIN;
    if (printable_ascii(t, n)) return TDR_SC_SINGLE;
  } else if (style == TANDREL_STYLE_SINGLE_QUOTED && printable_ascii(t, n)) {
    return TDR_SC_SINGLE;
  }
  const Facts f = scan(t, n);
  if ((f.any & K_HIGH) && emit_has_special(t, n)) return TDR_SC_DOUBLE;
  const uint8_t unquotable = K_CTL | K_CR | K_TAB; // not single-quoted if plain
  switch (style) {
  case TANDREL_STYLE_PLAIN:
    if (f.any & K_LF) return TDR_SC_DOUBLE;
    return (f.any & unquotable) ? TDR_SC_DOUBLE : TDR_SC_SINGLE;
  case TANDREL_STYLE_SINGLE_QUOTED:
    return (f.any & (K_LF | K_CR | K_CTL)) ? TDR_SC_DOUBLE : TDR_SC_SINGLE;
  case TANDREL_STYLE_LITERAL:
  case TANDREL_STYLE_FOLDED:
    if (f.any & K_LF) return literal_fits(f, t, n, flags) ? TDR_SC_LITERAL : TDR_SC_DOUBLE;
    if (has_tag && literal_fits(f, t, n, flags)) return TDR_SC_LITERAL;
    if (plain_fits(e, node, t, n, flow)) return TDR_SC_PLAIN;
    return (f.any & unquotable) ? TDR_SC_DOUBLE : TDR_SC_SINGLE;
  default: return TDR_SC_DOUBLE;
  }
}

// `q`, the text, `q`, for a text that needs no escape or doubling: in one
// piece when the buffer takes it (most texts), else through the writer's
// slow half.
inline void emit_enclosed(tdr_emit_writer *w, uint8_t q, const uint8_t *t, uint64_t n) {
  if (w->count + n + 2 <= w->fast_end) {
    uint8_t *o = w->out + w->count;
    o[0] = q;
    std::memcpy(o + 1, t, n);
    o[n + 1] = q;
    w->count += n + 2;
    w->column += n + 2;
    w->last = q;
    return;
  }
  wr_byte(w, q);
  wr_text(w, t, n);
  wr_byte(w, q);
}

void emit_single(tdr_emit_writer *w, const uint8_t *t, uint64_t n) {
  const auto *first = static_cast<const uint8_t *>(std::memchr(t, '\'', n));
  if (!first) {
    emit_enclosed(w, '\'', t, n);
    return;
  }
  wr_byte(w, '\'');
  uint64_t run = 0;
  for (const uint8_t *q = first; q;
       q = static_cast<const uint8_t *>(std::memchr(t + run, '\'', n - run))) {
    const uint64_t at = static_cast<uint64_t>(q - t);
    wr_text(w, t + run, at + 1 - run); // the quote, then it again
    wr_byte(w, '\'');
    run = at + 1;
  }
  wr_text(w, t + run, n - run);
  wr_byte(w, '\'');
}

// `|`, chomping and indentation indicators, then the lines of the text
// (without its trailing LFs) indented by indent + 2, then the trailing LFs.
// Empty lines get no indentation.
void emit_literal(tdr_emit_writer *w, const uint8_t *t, uint64_t n, uint64_t indent) {
  uint64_t trailing = 0;
  while (trailing < n && t[n - 1 - trailing] == '\n') trailing++;
  const uint64_t c = n - trailing; // not 0: the text is not only breaks
  char head[4] = {'|'};
  uint64_t h = 1;
  if (trailing == 0) head[h++] = '-';
  if (trailing >= 2) head[h++] = '+';
  if (t[0] == ' ' || t[0] == '\n') head[h++] = '2';
  wr_text(w, head, h);
  wr_lf(w);
  wr_spaces(w, indent + 2);
  uint64_t p = 0;
  for (;;) {
    const auto *lf = static_cast<const uint8_t *>(std::memchr(t + p, '\n', c - p));
    if (!lf) {
      wr_text(w, t + p, c - p);
      break;
    }
    const uint64_t at = static_cast<uint64_t>(lf - t);
    wr_text(w, t + p, at - p);
    wr_lf(w);
    p = at + 1;
    if (t[p] != '\n') wr_spaces(w, indent + 2);
  }
  for (uint64_t i = 0; i < trailing; i++) wr_lf(w);
}

// The special characters of both quoted forms: their length at t[i], or 0.
// `code` gets the code point.
inline uint64_t special_at(const uint8_t *t, uint64_t i, uint64_t n, uint32_t *code) {
  const uint8_t c = t[i];
  if (c == 0xc2) {
    if (i + 1 < n && t[i + 1] >= 0x80 && t[i + 1] <= 0x9f) {
      *code = t[i + 1];
      return 2;
    }
  } else if (c == 0xe2) {
    if (i + 2 < n && t[i + 1] == 0x80 && (t[i + 2] == 0xa8 || t[i + 2] == 0xa9)) {
      *code = t[i + 2] == 0xa8 ? 0x2028 : 0x2029;
      return 3;
    }
  } else if (c == 0xef && i + 2 < n) {
    if (t[i + 1] == 0xbb && t[i + 2] == 0xbf) {
      *code = 0xfeff;
      return 3;
    }
    if (t[i + 1] == 0xbf && (t[i + 2] == 0xbe || t[i + 2] == 0xbf)) {
      *code = t[i + 2] == 0xbe ? 0xfffe : 0xffff;
      return 3;
    }
  }
  return 0;
}

// 1: the byte needs an escape in both quoted forms; 2: a lead byte that may
// start a special character (C2, E2, EF).
constexpr auto kQuoteClass = [] {
  struct T {
    uint8_t c[256];
  } t{};
  for (int b = 0; b < 0x20; b++) t.c[b] = 1;
  t.c['"'] = 1;
  t.c['\\'] = 1;
  t.c[0x7f] = 1;
  t.c[0xc2] = t.c[0xe2] = t.c[0xef] = 2;
  return t;
}();

const char kHexLower[] = "0123456789abcdef";

// The offset of the first byte at or after i that kQuoteClass marks, or n.
// Eight bytes at a time: most texts hold no such byte, or few.
// A word of printable ASCII without `"` and backslash takes the cheap test
// alone; the exact mask is made only for words that fail it.
inline uint64_t marked_in(uint64_t w) {
  using namespace tdr_swar;
  const uint64_t quick = below20(w) | eq2(w, rep('"'), rep('\\'));
  if (!(quick | from7f(w))) return 0;
  return quick | eq(w, rep(0x7f)) | eq2(w, rep(0xc2), rep(0xe2)) | eq(w, rep(0xef));
}

// The same bytes as a stop set, for the vector kernel: long texts.
constexpr uint8_t kMarkedBytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                    0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13,
                                    0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d,
                                    0x1e, 0x1f, '"',  '\\', 0x7f, 0xc2, 0xe2, 0xef};
constinit const tdr_stopset kMarkedSet = tdr_stopset_make(kMarkedBytes, 1);
constexpr uint64_t kKernelMin = 48; // shorter texts: eight bytes at a time

inline uint64_t next_marked(const uint8_t *t, uint64_t i, uint64_t n) {
  using namespace tdr_swar;
  if (n - i >= kKernelMin) {
    const int64_t r = tdr_text()->stopset_find(&kMarkedSet, t + i, n - i);
    return r < 0 ? n : i + static_cast<uint64_t>(r);
  }
  for (; i + 8 <= n; i += 8) {
    const uint64_t m = marked_in(load(t + i));
    if (m) return i + first(m);
  }
  if (i < n && n >= 8) {
    // The last 1-7 bytes: the word ending at the end, without the bytes
    // before i.
    const uint64_t m = marked_in(load(t + n - 8)) & (~uint64_t{0} << (8 * (8 - (n - i))));
    return m ? n - 8 + first(m) : n;
  }
  while (i < n && kQuoteClass.c[t[i]] == 0) i++;
  return i;
}

// Writes t as a quoted string; `json` selects the escape forms.
void emit_quoted(tdr_emit_writer *w, const uint8_t *t, uint64_t n, bool json) {
  uint64_t i = next_marked(t, 0, n);
  if (i == n) {
    emit_enclosed(w, '"', t, n);
    return;
  }
  wr_byte(w, '"');
  uint64_t run = 0;
  for (; (i = next_marked(t, i, n)) < n; i++) {
    const uint8_t k = kQuoteClass.c[t[i]];
    uint32_t code = t[i];
    uint64_t len = 1;
    if (k == 2 && (len = special_at(t, i, n, &code)) == 0) continue;
    wr_text(w, t + run, i - run);
    char esc[8];
    uint64_t e = 0;
    esc[e++] = '\\';
    char short_form = 0;
    switch (code) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
    default:
      if (!json) {
        switch (code) {
        case 0x00: short_form = '0'; break;
        case 0x07: short_form = 'a'; break;
        case 0x0b: short_form = 'v'; break;
        case 0x1b: short_form = 'e'; break;
        case 0x85: short_form = 'N'; break;
        case 0x2028: short_form = 'L'; break;
        case 0x2029: short_form = 'P'; break;
        default: break;
        }
      }
    }
    if (short_form) {
      esc[e++] = short_form;
    } else if (!json && code < 0x100) {
      esc[e++] = 'x';
      esc[e++] = kHexLower[code >> 4];
      esc[e++] = kHexLower[code & 15];
    } else {
      // YAML writes the three BMP marks with upper-case digits, JSON every
      // \u escape with lower-case ones.
      const char *hex = json ? kHexLower : "0123456789ABCDEF";
      esc[e++] = 'u';
      esc[e++] = hex[(code >> 12) & 15];
      esc[e++] = hex[(code >> 8) & 15];
      esc[e++] = hex[(code >> 4) & 15];
      esc[e++] = hex[code & 15];
    }
    wr_text(w, esc, e);
    i += len - 1;
    run = i + 1;
  }
  wr_text(w, t + run, n - run);
  wr_byte(w, '"');
}

void write_decimal(tdr_emit_writer *w, int64_t v) {
  char buf[24];
  char *p = buf + sizeof buf;
  // The magnitude in unsigned arithmetic, so that INT64_MIN has one.
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  do {
    *--p = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  if (v < 0) *--p = '-';
  wr_text(w, p, static_cast<uint64_t>(buf + sizeof buf - p));
}

// -?(0|[1-9][0-9]*): an integer JSON and both schemas read alike.
bool json_integer_shape(const uint8_t *t, uint64_t n) {
  uint64_t i = t[0] == '-' ? 1 : 0;
  if (i == n) return false;
  if (t[i] == '0') return i + 1 == n;
  for (; i < n; i++)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// Canonical and JSON output.
void emit_typed(tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t, uint64_t n,
                unsigned flags) {
  tdr_emit_writer *w = &e->w;
  const bool json = w->json;
  const char *text = reinterpret_cast<const char *>(t);
  if (node.tag.len || (json && (flags & TDR_EF_KEY))) {
    emit_quoted(w, t, n, json);
    return;
  }
  switch (node.tag_id) {
  case TDR_TAG_BOOL:
    if (tdr_num_bool_ci(text, static_cast<uint32_t>(n)))
      wr_text(w, "true", 4);
    else
      wr_text(w, "false", 5);
    return;
  case TDR_TAG_NULL:
    if (json)
      wr_text(w, "null", 4);
    else
      wr_byte(w, '~');
    return;
  case TDR_TAG_INT: {
    if (emit_int_is_canonical(t, n)) { // most integers: written as they are
      wr_text(w, t, n);
      return;
    }
    int64_t v;
    if (n && tdr_schema_to_i64(e->schema, text, static_cast<uint32_t>(n), &v) == 0) {
      write_decimal(w, v);
      return;
    }
    if (n && json_integer_shape(t, n)) { // beyond 64 bits
      wr_text(w, t, n);
      return;
    }
    break;
  }
  case TDR_TAG_FLOAT: {
    if (emit_float_is_shortest(t, n)) {
      wr_text(w, t, n);
      return;
    }
    double d;
    if (n == 0 || tdr_schema_to_f64(e->schema, text, static_cast<uint32_t>(n), &d) != 0) break;
    if (std::isnan(d)) {
      wr_text(w, ".nan", 4);
    } else if (std::isinf(d)) {
      if (d < 0) wr_byte(w, '-');
      wr_text(w, ".inf", 4);
    } else {
      char buf[32];
      wr_text(w, buf, tdr_d2s_shortest(buf, d));
    }
    return;
  }
  case TDR_TAG_STR: emit_quoted(w, t, n, json); return;
  default: break;
  }
  // A text of another type that has no typed form here (a compatibility
  // timestamp or merge key, an integer beyond 64 bits in a non-decimal
  // form) keeps its type in canonical YAML only as plain text.
  if (!json && plain_fits(e, node, t, n, true)) {
    wr_text(w, t, n);
    return;
  }
  emit_quoted(w, t, n, json);
}

} // namespace

bool emit_int_is_canonical(const uint8_t *t, uint64_t n) {
  const uint64_t sign = n && t[0] == '-' ? 1 : 0;
  const uint64_t digits = n - sign;
  if (digits == 0 || digits > 18) return false;
  if (t[sign] == '0') return digits == 1 && sign == 0;
  for (uint64_t i = sign; i < n; i++)
    if (static_cast<unsigned>(t[i] - '0') > 9) return false;
  return true;
}

bool emit_float_is_shortest(const uint8_t *t, uint64_t n) {
  auto digit = [&](uint64_t i) { return static_cast<unsigned>(t[i] - '0') <= 9; };
  uint64_t i = n && t[0] == '-' ? 1 : 0;
  const uint64_t int_start = i;
  while (i < n && digit(i)) i++;
  const uint64_t int_len = i - int_start;
  if (int_len == 0 || int_len > 15 || i >= n || t[i] != '.') return false;
  if (int_len > 1 && t[int_start] == '0') return false;
  const uint64_t frac_start = ++i;
  while (i < n && digit(i)) i++;
  if (i != n || i == frac_start) return false;
  const uint64_t frac_len = n - frac_start;
  if (frac_len == 1 && t[frac_start] == '0') return true; // N.0, N below 10^15
  if (t[n - 1] == '0') return false;                      // a trailing zero
  if (!(int_len == 1 && t[int_start] == '0')) return int_len + frac_len <= 15;
  uint64_t zeros = 0; // 0.000ddd: fixed notation down to 0.0001
  while (t[frac_start + zeros] == '0') zeros++;
  return zeros <= 3 && frac_len - zeros <= 15;
}

uint8_t sc_route(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *text,
                 uint64_t len, unsigned flags) {
  return route(e, node, text, len, flags);
}

void emit_dq(tdr_emit_writer *w, const uint8_t *text, uint64_t len) {
  emit_quoted(w, text, len, false);
}

void emit_json_string(tdr_emit_writer *w, const uint8_t *text, uint64_t len) {
  emit_quoted(w, text, len, true);
}

namespace {

// A plain scalar whose text resolves to its type but cannot stand plain
// where it lands (a YAML 1.1 number with ',' separators inside flow layout)
// would read back as a string once quoted: it takes the tag of its type.
bool needs_implied_tag(const tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t,
                       uint64_t n) {
  if (dom_style(node) != TANDREL_STYLE_PLAIN || node.tag.len || node.tag_id == TDR_TAG_STR ||
      node.tag_id > TDR_TAG_VALUE)
    return false;
  return tdr_schema_resolve(e->schema, reinterpret_cast<const char *>(t), n) == node.tag_id &&
         tandrel_tag_uri(node.tag_id) != nullptr;
}

void emit_implied_tag(tdr_emitter *e, const tdr_dom_node &node, const uint8_t *t, uint64_t n) {
  if (dom_style(node) != TANDREL_STYLE_PLAIN || !needs_implied_tag(e, node, t, n)) return;
  const char *uri = tandrel_tag_uri(node.tag_id);
  if (!uri) return;
  if (e->w.tag_shorthand) {
    wr_text(&e->w, "!!", 2);
    wr_text(&e->w, uri + TDR_TAG_PREFIX_LEN, std::strlen(uri) - TDR_TAG_PREFIX_LEN);
    wr_byte(&e->w, ' ');
    return;
  }
  wr_text(&e->w, "!<", 2);
  wr_text(&e->w, uri, std::strlen(uri));
  wr_text(&e->w, "> ", 2);
}

} // namespace

bool emit_quoted_value_lane(tdr_emitter *e, const tdr_dom_node &node) {
  const uint8_t fl = node.flags & (TDR_NF_KIND | TDR_NF_STYLE);
  const uint64_t n = node.value.len;
  // (Both passes of two-pass output take this lane for the same nodes, so
  // the style cache stays in step without an entry for them.)
  if (n == 0 || node.tag.len || node.anchor.len) return false;
  const uint8_t *t = emit_str(e->dom, node.value);
  if (fl == (TDR_NODE_SCALAR | (TANDREL_STYLE_DOUBLE_QUOTED << TDR_NF_STYLE_SHIFT))) {
    wr_byte(&e->w, ' ');
    emit_dq(&e->w, t, n);
    return true;
  }
  if (fl == (TDR_NODE_SCALAR | (TANDREL_STYLE_SINGLE_QUOTED << TDR_NF_STYLE_SHIFT)) &&
      printable_ascii(t, n)) {
    wr_byte(&e->w, ' ');
    emit_single(&e->w, t, n);
    return true;
  }
  return false;
}

bool emit_writes_implied_tag(const tdr_emitter *e, const tdr_dom_node &node, unsigned flags) {
  if (e->w.canonical || e->w.json || dom_kind(node) != TDR_NODE_SCALAR ||
      dom_style(node) != TANDREL_STYLE_PLAIN)
    return false;
  const uint8_t *t = emit_str(e->dom, node.value);
  const uint64_t n = node.value.len;
  if (!needs_implied_tag(e, node, t, n)) return false;
  const uint8_t code = route(e, node, t, n, flags);
  return code == TDR_SC_SINGLE || code == TDR_SC_DOUBLE;
}

void emit_scalar(tdr_emitter *e, const tdr_dom_node &node, int64_t indent, unsigned flags) {
  const uint8_t *t = emit_str(e->dom, node.value);
  const uint64_t n = node.value.len;
  tdr_emit_writer *w = &e->w;
  if (w->canonical || w->json) {
    emit_typed(e, node, t, n, flags);
    return;
  }
  uint8_t code;
  if (n >= TDR_STYLE_CACHE_MIN && e->style_cache && e->style_cursor < e->style_cache_len) {
    if (e->style_cache_filled) {
      code = e->style_cache[e->style_cursor++];
    } else {
      code = route(e, node, t, n, flags);
      e->style_cache[e->style_cursor++] = code;
    }
  } else {
    code = route(e, node, t, n, flags);
  }
  switch (code) {
  case TDR_SC_NOTHING: break;
  case TDR_SC_TILDE: wr_byte(w, '~'); break;
  case TDR_SC_PLAIN: wr_text(w, t, n); break;
  case TDR_SC_SINGLE:
    emit_implied_tag(e, node, t, n);
    emit_single(w, t, n);
    break;
  case TDR_SC_LITERAL:
    emit_literal(w, t, n, indent < 0 ? 0 : static_cast<uint64_t>(indent));
    break;
  default:
    emit_implied_tag(e, node, t, n);
    emit_dq(w, t, n);
    break;
  }
}
