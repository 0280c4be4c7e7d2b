// A small JSON tape producer for the plan tests: strict JSON text in, a
// tandrel_tape in the column form (or, on request, the packed form) out,
// with the entry layout every tape producer writes. It lets the tape walk be
// tested against the document walk on any JSON text, and lets tests damage
// a tape on purpose.
#ifndef TANDREL_TESTS_PLAN_TAPE_FIXTURE_H
#define TANDREL_TESTS_PLAN_TAPE_FIXTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tandrel.h"

class TapeFixture {
public:
  // Builds the tape of `text`, which must stay alive; false when the text
  // is not strict JSON.
  bool build(const std::string &text) {
    text_ = reinterpret_cast<const uint8_t *>(text.data());
    len_ = text.size();
    kinds.assign(1, 0);
    a.assign(1, 0);
    b.assign(1, 0);
    uint64_t pos = skip(0);
    if (!value(&pos, 0) || skip(pos) != len_) return false;
    source_ = text.data();
    refresh();
    return true;
  }
  // Rewrites the tape as packed words (columns not filled).
  void pack() {
    packed.resize(kinds.size());
    for (size_t i = 0; i < kinds.size(); i++)
      packed[i] = uint64_t(kinds[i]) | uint64_t(b[i] & 0xffffff) << 8 | uint64_t(a[i]) << 32;
    packed_form_ = true;
    refresh();
  }
  // Points the record at the (possibly edited) vectors again.
  void refresh() {
    tape = tandrel_tape{};
    tape.count = kinds.size();
    tape.source = source_;
    tape.source_len = len_;
    if (packed_form_) {
      tape.packed = packed.data();
      tape.is_packed = 1;
    } else {
      tape.kinds = kinds.data();
      tape.starts = a.data();
      tape.lengths = b.data();
      tape.columns_ready = 1;
    }
  }

  tandrel_tape tape{};
  std::vector<uint8_t> kinds;
  std::vector<uint32_t> a, b;
  std::vector<uint64_t> packed;

private:
  uint64_t skip(uint64_t p) const {
    while (p < len_ &&
           (text_[p] == ' ' || text_[p] == '\t' || text_[p] == '\n' || text_[p] == '\r'))
      p++;
    return p;
  }
  size_t put(uint8_t kind, uint64_t start, uint64_t length) {
    kinds.push_back(kind);
    a.push_back(uint32_t(start));
    b.push_back(uint32_t(length));
    return kinds.size() - 1;
  }
  bool string(uint64_t *pos) {
    uint64_t close = 0;
    const uint64_t open = *pos;
    if (!tdr_json_string(text_, len_, pos, &close, nullptr)) return false;
    put(6, open + 1, close - open - 1);
    return true;
  }
  bool value(uint64_t *pos, int depth) {
    if (*pos >= len_ || depth > 200) return false;
    const uint8_t c = text_[*pos];
    if (c == '[' || c == '{') {
      const size_t open = put(c == '[' ? 7 : 8, 0, 0);
      const uint8_t end = c == '[' ? ']' : '}';
      uint64_t p = skip(*pos + 1);
      if (p < len_ && text_[p] == end) {
        p++;
      } else {
        for (;;) {
          if (c == '{') {
            if (p >= len_ || text_[p] != '"' || !string(&p)) return false;
            p = skip(p);
            if (p >= len_ || text_[p] != ':') return false;
            p = skip(p + 1);
          }
          if (!value(&p, depth + 1)) return false;
          p = skip(p);
          if (p < len_ && text_[p] == ',') {
            p = skip(p + 1);
            continue;
          }
          if (p < len_ && text_[p] == end) {
            p++;
            break;
          }
          return false;
        }
      }
      const size_t close = put(9, open, 0);
      a[open] = uint32_t(close);
      *pos = p;
      return true;
    }
    if (c == '"') return string(pos);
    if (c == '-' || (c >= '0' && c <= '9')) {
      const uint64_t start = *pos;
      int is_float = 0;
      if (!tdr_json_number_shape(text_, len_, pos, &is_float)) return false;
      put(is_float ? 5 : 4, start, *pos - start);
      return true;
    }
    static const char *const words[] = {"null", "true", "false"};
    for (int k = 0; k < 3; k++) {
      const uint64_t start = *pos;
      if (tdr_json_literal(text_, len_, pos, words[k]) == 1) {
        put(uint8_t(k + 1), start, *pos - start);
        return true;
      }
      *pos = start;
    }
    return false;
  }

  const uint8_t *text_ = nullptr;
  const char *source_ = nullptr;
  uint64_t len_ = 0;
  bool packed_form_ = false;
};

#endif
