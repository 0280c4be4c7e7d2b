// JSON documents: the validator's verdicts and error offsets, the
// builder's node records, and the statuses and messages of the parse
// entry.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "frame/alloc.h"
#include "load/json_document.h"
#include "support/counting_alloc.h"
#include "tandrel.h"

namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// ---------------------------------------------------------------------------
// Validator.

struct VCase {
  std::string text;
  int valid;
  uint64_t offset; // where a rejection stops
};

TEST(JsonValidator, VerdictsAndOffsets) {
  const std::vector<VCase> cases = {
      // Accepted: whitespace (TAB included) around any one value.
      {" 1 ", 1, 0},
      {"[]", 1, 0},
      {"{}", 1, 0},
      {"[1,[2,{}]]", 1, 0},
      {"\"lone\"", 1, 0},
      {"\t{\t\"a\"\t:\t[\ttrue\t,\tnull\t]\t}\t\r\n", 1, 0},
      {"-0.5e+3", 1, 0},
      {"{\"a\":{\"b\":[]},\"c\":\"\\u00e9\"}", 1, 0},
      {nested(1000), 1, 0},
      // Empty and blank texts.
      {"", 0, 0},
      {"   ", 0, 3},
      {"\t\r\n", 0, 3},
      // Trailing commas and closers where a value or key must come.
      {"[1,]", 0, 3},
      {"{\"a\":1,}", 0, 7},
      {"{\"a\":}", 0, 5},
      {"[1}", 0, 2},
      {"{\"a\":1]", 0, 6},
      {"]", 0, 0},
      // Keys must be strings: scalars are read first and refused where
      // their reading stopped, malformed ones at their start.
      {"{1:2}", 0, 2},
      {"{true:1}", 0, 5},
      {"{null}", 0, 5},
      {"{01:2}", 0, 1},
      {"{tru:1}", 0, 1},
      {"{[]:1}", 0, 1},
      {"{{}:1}", 0, 1},
      {"{'a':1}", 0, 1},
      // A stray ',' or ':' in each state.
      {"[,1]", 0, 1},        // sequence just opened
      {"[1,,2]", 0, 3},      // value expected
      {"{,}", 0, 1},         // mapping just opened
      {"{\"a\":1,,}", 0, 7}, // key expected
      {"{\"a\",1}", 0, 4},   // key read: only ':'
      {"[1:2]", 0, 2},       // value read: only ',' or the closer
      {"{\"a\"::1}", 0, 5},
      {"[:]", 0, 1},
      {"{:1}", 0, 1},
      // Missing separators; the text ending inside a value.
      {"[1 2]", 0, 3},
      {"{\"a\" 1}", 0, 5},
      {"[", 0, 1},
      {"[1", 0, 2},
      {"[1,", 0, 3},
      {"{\"a\"", 0, 4},
      {"{\"a\":", 0, 5},
      {"[\"abc", 0, 1},
      // After the value only whitespace.
      {"\"a\" x", 0, 4},
      {"[] []", 0, 3},
      {"1 2", 0, 2},
      {"{}}", 0, 2},
      // Tokens refused by their recognisers.
      {"[01]", 0, 1},
      {"[-]", 0, 1},
      {"[1.]", 0, 1},
      {"[.5]", 0, 1},
      {"[+1]", 0, 1},
      {"[1\"a\"]", 0, 1},
      {"[true1]", 0, 5},
      {"nul", 0, 0},
      {"nullx", 0, 4},
      {"[\"\\x41\"]", 0, 1},
      {"[\"\\ud800\"]", 0, 1},
      {"[\"a\tb\"]", 0, 1},
      // Bytes that are no token at all.
      {std::string("[\x01]", 3), 0, 1},
      {std::string("[\0]", 3), 0, 1},
      {"\xEF\xBB\xBF{}", 0, 0},
      {"\x0b[]", 0, 0},
      {"\f[]", 0, 0},
      // Depth: the 1001st nested opener fails at its own offset.
      {nested(1001), 0, 1000},
  };
  for (const VCase &c : cases) {
    uint64_t at = 999;
    EXPECT_EQ(tdr_json_document(u8(c.text), c.text.size(), &at), c.valid) << c.text;
    EXPECT_EQ(at, c.valid ? 0u : c.offset) << c.text;
    EXPECT_EQ(tdr_json_document(u8(c.text), c.text.size(), nullptr), c.valid) << c.text;
  }
}

