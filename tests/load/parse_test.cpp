// The parse entry points: statuses, encodings, options and both roads.
#include <gtest/gtest.h>

#include <string>

#include "dom/document.h"
#include "load/parse.h"
#include "support/counting_alloc.h"
#include "support/store_dump.h"
#include "tandrel.h"

namespace {

// Keeps its own copy of the text: a document refers to the caller's bytes.
struct Parsed {
  std::string text;
  int status = 77; // a successful parse leaves it untouched
  tandrel_document *doc = nullptr;
  explicit Parsed(std::string t, const tandrel_parse_options *o = nullptr)
      : text(std::move(t)), doc(tandrel_parse_ex(text.data(), text.size(), o, &status)) {}
  ~Parsed() { tandrel_document_free(doc); }
  std::string message() const { return tandrel_last_error(nullptr, nullptr); }
  // The text of the value of `key` in the first document's root mapping.
  std::string value(const char *key) const {
    tandrel_node *root = tandrel_document_root(doc, 0);
    tandrel_node *v = tandrel_node_map_get(root, key, std::char_traits<char>::length(key));
    uint64_t n = 0;
    const char *p = tandrel_node_value(v, &n);
    return p ? std::string(p, n) : "<none>";
  }
  int tag_of(const char *key) const {
    tandrel_node *root = tandrel_document_root(doc, 0);
    return tandrel_node_tag_id(
        tandrel_node_map_get(root, key, std::char_traits<char>::length(key)));
  }
};

std::string utf16(const std::u16string &s, bool big_endian, bool mark = true) {
  std::string out;
  auto unit = [&](char16_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    if (big_endian) {
      out += hi;
      out += lo;
    } else {
      out += lo;
      out += hi;
    }
  };
  if (mark) unit(0xfeff);
  for (char16_t u : s) unit(u);
  return out;
}

std::string utf32(const std::u32string &s, bool big_endian) {
  std::string out;
  auto unit = [&](char32_t u) {
    for (int i = 0; i < 4; i++) {
      int shift = big_endian ? 24 - 8 * i : 8 * i;
      out += static_cast<char>((u >> shift) & 0xff);
    }
  };
  unit(0xfeff);
  for (char32_t u : s) unit(u);
  return out;
}

} // namespace

