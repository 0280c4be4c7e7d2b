// Memory: every allocation the engine makes may fail, and each failure is
// reported as kind 2 (never a crash, a leak, or a silently different
// result); scalars over very many lines grow their fragment store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "event_sink.h"

namespace {

// Fails the allocation numbered `fail_at` (1-based), counts the others.
struct failing {
  long count = 0;
  long fail_at = -1;
  static void *alloc(void *user, size_t n) {
    auto *f = static_cast<failing *>(user);
    if (++f->count == f->fail_at) return nullptr;
    return std::malloc(n);
  }
  static void release(void *, void *p) { std::free(p); }
};

struct outcome {
  bool created;
  int rc;
  uint32_t kind;
  std::string events;
};

outcome run_with(failing *f, const std::string &text) {
  tandrel_allocator a{failing::alloc, failing::release, f};
  outcome o{false, 0, 0, ""};
  tdr_engine *e = tdr_engine_create(&a);
  if (!e) return o;
  o.created = true;
  tdr_test::recorder rec;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  o.rc = engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &sink,
                         1, 1);
  o.kind = tdr_engine_error(e)->kind;
  o.events = rec.joined();
  tdr_engine_destroy(e);
  return o;
}

TEST(EngineMemory, EveryAllocationFailureIsKind2) {
  std::string long_plain = "k: a";
  for (int i = 0; i < 300; i++) long_plain += "\n  word";
  std::string anchors;
  for (int i = 0; i < 200; i++) anchors += "- &anchor_name_" + std::to_string(i) + " x\n";
  const std::string inputs[] = {
      "a: b\nc: [d, e: f, {g: h}]\n",
      "- \"esc\\u00e9 \\n\"\n- 'it''s'\n- |\n  lit\n- >\n  fold\n  ed\n",
      "%TAG !e! tag:example.com,2000:\n--- !e!x%21 &a [*a, !!str b]\n",
      "k: a\xc2\x85  b\n", // a NEL: the engine makes a normalised copy
      "[" + std::string(200, 'x') + ", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10], [[[[a: b]]]]]\n",
      long_plain,
      anchors,
  };
  for (const std::string &in : inputs) {
    failing probe;
    outcome ok = run_with(&probe, in);
    ASSERT_TRUE(ok.created);
    ASSERT_EQ(ok.rc, 0) << in.substr(0, 40);
    const long total = probe.count;
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
      failing f;
      f.fail_at = n;
      outcome o = run_with(&f, in);
      if (!o.created) continue;
      if (o.rc == 0) {
        EXPECT_EQ(o.events, ok.events) << "allocation " << n << " of " << in.substr(0, 40);
      } else {
        EXPECT_EQ(o.kind, static_cast<uint32_t>(TANDREL_E_NOMEM))
            << "allocation " << n << " of " << in.substr(0, 40);
      }
    }
  }
}

TEST(EngineMemory, ScalarsOverMoreThan8192Lines) {
  std::string plain = "k: a";
  for (int i = 0; i < 9000; i++) plain += "\n  b";
  tdr_test::run_result r = tdr_test::run_engine(plain);
  ASSERT_EQ(r.rc, 0) << r.error.message;
  EXPECT_NE(r.events.find("=VAL :a b b"), std::string::npos);

  std::string lit = "k: |\n";
  for (int i = 0; i < 9000; i++) lit += "  line\n";
  r = tdr_test::run_engine(lit);
  ASSERT_EQ(r.rc, 0) << r.error.message;

  std::string flow = "[a";
  for (int i = 0; i < 9000; i++) flow += "\n b";
  flow += "]";
  r = tdr_test::run_engine(flow);
  ASSERT_EQ(r.rc, 0) << r.error.message;
}

TEST(EngineMemory, PoolTextsOutliveTheRunUntilDestroy) {
  // Values with in_input 0 live in the engine's pool; a detached pool keeps
  // them alive after the engine is gone.
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_test::recorder rec;
  rec.keep_events = true;
  tdr_sink sink{};
  sink.on_event = tdr_test::recorder::on_event;
  sink.ctx = &rec;
  const std::string in = "a: 'it''s'\n";
  ASSERT_EQ(engine_run_impl(e, reinterpret_cast<const uint8_t *>(in.data()), in.size(), &sink,
                            0, 0),
            0);
  tdr_pool *pool = tdr_engine_detach_pool(e);
  ASSERT_NE(pool, nullptr);
  tdr_engine_destroy(e);
  ASSERT_EQ(rec.events.size(), 6u); // +DOC +MAP a it's -MAP -DOC
  const tdr_event &v = rec.events[3];
  ASSERT_EQ(v.in_input, 0);
  EXPECT_EQ(tdr_test::span_str(v.value), "it's");
  tdr_pool_release(pool);
}

} // namespace
