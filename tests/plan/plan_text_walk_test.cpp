// The plan walk over JSON text against the tape road (the strict tape, then
// the tape walk): the same result, status and last error for every text,
// valid or not, on tables of small cases, on the benchmark files (whole,
// cut short and with a byte changed) and on JSONTestSuite.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plan/plan.h"
#include "plan_test_util.h"
#include "tandrel.h"

namespace {

// What a road gave: "rows table", or "?status kind@offset:last error".
std::string error_now() {
  uint64_t off = 0;
  const uint32_t kind = tandrel_last_error_kind(&off);
  const char *msg = tandrel_last_error(nullptr, nullptr);
  return std::to_string(kind) + "@" + std::to_string(off) + ":" + (msg ? msg : "");
}

// A valid parse leaves the last error alone; so each road starts from the
// same one.
void reset_error() {
  tandrel_tape t;
  tandrel_parse_json_tape("x", 1, &t);
}

std::string failed(int status) { return "?" + std::to_string(status) + " " + error_now(); }

std::string tape_road(const tandrel_plan *plan, const std::string &json) {
  reset_error();
  tandrel_tape tape;
  const int parsed = tandrel_parse_json_tape(json.data(), json.size(), &tape);
  if (parsed != TANDREL_OK) return failed(parsed);
  int st = -1;
  ResultPtr r(tandrel_tape_plan_walk(&tape, plan, &st));
  tandrel_tape_free(&tape);
  if (!r) return failed(st);
  return std::to_string(tandrel_plan_result_rows(r.get())) + " " + table(r.get(), json.data());
}

std::string text_road(const tandrel_plan *plan, const std::string &json) {
  reset_error();
  int st = -1;
  ResultPtr r(tandrel_json_plan_walk(json.data(), json.size(), plan, &st));
  if (!r) return failed(st);
  EXPECT_EQ(st, TANDREL_OK);
  return std::to_string(tandrel_plan_result_rows(r.get())) + " " + table(r.get(), json.data());
}

// The walks over text this CPU can run: the byte walk and the token walk
// over each index kernel it has.
std::vector<int> text_levels() {
  std::vector<int> out = {PLAN_TEXT_BYTES, PLAN_TEXT_TOKENS_PORTABLE};
  if (plan_text_walk_best() == PLAN_TEXT_TOKENS_AVX512) out.push_back(PLAN_TEXT_TOKENS_AVX512);
  return out;
}

// The two roads agree on `json`; where the tape road succeeds, every walk
// over the text settled it itself, without taking the tape road; and
// every walk over the text gives the same result or gives up.
::testing::AssertionResult agree(const tandrel_plan *plan, const std::string &json) {
  const std::string tape = tape_road(plan, json), text = text_road(plan, json);
  for (int level : text_levels()) {
    ResultPtr direct(plan_text_walk_at(reinterpret_cast<const uint8_t *>(json.data()),
                                       json.size(), plan, level));
    if (!direct && tape[0] != '?')
      return ::testing::AssertionFailure() << "walk " << level << " gave up: " << tape;
    if (direct && tape[0] == '?')
      return ::testing::AssertionFailure() << "walk " << level << " took a text the tape "
                                           << "road refuses: " << tape;
    if (direct) {
      const std::string got = std::to_string(tandrel_plan_result_rows(direct.get())) + " " +
                              table(direct.get(), json.data());
      if (got != tape)
        return ::testing::AssertionFailure()
               << "walk " << level << ": " << got << "\ntape: " << tape;
    }
  }
  if (tape == text) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "tape: " << tape << "\ntext: " << text;
}

// The text road's outcome starts with `want` (failures of the shape carry
// no message of their own, so tables give only their status).
::testing::AssertionResult gives(const tandrel_plan *plan, const std::string &json,
                                 const std::string &want) {
  const std::string got = text_road(plan, json);
  if (got.compare(0, want.size(), want) == 0 && (want[0] == '?' || got == want))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

std::string plan_of(const std::vector<std::string> &path,
                    const std::vector<std::pair<std::string, std::string>> &cols) {
  std::string d = R"({"kind":"seq",)";
  if (!path.empty()) d += R"("path":[)";
  for (size_t i = 0; i < path.size(); i++) {
    std::string q;
    for (char c : path[i]) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    d += (i ? ",\"" : "\"") + q + "\"";
  }
  if (!path.empty()) d += "],";
  d += R"("children":[)";
  for (size_t i = 0; i < cols.size(); i++)
    d += std::string(i ? "," : "") + R"({"name":")" + cols[i].first + R"(","kind":")" +
         cols[i].second + "\"}";
  return d + "]}";
}

struct Case {
  const char *json;
  const char *want; // the text road's outcome (see gives)
};

// Columns a (int), b (str), c (float), d (bool); no path.
const Case kFlat[] = {
    {R"([{"a":1,"b":"x","c":2.5,"d":true}])", "1 i:1|s:x|f:2.5|b:1;"},
    {R"([{"a":1.5,"b":3,"c":3,"d":"true"}])", "1 -|s:3|f:3|-;"},
    {R"([{"a":99999999999999999999,"c":99999999999999999999}])", "1 -|-|f:1e+20|-;"},
    {R"([{"a":null,"b":null,"c":null,"d":null}])", "1 -|-|-|-;"},
    {R"([{"a":[1],"b":{"b":"x"},"c":[],"d":{}}])", "1 -|-|-|-;"},
    {R"([{"b":true,"d":false},{"b":false}])", "2 -|s:true|-|b:0;-|s:false|-|-;"},
    {R"([{"a":1},5,"x",[{"a":9}],{"a":2}])", "2 i:1|-|-|-;i:2|-|-|-;"},
    {R"([{"a":1,"a":2},{"a":null,"a":3}])", "2 i:1|-|-|-;-|-|-|-;"},
    {R"([{"x":"a","a":7}])", "1 i:7|-|-|-;"},
    {R"([{"n":{"a":5,"b":"in"},"a":6}])", "1 i:6|-|-|-;"},
    {R"([{"\u0061":1,"b":"q\"\u00e9\n"}])", "1 i:1|s:q\\\"\\u00e9\\n|-|-;"},
    {"\t[ {\"a\" :\r\n -0 , \"c\":1E+2 } ]\n\t ", "1 i:0|-|f:100|-;"},
    {"[]", "0 "},
    {"[{}]", "1 -|-|-|-;"},
    {R"({"a":1})", "?1 "},
    {R"("text")", "?1 "},
    {"5", "?1 "},
    // Not JSON, where the plan reads and where it does not.
    {"", "?1 1@0:not strict JSON at byte 0"},
    {"  ", "?1 1@2:not strict JSON at byte 2"},
    {R"([{"a":1},])", "?1 1@9:not strict JSON at byte 9"},
    {R"([{"z":[1,2,]},{"a":1}])", "?1 1@11:not strict JSON at byte 11"},
    {R"([{"z":"\q"}])", "?1 1@6:not strict JSON at byte 6"},
    {R"([{"z":"\ud800"}])", "?1 1@6:not strict JSON at byte 6"},
    {"[{\"z\":\"a\x01\"}]", "?1 1@6:not strict JSON at byte 6"},
    {R"([{"z":01}])", "?1 1@6:not strict JSON at byte 6"},
    {R"([{"z":1.}])", "?1 1@6:not strict JSON at byte 6"},
    {R"([{"z":tru}])", "?1 1@6:not strict JSON at byte 6"},
    {R"([{"z" 1}])", "?1 1@6:not strict JSON at byte 6"},
    {R"([{1:2}])", "?1 1@3:not strict JSON at byte 3"},
    {R"([{"a":1}] x)", "?1 1@10:not strict JSON at byte 10"},
    {R"([{"a":1}])"
     "\x0c",
     "?1 1@9:not strict JSON at byte 9"},
    {"[{\"z\":\"\xc3\"},{\"a\":1}]", "?4 4@8:ill-formed UTF-8 at byte 8"},
    {"[{\"a\":\"\xed\xa0\x80\"}]", "?4 4@8:ill-formed UTF-8 at byte 8"},
    {R"([{"a":1})", "?1 1@8:not strict JSON at byte 8"},
    {R"([{"a":"x)", "?1 1@6:not strict JSON at byte 6"},
};

