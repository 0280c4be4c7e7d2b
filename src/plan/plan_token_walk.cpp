// The token walk: the plan run over JSON text read through the structural
// index (text/text_ops.h, tdr_json_index) rather than byte by byte.
//
// It stands in for the byte walk (plan_text_walk.cpp) and keeps its one
// rule: it succeeds only for a text the strict tape producer accepts, and
// then its result equals the tape walk's; everything else goes to the tape
// road. The index hands over the token offsets with whitespace and string
// bodies already passed over, so the walk here costs per token, not per
// byte; the byte at each offset says what the token is.
//
// What is checked where:
//  - the grammar, the nesting budget and the path, rows and cells: here,
//    token by token, exactly as the byte walk does it;
//  - a run of bytes outside strings: here, at its first token, by the same
//    number and literal scanners, plus a test that the run ends where the
//    scanner stopped (the index marks only a run's first byte);
//  - a string with a backslash: here, each escape at its backslash token
//    by the escape rules of the strings' recogniser, the tokens inside the
//    escape passed over;
//  - control bytes inside strings and UTF-8: by the index, for the whole
//    text, both settled once the last window is indexed.
//
// The index is exact up to the first backslash outside a string; such a
// backslash starts or sits inside a run, which fails its check, so the walk
// never trusts a token past it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plan/plan_text_cells.h"
#include "text/text_ops.h"

namespace {

using namespace tdr_plan_text;

// The bytes that may follow a number or a literal: whitespace, operators
// and the quote (after which the grammar decides).
struct run_ends {
  bool end[256];
};

consteval run_ends make_run_ends() {
  run_ends e{};
  for (char c : {' ', '\t', '\n', '\r', ',', ':', '[', ']', '{', '}', '"'})
    e.end[uint8_t(c)] = true;
  return e;
}

constexpr run_ends kRunEnds = make_run_ends();

// How many of the 16 bytes at w are digits before the first that is not
// (16 when all are).
inline unsigned digits16(const uint8_t *w) {
#if defined(__SSE2__)
  const __m128i v =
      _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)), _mm_set1_epi8('0'));
  const unsigned digits =
      unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(9)), v)));
  return unsigned(__builtin_ctz(~digits)); // bits 16 and up of ~digits are set
#else
  uint64_t other = ~tdr_jnum::digit_mask(tdr_swar::load(w)) & tdr_swar::k80;
  if (other) return tdr_swar::first(other);
  other = ~tdr_jnum::digit_mask(tdr_swar::load(w + 8)) & tdr_swar::k80;
  return other ? 8 + tdr_swar::first(other) : 16;
#endif
}

// Bytes indexed per refill: the offsets of one window and its text stay in
// the first-level cache between being written and being read.
constexpr uint64_t kWindow = 16384;

struct token_walker : cells {
  tdr_json_index_fn index;
  tdr_json_index_state st{};
  uint64_t from = 0; // the next block to index
  uint64_t n = 0;    // tokens in the window
  int32_t depth = 0;
  bool is_map[kMaxDepth];     // not a byte type: its stores alias no other member
  uint32_t pos[kWindow + 64]; // written by the index before it is read

  token_walker(const cells &c, tdr_json_index_fn fn) : cells(c), index(fn) {}

  // The next token: its offset, its byte to c. Past the text's last token
  // comes, again and again, the end: offset len, byte 0, which every place
  // in the grammar but the last rejects. The cursor (k, the next token of
  // the window, and kn, the window's size) is a local of the walk's
  // functions, so that it stays in registers while the walk stores
  // nesting marks.
  __attribute__((always_inline)) uint32_t next(uint64_t &k, uint64_t &kn, uint8_t &c) {
    if (__builtin_expect(k == kn, 0)) {
      if (!refill()) {
        c = 0;
        return uint32_t(len);
      }
      k = 0;
      kn = n;
    }
    const uint32_t p = pos[k++];
    c = t[p];
    return p;
  }