TEST(JsonValidator, NullTextAndCutBuffers) {
  uint64_t at = 7;
  EXPECT_EQ(tdr_json_document(nullptr, 4, &at), 0);
  EXPECT_EQ(at, 0u);
  // Every proper prefix of a valid text ends too early (or, for a number,
  // is itself a value); nothing is read past the given length.
  const std::string text = "{\"key\":[1.5e3,true,\"\\u00e9\",{\"x\":null}],\"n\":-12}";
  for (size_t n = 0; n < text.size(); n++) {
    char *copy = static_cast<char *>(std::malloc(n ? n : 1)); // exact size for ASan
    std::memcpy(copy, text.data(), n);
    EXPECT_EQ(tdr_json_document(reinterpret_cast<const uint8_t *>(copy), n, &at), 0) << n;
    std::free(copy);
  }
}

// The counts the validator hands to the builder are exact.
TEST(JsonValidator, CountsMatchTheBuild) {
  const std::vector<std::string> texts = {
      "1", "[]", "\"a\\nb\"", "{\"k\\t\":[1,2,{\"\":\"\\u00e9x\"}],\"z\":null}", nested(200),
  };
  for (const std::string &text : texts) {
    tdr_json_counts counts{99, 99};
    uint64_t at = 0;
    ASSERT_EQ(json_validate_counting(u8(text), text.size(), &at, &counts), 1) << text;
    int road = 0;
    tandrel_document *doc = json_parse_document(u8(text), text.size(), nullptr, &road, false);
    ASSERT_NE(doc, nullptr) << text;
    const tdr_dom *s = tdr_doc_store_if_built(doc);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->node_count, counts.nodes) << text;
    EXPECT_LE(s->arena_len, counts.arena_bytes) << text;
    tandrel_document_free(doc);
  }
}

// ---------------------------------------------------------------------------
// Builder records.

struct Doc {
  std::string text;
  tandrel_document *doc = nullptr;
  int status = -1;
  int road = -1;
  explicit Doc(std::string t) : text(std::move(t)) {
    doc = json_parse_document(u8(text), text.size(), &status, &road, false);
  }
  ~Doc() { tandrel_document_free(doc); }
  const tdr_dom *store() const { return tdr_doc_store_if_built(doc); }
  const tdr_dom_node &node(uint32_t i) const { return store()->nodes[i]; }
  std::string value(uint32_t i) const {
    const tdr_strref r = node(i).value;
    return std::string(reinterpret_cast<const char *>(dom_str_ptr(store(), r)), r.len);
  }
  bool in_arena(uint32_t i) const { return (node(i).value.pos & TDR_STR_ARENA) != 0; }
};

