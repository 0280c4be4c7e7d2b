// Test helpers for the YAML tape: a counting allocator that can fail its
// k-th call, a canonical dump of a store, the two roads of a parse (engine
// into the builder, and engine or flow shortcut into the tape, materialised
// on first access), and the YAML test suite's inputs.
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
#include "tandrel.h"
#include "ytape/ytape.h"

namespace yt {

// ---------------------------------------------------------------------------
// Counting allocator: fail_at = k fails the k-th call (1-based); 0 never.
struct Counting {
  tandrel_allocator table;
  std::atomic<long> calls{0};
  std::atomic<long> live{0};
  long fail_at = 0;

  Counting() : table{alloc, release, this} {}
  const tandrel_allocator *get() { return &table; }

  static void *alloc(void *user, size_t n) {
    auto *c = static_cast<Counting *>(user);
    long k = ++c->calls;
    if (c->fail_at && k == c->fail_at) return nullptr;
    void *p = std::malloc(n);
    if (p) ++c->live;
    return p;
  }
  static void release(void *user, void *p) {
    if (!p) return;
    --static_cast<Counting *>(user)->live;
    std::free(p);
  }
};

// ---------------------------------------------------------------------------
// Canonical dump of a store: every node in array order with every field,
// strings by content and by where they live (I input, A arena), then the
// roots. Equal dumps mean equal records.
inline std::string quote(const uint8_t *p, uint32_t n) {
  std::string out = "'";
  for (uint32_t i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c == '\'' || c == '\\') out += '\\';
    if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

inline std::string str_dump(const tdr_dom *s, tdr_strref r) {
  if (r.len == 0) return "-";
  return std::string((r.pos & TDR_STR_ARENA) ? "A" : "I") + quote(dom_str_ptr(s, r), r.len);
}

inline std::string idx(uint32_t v) { return v == TDR_NONE ? "~" : std::to_string(v); }

inline std::string dump(const tdr_dom *s) {
  if (!s) return "(no store)";
  std::string out;
  for (uint32_t i = 0; i < s->node_count; i++) {
    const tdr_dom_node &n = s->nodes[i];
    char head[96];
    std::snprintf(head, sizeof head, "%u: k%u s%u f%u p%u t%u ", i, dom_kind(n), dom_style(n),
                  (n.flags & TDR_NF_FLOW) ? 1 : 0, (n.flags & TDR_NF_PLAIN) ? 1 : 0, n.tag_id);
    out += head;
    out += "fc" + idx(n.first_child) + " lc" + idx(n.last_child) + " ns" + idx(n.next_sibling) +
           " cc" + std::to_string(n.child_count) + " at" + idx(n.alias_target) + " v" +
           str_dump(s, n.value) + " tag" + str_dump(s, n.tag) + " anc" + str_dump(s, n.anchor) +
           "\n";
  }
  out += "roots";
  for (uint32_t i = 0; i < s->root_count; i++) out += " " + std::to_string(s->roots[i]);
  return out + " depth " + std::to_string(s->depth) + "\n";
}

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

inline tdr_engine *make_engine(const Options &o) {
  tdr_engine *e = tdr_engine_create(o.alloc);
  if (!e) return nullptr;
  tdr_engine_set_schema(e, schema_of(o));
  tdr_engine_set_compat(e, o.compat);
  tdr_engine_set_prenormalized(e, 1);
  if (o.max_depth) tdr_engine_set_max_depth(e, o.max_depth);
  return e;
}

// Engine into the builder, every lane on.
inline Result store_road(std::string_view text, const Options &o = {}) {
  Result r;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  tdr_engine *e = make_engine(o);
  tdr_dom *s = tdr_dom_create(o.alloc);
  tandrel_document *doc = tdr_doc_create(o.alloc);
  if (!e || !s || !doc) {
    tdr_engine_destroy(e);
    tdr_dom_destroy(s);
    tandrel_document_free(doc);
    r.status = TANDREL_ERR_NOMEM;
    return r;
  }
  s->schema = schema_of(o);
  dom_set_input(s, bytes, text.size());
  dom_presize(s, text.size() / 2 + 64, text.size() / 16 + 256);
  tdr_sink sink;
  dom_sink_init(&sink, s, TDR_DOM_LANES_ALL);
  int rc = engine_run_impl(e, bytes, text.size(), &sink, 1, 1);
  if (rc == 0 && s->root_count) {
    tdr_doc_set_store(doc, s);
    doc->schema_selector = o.compat ? 1 : 0;
    r.doc = doc;
  } else {
    if (rc == -2 && (s->fail.kind || tdr_engine_error(e)->kind == 0)) {
      r.status = dom_fail_report(s, &r.error);
    } else if (rc != 0) {
      r.error = *tdr_engine_error(e);
      r.status = tdr_status_for_kind(r.error.kind);
    }
    tdr_dom_destroy(s);
    tandrel_document_free(doc);
  }
  tdr_engine_destroy(e);
  return r;
}

// The tape road as the parse entry runs it (without the fast block
// scanner): the flow shortcut, else the engine into the tape sink; the
// document takes the tape and the engine's pool and builds on first access.
inline Result tape_road(std::string_view text, const Options &o = {}) {
  Result r;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  tdr_ytape *t = yt_tape_create(o.alloc);
  tdr_engine *e = nullptr;
  if (!t || yt_tape_reset(t, bytes, text.size(), yt_initial_words(text.size())) < 0) {
    yt_tape_free(t);
    r.status = TANDREL_ERR_NOMEM;
    return r;
  }
  int rc = 0;
  int sc = o.shortcut ? yt_flow_shortcut(t, o.max_depth) : 0;
  if (sc < 0) {
    r.status = yt_fail_report(t, &r.error);
    yt_tape_free(t);
    return r;
  }
  r.took_shortcut = sc == 1;
  if (sc == 0) {
    e = make_engine(o);
    if (!e) {
      yt_tape_free(t);
      r.status = TANDREL_ERR_NOMEM;
      return r;
    }
    tdr_sink sink;
    yt_sink_init(&sink, t);
    rc = engine_run_impl(e, bytes, text.size(), &sink, 1, 1);
  }
  if (rc != 0) {
    if (rc == -2 && yt_failed(t)) {
      if (yt_tape_full(t)) {
        yt_tape_free(t);
        tdr_engine_destroy(e);
        Result s = store_road(text, o);
        s.fell_back = true;
        return s;
      }
      r.status = yt_fail_report(t, &r.error);
    } else {
      r.error = *tdr_engine_error(e);
      r.status = tdr_status_for_kind(r.error.kind);
    }
    yt_tape_free(t);
    tdr_engine_destroy(e);
    return r;
  }
  if (t->doc_count == 0) {
    yt_tape_free(t);
    tdr_engine_destroy(e);
    return r; // no document: status 0, null
  }
  tandrel_document *doc = tdr_doc_create(o.alloc);
  tdr_pool *pool = e ? tdr_engine_detach_pool(e) : nullptr;
  tdr_engine_destroy(e); // the tape must not need the engine from here on
  if (!doc || (e && !pool)) {
    tandrel_document_free(doc);
    tdr_pool_release(pool);
    yt_tape_free(t);
    r.status = TANDREL_ERR_NOMEM;
    return r;
  }
  doc->schema_selector = o.compat ? 1 : 0;
  tdr_doc_set_tape(doc, t, TDR_DOC_TAPE_YAML, &tdr_ytape_doc_ops, pool);
  r.doc = doc;
  return r;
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
    return "first: " + std::string(a.doc ? "a document" : "status " + std::to_string(a.status) +
                                                              " " + a.error.message) +
           "\n  second: " +
           std::string(b.doc ? "a document" : "status " + std::to_string(b.status) + " " +
                                                  b.error.message);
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

inline std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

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
