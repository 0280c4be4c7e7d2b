// Strict JSON output of a document read from JSON text, written from that
// text instead of from the node records.
//
// A JSON text read with the core schema gives a store whose every node the
// strict writer writes back unchanged in substance: numbers, true, false
// and null as they were written, strings as their decoded text escaped
// again, no tags, no aliases, no merge keys. So the output is the source's
// tokens in the source's order, laid out by the options, with two
// exceptions handled here: a string with escapes is decoded and escaped
// again (the source's `\/` and `\u00e9` are not what the writer writes),
// and a key that repeats in its object keeps its first pair only, as the
// store's lookups do. Reading the text (one pass, mostly eight bytes at a
// time) costs far less than following the 48-byte linked records, and it
// needs no store at all: a document still holding its pending tape is
// written without building one.
//
// The caller (json_strict.cpp) guarantees the text is one valid JSON value
// with a container root, checked when the document was read; the walk
// below relies on that (it never meets a byte a valid text cannot hold
// where it stands) but stays inside the text's bounds whatever it holds.
//
// Repeated keys. Each open object keeps the texts of its keys so far and
// a 256-bit filter of their hashes; a key whose filter bit is clear is
// new, one whose bit is set is compared with the keys so far (past 64 keys
// an object switches to an open-addressing table, so large objects stay
// linear). A repeated key's pair is skipped in the source without output.
//
// One line without spaces, where the budgets cannot bind and the output
// grows in memory: the minify kernel (json_minify.h) copies the text
// without its whitespace, strings it cannot copy are written here one by
// one, and the keys it reports are checked for repeats with the same
// filters. A repeat, a memory failure or a byte the kernel does not take
// sends the whole text back to the token walk below, from the start.
//
// Budgets and layout follow the node walk exactly: every value written
// counts one node, the byte budget is checked before each value, and the
// separators, line breaks and indentation are the walk's.
#include <cstdlib>
#include <cstring>

#include "emit/json_minify.h"
#include "emit/json_strict.h"
#include "frame/alloc.h"
#include "text/stopset_build.h"
#include "text/swar.h"
#include "text/text_ops.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes a JSON string may need escaped: controls, `"`, backslash, DEL and
// the lead bytes C2, E2, EF of the characters written as \u escapes.
constexpr uint8_t kMarkBytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                  0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13,
                                  0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d,
                                  0x1e, 0x1f, '"',  '\\', 0x7f, 0xc2, 0xe2, 0xef};
constinit const tdr_stopset kMarks = tdr_stopset_make(kMarkBytes, 1);

// What ends a run of array items copied as they stand: strings, objects,
// brackets and whitespace.
constexpr uint8_t kRunStopBytes[] = {'"', '{', '}', '[', ']', ' ', '\n', '\r', '\t'};
constinit const tdr_stopset kRunStops = tdr_stopset_make(kRunStopBytes, 1);

using namespace tdr_swar;

// The per-token helpers run for every token: they must not cost a call.
#define JFT_INLINE __attribute__((always_inline)) inline

// A key of an open object: its text (the source's, or decoded into the
// key arena when it had escapes: then `text` is null and `off` its offset)
// and its hash.
struct Key {
  const uint8_t *text;
  uint64_t off;
  uint32_t len;
  uint32_t hash;
};

struct Level {
  bool object;
  uint32_t written;   // entries written
  uint32_t key_base;  // first key of this object in the key stack
  uint64_t filter[4]; // hash filter of the keys so far
  uint32_t *table;    // past kFilterKeys keys: open addressing of key indexes + 1
  uint32_t table_cap;
};

constexpr uint32_t kFilterKeys = 64;

struct Walk {
  tdr_jw *j;
  tdr_emit_writer *w;
  const uint8_t *s;
  uint64_t n;
  const tdr_text_ops *ops;
  Level *levels = nullptr;
  uint32_t level_cap = 0;
  uint32_t depth = 0;
  Key *keys = nullptr;
  uint32_t key_count = 0, key_cap = 0;
  uint8_t *arena = nullptr; // decoded keys with escapes
  uint64_t arena_len = 0, arena_cap = 0;
  uint8_t *scratch = nullptr; // decoded string values
  uint64_t scratch_cap = 0;
  bool nomem = false;

  ~Walk() {
    for (uint32_t d = 0; d < level_cap; d++) std::free(levels[d].table);
    std::free(levels);
    std::free(keys);
    std::free(arena);
    std::free(scratch);
  }
};

// The text, its length and the kernels, passed by value to the reading
// helpers: held in registers by the walk, they are not read again after
// every store into the output (which may alias anything).
struct Text {
  const uint8_t *s;
  uint64_t n;
  const tdr_text_ops *ops;
};

// --- Output ---------------------------------------------------------------

// Room for k bytes at w->out + w->count (false: storing stopped). The fast
// test inline, the rest in wr_reserve.
JFT_INLINE uint8_t *room(tdr_emit_writer *w, uint64_t k) {
  if (w->count + k <= w->fast_end) return w->out + w->count;
  return wr_reserve(w, k) ? w->out + w->count : nullptr;
}

// Bytes without a line break; short pieces through room(), long ones
// through the writer.
JFT_INLINE void put(tdr_emit_writer *w, const uint8_t *p, uint64_t k) {
  if (k <= 4096) {
    if (uint8_t *o = room(w, k)) {
      wr_copy(o, p, k);
      w->count += k;
      return;
    }
  }
  wr_text(w, p, k);
}

JFT_INLINE void put1(tdr_emit_writer *w, uint8_t c) {
  if (uint8_t *o = room(w, 1)) {
    *o = c;
    w->count++;
    return;
  }
  wr_byte(w, c);
}

