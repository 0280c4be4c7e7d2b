// Property: wherever the fast block scanner takes a text, its tape is the
// tape the event engine writes through the tape sink, word for word (texts
// of block scalars and folded scalars compared by their bytes, since they
// live in different pools), with the same node and arena figures; and the
// engine accepts the text.
//
// Bit 1 of the first byte chooses the compatibility schema, as in
// parse_walk.
// fuzz-seeds: yaml-test-suite bench/yaml
// fuzz-dict: yaml
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "engine/engine.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "tandrel.h"
#include "ytape/ytape.h"
#include "ytape/ytape_scan.h"

namespace {

struct taped {
  std::vector<uint64_t> words;
  std::vector<std::string> texts;
  uint64_t nodes = 0, arena = 0;
};

taped keep(const tdr_ytape *t) {
  taped r;
  for (uint32_t i = 0; i < t->count; i++) {
    const uint64_t w = t->words[i];
    r.words.push_back(w);
    if ((w >> 56) == 0xff && (w & 0x00ffffffffffffffu) && i + 1 < t->count) {
      const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(t->words[i + 1]));
      r.texts.emplace_back(p, w & 0x00ffffffffffffffu);
      r.words.push_back(0);
      i++;
    }
  }
  r.nodes = t->nodes;
  r.arena = t->arena_bytes;
  return r;
}

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size && !validate(data, size, nullptr, 1)) return 0;
  const bool compat = size > 0 && (data[0] & 2);
  // Flow lines at any indentation come with the compatibility schema, and
  // may be asked for (or refused) on their own.
  const bool lenient = size > 0 && (data[0] & 4) ? !compat : compat;
  const tdr_schema *schema = compat ? &tdr_schema_compat11 : &tdr_schema_core12;
  tdr_ytape *t = yt_tape_create(&tdr_sys_allocator);
  if (!t || yt_tape_reset(t, data, size, yt_initial_words(size)) != 0) std::abort();
  if (yt_f_run(t, schema, 0, nullptr, lenient ? 1 : 0) != 0) {
    yt_tape_free(t);
    return 0;
  }
  const taped scanned = keep(t);
  yt_tape_free(t);

  t = yt_tape_create(&tdr_sys_allocator);
  if (!t || yt_tape_reset(t, data, size, yt_initial_words(size)) != 0) std::abort();
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  if (!e) std::abort();
  tdr_engine_set_prenormalized(e, 1);
  tdr_engine_set_schema(e, schema);
  tdr_engine_set_compat(e, compat);
  tdr_engine_set_lenient_flow(e, lenient);
  tdr_sink sink;
  yt_sink_init(&sink, t);
  const int rc = engine_run_impl(e, data, size, &sink, 1, 1);
  if (rc != 0) fail("the scanner took a text the engine rejects");
  const taped engine = keep(t);
  tdr_engine_destroy(e);
  yt_tape_free(t);
  if (scanned.words != engine.words) fail("the tapes differ");
  if (scanned.texts != engine.texts) fail("the texts of the tapes differ");
  if (scanned.nodes != engine.nodes || scanned.arena != engine.arena)
    fail("the tapes' node or arena figures differ");
  return 0;
}
