// Property: strict JSON written from a document's pending YAML tape is the
// node walk's over the built store, byte for byte, in the buffer and the
// stream form, with the same status, message, line and column on failure,
// whatever the input's aliases, merge keys, tags and budgets.
//
// The whole input is the text; its first byte chooses the settings: bit 1
// the compatibility schema, bit 2 the one-line form, bit 3 compact, bit 4
// the error setting for non-finite floats, bit 5 keys `<<` as ordinary
// keys, bits 6-7 a small byte or node budget, bit 0 accepted repeated keys.
//
// fuzz-needs: tandrel_parse_with tandrel_serialize_json_strict tandrel_serialize_json_strict_stream
// fuzz-seeds: yaml-test-suite bench/yaml
// fuzz-dict: yaml
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dom/document.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

struct Out {
  bool ok = false;
  int status = 0;
  std::string text;
  std::string message;
  int line = 0, column = 0;
};

int collect(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}

tandrel_document *parse(const uint8_t *data, size_t size) {
  tandrel_parse_settings ps;
  std::memset(&ps, 0, sizeof ps);
  ps.size = sizeof ps;
  ps.schema = (data[0] & 2) ? 1 : 0;
  ps.allow_duplicate_keys = data[0] & 1;
  int status = 0;
  return tandrel_parse_with(reinterpret_cast<const char *>(data), size, &ps, &status);
}

Out write(const uint8_t *data, size_t size, uint32_t index, const tandrel_json_options &o,
          bool store, bool stream) {
  Out r;
  tandrel_document *doc = parse(data, size);
  if (!doc) return r;
  if (store) tdr_doc_dom(doc);
  int st = 0;
  if (stream) {
    r.ok = tandrel_serialize_json_strict_stream(doc, index, &o, collect, &r.text, &st) != 0;
  } else {
    uint64_t len = 0;
    char *out = tandrel_serialize_json_strict(doc, index, &o, &len, &st);
    r.ok = out != nullptr;
    if (out) r.text.assign(out, len);
    std::free(out);
  }
  if (!r.ok) {
    r.status = st;
    const char *m = tandrel_last_error(&r.line, &r.column);
    r.message = m ? m : "";
  }
  tandrel_document_free(doc);
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (1u << 18)) return 0;
  tandrel_document *doc = parse(data, size);
  if (!doc) return 0;
  uint32_t count = tandrel_document_count(doc);
  tandrel_document_free(doc);
  if (count > 3) count = 3;
  tandrel_json_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.indent = (data[0] & 4) ? 0 : 2;
  o.compact = (data[0] & 8) ? 1 : 0;
  o.nonfinite = (data[0] & 16) ? TANDREL_JSON_NONFINITE_ERROR : TANDREL_JSON_NONFINITE_STRING;
  o.no_merge = (data[0] & 32) ? 1 : 0;
  o.max_bytes = (data[0] & 64) ? 40 + size : 64 * size + 4096;
  o.max_nodes = (data[0] & 128) ? 8 + size / 8 : 0;
  for (uint32_t d = 0; d < count; d++) {
    for (bool stream : {false, true}) {
      const Out nodes = write(data, size, d, o, true, stream);
      const Out tape = write(data, size, d, o, false, stream);
      FUZZ_CHECK(nodes.ok == tape.ok && nodes.status == tape.status,
                 "document %u%s: ok %d/%d, status %d/%d", d, stream ? " (stream)" : "",
                 nodes.ok, tape.ok, nodes.status, tape.status);
      FUZZ_CHECK(nodes.text == tape.text, "document %u%s: texts differ (%zu / %zu bytes)", d,
                 stream ? " (stream)" : "", nodes.text.size(), tape.text.size());
      FUZZ_CHECK(nodes.message == tape.message && nodes.line == tape.line &&
                     nodes.column == tape.column,
                 "document %u%s: \"%s\" at %d:%d vs \"%s\" at %d:%d", d,
                 stream ? " (stream)" : "", nodes.message.c_str(), nodes.line, nodes.column,
                 tape.message.c_str(), tape.line, tape.column);
    }
  }
  return 0;
}
