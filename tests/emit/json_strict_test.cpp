// Strict JSON output: a table of documents and the exact text each gives,
// the failures with their status and position, the layout options, the
// budget against an alias bomb, and the stream form against the heap form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strict_json.h"
#include "tandrel.h"

namespace {

// Pins strict JSON serialisation to exact bytes, and its failures to a status, a position and
// words from the message. Most tests pass a YAML text to one helper that parses it, serialises a
// single document and returns the outcome by value, so tests share no parsed state. Option records
// come from a second helper that zeroes them, and a test then sets the fields it is about. The
// stream test holds a document itself, because it compares several serialisations of the same
// parse.
struct Out {
  bool ok = false;
  int status = 0;
  std::string text, message;
  int line = 0, column = 0;
};

// Parses afresh on each call and frees the document before returning, so the result owns copies of
// everything. A null `o` is passed on as it is, which is how the tests reach the library's own
// defaults.
Out strict(const std::string &yaml, const tandrel_json_options *o = nullptr, int schema = 0,
           uint64_t index = 0) {
  Out r;
  tandrel_parse_options po{schema, 0};
  int st = 0;
  tandrel_document *doc = tandrel_parse_ex(yaml.data(), yaml.size(), &po, &st);
  // A parse failure leaves `status` at 0 and only `message` tells it apart, so tests that look for
  // a failure must check more than `ok`.
  if (!doc) {
    r.message = "parse failed";
    return r;
  }
  uint64_t len = 0;
  char *out = tandrel_serialize_json_strict(doc, index, o, &len, &r.status);
  if (out) {
    r.ok = true;
    r.text.assign(out, len);
    tandrel_free(out);
  } else {
    // Read straight after the failing call and before the document is freed, so no other library
    // call comes between the failure and its report.
    r.message = tandrel_last_error(&r.line, &r.column);
  }
  tandrel_document_free(doc);
  return r;
}

// The defaults here give one line without spaces, unlike null options, which put a space after
// each colon and comma. Zeroing first leaves merging on, non-finite numbers written as strings and
// both budgets at their defaults.
tandrel_json_options opts(int indent = 0, int compact = 1) {
  tandrel_json_options o;
  std::memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.indent = indent;
  o.compact = compact;
  return o;
}

struct Case {
  const char *name, *yaml, *json; // json without its final LF
  int schema = 0;
};

// Own keys beat merged ones wherever they stand: `{y: 3, <<: *b}` keeps y at 3 and takes only x
// from b. Integers are converted at full width, so 24 hex F digits give 2^96 - 1. Under schema 1,
// 012 is octal 10 and 190:20:30 is base 60: 190*3600 + 20*60 + 30 = 685230.
const Case kCases[] = {
    {"alias", "a: &x [1, 2]\nb: *x\n", R"({"a":[1,2],"b":[1,2]})"},
    {"alias key", "- &k name\n- {*k : 1}\n", R"(["name",{"name":1}])"},
    {"merge", "b: &b {x: 1, y: 2}\nc:\n  y: 3\n  <<: *b\n",
     R"({"b":{"x":1,"y":2},"c":{"y":3,"x":1}})"},
    {"merge several, first wins",
     "- &p {a: 1, b: 1}\n- &q {b: 2, c: 2}\n- {<<: [*p, *q], c: 3}\n",
     R"([{"a":1,"b":1},{"b":2,"c":2},{"a":1,"b":1,"c":3}])"},
    {"merge nested", "- &p {a: 1}\n- &q {<<: *p, b: 2}\n- {<<: *q, c: 3}\n",
     R"([{"a":1},{"a":1,"b":2},{"a":1,"b":2,"c":3}])"},
    {"quoted << is a key", "a: &a {x: 1}\nb: {'<<': *a}\n",
     R"({"a":{"x":1},"b":{"<<":{"x":1}}})"},
    {"<< of a scalar is a key", "'<<': 1\nb: {<<: 2}\n", R"({"<<":1,"b":{"<<":2}})"},
    {"!!str", "[!!str 5, !!str true, !!str null, !!str]", R"(["5","true","null",""])"},
    {"!!int", "[!!int \"42\", !!int '0x1F', !!int abc]", R"([42,31,"abc"])"},
    {"!!float", "[!!float \"1.5\", !!float '1', !!float .5]", R"([1.5,1,0.5])"},
    {"!!bool", "[!!bool \"true\", !!bool 'no', !!bool maybe]", R"([true,false,"maybe"])"},
    {"!!null", "[!!null \"\", !!null 'x']", R"([null,null])"},
    {"other tags dropped", "[!x 5, !x '5', !<tag:e.com,1:t> true, !!timestamp 2001-12-14]",
     R"([5,"5",true,"2001-12-14"])"},
    {"keys are strings", "{1: a, true: b, null: c, ~: d, 0x1F: e, \"q\": f}",
     R"({"1":"a","true":"b","null":"c","~":"d","0x1F":"e","q":"f"})"},
    {"empty key and value", "? \n: \n", R"({"":null})"},
    {"json numbers kept", "[-0, 1e999, -1E-999, 0.0, 12345678901234567890123]",
     R"([-0,1e999,-1E-999,0.0,12345678901234567890123])"},
    {"yaml integers", "[0x1F, 0o17, +12, 007, -0x10, 0x0, 0xFFFFFFFFFFFFFFFFFFFFFFFF]",
     R"([31,15,12,7,-16,0,79228162514264337593543950335])"},
    {"yaml floats", "[.5, +1.0, 1., -.5e3, +1e999, 1E5]", R"([0.5,1.0,1.0,-500.0,1e999,1E5])"},
    {"special floats", "[.inf, -.inf, .NaN, +.Inf]", R"([".inf","-.inf",".nan",".inf"])"},
    {"compat forms", "[0b101, 012, 1_000, 190:20:30, 1_000.5, yes, off, 0x_FF]",
     R"([5,10,1000,685230,1000.5,true,false,255])", 1},
    {"strings escaped", "[\"a\\u0001\\t\\\"\\\\\", \"\\u2028\", 'x']",
     "[\"a\\u0001\\t\\\"\\\\\",\"\\u2028\",\"x\"]"},
    {"empty collections", "a: []\nb: {}\n", R"({"a":[],"b":{}})"},
    {"scalar root", "hello\n", R"("hello")"},
    {"empty document", "--- \n...\n", "null"},
};

TEST(StrictJson, Table) {
  const tandrel_json_options o = opts();
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    const Out r = strict(c.yaml, &o, c.schema);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.text, std::string(c.json) + "\n");
    // Reading the output back with an independent strict parser also guards the table itself,
    // since an expected text that is not valid JSON would fail here.
    sj::Value v;
    sj::Reader reader(r.text);
    EXPECT_TRUE(reader.read_one(&v)) << reader.error();
  }
}