TEST(Parse, NoDocumentGivesNullWithStatusZero) {
  for (const char *text : {"", "# c\n", "\n\n  \n", "# a\n# b"}) {
    Parsed p(text);
    EXPECT_EQ(p.doc, nullptr) << text;
    EXPECT_EQ(p.status, TANDREL_OK) << text;
  }
  int status = 77;
  EXPECT_EQ(tandrel_parse(nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, TANDREL_OK);
}

TEST(Parse, ArgumentErrors) {
  int status = 0;
  EXPECT_EQ(tandrel_parse(nullptr, 5, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  // Refused before a byte is read, so a short buffer is safe here.
  char tiny[1] = {'a'};
  status = 0;
  EXPECT_EQ(tandrel_parse(tiny, uint64_t{1} << 31, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  EXPECT_STREQ(tandrel_last_error(nullptr, nullptr),
               "input too large (limit 2147483647 bytes)");
  tandrel_document *doc = tandrel_parse("a", 1, nullptr); // a null status is fine
  EXPECT_NE(doc, nullptr);
  tandrel_document_free(doc);
}

TEST(Parse, SuccessLeavesStatusUntouched) {
  Parsed p("a: b\n");
  ASSERT_NE(p.doc, nullptr);
  EXPECT_EQ(p.status, 77);
  EXPECT_EQ(p.value("a"), "b");
}

TEST(Parse, EncodingsReadTheSame) {
  const std::string want = "caf\xc3\xa9 \xf0\x9f\x98\x80";
  std::vector<std::string> texts = {
      "a: " + want + "\n",
      "\xef\xbb\xbf"
      "a: " +
          want + "\n",
      utf16(u"a: caf\u00e9 \U0001F600\n", false),
      utf16(u"a: caf\u00e9 \U0001F600\n", true),
      utf32(U"a: caf\u00e9 \U0001F600\n", false),
      utf32(U"a: caf\u00e9 \U0001F600\n", true),
  };
  for (size_t i = 0; i < texts.size(); i++) {
    Parsed p(texts[i]);
    ASSERT_NE(p.doc, nullptr) << "text " << i << ": " << p.message();
    EXPECT_EQ(p.value("a"), want) << "text " << i;
  }
}

TEST(Parse, EncodingFailures) {
  struct Case {
    std::string text;
    const char *message;
  } cases[] = {
      {utf16(u"a: \xd800x", false), "ill-formed input encoding"},
      {utf16(u"a: b", false) + "x", "ill-formed input encoding"},
      {utf16(u"a: \x01", true), "non-printable character at byte 3"},
      {std::string("a: \x01\n"), "ill-formed or non-printable UTF-8 at byte 3"},
      {std::string("ab: \xc3\x28\n"), "ill-formed or non-printable UTF-8 at byte 5"},
      {std::string("\xef\xbb\xbf"
                   "a: \x01"),
       "ill-formed or non-printable UTF-8 at byte 3"},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.doc, nullptr);
    EXPECT_EQ(p.status, TANDREL_ERR_ENCODING) << c.message;
    EXPECT_EQ(p.message(), c.message);
    int line = -1, column = -1;
    tandrel_last_error(&line, &column);
    EXPECT_EQ(line, 0);
    EXPECT_EQ(column, 0);
  }
}

TEST(Parse, ExoticBreaksAreContentUnlessTheCompatibilitySchemaReadsThem) {
  const std::string text = "a: x\xc2\x85  y\nb: [p\xe2\x80\xa8 q]\nc: \"r\xe2\x80\xa9 s\"\n";
  {
    // YAML 1.2: NEL, LS and PS are ordinary characters on every road.
    Parsed p(text);
    ASSERT_NE(p.doc, nullptr) << p.message();
    EXPECT_EQ(p.value("a"), "x\xc2\x85  y");
    EXPECT_EQ(p.value("c"), "r\xe2\x80\xa9 s");
    tandrel_node *b = tandrel_node_map_get(tandrel_document_root(p.doc, 0), "b", 1);
    uint64_t n = 0;
    const char *v = tandrel_node_value(tandrel_node_seq_at(b, 0), &n);
    EXPECT_EQ(std::string(v, n), "p\xe2\x80\xa8 q");
    Parsed quoted("a: \"x\xe2\x80\xa8y\"");
    EXPECT_EQ(quoted.value("a"), "x\xe2\x80\xa8y") << quoted.message();
  }
  {
    // YAML 1.1 ends lines there; the document keeps the converted text alive.
    tandrel_parse_options compat{1, 0};
    Parsed p(text, &compat);
    ASSERT_NE(p.doc, nullptr) << p.message();
    p.text.assign(p.text.size(), '#'); // converted: the caller's bytes are not used
    EXPECT_EQ(p.value("a"), "x y");
    EXPECT_EQ(p.value("c"), "r s");
    tandrel_node *b = tandrel_node_map_get(tandrel_document_root(p.doc, 0), "b", 1);
    uint64_t n = 0;
    const char *v = tandrel_node_value(tandrel_node_seq_at(b, 0), &n);
    EXPECT_EQ(std::string(v, n), "p q");
  }
  {
    // Except inside the strings of a JSON text, whatever the schema.
    tandrel_parse_options compat{1, 0};
    Parsed p("{\"a\": \"x\xe2\x80\xa8y\"}", &compat);
    EXPECT_EQ(p.value("a"), "x\xe2\x80\xa8y") << p.message();
  }
}

TEST(Parse, SchemaOptionSelectsTheResolver) {
  tandrel_parse_options core{0, 0}, compat{1, 0};
  Parsed c("v: yes\nn: 0x1F\n", &core), k("v: yes\nn: 0x1F\n", &compat);
  ASSERT_NE(c.doc, nullptr);
  ASSERT_NE(k.doc, nullptr);
  EXPECT_EQ(c.tag_of("v"), TANDREL_TAG_STR);
  EXPECT_EQ(k.tag_of("v"), TANDREL_TAG_BOOL);
  EXPECT_EQ(c.tag_of("n"), TANDREL_TAG_INT);
  EXPECT_EQ(k.tag_of("n"), TANDREL_TAG_INT);
}

TEST(Parse, DepthLimitAcrossRoads) {
  auto nested = [](int depth, bool flow) {
    std::string s;
    if (flow) {
      s.append(depth, '[');
      s += "x";
      s.append(depth, ']');
    } else {
      for (int i = 0; i < depth; i++) s += std::string(i, ' ') + "- \n";
      s += std::string(depth, ' ') + "x\n";
    }
    return s + "\n";
  };
  tandrel_parse_options huge{0, 5000}, small{0, 5};
  for (bool flow : {true, false}) {
    Parsed ok(nested(1000, flow), &huge);
    EXPECT_NE(ok.doc, nullptr) << (flow ? "flow " : "block ") << ok.message();
    Parsed deep(nested(1001, flow), &huge);
    EXPECT_EQ(deep.doc, nullptr);
    EXPECT_EQ(deep.status, TANDREL_ERR_DEPTH) << (flow ? "flow" : "block");
    Parsed limited(nested(6, flow), &small);
    EXPECT_EQ(limited.status, TANDREL_ERR_DEPTH) << (flow ? "flow" : "block");
  }
}

TEST(Parse, SyntaxErrorsReportPositions) {
  Parsed p("a: [b");
  EXPECT_EQ(p.doc, nullptr);
  EXPECT_EQ(p.status, TANDREL_ERR_SYNTAX);
  EXPECT_FALSE(p.message().empty());
  Parsed q("a: b\n  c: d\n");
  EXPECT_EQ(q.status, TANDREL_ERR_SYNTAX);
  int line = 0, column = 0;
  tandrel_last_error(&line, &column);
  EXPECT_EQ(line, 2);
}

TEST(Parse, FlowShortcutAndEngineAgree) {
  for (const char *text : {"[1, 2]\n", "[1, 2] # c\n", "  {\"a\": [true, null]}  \n",
                           "{\"a\": [true, null]}\n---\nb\n"}) {
    Parsed tape(text);
    ASSERT_NE(tape.doc, nullptr) << text << ": " << tape.message();
    int status = 0;
    tandrel_document *store = parse_impl(reinterpret_cast<const uint8_t *>(text),
                                         std::char_traits<char>::length(text), nullptr, 0, 0,
                                         &status);
    ASSERT_NE(store, nullptr) << text;
    EXPECT_EQ(tandrel_document_count(tape.doc), tandrel_document_count(store)) << text;
    tandrel_node *a = tandrel_document_root(tape.doc, 0), *b = tandrel_document_root(store, 0);
    EXPECT_EQ(tandrel_node_kind(a), tandrel_node_kind(b));
    EXPECT_EQ(tandrel_node_seq_count(a) + tandrel_node_map_count(a),
              tandrel_node_seq_count(b) + tandrel_node_map_count(b));
    tandrel_document_free(store);
  }
}

// The run record: each road and shortcut runs when asked and only then,
// every road gives the same store, and every record of the parse comes from
// the run's allocator.
TEST(ParseRun, RoadsAndShortcutsAsAsked) {
  struct Case {
    const char *text;
    tdr_parse_road road;
    bool flow_shortcut, block_scanner;
    bool want_flow, want_scanned; // what the trace says
  };
  const tdr_parse_road tape = tdr_parse_road::tape, store = tdr_parse_road::store;
  const Case cases[] = {
      {"{\"a\": [1, 2]}\n", tape, true, true, true, false},
      {"{\"a\": [1, 2]}\n", tape, false, true, false, false}, // flow text: not the scanner's
      {"{\"a\": [1, 2]}\n", store, true, true, false, false},
      {"a: 1\nb: [x, y]\n", tape, true, true, false, true},
      {"a: 1\nb: [x, y]\n", tape, true, false, false, false}, // the engine into the tape
      {"a: 1\nb: [x, y]\n", store, true, true, false, false},
  };
  for (const Case &c : cases) {
    const std::string text = c.text;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    std::string want;
    {
      int status = 0;
      tandrel_document *doc = parse_run(bytes, text.size(), tdr_parse_run{}, &status);
      ASSERT_NE(doc, nullptr) << text;
      want = tdr_test::store_dump(tdr_doc_dom(doc));
      tandrel_document_free(doc);
    }
    tdr_test::Counting counting;
    tdr_parse_run run;
    run.road = c.road;
    run.flow_shortcut = c.flow_shortcut;
    run.block_scanner = c.block_scanner;
    run.allocator = counting.get();
    tdr_parse_trace trace;
    int status = 0;
    tandrel_document *doc = parse_run(bytes, text.size(), run, &status, &trace);
    ASSERT_NE(doc, nullptr) << text;
    EXPECT_EQ(trace.flow_shortcut, c.want_flow) << text;
    EXPECT_EQ(trace.block_scanned, c.want_scanned) << text;
    EXPECT_FALSE(trace.fell_back) << text;
    EXPECT_EQ(tdr_test::store_dump(tdr_doc_dom(doc)), want) << text;
    EXPECT_GT(counting.calls, 0) << text;
    tandrel_document_free(doc);
    EXPECT_EQ(counting.live, 0) << text;
  }
}

TEST(Parse, GluedColonAfterAPlainKeyIsPartOfTheScalar) {
  // Long enough (24 bytes or more) for the JSON-shaped fast paths of both
  // roads to be offered the collection.
  const std::string text = "{1:2, \"padding to pass twenty-four\": 1}\n";
  for (int use_tape : {1, 0}) {
    int status = 0;
    tandrel_document *doc = parse_impl(reinterpret_cast<const uint8_t *>(text.data()),
                                       text.size(), nullptr, 0, use_tape, &status);
    ASSERT_NE(doc, nullptr);
    tandrel_node *root = tandrel_document_root(doc, 0);
    ASSERT_EQ(tandrel_node_map_count(root), 2u);
    tandrel_node *key = nullptr, *value = nullptr;
    ASSERT_EQ(tandrel_node_map_at(root, 0, &key, &value), 0);
    uint64_t n = 0;
    const char *k = tandrel_node_value(key, &n);
    EXPECT_EQ(std::string(k, n), "1:2") << "road " << use_tape;
    EXPECT_EQ(tandrel_node_value(value, &n) != nullptr && n == 0, true);
    tandrel_document_free(doc);
  }
}

TEST(Parse, FlowEdgesThatAreValidYaml) {
  const std::string long_key(1100, 'k');
  struct Case {
    std::string text;
    int status; // 77: parses
  } cases[] = {
      // A verbatim tag may hold a comma: it is no entry separator.
      {"[!<a,b> \"]: c\"]\n", 77},
      {"{? {a: !<x,y> \"}\"} : b}\n", 77},
      {"k: [!<tag:yaml.org,2002:str> \"]\", x]\n", 77},
      // Explicit keys and keys of flow mappings have no length limit; the
      // implicit key of a single pair inside a flow sequence has.
      {"{? " + long_key + " : v}\n", 77},
      {"[? " + long_key + " : v]\n", 77},
      {"{? \"" + long_key + "\" : v}\n", 77},
      {"{" + long_key + ": v}\n", 77},
      {"{\"" + long_key + "\": v}\n", 77},
      {"k: {\"" + long_key + "\": v}\n", 77},
      {"[" + long_key + ": v]\n", TANDREL_ERR_SYNTAX},
      {"[\"" + long_key + "\": v]\n", TANDREL_ERR_SYNTAX},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.status, c.status) << c.text.substr(0, 40) << ": " << p.message();
    EXPECT_EQ(p.doc != nullptr, c.status == 77);
  }
  Parsed v("[!<a,b> \"]: c\"]\n");
  tandrel_node *item = tandrel_node_seq_at(tandrel_document_root(v.doc, 0), 0);
  uint64_t n = 0;
  const char *text = tandrel_node_value(item, &n);
  EXPECT_EQ(std::string(text, n), "]: c");
  const char *tag = tandrel_node_tag(item, &n);
  EXPECT_EQ(std::string(tag, n), "a,b");
}

TEST(Parse, MappingEntriesNeedKeys) {
  // A node at the indentation of an open block mapping is a key or an
  // error, whatever kind of node it is.
  for (const char *text :
       {"a: 1\n\"b\"\n", "a: 1\n'b'\n", "a: 1\n[b]\n", "a: 1\n{b: c}\n", "a: &x 1\n*x\n",
        "a: b\n!t\n  c: d\n", "? d\n\"b\"\n", "a: 1\nb\n"}) {
    Parsed p(text);
    EXPECT_EQ(p.doc, nullptr) << text;
    EXPECT_EQ(p.status, TANDREL_ERR_SYNTAX) << text;
    int line = 0;
    tandrel_last_error(&line, nullptr);
    EXPECT_EQ(line, 2) << text << ": " << p.message();
  }
  // The same nodes as keys are fine.
  for (const char *text :
       {"a: 1\n\"b\": 2\n", "a: 1\n[b]: 2\n", "a: &x 1\n*x : 2\n", "a: b\n!t c: d\n"}) {
    Parsed p(text);
    EXPECT_NE(p.doc, nullptr) << text << ": " << p.message();
  }
}

TEST(Parse, FlowCollectionAtItsKeysColumnIsTheNextKey) {
  // `a:` with nothing after it, then a flow collection at the key's column
  // followed by ':' is the mapping's next key; a flow value must be
  // indented more than its key.
  Parsed p("a:\n[b]: c\n");
  ASSERT_NE(p.doc, nullptr) << p.message();
  tandrel_node *root = tandrel_document_root(p.doc, 0);
  ASSERT_EQ(tandrel_node_map_count(root), 2u);
  EXPECT_EQ(tandrel_node_tag_id(tandrel_node_map_get(root, "a", 1)), TANDREL_TAG_NULL);
  tandrel_node *key = nullptr, *value = nullptr;
  ASSERT_EQ(tandrel_node_map_at(root, 1, &key, &value), 0);
  EXPECT_EQ(tandrel_node_kind(key), TANDREL_NODE_SEQUENCE);
  Parsed q("a:\n[b]\n");
  EXPECT_EQ(q.status, TANDREL_ERR_SYNTAX);
  Parsed r("a:\n  [b]\n"); // indented: the value
  ASSERT_NE(r.doc, nullptr);
  EXPECT_EQ(tandrel_node_kind(tandrel_node_map_get(tandrel_document_root(r.doc, 0), "a", 1)),
            TANDREL_NODE_SEQUENCE);
}

namespace {

// Texts whose reading used to lose or change bytes: the value of the first
// scalar the document holds (root, first item, or value of key "a").
TEST(Parse, ReadsExactlyWhatTheTextSays) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      // An escaped line break keeps the empty lines after it.
      {"\"a\\\n\nb\"", "a\nb"},
      {"a: \"x\\\n  \n\n  y\"", "x\n\ny"},
      // Keep chomping: a last blank line without its break.
      {"|+\n\n  ", "\n"},
      {"|+\n  ", "\n"},
      // A '%' line inside a root block scalar is content.
      {"--- |\nline1\n%x\n", "line1\n%x\n"},
      // DEL, C1 and U+FFFE inside quoted scalars (valid JSON, valid YAML).
      {"[\"\x7f\"]", "\x7f"},
      {"a: '\xc2\x80'", "\xc2\x80"},
      {"a: \"\xef\xbf\xbe\"", "\xef\xbf\xbe"},
      // LS, PS, NEL are content under the core schema, quoted or not.
      {"[\"x\xe2\x80\xa8y\"]", "x\xe2\x80\xa8y"},
      {"a: x\xe2\x80\xa9y", "x\xe2\x80\xa9y"},
      {"- x\xc2\x85y", "x\xc2\x85y"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p(c.text);
    ASSERT_NE(p.doc, nullptr) << p.message();
    tandrel_node *n = tandrel_document_root(p.doc, 0);
    if (tandrel_node_kind(n) == TANDREL_NODE_SEQUENCE) n = tandrel_node_seq_at(n, 0);
    if (tandrel_node_kind(n) == TANDREL_NODE_MAPPING) n = tandrel_node_map_get(n, "a", 1);
    uint64_t len = 0;
    const char *v = tandrel_node_value(n, &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v, len), c.want);
  }
  // Outside quoted scalars those characters stay refused, with a position.
  for (const char *bad : {"a: x\x7f", "a: 1 # \xc2\x80", "a: |\n  \xef\xbf\xbf\n"}) {
    Parsed p(bad);
    EXPECT_EQ(p.doc, nullptr) << bad;
    EXPECT_EQ(p.status, TANDREL_ERR_ENCODING) << bad;
    EXPECT_NE(p.message().find("outside a quoted scalar"), std::string::npos) << p.message();
  }
  // Inside quoted scalars too, a DEL or C1 byte may not end a broken UTF-8
  // sequence: a lead byte followed by one of them is ill-formed, not a lead
  // byte and a DEL.
  for (const char *bad : {"[\"a\xe2\x7f\"]", "a: '\xe2\x80\x7f'", "a: \"\xf0\x9f\x98\x7f\"",
                          "a: \"\xc2\x7f\"", "a: \"\xe2\xc2\x80\""}) {
    Parsed p(bad);
    EXPECT_EQ(p.doc, nullptr) << bad;
    EXPECT_EQ(p.status, TANDREL_ERR_ENCODING) << bad;
  }
}

// A long %TAG prefix on many nodes: every node, or a failure with a message.
TEST(Parse, StorageLimitFailsWithAMessageNeverAnEmptyDocument) {
  std::string text = "%TAG !e! tag:" + std::string(20000, 'a') + ":\n---\n";
  for (int i = 0; i < 10000; i++) text += "- !e!x" + std::to_string(i) + " v\n";
  Parsed p(text);
  EXPECT_EQ(p.doc, nullptr);
  EXPECT_EQ(p.status, TANDREL_ERR_NOMEM);
  EXPECT_NE(p.message().find("bytes of string storage"), std::string::npos) << p.message();
  // Nine and more %TAG handles are all kept.
  std::string many;
  for (int i = 0; i < 12; i++)
    many += "%TAG !h" + std::to_string(i) + "! tag:h" + std::to_string(i) + ":\n";
  many += "--- !h11!x v\n";
  Parsed m(many);
  ASSERT_NE(m.doc, nullptr) << m.message();
  uint64_t len = 0;
  const char *tag = tandrel_node_tag(tandrel_document_root(m.doc, 0), &len);
  EXPECT_EQ(std::string(tag, len), "tag:h11:x");
}

} // namespace
