// Property: any sequence of mutations keeps the document a sound tree that
// writes as text reading back the same.
//
// After every step (every 8th once the store has more than 256 nodes),
// tdr_mut_verify holds: child counts and tails are right,
// no node is in two lists, the attached bits match the lists, every depth
// is its parent's + 1, collections nest at most 1000 deep, and there is no
// cycle. A call that reports failure leaves the attached tree as it was.
// Every 64 steps and at the end the stream is written: YAML (and JSON for a
// single document) is written exactly when every alias names an anchor
// written before it in its document, and the YAML reads back to an equal
// tree (texts, resolved tag ids, tags, anchors, aliases, structure; scalar
// styles may change), the JSON to a document.
//
// Input bytes: the first picks the start (a new document, or a parsed one
// with anchors, aliases and a merge key); then each step is one byte
// choosing the operation and the bytes after it its arguments: nodes by
// index into the handles made so far, texts from a table or as a length
// byte and that many raw input bytes (ill-formed UTF-8 must be refused),
// and chains of nested sequences (the first up to 1021 levels, to reach the
// nesting limit; later ones short, so that the checks after every step stay
// cheap).
//
// fuzz-needs: tandrel_node_new_mapping tandrel_node_map_add tandrel_document_build tandrel_node_path
// fuzz-seeds: JSONTestSuite
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dom/document.h"
#include "dom/mutation.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

const char kStart[] = "base: &b {x: 1, y: [a, b]}\n"
                      "list:\n  - 1\n  - *b\n  - {k: v, <<: *b}\n"
                      "\"q\": 'text'\n";

struct Input {
  const uint8_t *p;
  size_t n, at = 0;
  bool more() const { return at < n; }
  uint8_t byte() { return at < n ? p[at++] : 0; }
};

struct Run {
  Input in;
  tandrel_document *doc;
  std::vector<tandrel_node *> nodes;
  int chains = 0; // chains made so far: the first may be long

  tandrel_node *node() {
    if (nodes.empty()) return nullptr;
    return nodes[in.byte() % nodes.size()];
  }
  tandrel_node *of_kind(int kind) {
    for (int i = 0; i < 4; i++) {
      tandrel_node *n = node();
      if (n && tandrel_node_kind(n) == kind) return n;
    }
    return nullptr;
  }
  std::string text() {
    static const char *const kTexts[] = {
        "",      "a",      "k",        "12",       "1.5",          "true", "null",
        "~",     "<<",     "a b",      "x: y",     "- z",          "#c",   "multi\nline\n",
        " lead", "trail ", "[x]",      "{y}",      "*s",           "&a",   "!t",
        "'q",    "\"q",    "\x01\x7f", "\xc2\x85", "\xe2\x80\xa8", "---",  "? q"};
    uint8_t b = in.byte();
    if (b < 200) return kTexts[b % (sizeof kTexts / sizeof kTexts[0])];
    size_t len = in.byte() % 32;
    std::string t;
    while (len-- && in.more()) t += static_cast<char>(in.byte());
    return t;
  }
  void keep(tandrel_node *n) {
    if (n) nodes.push_back(n);
  }

  // One operation; its status, or -1 when it made (or did not make) a node.
  int step() {
    const uint8_t op = in.byte() % 18;
    switch (op) {
    case 0:
    case 1: {
      std::string t = text();
      keep(tandrel_node_new_scalar(doc, t.data(), t.size(), in.byte() % 7));
      return -1;
    }
    case 2: keep(tandrel_node_new_mapping(doc)); return -1;
    case 3: keep(tandrel_node_new_sequence(doc)); return -1;
    case 4: {
      tandrel_node *target = node();
      std::string name = text();
      if (target)
        keep(tandrel_node_new_alias(doc, target, name.data(),
                                    static_cast<uint32_t>(name.size())));
      return -1;
    }
    case 5:
    case 6: {
      std::string k = text();
      return tandrel_node_map_add(of_kind(TANDREL_NODE_MAPPING), k.data(), k.size(), node());
    }
    case 7: {
      std::string k = text();
      return tandrel_node_map_set(of_kind(TANDREL_NODE_MAPPING), k.data(), k.size(), node());
    }
    case 8: {
      tandrel_node *m = of_kind(TANDREL_NODE_MAPPING), *k = node();
      return tandrel_node_map_add_node(m, k, node());
    }
    case 9: {
      std::string k = text();
      return tandrel_node_map_del(of_kind(TANDREL_NODE_MAPPING), k.data(), k.size());
    }
    case 10:
    case 11: {
      tandrel_node *s = of_kind(TANDREL_NODE_SEQUENCE);
      return tandrel_node_seq_add(s, node());
    }
    case 12: {
      tandrel_node *s = of_kind(TANDREL_NODE_SEQUENCE);
      uint32_t i = in.byte() % (tandrel_node_seq_count(s) + 1);
      return tandrel_node_seq_set(s, i, node());
    }
    case 13: {
      tandrel_node *s = of_kind(TANDREL_NODE_SEQUENCE);
      return tandrel_node_seq_del(s, in.byte() % (tandrel_node_seq_count(s) + 1));
    }
    case 14: {
      tandrel_node *n = node();
      std::string a = text();
      return tandrel_node_set_anchor(n, a.data(), static_cast<uint32_t>(a.size()));
    }
    case 15: {
      // Tags on collections only: a scalar keeps its tag id whatever its
      // tag, so a tagged scalar would read back with another id.
      tandrel_node *n = node();
      if (tandrel_node_kind(n) != TANDREL_NODE_SEQUENCE &&
          tandrel_node_kind(n) != TANDREL_NODE_MAPPING)
        return -1;
      std::string t = text();
      return tandrel_node_set_tag(n, t.data(), static_cast<uint32_t>(t.size()));
    }
    case 16: {
      // A chain of nested sequences, bottom-up, then a node under its
      // lowest level.
      int levels = 1 + in.byte() * (chains++ < 1 ? 4 : 0);
      tandrel_node *low = tandrel_node_new_sequence(doc), *top = low;
      for (int i = 1; top && i < levels; i++) {
        tandrel_node *up = tandrel_node_new_sequence(doc);
        if (!up || tandrel_node_seq_add(up, top) != 0) break;
        top = up;
      }
      keep(top);
      keep(low);
      return -1;
    }
    default: return tandrel_document_set_root(doc, node());
    }
  }
};

