// Random trees, as mutation and CBOR decoding can make them: block and flow
// collections mixed in any way, scalars of every style holding awkward
// texts (indicators, breaks, control and special characters, texts that
// look like other types), tags and anchors anywhere, aliases, collection and
// alias keys, several documents. Every mode's output must read back as the
// same tree, and, where libfyaml is installed, read the same there too
// (that check lives with the other independent-reader tests, which reuse
// the generator from here through the same seeds).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "emit_test_util.h"

namespace {

using et::Builder;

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

  explicit Generator(uint64_t seed) : rng(seed) {}
  bool chance(int percent) { return static_cast<int>(rng() % 100) < percent; }

  std::string text() {
    static const char *kPieces[] = {
        "a", "b c", " ", ":", ": ", "#", " #", "-", "- ", "?", "\n", "\n\n", "\t", "'", "\"",
        "\\", "1", "0x1F", "1.5", "true", "null", "~", "[", "]", "{", "}", ",", "caf\xc3\xa9",
        "\xc2\x85", "\xe2\x80\xa8", "\xef\xbb\xbf", "\x01", "\x7f", "\r", "---", "...", "%",
        "&x", "*y", "!", "|", ">", "@", "`", "<<", "=", "\xc2\x80"};
    std::string t;
    int n = static_cast<int>(rng() % 5);
    for (int i = 0; i < n; i++) t += kPieces[rng() % std::size(kPieces)];
    return t;
  }
  std::string tag() {
    static const char *kTags[] = {"!t", "!a!b", "!a,b[]", "tag:x y>", "tag:yaml.org,2002:str",
                                  "!", "tag:yaml.org,2002:int", "!caf\xc3\xa9%"};
    return kTags[rng() % std::size(kTags)];
  }
  std::string anchor() {
    static const char *kNames[] = {"a", "b", "x1", "a:", "long-anchor-name"};
    return kNames[rng() % std::size(kNames)];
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

TEST(RandomTrees, EveryModeReadsBack) {
  long iterations = 3000;
  if (const char *env = std::getenv("TDR_TEST_ITERATIONS")) iterations = std::atol(env);
  std::vector<std::string> problems;
  for (long seed = 1; seed <= iterations && problems.size() < 5; seed++) {
    Generator g(static_cast<uint64_t>(seed));
    tandrel_document *doc = g.document();
    for (const et::Mode &m : et::kModes) {
      const tandrel_serialize_options o = et::options(m);
      std::string out;
      if (!et::serialize(doc, &o, &out)) {
        problems.push_back("seed " + std::to_string(seed) + " [" + m.name + "]: failed");
        continue;
      }
      auto back = et::parse(out);
      std::string d = back->doc ? et::compare(doc, back->doc, m.canonical ? et::Cmp::data
                                                                           : et::Cmp::exact)
                                : std::string("does not parse: ") +
                                      tandrel_last_error(nullptr, nullptr);
      if (!d.empty())
        problems.push_back("seed " + std::to_string(seed) + " [" + m.name + "]: " + d + "\n" +
                           out);
    }
    if (tdr_doc_dom(doc)->root_count == 1) {
      std::string json;
      if (!et::serialize_json(doc, 0, &json)) {
        problems.push_back("seed " + std::to_string(seed) + " [json]: failed");
      } else {
        auto back = et::parse(json);
        std::string d = back->doc ? et::compare(doc, back->doc, et::Cmp::json) : "does not parse";
        if (!d.empty())
          problems.push_back("seed " + std::to_string(seed) + " [json]: " + d + "\n" + json);
      }
    }
    tandrel_document_free(doc);
  }
  std::string msg;
  for (const std::string &p : problems) msg += p + "\n\n";
  EXPECT_TRUE(problems.empty()) << msg;
}

} // namespace