  // Indexes windows until one holds tokens; false when the text is used up.
  __attribute__((noinline)) bool refill() {
    while (from < len) {
      const uint64_t to = len - from > kWindow ? from + kWindow : len;
      n = index(t, len, from, to, &st, pos);
      from = to;
      if (n) return true;
    }
    return false;
  }

  // The string opened at p, through its closing quote; its closer goes to
  // *close and whether it has escapes to *esc.
  __attribute__((always_inline)) bool string_at(uint64_t &k, uint64_t &kn, uint32_t *close,
                                                bool *esc) {
    uint8_t c;
    const uint32_t q = next(k, kn, c);
    if (__builtin_expect(c == '"', 1)) {
      *close = q;
      *esc = false;
      return true;
    }
    // Each escape is listed: checked where it stands, and the tokens
    // inside it (the second half of a surrogate pair) passed over.
    uint32_t z = q;
    while (c == '\\') {
      const uint64_t past = tdr_jscan::escape_end(t, len, z);
      if (!past) return false;
      do z = next(k, kn, c);
      while (z < past);
    }
    *close = z;
    *esc = true;
    return c == '"';
  }

  // The run at p (first byte c) checked to be one number or literal: its
  // end, or kFail.
  __attribute__((always_inline)) uint64_t run_end(uint32_t p, uint8_t c, bool *is_float) {
    uint64_t q;
    switch (c) {
    case 't': q = lit4(t, len, p, "true") ? p + 4 : kFail; break;
    case 'n': q = lit4(t, len, p, "null") ? p + 4 : kFail; break;
    case 'f': q = len - p >= 5 && lit4(t, len, p + 1, "alse") ? p + 5 : kFail; break;
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      // Most numbers are integers of fewer than sixteen digits: the digits
      // of sixteen bytes in one mask, and then a byte that ends the run,
      // settle it (a lone 0 or no leading zero); anything else takes the
      // full scanner.
      if (len - p >= 16) {
        const unsigned d = digits16(t + p);
        if (d < 16 && (c != '0' || d == 1) && kRunEnds.end[t[p + d]]) {
          *is_float = false;
          return p + d;
        }
      }
      [[fallthrough]];
    case '-': q = number_end(t, len, p, is_float); break;
    default: return kFail;
    }
    if (q == kFail || (q < len && !kRunEnds.end[t[q]])) return kFail;
    return q;
  }

  __attribute__((always_inline)) bool scalar_at(uint64_t &k, uint64_t &kn, uint32_t p,
                                                uint8_t c) {
    if (c == '"') {
      uint32_t z;
      bool e;
      return string_at(k, kn, &z, &e);
    }
    bool f;
    return run_end(p, c, &f) != kFail;
  }

  // Checks the value whose first token is (p, c) (after == false), or the
  // rest of the innermost open container after a value (after == true),
  // until the open containers are back to `stop`.
  bool run(uint64_t &k0, uint64_t &kn0, uint32_t p, uint8_t c, bool after, int32_t stop) {
    uint64_t k = k0, kn = kn0;
    const bool ok = run_in(k, kn, p, c, after, stop);
    k0 = k;
    kn0 = kn;
    return ok;
  }