TEST(PlanTextWalk, FlatTable) {
  const PlanPtr plan =
      compile_plan(plan_of({}, {{"a", "int"}, {"b", "str"}, {"c", "float"}, {"d", "bool"}}));
  ASSERT_TRUE(plan);
  for (const Case &c : kFlat) {
    const std::string json = c.json;
    EXPECT_TRUE(gives(plan.get(), json, c.want)) << json;
    EXPECT_TRUE(agree(plan.get(), json)) << json;
  }
}

// Paths: column v (int) under path ["p", "q"] or ["p"].
const Case kPaths[] = {
    {R"({"p":{"q":[{"v":1}]}})", "1 i:1;"},
    {R"({"x":[1,{"q":2}],"p":{"z":{},"q":[{"v":1},{"v":2}],"after":[true]},"y":null})",
     "2 i:1;i:2;"},
    {R"({"p":{"q":{"k1":{"v":1},"k2":3,"k3":{"v":3}}}})", "2 i:1;i:3;"},
    {R"({"p":{"q":[]}})", "0 "},
    {R"({"p":{"q":{}}})", "0 "},
    {R"({"p":{"q":5}})", "?1 "},
    {R"({"p":{"r":[]}})", "?1 "},
    {R"({"p":[{"q":[]}]})", "?1 "},
    {R"([{"p":{"q":[]}}])", "?1 "},
    {R"({"p":{"q":[{"v":1}],"q":[{"v":2}]}})", "1 i:1;"},
    {R"({"\u0070":{"\u0071":[{"\u0076":4}]}})", "1 i:4;"},
    {R"({"p":{"q":[{"v":1}]},"tail":[1,])", "?1 1@31:not strict JSON at byte 31"},
    {R"({"p":{"q":[{"v":1}]}} {})", "?1 1@22:not strict JSON at byte 22"},
    {R"({"p":{"q":[{"v":1}]})", "?1 1@20:not strict JSON at byte 20"},
};

