// The serialisation interface: markers and options, exact layouts, empty
// documents, properties with every byte, canonical anchor numbering, trees
// that only mutation or CBOR decoding make, allocation failures, the fixed
// buffer's bounds, deep nesting, stream pieces and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "emit/emit.h"
#include "emit_test_util.h"
#include "support/counting_alloc.h"

namespace {

using et::Builder;
using et::Cmp;

std::string yaml(tandrel_document *doc, int canonical = 0, int width = 0,
                 int explicit_start = 0) {
  tandrel_serialize_options o{sizeof o, canonical, width, explicit_start};
  std::string out;
  EXPECT_TRUE(et::serialize(doc, &o, &out));
  return out;
}

std::string yaml_of(const std::string &text, int canonical = 0, int width = 0,
                    int explicit_start = 0) {
  auto p = et::parse(text);
  EXPECT_TRUE(p->doc) << text;
  return p->doc ? yaml(p->doc, canonical, width, explicit_start) : "";
}

std::string json_of(const std::string &text, int compact = 0) {
  auto p = et::parse(text);
  std::string out;
  EXPECT_TRUE(p->doc && et::serialize_json(p->doc, compact, &out)) << text;
  return out;
}

// Reads `out` back and compares it with `doc`.
void reads_back(tandrel_document *doc, const std::string &out, Cmp mode = Cmp::exact) {
  auto back = et::parse(out);
  ASSERT_TRUE(back->doc) << "does not parse: " << out;
  EXPECT_EQ(et::compare(doc, back->doc, mode), "") << out;
}

TEST(Serialize, Markers) {
  EXPECT_EQ(yaml_of("a: 1\n"), "a: 1\n");
  EXPECT_EQ(yaml_of("a: 1\n", 0, 0, 1), "---\na: 1\n");
  EXPECT_EQ(yaml_of("abc\n", 0, 0, 1), "--- abc\n");
  EXPECT_EQ(yaml_of("[a]\n", 0, 0, 1), "---\n[a]\n");
  EXPECT_EQ(yaml_of("a\n---\nb\n"), "---\na\n---\nb\n");
  EXPECT_EQ(yaml_of("a: 1\n", 1), "---\n{\"a\": 1}\n");
  EXPECT_EQ(yaml_of("- a\n- b\n", 1, 0, 1), "---\n[\"a\", \"b\"]\n");
}

TEST(Serialize, OptionsRecordSize) {
  auto p = et::parse("a: 1\n");
  ASSERT_TRUE(p->doc);
  // A record the caller says is 12 bytes long is not read at all.
  tandrel_serialize_options o{12, 1, 1, 1};
  std::string out;
  ASSERT_TRUE(et::serialize(p->doc, &o, &out));
  EXPECT_EQ(out, "a: 1\n");
  o.size = 64; // a later, longer record: the known fields are read
  ASSERT_TRUE(et::serialize(p->doc, &o, &out));
  EXPECT_EQ(out, "---\n{\"a\": 1}\n");
}

TEST(Serialize, Json) {
  EXPECT_EQ(json_of("a: 1\n"), "{\"a\": 1}\n");
  EXPECT_EQ(json_of("a: 1\n", 1), "{\"a\":1}\n");
  EXPECT_EQ(json_of("abc\n"), "\"abc\"");
  EXPECT_EQ(json_of("[1, [2]]\n"), "[1, [2]]\n");
  EXPECT_EQ(json_of("a\n---\nb\n"), "");
  EXPECT_EQ(json_of("---\n"), "null");
  // What JSON lacks is written in YAML's notation.
  EXPECT_EQ(json_of("- &a [1]\n- *a\n- !t x\n- .inf\n"), "[&a [1], *a, !t \"x\", .inf]\n");
  EXPECT_EQ(json_of("? [1]\n: 2\n"), "{? [1] : 2}\n");
}

TEST(Serialize, Layout) {
  const char *kSame[] = {
      "a: 1\nb:\n- x\n- y\n",   "a:\n  b: 1\n",
      "- a: 1\n  b: 2\n",       "- - x\n  - y\n",
      "? [a, b]\n: v\n",        "- &a {}\n",
      "a: &x\n  b: 1\nc: *x\n", "k: !<tag:yaml.org,2002:map>\n  b: 1\n",
      "- !<!t> &s\n  - x\n",    "!<!root> &r\na: 1\n",
  };
  for (const char *t : kSame) EXPECT_EQ(yaml_of(t), t);
  EXPECT_EQ(yaml_of("{&k a: b}\n"), "{? &k a : b}\n");
  EXPECT_EQ(yaml_of("[aaa, bbb, ccc, ddd, eee]\n", 0, 10), "[aaa, bbb, ccc,\n ddd, eee]\n");
  EXPECT_EQ(yaml_of("k: [aaa, bbb, ccc, ddd]\n", 0, 10), "k: [aaa, bbb,\n    ccc, ddd]\n");
  EXPECT_EQ(yaml_of("[a, b, c]\n", 0, 1), "[a,\n b,\n c]\n");
  EXPECT_EQ(yaml_of("{a: [b, c], d: e}\n", 1, 0),
            "---\n{\"a\": [\"b\", \"c\"], \"d\": \"e\"}\n");
}

TEST(Serialize, EmptyDocuments) {
  const struct {
    const char *in, *out;
  } kCases[] = {
      {"---\n", "---\n"},           {"--- # nothing\n...\n", "---\n"},
      {"---\n---\n", "---\n---\n"}, {"--- !foo\n", "!foo \n"},
      {"--- &a\n", "&a \n"},        {"a\n---\n", "---\na\n---\n"},
  };
  for (const auto &c : kCases) {
    auto p = et::parse(c.in);
    ASSERT_TRUE(p->doc) << c.in;
    const std::string out = yaml(p->doc);
    EXPECT_EQ(out, c.out) << c.in;
    reads_back(p->doc, out);
    for (int canonical : {0, 1}) reads_back(p->doc, yaml(p->doc, canonical, 0, 1), Cmp::data);
  }
}

TEST(Serialize, TagsWithEveryByte) {
  // Local tags in the shorthand form and other tags verbatim, holding each
  // byte, on a scalar, on a block mapping value (end of the key line) and
  // on a block root (its own line): all read back as the same tag.
  for (int c = 0; c < 256; c++) {
    // A tag whose escapes decode to a control character is refused when
    // read (a NUL in a tag would reach every consumer of tag strings).
    if (c < 0x20 || c == 0x7F) continue;
    const std::string byte(1, static_cast<char>(c));
    for (const std::string &tag : {"!" + byte + "x!" + byte, "tag:x" + byte + "," + byte}) {
      Builder b;
      b.open(TDR_NODE_MAPPING, false, tag);
      b.plain("k");
      b.scalar("v", TANDREL_STYLE_PLAIN, TDR_TAG_OTHER, tag);
      b.plain("m");
      b.open(TDR_NODE_MAPPING, false, tag);
      b.plain("a");
      b.plain("b");
      b.close();
      b.plain("f");
      b.open(TDR_NODE_SEQUENCE, true, tag);
      b.scalar("x", TANDREL_STYLE_PLAIN, TDR_TAG_OTHER, tag);
      b.close();
      b.close();
      tandrel_document *doc = b.finish();
      reads_back(doc, yaml(doc));
      reads_back(doc, yaml(doc, 1), Cmp::data);
      tandrel_document_free(doc);
    }
  }
  EXPECT_EQ(yaml_of("!a%21b x\n"), "!a%21b x\n");
  EXPECT_EQ(yaml_of("!<!a,b> x\n"), "!a%2Cb x\n");
  EXPECT_EQ(yaml_of("!<tag:x,y%20z> x\n"), "!<tag:x,y%20z> x\n");
  EXPECT_EQ(yaml_of("!<tag:caf%C3%A9_> x\n"), "!<tag:caf%C3%A9%5F> x\n");
  EXPECT_EQ(yaml_of("! x\n"), "! x\n");
}

TEST(Serialize, CanonicalAnchors) {
  auto p = et::parse("- &x a\n- &y b\n- *x\n");
  ASSERT_TRUE(p->doc);
  const std::string want = "---\n[&a0 \"a\", &a1 \"b\", *a0]\n";
  EXPECT_EQ(yaml(p->doc, 1), want);
  EXPECT_EQ(yaml(p->doc, 1), want); // a second call numbers alike
  tandrel_serialize_options o{sizeof o, 1, 0, 0};
  char buf[64];
  ASSERT_EQ(tandrel_serialize_into_ex(p->doc, &o, buf, sizeof buf), want.size());
  EXPECT_EQ(std::string(buf), want); // and so do the two passes

  // Redefined anchors keep their meaning.
  auto r = et::parse("- &x a\n- *x\n- &x b\n- *x\n- &z c\n");
  ASSERT_TRUE(r->doc);
  const std::string out = yaml(r->doc, 1);
  EXPECT_EQ(out, "---\n[&a0 \"a\", *a0, &a0 \"b\", *a0, &a1 \"c\"]\n");
  reads_back(r->doc, out, Cmp::data);

  // Numbering runs across documents; without canonical, names stay.
  EXPECT_EQ(yaml_of("&x a\n---\n&y b\n", 1), "---\n&a0 \"a\"\n---\n&a1 \"b\"\n");
  EXPECT_EQ(yaml_of("- &x a\n- *x\n"), "- &x a\n- *x\n");
}

TEST(Serialize, AliasNamesEndingInColon) {
  // `&a:` names the anchor "a:"; in flow layout the alias's line ends after
  // its name, or the reader would stop the name at the colon.
  Builder b;
  b.open(TDR_NODE_SEQUENCE, true);
  const uint32_t x = b.scalar("x", TANDREL_STYLE_PLAIN, TDR_TAG_STR, {}, "b:");
  b.alias("b:", x);
  b.open(TDR_NODE_MAPPING, true);
  b.alias("b:", x);
  b.alias("b:", x);
  b.close();
  b.close();
  tandrel_document *doc = b.finish();
  EXPECT_EQ(yaml(doc), "[&b: x, *b:\n , {? *b:\n     : *b:\n    }]\n");
  reads_back(doc, yaml(doc));
  reads_back(doc, yaml(doc, 1), Cmp::data);
  std::string json;
  ASSERT_TRUE(et::serialize_json(doc, 0, &json));
  reads_back(doc, json, Cmp::json);
  tandrel_document_free(doc);
  auto p = et::parse("&a: key: &a value\nfoo: *a:\n");
  ASSERT_TRUE(p->doc);
  EXPECT_EQ(yaml(p->doc), "&a: key: &a value\nfoo: *a:\n");
}

// Trees that no YAML text parses to, as mutation, CBOR decoding or a JSON
// tape make them.
TEST(Serialize, HandBuiltTrees) {
  {
    // Block children of a flow parent are written in flow layout.
    Builder b;
    b.open(TDR_NODE_SEQUENCE, true);
    b.plain("x");
    b.open(TDR_NODE_MAPPING, false);
    b.plain("a");
    b.plain("1");
    b.plain("b");
    b.open(TDR_NODE_SEQUENCE, false);
    b.plain("c");
    b.scalar("l\nm\n", TANDREL_STYLE_LITERAL);
    b.close();
    b.close();
    b.close();
    tandrel_document *doc = b.finish();
    const std::string out = yaml(doc);
    EXPECT_EQ(out, "[x, {a: 1, b: [c, \"l\\nm\\n\"]}]\n");
    reads_back(doc, out);
    tandrel_document_free(doc);
  }
  {
    // A complex key whose block value has an anchor and a tag, used later.
    Builder b;
    b.open(TDR_NODE_MAPPING, false);
    b.open(TDR_NODE_SEQUENCE, true);
    b.plain("k");
    b.close();
    const uint32_t target = b.open(TDR_NODE_MAPPING, false, "!t", "v");
    b.plain("x");
    b.plain("1");
    b.close();
    b.plain("again");
    b.alias("v", target);
    b.open(TDR_NODE_SEQUENCE, false, {}, "k2");
    b.plain("s");
    b.close();
    const uint32_t seq = b.open(TDR_NODE_SEQUENCE, false, {}, "w");
    b.plain("y");
    b.close();
    b.close();
    (void)seq;
    tandrel_document *doc = b.finish();
    const std::string out = yaml(doc);
    EXPECT_EQ(out, "? [k]\n: !<!t> &v\n  x: 1\nagain: *v\n? &k2\n  [s]\n: &w\n- y\n");
    reads_back(doc, out);
    tandrel_document_free(doc);
  }
  {
    // Alias keys; plain texts that would read back as another type; empty
    // plain items of a flow sequence.
    Builder b;
    b.open(TDR_NODE_MAPPING, false);
    const uint32_t a = b.scalar("a", TANDREL_STYLE_PLAIN, TDR_TAG_STR, {}, "n");
    b.plain("1");
    b.alias("n", a);
    b.scalar("1", TANDREL_STYLE_PLAIN, TDR_TAG_STR);
    b.scalar("null", TANDREL_STYLE_PLAIN, TDR_TAG_STR);
    b.open(TDR_NODE_SEQUENCE, true);
    b.plain("p");
    b.plain("");
    b.scalar("", TANDREL_STYLE_PLAIN, TDR_TAG_NULL, {}, "e");
    b.plain("");
    b.close();
    b.plain("f");
    b.open(TDR_NODE_MAPPING, true);
    b.alias("n", a);
    b.plain("");
    b.plain("");
    b.plain("q");
    b.close();
    b.close();
    tandrel_document *doc = b.finish();
    const std::string out = yaml(doc);
    EXPECT_EQ(out, "&n a: 1\n? *n\n: '1'\n'null': [p, ~, &e , ~]\nf: {? *n : , : q}\n");
    reads_back(doc, out);
    tandrel_document_free(doc);
  }
}

TEST(Serialize, WriteModesAgreeAndFail) {
  auto p = et::parse("a: [1, 2]\nb: text\n");
  ASSERT_TRUE(p->doc);
  const std::string want = yaml(p->doc);
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(tandrel_serialize_into(p->doc, buf, want.size()), want.size());
  EXPECT_EQ(buf[0], '#'); // one byte short: nothing written
  EXPECT_EQ(tandrel_serialize_into(p->doc, buf, 0), want.size());
  EXPECT_EQ(tandrel_serialize_into(p->doc, buf, want.size() + 1), want.size());
  EXPECT_EQ(std::string(buf), want);
  et::Sink s;
  s.fail_at = 1;
  EXPECT_EQ(tandrel_serialize_stream(p->doc, nullptr, et::Sink::write, &s), 0u);
  EXPECT_EQ(s.calls, 1);

  EXPECT_EQ(tandrel_serialize(nullptr, nullptr), nullptr);
  EXPECT_EQ(tandrel_serialize_json(nullptr, nullptr), nullptr);
  EXPECT_EQ(tandrel_serialize_into(nullptr, buf, sizeof buf), 0u);
  EXPECT_EQ(tandrel_serialize_stream(nullptr, nullptr, et::Sink::write, &s), 0u);
  EXPECT_EQ(tandrel_serialize_stream(p->doc, nullptr, nullptr, nullptr), 0u);

  // A stream without documents: the empty text.
  tandrel_document *none = tandrel_document_new();
  uint64_t n = 99;
  char *text = tandrel_serialize(none, &n);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(text[0], '\0');
  tandrel_free(text);
  et::Sink quiet;
  EXPECT_EQ(tandrel_serialize_stream(none, nullptr, et::Sink::write, &quiet), 0u);
  EXPECT_EQ(quiet.calls, 0);
  tandrel_document_free(none);
}

TEST(Serialize, StreamPieces) {
  // Many lines, and one scalar larger than the stream buffer.
  std::string text;
  for (int i = 0; i < 20000; i++) text += "key" + std::to_string(i) + ": value\n";
  text += "long: " + std::string(300000, 'x') + "\n";
  auto p = et::parse(text);
  ASSERT_TRUE(p->doc);
  const std::string want = yaml(p->doc);
  struct Pieces {
    std::vector<uint64_t> sizes;
    std::string all;
    static int write(void *user, const char *data, uint64_t len) {
      auto *s = static_cast<Pieces *>(user);
      s->sizes.push_back(len);
      s->all.append(data, len);
      return 0;
    }
  } pieces;
  EXPECT_EQ(tandrel_serialize_stream(p->doc, nullptr, Pieces::write, &pieces), want.size());
  EXPECT_EQ(pieces.all, want);
  ASSERT_GT(pieces.sizes.size(), 3u);
  int oversized = 0;
  for (size_t i = 0; i + 1 < pieces.sizes.size(); i++) {
    EXPECT_GE(pieces.sizes[i], 1u);
    if (pieces.sizes[i] > TDR_EMIT_STREAM_BUF) {
      oversized++;
    } else if (pieces.sizes[i + 1] <= TDR_EMIT_STREAM_BUF) {
      EXPECT_GE(pieces.sizes[i], 65536u / 2); // only a flush before a long piece is short
    }
  }
  EXPECT_EQ(oversized, 1); // the long scalar, handed over on its own
  for (int k : {2, 4}) {
    et::Sink s;
    s.fail_at = k;
    EXPECT_EQ(tandrel_serialize_stream(p->doc, nullptr, et::Sink::write, &s), 0u);
    EXPECT_EQ(s.calls_after_failure, 0);
  }
}

// An allocator that fails its k-th call and counts what is still held.
using FailingAllocator = tdr_test::Counting;

TEST(Serialize, AllocationFailures) {
  FailingAllocator fa;
  Builder b(&fa.table);
  b.open(TDR_NODE_SEQUENCE, false);
  b.scalar("a", TANDREL_STYLE_PLAIN, TDR_TAG_STR, {}, "x");
  b.scalar(std::string(40, 'y'), TANDREL_STYLE_DOUBLE_QUOTED, TDR_TAG_STR);
  b.close();
  tandrel_document *doc = b.finish();
  const long held = fa.live;
  tandrel_serialize_options canonical{sizeof canonical, 1, 0, 0};
  const std::string want = yaml(doc), want_canonical = yaml(doc, 1);
  char buf[128];
  // Each allocation the calls make, failed in turn: the call fails cleanly
  // and releases what it had; the next call succeeds again.
  for (long k = 1; k <= 4; k++) {
    fa.calls = 0;
    fa.fail_at = k;
    const uint64_t into = tandrel_serialize_into_ex(doc, &canonical, buf, sizeof buf);
    const bool into_failed = into == 0;
    fa.calls = 0;
    et::Sink s;
    const uint64_t streamed = tandrel_serialize_stream(doc, &canonical, et::Sink::write, &s);
    fa.fail_at = 0;
    EXPECT_EQ(fa.live, held) << "allocation " << k;
    if (!into_failed) {
      EXPECT_EQ(std::string(buf), want_canonical);
    }
    if (streamed) {
      EXPECT_EQ(s.got, want_canonical);
    }
  }
  fa.calls = 0;
  fa.fail_at = 1; // the style cache
  EXPECT_EQ(tandrel_serialize_into_ex(doc, nullptr, buf, sizeof buf), 0u);
  fa.calls = 0;
  fa.fail_at = 2; // the renaming table (after the style cache)
  EXPECT_EQ(tandrel_serialize_into_ex(doc, &canonical, buf, sizeof buf), 0u);
  fa.calls = 0;
  fa.fail_at = 1; // the stream buffer
  et::Sink s;
  EXPECT_EQ(tandrel_serialize_stream(doc, nullptr, et::Sink::write, &s), 0u);
  fa.fail_at = 0;
  EXPECT_EQ(tandrel_serialize_into_ex(doc, nullptr, buf, sizeof buf), want.size());
  EXPECT_EQ(fa.live, held);
  tandrel_document_free(doc);
  EXPECT_EQ(fa.live, 0);
}

TEST(Serialize, FixedBufferNeverPassesItsSize) {
  auto p = et::parse("a: [1, 2, 3]\nb: some text\n");
  ASSERT_TRUE(p->doc);
  const std::string want = yaml(p->doc);
  // A writing pass told that the text is shorter than it is (as if the two
  // passes disagreed) stops at the limit and fails.
  for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{5}, want.size() - 1}) {
    std::vector<uint8_t> buf(want.size() + 8, '#');
    tdr_emitter e{};
    e.dom = tdr_doc_dom(p->doc);
    e.w.width = 80;
    e.w.mode = TDR_WR_FIXED;
    e.w.out = buf.data();
    e.w.limit = limit;
    e.w.threshold = ~uint64_t{0};
    tdr_emit_run(&e);
    EXPECT_TRUE(e.w.failed) << limit;
    for (size_t i = limit; i < buf.size(); i++) ASSERT_EQ(buf[i], '#') << limit;
  }
}