// A short piece of the source (a token): 32 bytes stored at once when the
// source and the buffer both hold them, only `len` of them counted.
JFT_INLINE void put_token(tdr_emit_writer *w, const uint8_t *end, const uint8_t *p,
                          uint64_t len) {
  if (len <= 32 && p + 32 <= end) {
    if (uint8_t *o = room(w, 32)) {
      std::memcpy(o, p, 32);
      w->count += len;
      return;
    }
  }
  put(w, p, len);
}

void newline(Walk *k) {
  const uint64_t spaces = uint64_t{k->depth} * k->j->indent;
  tdr_emit_writer *w = k->w;
  if (uint8_t *o = room(w, spaces + 1)) {
    o[0] = '\n';
    std::memset(o + 1, ' ', spaces);
    w->count += spaces + 1;
    return;
  }
  wr_byte(w, '\n');
  wr_spaces(w, spaces);
}

// Layouts: one line without spaces, one line with spaces, one entry a line.
enum Layout { kTight, kSpaced, kPretty };

// Between two entries, and after the opening bracket (first = true).
template <int L> JFT_INLINE void separate(Walk *k, bool first) {
  if constexpr (L == kPretty) {
    if (!first) put1(k->w, ',');
    newline(k);
  } else if constexpr (L == kSpaced) {
    if (!first) put(k->w, reinterpret_cast<const uint8_t *>(", "), 2);
  } else {
    if (!first) put1(k->w, ',');
  }
}

// --- Reading --------------------------------------------------------------

inline bool is_ws(uint8_t c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

JFT_INLINE uint64_t skip_ws(Text k, uint64_t p) {
  const uint8_t *s = k.s;
  const uint64_t n = k.n;
  if (p >= n || s[p] > ' ') return p;            // most tokens follow one another
  if (p + 1 < n && s[p + 1] > ' ') return p + 1; // one space, as after a colon
    // Outside strings a valid text holds no byte below 0x21 but whitespace,
    // so the run ends at the first byte above 0x20.
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  for (; p + 16 <= n; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + p));
    const unsigned ws =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, space), space)));
    if (ws != 0xffff) return p + unsigned(__builtin_ctz(~ws));
  }
#else
  for (; p + 8 <= n; p += 8) {
    const uint64_t v = load(s + p);
    const uint64_t m = ~(((v & k7f) + rep(0x5f)) | v) & k80; // bytes below 0x21
    if (m != k80) return p + first(~m & k80);
  }
#endif
  while (p < n && s[p] <= ' ') p++;
  return p;
}

// The end of a number or a word starting at p: the first byte that is
// whitespace, ',', ']' or '}' (or the end).
JFT_INLINE uint64_t scalar_end(Text k, uint64_t p) {
  const uint8_t *s = k.s;
  const uint64_t n = k.n;
  for (; p + 8 <= n; p += 8) {
    const uint64_t v = load(s + p);
    // Below 0x21 covers the whitespace; no byte of a number or word is
    // below 0x21 or one of the three closers.
    const uint64_t m = (~(((v & k7f) + rep(0x5f)) | v) & k80) | eq2(v, rep(','), rep(']')) |
                       eq(v, rep('}'));
    if (m) return p + first(m);
  }
  while (p < n && !(s[p] <= 0x20 || s[p] == ',' || s[p] == ']' || s[p] == '}')) p++;
  return p;
}

// The offset of the first byte at or after p that a JSON string may need
// escaped (kMarks), or n. `"` ends a string too. One word first (most keys
// end there), then the kernel.
JFT_INLINE uint64_t next_mark(Text k, uint64_t p) {
  const uint8_t *s = k.s;
  const uint64_t n = k.n;
#if defined(__SSE2__)
  // Sixteen bytes a step, twice, before the kernel: most keys and short
  // values end within them. A high byte that is a plain letter passes the
  // rest of the run to the kernel.
  for (int steps = 0; steps < 2 && p + 16 <= n; steps++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + p));
    const __m128i low = _mm_set1_epi8(0x1f), del = _mm_set1_epi8(0x7f);
    const __m128i mark = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                      _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), low),
                                                   _mm_cmpeq_epi8(_mm_max_epu8(v, del), v)));
    const unsigned m = unsigned(_mm_movemask_epi8(mark));
    if (m) {
      const uint64_t q = p + unsigned(__builtin_ctz(m));
      const uint8_t c = s[q];
      if (c < 0x80 || c == 0xc2 || c == 0xe2 || c == 0xef) return q;
      p = q + 1;
      break;
    }
    p += 16;
  }
#else
  if (p + 8 <= n) {
    const uint64_t v = load(s + p);
    // `"`, backslash, controls and everything from DEL up: the high bytes
    // are mostly plain letters, told apart by the kernel.
    const uint64_t m = eq2(v, rep('"'), rep('\\')) | below20(v) | from7f(v);
    if (!m) {
      p += 8;
    } else {
      const uint64_t q = p + first(m);
      const uint8_t c = s[q];
      if (c < 0x80 || c == 0xc2 || c == 0xe2 || c == 0xef) return q;
      p = q + 1;
    }
  }
#endif
  const int64_t r = k.ops->stopset_find(&kMarks, s + p, n - p);
  return r < 0 ? n : p + static_cast<uint64_t>(r);
}

// True when the lead byte at s[q] starts a character written as an escape.
JFT_INLINE bool special_at(Text k, uint64_t q) {
  const uint8_t *s = k.s;
  const uint64_t n = k.n;
  const uint8_t c = s[q];
  if (c == 0xc2) return q + 1 < n && s[q + 1] <= 0x9f;
  if (q + 2 >= n) return false;
  if (c == 0xe2) return s[q + 1] == 0x80 && (s[q + 2] == 0xa8 || s[q + 2] == 0xa9);
  if (c == 0xef)
    return (s[q + 1] == 0xbb && s[q + 2] == 0xbf) ||
           (s[q + 1] == 0xbf && (s[q + 2] == 0xbe || s[q + 2] == 0xbf));
  return true; // a control, DEL, a backslash
}

