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

// True when p[0 .. n) is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF), as the library's validator decides. ASCII, most
// keys and many values, is settled here eight bytes a step; from the first
// word holding a high bit (a character starts there, the bytes before are
// ASCII) the rest goes to the utf8_check kernel.
inline bool utf8_ok(const uint8_t *p, uint64_t n) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  uint64_t i = 0;
  for (; n - i >= 8; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & kHigh) return tdr_text()->utf8_check(p + i, n - i) < 0;
  }
  // The last 0-7 bytes in one or two loads that may overlap bytes already
  // seen: the last eight bytes, two of four, or (below four) the first,
  // middle and last byte, which between them are every byte.
  uint64_t w = 0;
  if (n >= 8) {
    std::memcpy(&w, p + n - 8, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = a | b;
  } else if (n) {
    w = p[0] | p[n / 2] | p[n - 1];
  }
  return !(w & kHigh) || tdr_text()->utf8_check(p + i, n - i) < 0;
}

// Decimal digits of v into out (at least 20 bytes); the length.
inline uint32_t put_u64(char *out, uint64_t v) {
  char tmp[20];
  uint32_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  for (uint32_t i = 0; i < n; i++) out[i] = tmp[n - 1 - i];
  return n;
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
    v = (1024 + m) * __builtin_ldexp(1.0, e - 25);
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

struct Frame {
  uint64_t remaining; // items still expected, or kIndefinite
  uint8_t is_map;
  uint8_t odd; // an odd number of items seen: the next one is a map value
};

template <class Sink> class Decoder {
public:
  Decoder(const uint8_t *data, uint64_t len, bool strict, Sink &sink)
      : d_(data), n_(len), strict_(strict), sink_(sink) {}
  ~Decoder() { tdr_free(&tdr_sys_allocator, scratch_); }
  Decoder(const Decoder &) = delete;
  Decoder &operator=(const Decoder &) = delete;

  // Decodes the item; with out_end null it must end at len.
  int run(uint64_t *out_end) {
    bool top_done = false;
    for (;;) {
      if (depth_) {
        const Frame &f = top_;
        if (f.remaining == 0) {
          const bool is_map = f.is_map;
          pop();
          if (!sink_.close(is_map)) return kStopped;
          continue;
        }
        if (f.remaining == kIndefinite && pos_ < n_ && d_[pos_] == 0xff) {
          // A tag must be followed by the item it tags, not by a break.
          if (tags_len_) return fail("semantic tag before a break", pos_);
          if (f.is_map && f.odd)
            return fail("break in a map value position (odd item count)", pos_);
          pos_++;
          const bool is_map = f.is_map;
          pop();
          if (!sink_.close(is_map)) return kStopped;
          continue;
        }
      } else if (top_done) {
        if (!out_end) {
          if (pos_ != n_) return fail("trailing bytes after the data item", pos_);
        } else {
          *out_end = pos_;
        }
        return kOk;
      }
      const int r = item(&top_done);
      if (r != kOk) return r;
    }
  }

private:
  const uint8_t *d_;
  uint64_t n_;
  uint64_t pos_ = 0;
  bool strict_;
  Sink &sink_;
  uint32_t tags_len_ = 0;
  uint32_t depth_ = 0;
  uint8_t *scratch_ = nullptr;
  uint64_t scratch_len_ = 0, scratch_cap_ = 0;
  char tags_[kTagChainMax];
  // The innermost open container, when depth_ > 0, kept apart from the
  // ones below it (stack_[0 .. depth_ - 1)) so that the per-item updates
  // touch one fixed place.
  Frame top_{0, 0, 0};
  Frame stack_[kMaxDepth];

  void push(Frame f) {
    if (depth_) stack_[depth_ - 1] = top_;
    top_ = f;
    depth_++;
  }
  void pop() {
    depth_--;
    if (depth_) top_ = stack_[depth_ - 1];
  }

  __attribute__((cold, noinline)) int fail(const char *what, uint64_t at) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at, "%s at byte %zu",
                  what, static_cast<size_t>(at));
    return kMalformed;
  }

  bool at_key() const {
    return depth_ && top_.is_map && !top_.odd;
  }

  // One more item seen by the innermost container (or the top-level item
  // is complete).
  void counted(bool *top_done) {
    if (!depth_) {
      *top_done = true;
      return;
    }
    if (top_.remaining != kIndefinite) top_.remaining--;
    top_.odd ^= 1;
  }

  // The pending tag chain, handed to one callback and cleared.
  struct Tags {
    const char *p;
    uint32_t n;
  };
  Tags take_tags() {
    if (!tags_len_) return Tags{nullptr, 0};
    const Tags t{tags_, tags_len_};
    tags_len_ = 0;
    return t;
  }

  // The argument of a head whose additional information is ai (not 31).
  int argument(uint8_t ai, uint64_t *v) {
    if (ai < 24) {
      *v = ai;
      return kOk;
    }
    if (ai > 27) return fail("reserved additional information (28-30)", pos_);
    const unsigned width = 1u << (ai - 24);
    if (width > n_ - pos_) return fail("truncated head", pos_);
    const uint64_t x = read_be(d_ + pos_, width);
    pos_ += width;
    if (strict_) {
      static constexpr uint64_t kShorter[4] = {24, 256, 65536, 0x100000000ull};
      if (x < kShorter[ai - 24]) return fail("non-minimal length argument", pos_);
    }
    *v = x;
    return kOk;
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
    return sink_.text(p, n, 0, true, t.p, t.n) ? kOk : kStopped;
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

  int simple(uint32_t v, bool key) {
    char buf[16] = "simple(";
    uint32_t n = 7 + put_u64(buf + 7, v);
    buf[n++] = ')';
    if (key) return key_text(buf, n);
    const Tags t = take_tags();
    return sink_.text(buf, n, 0, false, t.p, t.n) ? kOk : kStopped;
  }

  int string(uint8_t major, uint64_t len, bool key) {
    if (len > n_ - pos_) return fail("truncated string", pos_);
    if (len > kMaxString) return fail("string of 4 GiB or more", pos_);
    const uint8_t *p = d_ + pos_;
    const uint32_t n = static_cast<uint32_t>(len);
    int r;
    if (major == 3) {
      if (!utf8_ok(p, len)) {
        tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, pos_,
                      "ill-formed UTF-8 in text string at byte %zu",
                      static_cast<size_t>(pos_));
        return kBadUtf8;
      }
      const Tags t = take_tags();
      r = sink_.string(reinterpret_cast<const char *>(p), n, true, key, t.p, t.n)
              ? kOk
              : kStopped;
    } else if (key) {
      if (strict_) return fail("string key required", pos_);
      r = hex_key(p, len, false);
    } else {
      const Tags t = take_tags();
      r = sink_.bytes(reinterpret_cast<const char *>(p), n, true, t.p, t.n) ? kOk
                                                                             : kStopped;
    }
    pos_ += len;
    return r;
  }

  // Chunks of definite strings of the same major type up to a break,
  // assembled in the scratch buffer.
  int indefinite_string(uint8_t major, bool key) {
    if (key && strict_) return fail("string key required", pos_);
    scratch_len_ = 0;
    for (;;) {
      if (pos_ >= n_) return fail("unterminated indefinite-length string", pos_);
      const uint8_t b = d_[pos_++];
      if (b == 0xff) break;
      if ((b >> 5) != major || (b & 31) == 31)
        return fail("indefinite-length string chunk must be definite, same major type",
                    pos_);
      uint64_t len = 0;
      const int r = argument(b & 31, &len);
      if (r != kOk) return r;
      if (len > n_ - pos_) return fail("truncated string chunk", pos_);
      if (len > kMaxString - scratch_len_) return fail("string of 4 GiB or more", pos_);
      if (major == 3 && !utf8_ok(d_ + pos_, len)) {
        tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, pos_,
                      "ill-formed UTF-8 in text string at byte %zu",
                      static_cast<size_t>(pos_));
        return kBadUtf8;
      }
      if (!scratch_reserve(scratch_len_ + len)) return kStopped;
      if (len) std::memcpy(scratch_ + scratch_len_, d_ + pos_, len);
      scratch_len_ += len;
      pos_ += len;
    }
    const char *p = reinterpret_cast<const char *>(scratch_);
    const uint32_t n = static_cast<uint32_t>(scratch_len_);
    if (major == 2 && key) return hex_key(scratch_, scratch_len_, true);
    const Tags t = take_tags();
    const bool ok = major == 3 ? sink_.string(p, n, false, key, t.p, t.n)
                               : sink_.bytes(p, n, false, t.p, t.n);
    return ok ? kOk : kStopped;
  }

  int container(uint8_t major, uint8_t ai, bool *top_done) {
    if (at_key()) return fail("structure as map key", pos_);
    uint64_t children = kIndefinite;
    if (ai != 31) {
      uint64_t count = 0;
      const int r = argument(ai, &count);
      if (r != kOk) return r;
      const uint64_t left = n_ - pos_;
      if (major == 4) {
        if (count > left) return fail("array overruns the input", pos_);
        children = count;
      } else {
        if (count > left / 2) return fail("map overruns the input", pos_);
        children = 2 * count;
      }
    }
    if (depth_ >= kMaxDepth) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, pos_,
                    "CBOR nesting exceeds the depth guard at byte %zu",
                    static_cast<size_t>(pos_));
      return kTooDeep;
    }
    counted(top_done);
    const bool is_map = major == 5;
    const Tags t = take_tags();
    if (!sink_.open(is_map, children, t.p, t.n)) return kStopped;
    push(Frame{children, static_cast<uint8_t>(is_map), 0});
    return kOk;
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

  int major7(uint8_t ai, bool key) {
    static const char *const kWords[4] = {"false", "true", "null", "undefined"};
    static const uint8_t kWordLen[4] = {5, 4, 4, 9};
    static const uint8_t kWordTag[4] = {3, 3, 4, 0};
    if (ai < 20) return simple(ai, key);
    if (ai < 24) {
      const unsigned w = ai - 20;
      if (key) return key_text(kWords[w], kWordLen[w]);
      const Tags t = take_tags();
      return sink_.text(kWords[w], kWordLen[w], kWordTag[w], false, t.p, t.n) ? kOk
                                                                             : kStopped;
    }
    if (ai == 24) {
      if (pos_ >= n_) return fail("truncated simple value", pos_);
      const uint8_t v = d_[pos_++];
      if (v < 32) return fail("two-byte simple value below 32", pos_);
      return simple(v, key);
    }
    if (ai <= 27) {
      static const char *const kTruncated[3] = {"truncated half float",
                                                "truncated single float",
                                                "truncated double float"};
      const unsigned width = 1u << (ai - 24);
      if (width > n_ - pos_) return fail(kTruncated[ai - 25], pos_);
      const uint64_t x = read_be(d_ + pos_, width);
      pos_ += width;
      double v;
      if (ai == 25) {
        v = half_to_double(static_cast<uint16_t>(x));
      } else if (ai == 26) {
        const uint32_t b = static_cast<uint32_t>(x);
        float f;
        std::memcpy(&f, &b, 4);
        v = f;
      } else {
        std::memcpy(&v, &x, 8);
      }
      if (key && strict_) return fail("string key required", pos_);
      const Tags t = take_tags();
      return sink_.real(key, t.p, t.n, v) ? kOk : kStopped;
    }
    if (ai < 31) return fail("reserved additional information (28-30)", pos_);
    return fail("additional information 31 with major type 0, 1, 6, or as an item", pos_);
  }

  // One head and what belongs to it.
  int item(bool *top_done) {
    if (pos_ >= n_) return fail("truncated head", pos_);
    const uint8_t ib = d_[pos_++];
    const uint8_t major = ib >> 5, ai = ib & 31;
    const bool key = at_key();
    int r;
    if (major == 4 || major == 5) return container(major, ai, top_done);
    if (ai == 31 && major != 7) {
      if (major == 2 || major == 3) {
        r = indefinite_string(major, key);
        if (r == kOk) counted(top_done);
        return r;
      }
      return fail("additional information 31 with major type 0, 1, 6, or as an item",
                  pos_);
    }
    if (major == 7) {
      r = major7(ai, key);
      if (r == kOk) counted(top_done);
      return r;
    }
    uint64_t v = 0;
    r = argument(ai, &v);
    if (r != kOk) return r;
    switch (major) {
    case 0:
      if (key) {
        if (strict_) return fail("string key required", pos_);
        char buf[24];
        r = key_text(buf, put_u64(buf, v));
      } else if (v < (1ull << 63)) {
        const Tags t = take_tags();
        r = sink_.integer(false, v, t.p, t.n) ? kOk : kStopped;
      } else {
        const Tags t = take_tags();
        r = sink_.real(false, t.p, t.n, static_cast<double>(v)) ? kOk : kStopped;
      }
      break;
    case 1:
      if (key) {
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
        r = key_text(buf, n);
      } else if (v < (1ull << 63)) {
        const Tags t = take_tags();
        r = sink_.integer(true, v + 1, t.p, t.n) ? kOk : kStopped;
      } else {
        // -1 - v, rounded once: v + 1 is exact unless it is 2^64.
        const double m = v == UINT64_MAX ? 0x1p64 : static_cast<double>(v + 1);
        const Tags t = take_tags();
        r = sink_.real(false, t.p, t.n, -m) ? kOk : kStopped;
      }
      break;
    case 2:
    case 3:
      r = string(major, v, key);
      break;
    default: // 6
      return tag(v);
    }
    if (r == kOk) counted(top_done);
    return r;
  }
};

} // namespace cbor

#endif
