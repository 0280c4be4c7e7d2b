// The emitted YAML read by an independent YAML 1.2 reader (libfyaml, from
// the Debian package libfyaml-dev) gives the same data as the document it
// was written from: the same kinds, texts, tags, anchors, alias targets and
// document count, and plain scalars resolve to the same types. The reader is
// loaded at run time, so the test skips (with a message) where the package
// is not installed.
#include <gtest/gtest.h>

#include "emit_test_util.h"
#include "random_tree.h"

#if __has_include(<libfyaml.h>)
#include <dlfcn.h>
#include <libfyaml.h>
// Needed only at compile time, for the types and enums; without the header the file shrinks to a
// single test that skips.
#define EMIT_HAVE_FYAML 1
#endif

namespace {

#ifdef EMIT_HAVE_FYAML

// The few libfyaml functions the reader needs, looked up in libfyaml.so.0.
struct Fy {
  // Null when the library or any one function is missing; the pointers below may be called only
  // while this is set, which NEED_FYAML checks.
  void *lib = nullptr;
  // decltype does not evaluate its operand, so the signatures come from the header without a
  // link-time dependency on libfyaml.
  decltype(&fy_parser_create) create = nullptr;
  decltype(&fy_parser_set_string) set_string = nullptr;
  decltype(&fy_parser_parse) parse = nullptr;
  decltype(&fy_parser_event_free) event_free = nullptr;
  decltype(&fy_parser_get_stream_error) stream_error = nullptr;
  decltype(&fy_parser_destroy) destroy = nullptr;
  decltype(&fy_token_get_text) text = nullptr;
  decltype(&fy_token_scalar_style) style = nullptr;

  Fy() {
    lib = dlopen("libfyaml.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    bool ok = true;
    // `fn` deduces as a reference to the pointer member, so the reference is stripped to get the
    // type to cast to. Once a lookup fails, `ok` stays false.
    auto get = [&](auto &fn, const char *name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn;
    };
    get(create, "fy_parser_create");
    get(set_string, "fy_parser_set_string");
    get(parse, "fy_parser_parse");
    get(event_free, "fy_parser_event_free");
    get(stream_error, "fy_parser_get_stream_error");
    get(destroy, "fy_parser_destroy");
    get(text, "fy_token_get_text");
    get(style, "fy_token_scalar_style");
    // All or nothing: one missing symbol drops the whole library, so a non-null `lib` means that
    // every pointer above is set.
    if (!ok) {
      dlclose(lib);
      lib = nullptr;
    }
  }
  ~Fy() {
    if (lib) dlclose(lib);
  }
  // The function-local static loads the library once, on first use, and closes it at program exit.
  static Fy &get() {
    static Fy fy;
    return fy;
  }
};

// What the reader read: nodes in document order, children by index.
struct Tree {
  struct Node {
    int kind = 0; // TDR_NODE_*
    std::string tag, anchor, value;
    bool plain = false;
    int target = -1; // aliases: the node the name refers to
    std::vector<int> kids;
  };
  // Nodes refer to each other by index because this vector grows while they are added, which would
  // invalidate pointers.
  std::vector<Node> nodes;
  std::vector<int> roots;
  std::string error;
};

// An absent token and an empty one both give "", so "no tag" compares equal to the document's
// zero-length tag. The text is copied by length and does not depend on a terminator.
std::string token_text(const Fy &fy, fy_token *t) {
  if (!t) return {};
  size_t n = 0;
  const char *p = fy.text(t, &n);
  return p ? std::string(p, n) : std::string();
}

// Builds the tree from the event stream in one pass. `open` holds the indices of the collections
// whose end event has not come yet, innermost last; `anchors` maps each name to its latest node.
// `text` must stay alive until the parser is destroyed, since libfyaml reads it in place.
Tree read_with_fyaml(const std::string &text) {
  Fy &fy = Fy::get();
  Tree tree;
  fy_parse_cfg cfg{};
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2);
  fy_parser *p = fy.create(&cfg);
  if (!p || fy.set_string(p, text.data(), text.size()) != 0) {
    tree.error = "cannot set up the reader";
    if (p) fy.destroy(p);
    return tree;
  }
  std::vector<int> open;
  std::map<std::string, int> anchors;
  // The anchor is recorded when the node starts, so a later definition of the same name takes over
  // from there: in `[&x a, &x b, *x]` the sequence is node 0, the scalars are 1 and 2, and the
  // alias gets target 2.
  auto add = [&](Tree::Node n) {
    const int at = static_cast<int>(tree.nodes.size());
    if (!n.anchor.empty()) anchors[n.anchor] = at;
    tree.nodes.push_back(std::move(n));
    if (open.empty())
      tree.roots.push_back(at);
    else
      tree.nodes[open.back()].kids.push_back(at);
    return at;
  };
  while (fy_event *e = fy.parse(p)) {
    switch (e->type) {
    // Anchor names are scoped to one document; without this an alias could resolve to a node of
    // the previous one.
    case FYET_DOCUMENT_START: anchors.clear(); break;
    case FYET_SCALAR: {
      Tree::Node n;
      n.kind = TDR_NODE_SCALAR;
      n.tag = token_text(fy, e->scalar.tag);
      n.anchor = token_text(fy, e->scalar.anchor);
      n.value = token_text(fy, e->scalar.value);
      n.plain = fy.style(e->scalar.value) == FYSS_PLAIN;
      add(std::move(n));
      break;
    }
    case FYET_ALIAS: {
      Tree::Node n;
      n.kind = TDR_NODE_ALIAS;
      n.value = token_text(fy, e->alias.anchor);
      auto it = anchors.find(n.value);
      n.target = it == anchors.end() ? -1 : it->second;
      add(std::move(n));
      break;
    }
    case FYET_SEQUENCE_START:
    case FYET_MAPPING_START: {
      const bool map = e->type == FYET_MAPPING_START;
      Tree::Node n;
      n.kind = map ? TDR_NODE_MAPPING : TDR_NODE_SEQUENCE;
      n.tag = token_text(fy, map ? e->mapping_start.tag : e->sequence_start.tag);
      n.anchor = token_text(fy, map ? e->mapping_start.anchor : e->sequence_start.anchor);
      // `add` runs before the push, so the collection is attached to its parent first and only the
      // nodes after it become its children.
      open.push_back(add(std::move(n)));
      break;
    }
    case FYET_SEQUENCE_END:
    case FYET_MAPPING_END:
      if (!open.empty()) open.pop_back();
      break;
    default: break;
    }
    // The token texts have been copied into the tree by now; they must not be read after the event
    // is freed.
    fy.event_free(p, e);
  }
  // The parse call returns null both at the end of the stream and on an error, so only this flag
  // tells a complete tree from a partial one.
  if (fy.stream_error(p)) tree.error = "the reader rejected the text";
  fy.destroy(p);
  return tree;
}

// Compares what the reader read with the document the text was written
// from. `by_data`: scalars by typed value and anchors by presence
// (canonical and JSON output); `json`: keys by text.
struct Check {
  const tdr_dom *d;
  // Held by reference: the tree has to outlive the Check.
  const Tree &t;
  bool by_data, json;
  // Document node index to reader node index, filled in document order; alias targets are compared
  // through it, as the two sides number their nodes independently.
  std::map<uint32_t, int> seen;
  std::string why;

