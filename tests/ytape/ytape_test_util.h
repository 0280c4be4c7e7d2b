// Test helpers for the YAML tape: the counting allocator and the store dump
// of tests/support, the two roads of the parse entry (engine into the
// builder, and engine or flow shortcut into the tape, materialised on first
// access), and the YAML test suite's inputs.
#ifndef TANDREL_TESTS_YTAPE_YTAPE_TEST_UTIL_H
#define TANDREL_TESTS_YTAPE_YTAPE_TEST_UTIL_H

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "engine/engine.h"
#include "frame/alloc.h"
#include "frame/error.h"
#include "load/parse.h"
#include "support/counting_alloc.h"
#include "support/read_file.h"
#include "support/store_dump.h"
#include "tandrel.h"
#include "ytape/ytape.h"

namespace yt {

// The counting allocator and the canonical dump of a store (tests/support).
using tdr_test::Counting;
inline std::string dump(const tdr_dom *s) { return tdr_test::store_dump(s); }

// ---------------------------------------------------------------------------
// The roads. Both parse `text` as given (its line breaks already
// normalised) under the chosen schema and nesting limit.
struct Options {
  bool compat = false;
  uint32_t max_depth = 0; // 0: the engine's default (1000)
  bool shortcut = true;   // tape road: try the flow shortcut first
  const tandrel_allocator *alloc = &tdr_sys_allocator;
};

struct Result {
  tandrel_document *doc = nullptr; // null on failure and for "no document"
  int status = 0;
  tdr_error error{};
  bool took_shortcut = false;
  bool fell_back = false; // the tape was full: the store road ran
  Result() = default;
  Result(const Result &) = delete;
  Result(Result &&o) noexcept { *this = std::move(o); }
  Result &operator=(Result &&o) noexcept {
    std::swap(doc, o.doc);
    status = o.status;
    error = o.error;
    took_shortcut = o.took_shortcut;
    fell_back = o.fell_back;
    return *this;
  }
  ~Result() { tandrel_document_free(doc); }
};

inline const tdr_schema *schema_of(const Options &o) {
  return o.compat ? &tdr_schema_compat11 : &tdr_schema_core12;
}

// An engine as the parse entry sets one up for a checked text, for tests
// that drive a sink of their own.
inline tdr_engine *make_engine(const Options &o) {
  tdr_engine *e = tdr_engine_create(o.alloc);
  if (!e) return nullptr;
  tdr_engine_set_schema(e, schema_of(o));
  tdr_engine_set_compat(e, o.compat);
  tdr_engine_set_prenormalized(e, 1);
  if (o.max_depth) tdr_engine_set_max_depth(e, o.max_depth);
  return e;
}

// One road of the parse entry itself (parse_run), on a text it is told
// is checked, with repeated keys allowed (so the builder runs with every
// lane on) and the fast block scanner off.
inline Result run_road(std::string_view text, const Options &o, tdr_parse_road road) {
  tdr_parse_run run;
  run.config.schema = o.compat ? 1 : 0;
  run.config.max_depth = static_cast<int32_t>(o.max_depth);
  run.config.allow_duplicate_keys = true;
  run.trusted = true;
  run.road = road;
  run.flow_shortcut = o.shortcut;
  run.block_scanner = false;
  run.allocator = o.alloc;
  Result r;
  tdr_parse_trace trace;
  tdr_tls_error = tdr_error{};
  r.doc = parse_run(reinterpret_cast<const uint8_t *>(text.data()), text.size(), run,
                    &r.status, &trace);
  if (!r.doc) r.error = tdr_tls_error;
  r.took_shortcut = trace.flow_shortcut;
  r.fell_back = trace.fell_back;
  return r;
}

// Engine into the builder, every lane on.
inline Result store_road(std::string_view text, const Options &o = {}) {
  return run_road(text, o, tdr_parse_road::store);
}

// The tape road (without the fast block scanner): the flow shortcut, else
// the engine into the tape sink; the document takes the tape and the
// engine's pool and builds on first access. A full tape hands the text to
// the store road.
inline Result tape_road(std::string_view text, const Options &o = {}) {
  return run_road(text, o, tdr_parse_road::tape);
}

// The first difference between two stores, or "" when every record and
// every string (by content and by where it lives) is the same. Cheaper than
// comparing dumps on large inputs.
inline bool same_str(const tdr_dom *a, tdr_strref x, const tdr_dom *b, tdr_strref y) {
  if (x.len != y.len) return false;
  if (x.len == 0) return true;
  if ((x.pos & TDR_STR_ARENA) != (y.pos & TDR_STR_ARENA)) return false;
  return std::memcmp(dom_str_ptr(a, x), dom_str_ptr(b, y), x.len) == 0;
}

inline std::string node_line(const tdr_dom *s, uint32_t i) {
  std::string d = dump(s);
  size_t at = d.find(std::to_string(i) + ": ");
  while (at != std::string::npos && at != 0 && d[at - 1] != '\n')
    at = d.find(std::to_string(i) + ": ", at + 1);
  return at == std::string::npos ? "(none)" : d.substr(at, d.find('\n', at) - at);
}

inline std::string store_difference(const tdr_dom *a, const tdr_dom *b) {
  if (!a || !b) return a == b ? "" : "one store is missing";
  if (a->node_count != b->node_count)
    return "node count " + std::to_string(a->node_count) + " against " +
           std::to_string(b->node_count);
  for (uint32_t i = 0; i < a->node_count; i++) {
    const tdr_dom_node &x = a->nodes[i], &y = b->nodes[i];
    if (x.flags != y.flags || x.tag_id != y.tag_id || x.first_child != y.first_child ||
        x.last_child != y.last_child || x.next_sibling != y.next_sibling ||
        x.child_count != y.child_count || x.alias_target != y.alias_target ||
        !same_str(a, x.value, b, y.value) || !same_str(a, x.tag, b, y.tag) ||
        !same_str(a, x.anchor, b, y.anchor))
      return "node " + std::to_string(i) + "\n  " + node_line(a, i) + "\n  " + node_line(b, i);
  }
  if (a->root_count != b->root_count ||
      !std::equal(a->roots, a->roots + a->root_count, b->roots))
    return "roots differ";
  if (a->depth != b->depth) return "depth differs";
  return "";
}

// The difference between the results of two roads, or "". Failures must
// agree on status, message and line. Columns are not compared: the engine
// reports a too-long key at its start on its JSON-shaped path and at its
// end on the general flow path, and which path it takes depends on how a
// sink's flow lane answers (the builder's and the tape's differ in deep
// documents under a small nesting limit).
inline std::string result_difference(Result &a, Result &b) {
  if (a.doc && b.doc) {
    tdr_dom *x = tdr_doc_dom(a.doc), *y = tdr_doc_dom(b.doc);
    if (!x || !y) return x == y ? "" : "a materialisation failed";
    return store_difference(x, y);
  }
  if (a.doc || b.doc || a.status != b.status ||
      std::strcmp(a.error.message, b.error.message) != 0 || a.error.line != b.error.line)
    return "first: " +
           std::string(a.doc ? "a document"
                             : "status " + std::to_string(a.status) + " " + a.error.message) +
           "\n  second: " +
           std::string(b.doc ? "a document"
                             : "status " + std::to_string(b.status) + " " + b.error.message);
  return "";
}

// The dump of a result: its status, or its materialised store.
inline std::string outcome(Result &r) {
  if (!r.doc) return "status " + std::to_string(r.status) + ": " + r.error.message + "\n";
  tdr_dom *s = tdr_doc_dom(r.doc);
  if (!s) return "(materialisation failed)\n";
  return dump(s);
}

// ---------------------------------------------------------------------------
// Test data.
namespace fs = std::filesystem;

using tdr_test::read_file;

// Every in.yaml of the YAML test suite, with its case id, sorted.
inline std::vector<std::pair<std::string, std::string>> suite_inputs() {
  std::vector<std::pair<std::string, std::string>> out;
  fs::path root = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory() && fs::exists(it->path() / "in.yaml"))
      out.emplace_back(fs::relative(it->path(), root).generic_string(),
                       read_file(it->path() / "in.yaml"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A byte string from a literal with embedded NULs or any bytes.
inline tdr_span sp(std::string_view v) {
  return tdr_span{reinterpret_cast<const uint8_t *>(v.data()), v.size()};
}

inline long env_count(const char *name, long fallback) {
  const char *v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

} // namespace yt

#endif
