// Property: a document read from JSON text is written by the strict JSON
// writer from its text exactly as the node walk writes its store: the same
// bytes, or the same status and message, under every layout and budget;
// with the tape still pending, with the store built, and in the stream
// form; one-line output both through the minify kernel (where the CPU has
// it) and through the token walk.
//
// The whole input is the JSON text. Its first byte XOR its length chooses
// the settings: bits 0-1 the layout (one line without spaces, one line with
// spaces, indent 2, indent 7), bit 2 a small byte budget, bit 3 a small
// node budget.
//
// fuzz-needs: tandrel_parse_json tandrel_serialize_json_strict tandrel_serialize_json_strict_stream
// fuzz-seeds: JSONTestSuite bench/json
// fuzz-dict: json
#include <cstdint>
#include <cstring>
#include <string>

#include "dom/document.h"
#include "emit/json_minify.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

struct Out {
  bool ok = false;
  int status = 0;
  std::string text, message;
};

int append(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}

// road 0: from the text, tape pending; 1: from the text, store built;
// 2: the node walk.
Out write(const char *text, size_t len, const tandrel_json_options &o, int road, bool stream,
          bool *parsed) {
  Out r;
  int st = 0;
  tandrel_document *doc = tandrel_parse_json(text, len, &st);
  *parsed = doc != nullptr;
  if (!doc) return r;
  if (road >= 1) tdr_doc_dom(doc);
  if (road == 2) doc->json_text = 0;
  st = TANDREL_OK;
  if (stream) {
    r.ok = tandrel_serialize_json_strict_stream(doc, 0, &o, append, &r.text, &st) != 0;
  } else {
    uint64_t n = 0;
    char *out = tandrel_serialize_json_strict(doc, 0, &o, &n, &st);
    r.ok = out != nullptr;
    if (out) r.text.assign(out, n);
    tandrel_free(out);
  }
  if (!r.ok) {
    r.text.clear();
    int line = 0, column = 0;
    const char *m = tandrel_last_error(&line, &column);
    r.message = std::string(m ? m : "") + "@" + std::to_string(line) + ":" +
                std::to_string(column);
  }
  r.status = st;
  tandrel_document_free(doc);
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t sel = static_cast<uint8_t>(data[0] ^ size);
  const char *text = reinterpret_cast<const char *>(data);
  const size_t len = size;
  tandrel_json_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  static const int32_t kIndent[] = {0, 0, 2, 7};
  o.indent = kIndent[sel & 3];
  o.compact = (sel & 3) == 0;
  if (sel & 4) o.max_bytes = 1 + (len * 3) / 4;
  if (sel & 8) o.max_nodes = 1 + len / 8;
  for (bool stream : {false, true}) {
    bool parsed = false;
    const Out want = write(text, len, o, 2, stream, &parsed);
    if (!parsed) return 0;
    for (int minify : {0, 1}) {
      tdr_minify_road.store(minify);
      for (int road : {0, 1}) {
        const Out got = write(text, len, o, road, stream, &parsed);
        FUZZ_CHECK(got.ok == want.ok && got.status == want.status,
                   "road %d stream %d minify %d: ok %d status %d, node walk ok %d status %d",
                   road, stream, minify, got.ok, got.status, want.ok, want.status);
        FUZZ_CHECK(got.text == want.text,
                   "road %d stream %d minify %d: bytes differ from the node walk", road,
                   stream, minify);
        FUZZ_CHECK(got.message == want.message,
                   "road %d stream %d minify %d: \"%s\", node walk \"%s\"", road, stream,
                   minify, got.message.c_str(), want.message.c_str());
      }
    }
    tdr_minify_road.store(0);
  }
  return 0;
}