// From the first mark m of the body at b: the closing quote when the body
// needs no escape (its bytes are the output), else the mark that needs one.
JFT_INLINE uint64_t plain_close(Text k, uint64_t m) {
  const uint8_t *s = k.s;
  while (m < k.n && s[m] != '"' && s[m] >= 0x80 && !special_at(k, m)) m = next_mark(k, m + 1);
  return m;
}

// The closing quote of the string whose body starts at b (escapes passed
// over, by the kernel); *escaped tells whether a backslash was met.
inline uint64_t string_close(Text k, uint64_t b, bool *escaped) {
  int flag = 0;
  const int64_t r = k.ops->quote_scan(k.s + b, k.n - b, '"', &flag);
  if (flag) *escaped = true;
  return r < 0 ? k.n : b + static_cast<uint64_t>(r);
}

// Skips the value at p (a repeated key's); returns the offset after it.
uint64_t skip_value(Text k, uint64_t p) {
  const uint8_t *s = k.s;
  const uint64_t n = k.n;
  uint64_t open = 0;
  do {
    p = skip_ws(k, p);
    if (p >= n) return n;
    const uint8_t c = s[p];
    if (c == '"') {
      bool e = false;
      p = string_close(k, p + 1, &e) + 1;
    } else if (c == '[' || c == '{') {
      open++;
      p++;
    } else if (c == ']' || c == '}') {
      open--;
      p++;
    } else if (c == ',' || c == ':') {
      p++;
    } else {
      p = scalar_end(k, p);
    }
  } while (open && p < n);
  return p;
}

// --- Strings --------------------------------------------------------------

// Decodes the escapes of body s[b .. e) into the scratch buffer; the
// decoded length, or ~0 when memory ran out.
uint64_t decode(Walk *k, uint64_t b, uint64_t e, uint8_t **out) {
  const uint64_t len = e - b; // decoding never lengthens a body
  if (len > k->scratch_cap) {
    auto *grown = static_cast<uint8_t *>(std::realloc(k->scratch, len));
    if (!grown) return ~uint64_t{0};
    k->scratch = grown;
    k->scratch_cap = len;
  }
  *out = k->scratch;
  return tdr_finish_double_into(k->s + b, 0, static_cast<uint32_t>(len), k->scratch,
                                static_cast<uint32_t>(len));
}

// Writes the string at p (its opening quote); returns the offset after it.
// Code point cp as emit_json_string writes it: the short escapes, \\u with
// lower-case digits for controls, DEL, C1 controls, LS, PS, U+FEFF, U+FFFE
// and U+FFFF, UTF-8 otherwise.
// Stores it at o (room for 8 bytes); the bytes stored.
JFT_INLINE uint64_t encode_code_point(uint8_t *o, uint32_t cp) {
  static const char kHex[] = "0123456789abcdef";
  uint64_t n = 0;
  char short_form = 0;
  switch (cp) {
  case '"': short_form = '"'; break;
  case '\\': short_form = '\\'; break;
  case '\b': short_form = 'b'; break;
  case '\t': short_form = 't'; break;
  case '\n': short_form = 'n'; break;
  case '\f': short_form = 'f'; break;
  case '\r': short_form = 'r'; break;
  default: break;
  }
  if (short_form) {
    o[n++] = '\\';
    o[n++] = static_cast<uint8_t>(short_form);
  } else if (cp >= 0x800 && cp < 0x10000 && cp != 0x2028 && cp != 0x2029 && cp < 0xfeff) {
    // Most escaped letters: three bytes of UTF-8.
    o[n++] = static_cast<uint8_t>(0xe0 | (cp >> 12));
    o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
  } else if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 ||
             cp == 0xfeff || cp == 0xfffe || cp == 0xffff) {
    o[n++] = '\\';
    o[n++] = 'u';
    o[n++] = static_cast<uint8_t>(kHex[(cp >> 12) & 15]);
    o[n++] = static_cast<uint8_t>(kHex[(cp >> 8) & 15]);
    o[n++] = static_cast<uint8_t>(kHex[(cp >> 4) & 15]);
    o[n++] = static_cast<uint8_t>(kHex[cp & 15]);
  } else if (cp < 0x80) {
    o[n++] = static_cast<uint8_t>(cp);
  } else if (cp < 0x800) {
    o[n++] = static_cast<uint8_t>(0xc0 | (cp >> 6));
    o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    o[n++] = static_cast<uint8_t>(0xe0 | (cp >> 12));
    o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
  } else {
    o[n++] = static_cast<uint8_t>(0xf0 | (cp >> 18));
    o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3f));
    o[n++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3f));
    o[n++] = static_cast<uint8_t>(0x80 | (cp & 0x3f));
  }
  return n;
}

void put_code_point(tdr_emit_writer *w, uint32_t cp) {
  uint8_t buf[8];
  uint8_t *o = room(w, 8);
  if (!o) o = buf; // storing stopped or no room: through the writer below
  const uint64_t n = encode_code_point(o, cp);
  if (o == buf)
    wr_text(w, buf, n);
  else
    w->count += n;
}

// Values of hexadecimal digits (the text was validated: only digits come
// here).
constexpr auto kHexValue = [] {
  struct T {
    uint8_t v[256];
  } t{};
  for (int c = 0; c < 10; c++) t.v['0' + c] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; c++) {
    t.v['a' + c] = static_cast<uint8_t>(10 + c);
    t.v['A' + c] = static_cast<uint8_t>(10 + c);
  }
  return t;
}();