  __attribute__((always_inline)) bool run_in(uint64_t &k, uint64_t &kn, uint32_t p, uint8_t c,
                                             bool after, int32_t stop) {
    // The nesting depth in a local, like the cursor: the walk's own calls
    // (the refill of the index) could otherwise change it for all the
    // compiler knows. It goes back to the member where the walk succeeds.
    int32_t dep = depth;
    // As in the byte walk, the positions after a value come in one copy per
    // container kind.
    if (after) {
      if (is_map[dep - 1]) goto after_map;
      goto after_seq;
    }
    if (c == '{') goto open_map;
    if (c == '[') goto open_seq;
    return scalar_at(k, kn, p, c);

  open_map:
    if (dep >= kMaxDepth) return false;
    is_map[dep++] = true;
    p = next(k, kn, c);
    if (c == '}') goto close;
    goto key;

  open_seq:
    if (dep >= kMaxDepth) return false;
    is_map[dep++] = false;
    p = next(k, kn, c);
    if (c == ']') goto close;
    goto value_seq;

  key:
    if (c != '"') return false;
    {
      uint32_t z;
      bool e;
      if (!string_at(k, kn, &z, &e)) return false;
    }
    next(k, kn, c);
    if (c != ':') return false;
    p = next(k, kn, c);
    if (c == '{') goto open_map;
    if (c == '[') goto open_seq;
    if (!scalar_at(k, kn, p, c)) return false;

  after_map:
    next(k, kn, c);
    if (c == ',') {
      p = next(k, kn, c);
      goto key;
    }
    if (c != '}') return false;
    goto close;

  value_seq:
    if (c == '{') goto open_map;
    if (c == '[') goto open_seq;
    if (!scalar_at(k, kn, p, c)) return false;

  after_seq:
    next(k, kn, c);
    if (c == ',') {
      p = next(k, kn, c);
      goto value_seq;
    }
    if (c != ']') return false;

  close:
    dep--;
    if (dep == stop) {
      depth = dep;
      return true;
    }
    if (is_map[dep - 1]) goto after_map;
    goto after_seq;
  }

  // The value at (p, c) checked and passed over: a scalar here, a
  // container by the out-of-line walk.
  __attribute__((always_inline)) bool skip(uint64_t &k, uint64_t &kn, uint32_t p, uint8_t c) {
    if (c == '{' || c == '[') return run(k, kn, p, c, false, depth);
    return scalar_at(k, kn, p, c);
  }

  // The key at (p, c) and its ':': the body's span to *a, *n, *esc.
  __attribute__((always_inline)) bool key_at(uint64_t &k, uint64_t &kn, uint32_t p, uint8_t c,
                                             uint64_t *a, uint64_t *nb, bool *esc) {
    if (c != '"') return false;
    uint32_t z;
    if (!string_at(k, kn, &z, esc)) return false;
    *a = p + 1;
    *nb = z - p - 1;
    next(k, kn, c);
    return c == ':';
  }

  // The value at (p, c) read into cell (col, row) when it is a scalar
  // (checked and passed over when it is a container).
  bool fill_value(uint64_t &k, uint64_t &kn, uint32_t p, uint8_t c, uint64_t col,
                  uint64_t row) {
    if (c == '{' || c == '[') return skip(k, kn, p, c);
    if (c == '"') {
      uint32_t z;
      bool e;
      if (!string_at(k, kn, &z, &e)) return false;
      fill(V_STRING, p + 1, z - p - 1, col, row);
      return true;
    }
    bool f = false;
    const uint64_t q = run_end(p, c, &f);
    if (q == kFail) return false;
    switch (c) {
    case 'n': return true;
    case 't': fill(V_TRUE, p, 4, col, row); return true;
    case 'f': fill(V_FALSE, p, 5, col, row); return true;
    default: fill(f ? V_FLOAT : V_INT, p, q - p, col, row); return true;
    }
  }

  // The row mapping opened at p: its members read through its closer.
  bool row(uint64_t &k, uint64_t &kn, plan_row_marks &marks) {
    if (!room() || depth >= kMaxDepth) return false;
    const uint64_t at = rows++;
    is_map[depth++] = true;
    uint8_t c;
    uint32_t p = next(k, kn, c);
    if (c != '}') {
      for (;;) {
        uint64_t a, nb;
        bool esc;
        if (!key_at(k, kn, p, c, &a, &nb, &esc)) return false;
        p = next(k, kn, c);
        const int64_t col = column(a, nb, esc);
        if (col >= 0 && marks.claim(uint64_t(col), at)) {
          if (!fill_value(k, kn, p, c, uint64_t(col), at)) return false;
        } else if (!skip(k, kn, p, c)) {
          return false;
        }
        next(k, kn, c);
        if (c == '}') break;
        if (c != ',') return false;
        p = next(k, kn, c);
      }
    }
    depth--;
    return true;
  }

