// Allocation failure, injected at every allocation in turn.
//
// For each text below (one per road through the library: the flow shortcut,
// the block scanner, the engine, transcoding, line-break normalisation, the
// compatibility schema, JSON by tape and by store) a reference run counts
// the allocations that parsing, materialising, reading every node and
// serialising take through the built-in allocator table. Then, for every k,
// the same work runs with the k-th allocation refused (and, in a second
// pass, with every allocation from the k-th on refused). Whatever happens
// must be a clean failure (status 2, a null handle or output) or the full,
// correct result: never a crash, never a leak, never a document or an
// output with something missing. A materialisation or a read that failed
// must succeed when retried once memory is back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../fuzz/fuzz_util.h"
#include "bounds_util.h"
#include "frame/alloc.h"
#include "tandrel.h"

namespace {

struct Text {
  const char *name;
  std::string bytes;
  int schema; // 1: the compatibility schema
  bool json;  // parse with tandrel_parse_json
};

std::vector<Text> texts() {
  std::string keys;
  for (int i = 0; i < 40; i++)
    keys += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("k: [v, w]\n")) utf16 += std::string{c, '\0'};
  std::string long_escapes = "- \"" + fb::repeat("\\t\\u00e9x", 3000) + "\"\n";
  return {
      {"flow shortcut", "[1, 2.5, {\"a\": \"b\"}, [true, null]]\n", 0, false},
      {"block scanner", "a: 1\nb: [x, y]\nc:\n  d: e\n  f: 0x1F\n", 0, false},
      {"engine",
       "%YAML 1.2\n--- &x !t\n- &y [1, 2]\n- *y\n- !!str 3\n- |\n  lit\n"
       "  text\n- 'q''s'\n- \"d\\tq\"\n- ? [k]\n  : v\n--- second\n",
       0, false},
      {"many keys", keys, 0, false},
      {"long escapes", long_escapes, 0, false},
      {"utf-16", utf16, 0, false},
      // NEL ends a line only under the compatibility schema (a copy).
      {"line breaks",
       "a: b\xC2\x85"
       "c: d\n",
       1, false},
      {"compat schema", "y: yes\no: 012\nt: 2001-12-14\nm: {<<: {a: 1}}\n", 1, false},
      {"json tape", "{\"a\": [1, 2.5, true, null, \"s\\u00e9\"], \"b\": {}}", 0, true},
      {"json store", "{\"a\": [1,\t\"\xC3\xA9\"], \"b\": [[[]]]}", 0, true},
  };
}

// Everything the library says about one text, as one string.
struct Outcome {
  bool parsed = false;
  std::string tree, yaml, canonical, json;
};

tandrel_document *parse(const Text &t, int *status) {
  tandrel_parse_options o = {t.schema, 0};
  return t.json ? tandrel_parse_json(t.bytes.data(), t.bytes.size(), status)
                : tandrel_parse_ex(t.bytes.data(), t.bytes.size(), &o, status);
}

// The text a writer returns, released; "<null>" for a failure.
template <typename Writer> std::string take(Writer writer) {
  uint64_t len = 0;
  char *out = writer(&len);
  std::string s = out ? std::string(out, len) : std::string("<null>");
  tandrel_free(out);
  return s;
}

std::string yaml_of(tandrel_document *doc, const tandrel_serialize_options *o) {
  return take([&](uint64_t *len) { return tandrel_serialize_ex(doc, o, len); });
}
std::string json_of(tandrel_document *doc) {
  return take([&](uint64_t *len) { return tandrel_serialize_json(doc, len); });
}

Outcome reference(const Text &t) {
  Outcome r;
  int status = 77;
  tandrel_document *doc = parse(t, &status);
  EXPECT_NE(doc, nullptr) << t.name << ": " << fb::last_error();
  if (!doc) return r;
  r.parsed = true;
  bool complete = false;
  r.tree = fz::tree_dump(doc, &complete);
  EXPECT_TRUE(complete) << t.name;
  tandrel_serialize_options canonical = {sizeof canonical, 1, 0, 0};
  r.yaml = yaml_of(doc, nullptr);
  r.canonical = yaml_of(doc, &canonical);
  r.json = json_of(doc);
  tandrel_document_free(doc);
  return r;
}

