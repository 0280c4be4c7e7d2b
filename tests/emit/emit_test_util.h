// Helpers of the emitter tests: parsing through the public entry, the
// serialisation calls in every mode, a structural comparison of two
// documents (exactly, or by data), a builder for stores that only mutation
// or CBOR decoding could make, and the test data on disk.
#ifndef TANDREL_TESTS_EMIT_EMIT_TEST_UTIL_H
#define TANDREL_TESTS_EMIT_EMIT_TEST_UTIL_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "frame/alloc.h"
#include "support/read_file.h"
#include "tandrel.h"

namespace et {

namespace fs = std::filesystem;

using tdr_test::read_file;

// A parsed document together with the text it refers to.
struct Parsed {
  std::string text;
  tandrel_document *doc = nullptr;
  int status = 0;
  Parsed() = default;
  Parsed(const Parsed &) = delete;
  Parsed &operator=(const Parsed &) = delete;
  ~Parsed() { tandrel_document_free(doc); }
  // Parsed, or the text held no document (status 0).
  bool ok() const { return doc || status == 0; }
};

// Round trips carry what the source holds, repeated keys included: they are
// read with duplicates allowed (lookups give the first), and so is the
// output read back.
inline std::unique_ptr<Parsed> parse(std::string text, bool compat = false) {
  auto p = std::make_unique<Parsed>();
  p->text = std::move(text);
  tandrel_parse_settings o{sizeof o, compat ? 1 : 0, 0, 1, compat ? 1 : 0};
  p->doc = tandrel_parse_with(p->text.data(), p->text.size(), &o, &p->status);
  return p;
}

// Output modes the round trips run through.
struct Mode {
  const char *name;
  int canonical;
  int width;
  int explicit_start;
};
inline const Mode kModes[] = {
    {"block", 0, 0, 0},    {"width1", 0, 1, 0},    {"width10", 0, 10, 0},
    {"width80", 0, 80, 0}, {"canonical", 1, 0, 0}, {"explicit", 0, 0, 1},
};

inline tandrel_serialize_options options(const Mode &m) {
  tandrel_serialize_options o;
  o.size = sizeof o;
  o.canonical = m.canonical;
  o.width = m.width;
  o.explicit_start = m.explicit_start;
  return o;
}

// tandrel_serialize_ex as a string; false when it failed.
inline bool serialize(tandrel_document *doc, const tandrel_serialize_options *o,
                      std::string *out) {
  uint64_t n = 0;
  char *p = tandrel_serialize_ex(doc, o, &n);
  if (!p) return false;
  out->assign(p, n);
  if (p[n] != '\0') out->append("<no NUL>");
  tandrel_free(p);
  return true;
}

inline bool serialize_json(tandrel_document *doc, int compact, std::string *out) {
  uint64_t n = 0;
  char *p = tandrel_serialize_json_ex(doc, &n, compact);
  if (!p) return false;
  out->assign(p, n);
  tandrel_free(p);
  return true;
}

// Collects stream pieces; `fail_at` (1-based) makes that call refuse.
struct Sink {
  std::string got;
  int calls = 0;
  int fail_at = 0;
  int calls_after_failure = 0;
  bool failed = false;
  static int write(void *user, const char *data, uint64_t len) {
    auto *s = static_cast<Sink *>(user);
    if (s->failed) s->calls_after_failure++;
    s->calls++;
    if (len == 0) return 1; // never asked for
    if (s->fail_at && s->calls == s->fail_at) {
      s->failed = true;
      return 1;
    }
    s->got.append(data, len);
    return 0;
  }
};

// ---------------------------------------------------------------------------
// Comparing two documents node by node.
//
//   exact  kinds, texts, tag ids, tags, anchor names, alias names and alias
//          targets, document count. An empty null and `~` compare equal
//          (the emitter writes `~` for an empty item of a flow sequence).
//   data   the same, except that scalars compare by their typed value
//          (integers and floats by value, booleans by truth, nulls alike)
//          and anchors by presence only (canonical output renames them).
//   json   data, and keys compare by their text only (JSON output writes
//          every plain key as a string); types that JSON lacks compare as
//          strings.
enum class Cmp { exact, data, json };

struct Comparer {
  const tdr_dom *a, *b;
  Cmp mode;
  std::map<uint32_t, uint32_t> seen; // node of a -> node of b
  std::string why;

  std::string text(const tdr_dom *d, tdr_strref r) {
    return std::string(reinterpret_cast<const char *>(dom_str_ptr(d, r)), r.len);
  }
  bool fail(const std::string &path, const std::string &what) {
    if (why.empty()) why = path + ": " + what;
    return false;
  }

  static bool is_null_text(const std::string &t) { return t.empty() || t == "~"; }