TEST(JsonBuilder, NodeRecords) {
  Doc d("{\"a\":[1,2.5,\"x\\ny\",true,null,-0,\"\"],\"b\":{}}");
  ASSERT_NE(d.doc, nullptr);
  EXPECT_EQ(d.status, TANDREL_OK);
  EXPECT_EQ(d.road, TDR_JSON_ROAD_BUILD);
  const tdr_dom *s = d.store();
  ASSERT_NE(s, nullptr); // built at parse time, not on first access
  ASSERT_EQ(s->root_count, 1u);
  EXPECT_EQ(s->depth, 0);

  struct Expect {
    uint8_t kind, style, flow, plain, tag;
    const char *value;
    int arena; // 1: decoded into the arena; 0: refers to the input
    uint32_t children;
  };
  // Nodes in array order: the order of the text.
  const std::vector<Expect> expect = {
      {TDR_NODE_MAPPING, 0, 1, 0, 0, "", 0, 4}, // root
      {TDR_NODE_SCALAR, 3, 0, 0, TDR_TAG_STR, "a", 0, 0},
      {TDR_NODE_SEQUENCE, 0, 1, 0, 0, "", 0, 7},
      {TDR_NODE_SCALAR, 1, 0, 1, TDR_TAG_INT, "1", 0, 0},
      {TDR_NODE_SCALAR, 1, 0, 1, TDR_TAG_FLOAT, "2.5", 0, 0},
      {TDR_NODE_SCALAR, 3, 0, 0, TDR_TAG_STR, "x\ny", 1, 0},
      {TDR_NODE_SCALAR, 1, 0, 1, TDR_TAG_BOOL, "true", 0, 0},
      {TDR_NODE_SCALAR, 1, 0, 1, TDR_TAG_NULL, "null", 0, 0},
      {TDR_NODE_SCALAR, 1, 0, 1, TDR_TAG_INT, "-0", 0, 0},
      {TDR_NODE_SCALAR, 3, 0, 0, TDR_TAG_STR, "", 0, 0},
      {TDR_NODE_SCALAR, 3, 0, 0, TDR_TAG_STR, "b", 0, 0},
      {TDR_NODE_MAPPING, 0, 1, 0, 0, "", 0, 0},
  };
  ASSERT_EQ(s->node_count, expect.size());
  EXPECT_EQ(s->roots[0], 0u);
  for (uint32_t i = 0; i < expect.size(); i++) {
    const tdr_dom_node &n = d.node(i);
    const Expect &e = expect[i];
    EXPECT_EQ(dom_kind(n), e.kind) << i;
    EXPECT_EQ(dom_style(n), e.style) << i;
    EXPECT_EQ((n.flags & TDR_NF_FLOW) != 0, e.flow != 0) << i;
    EXPECT_EQ((n.flags & TDR_NF_PLAIN) != 0, e.plain != 0) << i;
    EXPECT_EQ(n.tag_id, e.tag) << i;
    EXPECT_EQ(d.value(i), e.value) << i;
    if (n.value.len) {
      EXPECT_EQ(d.in_arena(i), e.arena != 0) << i;
    }
    EXPECT_EQ(n.child_count, e.children) << i;
    EXPECT_EQ(n.tag.len, 0u) << i;
    EXPECT_EQ(n.anchor.len, 0u) << i;
    EXPECT_EQ(n.alias_target, TDR_NONE) << i;
  }
  // Links: key, value adjacent; lists in order.
  EXPECT_EQ(d.node(0).first_child, 1u);
  EXPECT_EQ(d.node(1).next_sibling, 2u);
  EXPECT_EQ(d.node(2).next_sibling, 10u);
  EXPECT_EQ(d.node(10).next_sibling, 11u);
  EXPECT_EQ(d.node(0).last_child, 11u);
  EXPECT_EQ(d.node(2).first_child, 3u);
  EXPECT_EQ(d.node(2).last_child, 9u);
  for (uint32_t i = 3; i < 9; i++) EXPECT_EQ(d.node(i).next_sibling, i + 1);
  EXPECT_EQ(d.node(9).next_sibling, TDR_NONE);
  // Unescaped texts are the caller's bytes, not copies.
  EXPECT_EQ(dom_str_ptr(s, d.node(1).value), u8(d.text) + 2);
}

// Under the core schema tag ids come from the token's shape; they must be
// what the schema's resolver says for the same text.
TEST(JsonBuilder, TagIdsAreTheCoreResolution) {
  const char *tokens[] = {"0",   "-0",      "7",     "-12",  "123456789012345678901234567890",
                          "1.5", "-1.5e10", "1E+2",  "1e-2", "0.0",
                          "0e0", "-0E-0",   "1e400", "true", "false",
                          "null"};
  for (const char *tok : tokens) {
    Doc d(std::string("[") + tok + "]");
    ASSERT_NE(d.doc, nullptr) << tok;
    EXPECT_EQ(d.node(1).tag_id, tdr_core12_resolve(nullptr, tok, std::strlen(tok))) << tok;
  }
}

