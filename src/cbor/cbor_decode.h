// The CBOR decoder: one data item (RFC 8949), arbitrarily nested, reported
// item by item to a sink.
//
// Shape. The decoder is one loop over an explicit stack of open arrays and
// maps (at most 1000), never the machine stack. Each turn either closes the
// innermost container (its expected items are all seen, or an indefinite
// one meets its break byte 0xFF) or decodes one head with what belongs to
// it: a whole scalar or string, a container head (which opens a level), or
// a semantic tag (which only extends the pending tag chain). Scalars,
// strings and container heads count as one item of the container they sit
// in; tags do not.
//
// Sinks. The loop is a template over its sink, so the two sinks that
// matter are both direct calls: the callback table of the exported
// tdr_cbor_decode_gen (cbor_decode_gen.cpp) and the document sink
// (cbor_dom_sink.cpp), which builds store nodes with no indirection at all.
// A sink is any type with these members, each returning false to stop the
// decoding (status 2):
//
//   text(p, n, tag_id, is_key, tags, tags_len)   false true null undefined
//                                                simple(N), key texts
//   integer(negative, magnitude, tags, tags_len) the signed 64-bit range
//   real(is_key, tags, tags_len, value)          floats, huge integers
//   string(p, n, in_input, is_key, tags, tags_len)
//   bytes(p, n, in_input, tags, tags_len)
//   open(is_map, children, tags, tags_len)
//   close(is_map)
//
// Bounds. Every head, argument, string and float checks the bytes that
// remain before reading them, with the comparisons written as `need >
// remaining` so that nothing can overflow; counts are checked against the
// input (each item needs at least one byte) before a container opens, and
// string lengths before anything is read or allocated. The one allocation
// is the scratch buffer of indefinite-length strings and hexadecimal key
// texts, released when the decoder goes.
//
// Keys. The item at an even position of a map is its key. Text strings are
// keys as they are; outside strict mode every other scalar becomes a key
// text (decimal integers, h'..' for byte strings, simple values by name)
// and float keys stay floats. Arrays and maps cannot be keys.
#ifndef TANDREL_CBOR_CBOR_DECODE_H
#define TANDREL_CBOR_CBOR_DECODE_H

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "cbor/cbor_utf8.h"
#include "frame/alloc.h"
#include "frame/error.h"
#include "text/text_ops.h"

namespace cbor {

inline constexpr uint32_t kMaxDepth = 1000;
inline constexpr uint32_t kTagChainMax = 512;
inline constexpr uint64_t kIndefinite = UINT64_MAX;
// Longest string a callback can carry (u32 lengths).
inline constexpr uint64_t kMaxString = UINT32_MAX;

enum : int {
  kOk = 0,
  kMalformed = 1,
  kStopped = 2, // a sink refused, or memory ran out
  kTooDeep = 3,
  kBadUtf8 = 4,
};

// utf8_ok for n >= 16 without the wide check, out of line: ASCII sixteen
// bytes a step; from the first block holding a high bit the rest goes to
// the utf8_check kernel.
__attribute__((noinline)) inline bool utf8_ok_long(const uint8_t *p, uint64_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t i = 0;
  for (; n - i >= 16; i += 16) {
    uint64_t a, b;
    std::memcpy(&a, p + i, 8);
    std::memcpy(&b, p + i + 8, 8);
    if ((a | b) & kHigh) return tdr_text()->utf8_check(p + i, n - i) < 0;
  }
  if (i == n) return true;
  // The last 1-15 bytes in the last sixteen, which may overlap bytes seen.
  uint64_t a, b;
  std::memcpy(&a, p + n - 16, 8);
  std::memcpy(&b, p + n - 8, 8);
  return !((a | b) & kHigh) || tdr_text()->utf8_check(p + i, n - i) < 0;
}

// The check without the wide road: ASCII below 16 bytes is settled with
// at most two loads (which may overlap), longer texts by utf8_ok_long, and
// bytes with a high bit go to the utf8_check kernel.
inline bool utf8_ok_narrow(const uint8_t *p, uint64_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if (n >= 16) return utf8_ok_long(p, n);
  uint64_t w = 0;
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    w = a | b;
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | b;
  } else if (n) {
    w = p[0] | p[n / 2] | p[n - 1];
  }
  return !(w & kHigh) || tdr_text()->utf8_check(p, n) < 0;
}

