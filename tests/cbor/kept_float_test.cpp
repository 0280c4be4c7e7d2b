// Decoded floats keep their double beside their text: tandrel_node_float
// returns it without reading the text, and it must be exactly the double
// the text reads back as, on the shared benchmark data (each JSON file
// encoded to CBOR by the library) and on a table of edge values in every
// CBOR float width.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cbor_test_util.h"
#include "dom/dom_store.h"
#include "dom/node_handle.h"
#include "support/read_file.h"
#include "tandrel.h"

namespace {

namespace fs = std::filesystem;

struct tally {
  uint64_t floats = 0, kept = 0;
  std::string first_bad;
};

// Every float below `node`: the kept double against the text's own value.
void check_floats(const tandrel_node *node, tally *t, int depth = 0) {
  const int kind = tandrel_node_kind(node);
  if (kind == TANDREL_NODE_SEQUENCE || kind == TANDREL_NODE_MAPPING) {
    const uint64_t n = tandrel_node_children(node, nullptr, 0);
    std::vector<tandrel_node *> kids(n);
    tandrel_node_children(node, kids.data(), n);
    for (tandrel_node *k : kids)
      if (depth < 1100) check_floats(k, t, depth + 1);
    return;
  }
  if (kind != TANDREL_NODE_SCALAR || tandrel_node_tag_id(node) != TANDREL_TAG_FLOAT) return;
  t->floats++;
  uint64_t len = 0;
  const char *text = tandrel_node_value(node, &len);
  const std::string s(text, len);
  const tdr_dom *store = dom_handle_store(node);
  const bool kept = (store->nodes[node->index].flags & TDR_NF_KEPT_F64) != 0;
  t->kept += kept;
  double got = 0, want = 0;
  const bool special = s == ".nan" || s == ".inf" || s == "-.inf";
  bool ok = tandrel_node_float(node, &got) == 0 && kept != special;
  if (ok && special) {
    ok = s == ".nan" ? std::isnan(got) : got == (s[0] == '-' ? -INFINITY : INFINITY);
  } else if (ok) {
    const auto r = std::from_chars(text, text + len, want);
    ok = r.ec == std::errc() && r.ptr == text + len &&
         std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want);
  }
  if (!ok && t->first_bad.empty()) t->first_bad = s;
}

TEST(CborKeptFloat, BenchmarkDataReadsTheSame) {
  const fs::path dir = fs::path(TANDREL_TESTDATA) / "bench" / "json";
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) GTEST_SKIP() << "no benchmark data under " << dir;
  uint64_t total = 0;
  for (const auto &e : fs::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".json") continue;
    const std::string json = tdr_test::read_file(e.path());
    int status = -1;
    tandrel_document *src = tandrel_parse_json(json.data(), json.size(), &status);
    ASSERT_NE(src, nullptr) << e.path();
    uint64_t n = 0;
    uint8_t *cbor = tandrel_cbor_encode(src, 0, &n);
    ASSERT_NE(cbor, nullptr) << e.path();
    tandrel_document *doc = tandrel_cbor_decode(cbor, n, 0, &status);
    ASSERT_NE(doc, nullptr) << e.path();
    tally t;
    check_floats(tandrel_document_root(doc, 0), &t);
    EXPECT_EQ(t.first_bad, "") << e.path();
    EXPECT_EQ(t.kept, t.floats) << e.path();
    total += t.floats;
    tandrel_document_free(doc);
    tandrel_free(cbor);
    tandrel_document_free(src);
  }
  EXPECT_GT(total, 100000u) << "canada.json alone has more floats";
}

TEST(CborKeptFloat, EdgeValuesInEveryWidth) {
  // An array of half, single and double floats: zeros, subnormals, the
  // extremes, values at the text's notation switch, and the non-finite
  // ones (which keep no double).
  const std::string hex = "90"
                          "f90000"
                          "f98000"
                          "f90001"
                          "f97bff"
                          "f97e00"
                          "f9fc00"
                          "fa00000001"
                          "fa7f7fffff"
                          "fa3dcccccd"
                          "fb0000000000000001"
                          "fb000fffffffffffff"
                          "fb7fefffffffffffff"
                          "fb4340000000000000"
                          "fb3f1a36e2eb1c432d"
                          "fbc3dfffffffffffff"
                          "fb7ff0000000000000";
  const std::vector<uint8_t> in = cbortest::from_hex(hex);
  tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, nullptr);
  ASSERT_NE(doc, nullptr);
  tally t;
  check_floats(tandrel_document_root(doc, 0), &t);
  EXPECT_EQ(t.first_bad, "");
  EXPECT_EQ(t.floats, 16u);
  EXPECT_EQ(t.kept, 13u);
  double neg_zero = 1;
  ASSERT_EQ(tandrel_node_float(tandrel_node_seq_at(tandrel_document_root(doc, 0), 1),
                               &neg_zero),
            0);
  EXPECT_TRUE(neg_zero == 0 && std::signbit(neg_zero));
  tandrel_document_free(doc);
}

} // namespace
