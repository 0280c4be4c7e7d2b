// Allocation failure in what the library takes straight from the C heap:
// serialised text (handed to the caller, released with tandrel_free) and
// the records of the pull parser. The built-in table's injector does not
// see these, so this program puts its own malloc, calloc, realloc and free
// in front of the C library's, refusing the k-th call while armed.
//
// Only where that is sound: with glibc, and without a sanitizer that puts
// its own allocator there (the tests skip under AddressSanitizer and
// ThreadSanitizer; the table-level tests cover those builds). While armed,
// the test code itself allocates nothing, so every counted call is the
// library's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../fuzz/fuzz_util.h"
#include "bounds_util.h"
#include "tandrel.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TDR_HEAP_HOOK 0
#endif
#endif
#if !defined(TDR_HEAP_HOOK)
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define TDR_HEAP_HOOK 1
#else
#define TDR_HEAP_HOOK 0
#endif
#endif

namespace {

std::atomic<bool> armed{false};
std::atomic<uint64_t> fail_at{0}, calls{0}, refused{0};
std::atomic<int64_t> live{0};

bool refuse() {
  if (!armed.load(std::memory_order_relaxed)) return false;
  uint64_t k = calls.fetch_add(1, std::memory_order_relaxed) + 1;
  if (k != fail_at.load(std::memory_order_relaxed)) return false;
  refused.fetch_add(1, std::memory_order_relaxed);
  return true;
}

void arm(uint64_t k) {
  fail_at = k;
  calls = 0;
  refused = 0;
  live = 0;
  armed = true;
}

struct Stats {
  uint64_t calls, refused;
  int64_t live;
};
Stats disarm() {
  armed = false;
  return {calls.load(), refused.load(), live.load()};
}

} // namespace

#if TDR_HEAP_HOOK
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);

void *malloc(size_t n) {
  if (refuse()) return nullptr;
  void *p = __libc_malloc(n);
  if (p && armed.load(std::memory_order_relaxed)) live++;
  return p;
}
void *calloc(size_t n, size_t m) {
  if (refuse()) return nullptr;
  void *p = __libc_calloc(n, m);
  if (p && armed.load(std::memory_order_relaxed)) live++;
  return p;
}
void *realloc(void *p, size_t n) {
  if (refuse()) return nullptr;
  void *q = __libc_realloc(p, n);
  if (armed.load(std::memory_order_relaxed)) {
    if (!p && q) live++;
    if (p && !n) live--;
  }
  return q;
}
void free(void *p) {
  if (p && armed.load(std::memory_order_relaxed)) live--;
  __libc_free(p);
}
}
#endif