  std::string str(tdr_strref r) {
    return std::string(reinterpret_cast<const char *>(dom_str_ptr(d, r)), r.len);
  }
  // Keeps only the first difference, and returns false so that callers can report and stop in one
  // expression.
  bool fail(const std::string &path, const std::string &what) {
    if (why.empty()) why = path + ": " + what;
    return false;
  }

  // Compares the type first and then the text, so `1` against `'1'` fails although the texts are
  // equal. The caller has already compared the tags.
  bool scalar(const std::string &path, const tdr_dom_node &x, const Tree::Node &y, bool key) {
    const std::string tx = str(x.value);
    // JSON keys are strings whatever type the document's key has, so an int key 1 is expected back
    // as the text "1" and its type is not compared.
    if (json && key)
      return tx == y.value || fail(path, "key '" + tx + "' vs '" + y.value + "'");
    // The type the reader's text has: its tag's, or the schema's for an
    // untagged plain scalar, or str.
    uint8_t ty = TDR_TAG_STR;
    if (!y.tag.empty())
      ty = x.tag_id; // the tag text is compared; its id follows from it
    else if (y.plain)
      ty = tdr_schema_resolve(d->schema, y.value.data(), y.value.size());
    uint8_t ix = x.tag_id;
    // Untagged scalars of these types are expected to come back from JSON as strings, so the
    // expected type is lowered to str.
    if (json && x.tag.len == 0 &&
        (ix == TDR_TAG_TIMESTAMP || ix == TDR_TAG_MERGE || ix == TDR_TAG_VALUE))
      ix = TDR_TAG_STR;
    if (ix != ty)
      return fail(path, "type " + std::to_string(ix) + " vs " + std::to_string(ty) + " ('" +
                            tx + "' vs '" + y.value + "')");
    if (tx == y.value) return true;
    if (ix == TDR_TAG_NULL && x.tag.len == 0) return true; // "" and "~" alike
    if (by_data) {
      if (ix == TDR_TAG_BOOL && tdr_num_bool_ci(tx.data(), tx.size()) ==
                                    tdr_num_bool_ci(y.value.data(), y.value.size()))
        return true;
      // Different spellings of one number agree here, such as 0x1F and 31. If either text does not
      // convert to 64 bits, only the equal-text test above can accept it.
      if (ix == TDR_TAG_INT) {
        int64_t a, b;
        if (tdr_schema_to_i64(d->schema, tx.data(), tx.size(), &a) == 0 &&
            tdr_schema_to_i64(d->schema, y.value.data(), y.value.size(), &b) == 0 && a == b)
          return true;
      }
      // NaN never equals itself and 0.0 equals -0.0, so NaN is matched separately and the sign
      // bits are compared as well.
      if (ix == TDR_TAG_FLOAT) {
        double a, b;
        if (tdr_num_f64(tx.data(), tx.size(), &a) == 0 &&
            tdr_num_f64(y.value.data(), y.value.size(), &b) == 0 &&
            ((std::isnan(a) && std::isnan(b)) ||
             (a == b && std::signbit(a) == std::signbit(b))))
          return true;
      }
    }
    return fail(path, "text '" + tx + "' vs '" + y.value + "'");
  }