// A store with another schema resolves through it: the builder serves the
// value drains too, whatever store they hand it.
TEST(JsonBuilder, OtherSchemasResolveThroughTheirResolver) {
  const std::string text = "[1e5,1.5,10,true,null]";
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  ASSERT_NE(s, nullptr);
  s->schema = &tdr_schema_compat11;
  dom_set_input(s, u8(text), text.size());
  jb_cursor c{s, u8(text), text.size(), 0};
  ASSERT_EQ(jb_value(&c), 0);
  EXPECT_EQ(c.pos, text.size());
  const char *tokens[] = {"1e5", "1.5", "10", "true", "null"};
  for (uint32_t i = 0; i < 5; i++)
    EXPECT_EQ(s->nodes[i + 1].tag_id,
              tdr_compat11_resolve(nullptr, tokens[i], std::strlen(tokens[i])))
        << tokens[i];
  tdr_dom_destroy(s);
}

// jb_value builds one value, leaves the position after it and refuses what
// is not strict JSON. It works without the validator's depth limit, up to
// the store's 1000 levels.
TEST(JsonBuilder, OneValueAtATimeAndShapeRefusals) {
  {
    const std::string text = " [1] \t{\"a\":2}  ";
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    dom_set_input(s, u8(text), text.size());
    jb_cursor c{s, u8(text), text.size(), 0};
    ASSERT_EQ(jb_value(&c), 0);
    EXPECT_EQ(c.pos, 4u);
    ASSERT_EQ(jb_value(&c), 0);
    EXPECT_EQ(c.pos, 13u);
    EXPECT_EQ(jb_value(&c), -2); // only whitespace left
    EXPECT_EQ(s->root_count, 2u);
    EXPECT_EQ(s->depth, 0);
    tdr_dom_destroy(s);
  }
  const std::vector<std::string> bad = {"",    "  ",        "[1,]",      "{\"a\" 1}", "{1:2}",
                                        "[1}", "[",         "{\"a\":",   "[01]",      "[tru]",
                                        "'a'", "[\"\\q\"]", nested(1001)};
  for (const std::string &text : bad) {
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    dom_set_input(s, u8(text), text.size());
    jb_cursor c{s, u8(text), text.size(), 0};
    EXPECT_EQ(jb_value(&c), -2) << text;
    EXPECT_EQ(s->depth, 0) << text;
    tdr_dom_destroy(s);
  }
  {
    const std::string text = nested(1000);
    tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
    dom_set_input(s, u8(text), text.size());
    jb_cursor c{s, u8(text), text.size(), 0};
    EXPECT_EQ(jb_value(&c), 0);
    EXPECT_EQ(s->node_count, 1000u);
    tdr_dom_destroy(s);
  }
}

// A text that is not the store's input is copied, never referenced.
TEST(JsonBuilder, TextOutsideTheInputIsCopied) {
  const std::string text = "[\"abc\",12]";
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  jb_cursor c{s, u8(text), text.size(), 0};
  ASSERT_EQ(jb_value(&c), 0);
  ASSERT_EQ(s->node_count, 3u);
  for (uint32_t i = 1; i < 3; i++) EXPECT_NE(s->nodes[i].value.pos & TDR_STR_ARENA, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(dom_str_ptr(s, s->nodes[1].value)), 3),
            "abc");
  tdr_dom_destroy(s);
}

// Every allocation of a build may fail: the result is -1 with out of
// memory recorded, or a complete build; never anything in between.

