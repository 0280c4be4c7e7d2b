// Nesting limits: exactly 1000 open collections are accepted and the 1001st
// fails with kind 3, for every construct that nests. Every run happens on a
// thread with a 256 KiB stack, which a parser that recursed per level would
// overflow long before 1000 levels.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "event_sink.h"

namespace {

// Runs fn on a thread with a 256 KiB stack.
void on_small_stack(const std::function<void()> &fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t th;
  auto tramp = [](void *p) -> void * {
    (*static_cast<const std::function<void()> *>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&th, &attr, tramp, const_cast<std::function<void()> *>(&fn)), 0);
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
}

std::string rep(const std::string &s, int n) {
  std::string o;
  for (int i = 0; i < n; i++) o += s;
  return o;
}

// Each generator makes a document with `n` nested collections.
using gen = std::string (*)(int);

std::string seq_same_line(int n) { return rep("- ", n) + "x\n"; }
std::string seq_lines(int n) {
  std::string o;
  for (int i = 0; i < n; i++) o += std::string(i, ' ') + "-\n";
  return o + std::string(n, ' ') + "x\n";
}
std::string map_lines(int n) {
  std::string o;
  for (int i = 0; i < n; i++) o += std::string(i, ' ') + "k:\n";
  return o + std::string(n, ' ') + "x\n";
}
std::string mixed_lines(int n) {
  // "- k:" opens two levels per line.
  std::string o;
  int i = 0, col = 0;
  for (; i + 2 <= n; i += 2, col += 2) o += std::string(col, ' ') + "- k:\n";
  // col is now the last key's column plus 2, the column of the next dash.
  if (i < n)
    o += std::string(col, ' ') + "- x\n";
  else
    o += std::string(col + 1, ' ') + "x\n";
  return o;
}
std::string explicit_same_line(int n) { return rep("? ", n) + "x\n"; }
std::string explicit_lines(int n) {
  std::string o;
  for (int i = 0; i < n; i++) o += std::string(i, ' ') + "?\n";
  return o + std::string(n, ' ') + "x\n";
}
std::string props_own_lines(int n) {
  // The properties of each sequence stand alone on the line before it.
  std::string o = "&a0\n";
  for (int i = 0; i < n; i++)
    o += std::string(2 * i, ' ') + "- &a" + std::to_string(i + 1) + "\n";
  return o + std::string(2 * n, ' ') + "x\n";
}
std::string flow_seq(int n) { return rep("[", n) + "x" + rep("]", n) + "\n"; }
std::string flow_map(int n) { return rep("{a: ", n) + "x" + rep("}", n) + "\n"; }
std::string flow_json(int n) { return rep("[", n) + "1" + rep("]", n) + "\n"; }
std::string flow_pairs(int n) {
  // [a: [a: ...]] : every level is a sequence holding a single-pair mapping.
  int pairs = n / 2;
  std::string o = rep("[a: ", pairs);
  if (n % 2)
    o += "[x]";
  else
    o += "x";
  return o + rep("]", pairs) + "\n";
}
std::string block_then_flow(int n) {
  // Block and flow levels count together.
  return "k:\n  - " + rep("[", n - 2) + "x" + rep("]", n - 2) + "\n";
}

struct construct {
  const char *name;
  gen make;
};

const construct k_constructs[] = {
    {"block sequences on one line", seq_same_line},
    {"block sequences on their own lines", seq_lines},
    {"block mappings", map_lines},
    {"mixed block collections", mixed_lines},
    {"explicit keys on one line", explicit_same_line},
    {"explicit keys on their own lines", explicit_lines},
    {"properties on their own lines", props_own_lines},
    {"flow sequences", flow_seq},
    {"flow mappings", flow_map},
    {"JSON-shaped flow sequences", flow_json},
    {"flow sequences of single-pair mappings", flow_pairs},
    {"flow inside block collections", block_then_flow},
};

TEST(EngineNesting, ThousandLevelsPassAndOneMoreFails) {
  on_small_stack([] {
    for (const construct &c : k_constructs) {
      tdr_test::run_result ok = tdr_test::run_engine(c.make(1000));
      EXPECT_EQ(ok.rc, 0) << c.name << ": " << ok.error.message;
      tdr_test::run_result deep = tdr_test::run_engine(c.make(1001));
      EXPECT_EQ(deep.rc, -1) << c.name;
      EXPECT_EQ(deep.error.kind, static_cast<uint32_t>(TANDREL_E_DEPTH)) << c.name;
    }
  });
}

TEST(EngineNesting, LimitFollowsMaxDepth) {
  on_small_stack([] {
    for (const construct &c : k_constructs) {
      EXPECT_EQ(tdr_test::run_engine(c.make(20), 20).rc, 0) << c.name;
      tdr_test::run_result deep = tdr_test::run_engine(c.make(21), 20);
      EXPECT_EQ(deep.error.kind, static_cast<uint32_t>(TANDREL_E_DEPTH)) << c.name;
    }
  });
}

TEST(EngineNesting, DepthErrorIsReportedAtTheNodeThatWouldOpen) {
  // The 1001st sequence's dash: line 1, column 2001.
  tdr_test::run_result r = tdr_test::run_engine(seq_same_line(1001));
  EXPECT_EQ(r.error.line, 1);
  EXPECT_EQ(r.error.column, 2001);
  // The 1001st bracket.
  r = tdr_test::run_engine(flow_seq(1001));
  EXPECT_EQ(r.error.line, 1);
  EXPECT_EQ(r.error.column, 1001);
}

} // namespace
