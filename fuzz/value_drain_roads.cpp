// Property: the value drain's two roads give the same records. A JSON text
// that starts with '[' or '{' takes the JSON road (validated, built into a
// temporary store, flattened); behind a leading "--- " the same text runs
// through the event engine. Both must accept it and give the same kinds,
// tag ids, key flags, aux bytes, payloads and texts, record for record.
//
// Exceptions, where YAML reads JSON text differently and the engine road
// may reject it: characters outside YAML's printable set, the line breaks
// NEL, LS and PS (which YAML normalises), keys longer than 1024 bytes with
// their quotes, and a line break between a key and its colon (YAML's
// implicit keys stay on one line). Texts the JSON road rejects are only
// checked to fail cleanly and identically through the columns entry.
//
// The whole input is the text.
//
// fuzz-needs: tandrel_value_drain tandrel_value_drain_columns
// fuzz-seeds: JSONTestSuite bench/json
// fuzz-dict: json
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/encoding.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

struct Drained {
  int status;
  std::vector<tandrel_value> values;
  std::string arena;
};

Drained drain(const std::string &text) {
  Drained d{};
  tandrel_value *values = nullptr;
  uint64_t count = 0, arena_len = 0;
  char *arena = nullptr;
  d.status =
      tandrel_value_drain(text.data(), text.size(), 0, &values, &count, &arena, &arena_len);
  if (d.status == 0) {
    d.values.assign(values, values + count);
    d.arena.assign(arena, arena_len);
  }
  tandrel_value_free(values, arena);
  return d;
}

// A key longer than YAML's implicit-key limit, or a line break between a
// key and its colon, in a text already known to be JSON.
bool has_yaml_key_limits(const std::string &t) {
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '"') continue;
    size_t j = i + 1;
    while (j < t.size() && t[j] != '"') j += t[j] == '\\' ? 2 : 1;
    size_t k = j + 1;
    bool broke = false;
    while (k < t.size() && (t[k] == ' ' || t[k] == '\t' || t[k] == '\n' || t[k] == '\r'))
      broke |= t[k] == '\n' || t[k] == '\r', k++;
    if (k < t.size() && t[k] == ':' && (broke || j + 1 - i > 1024)) return true;
    i = j;
  }
  return false;
}

bool yaml_reads_differently(const std::string &t) {
  if (!validate(reinterpret_cast<const uint8_t *>(t.data()), t.size(), nullptr, 1))
    return true;
  return t.find("\xc2\x85") != std::string::npos ||
         t.find("\xe2\x80\xa8") != std::string::npos ||
         t.find("\xe2\x80\xa9") != std::string::npos || has_yaml_key_limits(t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  Drained json = drain(text);
  tandrel_value_columns cols;
  const int col_status = tandrel_value_drain_columns(text.data(), text.size(), 0, &cols);
  FUZZ_CHECK(col_status == json.status, "columns status %d, records status %d", col_status,
             json.status);
  if (col_status == 0) {
    FUZZ_CHECK(cols.count == json.values.size(), "column count differs");
    for (size_t i = 0; i < json.values.size(); i++)
      FUZZ_CHECK(cols.kinds[i] == json.values[i].kind &&
                     cols.payloads[i] == json.values[i].payload,
                 "column %zu differs", i);
  }
  tandrel_value_free_columns(&cols);

  size_t p = 0;
  while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\n' || data[p] == '\r'))
    p++;
  const bool json_shaped = p < size && (data[p] == '[' || data[p] == '{') &&
                           tdr_json_document(data, size, nullptr) &&
                           validate(data, size, nullptr, 0) && size <= 0x7fffffffu;
  if (!json_shaped) return 0;
  FUZZ_CHECK(json.status == 0, "JSON text rejected by the drain: status %d", json.status);
  if (yaml_reads_differently(text)) return 0;
  Drained engine = drain("--- " + text);
  FUZZ_CHECK(engine.status == 0, "engine road rejected JSON: %s",
             tandrel_last_error(nullptr, nullptr));
  FUZZ_CHECK(engine.values.size() == json.values.size(), "%zu records on the engine road, %zu",
             engine.values.size(), json.values.size());
  for (size_t i = 0; i < json.values.size(); i++) {
    const tandrel_value &a = json.values[i], &b = engine.values[i];
    FUZZ_CHECK(a.kind == b.kind && a.tag_id == b.tag_id && a.is_key == b.is_key &&
                   a.aux == b.aux && a.payload == b.payload && a.text_len == b.text_len &&
                   std::memcmp(json.arena.data() + a.text_off,
                               engine.arena.data() + b.text_off, a.text_len) == 0 &&
                   a.reserved == 0 && b.reserved == 0,
               "record %zu differs: kind %d/%d text '%.*s'/'%.*s'", i, a.kind, b.kind,
               int(a.text_len), json.arena.data() + a.text_off, int(b.text_len),
               engine.arena.data() + b.text_off);
  }
  return 0;
}