inline uint32_t hex4(const uint8_t *t) {
  return uint32_t{kHexValue.v[t[0]]} << 12 | uint32_t{kHexValue.v[t[1]]} << 8 |
         uint32_t{kHexValue.v[t[2]]} << 4 | kHexValue.v[t[3]];
}

// The value of the UTF-8 character at t[q] (a lead byte of a valid text).
inline uint32_t utf8_at(const uint8_t *t, uint64_t q) {
  const uint8_t c = t[q];
  if (c < 0xe0) return (c & 0x1fu) << 6 | (t[q + 1] & 0x3fu);
  if (c < 0xf0) return (c & 0x0fu) << 12 | (t[q + 1] & 0x3fu) << 6 | (t[q + 2] & 0x3fu);
  return (c & 0x07u) << 18 | (t[q + 1] & 0x3fu) << 12 | (t[q + 2] & 0x3fu) << 6 |
         (t[q + 3] & 0x3fu);
}

// The body s[b .. e) of a string with escapes, written as its decoded text
// escaped again (what emit_json_string writes for the decoded text), in
// one pass; m is the body's first mark. The text was validated: escapes are
// whole, \\u surrogates come in pairs.
template <bool Direct>
JFT_INLINE uint8_t *escaped_body(Walk *k, uint64_t b, uint64_t m, uint64_t e, uint8_t *d) {
  const Text tx{k->s, k->n, k->ops};
  const uint8_t *s = k->s;
  tdr_emit_writer *w = k->w;
  uint64_t run = b;
  while (m < e) {
    const uint8_t c = s[m];
    uint64_t next;
    uint32_t cp;
    if constexpr (Direct) {
      // A run of \\u escapes of letters written as three bytes of UTF-8
      // (texts written all in escapes): decoded in a loop of its own.
      if (c == '\\' && s[m + 1] == 'u') {
        if (m > run) {
          wr_copy(d, s + run, m - run);
          d += m - run;
        }
        run = m;
        uint64_t q = m;
        while (q + 6 <= e && s[q] == '\\' && s[q + 1] == 'u') {
          const uint32_t u = hex4(s + q + 2);
          if (u < 0x800 || (u >= 0xd800 && u < 0xe000) || u >= 0xfeff || u == 0x2028 ||
              u == 0x2029)
            break;
          d[0] = static_cast<uint8_t>(0xe0 | (u >> 12));
          d[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3f));
          d[2] = static_cast<uint8_t>(0x80 | (u & 0x3f));
          d += 3;
          q += 6;
        }
        if (q > m) {
          run = q;
          m = q >= e ? e : s[q] == '\\' ? q : next_mark(tx, q);
          continue;
        }
      }
    }
    if (c == '\\') {
      const uint8_t x = s[m + 1];
      next = m + 2;
      switch (x) {
      case 'b': cp = '\b'; break;
      case 'f': cp = '\f'; break;
      case 'n': cp = '\n'; break;
      case 'r': cp = '\r'; break;
      case 't': cp = '\t'; break;
      case 'u':
        cp = hex4(s + m + 2);
        next = m + 6;
        if (cp >= 0xd800 && cp <= 0xdbff && next + 6 <= e && s[next] == '\\') {
          cp = 0x10000 + ((cp - 0xd800) << 10) + (hex4(s + next + 2) - 0xdc00);
          next += 6;
        }
        break;
      default: cp = x; break; // " \\ /
      }
    } else if (c >= 0x80) {
      if (!special_at(tx, m)) { // a letter like any other
        m = next_mark(tx, m + 1);
        continue;
      }
      cp = utf8_at(s, m);
      next = m + (c < 0xe0 ? 2 : 3);
    } else { // DEL (controls cannot stand raw in a valid text)
      cp = c;
      next = m + 1;
    }
    if constexpr (Direct) {
      if (m > run) {
        wr_copy(d, s + run, m - run);
        d += m - run;
      }
      d += encode_code_point(d, cp);
    } else {
      if (m > run) put(w, s + run, m - run);
      put_code_point(w, cp);
    }
    run = next;
    // Escapes come in runs (texts written all in \\u escapes): the next
    // one needs no scan.
    m = next >= e ? e : s[next] == '\\' ? next : next_mark(tx, next);
  }
  if (m > e) m = e;
  if constexpr (Direct) {
    wr_copy(d, s + run, e - run);
    d += e - run;
  } else {
    put(w, s + run, e - run);
  }
  return d;
}

// Where the buffer holds the most the body can need (six bytes of one: a
// raw DEL becomes an escape), the output is stored without further checks.
void write_escaped(Walk *k, uint64_t b, uint64_t m, uint64_t e) {
  tdr_emit_writer *w = k->w;
  if (uint8_t *o = room(w, 6 * (e - b) + 2)) {
    *o = '"';
    uint8_t *d = escaped_body<true>(k, b, m, e, o + 1);
    *d++ = '"';
    w->count += static_cast<uint64_t>(d - o);
    return;
  }
  put1(w, '"');
  escaped_body<false>(k, b, m, e, nullptr);
  put1(w, '"');
}

JFT_INLINE uint64_t write_string(Walk *k, Text tx, uint64_t p) {
  const uint8_t *s = k->s;
  const uint64_t b = p + 1;
  const uint64_t m = plain_close(tx, next_mark(tx, b));
  if (m < k->n && s[m] == '"') { // nothing to escape: the source's bytes
    put_token(k->w, tx.s + tx.n, s + p, m + 1 - p);
    return m + 1;
  }
  bool escaped = false;
  const uint64_t e = string_close(tx, b, &escaped);
  if (!escaped) {
    emit_json_string(k->w, s + b, e - b);
    return e + 1;
  }
  write_escaped(k, b, m, e);
  return e + 1;
}

// --- Repeated keys --------------------------------------------------------

