// tandrel_parse_json under every choice of the structural index this CPU
// can run (none, the portable kernel, the vector kernel): the same status,
// the same message and, when it accepts, the same store, record for record
// and byte for byte, over the test data (whole, cut, damaged, with TABs
// between tokens, padded to take the index) and over texts that put
// escapes at every offset around the index's 64-byte blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "json/json_corpus.h"
#include "json/json_tape.h"
#include "load/json_document.h"
#include "tandrel.h"
#include "text/text_ops.h"

namespace {

// The index choices of this CPU, as tdr_json_index_cached takes them: 1
// none (the byte walks), 3 the portable kernel, 2 the vector kernel.
std::vector<int> index_levels() {
  std::vector<int> out = {1, 3};
  if (tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw))) out.push_back(2);
  return out;
}

// The first difference between two stores (records, links, texts and
// where the texts lie), or "" when they are the same.
std::string store_difference(const tdr_dom *a, const tdr_dom *b) {
  if (a->node_count != b->node_count) return "node counts differ";
  if (a->root_count != b->root_count) return "root counts differ";
  for (uint32_t r = 0; r < a->root_count; r++)
    if (a->roots[r] != b->roots[r]) return "roots differ";
  for (uint32_t i = 0; i < a->node_count; i++) {
    const tdr_dom_node &x = a->nodes[i], &y = b->nodes[i];
    const bool same =
        x.flags == y.flags && x.tag_id == y.tag_id && x.first_child == y.first_child &&
        x.last_child == y.last_child && x.next_sibling == y.next_sibling &&
        x.child_count == y.child_count && x.alias_target == y.alias_target &&
        x.value.pos == y.value.pos && x.value.len == y.value.len &&
        std::memcmp(dom_str_ptr(a, x.value), dom_str_ptr(b, y.value), x.value.len) == 0 &&
        x.tag.len == y.tag.len && x.anchor.len == y.anchor.len;
    if (!same) return "node " + std::to_string(i) + " differs";
  }
  return "";
}

struct Outcome {
  int status = -1;
  int road = -1;
  std::string message;
  tandrel_document *doc = nullptr;
};

Outcome parse(const std::string &text) {
  Outcome o;
  o.doc = json_parse_document(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                              &o.status, &o.road);
  if (!o.doc) o.message = tandrel_last_error(nullptr, nullptr);
  return o;
}

struct Tally {
  uint64_t compared = 0;
  uint64_t by_index = 0; // taped under the index where the byte walks would not
};

// The text under every index choice against the first (no index).
void compare_levels(const std::string &text, Tally *tally) {
  const int saved = tdr_json_index_cached.load();
  std::vector<Outcome> got;
  for (const int level : index_levels()) {
    tdr_json_index_cached.store(level);
    got.push_back(parse(text));
  }
  tdr_json_index_cached.store(saved);
  const Outcome &base = got[0];
  for (size_t k = 1; k < got.size(); k++) {
    const Outcome &o = got[k];
    EXPECT_EQ(o.status, base.status) << "choice " << k << ": " << text.substr(0, 120);
    EXPECT_EQ(o.message, base.message) << "choice " << k << ": " << text.substr(0, 120);
    ASSERT_EQ(o.doc == nullptr, base.doc == nullptr) << text.substr(0, 120);
    if (!o.doc) continue;
    // The index takes TABs between tokens, which send the byte walk of the
    // document to the validating road: a tape there, a store here.
    if (base.road == TDR_JSON_ROAD_TAPE) {
      EXPECT_EQ(o.road, TDR_JSON_ROAD_TAPE);
    }
    if (o.road == TDR_JSON_ROAD_TAPE && base.road != TDR_JSON_ROAD_TAPE) tally->by_index++;
    const tdr_dom *x = tdr_doc_dom(base.doc), *y = tdr_doc_dom(o.doc);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(store_difference(x, y), "") << "choice " << k << ": " << text.substr(0, 120);
  }
  for (Outcome &o : got) tandrel_document_free(o.doc);
  tally->compared++;
}

// Whole, cut and damaged at a spread of places, TABs after every line
// break (never inside a string), and each also after a run of blanks that
// brings even the shortest to the index's minimum.
std::vector<std::string> variants(const std::string &orig) {
  std::vector<std::string> out = {orig};
  std::string tabbed;
  for (const char c : orig) {
    tabbed += c;
    if (c == '\n') tabbed += '\t';
  }
  if (tabbed != orig) out.push_back(tabbed);
  const size_t step = orig.size() > 64 ? orig.size() / 5 : 1;
  for (size_t at = 1; at + 1 < orig.size(); at += step) {
    out.push_back(orig.substr(0, at));
    std::string flip = orig;
    flip[at] ^= 0x20;
    out.push_back(flip);
    std::string slash = orig;
    slash[at] = '\\';
    out.push_back(slash);
  }
  const size_t n = out.size();
  for (size_t i = 0; i < n; i++) out.push_back(std::string(TDR_TAPE_INDEX_MIN, ' ') + out[i]);
  return out;
}

TEST(JsonTapeDocumentIndex, EveryIndexChoiceGivesTheSameDocumentOnTheTestData) {
  using namespace jdoc_corpus;
  std::vector<std::string> texts;
  for (const std::string &dir :
       {suite_dir(), std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_transform",
        bench_dir()})
    for (const std::string &name : json_files(dir))
      texts.push_back(read_file(dir + "/" + name));
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  Tally tally;
  for (const std::string &orig : texts)
    for (const std::string &text : variants(orig)) compare_levels(text, &tally);
  EXPECT_GT(tally.compared, 2000u);
  if (index_levels().size() > 1) {
    EXPECT_GT(tally.by_index, 50u);
  }
}

// Escapes of every kind and length with their backslash at every offset
// around a block edge, in keys and in values, next to high bytes and
// control bytes (a refusal the byte walks must report).
TEST(JsonTapeDocumentIndex, EscapesAcrossBlockEdges) {
  const char *bodies[] = {
      "\\\\",
      "\\\"",
      "\\/\\b\\f\\n\\r\\t",
      "\\u00e9",
      "\\uD83D\\uDE00",
      "\\u20ac\xc3\xa9",
      "a\\\\\\\"b",
      "\\\\\\\\\\\\\\\\",
      "\\uD83D",
      "\\x",
      "\\u12G4",
      "\x01\\n",
      "\xc3\\n",
  };
  const std::string lead = "[\"" + std::string(TDR_TAPE_INDEX_MIN, 'x') + "\",";
  Tally tally;
  for (const char *body : bodies)
    for (size_t pad = 0; pad < 70; pad++) {
      const std::string s = std::string(pad, 'y') + body;
      compare_levels(lead + "\"" + s + "\"," + "{\"" + s + "\":\"" + s + "\"}]", &tally);
      compare_levels(lead + std::string(pad, ' ') + "\"" + body + "\"]", &tally);
    }
  EXPECT_GT(tally.compared, 1500u);
}

} // namespace
