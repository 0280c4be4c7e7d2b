// Concurrent reads of one document: racing first reads build the store
// once, and readers walking the tree at the same time (indexes, key
// lookups, handles) see the same answers as one thread does. Built with
// -DTANDREL_SANITIZE=thread these are the data-race checks of the read
// path; the repetition count comes from TDR_RACE_ROUNDS (default 20).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dom_test_util.h"

namespace {

int rounds() {
  const char *v = std::getenv("TDR_RACE_ROUNDS");
  int n = v ? std::atoi(v) : 20;
  return n > 0 ? n : 20;
}

constexpr int kThreads = 8;

// A text with nested sequences and mappings and repeated keys.
std::string corpus() {
  std::string t;
  for (int r = 0; r < 40; r++) {
    t += "row" + std::to_string(r) + ":\n";
    t += "  id: " + std::to_string(r) + "\n";
    t += "  tags: [a, b, \"c\\n\", " + std::to_string(r) + "]\n";
    t += "  cells:\n";
    for (int c = 0; c < 6; c++) t += "    - {x: " + std::to_string(c) + ", y: [1, 2.5]}\n";
  }
  return t;
}

// Everything a reader can learn of a subtree, by position and by key.
void walk(tandrel_node *n, std::string *out) {
  uint64_t len = 0;
  const char *v = tandrel_node_value(n, &len);
  *out += std::to_string(tandrel_node_kind(n)) + ":" + std::to_string(tandrel_node_id(n));
  if (v) *out += "=" + std::string(v, len);
  if (tandrel_node_kind(n) == TANDREL_NODE_SCALAR) { // the number readings
    int64_t i = 0;
    double d = 0;
    const int ri = tandrel_node_int(n, &i), rf = tandrel_node_float(n, &d);
    *out += "#" + std::to_string(ri) + "," + std::to_string(i) + "," + std::to_string(rf) +
            "," + std::to_string(d);
  }
  *out += ";";
  if (tandrel_node_kind(n) == TANDREL_NODE_SEQUENCE) {
    for (uint32_t i = 0; i < tandrel_node_seq_count(n); i++)
      walk(tandrel_node_seq_at(n, i), out);
  } else if (tandrel_node_kind(n) == TANDREL_NODE_MAPPING) {
    for (uint32_t i = 0; i < tandrel_node_map_count(n); i++) {
      tandrel_node *k = nullptr, *val = nullptr;
      if (tandrel_node_map_at(n, i, &k, &val) != 0) {
        *out += "!";
        continue;
      }
      uint64_t kl = 0;
      const char *kt = tandrel_node_value(k, &kl);
      tandrel_node *byk = kt ? tandrel_node_map_get(n, kt, kl) : nullptr;
      *out += "[" + std::to_string(tandrel_node_id(byk)) + "]";
      walk(val, out);
    }
  }
}

TEST(DocumentRace, RacingFirstReadsBuildOnce) {
  DT_NEED_ENGINE();
  std::string text = corpus();
  for (int round = 0; round < rounds(); round++) {
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n);
    std::vector<uint32_t> ids(kThreads, 0);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
      ts.emplace_back([&, t] { ids[t] = tandrel_node_id(tandrel_document_root(doc, 0)); });
    for (auto &th : ts) th.join();
    EXPECT_EQ(n.builds, 1);
    for (int t = 1; t < kThreads; t++) EXPECT_EQ(ids[t], ids[0]);
    EXPECT_NE(ids[0], 0xffffffffu);
    tandrel_document_free(doc);
  }
}

TEST(DocumentRace, ConcurrentWalksAgreeWithOneThread) {
  DT_NEED_ENGINE();
  std::string text = corpus();
  std::string want;
  {
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n);
    walk(tandrel_document_root(doc, 0), &want);
    tandrel_document_free(doc);
  }
  for (int round = 0; round < rounds(); round++) {
    dt::TapeCounters n;
    tandrel_document *doc = dt::lazy_doc(text, &n);
    std::vector<std::string> got(kThreads);
    std::vector<std::thread> ts;
    // From the first read on, every thread walks the whole tree: the
    // first-use builds of every index race with each other.
    for (int t = 0; t < kThreads; t++)
      ts.emplace_back([&, t] { walk(tandrel_document_root(doc, 0), &got[t]); });
    for (auto &th : ts) th.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(got[t], want) << "thread " << t;
    EXPECT_EQ(n.builds, 1);
    tandrel_document_free(doc);
  }
}

} // namespace

namespace {

// Threads that read the same nodes for the first time at once all get the
// one handle of each node.
TEST(DocumentRace, RacingReadsShareOneHandlePerNode) {
  DT_NEED_ENGINE();
  const std::string text = corpus();
  for (int round = 0; round < rounds(); round++) {
    int status = 0;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    ASSERT_NE(doc, nullptr);
    std::vector<std::vector<tandrel_node *>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; k++)
      threads.emplace_back([&, k] {
        tandrel_node *root = tandrel_document_root(doc, 0);
        seen[k].push_back(root);
        for (uint32_t i = 0; i < tandrel_node_map_count(root); i++) {
          tandrel_node *key = nullptr, *value = nullptr;
          tandrel_node_map_at(root, i, &key, &value);
          seen[k].push_back(key);
          seen[k].push_back(tandrel_node_map_get(value, "tags", 4));
        }
      });
    for (auto &t : threads) t.join();
    for (int k = 1; k < kThreads; k++) EXPECT_EQ(seen[k], seen[0]) << "thread " << k;
    tandrel_document_free(doc);
  }
}

} // namespace
