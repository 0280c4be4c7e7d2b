// Plan compilation and result blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plan/plan.h"
#include "tandrel.h"

namespace {

// The expected status also fixes the expected return value: 0 goes with a plan, any other number
// with a null pointer.
struct CompileCase {
  const char *descriptor;
  int status;
};

// Descriptor text -> status: the shape rules, including the explicit ones
// (duplicates, empty path, names that are not strings).
TEST(PlanCompile, ValidityTable) {
  const CompileCase cases[] = {
      {R"({"kind":"seq","children":[{"name":"id","kind":"int"}]})", 0},
      {R"({"children":[{"kind":"str","name":"id"}],"kind":"map"})", 0},
      {R"({"kind":"seq","path":"","children":[{"name":"id","kind":"int"}]})", 0},
      {R"({"kind":"seq","path":["a","b"],"children":[{"name":"id","kind":"bool"},{"name":"x","kind":"float"}]})",
       0},
      {R"({"kind":"seq","path":"data","children":[{"name":"caf\u00e9","kind":"str"}]})", 0},
      // invalid shapes
      {R"({"kind":"list","children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"text"}]})", 6},
      {R"({"kind":"seq","children":[{"kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id"}]})", 6},
      {R"({"kind":"seq","limit":3,"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":{"name":"id","kind":"int"}})", 6},
      {R"({"kind":"seq","children":[]})", 6},
      {R"({"kind":"seq"})", 6},
      {R"({"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":3,"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":["a",3],"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":["a",""],"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":[],"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":{"a":1},"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":null,"children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"int","extra":1}]})", 6},
      {R"({"kind":"seq","children":[{"name":5,"kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":null,"kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"INT"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"in"}]})", 6},
      {R"({"kind":"seq","children":["id"]})", 6},
      {R"({"kind":5,"children":[{"name":"id","kind":"int"}]})", 6},
      // duplicates
      {R"({"kind":"seq","kind":"map","children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","path":"a","path":"b","children":[{"name":"id","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"int"}],"children":[{"name":"x","kind":"int"}]})",
       6},
      {R"({"kind":"seq","children":[{"name":"id","name":"x","kind":"int"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"int","kind":"str"}]})", 6},
      {R"({"kind":"seq","children":[{"name":"id","kind":"int"},{"name":"id","kind":"str"}]})",
       6},
      // not a mapping, not JSON
      {R"(["kind","seq"])", 6},
      {R"("seq")", 6},
      {R"({"kind":"seq",)", 1},
      {"", 1},
      {"{\"kind\":\"s\xff\"}", 4},
  };
  for (const CompileCase &c : cases) {
    // Starting at -1 proves that success writes 0. This differs from tandrel_parse, which leaves
    // the status untouched when it returns a document.
    int status = -1;
    tandrel_plan *p = tandrel_plan_compile(c.descriptor, std::strlen(c.descriptor), &status);
    EXPECT_EQ(status, c.status) << c.descriptor;
    EXPECT_EQ(p != nullptr, c.status == 0) << c.descriptor;
    // Runs for refused descriptors too, where p is null.
    tandrel_plan_free(p);
  }
  // A null descriptor with a nonzero length is an argument error. With length 0 it still gives no
  // plan, and the null status pointer must be tolerated on that failure.
  int status = -1;
  EXPECT_EQ(tandrel_plan_compile(nullptr, 3, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_plan_compile(nullptr, 0, nullptr), nullptr);
}

