// Random trees, as mutation and CBOR decoding can make them: block and flow
// collections mixed in any way, scalars of every style holding awkward
// texts (indicators, breaks, control and special characters, texts that
// look like other types), tags and anchors anywhere, aliases to finished
// nodes, collection and alias keys, one to three documents. The same seed
// gives the same tree.
#ifndef TANDREL_TESTS_EMIT_RANDOM_TREE_H
#define TANDREL_TESTS_EMIT_RANDOM_TREE_H

#include <iterator>
#include <map>
#include <random>
#include <string>

#include "emit_test_util.h"

namespace et {

struct Generator {
  std::mt19937_64 rng;
  Builder b;
  // Anchor name -> the node its latest definition (in document order, at
  // the node's start) is on, and whether that node is finished. Aliases
  // refer to finished nodes only.
  struct Def {
    uint32_t node;
    bool finished;
  };
  std::map<std::string, Def> latest;

  // For the independent reader: leave out what libfyaml 0.7 misreads,
  // valid YAML as it is: anchor names ending in `:` inside flow
  // collections, and two quotes in a row in a single-quoted text ('a''''b'
  // reads as a''' there).
  bool oracle = false;

  explicit Generator(uint64_t seed, bool for_oracle = false) : rng(seed), oracle(for_oracle) {}
  bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }

  std::string text() {
    static const char *kPieces[] = {"a",
                                    "b c",
                                    " ",
                                    ":",
                                    ": ",
                                    "#",
                                    " #",
                                    "-",
                                    "- ",
                                    "?",
                                    "\n",
                                    "\n\n",
                                    "\t",
                                    "'",
                                    "\"",
                                    "\\",
                                    "1",
                                    "0x1F",
                                    "1.5",
                                    "true",
                                    "null",
                                    "~",
                                    "[",
                                    "]",
                                    "{",
                                    "}",
                                    ",",
                                    "caf\xc3\xa9",
                                    "\xc2\x85",
                                    "\xe2\x80\xa8",
                                    "\xef\xbb\xbf",
                                    "\x01",
                                    "\x7f",
                                    "\r",
                                    "---",
                                    "...",
                                    "%",
                                    "&x",
                                    "*y",
                                    "!",
                                    "|",
                                    ">",
                                    "@",
                                    "`",
                                    "<<",
                                    "=",
                                    "\xc2\x80"};
    std::string t;
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; i++) {
      const char *p = kPieces[rng() % std::size(kPieces)];
      if (oracle && *p == '\'' && !t.empty() && t.back() == '\'') continue;
      t += p;
    }
    return t;
  }
  std::string tag() {
    // No verbatim tag holds a comma: this library's reader rejects such a
    // tag in a flow collection before a quoted text holding `]` or `}`
    // (`[!<a,b> "]: c"]`), which is valid YAML. Core-schema tags are
    // covered by the test suite's documents. Non-ASCII tag text (written
    // percent-encoded, %C3%A9) is covered by the tag tests: libfyaml
    // refuses it in a shorthand tag.
    static const char *kTags[] = {"!t",        "!a!b", "!a,b[]",           "tag:x y>",
                                  "tag:x;y=z", "!",    "tag:yaml.org/int", "!%q"};
    return kTags[rng() % std::size(kTags)];
  }
  std::string anchor() {
    static const char *kNames[] = {"a", "b", "x1", "long-anchor-name", "a:"};
    return kNames[rng() % (oracle ? 4 : std::size(kNames))];
  }

  void scalar() {
    std::string t = text();
    uint8_t style = static_cast<uint8_t>(rng() % 6);
    std::string tg = chance(12) ? tag() : "";
    std::string an = chance(12) ? anchor() : "";
    uint8_t id;
    if (!tg.empty())
      id = tdr_tag_id_of(tg.data(), tg.size(), 0);
    else if (style == TANDREL_STYLE_PLAIN)
      // Mostly the text's own type; sometimes a string that only looks like
      // another type (CBOR's keys, mutation).
      id = chance(85) ? tdr_core12_resolve(nullptr, t.data(), t.size()) : TDR_TAG_STR;
    else if (style == TANDREL_STYLE_ANY && t.empty())
      id = chance(50) ? TDR_TAG_NULL : TDR_TAG_STR;
    else
      id = TDR_TAG_STR;
    uint32_t n = b.scalar(t, style, id, tg, an);
    if (!an.empty()) latest[an] = {n, true};
  }

  void node(int depth) {
    const int pick = static_cast<int>(rng() % 100);
    if (pick < 8 && !latest.empty()) {
      auto it = latest.begin();
      std::advance(it, static_cast<long>(rng() % latest.size()));
      if (it->second.finished) {
        b.alias(it->first, it->second.node);
        return;
      }
    }
    if (depth >= 5 || pick < 55) {
      scalar();
      return;
    }
    const bool map = pick < 78;
    std::string tg = chance(10) ? tag() : "";
    std::string an = chance(12) ? anchor() : "";
    uint32_t c = b.open(map ? TDR_NODE_MAPPING : TDR_NODE_SEQUENCE, chance(35), tg, an);
    if (!an.empty()) latest[an] = {c, false};
    const int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; i++) {
      node(map && chance(70) ? 5 : depth + 1); // keys: mostly scalars
      if (map) node(depth + 1);
    }
    b.close();
    // Unless a node inside redefined the name, it now names a finished node.
    if (!an.empty() && latest[an].node == c) latest[an].finished = true;
  }

  tandrel_document *document() {
    const int docs = 1 + static_cast<int>(rng() % 3);
    for (int d = 0; d < docs; d++) {
      latest.clear();
      node(0);
    }
    return b.finish();
  }
};

} // namespace et

#endif