  bool scalar_equal(const std::string &path, const tdr_dom_node &x, const tdr_dom_node &y,
                    bool key) {
    const std::string tx = text(a, x.value), ty = text(b, y.value);
    if (mode == Cmp::json && key) {
      if (tx != ty) return fail(path, "key text '" + tx + "' vs '" + ty + "'");
      return true;
    }
    uint8_t ix = x.tag_id, iy = y.tag_id;
    if (mode == Cmp::json && x.tag.len == 0) {
      // Types JSON has no form for arrive as strings.
      if (ix == TDR_TAG_TIMESTAMP || ix == TDR_TAG_MERGE || ix == TDR_TAG_VALUE)
        ix = TDR_TAG_STR;
    }
    if (ix != iy)
      return fail(path, "tag id " + std::to_string(ix) + " vs " + std::to_string(iy) + " ('" +
                            tx + "' vs '" + ty + "')");
    if (mode == Cmp::exact) {
      if (tx == ty) return true;
      if (ix == TDR_TAG_NULL && !x.tag.len && is_null_text(tx) && is_null_text(ty))
        return true;
      return fail(path, "text '" + tx + "' vs '" + ty + "'");
    }
    switch (ix) {
    case TDR_TAG_NULL: return true;
    case TDR_TAG_BOOL:
      if (tdr_num_bool_ci(tx.data(), tx.size()) == tdr_num_bool_ci(ty.data(), ty.size()))
        return true;
      return fail(path, "bool '" + tx + "' vs '" + ty + "'");
    case TDR_TAG_INT: {
      int64_t vx, vy;
      const bool cx = tdr_schema_to_i64(a->schema, tx.data(), tx.size(), &vx) == 0;
      const bool cy = tdr_schema_to_i64(b->schema, ty.data(), ty.size(), &vy) == 0;
      if (cx && cy ? vx == vy : tx == ty) return true;
      return fail(path, "int '" + tx + "' vs '" + ty + "'");
    }
    case TDR_TAG_FLOAT: {
      double vx, vy;
      const bool cx = tdr_num_f64(tx.data(), tx.size(), &vx) == 0;
      const bool cy = tdr_num_f64(ty.data(), ty.size(), &vy) == 0;
      if (cx && cy) {
        if ((std::isnan(vx) && std::isnan(vy)) ||
            (vx == vy && std::signbit(vx) == std::signbit(vy)))
          return true;
      } else if (tx == ty) {
        return true;
      }
      return fail(path, "float '" + tx + "' vs '" + ty + "'");
    }
    default:
      if (tx == ty) return true;
      return fail(path, "text '" + tx + "' vs '" + ty + "'");
    }
  }

  bool node(const std::string &path, uint32_t i, uint32_t j, bool key = false) {
    if (i >= a->node_count || j >= b->node_count) return fail(path, "node out of range");
    const tdr_dom_node &x = a->nodes[i], &y = b->nodes[j];
    seen[i] = j;
    if (dom_kind(x) != dom_kind(y))
      return fail(path, "kind " + std::to_string(dom_kind(x)) + " vs " +
                            std::to_string(dom_kind(y)));
    if (text(a, x.tag) != text(b, y.tag))
      return fail(path, "tag '" + text(a, x.tag) + "' vs '" + text(b, y.tag) + "'");
    if (mode == Cmp::exact ? text(a, x.anchor) != text(b, y.anchor)
                           : (x.anchor.len == 0) != (y.anchor.len == 0))
      return fail(path, "anchor '" + text(a, x.anchor) + "' vs '" + text(b, y.anchor) + "'");
    switch (dom_kind(x)) {
    case TDR_NODE_SCALAR: return scalar_equal(path, x, y, key);
    case TDR_NODE_ALIAS: {
      if (mode == Cmp::exact && text(a, x.value) != text(b, y.value))
        return fail(path, "alias *" + text(a, x.value) + " vs *" + text(b, y.value));
      auto it = seen.find(x.alias_target);
      if (x.alias_target == TDR_NONE || it == seen.end()) {
        if (y.alias_target != TDR_NONE && x.alias_target != TDR_NONE)
          return fail(path, "alias target unknown");
        return true;
      }
      if (it->second != y.alias_target) return fail(path, "alias refers elsewhere");
      return true;
    }
    default: break;
    }
    if (x.child_count != y.child_count)
      return fail(path, "child count " + std::to_string(x.child_count) + " vs " +
                            std::to_string(y.child_count));
    const bool map = dom_kind(x) == TDR_NODE_MAPPING;
    uint32_t ci = x.first_child, cj = y.first_child;
    for (uint32_t k = 0; k < x.child_count; k++) {
      if (ci == TDR_NONE || cj == TDR_NONE) return fail(path, "broken child list");
      const bool is_key = map && k % 2 == 0;
      if (!node(path + "/" + std::to_string(k), ci, cj, is_key)) return false;
      ci = a->nodes[ci].next_sibling;
      cj = b->nodes[cj].next_sibling;
    }
    return true;
  }

