// Documents: life, lazy materialisation, roots, failure and retry.
#include <gtest/gtest.h>

#include <string>

#include "dom_test_util.h"

namespace {

TEST(Document, NullAndEmptyDocuments) {
  EXPECT_EQ(tandrel_document_count(nullptr), 0u);
  EXPECT_EQ(tandrel_document_root(nullptr, 0), nullptr);
  EXPECT_EQ(tdr_doc_dom(nullptr), nullptr);
  tandrel_document_free(nullptr);

  // A new document has a store from the start, only without roots. A count of 0 and a null root
  // therefore don't tell an empty document from one that has no store; only tdr_doc_dom does.
  tandrel_document *doc = tandrel_document_new();
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(tandrel_document_count(doc), 0u);
  EXPECT_EQ(tandrel_document_root(doc, 0), nullptr);
  EXPECT_NE(tdr_doc_dom(doc), nullptr);
  tandrel_document_free(doc);

  // Neither store nor tape: no store, and nothing is built.
  tandrel_document *bare = tdr_doc_create(&tdr_sys_allocator);
  EXPECT_EQ(tdr_doc_dom(bare), nullptr);
  EXPECT_EQ(tandrel_document_count(bare), 0u);
  tandrel_document_free(bare);
}

// The text holds three documents: a mapping, a sequence and a plain scalar. The counters follow
// one tape from an unread document to its single build and its single release.
TEST(Document, MaterialisesOnceOnFirstUse) {
  DT_NEED_ENGINE();
  std::string text = "a: 1\n--- [x]\n--- third\n";
  dt::TapeCounters n;
  tandrel_document *doc = dt::lazy_doc(text, &n);
  EXPECT_EQ(n.builds, 0); // nothing is built by making the document
  // This query only looks. If it started a build, it would have a store to return here.
  EXPECT_EQ(tdr_doc_store_if_built(doc), nullptr);
  EXPECT_EQ(tandrel_document_count(doc), 3u);
  EXPECT_EQ(tandrel_document_count(doc), 3u);
  EXPECT_EQ(n.builds, 1);
  EXPECT_EQ(n.releases, 1); // the tape went as soon as the store existed
  EXPECT_EQ(doc->tape, nullptr);
  tandrel_node *r1 = tandrel_document_root(doc, 1);
  ASSERT_NE(r1, nullptr);
  EXPECT_EQ(tandrel_node_kind(r1), TANDREL_NODE_SEQUENCE);
  EXPECT_EQ(tandrel_document_root(doc, 3), nullptr);
  // The index must be compared at its full 64 bits: cut to 32 bits, 2^32 would become 0 and return
  // the first root.
  EXPECT_EQ(tandrel_document_root(doc, uint64_t{1} << 32), nullptr);
  EXPECT_EQ(n.builds, 1);
  tandrel_document_free(doc);
  // The count stays at 1 because freeing must not release again a tape that the build has already
  // given up.
  EXPECT_EQ(n.releases, 1);
}

// With fail_builds at 2, the count and the first root call each use up one failing attempt and
// return their empty answers. The third read builds the store, so an earlier failure is not
// remembered as final.
TEST(Document, FailedBuildKeepsTheTapeAndIsRetried) {
  DT_NEED_ENGINE();
  std::string text = "k: v\n";
  dt::TapeCounters n;
  n.fail_builds = 2;
  tandrel_document *doc = dt::lazy_doc(text, &n);
  EXPECT_EQ(tandrel_document_count(doc), 0u);
  EXPECT_EQ(tandrel_document_root(doc, 0), nullptr);
  EXPECT_NE(doc->tape, nullptr);
  EXPECT_EQ(n.builds, 2);
  EXPECT_EQ(n.releases, 0);
  tandrel_node *root = tandrel_document_root(doc, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(n.builds, 3);
  uint64_t len;
  const char *v = tandrel_node_value(tandrel_node_map_get(root, "k", 1), &len);
  EXPECT_EQ(std::string(v, len), "v");
  tandrel_document_free(doc);
  EXPECT_EQ(n.releases, 1);
}

TEST(Document, FreeingAnUnreadDocumentReleasesItsTape) {
  dt::Counting c;
  dt::TapeCounters n;
  std::string text = "never: read\n";
  tandrel_document *doc = dt::lazy_doc(text, &n, c.get());
  ASSERT_NE(doc, nullptr);
  // A pool and a buffer are attached by hand so that freeing has each kind of owned memory to
  // return. All of it comes from the counting allocator, whose live count must end at 0.
  doc->tape_pool = tdr_pool_create(c.get());
  ASSERT_NE(tdr_pool_alloc(doc->tape_pool, 100), nullptr);
  doc->converted = static_cast<uint8_t *>(tdr_alloc(c.get(), 16));
  tandrel_document_free(doc);
  EXPECT_EQ(n.builds, 0);
  EXPECT_EQ(n.releases, 1);
  EXPECT_EQ(c.live, 0);
}

TEST(Document, SchemaSelectorReachesTheBuild) {
  DT_NEED_ENGINE();
  std::string text = "- yes\n- 012\n";
  for (int compat = 0; compat < 2; compat++) {
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n, &tdr_sys_allocator, compat);
    tandrel_node *root = tandrel_document_root(doc, 0);
    int b = -1;
    int64_t i = -1;
    EXPECT_EQ(tandrel_node_bool(tandrel_node_seq_at(root, 0), &b), compat ? 0 : 1);
    EXPECT_EQ(tandrel_node_int(tandrel_node_seq_at(root, 1), &i), 0);
    // Read as octal, 012 is 1 * 8 + 2 = 10; read as decimal it is 12.
    EXPECT_EQ(i, compat ? 10 : 12);
    tandrel_document_free(doc);
  }
}

TEST(Document, AllocationFailureAtEveryStepOfAMaterialisation) {
  DT_NEED_ENGINE();
  std::string text = "list:\n  - a\n  - \"b\\tc\"\n  - &x {k: [1, 2.5, true]}\nref: *x\n"
                     "block: |\n  literal\n  text\n";
  std::string want;
  {
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n);
    want = dt::dump(tdr_doc_dom(doc));
    tandrel_document_free(doc);
  }
  // Each round fails one allocation later than the round before, and the loop ends at the first k
  // for which the build succeeds at once.
  for (long k = 1;; k++) {
    dt::Counting c;
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n, c.get());
    ASSERT_NE(doc, nullptr);
    // The count starts after the document has been made, so k = 1 is the first allocation of the
    // build itself.
    c.fail_at = c.calls + k;
    tdr_dom *s = tdr_doc_dom(doc);
    bool failed = s == nullptr;
    if (failed) {
      // A clean failure: the tape is kept and the next attempt succeeds.
      EXPECT_NE(doc->tape, nullptr) << k;
      c.fail_at = 0;
      s = tdr_doc_dom(doc);
      ASSERT_NE(s, nullptr) << k;
    }
    EXPECT_EQ(dt::dump(s), want) << "k = " << k; // never a store with missing text
    tandrel_document_free(doc);
    EXPECT_EQ(c.live, 0) << k;
    if (!failed) break;
    // This bound stops the test if builds go on failing however late the failure is set.
    ASSERT_LT(k, 10000);
  }
}

} // namespace
