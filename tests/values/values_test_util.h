// Helpers shared by the value, visitor and marshal tests: a value stream
// drained into a vector, and a one-line rendering of it.
#ifndef TANDREL_TESTS_VALUES_VALUES_TEST_UTIL_H
#define TANDREL_TESTS_VALUES_VALUES_TEST_UTIL_H

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "tandrel.h"

namespace vt {

struct Drained {
  int status = -1;
  std::vector<tandrel_value> values;
  std::string arena;
  std::string text(const tandrel_value &v) const {
    return arena.substr(v.text_off, v.text_len);
  }
};

inline Drained drain(const std::string &text, int schema = 0) {
  Drained d;
  tandrel_value *values = nullptr;
  uint64_t count = 0, arena_len = 0;
  char *arena = nullptr;
  d.status = tandrel_value_drain(text.data(), text.size(), schema, &values, &count, &arena,
                                 &arena_len);
  if (d.status == 0) {
    d.values.assign(values, values + count);
    d.arena.assign(arena, arena_len);
  }
  tandrel_value_free(values, arena);
  return d;
}

// One token per record, separated by spaces:
//   D document   N null   B bool   I int   F float   S string   T timestamp
//   [ sequence   { mapping   ] end   * alias   & anchor
// followed by `k` when is_key is set, `+` when aux is set (a bool: true;
// other scalars: plain), `#id` for a tag id other than the kind's usual one
// (str for S, seq and map for collections), `(text)` when there is a text,
// and `=value` for ints and floats.
inline std::string render(const Drained &d) {
  std::string out;
  for (const tandrel_value &v : d.values) {
    static const char kLetters[] = "DNBIFST[{]*&";
    std::string t(1, v.kind < 12 ? kLetters[v.kind] : '?');
    if (v.is_key) t += 'k';
    if (v.aux) t += '+';
    int usual = v.kind == TANDREL_VALUE_SEQUENCE    ? TANDREL_TAG_SEQ
                : v.kind == TANDREL_VALUE_MAPPING   ? TANDREL_TAG_MAP
                : v.kind == TANDREL_VALUE_NULL      ? TANDREL_TAG_NULL
                : v.kind == TANDREL_VALUE_BOOL      ? TANDREL_TAG_BOOL
                : v.kind == TANDREL_VALUE_INT       ? TANDREL_TAG_INT
                : v.kind == TANDREL_VALUE_FLOAT     ? TANDREL_TAG_FLOAT
                : v.kind == TANDREL_VALUE_TIMESTAMP ? TANDREL_TAG_TIMESTAMP
                                                    : TANDREL_TAG_STR;
    if (v.tag_id != usual) t += "#" + std::to_string(v.tag_id);
    if (v.text_len) t += "(" + d.text(v) + ")";
    char num[64];
    if (v.kind == TANDREL_VALUE_INT) {
      std::snprintf(num, sizeof num, "=%" PRId64, v.payload);
      t += num;
    } else if (v.kind == TANDREL_VALUE_FLOAT) {
      double x;
      std::memcpy(&x, &v.payload, sizeof x);
      std::snprintf(num, sizeof num, "=%.17g", x);
      t += num;
    }
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

using tdr_test::read_file;

// Every file under `dir` (recursively) whose extension is `ext` (or, for
// ".yaml", also ".yml"), sorted; empty when absent.
inline std::vector<std::filesystem::path> files_under(const std::string &dir,
                                                      const std::string &ext) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && (it->path().extension() == ext ||
                                  (ext == ".yaml" && it->path().extension() == ".yml")))
      out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace vt

#endif
