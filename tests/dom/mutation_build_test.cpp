// tandrel_document_build: operation tables and what they build or why they
// are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dom/mutation.h"
#include "emit/emit_test_util.h"

namespace {

using std::string;

// Typed uint8_t so that the names can stand in Op's braces without a narrowing conversion.
constexpr uint8_t S = TANDREL_BUILD_SCALAR, SEQ = TANDREL_BUILD_SEQUENCE,
                  MAP = TANDREL_BUILD_MAPPING, END = TANDREL_BUILD_END,
                  TAG = TANDREL_BUILD_TAG;

// An op whose text is `word`, found in `data` (0, 0 for ops without text).
struct Op {
  uint8_t type;
  const char *word = nullptr;
  // The default lets rows for opening, closing and tag ops give only a type and perhaps a word; a
  // row names a style only where the style matters.
  uint8_t style = TANDREL_STYLE_PLAIN;
};

// Offsets come from the first occurrence of each word, so every word must occur in `data`, and a
// repeated word always maps to the same range. In the table's data "k" becomes offset 0, length 1,
// "12" becomes offset 4, length 2, and "k v" covers the first three bytes, space included.
std::vector<tandrel_build_op> ops_of(const std::vector<Op> &ops, const string &data) {
  std::vector<tandrel_build_op> out;
  for (const Op &o : ops) {
    tandrel_build_op b{o.type, o.style, 0, 0};
    if (o.word) {
      size_t at = data.find(o.word);
      b.offset = static_cast<uint32_t>(at);
      b.length = static_cast<uint32_t>(strlen(o.word));
    }
    out.push_back(b);
  }
  return out;
}

// A failed serialization yields "<null>", so a comparison fails with readable text instead of
// building a string from a null pointer.
string yaml_of(tandrel_document *doc) {
  uint64_t n = 0;
  char *out = tandrel_serialize(doc, &n);
  string r = out ? string(out, n) : "<null>";
  tandrel_free(out);
  return r;
}

// A TAG op applies to the node opened or added just before it, so the table puts it right after
// that op; once children have followed, it is refused. Mapping children alternate between key and
// value, so k, v, x before END leaves x as a key without a value.
TEST(DocumentBuild, Table) {
  const string data = "k v 12 x y !t tag:yaml.org,2002:str \xff";
  struct Row {
    const char *what;
    std::vector<Op> ops;
    // 0 when the table builds, 1 when its content is refused.
    int want;
    // Compared only when `want` is 0; refused rows leave it empty.
    const char *yaml; // the document's text after the build
  } rows[] = {
      {"mapping", {{MAP}, {S, "k"}, {S, "v"}, {END}}, 0, "k: v\n"},
      {"scalar root", {{S, "12"}}, 0, "12\n"},
      {"tagged scalar root",
       {{S, "12"}, {TAG, "tag:yaml.org,2002:str"}},
       0,
       "!<tag:yaml.org,2002:str> 12\n"},
      {"tagged collection",
       {{SEQ}, {TAG, "!t"}, {S, "x", TANDREL_STYLE_DOUBLE_QUOTED}, {END}},
       0,
       "!<!t>\n- \"x\"\n"},
      {"nested",
       {{MAP}, {S, "k"}, {SEQ}, {S, "x"}, {MAP}, {S, "y"}, {S, "12"}, {END}, {END}, {END}},
       0,
       "k:\n- x\n- y: 12\n"},
      {"collection key", {{MAP}, {SEQ}, {S, "x"}, {END}, {S, "v"}, {END}}, 0, "? [x]\n: v\n"},
      {"trailing scalar", {{MAP}, {S, "k"}, {S, "v"}, {END}, {S, "x"}}, 1, ""},
      {"trailing tag after children", {{SEQ}, {S, "x"}, {END}, {TAG, "!t"}}, 1, ""},
      {"second tag on the root", {{S, "x"}, {TAG, "!t"}, {TAG, "!t"}}, 1, ""},
      {"dropped pending key", {{MAP}, {S, "k"}, {S, "v"}, {S, "x"}, {END}}, 1, ""},
      {"unclosed", {{SEQ}, {S, "x"}}, 1, ""},
      {"end with nothing open", {{END}}, 1, ""},
      {"tag first", {{TAG, "!t"}}, 1, ""},
      {"style 6", {{S, "x", 6}}, 1, ""},
      {"ill-formed UTF-8", {{S, "\xff"}}, 1, ""},
      {"unknown type", {{9}}, 1, ""},
      {"equal keys", {{MAP}, {S, "k"}, {S, "v"}, {S, "k"}, {S, "x"}, {END}}, 1, ""},
      {"tag with a space", {{SEQ}, {TAG, "k v"}, {END}}, 0, "!<k%20v> []\n"},
  };
  for (const Row &r : rows) {
    // A fresh document per row makes the root count exact: one after a build, none after a
    // refusal.
    tandrel_document *doc = tandrel_document_new();
    auto ops = ops_of(r.ops, data);
    EXPECT_EQ(tandrel_document_build(doc, ops.data(), ops.size(), data.data(), data.size()),
              r.want)
        << r.what;
    EXPECT_EQ(tandrel_document_count(doc), r.want == 0 ? 1u : 0u) << r.what;
    if (r.want == 0) {
      EXPECT_EQ(yaml_of(doc), r.yaml) << r.what;
    }
    tandrel_document_free(doc);
  }
}

TEST(DocumentBuild, Arguments) {
  tandrel_document *doc = tandrel_document_new();
  const char data[] = "ab";
  // Fields are type, style, offset and length: this op covers both bytes of "ab".
  tandrel_build_op op{S, 1, 0, 2};
  EXPECT_EQ(tandrel_document_build(nullptr, &op, 1, data, 2), 6);
  EXPECT_EQ(tandrel_document_build(doc, nullptr, 1, data, 2), 6);
  EXPECT_EQ(tandrel_document_build(doc, &op, 1, nullptr, 2), 6);
  // Only one op stands behind the pointer, so this count has to be refused before the ops are
  // read.
  EXPECT_EQ(tandrel_document_build(doc, &op, uint64_t{1} << 60, data, 2), 6);
  // An empty table gets the status of a refused table, not that of a bad argument.
  EXPECT_EQ(tandrel_document_build(doc, &op, 0, data, 2), 1);
  // Text ranges that would wrap in 32 bits, or end past the data.
  op.offset = 0xFFFFFFFFu;
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, which would pass a check against the data size of 2.
  EXPECT_EQ(tandrel_document_build(doc, &op, 1, data, 2), 1);
  op = tandrel_build_op{S, 1, 1, 2};
  // Starts inside the data but ends at 1 + 2 = 3, one byte past it.
  EXPECT_EQ(tandrel_document_build(doc, &op, 1, data, 2), 1);
  op = tandrel_build_op{S, 1, 2, 0};
  EXPECT_EQ(tandrel_document_build(doc, &op, 1, data, 2), 0); // empty text at the end
  op = tandrel_build_op{S, 1, 0, 0};
  // Null data is accepted when its size is 0, unlike the null with size 2 above.
  EXPECT_EQ(tandrel_document_build(doc, &op, 1, nullptr, 0), 0);
  // The two successful builds each added a root to the same document; the refused calls added
  // none.
  EXPECT_EQ(tandrel_document_count(doc), 2u);
  tandrel_document_free(doc);
}

TEST(DocumentBuild, Depth) {
  for (int levels : {1000, 1001}) {
    tandrel_document *doc = tandrel_document_new();
    // `levels` sequences around one scalar, then as many ENDs: 2001 ops at the limit of 1000. One
    // more level gives status 3.
    std::vector<tandrel_build_op> ops(levels, tandrel_build_op{SEQ, 0, 0, 0});
    ops.push_back(tandrel_build_op{S, 1, 0, 1});
    ops.insert(ops.end(), levels, tandrel_build_op{END, 0, 0, 0});
    EXPECT_EQ(tandrel_document_build(doc, ops.data(), ops.size(), "x", 1),
              levels == 1000 ? 0 : 3);
    if (levels == 1000) {
      string y = yaml_of(doc);
      // The deepest accepted tree must also survive serializing and parsing back.
      auto back = et::parse(y);
      ASSERT_NE(back->doc, nullptr) << tandrel_last_error(nullptr, nullptr);
      EXPECT_EQ(et::compare(doc, back->doc, et::Cmp::exact), "");
    }
    tandrel_document_free(doc);
  }
}

// Many pairs: the duplicate check goes through the key index.
TEST(DocumentBuild, ManyKeys) {
  string data;
  std::vector<tandrel_build_op> ops{{MAP, 0, 0, 0}};
  for (int i = 0; i < 50000; i++) {
    string k = std::to_string(i);
    // Key and value share one range, taken before `data` grows: for i = 10 the offset is 10, after
    // the ten single digits, and the length 2. Appending k earlier would shift both.
    ops.push_back({S, 1, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(k.size())});
    ops.push_back({S, 1, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(k.size())});
    data += k;
  }
  ops.push_back({END, 0, 0, 0});
  tandrel_document *doc = tandrel_document_new();
  ASSERT_EQ(tandrel_document_build(doc, ops.data(), ops.size(), data.data(), data.size()), 0);
  tandrel_node *root = tandrel_document_root(doc, 0);
  EXPECT_EQ(tandrel_node_map_count(root), 50000u);
  uint64_t len;
  const char *v = tandrel_node_value(tandrel_node_map_get(root, "4711", 4), &len);
  EXPECT_EQ(string(v, len), "4711");
  tandrel_document_free(doc);
}

} // namespace