JFT_INLINE uint32_t key_hash(const uint8_t *t, uint32_t len, const uint8_t *src, uint64_t n) {
  uint64_t a, b;
  if (len >= 8) {
    a = load(t);
    b = load(t + len - 8);
  } else {
    // Keys of the source are followed by at least their closing quote and
    // the rest of the text; a key shorter than a word is read as the word
    // that ends with it where that lies in the text.
    a = len && t >= src && t + len <= src + n && t + len >= src + 8
            ? load(t + len - 8) >> (8 * (8 - len))
            : load_partial(t, len);
    b = 0;
  }
  uint64_t h = (a * 0x9e3779b97f4a7c15ull) ^ (b + len) * 0xc2b2ae3d27d4eb4full;
  h ^= h >> 29;
  const uint32_t r = static_cast<uint32_t>(h ^ (h >> 32));
  if (len > 16) { // the middle too
    uint64_t x = 0x100000001b3ull;
    for (uint32_t i = 8; i + 8 < len; i += 8) x = (x ^ load(t + i)) * 0x9e3779b97f4a7c15ull;
    return r ^ static_cast<uint32_t>(x >> 32);
  }
  return r;
}

inline const uint8_t *key_text(const Walk *k, const Key &key) {
  return key.text ? key.text : k->arena + key.off;
}

inline bool same(const Walk *k, const Key &a, const uint8_t *t, uint32_t len, uint32_t h) {
  return a.hash == h && a.len == len && std::memcmp(key_text(k, a), t, len) == 0;
}

// Puts key index i into the level's table (which has room).
void table_put(Walk *k, Level *lv, uint32_t i) {
  const uint32_t mask = lv->table_cap - 1;
  uint32_t at = k->keys[i].hash & mask;
  while (lv->table[at]) at = (at + 1) & mask;
  lv->table[at] = i + 1;
}

// Builds the level's table for its keys so far and one more.
bool table_build(Walk *k, Level *lv) {
  const uint32_t count = k->key_count - lv->key_base;
  uint32_t cap = lv->table_cap ? lv->table_cap : 256;
  while (cap < 2 * (count + 1)) cap *= 2;
  if (cap != lv->table_cap) {
    std::free(lv->table);
    lv->table = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * cap));
    lv->table_cap = lv->table ? cap : 0;
    if (!lv->table) return false;
  }
  std::memset(lv->table, 0, sizeof(uint32_t) * cap);
  for (uint32_t i = lv->key_base; i < k->key_count; i++) table_put(k, lv, i);
  return true;
}

// key_is_new past its fast case: h is the key's hash.
__attribute__((noinline)) bool key_is_new_slow(Walk *k, const uint8_t *t, uint32_t len,
                                               const uint8_t *decoded, uint32_t h) {
  Level *lv = &k->levels[k->depth];
  const uint32_t count = k->key_count - lv->key_base;
  if (count < kFilterKeys) {
    uint64_t &word = lv->filter[(h >> 6) & 3];
    const uint64_t bit = uint64_t{1} << (h & 63);
    if (word & bit) {
      for (uint32_t i = lv->key_base; i < k->key_count; i++)
        if (same(k, k->keys[i], t, len, h)) return false;
    }
    word |= bit;
  } else {
    if ((count == kFilterKeys || 2 * (count + 1) > lv->table_cap) && !table_build(k, lv)) {
      k->nomem = true;
      return false;
    }
    const uint32_t mask = lv->table_cap - 1;
    for (uint32_t at = h & mask; lv->table[at]; at = (at + 1) & mask)
      if (same(k, k->keys[lv->table[at] - 1], t, len, h)) return false;
  }
  if (k->key_count == k->key_cap) {
    const uint32_t cap = k->key_cap ? k->key_cap * 2 : 256;
    auto *grown = static_cast<Key *>(std::realloc(k->keys, sizeof(Key) * cap));
    if (!grown) {
      k->nomem = true;
      return false;
    }
    k->keys = grown;
    k->key_cap = cap;
  }
  Key key{t, 0, len, h};
  if (decoded) { // keep the decoded text: the scratch buffer is reused
    if (k->arena_len + len > k->arena_cap) {
      uint64_t cap = k->arena_cap ? k->arena_cap * 2 : 4096;
      while (cap < k->arena_len + len) cap *= 2;
      auto *grown = static_cast<uint8_t *>(std::realloc(k->arena, cap));
      if (!grown) {
        k->nomem = true;
        return false;
      }
      k->arena = grown;
      k->arena_cap = cap;
    }
    if (len) std::memcpy(k->arena + k->arena_len, t, len);
    key.text = nullptr;
    key.off = k->arena_len;
    k->arena_len += len;
  }
  k->keys[k->key_count++] = key;
  if (count >= kFilterKeys) table_put(k, lv, k->key_count - 1);
  return true;
}

// True when the key t[0 .. len) is new in the innermost object (it is then
// recorded); false for a repeat. Sets nomem on failure. Inline: a source
// key of a small object whose filter bit is clear (most keys), the rest
// in key_is_new_slow.
JFT_INLINE bool key_is_new(Walk *k, Text tx, const uint8_t *t, uint32_t len,
                           const uint8_t *decoded) {
  Level *lv = &k->levels[k->depth];
  const uint32_t h = key_hash(t, len, tx.s, tx.n);
  if (!decoded && k->key_count - lv->key_base < kFilterKeys && k->key_count < k->key_cap) {
    uint64_t &word = lv->filter[(h >> 6) & 3];
    const uint64_t bit = uint64_t{1} << (h & 63);
    if (!(word & bit)) {
      word |= bit;
      k->keys[k->key_count++] = Key{t, 0, len, h};
      return true;
    }
  }
  return key_is_new_slow(k, t, len, decoded, h);
}

// --- The walk -------------------------------------------------------------

