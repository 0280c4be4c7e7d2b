// Racing first reads of a document parsed on the tape road: threads that
// ask for the root at once build the store exactly once and all get the
// same node. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <thread>

#include "dom/node_handle.h"
#include "ytape_test_util.h"

namespace {

std::atomic<int> g_builds{0};

int counting_build(tdr_dom *store, void *tape) {
  g_builds++;
  return tdr_ytape_doc_ops.build(store, tape);
}

const tdr_doc_tape_ops kCountingOps = {counting_build, tdr_ytape_doc_ops.release};

TEST(YtapeRace, FirstReadsBuildOnce) {
  const std::string text = "a: 1\nb:\n  - [1, 2, {\"c\": \"d\"}]\n  - &x e\nc: *x\n";
  const long rounds = yt::env_count("TDR_RACE_ROUNDS", 20);
  const int threads = 8;
  for (long round = 0; round < rounds; round++) {
    yt::Result r = yt::tape_road(text);
    ASSERT_NE(r.doc, nullptr);
    r.doc->tape_ops = &kCountingOps; // same tape, counted builds
    g_builds = 0;
    std::atomic<int> ready{0};
    std::vector<uint32_t> ids(threads, TDR_NONE);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; i++)
      pool.emplace_back([&, i] {
        ready++;
        while (ready.load() < threads) {
        }
        ids[i] = tandrel_node_id(tandrel_document_root(r.doc, 0));
      });
    for (std::thread &t : pool) t.join();
    EXPECT_EQ(g_builds.load(), 1);
    for (uint32_t id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_NE(ids[0], TDR_NONE);
    EXPECT_EQ(tandrel_document_count(r.doc), 1u);
  }
}

} // namespace
