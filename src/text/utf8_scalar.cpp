// The portable UTF-8 well-formedness kernel (slot utf8_check), the
// reference for the vector form.
//
// ASCII goes by sixteen bytes per step in plain words; only the multi-byte
// characters are decoded, one at a time, by tdr_utf8_char. Words are loaded
// only while sixteen bytes remain, so nothing past `len` is read.
#include <cstring>

#include "text/text_ops.h"
#include "text/utf8_char.h"

int64_t tdr_text_utf8_check_scalar(const uint8_t *data, uint64_t len) {
  uint64_t i = 0;
  while (i < len) {
    if (len - i >= 16) {
      uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, data + i + 8, 8);
      if (((a | b) & 0x8080808080808080ull) == 0) {
        i += 16;
        continue;
      }
    }
    if (data[i] < 0x80) {
      i++;
      continue;
    }
    uint64_t bad = 0;
    const uint64_t n = tdr_utf8_char(data, len, i, 0, &bad);
    if (n == 0) return static_cast<int64_t>(bad);
    i += n;
  }
  return -1;
}
