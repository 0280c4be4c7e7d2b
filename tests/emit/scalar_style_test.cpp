// Scalar styles: a table of texts x styles x positions and the exact output
// each gets, in YAML output and in canonical and JSON output. Every YAML
// output of the table must also read back as the scalar it was written from
// (same text, same tag id).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "emit/emit.h"
#include "emit_test_util.h"

namespace {

using et::Builder;

enum Pos { kValue, kKey, kItem, kFlowItem, kFlowKey, kRoot };
const char *pos_name(Pos p) {
  static const char *kNames[] = {"value", "key", "item", "flow item", "flow key", "root"};
  return kNames[p];
}

constexpr uint8_t kPlain = TANDREL_STYLE_PLAIN, kSingle = TANDREL_STYLE_SINGLE_QUOTED,
                  kDouble = TANDREL_STYLE_DOUBLE_QUOTED, kLiteral = TANDREL_STYLE_LITERAL,
                  kFolded = TANDREL_STYLE_FOLDED, kNone = TANDREL_STYLE_ANY;
constexpr int kResolve = -1; // tag id: the core schema's resolution of the text

struct Row {
  std::string text;
  uint8_t style;
  Pos pos;
  std::string expected; // the whole output
  int tag_id = kResolve;
  std::string tag = {};
  // Reads back as the scalar it was written from. Two rows do not: a float
  // text that only converts (CBOR's NaN) is quoted, so it reads back as a
  // string; and this library's reader refuses keys over 1024 bytes in flow
  // mappings even in the explicit form, which YAML allows.
  bool reads_back = true;
};

// A document holding the scalar at `pos`.
tandrel_document *build(const Row &r) {
  Builder b;
  auto x = [&] {
    uint8_t id = r.tag_id == kResolve
                     ? (r.style == kPlain
                            ? tdr_core12_resolve(nullptr, r.text.data(), r.text.size())
                            : TDR_TAG_STR)
                     : static_cast<uint8_t>(r.tag_id);
    b.scalar(r.text, r.style, id, r.tag);
  };
  switch (r.pos) {
  case kValue:
    b.open(TDR_NODE_MAPPING, false);
    b.plain("k");
    x();
    b.close();
    break;
  case kKey:
    b.open(TDR_NODE_MAPPING, false);
    x();
    b.plain("v");
    b.close();
    break;
  case kItem:
  case kFlowItem:
    b.open(TDR_NODE_SEQUENCE, r.pos == kFlowItem);
    x();
    b.close();
    break;
  case kFlowKey:
    b.open(TDR_NODE_MAPPING, true);
    x();
    b.plain("v");
    b.close();
    break;
  case kRoot: x(); break;
  }
  return b.finish();
}

const std::string kLong(1100, 'k');

const Row kRows[] = {
    // Plain texts that stay plain, and those that cannot.
    {"abc", kPlain, kValue, "k: abc\n"},
    {"a:b", kPlain, kValue, "k: a:b\n"},
    {"a: b", kPlain, kValue, "k: 'a: b'\n"},
    {"a:", kPlain, kValue, "k: 'a:'\n"},
    {"a #b", kPlain, kValue, "k: 'a #b'\n"},
    {"a#b", kPlain, kValue, "k: a#b\n"},
    {" a", kPlain, kValue, "k: ' a'\n"},
    {"a ", kPlain, kValue, "k: 'a '\n"},
    {"it's", kPlain, kValue, "k: it's\n"},
    {"'q", kPlain, kValue, "k: '''q'\n"},
    {"a\tb", kPlain, kValue, "k: \"a\\tb\"\n"},
    {"a\x01"
     "b",
     kPlain, kValue, "k: \"a\\x01b\"\n"},
    {"a\x7f", kPlain, kValue, "k: \"a\\x7f\"\n"},
    {"- a", kPlain, kValue, "k: '- a'\n"},
    {"-a", kPlain, kValue, "k: -a\n"},
    {"? a", kPlain, kValue, "k: '? a'\n"},
    {":a", kPlain, kValue, "k: :a\n"},
    {"---", kPlain, kRoot, "'---'\n"},
    {"--- a", kPlain, kRoot, "'--- a'\n"},
    {"... a", kPlain, kKey, "'... a': v\n"},
    {"---a", kPlain, kRoot, "---a\n"},
    {"%x", kPlain, kRoot, "'%x'\n"},
    {"a,b", kPlain, kValue, "k: a,b\n"},
    {"a,b", kPlain, kFlowItem, "['a,b']\n"},
    {"a]", kPlain, kFlowKey, "{'a]': v}\n"},
    {"x{y}", kPlain, kFlowItem, "['x{y}']\n"},
    {"caf\xc3\xa9", kPlain, kValue, "k: caf\xc3\xa9\n"},
    {"a\xc2\x85"
     "b",
     kPlain, kValue, "k: \"a\\Nb\"\n"},
    {"a\xc2\x80", kPlain, kValue, "k: \"a\\x80\"\n"},
    {"\xe2\x80\xa8", kPlain, kValue, "k: \"\\L\"\n"},
    {"\xef\xbb\xbf"
     "x",
     kPlain, kValue, "k: \"\\uFEFFx\"\n"},
    // Plain style only where it reads back as the same type.
    {"1", kPlain, kValue, "k: 1\n"},
    {"1", kPlain, kValue, "k: '1'\n", TDR_TAG_STR},
    {"true", kPlain, kKey, "'true': v\n", TDR_TAG_STR},
    {"NaN", kPlain, kFlowItem, "['NaN']\n", TDR_TAG_FLOAT, {}, false},
    {"1", kPlain, kValue, "k: !<tag:yaml.org,2002:str> 1\n", TDR_TAG_STR,
     "tag:yaml.org,2002:str"},
    // Empty texts.
    {"", kPlain, kValue, "k:\n"},
    {"", kPlain, kKey, ": v\n"},
    {"", kPlain, kItem, "-\n"},
    {"", kPlain, kFlowItem, "[~]\n"},
    {"", kPlain, kFlowKey, "{: v}\n"},
    {"", kPlain, kRoot, "---\n"},
    {"", kNone, kRoot, "---\n", TDR_TAG_NULL},
    {"", kPlain, kValue, "k: \"\"\n", TDR_TAG_STR},
    {"", kSingle, kValue, "k: ''\n"},
    {"", kDouble, kKey, "\"\": v\n"},
    {"", kLiteral, kValue, "k: \"\"\n"},
    {"", kPlain, kValue, "k: !t \n", TDR_TAG_OTHER, "!t"},
    // Quoted styles are kept.
    {"abc", kDouble, kValue, "k: \"abc\"\n"},
    {"abc", kSingle, kValue, "k: 'abc'\n"},
    {"a\nb", kSingle, kValue, "k: \"a\\nb\"\n"},
    {"a\tb", kSingle, kValue, "k: 'a\tb'\n"},
    {"a\x01", kSingle, kValue, "k: \"a\\x01\"\n"},
    {"a\"b\\c", kDouble, kValue, "k: \"a\\\"b\\\\c\"\n"},
    {std::string("\0\a\b\v\f\r\x1b", 7), kDouble, kValue, "k: \"\\0\\a\\b\\v\\f\\r\\e\"\n"},
    {"\xe2\x80\xa9\xef\xbf\xbe\xef\xbf\xbf", kDouble, kValue, "k: \"\\P\\uFFFE\\uFFFF\"\n"},
    // Block scalars.
    {"a\nb\n", kLiteral, kValue, "k: |\n  a\n  b\n"},
    {"a\nb", kLiteral, kValue, "k: |-\n  a\n  b\n"},
    {"a\n\n", kLiteral, kValue, "k: |+\n  a\n\n"},
    {" a\nb\n", kLiteral, kValue, "k: |2\n   a\n  b\n"},
    {" a\nb", kLiteral, kItem, "- |-2\n   a\n  b\n"},
    {"\na\n\n", kLiteral, kValue, "k: |+2\n  \n  a\n\n"},
    {"a\n\nb\n", kFolded, kValue, "k: |\n  a\n\n  b\n"},
    {"a\n  b\n", kLiteral, kItem, "- |\n  a\n    b\n"},
    {"a\nb\n", kLiteral, kRoot, "|\n  a\n  b\n"},
    {" a\nb\n", kLiteral, kRoot, "\" a\\nb\\n\"\n"},
    {"a\nb\n", kLiteral, kKey, "\"a\\nb\\n\": v\n"},
    {"a\nb\n", kLiteral, kFlowItem, "[\"a\\nb\\n\"]\n"},
    {"a\r\nb\n", kLiteral, kValue, "k: \"a\\r\\nb\\n\"\n"},
    {"a\x01\nb\n", kLiteral, kValue, "k: \"a\\x01\\nb\\n\"\n"},
    {"  \n \n", kLiteral, kValue, "k: \"  \\n \\n\"\n"},
    {"a\tb\n\tc\n", kLiteral, kValue, "k: |\n  a\tb\n  \tc\n"},
    {"a\n \n\n", kLiteral, kValue, "k: \"a\\n \\n\\n\"\n"},
    {"a\n\t\nb", kLiteral, kValue, "k: \"a\\n\\t\\nb\"\n"},
    {"a\n\nb\n", kLiteral, kValue, "k: |\n  a\n\n  b\n"},
    {"abc", kLiteral, kValue, "k: abc\n"},
    {"a: b", kFolded, kValue, "k: 'a: b'\n"},
    {"123", kLiteral, kValue, "k: '123'\n"},
    {"abc", kLiteral, kValue, "k: !t |-\n  abc\n", TDR_TAG_OTHER, "!t"},
    {"abc", kLiteral, kKey, "!t abc: v\n", TDR_TAG_OTHER, "!t"},
    // Style-less scalars (made by hand) are double-quoted.
    {"abc", kNone, kValue, "k: \"abc\"\n"},
    // Keys longer than an implicit key may be take the explicit form.
    {kLong, kPlain, kKey, "? " + kLong + "\n: v\n"},
    {kLong, kPlain, kFlowKey, "{? " + kLong + " : v}\n", kResolve, {}, false},
    {std::string(1000, 'q'), kPlain, kKey, std::string(1000, 'q') + ": v\n"},
    {std::string(300, '\x01'), kDouble, kKey,
     [] {
       std::string s = "? \"";
       for (int i = 0; i < 300; i++) s += "\\x01";
       return s + "\"\n: v\n";
     }()},
};

TEST(ScalarStyle, Table) {
  for (const Row &r : kRows) {
    tandrel_document *doc = build(r);
    std::string out;
    ASSERT_TRUE(et::serialize(doc, nullptr, &out));
    EXPECT_EQ(out, r.expected) << "text '" << r.text << "' style " << int(r.style) << " as "
                               << pos_name(r.pos);
    if (r.reads_back) {
      auto back = et::parse(out);
      EXPECT_TRUE(back->doc) << out;
      if (back->doc) {
        EXPECT_EQ(et::compare(doc, back->doc, et::Cmp::exact), "") << out;
      }
    }
    tandrel_document_free(doc);
  }
}

// Canonical and JSON output by type.
struct TypedRow {
  std::string text;
  uint8_t tag_id;
  const char *canonical; // inside [...]
  const char *json;
  bool compat = false;
  uint8_t style = kPlain;
  std::string tag = {};
};

const TypedRow kTyped[] = {
    {"abc", TDR_TAG_STR, "\"abc\"", "\"abc\""},
    {"yes", TDR_TAG_BOOL, "true", "true", true},
    {"off", TDR_TAG_BOOL, "false", "false", true},
    {"True", TDR_TAG_BOOL, "true", "true"},
    {"", TDR_TAG_NULL, "~", "null"},
    {"~", TDR_TAG_NULL, "~", "null"},
    {"1.50", TDR_TAG_FLOAT, "1.5", "1.5"},
    {"1e5", TDR_TAG_FLOAT, "100000.0", "100000.0"},
    {".Inf", TDR_TAG_FLOAT, ".inf", ".inf"},
    {"-.INF", TDR_TAG_FLOAT, "-.inf", "-.inf"},
    {".NaN", TDR_TAG_FLOAT, ".nan", ".nan"},
    {"1e999", TDR_TAG_FLOAT, ".inf", ".inf"},
    {"-1e999", TDR_TAG_FLOAT, "-.inf", "-.inf"},
    {"NaN", TDR_TAG_FLOAT, ".nan", ".nan"},
    {"-Infinity", TDR_TAG_FLOAT, "-.inf", "-.inf"},
    {"1_000.5", TDR_TAG_FLOAT, "1000.5", "1000.5", true},
    {"190:20:30.15", TDR_TAG_FLOAT, "685230.15", "685230.15", true},
    {"-0.0", TDR_TAG_FLOAT, "-0.0", "-0.0"},
    {"12", TDR_TAG_INT, "12", "12"},
    {"+12", TDR_TAG_INT, "12", "12"},
    {"0x1F", TDR_TAG_INT, "31", "31"},
    {"0o17", TDR_TAG_INT, "15", "15"},
    {"012", TDR_TAG_INT, "12", "12"},
    {"012", TDR_TAG_INT, "10", "10", true},
    {"1,000", TDR_TAG_INT, "1000", "1000", true},
    {"190:20:30", TDR_TAG_INT, "685230", "685230", true},
    {"-9223372036854775808", TDR_TAG_INT, "-9223372036854775808", "-9223372036854775808"},
    {"123456789012345678901234", TDR_TAG_INT, "123456789012345678901234",
     "123456789012345678901234"},
    {"0x123456789012345678901234", TDR_TAG_INT, "0x123456789012345678901234",
     "\"0x123456789012345678901234\""},
    {"2001-12-14", TDR_TAG_TIMESTAMP, "2001-12-14", "\"2001-12-14\"", true},
    {"<<", TDR_TAG_MERGE, "<<", "\"<<\"", true},
    {"a\x01", TDR_TAG_STR, "\"a\\x01\"", "\"a\\u0001\""},
    {"a\tb\n", TDR_TAG_STR, "\"a\\tb\\n\"", "\"a\\tb\\n\""},
    {"\x7f\xc2\x80\xc2\x85\xe2\x80\xa8\xef\xbb\xbf", TDR_TAG_STR,
     "\"\\x7f\\x80\\N\\L\\uFEFF\"", "\"\\u007f\\u0080\\u0085\\u2028\\ufeff\""},
    {"q\"\\", TDR_TAG_STR, "\"q\\\"\\\\\"", "\"q\\\"\\\\\""},
    {"1", TDR_TAG_INT, "!<tag:yaml.org,2002:int> \"1\"", "!<tag:yaml.org,2002:int> \"1\"",
     false, kPlain, "tag:yaml.org,2002:int"},
};

TEST(ScalarStyle, CanonicalAndJsonByType) {
  for (const TypedRow &r : kTyped) {
    Builder b;
    if (r.compat) b.s->schema = &tdr_schema_compat11;
    b.open(TDR_NODE_SEQUENCE, false);
    b.scalar(r.text, r.style, r.tag_id, r.tag);
    b.close();
    tandrel_document *doc = b.finish();
    tandrel_serialize_options o{sizeof o, 1, 0, 0};
    std::string canonical, json;
    ASSERT_TRUE(et::serialize(doc, &o, &canonical));
    ASSERT_TRUE(et::serialize_json(doc, 0, &json));
    EXPECT_EQ(canonical, std::string("---\n[") + r.canonical + "]\n") << r.text;
    EXPECT_EQ(json, std::string("[") + r.json + "]\n") << r.text;
    // Canonical output reads back as the same data (under the same schema).
    auto back = et::parse(canonical, r.compat);
    EXPECT_TRUE(back->doc) << canonical;
    if (back->doc) {
      EXPECT_EQ(et::compare(doc, back->doc, et::Cmp::data), "") << canonical;
    }
    tandrel_document_free(doc);
  }
}

// A plain scalar that resolves to its type but cannot stand plain where it
// lands (a YAML 1.1 number with ',' in flow layout: here a complex key) is
// quoted with the tag of its type, so it reads back as the same type.
TEST(ScalarStyle, QuotedTypedScalarsKeepTheirType) {
  auto p = et::parse("? - 1,000\n  - 2,5.0\n  - a,b\n: x\n", true);
  ASSERT_TRUE(p->doc);
  std::string out;
  ASSERT_TRUE(et::serialize(p->doc, nullptr, &out));
  EXPECT_EQ(out, "? [!<tag:yaml.org,2002:int> '1,000', !<tag:yaml.org,2002:float> '2,5.0', "
                 "'a,b']\n: x\n");
  // Read back: the same texts with the same tag ids.
  auto back = et::parse(out, true);
  ASSERT_TRUE(back->doc) << out;
  tandrel_node *key = nullptr;
  ASSERT_EQ(tandrel_node_map_at(tandrel_document_root(back->doc, 0), 0, &key, nullptr), 0);
  const std::pair<const char *, int> want[] = {{"1,000", TANDREL_TAG_INT},
                                               {"2,5.0", TANDREL_TAG_FLOAT},
                                               {"a,b", TANDREL_TAG_STR}};
  for (uint64_t i = 0; i < 3; i++) {
    const tandrel_node *item = tandrel_node_seq_at(key, i);
    uint64_t len = 0;
    const char *v = tandrel_node_value(item, &len);
    EXPECT_EQ(std::string(v, len), want[i].first);
    EXPECT_EQ(tandrel_node_tag_id(item), want[i].second) << want[i].first;
  }
}

TEST(ScalarStyle, JsonKeysAreStrings) {
  auto p = et::parse("{1: 2, null: 3, true: 4, ~: 5, \"s\": 6, 1.5: [7]}\n");
  ASSERT_TRUE(p->doc);
  std::string json;
  ASSERT_TRUE(et::serialize_json(p->doc, 0, &json));
  EXPECT_EQ(json, "{\"1\": 2, \"null\": 3, \"true\": 4, \"~\": 5, \"s\": 6, \"1.5\": [7]}\n");
  ASSERT_TRUE(et::serialize_json(p->doc, 1, &json));
  EXPECT_EQ(json, "{\"1\":2,\"null\":3,\"true\":4,\"~\":5,\"s\":6,\"1.5\":[7]}\n");
}

} // namespace