bool grow_levels(Walk *k) {
  uint32_t cap = k->level_cap ? k->level_cap * 2 : 32;
  if (cap > TDR_JW_MAX_DEPTH + 1) cap = TDR_JW_MAX_DEPTH + 1;
  auto *grown = static_cast<Level *>(std::realloc(k->levels, sizeof(Level) * cap));
  if (!grown) {
    k->nomem = true;
    return false;
  }
  std::memset(grown + k->level_cap, 0, sizeof(Level) * (cap - k->level_cap));
  k->levels = grown;
  k->level_cap = cap;
  return true;
}

// Budget checks before a value, as the node walk makes them (when they can
// bind at all).
template <bool Checks> JFT_INLINE bool value_ok(Walk *k, uint64_t p) {
  tdr_jw *j = k->j;
  if (k->w->dead) return false;
  if constexpr (!Checks) {
    (void)p;
    return true;
  }
  if (++j->nodes > j->max_nodes) {
    jw_fail(j, TDR_JW_BUDGET_NODES, TDR_NONE);
    j->fail_offset = p;
    return false;
  }
  if (k->w->count + k->w->handed > j->max_bytes) {
    jw_fail(j, TDR_JW_BUDGET_BYTES, TDR_NONE);
    j->fail_offset = p;
    return false;
  }
  return true;
}

template <int L, bool Checks> void run(Walk *k) {
  tdr_jw *j = k->j;
  tdr_emit_writer *w = k->w;
  const uint8_t *s = k->s;
  const uint64_t n = k->n;
  const Text tx{s, n, k->ops};
  uint64_t p = skip_ws(tx, 0);
  // Each turn of the loop starts at a value (p at its first byte).
  for (;;) {
    if (p >= n || !value_ok<Checks>(k, p))
      break; // memory failures break out where they happen
    const uint8_t c = s[p];
    if (c == '[' || c == '{') {
      if (k->depth >= TDR_JW_MAX_DEPTH) {
        jw_fail(j, TDR_JW_DEPTH, TDR_NONE);
        j->fail_offset = p;
        break;
      }
      if (k->depth + 1 >= k->level_cap && !grow_levels(k)) break;
      put1(w, c);
      Level *lv = &k->levels[++k->depth];
      lv->object = c == '{';
      lv->written = 0;
      lv->key_base = k->key_count;
      lv->filter[0] = lv->filter[1] = lv->filter[2] = lv->filter[3] = 0;
      p = skip_ws(tx, p + 1);
      if (p < n && s[p] != ']' && s[p] != '}') {
        if (!lv->object) {
          separate<L>(k, true);
          lv->written = 1;
          if constexpr (L == kTight && !Checks) goto items;
          continue; // the first item
        }
        goto key; // the first pair
      }
      // An empty collection: closed below.
    } else if (c == '"') {
      p = write_string(k, tx, p);
    } else {
      const uint64_t e = scalar_end(tx, p);
      put_token(w, tx.s + tx.n, s + p, e - p);
      p = e;
    }
    // After a value: the next entry, or closers.
  after:
    for (;;) {
      p = skip_ws(tx, p);
      if (k->depth == 0 || p >= n) goto done;
      if (s[p] == ',') {
        p = skip_ws(tx, p + 1);
        Level *lv = &k->levels[k->depth];
        if (lv->object) goto key;
        separate<L>(k, false);
        lv->written++;
        if constexpr (L == kTight && !Checks) goto items;
        goto value;
      }
      // `]` or `}`.
      Level *lv = &k->levels[k->depth];
      const bool empty = lv->written == 0;
      k->key_count = lv->key_base;
      if (k->key_count == 0) k->arena_len = 0;
      k->depth--;
      if (L == kPretty && !empty) newline(k);
      put1(w, s[p]);
      p++;
    }
  items:
    __attribute__((unused));
    // One-line output without checks, p at an item of the innermost array:
    // numbers, words, commas and nested arrays are the output as they
    // stand, so runs of them are copied whole; strings, objects and
    // whitespace stop a run.
    if constexpr (L == kTight && !Checks) {
      for (;;) {
        uint64_t q;
#if defined(__SSE2__)
        // Sixteen bytes a step; brackets of nested arrays are passed inside
        // the run (their levels kept), so a run of arrays of numbers is
        // copied in one piece up to the bracket that returns to an object.
        {
          const uint64_t from = p;
          for (unsigned clean = 0;;) {
            if (p + 16 > n) { // the last bytes: the kernel
              const int64_t r = k->ops->stopset_find(&kRunStops, s + p, n - p);
              q = r < 0 ? n : p + static_cast<uint64_t>(r);
              break;
            }
            if (clean == 4) { // a long run: the kernel finds its next stop
              const int64_t r = k->ops->stopset_find(&kRunStops, s + p, n - p);
              if (r < 0) {
                q = n;
                break;
              }
              p += static_cast<uint64_t>(r);
              clean = 0;
              continue;
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + p));
            const __m128i space = _mm_set1_epi8(' ');
            const unsigned stop = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(_mm_max_epu8(v, space), space)),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('{')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('}'))))));
            const unsigned brackets = unsigned(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('[')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(']')))));
            unsigned bits = stop | brackets;
            clean = bits ? 0 : clean + 1;
            for (; bits; bits &= bits - 1) {
              const unsigned i = unsigned(__builtin_ctz(bits));
              const uint64_t at = p + i;
              if ((stop >> i) & 1) {
                q = at;
                goto found;
              }
              if (s[at] == '[') {
                if (k->depth >= TDR_JW_MAX_DEPTH) {
                  put(w, s + from, at - from);
                  jw_fail(j, TDR_JW_DEPTH, TDR_NONE);
                  j->fail_offset = at;
                  goto done;
                }
                if (k->depth + 1 >= k->level_cap && !grow_levels(k)) goto done;
                Level *lv = &k->levels[++k->depth];
                lv->object = false;
                lv->written = 1;
                lv->key_base = k->key_count;
              } else if (--k->depth == 0 || k->levels[k->depth].object) {
                put(w, s + from, at + 1 - from);
                p = at + 1;
                if (w->dead) goto done;
                goto after;
              }
            }
            p += 16;
          }
        found:
          put(w, s + from, q - from);
        }