TEST(PlanTextWalk, PathTable) {
  const PlanPtr two = compile_plan(plan_of({"p", "q"}, {{"v", "int"}}));
  ASSERT_TRUE(two);
  for (const Case &c : kPaths) {
    const std::string json = c.json;
    EXPECT_TRUE(gives(two.get(), json, c.want)) << json;
    EXPECT_TRUE(agree(two.get(), json)) << json;
  }
  // Escaped path steps and column names compare by their decoded text.
  const PlanPtr esc = compile_plan(plan_of({"a/b\"c"}, {{"caf\xc3\xa9", "str"}}));
  ASSERT_TRUE(esc);
  const std::string json = R"({"a\/b\"c":[{"caf\u00e9":"x"},{"café":"y"}]})";
  EXPECT_TRUE(gives(esc.get(), json, "2 s:x;s:y;"));
  EXPECT_TRUE(agree(esc.get(), json));
}

TEST(PlanTextWalk, ArgumentsAndDepth) {
  const PlanPtr plan = compile_plan(plan_of({}, {{"a", "int"}}));
  ASSERT_TRUE(plan);
  int st = -1;
  EXPECT_EQ(tandrel_json_plan_walk("[]", 2, nullptr, &st), nullptr);
  EXPECT_EQ(st, TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_json_plan_walk(nullptr, 3, plan.get(), &st), nullptr);
  EXPECT_EQ(st, TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_json_plan_walk(nullptr, 0, plan.get(), &st), nullptr);
  EXPECT_EQ(st, TANDREL_ERR_SYNTAX);
  ResultPtr r(tandrel_json_plan_walk("[{\"a\":3}]", 9, plan.get(), nullptr));
  ASSERT_TRUE(r);
  EXPECT_EQ(table(r.get()), "i:3;");
  // Nesting: the tape road's budget, in a row's skipped value and outside.
  for (int n : {997, 998, 999, 1000, 1200}) {
    const std::string deep = std::string(R"([{"a":1,"z":)") + std::string(n, '[') +
                             std::string(n, ']') + "}]";
    EXPECT_TRUE(agree(plan.get(), deep)) << n;
    const std::string outer = std::string(n, '[') + std::string(n, ']');
    EXPECT_TRUE(agree(plan.get(), outer)) << n;
  }
}