  // Walks both trees in step, `i` indexing the document's nodes and `j` the reader's, and stops at
  // the first difference.
  bool node(const std::string &path, uint32_t i, int j, bool key = false) {
    const tdr_dom_node &x = d->nodes[i];
    const Tree::Node &y = t.nodes[j];
    // Recorded before the children are visited, so that aliases further on find their target
    // already mapped.
    seen[i] = j;
    if (dom_kind(x) != y.kind)
      return fail(path,
                  "kind " + std::to_string(dom_kind(x)) + " vs " + std::to_string(y.kind));
    if (str(x.tag) != y.tag) return fail(path, "tag '" + str(x.tag) + "' vs '" + y.tag + "'");
    // By data, only the presence of an anchor counts, not its name; otherwise the names must be
    // equal.
    if (by_data ? (x.anchor.len == 0) != y.anchor.empty() : str(x.anchor) != y.anchor)
      return fail(path, "anchor '" + str(x.anchor) + "' vs '" + y.anchor + "'");
    if (y.kind == TDR_NODE_SCALAR) return scalar(path, x, y, key);
    if (y.kind == TDR_NODE_ALIAS) {
      // The target's counterpart must be the very node the reader resolved the name to. An
      // unresolved name has target -1, which is never in `seen`, so it fails.
      auto it = seen.find(x.alias_target);
      if (it == seen.end() || it->second != y.target)
        return fail(path, "alias *" + y.value + " refers elsewhere");
      return true;
    }
    // Equal counts let the loop below follow the sibling links without running past the last
    // child. Keys and values count separately: `{a: b}` has two children.
    if (x.child_count != y.kids.size())
      return fail(path, "child count " + std::to_string(x.child_count) + " vs " +
                            std::to_string(y.kids.size()));
    // In a mapping the even positions are keys, so the path "doc0/1" names the value of the first
    // pair.
    uint32_t c = x.first_child;
    for (size_t k = 0; k < y.kids.size(); k++, c = d->nodes[c].next_sibling)
      if (!node(path + "/" + std::to_string(k), c, y.kids[k],
                y.kind == TDR_NODE_MAPPING && k % 2 == 0))
        return false;
    return true;
  }