#else
        {
          const int64_t r = k->ops->stopset_find(&kRunStops, s + p, n - p);
          q = r < 0 ? n : p + static_cast<uint64_t>(r);
          put(w, s + p, q - p);
        }
#endif
        p = q;
        if (p >= n || w->dead) goto done;
        const uint8_t b = s[p];
        if (b <= ' ') {
          p = skip_ws(tx, p); // whitespace between items (`, ` most often)
        } else if (b == '"') {
          p = write_string(k, tx, p);
        } else if (b == '{') {
          goto value;
        } else if (b == '[') {
          if (k->depth >= TDR_JW_MAX_DEPTH) {
            jw_fail(j, TDR_JW_DEPTH, TDR_NONE);
            j->fail_offset = p;
            goto done;
          }
          if (k->depth + 1 >= k->level_cap && !grow_levels(k)) goto done;
          put1(w, '[');
          Level *lv = &k->levels[++k->depth];
          lv->object = false;
          lv->written = 1;
          lv->key_base = k->key_count; // its closing restores the key count
          p++;
        } else if (b == ']') {
          put1(w, ']');
          k->depth--;
          p++;
          if (k->depth == 0 || k->levels[k->depth].object) goto after;
        } else {
          goto after; // not met in a valid text
        }
      }
    }
  key:
    // p at a key's opening quote, inside the innermost object.
    {
      Level *lv = &k->levels[k->depth];
      const uint64_t b = p + 1;
      const uint64_t m = plain_close(tx, next_mark(tx, b));
      uint64_t e = m;
      bool escaped = false;
      if (!(m < n && s[m] == '"')) e = string_close(tx, b, &escaped);
      const uint8_t *t = s + b;
      uint64_t len = e - b;
      if (escaped) {
        uint8_t *text;
        len = decode(k, b, e, &text);
        if (len == ~uint64_t{0}) {
          k->nomem = true;
          break;
        }
        t = text;
      }
      const bool fresh =
          !j->dedup || key_is_new(k, tx, t, static_cast<uint32_t>(len), escaped ? t : nullptr);
      if (k->nomem) break;
      if (e + 1 < n && s[e + 1] == ':') { // most keys stand right before their colon
        p = skip_ws(tx, e + 2);
      } else {
        p = skip_ws(tx, e + 1);
        if (p < n && s[p] == ':') p = skip_ws(tx, p + 1);
      }
      if (!fresh) {
        // A repeated key: the first pair stands, this one is skipped.
        p = skip_value(tx, p);
        goto after;
      }
      const bool first_pair = lv->written == 0;
      lv->written++;
      if constexpr (L != kPretty) {
        // One line: the separator, the key with its quotes and the colon
        // in one store when the source holds 32 bytes from the key on.
        if (!escaped && m == e && len <= 30 && e + 31 <= n) {
          constexpr uint64_t kSep = L == kTight ? 1 : 2;
          if (uint8_t *o = room(w, kSep + 34)) {
            const uint64_t at = first_pair ? 0 : kSep;
            o[0] = ',';
            o[1] = ' ';
            std::memcpy(o + at, s + b - 1, 32);
            o[at + len + 2] = ':';
            o[at + len + 3] = ' ';
            w->count += at + len + 2 + kSep;
            continue;
          }
        }
      }
      separate<L>(k, first_pair);
      if (!escaped && m == e) {
        if constexpr (L == kTight) {
          // The key, its quotes and the colon in one piece.
          put_token(w, tx.s + tx.n, s + b - 1, len + 2);
          put1(w, ':');
        } else {
          put_token(w, tx.s + tx.n, s + b - 1, len + 2);
          put(w, reinterpret_cast<const uint8_t *>(": "), 2);
        }
      } else {
        emit_json_string(w, t, len);
        if constexpr (L == kTight)
          put1(w, ':');
        else
          put(w, reinterpret_cast<const uint8_t *>(": "), 2);
      }
      continue;
    }
  value:;
  }
done:;
}

// --- One line through the minify kernel ---------------------------------

// A key of the innermost object met by the kernel or by the string road:
// false when it repeats one (or memory ran out), which the kernel's road
// does not handle.
JFT_INLINE bool fresh_key(Walk *k, Text tx, const uint8_t *t, uint32_t len,
                          const uint8_t *decoded) {
  if (k->depth == 0) return true; // not met in a valid text
  const bool fresh = key_is_new(k, tx, t, len, decoded);
  return fresh && !k->nomem;
}

