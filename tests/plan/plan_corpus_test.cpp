// Plans over the benchmark JSON files: every leaf column of every array of
// objects reachable through keys, as int, float, str and bool columns, on
// the tape walk and the document walk, against what the read functions
// give for the same rows.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plan_test_util.h"
#include "tandrel.h"
#include "tape_fixture.h"

namespace {

std::string json_quote(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// A null value pointer and an empty text both come back as "", so callers cannot tell them apart.
std::string text_of(const tandrel_node *n) {
  uint64_t len = 0;
  const char *t = tandrel_node_value(n, &len);
  return t ? std::string(t, len) : std::string();
}

// One table to test. The rows point into the parsed document and are usable only while it lives;
// path and columns are copies.
struct Target {
  std::vector<std::string> path;
  std::vector<tandrel_node *> rows;
  std::vector<std::string> columns;
};

// The mapping rows of a container, as the walks take them.
std::vector<tandrel_node *> rows_of(tandrel_node *c) {
  std::vector<tandrel_node *> rows;
  // The first call only asks for the count; the second fills a buffer of that size.
  const uint64_t n = tandrel_node_children(c, nullptr, 0);
  std::vector<tandrel_node *> kids(n);
  tandrel_node_children(c, kids.data(), n);
  // A mapping's children alternate key, value, so starting at 1 and stepping by 2 visits the
  // values: with three pairs, indexes 1, 3 and 5.
  const bool map = tandrel_node_kind(c) == TANDREL_NODE_MAPPING;
  for (uint64_t i = map ? 1 : 0; i < n; i += map ? 2 : 1)
    if (tandrel_node_kind(kids[i]) == TANDREL_NODE_MAPPING) rows.push_back(kids[i]);
  return rows;
}

// Depth-first search that shares one path vector, pushing a key before each descent and popping it
// after. It stops at 8 targets and at paths of more than 4 keys. Sequences are recorded but not
// entered, since a path consists of keys.
void find_targets(tandrel_node *node, std::vector<std::string> &path,
                  std::vector<Target> &out) {
  if (out.size() >= 8 || path.size() > 4) return;
  const int kind = tandrel_node_kind(node);
  // A mapping below the root can be a table of its values and is also searched further; the root
  // mapping is only searched.
  if (kind == TANDREL_NODE_SEQUENCE || (kind == TANDREL_NODE_MAPPING && !path.empty())) {
    Target t{path, rows_of(node), {}};
    for (tandrel_node *row : t.rows) {
      const uint32_t pairs = tandrel_node_map_count(row);
      for (uint32_t i = 0; i < pairs && t.columns.size() < 40; i++) {
        tandrel_node *k, *v;
        tandrel_node_map_at(row, i, &k, &v);
        // A key is skipped just for this row: if another row holds a scalar under it, it still
        // becomes a column, and this row's cell is then expected to be null.
        if (tandrel_node_kind(v) != TANDREL_NODE_SCALAR) continue;
        const std::string name = text_of(k);
        bool seen = false;
        for (const std::string &c : t.columns) seen |= c == name;
        if (!seen && !name.empty()) t.columns.push_back(name);
      }
    }
    // Containers that yield no column are dropped, so no plan is built with an empty children
    // list.
    if (!t.columns.empty()) out.push_back(t);
  }
  if (kind != TANDREL_NODE_MAPPING) return;
  const uint32_t pairs = tandrel_node_map_count(node);
  for (uint32_t i = 0; i < pairs && i < 64; i++) {
    tandrel_node *k, *v;
    tandrel_node_map_at(node, i, &k, &v);
    if (tandrel_node_kind(v) == TANDREL_NODE_SCALAR) continue;
    // Only the first of repeated keys is reachable by a path.
    if (tandrel_node_id(tandrel_node_map_get(node, text_of(k).data(), text_of(k).size())) !=
        tandrel_node_id(v))
      continue;
    path.push_back(text_of(k));
    find_targets(v, path, out);
    path.pop_back();
  }
}

// The cell the read functions give for `row`'s member `name`.
std::string expected(tandrel_node *row, const std::string &name, const char *kind) {
  tandrel_node *v = tandrel_node_map_get(row, name.data(), name.size());
  if (!v || tandrel_node_kind(v) != TANDREL_NODE_SCALAR) return "-";
  const int tag = tandrel_node_tag_id(v);
  int64_t i;
  double d;
  int b;
  if (!std::strcmp(kind, "int"))
    return tandrel_node_int(v, &i) == 0 ? "i:" + std::to_string(i) : "-";
  if (!std::strcmp(kind, "float")) {
    // The tag picks the reader: a float is read as it is, anything else must pass the integer
    // reader and is widened, so 3 is expected as "f:3".
    if (tag == TANDREL_TAG_FLOAT)
      return tandrel_node_float(v, &d) == 0 ? "f:" + show_double(d) : "-";
    return tandrel_node_int(v, &i) == 0 ? "f:" + show_double(double(i)) : "-";
  }
  // A str column takes the text of any scalar except null, so the number 3 gives "s:3".
  if (!std::strcmp(kind, "str")) return tag == TANDREL_TAG_NULL ? "-" : "s:" + text_of(v);
  return tandrel_node_bool(v, &b) == 0 ? "b:" + std::to_string(b) : "-";
}

// A tape cell made comparable with a document cell: strings decoded. An
// integer beyond 64 bits is a float cell on the tape only.
std::string tape_as_doc(const std::string &tape_cell, const std::string &doc_cell,
                        const std::string &raw_member) {
  if (tape_cell.rfind("s:", 0) == 0) {
    std::string body = tape_cell.substr(2);
    std::string out(body.size(), '\0');
    out.resize(tdr_finish_double_into(reinterpret_cast<const uint8_t *>(body.data()), 0,
                                      uint32_t(body.size()),
                                      reinterpret_cast<uint8_t *>(out.data()),
                                      uint32_t(out.size())));
    return "s:" + out;
  }
  // raw_member serves only as a flag for an oversized integer. For 99999999999999999999 the tape
  // has "f:1e+20" and the document "-", which is accepted; without the flag the float stays and
  // the comparison fails.
  if (doc_cell == "-" && tape_cell.rfind("f:", 0) == 0 && !raw_member.empty()) return "-";
  return tape_cell;
}

TEST(PlanCorpus, BenchJsonEveryLeafColumn) {
  const std::string dir = std::string(TANDREL_TESTDATA) + "/bench/json";
  DIR *d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no test data at " << dir;
  std::vector<std::string> files;
  while (dirent *e = readdir(d))
    if (std::strstr(e->d_name, ".json")) files.push_back(e->d_name);
  closedir(d);
  ASSERT_FALSE(files.empty());
  uint64_t cells = 0;
  for (const std::string &f : files) {
    std::ifstream in(dir + "/" + f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string json = ss.str();
    DocPtr doc(tandrel_parse_json(json.data(), json.size(), nullptr));
    ASSERT_NE(doc, nullptr) << f;
    TapeFixture tape;
    ASSERT_TRUE(tape.build(json)) << f;
    // The library's producers, strict (column form) and lenient (packed).
    struct Tapes {
      // Zeroed at the start because a failing ASSERT returns from the test at once, and the
      // destructor then frees both tapes even if one was not parsed yet.
      tandrel_tape t[2]{};
      ~Tapes() {
        tandrel_tape_free(&t[0]);
        tandrel_tape_free(&t[1]);
      }
    } tapes;
    tandrel_tape &strict = tapes.t[0], &lenient = tapes.t[1];
    ASSERT_EQ(tandrel_parse_json_tape(json.data(), json.size(), &strict), 0) << f;
    ASSERT_EQ(tandrel_parse_json_tape_lenient(json.data(), json.size(), &lenient), 0) << f;
    std::vector<Target> targets;
    std::vector<std::string> path;
    find_targets(tandrel_document_root(doc.get(), 0), path, targets);
    for (const Target &t : targets) {
      for (const char *kind : {"int", "float", "str", "bool"}) {
        std::string desc = R"({"kind":"seq","path":[)";
        for (size_t i = 0; i < t.path.size(); i++)
          desc += (i ? "," : "") + json_quote(t.path[i]);
        desc += R"(],"children":[)";
        // All columns of a plan share one kind, so each member is read four ways over the four
        // plans.
        for (size_t i = 0; i < t.columns.size(); i++)
          desc += std::string(i ? "," : "") + R"({"name":)" + json_quote(t.columns[i]) +
                  R"(,"kind":")" + kind + "\"}";
        desc += "]}";
        // With no steps the path entry is removed whole; the text searched for is exactly 10
        // characters, and its first match is the one written ahead of children.
        if (t.path.empty()) desc.replace(desc.find(R"("path":[],)"), 10, "");
        PlanPtr plan = compile_plan(desc);
        ASSERT_NE(plan, nullptr) << desc;
        int status = -1;
        ResultPtr dr(tandrel_document_plan_walk(doc.get(), plan.get(), &status));
        ASSERT_NE(dr, nullptr) << f << " " << desc << " status " << status;
        ResultPtr tr(tandrel_tape_plan_walk(&tape.tape, plan.get(), &status));
        ASSERT_NE(tr, nullptr) << f << " " << desc << " status " << status;
        // Both library tapes must render the same table as the fixture's tape, so the cell checks
        // below, made on the fixture's result, hold for them too.
        for (tandrel_tape *real : {&strict, &lenient}) {
          ResultPtr rr(tandrel_tape_plan_walk(real, plan.get(), &status));
          ASSERT_NE(rr, nullptr) << f << " status " << status;
          ASSERT_EQ(table(rr.get(), json.data()), table(tr.get(), json.data())) << f;
        }
        ASSERT_EQ(tandrel_plan_result_rows(dr.get()), t.rows.size()) << f;
        ASSERT_EQ(tandrel_plan_result_rows(tr.get()), t.rows.size()) << f;
        for (size_t r = 0; r < t.rows.size(); r++) {
          for (size_t c = 0; c < t.columns.size(); c++) {
            const std::string want = expected(t.rows[r], t.columns[c], kind);
            const std::string got = cell(dr.get(), c, r);
            ASSERT_EQ(got, want) << f << " row " << r << " column " << t.columns[c];
            tandrel_node *v =
                tandrel_node_map_get(t.rows[r], t.columns[c].data(), t.columns[c].size());
            int64_t i;
            // Non-empty only for a member tagged as an integer that the 64-bit reader refuses.
            const std::string big = v && tandrel_node_tag_id(v) == TANDREL_TAG_INT &&
                                            tandrel_node_int(v, &i) != 0
                                        ? text_of(v)
                                        : "";
            ASSERT_EQ(tape_as_doc(cell(tr.get(), c, r, json.data()), got, big), got)
                << f << " row " << r << " column " << t.columns[c];
            cells++;
          }
        }
      }
    }
  }
  // Guards against a run that passes by comparing next to nothing. A member counts once per kind,
  // so 25,000 members would give exactly 100,000 and still fail.
  EXPECT_GT(cells, 100000u);
}

} // namespace