  bool run() {
    // A rejected text leaves a partial tree, so the error is reported before anything is compared.
    if (!t.error.empty()) return fail("stream", t.error);
    if (d->root_count != t.roots.size())
      return fail("stream", "documents " + std::to_string(d->root_count) + " vs " +
                                std::to_string(t.roots.size()));
    for (uint32_t r = 0; r < d->root_count; r++) {
      // Aliases cannot cross documents, so the mapping starts afresh for each.
      seen.clear();
      if (!node("doc" + std::to_string(r), d->roots[r], t.roots[r])) return false;
    }
    return true;
  }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// end the test itself.
#define NEED_FYAML()                                                                 \
  do {                                                                               \
    if (!Fy::get().lib)                                                              \
      GTEST_SKIP() << "libfyaml.so.0 not found: install the Debian package "         \
                      "libfyaml-dev to check the output with an independent reader"; \
  } while (0)

// Reads the output of every mode back with libfyaml; problems are listed.
void check_all_modes(const std::string &label, tandrel_document *doc, uint64_t size,
                     std::vector<std::string> *problems) {
  const tdr_dom *d = tdr_doc_dom(doc);
  for (const et::Mode &m : et::kModes) {
    if (!et::mode_for_size(m, size)) continue;
    const tandrel_serialize_options o = et::options(m);
    std::string out;
    if (!et::serialize(doc, &o, &out)) continue; // the round trip reports it
    Tree t = read_with_fyaml(out);
    // Canonical output may respell values and rename anchors, so it is compared by data; the other
    // modes must keep the texts.
    Check c{d, t, m.canonical != 0, false, {}, {}};
    if (!c.run()) problems->push_back(label + " [" + m.name + "]: " + c.why + "\n" + out);
  }
  std::string json;
  // JSON is checked only for single-document streams, and only if the serializer accepts the tree.
  if (et::serialize_json(doc, 0, &json) && d->root_count == 1) {
    Tree t = read_with_fyaml(json);
    Check c{d, t, true, true, {}, {}};
    if (!c.run()) problems->push_back(label + " [json]: " + c.why + "\n" + json);
  }
}

std::string report(const std::vector<std::string> &problems) {
  std::string s;
  for (size_t i = 0; i < problems.size() && i < 12; i++) s += problems[i] + "\n\n";
  return s;
}

// The check is not vacuous: texts that differ from the document in one
// respect each are reported.
TEST(IndependentReader, SeesDifferences) {
  NEED_FYAML();
  // `''` against nothing differs in type alone: both texts are empty, but one is a str and the
  // other null.
  const struct {
    const char *source, *other;
  } kCases[] = {
      {"a: 1\n", "a: 2\n"},
      {"a: 1\n", "a: '1'\n"},
      {"a: 1\n", "a: !!str 1\n"},
      {"a: ''\n", "a:\n"},
      {"- &x a\n- *x\n", "- &x a\n- &y a\n- *x\n"},
      {"- &x a\n- &y b\n- *x\n", "- &x a\n- &y b\n- *y\n"},
      {"&a a: b\n", "&b a: b\n"},
      {"!t a\n", "!u a\n"},
      {"[a, b]\n", "[a]\n"},
      {"[a, b]\n", "{a: b}\n"},
      {"a: b\n", "a: b\n---\nc\n"},
  };
  for (const auto &c : kCases) {
    auto src = et::parse(c.source);
    ASSERT_NE(src->doc, nullptr) << c.source;
    Tree t = read_with_fyaml(c.other);
    // The source read against itself must pass, so the failure below comes from the other text.
    // Brace initialization of the aggregate extends the life of the temporary Tree to that of
    // `same`.
    Check same{tdr_doc_dom(src->doc), read_with_fyaml(c.source), false, false, {}, {}};
    EXPECT_TRUE(same.run()) << c.source << ": " << same.why;
    Check differ{tdr_doc_dom(src->doc), t, false, false, {}, {}};
    EXPECT_FALSE(differ.run()) << c.source << " read as the same data as " << c.other;
  }
}

TEST(IndependentReader, YamlTestSuite) {
  NEED_FYAML();
  auto cases = et::suite_cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found under " << et::kSuite;
  std::vector<std::string> problems;
  for (const auto &c : cases) {
    auto src = et::parse(et::read_file(c.dir / "in.yaml"));
    if (src->doc) check_all_modes(c.id, src->doc, src->text.size(), &problems);
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report(problems);
}

TEST(IndependentReader, RandomTrees) {
  NEED_FYAML();
  long iterations = 1000;
  // Each tree is written and read in several modes, so the shared count is divided: 3000 gives
  // 1000 seeds.
  if (const char *env = std::getenv("TDR_TEST_ITERATIONS")) iterations = std::atol(env) / 3;
  std::vector<std::string> problems;
  for (long seed = 1; seed <= iterations && problems.size() < 5; seed++) {
    // `true` makes the generator leave out valid YAML that libfyaml misreads, which would show up
    // here as false problems.
    et::Generator g(static_cast<uint64_t>(seed), true);
    tandrel_document *doc = g.document();
    check_all_modes("seed " + std::to_string(seed), doc, 0, &problems);
    tandrel_document_free(doc);
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report(problems);
}

TEST(IndependentReader, BenchYamlFiles) {
  NEED_FYAML();
  auto files = et::bench_yaml_files();
  if (files.empty()) GTEST_SKIP() << "benchmark YAML files not found under " << et::kBenchYaml;
  std::vector<std::string> problems;
  for (const auto &path : files) {
    bool compat = false;
    auto src = et::parse_bench(path, &compat);
    // `compat` need not be passed on: Check resolves plain scalars under the schema stored in the
    // document.
    if (src->doc)
      check_all_modes(et::fs::relative(path, et::kBenchYaml).string(), src->doc,
                      src->text.size(), &problems);
  }
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems:\n" << report(problems);
}

#else

TEST(IndependentReader, Available) {
  GTEST_SKIP() << "libfyaml.h not found: install the Debian package libfyaml-dev to check "
                  "the output with an independent reader";
}

#endif

} // namespace