namespace {

// Allocation failures: a status, no root added unless the build succeeded,
// and a store whose bookkeeping still holds.
TEST(DocumentBuild, AllocationFailures) {
  string data(3000, 'x');
  for (int i = 0; i < 40; i++) data += std::to_string(1000 + i); // the keys
  std::vector<tandrel_build_op> ops{{MAP, 0, 0, 0}};
  for (uint32_t i = 0; i < 40; i++) {
    // Keys "1000" to "1039" follow the 3000 x's at four bytes each, so key i starts at 3000 + 4 *
    // i. Each value is a sequence holding one 2000-byte scalar.
    ops.push_back({S, 1, 3000 + 4 * i, 4});
    ops.push_back({SEQ, 0, 0, 0});
    ops.push_back({S, 3, 0, 2000});
    ops.push_back({END, 0, 0, 0});
  }
  ops.push_back({END, 0, 0, 0});
  int failures = 0;
  for (uint64_t k = 1; k < 60; k++) {
    tandrel_document *doc = tandrel_document_new();
    // Armed after the document exists and disarmed before the checks, so that the fault can strike
    // only the build.
    tdr_alloc_fault_arm(k, 1);
    int st = tandrel_document_build(doc, ops.data(), ops.size(), data.data(), data.size());
    tdr_alloc_fault_disarm();
    // A build hit by the fault must report 2, out of memory, and not a refusal of the table, which
    // is valid.
    EXPECT_TRUE(st == 0 || st == 2) << k << ": " << st;
    failures += st != 0;
    EXPECT_EQ(tandrel_document_count(doc), st == 0 ? 1u : 0u) << k;
    tdr_dom *s = tdr_doc_dom(doc);
    if (s->attached) {
      EXPECT_EQ(tdr_mut_verify(s), nullptr) << k;
    }
    tandrel_document_free(doc);
  }
  // Guards against a loop that passes because the faults hardly ever reached the build.
  EXPECT_GT(failures, 5);
}

} // namespace