TEST(PlanCompile, PathAndColumns) {
  const std::string d =
      R"({"kind":"seq","path":["data","items"],"children":[{"name":"id","kind":"int"},{"name":"caf\u00e9","kind":"str"}]})";
  tandrel_plan *p = tandrel_plan_compile(d.data(), d.size(), nullptr);
  ASSERT_NE(p, nullptr);
  // Path segments are stored back to back with no separator, so only the offsets and lengths tell
  // them apart: "data" is bytes 0 to 3, "items" starts at 4 and runs for 5, and together they make
  // the 9 bytes "dataitems".
  ASSERT_EQ(p->path_count, 2u);
  EXPECT_EQ(p->path_offs[0], 0u);
  EXPECT_EQ(p->path_lens[0], 4u);
  EXPECT_EQ(p->path_offs[1], 4u);
  EXPECT_EQ(p->path_lens[1], 5u);
  EXPECT_EQ(std::string(p->path_bytes, p->path_bytes_len), "dataitems");
  EXPECT_EQ(tandrel_plan_column_count(p), 2u);
  uint64_t len = 0;
  // The JSON escape has been decoded to two UTF-8 bytes, so the length is 3 + 2 = 5 bytes for four
  // characters. The string comparison also needs the name to end in a NUL, which the length leaves
  // out.
  EXPECT_STREQ(tandrel_plan_column_name(p, 1, &len), "caf\xc3\xa9");
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(p->columns[0].kind, uint32_t(TANDREL_COLUMN_INT));
  // Lengths count bytes: "items" and the second column name both take 5.
  EXPECT_EQ(p->max_key_len, 5u);
  // Index 2 is one past the last column. The length still holds 5 from the call above, so reading
  // 0 shows that a failed lookup clears it.
  EXPECT_EQ(tandrel_plan_column_name(p, 2, &len), nullptr);
  EXPECT_EQ(len, 0u);
  tandrel_plan_free(p);

  const std::string one =
      R"({"kind":"map","path":"rows","children":[{"name":"a","kind":"bool"}]})";
  p = tandrel_plan_compile(one.data(), one.size(), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->path_count, 1u);
  // Built without a length, unlike the check above, so this relies on a NUL after the path bytes.
  EXPECT_EQ(std::string(p->path_bytes), "rows");
  tandrel_plan_free(p);
  EXPECT_EQ(tandrel_plan_column_count(nullptr), 0u);
  tandrel_plan_free(nullptr);
}

// The order matters: the layout test addresses these columns by position, 0 for int, 1 for str, 2
// for float and 3 for bool.
const plan_column kAllKinds[] = {
    {nullptr, 1, TANDREL_COLUMN_INT},
    {nullptr, 1, TANDREL_COLUMN_STR},
    {nullptr, 1, TANDREL_COLUMN_FLOAT},
    {nullptr, 1, TANDREL_COLUMN_BOOL},
};