// True when p[0 .. n) is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF), as the library's validator decides. Short ASCII,
// most keys and many values, is settled inline with at most two loads;
// everything else takes the 512-bit check where the CPU has it (one call,
// 64 bytes a step, no tail copy) and utf8_ok_narrow's road elsewhere.
__attribute__((always_inline)) inline bool utf8_ok(const uint8_t *p, uint64_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if (n < 16) {
    uint64_t w = 0;
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + n - 8, 8);
      w = a | b;
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = a | b;
    } else if (n) {
      w = p[0] | p[n / 2] | p[n - 1];
    }
    if (!(w & kHigh)) return true;
  }
  return utf8_wide() ? utf8_ok_avx512(p, n) : utf8_ok_narrow(p, n);
}

// "00" "01" ... "99".
inline constexpr struct DigitPairs {
  char d[200];
  constexpr DigitPairs() : d() {
    for (int i = 0; i < 100; i++) {
      d[2 * i] = static_cast<char>('0' + i / 10);
      d[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
} kDigitPairs;

// Decimal digits of v into out (room for 20 bytes); the length. The count
// comes first (from the bit width, corrected by one comparison), then the
// digits two at a time from the end, straight into place.
inline uint32_t put_u64(char *out, uint64_t v) {
  static constexpr uint64_t kPow10[20] = {1ull,
                                          10ull,
                                          100ull,
                                          1000ull,
                                          10000ull,
                                          100000ull,
                                          1000000ull,
                                          10000000ull,
                                          100000000ull,
                                          1000000000ull,
                                          10000000000ull,
                                          100000000000ull,
                                          1000000000000ull,
                                          10000000000000ull,
                                          100000000000000ull,
                                          1000000000000000ull,
                                          10000000000000000ull,
                                          100000000000000000ull,
                                          1000000000000000000ull,
                                          10000000000000000000ull};
  const unsigned t = ((64 - static_cast<unsigned>(__builtin_clzll(v | 1))) * 1233) >> 12;
  const uint32_t n = t - ((v | 1) < kPow10[t]) + 1;
  char *e = out + n;
  while (v >= 100) {
    const uint64_t q = v / 100;
    e -= 2;
    std::memcpy(e, &kDigitPairs.d[2 * (v - 100 * q)], 2);
    v = q;
  }
  if (v >= 10) {
    std::memcpy(e - 2, &kDigitPairs.d[2 * v], 2);
  } else {
    e[-1] = static_cast<char>('0' + v);
  }
  return n;
}

// 2^k for a k within the normal doubles' exponents, exactly.
inline double pow2(int k) {
  const uint64_t bits = static_cast<uint64_t>(k + 1023) << 52;
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Double value of an IEEE 754 binary16.
inline double half_to_double(uint16_t h) {
  const int e = (h >> 10) & 0x1f;
  const int m = h & 0x3ff;
  double v;
  if (e == 0)
    v = m * 0x1p-24;
  else if (e == 31)
    v = m ? __builtin_nan("") : __builtin_inf();
  else
    v = (1024 + m) * pow2(e - 25);
  return (h & 0x8000) ? -v : v;
}

// The big-endian number in p[0 .. width), width 1, 2, 4 or 8.
inline uint64_t read_be(const uint8_t *p, unsigned width) {
  switch (width) {
  case 1: return p[0];
  case 2: {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return __builtin_bswap16(v);
  }
  case 4: {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
  }
  default: {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  }
}

// One open container, or (at the bottom of the stack) the top-level item
// itself: a frame that expects one item and is never a map. A frame is one
// word: the count of items it still expects, times kFrameOne, with the
// flags kFrameArray (an array or the top level: not a map) and
// kFrameIndefinite in the low bits, so that it is one
// register in the loop and one store on the stack. The count goes down by
// one with every item; an indefinite container starts it at
// kIndefiniteCount, which no input is long enough to count down to 0
// (every item takes a byte, and no address space holds 2^62 bytes), and
// ends at its break byte instead. Whether the next item is a map key
// follows from the count: a map's count starts even (twice its pairs, or
// the even kIndefiniteCount), so its keys are the items met at an even
// count.
using Frame = uint64_t;
inline constexpr Frame kFrameArray = 1, kFrameIndefinite = 2, kFrameOne = 4;
inline constexpr uint64_t kIndefiniteCount = (1ull << 62) - 2;

// True when the frame's next item is a map key: a map (no kFrameArray)
// at an even count. One test of two bits.
inline bool frame_key(Frame f) { return (f & (kFrameArray | kFrameOne)) == 0; }
inline bool frame_map(Frame f) { return !(f & kFrameArray); }

template <class Sink>
concept held_by_value = Sink::kHeldByValue;

// Keeps v in a register at this point: the loop's next position and frame
// are made before a sink's call, so what they are made of need not be
// kept across it.
#define TDR_CBOR_MATERIALIZE(v) __asm__("" : "+r"(v))

template <class Sink> class Decoder {
public:
  Decoder(const uint8_t *data, uint64_t len, bool strict, Sink &sink)
      : d_(data), n_(len), strict_(strict), sink_(sink) {}
  ~Decoder() { tdr_free(&tdr_sys_allocator, scratch_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Decodes the item; with out_end null it must end at len. Strict and
  // lenient mode each have their own copy of the loop, so that the loop
  // tests no mode flag.
  int run(uint64_t *out_end) {
    // No buffer is this long; the guard keeps the frames' counts sound.
    if (n_ >= kIndefiniteCount) [[unlikely]]
      return fail("input of 2^62 bytes or more", 0);
    const int r = strict_ ? loop<true>() : loop<false>();
    if (r != kOk) return r;
    if (!out_end) {
      if (pos_ != n_) return fail("trailing bytes after the data item", pos_);
    } else {
      *out_end = pos_;
    }
    return kOk;
  }

private:
  // The loop keeps the position, the depth and the innermost frame in
  // locals, so that they stay in registers across the sink's calls instead
  // of making a chain of stores and reloads through the decoder from item
  // to item. It takes the common heads itself: text strings, integers,
  // arrays and maps of definite length, the three words, floats and
  // breaks, none of them tagged, keys only where a text string is one.
  // Every other head, and every head that would fail, goes to item() on
  // the members (synced around the call) from its first byte, so messages
  // and offsets are item()'s alone.
  template <bool Strict> int loop() {
    const uint8_t *p = d_ + pos_;
    const uint8_t *const end = d_ + n_;
    Frame top = top_;
    uint32_t depth = depth_;
    for (;;) {
      if (top < kFrameOne) {
        if (depth == 0) break;
        const bool is_map = frame_map(top);
        top = stack_[--depth];
        if (!sink_.close(is_map)) return kStopped;
        continue;
      }
      if (p < end) [[likely]] {
        const uint8_t ib = *p;
        const uint8_t major = ib >> 5, ai = ib & 31;
        // The argument of ai below 24, or the one in the 1, 2, 4 or 8
        // bytes after the head (in strict mode only when no shorter head
        // could carry it); `q` is where what follows the head starts.
        // Major type 7 has no argument there (floats, simple values).
        uint64_t v = ai;
        const uint8_t *q = p + 1;
        bool arg_ok = true;
        if (ai >= 24) {
          arg_ok = false;
          if (ai <= 27 && major != 7) {
            const unsigned width = 1u << (ai - 24);
            if (width <= static_cast<uint64_t>(end - q)) {
              v = read_be(q, width);
              q += width;
              if constexpr (Strict) {
                static constexpr uint64_t kShorter[4] = {24, 256, 65536, 0x100000000ull};
                arg_ok = v >= kShorter[ai - 24];
              } else {
                arg_ok = true;
              }
            }
          }
        }
        if (arg_ok) {
          if (major == 3) {
            if (v <= static_cast<uint64_t>(end - q) && v <= kMaxString && utf8_ok(q, v)) {
              const char *const text = reinterpret_cast<const char *>(q);
              const bool is_key = frame_key(top);
              p = q + v;
              TDR_CBOR_MATERIALIZE(p);
              top -= kFrameOne;
              if (!sink_.string(text, static_cast<uint32_t>(v), true, is_key, nullptr, 0))
                return kStopped;
              continue;
            }
          } else if (major <= 1) {
            if (!frame_key(top) && v < (1ull << 63)) {
              p = q;
              top -= kFrameOne;
              if (!sink_.integer(major == 1, v + major, nullptr, 0)) return kStopped;
              continue;
            }
          } else if (major == 4 || major == 5) {
            const uint32_t is_map = major - 4;
            const uint64_t left = static_cast<uint64_t>(end - q);
            if (!frame_key(top) && v <= (left >> is_map) && depth < kMaxDepth) {
              const uint64_t children = v << is_map;
              stack_[depth++] = top - kFrameOne;
              p = q;
              top = children * kFrameOne + (is_map ^ 1);
              TDR_CBOR_MATERIALIZE(top);
              if (!sink_.open(is_map, children, nullptr, 0)) return kStopped;
              continue;
            }
          } else if (major == 7 && ai - 20u <= 2 && !frame_key(top)) {
            static const char *const kWords[3] = {"false", "true", "null"};
            static const uint8_t kWordLen[3] = {5, 4, 4};
            if (!sink_.text(kWords[ai - 20], kWordLen[ai - 20], ai == 22 ? 4 : 3, false,
                            nullptr, 0))
              return kStopped;
            p = q;
            top -= kFrameOne;
            continue;
          }
        } else if (major == 7) {
          if (ai == 27 && !frame_key(top) && 8 <= end - q) {
            const uint64_t x = read_be(q, 8);
            double f;
            std::memcpy(&f, &x, 8);
            if (!sink_.real(false, nullptr, 0, f)) return kStopped;
            p = q + 8;
            top -= kFrameOne;
            continue;
          }
          // A break where one may stand: an indefinite container, and in
          // a map only before a key.
          if (ai == 31 && (top & kFrameIndefinite) &&
              ((top & kFrameArray) || frame_key(top))) {
            const bool is_map = frame_map(top);
            top = stack_[--depth];
            if (!sink_.close(is_map)) return kStopped;
            p = q;
            continue;
          }
        }
      }
      pos_ = static_cast<uint64_t>(p - d_);
      top_ = top;
      depth_ = depth;
      // Only item() makes tags pending, and the item a chain tags (which
      // must follow it at once) goes through item() too, which takes them:
      // the loop above never sees a pending tag.
      int r = item();
      while (r == kOk && tags_len_ != 0) r = item();
      if (r != kOk) [[unlikely]]
        return r;
      p = d_ + pos_;
      top = top_;
      depth = depth_;
    }
    pos_ = static_cast<uint64_t>(p - d_);
    return kOk;
  }

  const uint8_t *d_;
  uint64_t n_;
  uint64_t pos_ = 0;
  bool strict_;
  // A sink that says so (kHeldByValue) is copied into the decoder, so
  // that a call loads its function and context without one more pointer.
  std::conditional_t<held_by_value<Sink>, Sink, Sink &> sink_;
  uint32_t tags_len_ = 0;
  uint32_t depth_ = 0; // open containers
  uint8_t *scratch_ = nullptr;
  uint64_t scratch_len_ = 0, scratch_cap_ = 0;
  char tags_[kTagChainMax];
  // The innermost frame, kept apart from the ones below it (stack_[0 ..
  // depth_), the top-level frame first) so that the per-item updates touch
  // one fixed place.
  Frame top_ = kFrameOne | kFrameArray;
  Frame stack_[kMaxDepth];

  void pop() {
    depth_--;
    top_ = stack_[depth_];
  }

  __attribute__((cold, noinline)) int fail(const char *what, uint64_t at) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at, "%s at byte %zu", what,
                  static_cast<size_t>(at));
    return kMalformed;
  }
  __attribute__((cold, noinline)) int bad_utf8(uint64_t at) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                  "ill-formed UTF-8 in text string at byte %zu", static_cast<size_t>(at));
    return kBadUtf8;
  }

  // Whether the next item of the innermost frame is a map key.
  bool key() const { return frame_key(top_); }
  // One more item seen by the innermost frame.
  void counted() { top_ -= kFrameOne; }
  int done(bool ok) {
    if (!ok) [[unlikely]]
      return kStopped;
    counted();
    return kOk;
  }

  // The pending tag chain, handed to one callback and cleared.
  struct Tags {
    const char *p;
    uint32_t n;
  };
  Tags take_tags() {
    if (!tags_len_) [[likely]]
      return Tags{nullptr, 0};
    const Tags t{tags_, tags_len_};
    tags_len_ = 0;
    return t;
  }

  // The argument of a head with additional information 24 + k, in the
  // 2^k bytes after it; false (failure recorded) when they are missing or,
  // in strict mode, when a shorter head could carry it.
  template <unsigned k> bool argument(uint64_t *v) {
    constexpr unsigned width = 1u << k;
    if (width > n_ - pos_) [[unlikely]] {
      fail("truncated head", pos_);
      return false;
    }
    const uint64_t x = read_be(d_ + pos_, width);
    pos_ += width;
    if (strict_) {
      static constexpr uint64_t kShorter[4] = {24, 256, 65536, 0x100000000ull};
      if (x < kShorter[k]) {
        fail("non-minimal length argument", pos_);
        return false;
      }
    }
    *v = x;
    return true;
  }

  // The argument of the head byte ib (additional information 0 to 27).
  __attribute__((always_inline)) bool argument_of(uint8_t ib, uint64_t *v) {
    switch (ib & 31) {
    case 24: return argument<0>(v);
    case 25: return argument<1>(v);
    case 26: return argument<2>(v);
    case 27: return argument<3>(v);
    default: *v = ib & 31; return true;
    }
  }

  bool scratch_reserve(uint64_t need) {
    if (need <= scratch_cap_) return true;
    uint64_t cap = scratch_cap_ ? scratch_cap_ : 256;
    while (cap < need) cap *= 2;
    auto *p = static_cast<uint8_t *>(tdr_alloc(&tdr_sys_allocator, cap));
    if (!p) return false;
    if (scratch_len_) std::memcpy(p, scratch_, scratch_len_);
    tdr_free(&tdr_sys_allocator, scratch_);
    scratch_ = p;
    scratch_cap_ = cap;
    return true;
  }

  // A key text through on_text: tag id 0, is_key 1.
  int key_text(const char *p, uint32_t n) {
    const Tags t = take_tags();
    return done(sink_.text(p, n, 0, true, t.p, t.n));
  }

  // h'..' for the key bytes p[0 .. n), built in the scratch buffer after
  // its first `keep` bytes (which p may point into).
  int hex_key(const uint8_t *p, uint64_t n, bool p_in_scratch) {
    static const char kHex[] = "0123456789abcdef";
    const uint64_t keep = p_in_scratch ? scratch_len_ : 0;
    const uint64_t text_len = 2 * n + 3;
    if (text_len > kMaxString) return fail("byte-string key too long", pos_);
    const uint64_t off = p_in_scratch ? static_cast<uint64_t>(p - scratch_) : 0;
    scratch_len_ = keep;
    if (!scratch_reserve(keep + text_len)) return kStopped;
    if (p_in_scratch) p = scratch_ + off;
    char *out = reinterpret_cast<char *>(scratch_ + keep);
    out[0] = 'h';
    out[1] = '\'';
    for (uint64_t i = 0; i < n; i++) {
      out[2 + 2 * i] = kHex[p[i] >> 4];
      out[3 + 2 * i] = kHex[p[i] & 15];
    }
    out[text_len - 1] = '\'';
    return key_text(out, static_cast<uint32_t>(text_len));
  }

  int simple(uint32_t v) {
    char buf[16] = "simple(";
    uint32_t n = 7 + put_u64(buf + 7, v);
    buf[n++] = ')';
    if (key()) return key_text(buf, n);
    const Tags t = take_tags();
    return done(sink_.text(buf, n, 0, false, t.p, t.n));
  }

  // Major type 0 with its argument.
  int unsigned_int(uint64_t v) {
    if (key()) [[unlikely]] {
      if (strict_) return fail("string key required", pos_);
      char buf[24];
      return key_text(buf, put_u64(buf, v));
    }
    const Tags t = take_tags();
    if (v < (1ull << 63)) [[likely]]
      return done(sink_.integer(false, v, t.p, t.n));
    return done(sink_.real(false, t.p, t.n, static_cast<double>(v)));
  }

  // Major type 1 with its argument: the value -1 - v.
  int negative_int(uint64_t v) {
    if (key()) [[unlikely]] {
      if (strict_) return fail("string key required", pos_);
      char buf[24];
      buf[0] = '-';
      uint32_t n;
      if (v == UINT64_MAX) {
        std::memcpy(buf + 1, "18446744073709551616", 20);
        n = 21;
      } else {
        n = 1 + put_u64(buf + 1, v + 1);
      }
      return key_text(buf, n);
    }
    const Tags t = take_tags();
    if (v < (1ull << 63)) [[likely]]
      return done(sink_.integer(true, v + 1, t.p, t.n));
    // -1 - v, rounded once: v + 1 is exact unless it is 2^64.
    const double m = v == UINT64_MAX ? 0x1p64 : static_cast<double>(v + 1);
    return done(sink_.real(false, t.p, t.n, -m));
  }

  // A definite text string of len bytes.
  int text(uint64_t len) {
    if (len > n_ - pos_) [[unlikely]]
      return fail("truncated string", pos_);
    if (len > kMaxString) [[unlikely]]
      return fail("string of 4 GiB or more", pos_);
    const uint8_t *p = d_ + pos_;
    if (!utf8_ok(p, len)) [[unlikely]]
      return bad_utf8(pos_);
    const Tags t = take_tags();
    pos_ += len;
    return done(sink_.string(reinterpret_cast<const char *>(p), static_cast<uint32_t>(len),
                             true, key(), t.p, t.n));
  }

  // A definite byte string of len bytes.
  int bytes(uint64_t len) {
    if (len > n_ - pos_) [[unlikely]]
      return fail("truncated string", pos_);
    if (len > kMaxString) [[unlikely]]
      return fail("string of 4 GiB or more", pos_);
    const uint8_t *p = d_ + pos_;
    if (key()) {
      if (strict_) return fail("string key required", pos_);
      const int r = hex_key(p, len, false);
      pos_ += len;
      return r;
    }
    const Tags t = take_tags();
    pos_ += len;
    return done(sink_.bytes(reinterpret_cast<const char *>(p), static_cast<uint32_t>(len),
                            true, t.p, t.n));
  }

  // Chunks of definite strings of the same major type up to a break,
  // assembled in the scratch buffer.
  int indefinite_string(uint8_t major) {
    const bool key = this->key();
    if (key && strict_) return fail("string key required", pos_);
    scratch_len_ = 0;
    for (;;) {
      if (pos_ >= n_) return fail("unterminated indefinite-length string", pos_);
      const uint8_t b = d_[pos_++];
      if (b == 0xff) break;
      if ((b >> 5) != major || (b & 31) == 31)
        return fail("indefinite-length string chunk must be definite, same major type", pos_);
      if ((b & 31) >= 28) return fail("reserved additional information (28-30)", pos_);
      uint64_t len = 0;
      if (!argument_of(b, &len)) return kMalformed;
      if (len > n_ - pos_) return fail("truncated string chunk", pos_);
      if (len > kMaxString - scratch_len_) return fail("string of 4 GiB or more", pos_);
      if (major == 3 && !utf8_ok(d_ + pos_, len)) return bad_utf8(pos_);
      if (!scratch_reserve(scratch_len_ + len)) return kStopped;
      if (len) std::memcpy(scratch_ + scratch_len_, d_ + pos_, len);
      scratch_len_ += len;
      pos_ += len;
    }
    const char *p = reinterpret_cast<const char *>(scratch_);
    const uint32_t n = static_cast<uint32_t>(scratch_len_);
    if (major == 2 && key) return hex_key(scratch_, scratch_len_, true);
    const Tags t = take_tags();
    return done(major == 3 ? sink_.string(p, n, false, key, t.p, t.n)
                           : sink_.bytes(p, n, false, t.p, t.n));
  }

  // An array (is_map false) or map head with `count` entries (pairs for a
  // map), or indefinite.
  int container(bool is_map, uint64_t count, bool indefinite) {
    uint64_t children = kIndefinite, count_from = kIndefiniteCount;
    if (!indefinite) {
      const uint64_t left = n_ - pos_;
      if (!is_map) {
        if (count > left) return fail("array overruns the input", pos_);
        children = count_from = count;
      } else {
        if (count > left / 2) return fail("map overruns the input", pos_);
        children = count_from = 2 * count;
      }
    }
    if (depth_ >= kMaxDepth) [[unlikely]] {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, pos_,
                    "CBOR nesting exceeds the depth guard at byte %zu",
                    static_cast<size_t>(pos_));
      return kTooDeep;
    }
    counted();
    const Tags t = take_tags();
    if (!sink_.open(is_map, children, t.p, t.n)) return kStopped;
    stack_[depth_++] = top_;
    top_ = count_from * kFrameOne | (is_map ? 0 : kFrameArray) |
           (indefinite ? kFrameIndefinite : 0);
    return kOk;
  }

  // The head byte ib of an array or map (major type 4 or 5).
  int container_head(uint8_t ib) {
    if (key()) return fail("structure as map key", pos_);
    const bool is_map = ib >= 0xa0;
    const uint8_t ai = ib & 31;
    if (ai == 31) return container(is_map, 0, true);
    if (ai >= 28) return fail("reserved additional information (28-30)", pos_);
    uint64_t count;
    if (!argument_of(ib, &count)) return kMalformed;
    return container(is_map, count, false);
  }

  int tag(uint64_t number) {
    if (tags_len_ + 21 > kTagChainMax) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, pos_,
                    "semantic-tag chain exceeds %u bytes at byte %zu", kTagChainMax,
                    static_cast<size_t>(pos_));
      return kMalformed;
    }
    if (tags_len_) tags_[tags_len_++] = ' ';
    tags_len_ += put_u64(tags_ + tags_len_, number);
    return kOk;
  }

  // false, true, null, undefined (ai 20 to 23).
  int word(unsigned w) {
    static const char *const kWords[4] = {"false", "true", "null", "undefined"};
    static const uint8_t kWordLen[4] = {5, 4, 4, 9};
    static const uint8_t kWordTag[4] = {3, 3, 4, 0};
    if (key()) return key_text(kWords[w], kWordLen[w]);
    const Tags t = take_tags();
    return done(sink_.text(kWords[w], kWordLen[w], kWordTag[w], false, t.p, t.n));
  }

  // A half, single or double float (ai 25 + k) in the 2^(k + 1) bytes
  // after its head.
  template <unsigned k> int real() {
    static const char *const kTruncated[3] = {"truncated half float", "truncated single float",
                                              "truncated double float"};
    constexpr unsigned width = 2u << k;
    if (width > n_ - pos_) [[unlikely]]
      return fail(kTruncated[k], pos_);
    const uint64_t x = read_be(d_ + pos_, width);
    pos_ += width;
    double v;
    if constexpr (k == 0) {
      v = half_to_double(static_cast<uint16_t>(x));
    } else if constexpr (k == 1) {
      const uint32_t b = static_cast<uint32_t>(x);
      float f;
      std::memcpy(&f, &b, 4);
      v = f;
    } else {
      std::memcpy(&v, &x, 8);
    }
    const bool key = this->key();
    if (key && strict_) return fail("string key required", pos_);
    const Tags t = take_tags();
    return done(sink_.real(key, t.p, t.n, v));
  }

  // The break byte (already consumed): the end of an indefinite container.
  int brk() {
    if (!(top_ & kFrameIndefinite))
      return fail("additional information 31 with major type 0, 1, 6, or as an item", pos_);
    // A tag must be followed by the item it tags, not by a break.
    if (tags_len_) return fail("semantic tag before a break", pos_ - 1);
    if (frame_map(top_) && !key())
      return fail("break in a map value position (odd item count)", pos_ - 1);
    const bool is_map = frame_map(top_);
    pop();
    return sink_.close(is_map) ? kOk : kStopped;
  }

  // A head with major type 7 (ai is its additional information).
  int major7(uint8_t ai) {
    if (ai < 20) return simple(ai);
    if (ai < 24) return word(ai - 20u);
    switch (ai) {
    case 24: {
      if (pos_ >= n_) return fail("truncated simple value", pos_);
      const uint8_t s = d_[pos_++];
      if (s < 32) return fail("two-byte simple value below 32", pos_);
      return simple(s);
    }
    case 25: return real<0>();
    case 26: return real<1>();
    case 27: return real<2>();
    case 31: return brk();
    default: return fail("reserved additional information (28-30)", pos_);
    }
  }

  // One head and what belongs to it. Conditional branches in the order of
  // how common each kind is in typical data (text, unsigned integers,
  // containers, floats and simple values) predict better than one jump
  // through a table of every head byte.
  int item() {
    if (pos_ >= n_) [[unlikely]]
      return fail("truncated head", pos_);
    const uint8_t ib = d_[pos_++];
    const uint8_t major = ib >> 5, ai = ib & 31;
    if (major == 4 || major == 5) return container_head(ib);
    if (major == 7) return major7(ai);
    uint64_t v = ai;
    if (ai >= 24) [[unlikely]] {
      if (ai == 31) {
        if (major == 2 || major == 3) return indefinite_string(major);
        return fail("additional information 31 with major type 0, 1, 6, or as an item", pos_);
      }
      if (ai >= 28) return fail("reserved additional information (28-30)", pos_);
      if (!argument_of(ib, &v)) return kMalformed;
    }
    if (major == 3) return text(v);
    if (major == 0) return unsigned_int(v);
    if (major == 1) return negative_int(v);
    if (major == 2) return bytes(v);
    return tag(v);
  }
};

} // namespace cbor

#endif