TEST(StrictJson, Failures) {
  struct Fail {
    const char *name, *yaml;
    int status, line, column;
    const char *words;
  } const kFails[] = {
      {"collection key", "a: 1\n? [1, 2]\n: x\n", TANDREL_ERR_UNSUPPORTED, 2, 3,
       "mapping key"},
      {"alias of a collection key", "- &k [1]\n- {*k : 1}\n", TANDREL_ERR_UNSUPPORTED, 2, 4,
       "mapping key"},
      {"flow collection key", "{[1]: 2}", TANDREL_ERR_UNSUPPORTED, 1, 2, "mapping key"},
      {"merge of itself", "&a {x: 1, <<: *a}", TANDREL_ERR_UNSUPPORTED, 1, 15, "contains it"},
      {"merge loop through a sequence", "- &a {x: 1}\n- &b {<<: [*a], y: 2}\n- {<<: *b}\n",
       TANDREL_OK, 0, 0, ""},
  };
  for (const Fail &f : kFails) {
    SCOPED_TRACE(f.name);
    const Out r = strict(f.yaml);
    if (f.status == TANDREL_OK) { // a near miss that must pass
      EXPECT_TRUE(r.ok) << r.message;
      continue;
    }
    ASSERT_FALSE(r.ok) << r.text;
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.line, f.line);
    EXPECT_EQ(r.column, f.column);
    EXPECT_NE(r.message.find(f.words), std::string::npos) << r.message;
  }
}

TEST(StrictJson, NonFiniteUnderBothSettings) {
  tandrel_json_options o = opts();
  EXPECT_EQ(strict("[1, -.inf]", &o).text, "[1,\"-.inf\"]\n");
  // The same record stays in use to the end of the test, so the last check shows that 1e999 passes
  // even when non-finite values are errors.
  o.nonfinite = TANDREL_JSON_NONFINITE_ERROR;
  const Out r = strict("a: 1\nb: [1, .nan]\n", &o);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.status, TANDREL_ERR_UNSUPPORTED);
  EXPECT_EQ(r.line, 2);
  EXPECT_EQ(r.column, 8);
  // A finite text whose value overflows is still a JSON number.
  EXPECT_EQ(strict("[1e999, +1e999]", &o).text, "[1e999,1e999]\n");
}

// With merging off, `<<` is written as an ordinary key, and its alias is still expanded in place
// as the value.
TEST(StrictJson, MergeOff) {
  tandrel_json_options o = opts();
  o.no_merge = 1;
  EXPECT_EQ(strict("a: &a {x: 1}\nb: {<<: *a, y: 2}\n", &o).text,
            R"({"a":{"x":1},"b":{"<<":{"x":1},"y":2}})"
            "\n");
}

// Expanding `*a` inside its own anchor would never end, so it must be refused as unsupported
// rather than left to run into a budget.
TEST(StrictJson, CyclicAlias) {
  const Out r = strict("&a [1, *a]");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.status, TANDREL_ERR_UNSUPPORTED);
  EXPECT_NE(r.message.find("contains it"), std::string::npos) << r.message;
}

