// Randomly edited JSON against three properties:
//  - the validator reads no byte past the buffer (each text sits in a heap
//    block of exactly its size, so AddressSanitizer sees any over-read);
//  - its verdict on collections equals that of the independent token
//    walker run in its strict setting (string keys only, 255 levels, no
//    TABs) followed by a check that only whitespace remains;
//  - whatever it accepts, the builder builds with exactly the counted
//    nodes, never handing the text to the YAML road.
// TDR_JSON_DOC_ROUNDS sets the number of edited texts (default 20000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dom/document.h"
#include "load/json_document.h"
#include "json/json_walk.h"
#include "tandrel.h"

namespace {

long rounds() {
  const char *v = std::getenv("TDR_JSON_DOC_ROUNDS");
  return v ? std::atol(v) : 20000;
}

// The walker's verdict on a text that starts (after LF, CR and space) with
// a bracket and holds no TAB.
bool walker_accepts(const uint8_t *t, uint64_t len) {
  uint64_t p = 0;
  while (p < len && (t[p] == ' ' || t[p] == '\n' || t[p] == '\r')) p++;
  tdr_json_walker w;
  tdr_json_walk_begin(&w, t, len, p, 255);
  w.string_keys_only = 1;
  tdr_json_token tok;
  int r;
  while ((r = tdr_json_walk_next(&w, &tok)) == 0) {
  }
  if (r != 1) return false;
  for (uint64_t q = w.end + 1; q < len; q++)
    if (t[q] != ' ' && t[q] != '\n' && t[q] != '\r') return false;
  return true;
}

TEST(JsonDocumentRandom, ValidatorWalkerAndBuilderAgree) {
  const std::vector<std::string> seeds = {
      "{\"a\":[1,2.5e-3,true,false,null],\"b\":{\"c\":\"d\\u00e9\\n\"}}",
      "[[[\"x\"]],{},[],-0,{\"k\":{\"k\":{\"k\":[]}}}]",
      "[\"\\ud83d\\ude00\",\"\xC3\xA9\",12345678901234567890,0.1]",
      "{ \"sp\" : [ 1 , 2 ] ,\r\n \"q\" : \"\\\"\" }",
  };
  const char pieces[][8] = {"[",  "]",  "{",    "}",    ",",     ":",    "\"",   "\\",
                            "1",  "-",  "0",    ".",    "e",     "true", "null", " ",
                            "\n", "\t", "\x01", "\xC3", "\"a\"", "u"};
  std::mt19937_64 rng(20240611);
  long accepted = 0, compared = 0;
  const long n = rounds();
  for (long round = 0; round < n; round++) {
    std::string text = seeds[rng() % seeds.size()];
    const int edits = 1 + int(rng() % 3);
    for (int e = 0; e < edits && !text.empty(); e++) {
      const size_t at = rng() % (text.size() + 1);
      const char *piece = pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      switch (rng() % 3) {
      case 0: text.insert(at, piece); break;
      case 1:
        if (at < text.size()) text.erase(at, 1 + rng() % 3);
        break;
      default:
        if (at < text.size()) text.replace(at, 1, piece);
        break;
      }
    }
    const size_t len = text.size();
    auto *buf = static_cast<uint8_t *>(std::malloc(len ? len : 1));
    std::memcpy(buf, text.data(), len);

    uint64_t at = 0;
    tdr_json_counts counts{0, 0};
    const int valid = json_validate_counting(buf, len, &at, &counts);
    if (!valid) {
      EXPECT_LE(at, len) << text;
    }
    size_t first = 0;
    while (first < len && (buf[first] == ' ' || buf[first] == '\n' || buf[first] == '\r'))
      first++;
    if (first < len && (buf[first] == '[' || buf[first] == '{') &&
        std::memchr(buf, '\t', len) == nullptr) {
      EXPECT_EQ(valid, walker_accepts(buf, len) ? 1 : 0) << text;
      compared++;
    }
    if (valid) {
      accepted++;
      int status = -1, road = -1;
      tandrel_document *doc = json_parse_document(buf, len, &status, &road, false);
      if (doc) {
        EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << text;
        EXPECT_EQ(tdr_doc_store_if_built(doc)->node_count, counts.nodes) << text;
      } else {
        EXPECT_EQ(status, TANDREL_ERR_ENCODING) << text; // the only later refusal
      }
      tandrel_document_free(doc);
    }
    std::free(buf);
  }
  // The edits keep a fair share valid and most texts comparable.
  EXPECT_GT(accepted, n / 20);
  EXPECT_GT(compared, n / 2);
}

} // namespace