// The kernel's marks in text order: objects opened and closed, their keys
// checked for repeats (false at a repeat, or when memory ran out). A key's
// closing quote is the last quote before its colon, its opening quote the
// one before that. The walk's counts are kept in locals here (stores of
// key records could alias them otherwise) and handed back for the slow
// cases.
bool check_marks(Walk *k, Text tx, const tdr_minify_marks *rec, uint32_t count) {
  uint32_t depth = k->depth, key_count = k->key_count;
  Level *lv = &k->levels[depth];
  Key *keys = k->keys;
  uint32_t key_cap = k->key_cap;
  for (uint32_t r = 0; r < count; r++) {
    const tdr_minify_marks b = rec[r];
    for (uint64_t m = b.marks; m; m &= m - 1) {
      const unsigned i = static_cast<unsigned>(__builtin_ctzll(m));
      const uint8_t c = tx.s[b.p + i];
      if (c == ':') {
        const uint64_t before = b.quotes & ((uint64_t{1} << i) - 1);
        uint64_t close, open;
        if (before) {
          const unsigned a = 63u - static_cast<unsigned>(__builtin_clzll(before));
          close = b.p + a;
          const uint64_t rest = before & ~(uint64_t{1} << a);
          open = rest ? b.p + 63u - static_cast<unsigned>(__builtin_clzll(rest))
                      : b.last_quote;
        } else {
          close = b.last_quote;
          open = b.prev_quote;
        }
        const uint8_t *t = tx.s + open + 1;
        const uint64_t len64 = close - open - 1;
        if (depth == 0 || len64 > UINT32_MAX) return false; // not met in a valid text
        const uint32_t len = static_cast<uint32_t>(len64);
        const uint32_t h = key_hash(t, len, tx.s, tx.n);
        if (key_count - lv->key_base < kFilterKeys && key_count < key_cap) {
          uint64_t &word = lv->filter[(h >> 6) & 3];
          const uint64_t bit = uint64_t{1} << (h & 63);
          if (!(word & bit)) {
            word |= bit;
            keys[key_count++] = Key{t, 0, len, h};
            continue;
          }
        }
        k->depth = depth;
        k->key_count = key_count;
        const bool fresh = key_is_new_slow(k, t, len, nullptr, h);
        if (!fresh || k->nomem) return false;
        key_count = k->key_count;
        keys = k->keys;
        key_cap = k->key_cap;
      } else if (c == '{') {
        if (depth + 1 >= k->level_cap) {
          k->depth = depth;
          k->key_count = key_count;
          if (!grow_levels(k)) return false;
        }
        lv = &k->levels[++depth];
        lv->object = true;
        lv->key_base = key_count;
        lv->filter[0] = lv->filter[1] = lv->filter[2] = lv->filter[3] = 0;
      } else {
        if (depth == 0) return false;
        key_count = lv->key_base;
        if (key_count == 0) k->arena_len = 0;
        lv = &k->levels[--depth];
      }
    }
  }
  k->depth = depth;
  k->key_count = key_count;
  return true;
}

// One-line output without spaces and without checks, through the kernel:
// whitespace outside strings removed, strings that need escapes written
// again by the exact road, keys checked for repeats as they come (the
// levels here are the objects only: a key belongs to the innermost one,
// whatever arrays stand between). False when the kernel's road cannot
// finish (a repeated key, memory, a byte it does not take): the caller
// then writes the whole text on the token walk.
bool minified(Walk *k) {
  tdr_emit_writer *w = k->w;
  const uint8_t *s = k->s;
  const uint64_t n = k->n;
  const Text tx{s, n, k->ops};
  constexpr uint32_t kBlocks = 512;
  tdr_minify_marks marks[kBlocks];
  tdr_minify_state st{0, 0, 0, 0};
  const bool dedup = k->j->dedup;
  uint64_t p = 0;
  for (;;) {
    // The kernel's output is never longer than its input.
    uint8_t *o = room(w, n - p + 1);
    if (!o) return false;
    const tdr_minify_run r = tdr_minify_avx512(s, n, p, o, marks, kBlocks, &st);
    w->count += r.written;
    if (dedup && !check_marks(k, tx, marks, r.blocks)) return false;
    if (r.why == TDR_MINIFY_DONE) return !w->dead;
    if (r.why == TDR_MINIFY_GIVE_UP) return false;
    if (r.why == TDR_MINIFY_FULL) {
      p = r.pos;
      continue;
    }
    // A string the exact road writes; a key when a colon follows it. Keys
    // are compared as they are written: the kernel's keys hold only
    // escapes written as they stand, so their text is their output, and
    // the output of a string is a function of its decoded text that tells
    // every two texts apart.
    p = r.pos;
    const uint64_t from = w->count;
    const uint64_t after = write_string(k, tx, p);
    if (w->dead) return false;
    uint64_t q = skip_ws(tx, after);
    if (q < n && s[q] == ':') {
      const uint64_t len = w->count - from - 2;
      const uint8_t *t = w->out + from + 1;
      if (dedup && (len > UINT32_MAX || !fresh_key(k, tx, t, static_cast<uint32_t>(len), t)))
        return false;
      put1(w, ':');
      q++;
    }
    p = q;
    st = tdr_minify_state{0, 0, after - 1, p};
  }
}

} // namespace

void jw_from_text(tdr_jw *j, const uint8_t *text, uint64_t len) {
  Walk k{j, &j->w, text, len, tdr_text()};
  // Without aliases and with the default budgets, one-line output cannot
  // reach the byte budget (escapes make at most six bytes of one, spaced
  // separators two of one) nor the node budget: the checks are left out.
  // Indented output can (deep nesting costs indentation on every line).
  const bool checks = j->indent || j->max_nodes != ~uint64_t{0} || j->max_bytes / 8 < len + 64;
  const uint64_t start = j->w.count;
  if (grow_levels(&k)) {
    if (!checks && !j->indent && j->compact && j->w.mode == TDR_WR_GROW &&
        tdr_minify_available() && !tdr_minify_dense(text, len)) {
      if (minified(&k)) {
        wr_byte(&j->w, '\n');
        return;
      }
      // Back to the start, for the token walk.
      j->w.count = start;
      k.depth = 0;
      k.key_count = 0;
      k.arena_len = 0;
      k.nomem = false;
    }
    if (j->indent)
      run<kPretty, true>(&k);
    else if (j->compact)
      checks ? run<kTight, true>(&k) : run<kTight, false>(&k);
    else
      checks ? run<kSpaced, true>(&k) : run<kSpaced, false>(&k);
  }
  if (k.nomem) jw_fail(j, TDR_JW_NOMEM, TDR_NONE);
  if (j->fail == TDR_JW_OK) wr_byte(&j->w, '\n');
}
