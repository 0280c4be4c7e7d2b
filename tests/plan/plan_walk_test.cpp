// Plan walks over tapes and documents: filling rules, paths, rows, and the
// checks on caller tapes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dom/document.h"
#include "plan/plan.h"
#include "plan_test_util.h"
#include "tandrel.h"
#include "tape_fixture.h"

namespace {

std::string one_column(const char *kind, const char *path = nullptr) {
  std::string d = R"({"kind":"seq",)";
  if (path) d += std::string(R"("path":)") + path + ",";
  return d + R"("children":[{"name":"v","kind":")" + kind + R"("}]})";
}

// Runs `plan` over `json` with both walks; the tape walk on the column and
// the packed form. Returns the tables (tape, document) or "E<status>".
struct Both {
  std::string tape, doc;
};
Both run_both(const tandrel_plan *plan, const std::string &json) {
  Both out;
  TapeFixture t;
  EXPECT_TRUE(t.build(json)) << json;
  int status = -1;
  ResultPtr r(tandrel_tape_plan_walk(&t.tape, plan, &status));
  out.tape = r ? table(r.get(), json.data()) : "E" + std::to_string(status);
  t.pack();
  ResultPtr packed(tandrel_tape_plan_walk(&t.tape, plan, &status));
  EXPECT_EQ(packed ? table(packed.get(), json.data()) : "E" + std::to_string(status), out.tape)
      << "packed form differs: " << json;
  // The library's producers write the same tapes as the fixture.
  for (auto produce : {tandrel_parse_json_tape, tandrel_parse_json_tape_lenient}) {
    tandrel_tape real{};
    EXPECT_EQ(produce(json.data(), json.size(), &real), 0) << json;
    ResultPtr rr(tandrel_tape_plan_walk(&real, plan, &status));
    EXPECT_EQ(rr ? table(rr.get(), json.data()) : "E" + std::to_string(status), out.tape)
        << "library tape differs: " << json;
    tandrel_tape_free(&real);
  }
  DocPtr doc(tandrel_parse_json(json.data(), json.size(), &status));
  EXPECT_NE(doc, nullptr) << json;
  ResultPtr d(tandrel_document_plan_walk(doc.get(), plan, &status));
  out.doc = d ? table(d.get()) : "E" + std::to_string(status);
  return out;
}

struct FillCase {
  const char *kind;
  const char *value; // JSON text of the member's value
  const char *tape;  // expected cell of the tape walk
  const char *doc;   // expected cell of the document walk
};

// Column kind x value x walk.
TEST(PlanWalk, FillingRules) {
  const FillCase cases[] = {
      {"int", "5", "i:5", "i:5"},
      {"int", "-12", "i:-12", "i:-12"},
      {"int", "1.5", "-", "-"},
      {"int", "1e2", "-", "-"},
      {"int", "99999999999999999999", "-", "-"},
      {"int", "\"5\"", "-", "-"},
      {"int", "true", "-", "-"},
      {"int", "null", "-", "-"},
      {"int", "[1]", "-", "-"},
      {"int", "{\"v\":1}", "-", "-"},
      {"float", "3", "f:3", "f:3"},
      {"float", "2.5", "f:2.5", "f:2.5"},
      {"float", "-1e-3", "f:-0.001", "f:-0.001"},
      {"float", "99999999999999999999", "f:1e+20", "-"}, // the document keeps it an int
      {"float", "\"2.5\"", "-", "-"},
      {"float", "false", "-", "-"},
      {"float", "null", "-", "-"},
      {"str", "\"hi\"", "s:hi", "s:hi"},
      {"str", "\"a\\nb\"", "s:a\\nb", "s:a\nb"}, // tape: as written; document: decoded
      {"str", "\"\"", "s:", "s:"},
      {"str", "12", "s:12", "s:12"},
      {"str", "-0.5e3", "s:-0.5e3", "s:-0.5e3"},
      {"str", "true", "s:true", "s:true"},
      {"str", "false", "s:false", "s:false"},
      {"str", "null", "-", "-"},
      {"str", "[\"x\"]", "-", "-"},
      {"bool", "true", "b:1", "b:1"},
      {"bool", "false", "b:0", "b:0"},
      {"bool", "\"true\"", "-", "-"},
      {"bool", "1", "-", "-"},
      {"bool", "null", "-", "-"},
  };
  for (const FillCase &c : cases) {
    PlanPtr plan = compile_plan(one_column(c.kind));
    ASSERT_NE(plan, nullptr);
    const std::string json = std::string(R"([{"v":)") + c.value + "}]";
    Both got = run_both(plan.get(), json);
    EXPECT_EQ(got.tape, std::string(c.tape) + ";") << c.kind << " " << c.value;
    EXPECT_EQ(got.doc, std::string(c.doc) + ";") << c.kind << " " << c.value;
  }
}

struct PathCase {
  const char *path; // JSON of "path", or null for none
  const char *json;
  const char *rows; // table of the one int column "v", or "E<status>"
};

TEST(PlanWalk, Paths) {
  const PathCase cases[] = {
      {nullptr, R"([{"v":1},{"w":2},{"v":3}])", "i:1;-;i:3;"},
      {nullptr, R"([{"v":1},5,"x",[{"v":9}],{"v":2}])", "i:1;i:2;"},
      {nullptr, R"([])", ""},
      {nullptr, R"({"v":1})", "E1"},
      {R"("items")", R"({"items":{"a":{"v":1},"b":7,"c":{"v":2}}})", "i:1;i:2;"},
      {R"("items")", R"({"items":[{"v":4}]})", "i:4;"},
      {R"("items")", R"({"items":[]})", ""},
      {R"("items")", R"({"items":{}})", ""},
      {R"("items")", R"({"other":[{"v":4}]})", "E1"},
      {R"("items")", R"({"items":5})", "E1"},
      {R"("items")", R"({"items":"x"})", "E1"},
      {R"("items")", R"([{"items":[{"v":1}]}])", "E1"},
      {R"(["a","b"])", R"({"a":{"b":[{"v":1}]}})", "i:1;"},
      {R"(["a","b"])", R"({"a":[{"b":[{"v":1}]}]})", "E1"},
      {R"(["a","b"])", R"({"a":{"x":1}})", "E1"},
      {R"(["a","b"])", R"({"x":{"a":1},"a":{"x":{"b":2},"b":[{"v":3}]}})", "i:3;"},
      // the first member of a repeated path key is followed
      {R"("a")", R"({"a":[{"v":1}],"a":[{"v":2}]})", "i:1;"},
      // escaped keys match their decoded text, on both walks
      {R"("caf\u00e9")", R"({"caf\u00e9":[{"v":1}]})", "i:1;"},
      {R"("a/b")", R"({"a\/b":[{"v":2}]})", "i:2;"},
      {R"("\"")", R"({"\"":[{"v":3}]})", "i:3;"},
  };
  for (const PathCase &c : cases) {
    PlanPtr plan = compile_plan(one_column("int", c.path));
    ASSERT_NE(plan, nullptr) << c.path;
    Both got = run_both(plan.get(), c.json);
    EXPECT_EQ(got.tape, c.rows) << c.json;
    EXPECT_EQ(got.doc, c.rows) << c.json;
  }
}

// Members: nested keys, decoy values, escaped keys, repeated keys, keys
// that name no column.
TEST(PlanWalk, Members) {
  PlanPtr plan = compile_plan(
      R"({"kind":"seq","children":[{"name":"a","kind":"int"},{"name":"b","kind":"int"},)"
      R"({"name":"caf\u00e9","kind":"str"},{"name":"a\"b","kind":"bool"}]})");
  ASSERT_NE(plan, nullptr);
  const struct {
    const char *json, *rows;
  } cases[] = {
      {R"([{"a":{"b":5},"b":6}])", "-|i:6|-|-;"},
      {R"([{"x":"a","a":7}])", "i:7|-|-|-;"},
      {R"([{"caf\u00e9":"x","a\"b":true}])", "-|-|s:x|b:1;"},
      {R"([{"caf\u00e9":"x","caf\u00e9x":"y"}])", "-|-|s:x|-;"},
      {R"([{"a":1,"a":2},{"a":"x","a":3}])", "i:1|-|-|-;-|-|-|-;"},
      {R"([{"zz":[1,{"a":2}],"b":[],"a":{}}, {}])", "-|-|-|-;-|-|-|-;"},
  };
  for (const auto &c : cases) {
    Both got = run_both(plan.get(), c.json);
    EXPECT_EQ(got.doc, c.rows) << c.json;
    // tape strings are raw; these cases hold no escaped values
    EXPECT_EQ(got.tape, c.rows) << c.json;
  }
}