namespace {

// The shortcuts of canonical and JSON output (texts copied as they are)
// agree with the conversions they skip, on random decimal texts around
// every boundary: digit counts near 15 and 18, leading and trailing zeros,
// magnitudes near 0.0001 and 10^15, signs.
TEST(ScalarStyle, NumberShortcutsAgreeWithConversion) {
  long iterations = 200000;
  if (const char *env = std::getenv("TDR_TEST_ITERATIONS")) iterations = std::atol(env);
  std::mt19937_64 rng(77);
  auto digits = [&](int n, bool lead_zero_ok) {
    std::string s;
    for (int i = 0; i < n; i++)
      s.push_back(
          static_cast<char>('0' + (i == 0 && !lead_zero_ok ? 1 + rng() % 9 : rng() % 10)));
    return s;
  };
  long floats_taken = 0, ints_taken = 0;
  for (long it = 0; it < iterations; it++) {
    std::string t = rng() % 4 == 0 ? "-" : "";
    const int int_len = static_cast<int>(rng() % 18);
    t += rng() % 3 == 0 ? std::string("0") : digits(int_len ? int_len : 1, rng() % 8 == 0);
    if (rng() % 4) {
      t += ".";
      if (rng() % 3 == 0) t += std::string(rng() % 6, '0');
      t += digits(static_cast<int>(rng() % 18), true);
      if (rng() % 4 == 0) t += "0";
    }
    const auto *p = reinterpret_cast<const uint8_t *>(t.data());
    if (emit_float_is_shortest(p, t.size())) {
      floats_taken++;
      double d;
      ASSERT_EQ(tdr_num_f64(t.data(), t.size(), &d), 0) << t;
      char buf[32];
      ASSERT_EQ(std::string(buf, tdr_d2s_shortest(buf, d)), t);
    }
    if (emit_int_is_canonical(p, t.size())) {
      ints_taken++;
      for (const tdr_schema *schema : {&tdr_schema_core12, &tdr_schema_compat11}) {
        int64_t v;
        ASSERT_EQ(tdr_schema_to_i64(schema, t.data(), t.size(), &v), 0) << t;
        ASSERT_EQ(std::to_string(v), t);
      }
    }
  }
  EXPECT_GT(floats_taken, iterations / 20);
  EXPECT_GT(ints_taken, iterations / 20);
}

} // namespace
