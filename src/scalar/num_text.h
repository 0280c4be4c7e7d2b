// Small helpers shared by the scalar resolvers and the number conversions:
// character classes that do not depend on the locale, whole-word loads, and
// the separator-free view of a number text.
#ifndef TANDREL_SCALAR_NUM_TEXT_H
#define TANDREL_SCALAR_NUM_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tdr_num {

// A byte as an unsigned number, so that range checks are one comparison.
inline unsigned uc(char c) { return static_cast<unsigned char>(c); }

inline bool is_digit(char c) { return uc(c) - '0' < 10u; }
inline bool is_hex(char c) {
  const unsigned u = uc(c);
  return u - '0' < 10u || (u | 0x20u) - 'a' < 6u;
}
// Digit value in bases up to 16, or 99 for anything else.
inline unsigned digit_value(char c) {
  const unsigned u = uc(c);
  if (u - '0' < 10u) return u - '0';
  if ((u | 0x20u) - 'a' < 6u) return (u | 0x20u) - 'a' + 10;
  return 99;
}
// The C locale's white space, which the C library's conversions skip.
inline bool is_c_space(char c) { return c == ' ' || uc(c) - '\t' < 5u; }
inline bool is_sign(char c) { return c == '+' || c == '-'; }

// Four bytes as one little-endian word, so that short words compare in a
// single instruction. The caller guarantees four readable bytes.
inline uint32_t load32(const char *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
constexpr uint32_t word32(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 |
         uint32_t(uint8_t(s[2])) << 16 | uint32_t(uint8_t(s[3])) << 24;
}
// Setting bit 5 of every byte folds ASCII upper case onto lower case. Only
// letters are compared against the folded word, and x | 0x20 equals a
// lower-case letter exactly when x is that letter in either case.
constexpr uint32_t kFold32 = 0x20202020u;

// Byte-wise ASCII case-insensitive equality with a lower-case word.
inline bool eq_ci(const char *p, const char *lower, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if ((static_cast<unsigned char>(p[i]) | 0x20u) != static_cast<unsigned char>(lower[i]))
      return false;
  return true;
}

// A number text with every `_` and `,` removed. Texts without separators
// (nearly all) are used in place; others are compacted into a stack buffer,
// or into a heap block when they are long, so no length is too long.
class sep_free {
public:
  sep_free() = default;
  sep_free(const sep_free &) = delete;
  sep_free &operator=(const sep_free &) = delete;
  ~sep_free();
  // False only when a heap block was needed and could not be had.
  bool set(const char *text, size_t length);
  const char *data() const { return p_; }
  size_t size() const { return n_; }

private:
  const char *p_ = nullptr;
  size_t n_ = 0;
  char *heap_ = nullptr;
  char local_[128];
};

// A growable character buffer on the stack first, on the heap beyond.
class scratch {
public:
  scratch() = default;
  scratch(const scratch &) = delete;
  scratch &operator=(const scratch &) = delete;
  ~scratch();
  // Room for `size` bytes, or null when the heap block could not be had.
  char *reserve(size_t size);

private:
  char *heap_ = nullptr;
  char local_[128];
};

} // namespace tdr_num

// The correctly rounded double of a plain decimal of at most 19 significant
// digits ([+-] digits [. digits] [e [+-] digits]), when it can be settled by
// one or two 64-bit multiplications; false when the text is another form or
// the result is left to the full conversion (num_decimal.cpp).
bool tdr_decimal_f64(const char *text, size_t length, double *out);

#endif