  bool run() {
    if (a->root_count != b->root_count)
      return fail("stream", "documents " + std::to_string(a->root_count) + " vs " +
                                std::to_string(b->root_count));
    for (uint32_t r = 0; r < a->root_count; r++) {
      seen.clear();
      if (!node("doc" + std::to_string(r), a->roots[r], b->roots[r])) return false;
    }
    return true;
  }
};

// "" when the documents are equal under `mode`, else the first difference.
// A null document stands for a stream without documents.
inline std::string compare(tandrel_document *x, tandrel_document *y, Cmp mode) {
  tdr_dom *a = x ? tdr_doc_dom(x) : nullptr;
  tdr_dom *b = y ? tdr_doc_dom(y) : nullptr;
  const uint32_t na = a ? a->root_count : 0, nb = b ? b->root_count : 0;
  if (!a || !b) {
    if (na == nb) return "";
    return "documents " + std::to_string(na) + " vs " + std::to_string(nb);
  }
  Comparer c{a, b, mode, {}, {}};
  c.run();
  return c.why;
}

// ---------------------------------------------------------------------------
// Stores built by hand: what mutation, CBOR decoding or a JSON tape can make
// but no YAML text parses to.
struct Builder {
  tdr_dom *s; // has no input: every text is copied into its arena

  const tandrel_allocator *allocator;
  explicit Builder(const tandrel_allocator *a = &tdr_sys_allocator)
      : s(tdr_dom_create(a)), allocator(a) {}
  ~Builder() { tdr_dom_destroy(s); }

  static tdr_span sp(std::string_view v) {
    return tdr_span{reinterpret_cast<const uint8_t *>(v.data()), v.size()};
  }
  // A scalar placed in the open collection (or as a root). Style plain sets
  // the plain bit.
  uint32_t scalar(std::string_view text, uint8_t style = TANDREL_STYLE_PLAIN,
                  uint8_t tag_id = TDR_TAG_STR, std::string_view tag = {},
                  std::string_view anchor = {}) {
    uint32_t n = dom_new_scalar(s, sp(text), 0, sp(tag), sp(anchor), style,
                                style == TANDREL_STYLE_PLAIN, 0, tag_id);
    dom_place(s, n);
    return n;
  }
  // A plain scalar typed by the core schema.
  uint32_t plain(std::string_view text) {
    return scalar(text, TANDREL_STYLE_PLAIN,
                  tdr_core12_resolve(nullptr, text.data(), text.size()));
  }
  uint32_t open(uint8_t kind, bool flow, std::string_view tag = {},
                std::string_view anchor = {}) {
    uint32_t n = dom_open_node(s, kind, sp(tag), sp(anchor), 0, 0, 0, flow ? 1 : 0);
    dom_place(s, n);
    dom_push(s, n);
    return n;
  }
  void close() { dom_pop(s); }
  uint32_t alias(std::string_view name, uint32_t target) {
    uint32_t n = dom_open_node(s, TDR_NODE_ALIAS, sp({}), sp({}), 0, 0, 0, 0);
    tdr_strref r{};
    dom_str_in(s, sp(name), 0, &r);
    s->nodes[n].value = r;
    s->nodes[n].alias_target = target;
    dom_place(s, n);
    return n;
  }
  // The document; the builder gives the store away.
  tandrel_document *finish() {
    tandrel_document *doc = tdr_doc_create(allocator);
    tdr_doc_set_store(doc, s);
    s = nullptr;
    return doc;
  }
};

// ---------------------------------------------------------------------------
// Test data.

inline const char *kSuite = TANDREL_TESTDATA "/yaml-test-suite";
inline const char *kBenchYaml = TANDREL_TESTDATA "/bench/yaml";
inline const char *kBenchJson = TANDREL_TESTDATA "/bench/json";

struct SuiteCase {
  std::string id;
  fs::path dir;
};

// Every valid case (an in.yaml and no `error` file), sorted by id.
inline std::vector<SuiteCase> suite_cases() {
  std::vector<SuiteCase> out;
  std::error_code ec;
  if (!fs::is_directory(kSuite, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(kSuite, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_directory() || !fs::exists(it->path() / "in.yaml") ||
        fs::exists(it->path() / "error"))
      continue;
    out.push_back({fs::relative(it->path(), kSuite).generic_string(), it->path()});
  }
  std::sort(out.begin(), out.end(),
            [](const SuiteCase &x, const SuiteCase &y) { return x.id < y.id; });
  return out;
}

// The YAML files of the benchmark set, sorted.
inline std::vector<fs::path> bench_yaml_files() {
  std::vector<fs::path> out;
  std::error_code ec;
  if (!fs::is_directory(kBenchYaml, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(kBenchYaml, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && (ext == ".yaml" || ext == ".yml")) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files at least this large run in fewer modes (block and canonical), so
// that the test programs stay quick; TDR_TEST_FULL=1 runs every mode.
inline constexpr uint64_t kLargeFile = 300000;
inline bool full_run() {
  const char *v = std::getenv("TDR_TEST_FULL");
  return v && *v && *v != '0';
}
inline bool mode_for_size(const Mode &m, uint64_t size) {
  if (size < kLargeFile || full_run()) return true;
  return (m.canonical || m.width == 0) && !m.explicit_start;
}

// A bench file parsed with the core schema, or with the compatibility
// schema when only that accepts it.
inline std::unique_ptr<Parsed> parse_bench(const fs::path &path, bool *compat) {
  std::string text = read_file(path);
  auto p = parse(text, false);
  *compat = false;
  if (p->doc) return p;
  *compat = true;
  return parse(text, true);
}

} // namespace et

#endif