TEST(JsonBuilder, AllocationFailuresAreReported) {
  std::string text = "[";
  for (int i = 0; i < 400; i++)
    text += "{\"k\\n\":\"v\\u00e9\",\"n\":" + std::to_string(i) + "},";
  text += "0]";
  bool completed = false;
  int failures = 0;
  for (long k = 1; k < 200 && !completed; k++) {
    tdr_test::Counting fa;
    tdr_dom *s = tdr_dom_create(fa.get());
    ASSERT_NE(s, nullptr);
    fa.fail_at = fa.calls + k; // the k-th allocation of the build fails, and every later one
    fa.fail_all = true;
    dom_set_input(s, u8(text), text.size());
    jb_cursor c{s, u8(text), text.size(), 0};
    const int r = jb_value(&c);
    if (r == 0) {
      completed = true;
    } else {
      failures++;
      EXPECT_EQ(r, -1) << k;
      EXPECT_EQ(s->fail.kind, uint32_t{TANDREL_E_NOMEM}) << k;
    }
    tdr_dom_destroy(s);
  }
  EXPECT_TRUE(completed);
  EXPECT_GE(failures, 5); // node array and arena growth both failed on the way
}

// ---------------------------------------------------------------------------
// The parse entry.

std::string last_error() { return tandrel_last_error(nullptr, nullptr); }

TEST(JsonParse, StatusesAndMessages) {
  struct PCase {
    std::string text;
    int status;
    const char *message; // nullptr: success
  };
  const std::vector<PCase> cases = {
      {"[1,\"abc\"]", TANDREL_OK, nullptr},
      {"[1,\t2]", TANDREL_OK, nullptr},
      {"[\"\xC3\xA9\"]", TANDREL_OK, nullptr},
      {" \"lone\" ", TANDREL_OK, nullptr},
      {"42", TANDREL_OK, nullptr},
      {nested(1000), TANDREL_OK, nullptr},
      {"[01]", TANDREL_ERR_SYNTAX, "not strict JSON at byte 1: a malformed number"},
      {"\"\xFF\"", TANDREL_ERR_ENCODING, "ill-formed UTF-8 at byte 1"},
      {"[\"a\xC3\"]", TANDREL_ERR_ENCODING, "ill-formed UTF-8 at byte 4"},
      {"", TANDREL_ERR_SYNTAX, "not strict JSON at byte 0: the text holds no value"},
      {" \t ", TANDREL_ERR_SYNTAX, "not strict JSON at byte 3: the text holds no value"},
      {nested(1001), TANDREL_ERR_DEPTH, "nesting too deep at byte 1000"},
      {"{\"a\":" + nested(1000) + "}", TANDREL_ERR_DEPTH, "nesting too deep at byte 1004"},
      {"\xEF\xBB\xBF[]", TANDREL_ERR_SYNTAX,
       "not strict JSON at byte 0: expected a value, found a byte order mark (JSON texts have "
       "none)"},
      {"[1] # c", TANDREL_ERR_SYNTAX,
       "not strict JSON at byte 4: text after the JSON value, found '#'"},
      {"a: 1", TANDREL_ERR_SYNTAX, "not strict JSON at byte 0: expected a value, found 'a'"},
  };
  for (const PCase &c : cases) {
    int status = 99, road = -1;
    tandrel_document *doc =
        json_parse_document(u8(c.text), c.text.size(), &status, &road, false);
    EXPECT_EQ(status, c.status) << c.text;
    if (c.message) {
      EXPECT_EQ(doc, nullptr) << c.text;
      EXPECT_EQ(last_error(), c.message) << c.text;
      EXPECT_EQ(road, TDR_JSON_ROAD_NONE) << c.text;
      int line = 9, column = 9;
      tandrel_last_error(&line, &column);
      EXPECT_EQ(line, 0);
      EXPECT_EQ(column, 0);
    } else {
      ASSERT_NE(doc, nullptr) << c.text;
      EXPECT_EQ(road, TDR_JSON_ROAD_BUILD) << c.text;
      EXPECT_EQ(tandrel_document_count(doc), 1u);
    }
    tandrel_document_free(doc);
    // The exported entry gives the same.
    status = 99;
    doc = tandrel_parse_json(c.text.data(), c.text.size(), &status);
    EXPECT_EQ(status, c.status) << c.text;
    EXPECT_EQ(doc != nullptr, c.message == nullptr) << c.text;
    tandrel_document_free(doc);
    // A null status pointer is allowed.
    doc = tandrel_parse_json(c.text.data(), c.text.size(), nullptr);
    EXPECT_EQ(doc != nullptr, c.message == nullptr);
    tandrel_document_free(doc);
  }
}