TEST(PlanTextWalk, ManyRowsGrowTheResult) {
  const PlanPtr plan = compile_plan(
      plan_of({"r"}, {{"i", "int"}, {"s", "str"}, {"f", "float"}, {"b", "bool"}}));
  ASSERT_TRUE(plan);
  std::string json = R"({"r":[)";
  for (int i = 0; i < 20000; i++)
    json += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i) + R"(,"s":"n)" +
            std::to_string(i % 7) + R"(","f":)" + std::to_string(i) + ".5" +
            (i % 3 ? R"(,"b":true)" : "") + "}" + (i % 5 ? "" : ",7");
  json += "]}";
  int st = -1;
  ResultPtr r(tandrel_json_plan_walk(json.data(), json.size(), plan.get(), &st));
  ASSERT_TRUE(r);
  EXPECT_EQ(tandrel_plan_result_rows(r.get()), 20000u);
  EXPECT_EQ(tandrel_plan_result_ints(r.get(), 0)[19999], 19999);
  EXPECT_TRUE(agree(plan.get(), json));
}

// Strings whose quotes and backslash runs fall on either side of the
// 64-byte block edges the index works in, valid and not, in values
// the plan reads and in ones it passes over; and runs of other bytes (a
// number, a literal, a stray byte) cut by an edge.
TEST(PlanTextWalk, BlockEdges) {
  const PlanPtr plan = compile_plan(plan_of({}, {{"a", "str"}, {"n", "int"}}));
  ASSERT_TRUE(plan);
  // String bodies as they stand in the text, between the quotes.
  const std::string bodies[] = {
      "\\\\",
      "\\\\\\\\",
      "\\\"x",
      "\\\\\\\"",
      "x\\\\\\\\\\\\",
      "\\u00e9",
      "\\ud83d\\ude00",
      "\\q",
      "\\u00g0",
      "a\x01b",
      "\t\x7f",
      "\xc3\xa9",
      "\xc3",
      "\\\\\\",
      std::string(70, '\\'),
      std::string(71, '\\'),
  };
  const char *const runs[] = {"12345",
                              "-0.5e+7",
                              "true",
                              "false",
                              "null",
                              "1x",
                              "nul",
                              "-",
                              "+1",
                              "\\",
                              "0",
                              "00",
                              "0123",
                              "7.",
                              "7e",
                              "1234567e5",
                              "123456789012345",
                              "1234567890123456",
                              "123456789012345x",
                              "12345678901234567890",
                              "1234567890123456.5"};
  for (size_t pad = 40; pad < 140; pad++) {
    for (const std::string &b : bodies)
      for (const char *key : {"a", "z"}) {
        const std::string json = "[{\"" + std::string(key) + "\":" + std::string(pad, ' ') +
                                 "\"" + b + "\",\"n\":7},{\"a\":\"end\"}]";
        EXPECT_TRUE(agree(plan.get(), json)) << pad << " " << json;
      }
    for (const char *r : runs) {
      const std::string json = "[{\"n\":" + std::string(pad, ' ') + r + ",\"a\":\"x\"},[" +
                               std::string(pad % 7, ' ') + r + "]]";
      EXPECT_TRUE(agree(plan.get(), json)) << pad << " " << json;
    }
  }
  // Characters of two to four bytes, whole and cut, across a block edge
  // (4096), the edge of the windows the walk indexes (16384) and the end of
  // the text.
  for (const char *chars : {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xe2\x82",
                            "\x80\x80\x80\x80", "\xf0\x9f\x98", "\xc0\xaf"})
    for (size_t pad :
         {4080,  4084,  4086,  4087,  4088,  4089,  4090,  4091,  4092,  4094,  4099,
          16368, 16372, 16374, 16375, 16376, 16377, 16378, 16379, 16380, 16382, 16387}) {
      const std::string head = "[{\"a\":\"" + std::string(pad, 'x');
      EXPECT_TRUE(agree(plan.get(), head + chars + "\"}]")) << pad << " " << chars;
      EXPECT_TRUE(
          agree(plan.get(), head + "\"}," + std::string(pad % 5, ' ') + "\"" + chars + "\"]"))
          << pad << " " << chars;
    }
}

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> files_in(const std::string &dir, const char *suffix) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strstr(e->d_name, suffix)) out.push_back(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

// Plans for a text: no path, and one per top-level key (up to 8), with the
// keys of the first mapping below as columns in the four kinds in turn.
std::vector<std::string> plans_for(const std::string &json) {
  static const char *const kinds[] = {"int", "str", "float", "bool"};
  std::vector<std::string> out = {
      plan_of({}, {{"id", "int"}, {"name", "str"}, {"a", "float"}, {"type", "bool"}})};
  DocPtr doc(tandrel_parse_json(json.data(), json.size(), nullptr));
  if (!doc) return out;
  tandrel_node *root = tandrel_document_root(doc.get(), 0);
  if (tandrel_node_kind(root) != TANDREL_NODE_MAPPING) return out;
  const uint32_t pairs = tandrel_node_map_count(root);
  for (uint32_t i = 0; i < pairs && i < 8; i++) {
    tandrel_node *k, *v;
    tandrel_node_map_at(root, i, &k, &v);
    uint64_t kl = 0;
    const char *kt = tandrel_node_value(k, &kl);
    std::vector<std::pair<std::string, std::string>> cols;
    const uint64_t n = tandrel_node_children(v, nullptr, 0);
    std::vector<tandrel_node *> kids(n);
    tandrel_node_children(v, kids.data(), n);
    for (tandrel_node *row : kids) {
      if (tandrel_node_kind(row) != TANDREL_NODE_MAPPING) continue;
      const uint32_t m = tandrel_node_map_count(row);
      for (uint32_t j = 0; j < m && cols.size() < 10; j++) {
        tandrel_node *rk, *rv;
        tandrel_node_map_at(row, j, &rk, &rv);
        uint64_t l = 0;
        const char *t = tandrel_node_value(rk, &l);
        std::string name(t, l);
        bool plain = !name.empty();
        for (char c : name) plain = plain && c != '"' && c != '\\' && uint8_t(c) >= 0x20;
        bool seen = false;
        for (auto &c : cols) seen |= c.first == name;
        if (plain && !seen) cols.emplace_back(name, kinds[cols.size() % 4]);
      }
      break;
    }
    if (cols.empty()) cols.emplace_back("id", "int");
    out.push_back(plan_of({std::string(kt, kl)}, cols));
  }
  return out;
}

TEST(PlanTextWalk, BenchFilesWholeCutAndChanged) {
  const std::vector<std::string> files =
      files_in(std::string(TANDREL_TESTDATA) + "/bench/json", ".json");
  if (files.empty()) GTEST_SKIP() << "no test data at " << TANDREL_TESTDATA << "/bench/json";
  for (const std::string &f : files) {
    const std::string json = read_file(f);
    const std::vector<std::string> plans = plans_for(json);
    for (const std::string &d : plans) {
      const PlanPtr plan = compile_plan(d);
      ASSERT_TRUE(plan) << d;
      EXPECT_TRUE(agree(plan.get(), json)) << f << " " << d;
    }
    // Cut short, and one byte changed, at spread-out places: a first plan
    // that reads, and the no-path one.
    const PlanPtr plan = compile_plan(plans.back());
    for (int k = 1; k < 24; k++) {
      const size_t at = json.size() * size_t(k) / 24;
      EXPECT_TRUE(agree(plan.get(), json.substr(0, at))) << f << " cut at " << at;
      for (char c : {'\x01', '"', ',', ']', '\\', '\xff', '0', ' '}) {
        std::string changed = json;
        changed[at] = c;
        EXPECT_TRUE(agree(plan.get(), changed)) << f << " byte " << at << " = " << int(c);
      }
    }
  }
}

TEST(PlanTextWalk, JsonTestSuite) {
  const std::vector<std::string> files =
      files_in(std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_parsing", ".json");
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite not found under " << TANDREL_TESTDATA;
  const PlanPtr flat = compile_plan(plan_of({}, {{"a", "int"}, {"b", "str"}}));
  ASSERT_TRUE(flat);
  for (const std::string &f : files) {
    const std::string json = read_file(f);
    EXPECT_TRUE(agree(flat.get(), json)) << f;
    for (const std::string &d : plans_for(json)) {
      const PlanPtr plan = compile_plan(d);
      if (plan) {
        EXPECT_TRUE(agree(plan.get(), json)) << f << " " << d;
      }
    }
  }
}

} // namespace