TEST(Serialize, DeepNesting) {
  std::string block, flow;
  for (int i = 0; i < 999; i++) block += std::string(2 * i, ' ') + "k:\n";
  block += std::string(2 * 999, ' ') + "k: v\n";
  for (int i = 0; i < 1000; i++) flow += "[";
  flow += "x";
  for (int i = 0; i < 1000; i++) flow += "]";
  for (const std::string &t : {block, flow, "- " + flow}) {
    auto p = et::parse(t);
    if (!p->doc) {
      EXPECT_EQ(p->status, TANDREL_ERR_DEPTH); // "- " adds a level
      continue;
    }
    for (int canonical : {0, 1})
      reads_back(p->doc, yaml(p->doc, canonical), canonical ? Cmp::data : Cmp::exact);
  }
}

TEST(Serialize, ConcurrentCallsOnOneDocument) {
  std::string text;
  for (int i = 0; i < 500; i++) text += "- {a: " + std::to_string(i) + ", b: [x, y]}\n";
  // A fresh document: the threads also race to build its node tree.
  auto p = et::parse(text);
  ASSERT_TRUE(p->doc);
  std::string want;
  {
    auto q = et::parse(text);
    want = yaml(q->doc);
  }
  std::atomic<int> same{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      uint64_t n = 0;
      char *out = tandrel_serialize(p->doc, &n);
      if (out && std::string(out, n) == want) same++;
      tandrel_free(out);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(same.load(), 4);
}

} // namespace