  // The whole walk: true with the result in r, false for the tape road.
  bool walk() {
    uint64_t k = 0, kn = 0;
    uint8_t c;
    uint32_t p = next(k, kn, c);
    if (c != '[' && c != '{') return false;
    // The path: each step a member of the mapping at p, found by key.
    for (uint64_t s = 0; s < plan->path_count; s++) {
      if (c != '{' || depth >= kMaxDepth) return false;
      is_map[depth++] = true;
      p = next(k, kn, c);
      if (c == '}') return false;
      for (;;) {
        uint64_t a, nb;
        bool esc;
        if (!key_at(k, kn, p, c, &a, &nb, &esc)) return false;
        p = next(k, kn, c);
        if (is_step(a, nb, esc, s)) break;
        if (!skip(k, kn, p, c)) return false;
        next(k, kn, c);
        if (c != ',') return false; // a '}' here: the step is missing
        p = next(k, kn, c);
      }
    }
    // The target: a sequence, or a mapping reached by a path.
    if (c != '[' && (c != '{' || plan->path_count == 0)) return false;
    if (depth >= kMaxDepth) return false;
    const bool map = c == '{';
    const uint8_t closer = map ? '}' : ']';
    is_map[depth++] = map;
    plan_row_marks marks;
    if (!start(p, marks)) return false;
    p = next(k, kn, c);
    if (c != closer) {
      for (;;) {
        if (map) {
          uint64_t a, nb;
          bool esc;
          if (!key_at(k, kn, p, c, &a, &nb, &esc)) return false;
          p = next(k, kn, c);
        }
        if (c == '{' ? !row(k, kn, marks) : !skip(k, kn, p, c)) return false;
        next(k, kn, c);
        if (c == closer) break;
        if (c != ',') return false;
        p = next(k, kn, c);
      }
    }
    depth--;
    // The rest of the text: the members after each path step's value.
    if (depth > 0 && !run(k, kn, 0, 0, true, 0)) return false;
    if (next(k, kn, c) != len || st.control || st.utf8) return false;
    r->rows = rows;
    return true;
  }
};

} // namespace

int plan_text_walk_best() {
  static std::atomic<int> best{-1};
  int b = best.load(std::memory_order_relaxed);
  if (b < 0) {
    b = tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw)) ? PLAN_TEXT_TOKENS_AVX512
                                                                 : PLAN_TEXT_BYTES;
    best.store(b, std::memory_order_relaxed);
  }
  return b;
}

tandrel_plan_result *plan_token_walk_direct(const uint8_t *text, uint64_t len,
                                            const tandrel_plan *plan, int level) {
  if (len == 0 || len > kMaxText) return nullptr;
  uint8_t local[1024];
  const uint64_t cap = uint64_t{plan->max_key_len} + 4;
  auto *scratch = cap <= sizeof local ? local : static_cast<uint8_t *>(std::malloc(cap));
  if (!scratch) return nullptr;
  auto *w = static_cast<token_walker *>(std::malloc(sizeof(token_walker)));
  tandrel_plan_result *out = nullptr;
  if (w) {
    new (w) token_walker(cells{text, len, plan, scratch, cap}, level == PLAN_TEXT_TOKENS_AVX512
                                                                   ? tdr_json_index_avx512
                                                                   : tdr_json_index_scalar);
    if (w->walk())
      out = w->r;
    else
      tandrel_plan_result_free(w->r);
    std::free(w);
  }
  if (scratch != local) std::free(scratch);
  return out;
}