namespace {

const char kText[] = "a: 1\nb: [x, y, {c: d}]\nlong: \""
                     "\\t0123456789abcdefghijklmnopqrstuvwxyz"
                     "\"\n"
                     "seq:\n  - &r [1, 2]\n  - *r\n--- second\n";

struct Sink {
  uint64_t bytes = 0, hash = 0;
};
int sink_write(void *user, const char *data, uint64_t len) {
  Sink *s = static_cast<Sink *>(user);
  s->bytes += len;
  s->hash = s->hash * 1000003 + fz::touch(data, len);
  return 0;
}

uint64_t hash_of(const char *p, uint64_t n) { return p ? fz::touch(p, n) : 0; }

TEST(HeapFail, SerialisationFailsCleanlyAtEveryHeapAllocation) {
  if (!TDR_HEAP_HOOK)
    GTEST_SKIP() << "C-heap injection needs glibc's allocator, not a sanitizer's";
  int status = 77;
  tandrel_document *doc = tandrel_parse(kText, sizeof kText - 1, &status);
  ASSERT_NE(doc, nullptr) << fb::last_error();
  ASSERT_GT(tandrel_document_count(doc), 0u); // materialised before arming

  tandrel_serialize_options canonical = {sizeof canonical, 1, 0, 0};
  enum { kYaml, kCanonical, kJson, kCompactJson, kInto, kStream, kWays };
  // Reference outputs (length and hash); the JSON forms of a two-document
  // stream are empty, so the JSON ones run on the second root alone too.
  const char *one = "{a: [1, 2.5, \"x\"], b: null}";
  tandrel_document *single = tandrel_parse(one, std::strlen(one), &status);
  ASSERT_NE(single, nullptr);
  auto produce = [&](int way, uint64_t *len, uint64_t *hash) -> bool {
    char *out = nullptr;
    switch (way) {
    case kYaml: out = tandrel_serialize_ex(doc, nullptr, len); break;
    case kCanonical: out = tandrel_serialize_ex(doc, &canonical, len); break;
    case kJson: out = tandrel_serialize_json(single, len); break;
    case kCompactJson: out = tandrel_serialize_json_ex(single, len, 1); break;
    case kInto: {
      static char buf[4096];
      *len = tandrel_serialize_into_ex(doc, &canonical, buf, sizeof buf);
      *hash = *len ? hash_of(buf, *len) : 0;
      return *len != 0;
    }
    case kStream: {
      Sink s;
      *len = tandrel_serialize_stream(doc, nullptr, sink_write, &s);
      *hash = s.hash;
      return *len != 0;
    }
    }
    *hash = hash_of(out, out ? *len : 0);
    tandrel_free(out);
    return out != nullptr;
  };
  for (int way = 0; way < kWays; way++) {
    uint64_t want_len = 0, want_hash = 0;
    ASSERT_TRUE(produce(way, &want_len, &want_hash)) << way;
    uint64_t k = 1;
    for (;; k++) {
      arm(k);
      uint64_t len = 0, hash = 0;
      bool ok = produce(way, &len, &hash);
      Stats st = disarm();
      SCOPED_TRACE("writer " + std::to_string(way) + ", heap call #" + std::to_string(k));
      EXPECT_EQ(st.live, 0) << "blocks leaked";
      if (ok) {
        EXPECT_EQ(len, want_len) << "an output with something missing";
        EXPECT_EQ(hash, want_hash) << "an output with other bytes";
      }
      if (st.refused == 0) break;
      ASSERT_LT(k, 1000u);
    }
    RecordProperty("writer " + std::to_string(way) + " heap calls", int(k - 1));
  }
  tandrel_document_free(single);
  tandrel_document_free(doc);
}

TEST(HeapFail, PullRecordsFailCleanlyAtEveryHeapAllocation) {
  if (!TDR_HEAP_HOOK)
    GTEST_SKIP() << "C-heap injection needs glibc's allocator, not a sanitizer's";
  // Enough events and text to grow the record array and the arena.
  std::string text;
  for (int i = 0; i < 300; i++)
    text += "- k" + std::to_string(i) + ": \"v\\t" + std::to_string(i) + "\"\n";
  auto pull_all = [&](uint64_t *events, uint64_t *hash) -> int {
    tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
    if (!pull) return -1;
    *events = *hash = 0;
    while (const tandrel_event *e = tandrel_pull_next(pull)) {
      ++*events;
      *hash = *hash * 31 + e->kind + fz::touch(e->value, e->value_len);
    }
    int status = tandrel_pull_status(pull, nullptr, nullptr);
    tandrel_pull_free(pull);
    return status;
  };
  uint64_t want_events = 0, want_hash = 0;
  ASSERT_EQ(pull_all(&want_events, &want_hash), 0);
  uint64_t k = 1;
  for (;; k++) {
    arm(k);
    uint64_t events = 0, hash = 0;
    int status = pull_all(&events, &hash);
    Stats st = disarm();
    SCOPED_TRACE("heap call #" + std::to_string(k));
    EXPECT_EQ(st.live, 0) << "blocks leaked";
    // Null (nothing to record into), status 2 (the events so far), or all.
    EXPECT_TRUE(status == -1 || status == TANDREL_ERR_NOMEM ||
                (status == 0 && events == want_events && hash == want_hash))
        << "status " << status << ", " << events << " of " << want_events << " events";
    if (status == TANDREL_ERR_NOMEM) {
      EXPECT_LT(events, want_events);
    }
    if (st.refused == 0) break;
    ASSERT_LT(k, 1000u);
  }
  RecordProperty("pull heap calls", int(k - 1));
}

// The value drain (both roads), its columns, the visitor replay and the
// marshaller: every refused heap call gives status 2 with nothing leaked,
// never a success with something missing or a rejection.
TEST(HeapFail, ValuesFailCleanlyAtEveryHeapAllocation) {
  if (!TDR_HEAP_HOOK)
    GTEST_SKIP() << "C-heap injection needs glibc's allocator, not a sanitizer's";
  std::string yaml, json = "[";
  for (int i = 0; i < 300; i++) {
    yaml += "- k" + std::to_string(i) + ": &a" + std::to_string(i) + " \"v\\t" +
            std::to_string(i) + "\"\n  r: [*a" + std::to_string(i) +
            ", 1.5, 99999999999999999999]\n";
    json += (i ? "," : "") + std::string("{\"k\":\"v\\n") + std::to_string(i) +
            "\",\"n\":[1.5,2]}";
  }
  json += "]";
  static tdr_visitor visitor = [] {
    tdr_visitor v{};
    v.on_string = [](void *u, const char *t, uint32_t n) {
      *static_cast<uint64_t *>(u) += fz::touch(t, n);
      return 0;
    };
    return v;
  }();
  enum { kDrain, kColumns, kVisit, kMarshal, kVisitJson, kWays };
  auto produce = [&](int way, const std::string &text, uint64_t *hash) -> int {
    *hash = 0;
    switch (way) {
    case kDrain: {
      tandrel_value *v = nullptr;
      char *a = nullptr;
      uint64_t n = 0, al = 0;
      int rc = tandrel_value_drain(text.data(), text.size(), 0, &v, &n, &a, &al);
      if (rc == 0) *hash = fz::touch(v, n * sizeof *v) * 31 + fz::touch(a, al);
      tandrel_value_free(v, a);
      return rc;
    }
    case kColumns: {
      tandrel_value_columns c;
      int rc = tandrel_value_drain_columns(text.data(), text.size(), 0, &c);
      if (rc == 0) *hash = fz::touch(c.kinds, c.count) * 31 + fz::touch(c.arena, c.arena_len);
      tandrel_value_free_columns(&c);
      return rc;
    }
    case kVisit: return tandrel_visit(text.data(), text.size(), 0, &visitor, hash);
    case kVisitJson: // escaped strings are decoded into a scratch buffer
      return tandrel_visit_json(text.data(), text.size(), &visitor, hash);
    default: {
      uint8_t *out = nullptr;
      uint64_t n = 0;
      int rc = tandrel_marshal(text.data(), text.size(), 0, 0, &out, &n);
      if (rc == 0) *hash = fz::touch(out, n);
      tandrel_marshal_free(out);
      return rc;
    }
    }
  };
  for (const std::string *text : {&yaml, &json}) {
    for (int way = 0; way < kWays; way++) {
      if (way == kVisitJson && text != &json) continue;
      uint64_t want = 0;
      ASSERT_EQ(produce(way, *text, &want), 0) << way;
      uint64_t k = 1;
      for (;; k++) {
        arm(k);
        uint64_t hash = 0;
        int status = produce(way, *text, &hash);
        Stats st = disarm();
        SCOPED_TRACE("way " + std::to_string(way) + ", heap call #" + std::to_string(k));
        EXPECT_EQ(st.live, 0) << "blocks leaked";
        EXPECT_TRUE(status == TANDREL_ERR_NOMEM || (status == 0 && hash == want))
            << "status " << status;
        if (st.refused == 0) break;
        ASSERT_LT(k, 2000u);
      }
    }
  }
}

} // namespace