TEST(JsonParse, ArgumentsAndTheSizeLimit) {
  // Leave a known message, which a NULL text must not touch.
  tandrel_parse_json("[", 1, nullptr);
  const std::string before = last_error();
  int status = 0;
  EXPECT_EQ(tandrel_parse_json(nullptr, 3, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  EXPECT_EQ(last_error(), before);
  // NULL with no length is an empty text.
  status = 0;
  EXPECT_EQ(tandrel_parse_json(nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
  EXPECT_EQ(last_error(), "not strict JSON at byte 0: the text holds no value");
  // Texts the store cannot address are refused before a byte is read (the
  // buffer is far shorter than the length claimed).
  const char small[4] = {'[', ']', ' ', ' '};
  for (uint64_t len : {uint64_t{1} << 31, uint64_t{1} << 32, UINT64_MAX}) {
    status = 0;
    EXPECT_EQ(tandrel_parse_json(small, len, &status), nullptr);
    EXPECT_EQ(status, TANDREL_ERR_ARG);
    EXPECT_EQ(last_error(), "input too large (limit 2147483647 bytes)");
  }
}

// Characters YAML reads as line breaks or refuses are plain content in
// JSON strings; the document keeps every byte and is built by the JSON
// builder, never handed to the YAML road.
TEST(JsonParse, StringsKeepEveryCharacter) {
  const std::vector<std::string> bodies = {
      "a\xE2\x80\xA8z", // U+2028 LINE SEPARATOR
      "a\xE2\x80\xA9z", // U+2029 PARAGRAPH SEPARATOR
      "a\xC2\x85z",     // U+0085 NEXT LINE
      "a\x7Fz",         // DEL
      "a\xEF\xBF\xBFz", // U+FFFF
      "a\xC2\x80z",     // a C1 control
  };
  for (const std::string &body : bodies) {
    Doc d("[\"" + body + "\", {\"" + body + "\": 1}]");
    ASSERT_NE(d.doc, nullptr) << body;
    EXPECT_EQ(d.road, TDR_JSON_ROAD_BUILD);
    EXPECT_EQ(d.value(1), body);
    EXPECT_EQ(d.value(3), body);
    EXPECT_FALSE(d.in_arena(1));
  }
}

// Read back through the public node interface.
TEST(JsonParse, PublicReads) {
  const std::string text = "{\"name\":\"x\\u00e9\",\"list\":[1,2,3],\"dup\":1,\"dup\":2}";
  tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  tandrel_node *root = tandrel_document_root(doc, 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(tandrel_node_kind(root), TANDREL_NODE_MAPPING);
  EXPECT_EQ(tandrel_node_map_count(root), 4u); // duplicate keys are both kept
  uint64_t n = 0;
  const char *v = tandrel_node_value(tandrel_node_map_get(root, "name", 4), &n);
  EXPECT_EQ(std::string(v, n), "x\xC3\xA9");
  tandrel_node *list = tandrel_node_map_get(root, "list", 4);
  EXPECT_EQ(tandrel_node_seq_count(list), 3u);
  int64_t i = 0;
  EXPECT_EQ(tandrel_node_int(tandrel_node_seq_at(list, 2), &i), 0);
  EXPECT_EQ(i, 3);
  EXPECT_EQ(tandrel_node_style(tandrel_node_seq_at(list, 0)), TANDREL_STYLE_PLAIN);
  tandrel_document_free(doc);
}

} // namespace