// One run with allocations refused from the k-th on (sticky) or only the
// k-th. Returns false once nothing was refused (k is past the last call).
bool run_failing(const Text &t, const Outcome &want, uint64_t k, bool sticky) {
  SCOPED_TRACE(std::string(t.name) +
               (sticky ? ", every allocation from #" : ", allocation #") + std::to_string(k) +
               " refused");
  tdr_alloc_fault_arm(k, sticky);
  int status = 77;
  tandrel_document *doc = parse(t, &status);
  if (!doc) {
    auto st = tdr_alloc_fault_disarm();
    EXPECT_EQ(status, TANDREL_ERR_NOMEM) << fb::last_error();
    EXPECT_GT(st.failed, 0u) << "failed with nothing refused: " << fb::last_error();
    EXPECT_EQ(st.live, 0) << "blocks leaked";
    return st.failed > 0;
  }

  // Materialisation and reads: a walk that could not finish is retried
  // once memory is back and must then give the whole tree.
  bool complete = false;
  std::string tree = fz::tree_dump(doc, &complete);
  if (complete) {
    EXPECT_EQ(tree, want.tree) << "a walk that finished read other data";
  }

  // Serialisation: null, or exactly the reference output.
  tandrel_serialize_options canonical = {sizeof canonical, 1, 0, 0};
  std::string yaml = yaml_of(doc, nullptr);
  std::string canon = yaml_of(doc, &canonical);
  std::string json = json_of(doc);
  uint64_t into = tandrel_serialize_into_ex(doc, nullptr, nullptr, 0);
  for (const auto &[got, ref] :
       {std::pair{yaml, want.yaml}, {canon, want.canonical}, {json, want.json}}) {
    if (got != "<null>") {
      EXPECT_EQ(got, ref) << "an output with something missing";
    }
  }
  if (into) {
    EXPECT_EQ(into, want.yaml.size());
  }

  tdr_alloc_fault_heal();
  tree = fz::tree_dump(doc, &complete);
  EXPECT_TRUE(complete) << "the walk does not heal";
  EXPECT_EQ(tree, want.tree);
  EXPECT_EQ(yaml_of(doc, nullptr), want.yaml);
  tandrel_document_free(doc);
  auto st = tdr_alloc_fault_disarm();
  EXPECT_EQ(st.live, 0) << "blocks leaked";
  return st.failed > 0;
}

TEST(AllocFail, EveryAllocationOfEveryRoadFailsCleanly) {
  for (const Text &t : texts()) {
    SCOPED_TRACE(t.name);
    const Outcome want = reference(t);
    ASSERT_TRUE(want.parsed);
    // The number of allocations the whole job takes, as a bound.
    tdr_alloc_fault_arm(0, 0);
    reference(t);
    const uint64_t calls = tdr_alloc_fault_disarm().calls;
    ASSERT_GT(calls, 0u);
    for (bool sticky : {false, true}) {
      uint64_t k = 1;
      while (run_failing(t, want, k, sticky)) {
        ASSERT_LE(k, calls + 1) << "more allocations than the reference run made";
        k++;
      }
      EXPECT_GT(k, 1u);
      RecordProperty(std::string(t.name) + (sticky ? " sticky" : " single"), int(k - 1));
    }
  }
}

// The event parsers make their engine through the table: a refusal gives
// status 2 or the complete, correct stream.
TEST(AllocFail, PushAndPullFailCleanly) {
  struct Count {
    uint64_t events = 0, hash = 0;
  };
  auto on_event = [](void *user, const tandrel_event *e) {
    Count *c = static_cast<Count *>(user);
    c->events++;
    c->hash = c->hash * 31 + e->kind * 7 + fz::touch(e->value, e->value_len);
    return 0;
  };
  for (const Text &t : texts()) {
    // The streaming parsers read YAML 1.2, where NEL is no line break.
    if (t.json || t.name == std::string("utf-16") || t.name == std::string("line breaks"))
      continue;
    SCOPED_TRACE(t.name);
    Count want;
    ASSERT_EQ(tandrel_push_parse(t.bytes.data(), t.bytes.size(), on_event, &want), 0);
    for (uint64_t k = 1;; k++) {
      tdr_alloc_fault_arm(k, 0);
      Count got;
      int rc = tandrel_push_parse(t.bytes.data(), t.bytes.size(), on_event, &got);
      tandrel_pull *pull = tandrel_pull_new(t.bytes.data(), t.bytes.size());
      Count pulled;
      while (const tandrel_event *e = pull ? tandrel_pull_next(pull) : nullptr)
        on_event(&pulled, e);
      int ps = pull ? tandrel_pull_status(pull, nullptr, nullptr) : -1;
      tandrel_pull_free(pull);
      auto st = tdr_alloc_fault_disarm();
      EXPECT_EQ(st.live, 0) << "k " << k;
      EXPECT_TRUE(rc == TANDREL_ERR_NOMEM ||
                  (rc == 0 && got.events == want.events && got.hash == want.hash))
          << "push at k " << k << ": " << rc << ", " << fb::last_error();
      EXPECT_TRUE(ps == -1 || ps == TANDREL_ERR_NOMEM ||
                  (ps == 0 && pulled.events == want.events && pulled.hash == want.hash))
          << "pull at k " << k << ": " << ps << ", " << fb::last_error();
      if (st.failed == 0) break;
      ASSERT_LT(k, 10000u);
    }
  }
}

} // namespace