TEST(PlanWalk, Arguments) {
  PlanPtr plan = compile_plan(one_column("int"));
  const std::string json = "[{\"v\":1}]";
  TapeFixture t;
  ASSERT_TRUE(t.build(json));
  int status = -1;
  EXPECT_EQ(tandrel_tape_plan_walk(nullptr, plan.get(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_tape_plan_walk(&t.tape, nullptr, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  tandrel_tape short_tape = t.tape;
  short_tape.count = 1;
  EXPECT_EQ(tandrel_tape_plan_walk(&short_tape, plan.get(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  tandrel_tape no_arrays = t.tape;
  no_arrays.starts = nullptr;
  EXPECT_EQ(tandrel_tape_plan_walk(&no_arrays, plan.get(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  ResultPtr ok(tandrel_tape_plan_walk(&t.tape, plan.get(), nullptr)); // status may be NULL
  EXPECT_NE(ok, nullptr);

  EXPECT_EQ(tandrel_document_plan_walk(nullptr, plan.get(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  DocPtr empty(tandrel_document_new());
  EXPECT_EQ(tandrel_document_plan_walk(empty.get(), plan.get(), &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  DocPtr doc(tandrel_parse_json("[]", 2, nullptr));
  EXPECT_EQ(tandrel_document_plan_walk(doc.get(), nullptr, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
}

// A damaged tape is refused (status 1), never read out of bounds and never
// walked in circles.
TEST(PlanWalk, DamagedTapes) {
  PlanPtr plan = compile_plan(one_column("str"));
  const std::string json = R"([{"v":"abc","w":[1,2]},{"v":1}])";
  // entries: 0 hdr, 1 [, 2 {, 3 "v", 4 "abc", 5 "w", 6 [, 7 1, 8 2, 9 ], 10 },
  //          11 {, 12 "v", 13 1, 14 }, 15 ]
  struct Damage {
    const char *what;
    void (*apply)(TapeFixture &);
  } damages[] = {
      {"root closer backwards", [](TapeFixture &t) { t.a[1] = 0; }},
      {"root closer past the end", [](TapeFixture &t) { t.a[1] = 99; }},
      {"row closer past its container", [](TapeFixture &t) { t.a[2] = 15; }},
      {"row closer on itself", [](TapeFixture &t) { t.a[2] = 2; }},
      {"nested closer not linked back", [](TapeFixture &t) { t.a[9] = 2; }},
      {"string beyond the source", [](TapeFixture &t) { t.a[4] = 1u << 30; }},
      {"length beyond the source", [](TapeFixture &t) { t.b[4] = 0xffffffffu; }},
      {"key beyond the source", [](TapeFixture &t) { t.b[12] = 1000; }},
      {"key not a string", [](TapeFixture &t) { t.kinds[5] = 4; }},
      {"closer as a value", [](TapeFixture &t) { t.kinds[4] = 9; }},
      {"unknown kind", [](TapeFixture &t) { t.kinds[6] = 77; }},
      {"header as a value", [](TapeFixture &t) { t.kinds[13] = 0; }},
      {"root not a container", [](TapeFixture &t) { t.kinds[1] = 4; }},
      {"count cut inside",
       [](TapeFixture &t) {
         t.kinds.resize(10);
         t.a.resize(10);
         t.b.resize(10);
       }},
  };
  for (const Damage &d : damages) {
    for (bool packed : {false, true}) {
      TapeFixture t;
      ASSERT_TRUE(t.build(json));
      d.apply(t);
      if (packed)
        t.pack();
      else
        t.refresh();
      int status = -1;
      ResultPtr r(tandrel_tape_plan_walk(&t.tape, plan.get(), &status));
      EXPECT_EQ(r, nullptr) << d.what;
      EXPECT_EQ(status, TANDREL_ERR_SYNTAX) << d.what;
    }
  }
}

struct YamlCase {
  const char *yaml;
  int schema;
  const char *kind;
  const char *rows;
};

// YAML documents: aliases as rows and values, schemas, and the boolean and
// integer rules of the read interface.
TEST(PlanWalk, YamlDocuments) {
  std::string chain = "- &a {v: 1}\n";
  for (int i = 1; i <= 70; i++) chain += "- *a\n";
  const YamlCase cases[] = {
      {"- &m {v: 1}\n- *m\n- *m\n", 0, "int", "i:1;i:1;i:1;"},
      {"- &x 5\n- {v: *x}\n", 0, "int", "i:5;"},
      {"- {v: 012}\n- {v: 0x1F}\n- {v: 1_000}\n", 0, "int", "i:12;i:31;-;"},
      {"- {v: 012}\n- {v: 1_000}\n", 1, "int", "i:10;i:1000;"},
      {"- {v: yes}\n- {v: yEs}\n- {v: off}\n- {v: tRUE}\n", 1, "bool", "b:1;b:1;b:0;b:1;"},
      {"- {v: yes}\n- {v: True}\n- {v: !!bool yes}\n", 0, "bool", "-;b:1;b:1;"},
      {"- {v: ~}\n- {v: null}\n- {v: ''}\n- {v: '~'}\n", 0, "str", "-;-;s:;s:~;"},
      {"- {v: .inf}\n- {v: 7}\n- {v: x}\n", 0, "float", "f:inf;f:7;-;"},
      {"- v: |\n    two\n    lines\n", 0, "str", "s:two\nlines\n;"},
      {"a: 1\n", 0, "int", "E1"},
  };
  for (const YamlCase &c : cases) {
    PlanPtr plan = compile_plan(one_column(c.kind));
    tandrel_parse_options opt{c.schema, 0};
    int status = -1;
    DocPtr doc(tandrel_parse_ex(c.yaml, std::strlen(c.yaml), &opt, &status));
    ASSERT_NE(doc, nullptr) << c.yaml << tandrel_last_error(nullptr, nullptr);
    ResultPtr r(tandrel_document_plan_walk(doc.get(), plan.get(), &status));
    EXPECT_EQ(r ? table(r.get()) : "E" + std::to_string(status), c.rows) << c.yaml;
  }
  // Alias chains: 64 hops are followed, a longer chain is no row.
  PlanPtr plan = compile_plan(one_column("int"));
  DocPtr doc(tandrel_parse(chain.data(), chain.size(), nullptr));
  ASSERT_NE(doc, nullptr);
  // YAML has no alias of an alias; relink item i to item i - 1, so that
  // item i is i hops from the mapping.
  tdr_dom *s = tdr_doc_dom(doc.get());
  uint32_t prev = s->nodes[s->roots[0]].first_child;
  for (uint32_t i = s->nodes[prev].next_sibling; i != TDR_NONE; i = s->nodes[i].next_sibling) {
    ASSERT_EQ(dom_kind(s->nodes[i]), TDR_NODE_ALIAS);
    s->nodes[i].alias_target = prev;
    prev = i;
  }
  ResultPtr r(tandrel_document_plan_walk(doc.get(), plan.get(), nullptr));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(tandrel_plan_result_rows(r.get()), 65u); // the anchor and 64 hops
}

// The helper behind the document walk's rows.
TEST(PlanWalk, DomRowsNext) {
  const char *yaml = "k: &m {a: 1}\nj: *m\nl: 3\n";
  DocPtr doc(tandrel_parse(yaml, std::strlen(yaml), nullptr));
  ASSERT_NE(doc, nullptr);
  const tdr_dom *s = tdr_doc_dom(doc.get());
  const uint32_t root = s->roots[0];
  uint32_t row = 0, i = s->nodes[root].first_child;
  i = dom_rows_next(s, root, i, &row);
  EXPECT_NE(row, TDR_NONE);
  const uint32_t first = row;
  i = dom_rows_next(s, root, i, &row);
  EXPECT_EQ(row, first); // the alias leads to the same mapping
  i = dom_rows_next(s, root, i, &row);
  EXPECT_EQ(row, TDR_NONE);
  EXPECT_EQ(i, TDR_NONE);
  EXPECT_EQ(dom_rows_next(s, root, TDR_NONE, &row), TDR_NONE);
  EXPECT_EQ(row, TDR_NONE);
}

} // namespace

namespace {

// One plan and one packed tape (read in place, never unpacked) walked from
// several threads at once give the same rows everywhere; run under
// ThreadSanitizer this also shows the walks write nothing shared.
TEST(PlanWalk, ConcurrentWalksShareAPlanAndATape) {
  std::string json = "[";
  for (int i = 0; i < 2000; i++)
    json += (i ? "," : "") + std::string(R"({"v":)") + std::to_string(i) + R"(,"s":"x\ty"})";
  json += "]";
  PlanPtr plan = compile_plan(
      R"({"kind":"seq","children":[{"name":"v","kind":"int"},{"name":"s","kind":"str"}]})");
  tandrel_tape packed{};
  ASSERT_EQ(tandrel_parse_json_tape_lenient(json.data(), json.size(), &packed), 0);
  ASSERT_EQ(packed.is_packed, 1u);
  DocPtr doc(tandrel_parse_json(json.data(), json.size(), nullptr));
  ASSERT_NE(doc, nullptr);
  ResultPtr want(tandrel_tape_plan_walk(&packed, plan.get(), nullptr));
  ASSERT_NE(want, nullptr);
  const std::string expected = table(want.get(), json.data());
  std::vector<std::string> got(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < got.size(); t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; round++) {
        ResultPtr r(t % 2 ? tandrel_tape_plan_walk(&packed, plan.get(), nullptr)
                          : tandrel_document_plan_walk(doc.get(), plan.get(), nullptr));
        std::string s = r ? table(r.get(), json.data()) : "failed";
        if (t % 2 == 0) {
          // document cells are decoded: compare the numbers only
          s = std::to_string(tandrel_plan_result_rows(r.get()));
        }
        got[t] = s;
      }
    });
  for (std::thread &th : threads) th.join();
  for (size_t t = 0; t < got.size(); t++)
    EXPECT_EQ(got[t], t % 2 ? expected : "2000") << "thread " << t;
  EXPECT_EQ(packed.columns_ready, 0u); // still packed: nothing was written
  tandrel_tape_free(&packed);
}

} // namespace

namespace {

// A key body with an escape that decoding copies through (only hand-made
// tapes hold one) still matches by its decoded text.
TEST(PlanWalk, KeyWithACopiedEscape) {
  std::string json = R"([{"ab":1}])";
  TapeFixture t;
  ASSERT_TRUE(t.build(json));
  json[3] = '\\';
  json[4] = 'q';
  PlanPtr plan = compile_plan(R"({"kind":"seq","children":[{"name":"\\q","kind":"int"}]})");
  ASSERT_NE(plan, nullptr);
  ResultPtr r(tandrel_tape_plan_walk(&t.tape, plan.get(), nullptr));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(table(r.get(), json.data()), "i:1;");
}

} // namespace
