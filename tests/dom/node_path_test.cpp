// tandrel_node_path: steps through mappings and sequences, aliases, merge
// keys, quoting, and the step each failure names.
#include <gtest/gtest.h>

#include <string>

#include "emit/emit_test_util.h"

namespace {

using std::string;

const char *kDoc = R"(defaults: &defaults
  adapter: postgres
  host: localhost
  pool: {min: 1, max: 5}
extra: &extra
  timeout: 30
  host: ignored
dev:
  <<: *defaults
  database: dev_db
multi:
  <<: [*extra, *defaults]
  adapter: sqlite
quoted:
  "<<": *defaults
servers:
  - name: a
    ports: [80, 443]
  - &second {name: b}
ref: *second
"a.b": dotted
"x[0]": bracket
"": empty
"say \"hi\"": quote
"0": zero
matrix: [[1, 2], [3, 4]]
)";

string at(tandrel_node *root, const string &path, uint64_t *fail = nullptr) {
  tandrel_node *n = tandrel_node_path(root, path.data(), path.size(), fail);
  if (!n) return "<none>";
  uint64_t len = 0;
  const char *v = tandrel_node_value(n, &len);
  if (v) return string(v, len);
  return tandrel_node_kind(n) == TANDREL_NODE_MAPPING ? "<map>" : "<seq>";
}

TEST(NodePath, Steps) {
  auto p = et::parse(kDoc);
  ASSERT_NE(p->doc, nullptr);
  tandrel_node *root = tandrel_document_root(p->doc, 0);
  struct {
    const char *path, *want;
  } rows[] = {
      {"", "<map>"},
      {"defaults.host", "localhost"},
      {"defaults.pool.max", "5"},
      {"dev.adapter", "postgres"}, // merged in
      {"dev.database", "dev_db"},  // its own
      {"dev.pool.min", "1"},       // through the merge, then deeper
      {"dev.<<", "<map>"},         // the merge key itself is a key too
      {"multi.host", "ignored"},   // earlier mappings of the list win
      {"multi.adapter", "sqlite"}, // own keys before merged ones
      {"multi.pool.max", "5"},
      {"quoted.host", "<none>"}, // a quoted << does not merge
      {"servers[0].name", "a"},
      {"servers.0.name", "a"}, // digits index a sequence
      {"servers[0].ports[1]", "443"},
      {"servers[1].name", "b"},
      {"ref.name", "b"}, // an alias stands for its node
      {"[0]", "<none>"}, // the root is a mapping
      {"\"a.b\"", "dotted"},
      {"\"x[0]\"", "bracket"},
      {"\"\"", "empty"},
      {"\"say \\\"hi\\\"\"", "quote"},
      {"0", "zero"}, // on a mapping, digits are a key
      {"matrix[1][0]", "3"},
      {"matrix.1.1", "4"},
      {"matrix[2]", "<none>"},
      {"matrix[99999999999999999999]", "<none>"},
      {"servers.\"0\"", "<none>"}, // quoted: a key, and sequences have none
      {"servers[0].name.x", "<none>"},
      {"nope", "<none>"},
  };
  for (const auto &r : rows) EXPECT_EQ(at(root, r.path), r.want) << r.path;
  // A path that starts at an alias looks through it.
  tandrel_node *ref = tandrel_node_map_get(root, "ref", 3);
  EXPECT_EQ(at(ref, "name"), "b");
  EXPECT_EQ(tandrel_node_path(nullptr, "a", 1, nullptr), nullptr);
  EXPECT_EQ(tandrel_node_path(root, nullptr, 1, nullptr), nullptr);
}

TEST(NodePath, Failures) {
  auto p = et::parse(kDoc);
  tandrel_node *root = tandrel_document_root(p->doc, 0);
  struct {
    const char *path;
    uint64_t fail_at;
    const char *message;
  } rows[] = {
      {"dev.nope", 4, "path step \"nope\" (byte 4): no such key"},
      {"servers[2].name", 7, "path step \"[2]\" (byte 7): index out of range (2 items)"},
      {"servers.5", 8, "path step \"5\" (byte 8): index out of range (2 items)"},
      {"servers.first", 8, "path step \"first\" (byte 8): a key into a sequence"},
      {"dev[0]", 3, "path step \"[0]\" (byte 3): an index into a mapping"},
      {"dev.adapter.x", 12, "path step \"x\" (byte 12): a key into a scalar"},
      {"dev..x", 4, "malformed path at byte 4: empty key (quote it: \"\")"},
      {"servers[x]", 8, "malformed path at byte 8: expected digits and ']' after '['"},
      {"servers[0", 9, "malformed path at byte 9: expected digits and ']' after '['"},
      {"\"a.b", 0, "malformed path at byte 0: unterminated quoted key"},
      {"\"a\"b", 3, "malformed path at byte 3: expected '.' or '[' after a quoted key"},
      {"\"a\\n\"", 2, "malformed path at byte 2: a backslash escapes only '\"' and '\\'"},
      {"matrix[0]x", 9, "malformed path at byte 9: expected '.' or '['"},
  };
  for (const auto &r : rows) {
    uint64_t fail = 99;
    EXPECT_EQ(tandrel_node_path(root, r.path, strlen(r.path), &fail), nullptr) << r.path;
    EXPECT_EQ(fail, r.fail_at) << r.path;
    EXPECT_STREQ(tandrel_last_error(nullptr, nullptr), r.message) << r.path;
  }
}

// Merges that loop (an anchor merged into itself) end.
TEST(NodePath, MergeLoop) {
  auto p = et::parse("a: &a\n  x: 1\n  <<: *a\n");
  ASSERT_NE(p->doc, nullptr);
  tandrel_node *root = tandrel_document_root(p->doc, 0);
  EXPECT_EQ(at(root, "a.x"), "1");
  EXPECT_EQ(at(root, "a.y"), "<none>");
  // Each mapping merges the one before twice: 2^40 paths to the first.
  string text = "m0: &m0 {x: 1}\n";
  for (int i = 1; i <= 40; i++)
    text += "m" + std::to_string(i) + ": &m" + std::to_string(i) + " {<<: [*m" +
            std::to_string(i - 1) + ", *m" + std::to_string(i - 1) + "]}\n";
  auto q = et::parse(text);
  ASSERT_NE(q->doc, nullptr);
  root = tandrel_document_root(q->doc, 0);
  EXPECT_EQ(at(root, "m40.x"), "1");
  EXPECT_EQ(at(root, "m40.nope"), "<none>");
}

} // namespace