// Layout: arrays in the block, aligned, nulls all 1; which array each kind
// and walk uses; out-of-range and null accessors.
TEST(PlanResult, CarvedLayout) {
  for (uint32_t slot : {PLAN_STR_SLOT_TAPE, PLAN_STR_SLOT_DOC}) {
    // Zero rows must still give pointers within the block, not null ones.
    for (uint64_t rows : {0u, 1u, 7u}) {
      int status = 0;
      tandrel_plan_result *r = plan_result_carve(kAllKinds, 4, rows, slot, &status);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(tandrel_plan_result_rows(r), rows);
      const uint8_t *lo = static_cast<const uint8_t *>(r->block);
      // Upper bound of the block: 56 bytes per column, the value slots of each row, and one null
      // byte per column and row. Only the string column's slot varies with the walk. With 7 rows
      // and a 16-byte slot that is 224 + 7 * 40 + 28 = 532 bytes.
      const uint8_t *hi = lo + 4 * 56 + rows * (8 + slot + 8 + 8) + 4 * rows;
      // The end is exclusive, so an empty array may sit exactly at hi.
      auto inside = [&](const void *p, uint64_t bytes) {
        const uint8_t *q = static_cast<const uint8_t *>(p);
        return q >= lo && q + bytes <= hi;
      };
      for (uint64_t c = 0; c < 4; c++) {
        EXPECT_EQ(tandrel_plan_result_kind(r, c), int(kAllKinds[c].kind));
        const uint8_t *nulls = tandrel_plan_result_nulls(r, c);
        ASSERT_TRUE(inside(nulls, rows));
        for (uint64_t i = 0; i < rows; i++) EXPECT_EQ(nulls[i], 1);
      }
      const int64_t *ints = tandrel_plan_result_ints(r, 0);
      EXPECT_TRUE(inside(ints, rows * 8));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(ints) % 8, 0u);
      // Bool columns have no accessor of their own here; their values are read as 8-byte ints.
      EXPECT_TRUE(inside(tandrel_plan_result_ints(r, 3), rows * 8));
      EXPECT_TRUE(inside(tandrel_plan_result_floats(r, 2), rows * 8));
      EXPECT_EQ(reinterpret_cast<uintptr_t>(tandrel_plan_result_floats(r, 2)) % 8, 0u);
      // Asking for a column through an accessor of another kind gives null, not a reinterpreted
      // array.
      EXPECT_EQ(tandrel_plan_result_floats(r, 0), nullptr);
      EXPECT_EQ(tandrel_plan_result_ints(r, 1), nullptr);
      // The slot size chosen at carving decides how strings are held: two 4-byte arrays, offsets
      // and lengths, or one array of 16-byte spans. The accessors of the form not in use return
      // null.
      if (slot == PLAN_STR_SLOT_TAPE) {
        EXPECT_TRUE(inside(tandrel_plan_result_str_offs(r, 1), rows * 4));
        EXPECT_TRUE(inside(tandrel_plan_result_str_lens(r, 1), rows * 4));
        EXPECT_EQ(tandrel_plan_result_strs(r, 1), nullptr);
      } else {
        const tdr_span *strs = tandrel_plan_result_strs(r, 1);
        EXPECT_TRUE(inside(strs, rows * 16));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(strs) % 8, 0u);
        EXPECT_EQ(tandrel_plan_result_str_offs(r, 1), nullptr);
      }
      EXPECT_EQ(tandrel_plan_result_kind(r, 4), -1);
      EXPECT_EQ(tandrel_plan_result_nulls(r, 4), nullptr);
      // The largest index catches a bounds check that adds to or scales the index before
      // comparing, since that could wrap around to a small value.
      EXPECT_EQ(tandrel_plan_result_ints(r, ~uint64_t{0}), nullptr);
      tandrel_plan_result_free(r);
    }
  }
  EXPECT_EQ(tandrel_plan_result_rows(nullptr), 0u);
  EXPECT_EQ(tandrel_plan_result_kind(nullptr, 0), -1);
  EXPECT_EQ(tandrel_plan_result_ints(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_plan_result_floats(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_plan_result_str_offs(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_plan_result_str_lens(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_plan_result_strs(nullptr, 0), nullptr);
  EXPECT_EQ(tandrel_plan_result_nulls(nullptr, 0), nullptr);
  tandrel_plan_result_free(nullptr);
}

// Sizes that do not fit give out of memory before any allocation, also
// when only the sum over columns overflows.
TEST(PlanResult, CarveOverflow) {
  // 2^62 rows of 8 bytes is 2^65, which wraps to 0 in 64 bits, so an unchecked product would look
  // like a tiny request.
  int status = 0;
  EXPECT_EQ(plan_result_carve(kAllKinds, 4, uint64_t{1} << 62, PLAN_STR_SLOT_DOC, &status),
            nullptr);
  EXPECT_EQ(status, TANDREL_ERR_NOMEM);
  // Cleared so that the status left by the first call cannot satisfy the second check.
  status = 0;
  // One column of 9 x rows fits in 64 bits; four of them do not.
  const uint64_t rows = ~uint64_t{0} / 9 / 3;
  // In this form each column takes 8 value bytes and 1 null byte per row. With rows near 2^64 /
  // 27, a column needs about a third of the 64-bit range, so three fit and the fourth carries the
  // sum past it.
  EXPECT_EQ(plan_result_carve(kAllKinds, 4, rows, PLAN_STR_SLOT_TAPE, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_NOMEM);
}

} // namespace