TEST(StrictJson, AliasBombStopsAtTheBudget) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level lists the one before it ten times, so a0 holds 10 scalars, a1 expands to 100 and
  // a11 to 10^12, from only twelve short lines of input.
  for (int i = 1; i < 12; i++)
    bomb += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + [&] {
      std::string items;
      for (int k = 0; k < 10; k++) items += (k ? ", *a" : "*a") + std::to_string(i - 1);
      return items;
    }() + "]\n";
  // 10^12 nodes expanded; the default budget (64 MiB of output) stops it.
  Out r = strict(bomb);
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.status, TANDREL_ERR_ABORTED);
  EXPECT_NE(r.message.find("budget"), std::string::npos) << r.message;
  // The node count of the expansion is measured before writing, so the
  // default budget fails it with nothing written; the byte budget is
  // checked while writing.
  EXPECT_NE(r.message.find("nodes"), std::string::npos) << r.message;
  tandrel_json_options o = opts();
  o.max_bytes = 1000;
  // 2^50 is about 1.1 * 10^15, above the expansion's total of a little over 10^12, so the node
  // count passes and the byte limit is the one that stops the writer.
  o.max_nodes = uint64_t{1} << 50;
  r = strict(bomb, &o);
  EXPECT_EQ(r.status, TANDREL_ERR_ABORTED);
  EXPECT_NE(r.message.find("1000 bytes"), std::string::npos) << r.message;
  o.max_bytes = 0;
  o.max_nodes = 500;
  r = strict(bomb, &o);
  EXPECT_EQ(r.status, TANDREL_ERR_ABORTED);
  EXPECT_NE(r.message.find("500 nodes"), std::string::npos) << r.message;
}

TEST(StrictJson, Layout) {
  const char *yaml = "a: [1, {}]\nb: {c: x}\n";
  tandrel_json_options o = opts(2, 0);
  EXPECT_EQ(strict(yaml, &o).text,
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": {\n    \"c\": \"x\"\n  }\n}\n");
  o = opts(0, 0);
  EXPECT_EQ(strict(yaml, &o).text, "{\"a\": [1, {}], \"b\": {\"c\": \"x\"}}\n");
  EXPECT_EQ(strict(yaml).text, "{\"a\": [1, {}], \"b\": {\"c\": \"x\"}}\n"); // NULL options
  o = opts(4, 1); // compact has no say in the pretty form
  EXPECT_EQ(strict("[1]", &o).text, "[\n    1\n]\n");
  // An indent of 33 is out of range and is refused as a bad argument, not clamped.
  o = opts(33, 0);
  EXPECT_EQ(strict("[1]", &o).status, TANDREL_ERR_ARG);
  // A record of an older, shorter layout: the fields it lacks keep their
  // defaults.
  o = opts(2, 0);
  // Eight bytes still reach the indent, as the two-space output shows.
  o.size = 8;
  o.compact = 1;
  EXPECT_EQ(strict("[1, 2]", &o).text, "[\n  1,\n  2\n]\n");
}

// Indexes count from 0, so 2 is past the end of this two-document stream. A null document is also
// an argument error, reported through the status with a null result.
TEST(StrictJson, DocumentsByIndex) {
  const std::string yaml = "--- 1\n--- [2]\n";
  EXPECT_EQ(strict(yaml, nullptr, 0, 0).text, "1\n");
  EXPECT_EQ(strict(yaml, nullptr, 0, 1).text, "[2]\n");
  EXPECT_EQ(strict(yaml, nullptr, 0, 2).status, TANDREL_ERR_ARG);
  int st = 0;
  EXPECT_EQ(tandrel_serialize_json_strict(nullptr, 0, nullptr, nullptr, &st), nullptr);
  EXPECT_EQ(st, TANDREL_ERR_ARG);
}

// Returning 0 asks for more text; the chunks are appended in the order they arrive.
int collect(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}
// A nonzero return stops the writer at its first chunk.
int refuse(void *, const char *, uint64_t) { return 1; }

TEST(StrictJson, StreamGivesTheSameBytes) {
  std::string yaml = "items:\n";
  // The output runs to over a megabyte. The tab in each name is decoded by the parser and has to
  // be escaped again on the way out.
  for (int i = 0; i < 30000; i++)
    yaml += "  - {id: " + std::to_string(i) + ", name: \"n\\t\"}\n";
  int st = 0;
  tandrel_document *doc = tandrel_parse(yaml.data(), yaml.size(), &st);
  ASSERT_NE(doc, nullptr);
  const tandrel_json_options o = opts(2, 0);
  uint64_t len = 0;
  char *heap = tandrel_serialize_json_strict(doc, 0, &o, &len, &st);
  ASSERT_NE(heap, nullptr);
  std::string streamed;
  // The stream form returns the number of bytes written, which must equal the heap form's length.
  EXPECT_EQ(tandrel_serialize_json_strict_stream(doc, 0, &o, collect, &streamed, &st), len);
  EXPECT_EQ(streamed, std::string(heap, len));
  // Cleared so that the aborted status checked below can only come from the refused call, which
  // returns 0 instead of a length.
  st = 0;
  EXPECT_EQ(tandrel_serialize_json_strict_stream(doc, 0, &o, refuse, nullptr, &st), 0u);
  EXPECT_EQ(st, TANDREL_ERR_ABORTED);
  tandrel_free(heap);
  tandrel_document_free(doc);
}

} // namespace