// A fingerprint of the attached tree: every node reached from the roots,
// in order, with its fields. No handles are made (they live as long as the
// document), so it can run after every step.
uint64_t fingerprint(const tdr_dom *s) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  std::vector<uint32_t> todo;
  for (uint32_t r = 0; r < s->root_count; r++) {
    todo.push_back(s->roots[r]);
    while (!todo.empty()) {
      const uint32_t n = todo.back();
      todo.pop_back();
      const tdr_dom_node &x = s->nodes[n];
      mix(n);
      mix(x.flags | uint64_t{x.tag_id} << 8 | uint64_t{x.child_count} << 16);
      mix(x.value.pos | uint64_t{x.value.len} << 32);
      mix(x.tag.pos | uint64_t{x.tag.len} << 32);
      mix(x.anchor.pos | uint64_t{x.anchor.len} << 32);
      mix(x.alias_target);
      const size_t mark = todo.size();
      for (uint32_t c = x.first_child; c != TDR_NONE && c < s->node_count;
           c = s->nodes[c].next_sibling)
        todo.push_back(c);
      std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(mark), todo.end());
    }
  }
  return h;
}

// The attached tree as text (styles left out).
std::string dump(tandrel_document *doc) {
  fz::DumpOptions o;
  o.styles = false;
  o.tag_ids = true;
  o.null_texts = false;
  bool complete = true;
  std::string d = fz::tree_dump(doc, &complete, o);
  return complete ? d : std::string("<incomplete>");
}

void check_output(tandrel_document *doc) {
  const tdr_dom *s = tdr_doc_dom(doc);
  const bool aliases_ok = tdr_mut_aliases_ok(s, nullptr);
  uint64_t n = 0;
  char *y = tandrel_serialize(doc, &n);
  FUZZ_CHECK((y != nullptr) == aliases_ok, "YAML written: %d, aliases sound: %d", y != nullptr,
             aliases_ok);
  if (!y) return;
  const std::string text(y, n);
  tandrel_free(y);
  int status = 0;
  tandrel_document *back = tandrel_parse(text.data(), text.size(), &status);
  FUZZ_CHECK(back || (s->root_count == 0 && status == 0), "YAML does not parse (%d: %s):\n%s",
             status, tandrel_last_error(nullptr, nullptr), text.c_str());
  if (back) {
    const std::string a = dump(doc), b = dump(back);
    FUZZ_CHECK(a == b, "YAML reads back differently:\n%s\n--- wrote\n%s\n--- read\n%s",
               a.c_str(), text.c_str(), b.c_str());
  }
  tandrel_document_free(back);
  if (s->root_count == 1) {
    char *j = tandrel_serialize_json(doc, &n);
    FUZZ_CHECK(j != nullptr, "JSON not written");
    tandrel_document *jb = tandrel_parse(j, n, &status);
    FUZZ_CHECK(jb != nullptr, "JSON does not parse (%s):\n%s",
               tandrel_last_error(nullptr, nullptr), j);
    tandrel_document_free(jb);
    tandrel_free(j);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  Run r{Input{data, size}, nullptr, {}};
  const bool parsed = r.in.byte() & 1;
  r.doc = parsed ? tandrel_parse(kStart, sizeof kStart - 1, nullptr) : tandrel_document_new();
  if (!r.doc) return 0;
  if (parsed) {
    // Every node of the parsed tree, to mutate builder-placed nodes too.
    std::vector<tandrel_node *> todo{tandrel_document_root(r.doc, 0)};
    while (!todo.empty()) {
      tandrel_node *n = todo.back();
      todo.pop_back();
      if (!n) continue;
      r.nodes.push_back(n);
      std::vector<tandrel_node *> kids(tandrel_node_children(n, nullptr, 0));
      tandrel_node_children(n, kids.data(), kids.size());
      todo.insert(todo.end(), kids.begin(), kids.end());
    }
  }
  tdr_dom *s = tdr_doc_dom(r.doc);
  FUZZ_CHECK(s && tdr_mut_book(s) == 0, "no bookkeeping");
  for (int i = 0; r.in.more() && i < 1024; i++) {
    // Every step while the store is small; every 8th in a large one (the
    // checks walk every node, which would dominate the run).
    const bool full = s->node_count <= 256 || i % 8 == 7;
    const uint64_t before = full ? fingerprint(s) : 0;
    const int st = r.step();
    if (!full) continue;
    const char *why = tdr_mut_verify(s);
    FUZZ_CHECK(why == nullptr, "step %d: %s", i, why);
    FUZZ_CHECK(st <= 0 || fingerprint(s) == before,
               "step %d failed with %d but changed the tree", i, st);
    if (i % 64 == 63) check_output(r.doc);
  }
  check_output(r.doc);
  // Paths over whatever was built end cleanly.
  if (tandrel_node *root = tandrel_document_root(r.doc, 0)) {
    uint64_t at;
    tandrel_node_path(root, "list[2].x", 9, &at);
    tandrel_node_path(root, "\"q\".a[0]", 8, &at);
  }
  tandrel_document_free(r.doc);
  return 0;
}
