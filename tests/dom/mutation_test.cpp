// Mutation: the status of every function under every condition, the read
// side's caches after changes, the nesting limit, and a property test of
// random mutation sequences that checks the tree after every step and
// round-trips it through YAML and JSON text.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dom/mutation.h"
#include "emit/emit_test_util.h"

namespace {

using std::string;

// Owns one document for a scope. The implicit copy would share the pointer and free it twice, so
// tests pass this by reference or build a new one. Nodes made here belong to `doc`, and no test
// frees a node by itself or uses one after its document has gone.
struct Doc {
  tandrel_document *doc = tandrel_document_new();
  ~Doc() { tandrel_document_free(doc); }
  // The raw store under the public handle, for the checks that read its arrays directly or damage
  // them on purpose.
  tdr_dom *store() const { return tdr_doc_dom(doc); }
  tandrel_node *map() { return tandrel_node_new_mapping(doc); }
  tandrel_node *seq() { return tandrel_node_new_sequence(doc); }
  // Passes the length along with the bytes, so a `string` holding a NUL arrives whole. A literal
  // converted to `string` at the call stops at its first NUL, which is why the tests for such
  // texts call the constructor function directly.
  tandrel_node *str(const string &t, int style = TANDREL_STYLE_PLAIN) {
    return tandrel_node_new_scalar(doc, t.data(), t.size(), style);
  }
  // A refused write comes back as "<null>", so callers can compare it like any other text. The
  // bytes are copied by length before the buffer goes back through tandrel_free.
  string yaml() {
    uint64_t n = 0;
    char *out = tandrel_serialize(doc, &n);
    string r = out ? string(out, n) : string("<null>");
    tandrel_free(out);
    return r;
  }
  string json() {
    uint64_t n = 0;
    char *out = tandrel_serialize_json_ex(doc, &n, 1);
    string r = out ? string(out, n) : string("<null>");
    tandrel_free(out);
    return r;
  }
};

// Keeps a node without a value ("<null>") apart from one whose value is the empty string.
string value(const tandrel_node *n) {
  uint64_t len = 0;
  const char *p = tandrel_node_value(n, &len);
  return p ? string(p, len) : string("<null>");
}

// ---------------------------------------------------------------------------
// Every function under every condition of its status table.

TEST(Mutation, StatusTable) {
  // Declared before the table because some rows capture `foreign` by reference. The node must stay
  // alive until the last row has run, and it must belong to a document other than the one each row
  // gets.
  Doc other;
  tandrel_node *foreign = other.str("x");
  // One call and its expected status. Rows that check two things pack them into one number as
  // first * 10 + second, so neither result can hide the other.
  struct Row {
    const char *what;
    // A std::function and not a plain function pointer, since the "other document" rows capture
    // `foreign`.
    std::function<int(Doc &)> run;
    int want;
  };
  const Row rows[] = {
      // map_add
      {"map_add added",
       [](Doc &d) { return tandrel_node_map_add(d.map(), "a", 1, d.str("1")); }, 0},
      {"map_add null map",
       [](Doc &d) { return tandrel_node_map_add(nullptr, "a", 1, d.str("1")); }, 6},
      {"map_add null key",
       [](Doc &d) { return tandrel_node_map_add(d.map(), nullptr, 0, d.str("1")); }, 6},
      {"map_add null value",
       [](Doc &d) { return tandrel_node_map_add(d.map(), "a", 1, nullptr); }, 6},
      {"map_add other document",
       [&](Doc &d) { return tandrel_node_map_add(d.map(), "a", 1, foreign); }, 6},
      {"map_add ill-formed key",
       [](Doc &d) { return tandrel_node_map_add(d.map(), "\xc3", 1, d.str("1")); }, 1},
      {"map_add not a mapping",
       [](Doc &d) { return tandrel_node_map_add(d.seq(), "a", 1, d.str("1")); }, 2},
      {"map_add equal key",
       [](Doc &d) {
         // The first add is setup and its status is dropped; the row's result is that of the
         // second add. The style and value of the new pair play no part, as the key text alone
         // decides the clash.
         tandrel_node *m = d.map();
         tandrel_node_map_add(m, "a", 1, d.str("1"));
         return tandrel_node_map_add(m, "a", 1, d.str("2"));
       },
       1},
      {"map_add attached value",
       [](Doc &d) {
         // "b" is a new key, so the 1 can come just from `v` already hanging under "a". With the
         // same key twice the row would not tell the two reasons apart.
         tandrel_node *m = d.map(), *v = d.str("1");
         tandrel_node_map_add(m, "a", 1, v);
         return tandrel_node_map_add(m, "b", 1, v);
       },
       1},
      {"map_add value is the map",
       [](Doc &d) {
         tandrel_node *m = d.map();
         return tandrel_node_map_add(m, "a", 1, m);
       },
       1},
      {"map_add ancestor under descendant",
       [](Doc &d) {
         // Tries to close a cycle of length one (top under itself) and one of length two (top
         // under its own child). Both must give 1, so the packed result is 1 * 10 + 1 = 11.
         tandrel_node *top = d.map(), *inner = d.seq();
         tandrel_node_map_add(top, "a", 1, inner);
         return tandrel_node_map_add(top, "b", 1, top) * 10 + tandrel_node_seq_add(inner, top);
       },
       11},
      {"map_add root value",
       [](Doc &d) {
         // A root sits in no child list, yet it counts as attached and cannot become a value as
         // well.
         tandrel_node *r = d.str("r");
         tandrel_document_set_root(d.doc, r);
         return tandrel_node_map_add(d.map(), "a", 1, r);
       },
       1},
      // map_set
      {"map_set added",
       [](Doc &d) { return tandrel_node_map_set(d.map(), "a", 1, d.str("1")); }, 0},
      {"map_set replaced",
       [](Doc &d) {
         // Status 0 and a count of one pair pack to 0 * 10 + 1 = 1. Had the second call appended a
         // pair, the count would be 2 and the result 2; had it been refused, the result would be
         // 11.
         tandrel_node *m = d.map();
         tandrel_node_map_set(m, "a", 1, d.str("1"));
         return tandrel_node_map_set(m, "a", 1, d.str("2")) * 10 +
                static_cast<int>(tandrel_node_map_count(m));
       },
       1},
      {"map_set same value",
       [](Doc &d) {
         // Setting a pair to the value it already holds succeeds, although `v` is attached. This
         // is the one place where an attached value is accepted; the next row sets the same value
         // under another key and gets 1.
         tandrel_node *m = d.map(), *v = d.str("1");
         tandrel_node_map_set(m, "a", 1, v);
         return tandrel_node_map_set(m, "a", 1, v);
       },
       0},
      {"map_set attached value",
       [](Doc &d) {
         tandrel_node *m = d.map(), *v = d.str("1");
         tandrel_node_map_set(m, "a", 1, v);
         return tandrel_node_map_set(m, "b", 1, v);
       },
       1},
      {"map_set not a mapping",
       [](Doc &d) { return tandrel_node_map_set(d.str("s"), "a", 1, d.str("1")); }, 2},
      {"map_set other document",
       [&](Doc &d) { return tandrel_node_map_set(d.map(), "a", 1, foreign); }, 6},
      // map_add_node
      {"map_add_node added",
       [](Doc &d) { return tandrel_node_map_add_node(d.map(), d.seq(), d.str("v")); }, 0},
      {"map_add_node key is value",
       [](Doc &d) {
         // Both nodes are free when the call starts, so checking each for being attached is not
         // enough. Accepting the pair would put one node into the child list twice.
         tandrel_node *k = d.str("k");
         return tandrel_node_map_add_node(d.map(), k, k);
       },
       1},
      {"map_add_node key is the map",
       [](Doc &d) {
         tandrel_node *m = d.map();
         return tandrel_node_map_add_node(m, m, d.str("v"));
       },
       1},
      {"map_add_node equal key",
       [](Doc &d) {
         // The two keys differ in style, plain against double-quoted, but have the same text.
         // Equality of keys ignores the style.
         tandrel_node *m = d.map();
         tandrel_node_map_add(m, "k", 1, d.str("1"));
         return tandrel_node_map_add_node(m, d.str("k", TANDREL_STYLE_DOUBLE_QUOTED),
                                          d.str("2"));
       },
       1},
      {"map_add_node alias key beside scalar",
       [](Doc &d) {
         // The alias is named "k" and the mapping has a scalar key "k", yet the pair is added: an
         // alias key is not compared with scalar keys by its name.
         tandrel_node *m = d.map(), *t = d.str("t");
         tandrel_node_map_add(m, "k", 1, t);
         return tandrel_node_map_add_node(m, tandrel_node_new_alias(d.doc, t, "k", 1),
                                          d.str("2"));
       },
       0},
      {"map_add_node attached key",
       [](Doc &d) {
         // The second add goes to a new, empty mapping, so no equal key can cause the 1. It shows
         // that a key counts as attached just as a value does.
         tandrel_node *m = d.map(), *k = d.str("k");
         tandrel_node_map_add_node(m, k, d.str("1"));
         return tandrel_node_map_add_node(d.map(), k, d.str("2"));
       },
       1},
      {"map_add_node not a mapping",
       [](Doc &d) { return tandrel_node_map_add_node(d.seq(), d.str("k"), d.str("v")); }, 2},
      {"map_add_node null key",
       [](Doc &d) { return tandrel_node_map_add_node(d.map(), nullptr, d.str("v")); }, 6},
      {"map_add_node other document",
       [&](Doc &d) { return tandrel_node_map_add_node(d.map(), foreign, d.str("v")); }, 6},
      // map_del
      {"map_del removed",
       [](Doc &d) {
         // Status 0 and an empty mapping afterwards give 0 * 10 + 0 = 0.
         tandrel_node *m = d.map();
         tandrel_node_map_add(m, "a", 1, d.str("1"));
         return tandrel_node_map_del(m, "a", 1) * 10 +
                static_cast<int>(tandrel_node_map_count(m));
       },
       0},
      {"map_del no such key", [](Doc &d) { return tandrel_node_map_del(d.map(), "a", 1); }, 1},
      {"map_del not a mapping", [](Doc &d) { return tandrel_node_map_del(d.seq(), "a", 1); },
       1},
      {"map_del null", [](Doc &) { return tandrel_node_map_del(nullptr, "a", 1); }, 6},
      {"map_del null key", [](Doc &d) { return tandrel_node_map_del(d.map(), nullptr, 0); },
       6},
      {"map_del alias key never matches",
       [](Doc &d) {
         // The alias key is named "a" and points at a scalar "t". Deleting "a" finds nothing, in
         // line with map_add_node, which does not treat an alias as equal to a scalar key.
         tandrel_node *m = d.map(), *t = d.str("t");
         tandrel_node_map_add(m, "x", 1, t);
         tandrel_node_map_add_node(m, tandrel_node_new_alias(d.doc, t, "a", 1), d.str("v"));
         return tandrel_node_map_del(m, "a", 1);
       },
       1},
      // seq_add
      {"seq_add appended", [](Doc &d) { return tandrel_node_seq_add(d.seq(), d.str("1")); },
       0},
      {"seq_add attached",
       [](Doc &d) {
         // A different sequence is the target, so the refusal comes from `v` having a parent at
         // all and not from it being in this list already.
         tandrel_node *s = d.seq(), *v = d.str("1");
         tandrel_node_seq_add(s, v);
         return tandrel_node_seq_add(d.seq(), v);
       },
       1},
      {"seq_add itself",
       [](Doc &d) {
         tandrel_node *s = d.seq();
         return tandrel_node_seq_add(s, s);
       },
       1},
      {"seq_add not a sequence",
       [](Doc &d) { return tandrel_node_seq_add(d.map(), d.str("1")); }, 2},
      {"seq_add null item", [](Doc &d) { return tandrel_node_seq_add(d.seq(), nullptr); }, 6},
      {"seq_add other document",
       [&](Doc &d) { return tandrel_node_seq_add(d.seq(), foreign); }, 6},
      // seq_set
      {"seq_set replaced",
       [](Doc &d) {
         tandrel_node *s = d.seq();
         tandrel_node_seq_add(s, d.str("1"));
         return tandrel_node_seq_set(s, 0, d.str("2"));
       },
       0},
      {"seq_set same item",
       [](Doc &d) {
         // The sequence counterpart of setting a pair to its own value: putting an item back where
         // it stands is accepted although the item is attached.
         tandrel_node *s = d.seq(), *v = d.str("1");
         tandrel_node_seq_add(s, v);
         return tandrel_node_seq_set(s, 0, v);
       },
       0},
      {"seq_set index past end",
       [](Doc &d) { return tandrel_node_seq_set(d.seq(), 0, d.str("1")); }, 2},
      {"seq_set attached item",
       [](Doc &d) {
         // Index 1 exists, so the range check passes and the 1 comes from `v` standing at index 0.
         // Accepting it would list the node twice in one sequence.
         tandrel_node *s = d.seq(), *v = d.str("1");
         tandrel_node_seq_add(s, v);
         tandrel_node_seq_add(s, d.str("2"));
         return tandrel_node_seq_set(s, 1, v);
       },
       1},
      {"seq_set null", [](Doc &d) { return tandrel_node_seq_set(nullptr, 0, d.str("1")); }, 6},
      // seq_del
      {"seq_del removed",
       [](Doc &d) {
         tandrel_node *s = d.seq();
         tandrel_node_seq_add(s, d.str("1"));
         return tandrel_node_seq_del(s, 0) * 10 + static_cast<int>(tandrel_node_seq_count(s));
       },
       0},
      {"seq_del index past end", [](Doc &d) { return tandrel_node_seq_del(d.seq(), 0); }, 1},
      {"seq_del not a sequence", [](Doc &d) { return tandrel_node_seq_del(d.map(), 0); }, 1},
      {"seq_del null", [](Doc &) { return tandrel_node_seq_del(nullptr, 0); }, 6},
      // set_anchor, set_tag
      {"set_anchor set", [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), "a1", 2); },
       0},
      {"set_anchor cleared", [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), "", 0); },
       0},
      {"set_anchor with space",
       [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), "a b", 3); }, 1},
      {"set_anchor flow indicator",
       [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), "a,", 2); }, 1},
      {"set_anchor ill-formed UTF-8",
       [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), "a\xff", 2); }, 1},
      {"set_anchor on alias",
       [](Doc &d) {
         // The anchor name is valid and the node belongs to the document; the refusal is due to
         // the node being an alias, which in YAML cannot carry an anchor.
         tandrel_node *t = d.str("t");
         return tandrel_node_set_anchor(tandrel_node_new_alias(d.doc, t, "a", 1), "b", 1);
       },
       1},
      {"set_anchor null node", [](Doc &) { return tandrel_node_set_anchor(nullptr, "a", 1); },
       6},
      {"set_anchor null name",
       [](Doc &d) { return tandrel_node_set_anchor(d.str("x"), nullptr, 0); }, 6},
      {"set_tag set", [](Doc &d) { return tandrel_node_set_tag(d.seq(), "!local", 6); }, 0},
      {"set_tag control character",
       [](Doc &d) { return tandrel_node_set_tag(d.seq(), "!a\tb", 4); }, 1},
      {"set_tag NUL", [](Doc &d) { return tandrel_node_set_tag(d.seq(), "!a\0b", 4); }, 1},
      {"set_tag null", [](Doc &) { return tandrel_node_set_tag(nullptr, "!a", 2); }, 6},
      // document_set_root
      {"set_root added", [](Doc &d) { return tandrel_document_set_root(d.doc, d.map()); }, 0},
      {"set_root twice",
       [](Doc &d) {
         // The statuses of set_root differ from those of the add functions: a node that is
         // attached or already a root gives 6 here, where an add gives 1, while a null or foreign
         // node gives 1, where an add gives 6. Callers cannot share one mapping of codes.
         tandrel_node *r = d.map();
         tandrel_document_set_root(d.doc, r);
         return tandrel_document_set_root(d.doc, r);
       },
       6},
      {"set_root attached",
       [](Doc &d) {
         tandrel_node *s = d.seq(), *v = d.seq();
         tandrel_node_seq_add(s, v);
         return tandrel_document_set_root(d.doc, v);
       },
       6},
      {"set_root null", [](Doc &d) { return tandrel_document_set_root(d.doc, nullptr); }, 1},
      {"set_root other document",
       [&](Doc &d) { return tandrel_document_set_root(d.doc, foreign); }, 1},
  };
  // Each row gets a new document, so roots, anchors and attachments left by one row cannot change
  // the status of the next. The label tells which row failed.
  for (const Row &r : rows) {
    Doc fresh;
    EXPECT_EQ(r.run(fresh), r.want) << r.what;
  }
}

TEST(Mutation, NewNodes) {
  Doc d;
  // Styles run from 1 to 5, so 0 and 6 are the first values outside on either side.
  EXPECT_EQ(tandrel_node_new_scalar(d.doc, "x", 1, 0), nullptr);
  EXPECT_EQ(tandrel_node_new_scalar(d.doc, "x", 1, 6), nullptr);
  // A null text is refused when a length goes with it and accepted with length 0, which makes an
  // empty scalar. Ill-formed UTF-8 is refused, but NUL and other control characters are valid
  // scalar content, unlike in tags, where the status table expects a refusal.
  EXPECT_EQ(tandrel_node_new_scalar(d.doc, nullptr, 1, 1), nullptr);
  EXPECT_EQ(tandrel_node_new_scalar(d.doc, "a\xff", 2, 1), nullptr);
  EXPECT_NE(tandrel_node_new_scalar(d.doc, "a\0\x01", 3, 1), nullptr);
  EXPECT_NE(tandrel_node_new_scalar(d.doc, nullptr, 0, 1), nullptr);
  EXPECT_EQ(tandrel_node_new_mapping(nullptr), nullptr);
  // A plain "12" resolves to an integer and a quoted one to a string, so the style given at
  // creation decides the tag id along with the text.
  EXPECT_EQ(tandrel_node_tag_id(d.str("12")), TANDREL_TAG_INT);
  EXPECT_EQ(tandrel_node_tag_id(d.str("12", TANDREL_STYLE_SINGLE_QUOTED)), TANDREL_TAG_STR);
  EXPECT_EQ(tandrel_node_tag_id(d.map()), TANDREL_TAG_MAP);

  // Core 1.2 typing even in a document read with the 1.1 schema; written
  // back, the text is quoted where the document's schema would retype it.
  auto p = et::parse("a: 1\n", true);
  tandrel_node *root = tandrel_document_root(p->doc, 0);
  // Under the 1.1 schema a plain `yes` reads as a boolean. The node is typed as a string here, so
  // the writer has to quote it below or the type would change on the next read.
  tandrel_node *yes = tandrel_node_new_scalar(p->doc, "yes", 3, TANDREL_STYLE_PLAIN);
  EXPECT_EQ(tandrel_node_tag_id(tandrel_node_new_scalar(p->doc, "12", 2, 1)), TANDREL_TAG_INT);
  EXPECT_EQ(tandrel_node_tag_id(yes), TANDREL_TAG_STR);
  ASSERT_EQ(tandrel_node_map_add(root, "b", 1, yes), 0);
  uint64_t n;
  char *out = tandrel_serialize(p->doc, &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(string(out, n), "a: 1\nb: 'yes'\n");
  tandrel_free(out);

  // Aliases: the target takes the name as its anchor, or must have it.
  tandrel_node *t = d.str("t");
  // This refusal must also leave `t` without an anchor, or the next call, which names it "x",
  // would fail for want of a matching name.
  EXPECT_EQ(tandrel_node_new_alias(d.doc, t, "bad name", 8), nullptr);
  tandrel_node *a = tandrel_node_new_alias(d.doc, t, "x", 1);
  ASSERT_NE(a, nullptr);
  uint64_t len = 0;
  const char *anchor = tandrel_node_anchor(t, &len);
  EXPECT_EQ(string(anchor, len), "x");
  // Now that `t` has the anchor "x", another name is refused rather than renaming the anchor,
  // which would break the alias made above. The same name again is fine, as many aliases may share
  // one target.
  EXPECT_EQ(tandrel_node_new_alias(d.doc, t, "y", 1), nullptr);
  EXPECT_NE(tandrel_node_new_alias(d.doc, t, "x", 1), nullptr);
  EXPECT_EQ(tandrel_node_new_alias(d.doc, a, "x", 1), nullptr); // alias of an alias
  EXPECT_EQ(tandrel_node_new_alias(d.doc, nullptr, "x", 1), nullptr);
}

// Freed nodes go elsewhere; tags change text, not tag ids.
TEST(Mutation, FreedNodesAndTags) {
  Doc d;
  tandrel_node *m = d.map(), *s = d.seq(), *one = d.str("1");
  // `one` passes through four states: a value in `m`, free once replaced, an item of `s`, and free
  // again after the delete. An add succeeds in the free states and gives 1 while `s` holds it.
  ASSERT_EQ(tandrel_node_map_set(m, "a", 1, one), 0);
  ASSERT_EQ(tandrel_node_map_set(m, "a", 1, d.str("2")), 0);
  EXPECT_EQ(tandrel_node_seq_add(s, one), 0); // the replaced value is free
  EXPECT_EQ(tandrel_node_seq_add(d.seq(), one), 1);
  ASSERT_EQ(tandrel_node_seq_del(s, 0), 0);
  EXPECT_EQ(tandrel_node_seq_add(d.seq(), one), 0);
  // The tag text says string but the id stays integer: set_tag changes what is stored as text and
  // does not resolve the scalar again.
  ASSERT_EQ(tandrel_node_set_tag(one, "tag:yaml.org,2002:str", 21), 0);
  uint64_t len = 0;
  const char *tag = tandrel_node_tag(one, &len);
  EXPECT_EQ(string(tag, len), "tag:yaml.org,2002:str");
  EXPECT_EQ(tandrel_node_tag_id(one), TANDREL_TAG_INT);
  // An empty text clears the tag, and reading it then gives null, not an empty string.
  ASSERT_EQ(tandrel_node_set_tag(one, "", 0), 0);
  EXPECT_EQ(tandrel_node_tag(one, &len), nullptr);
}

// A text handed out by the document itself, copied while the arena moves.
TEST(Mutation, TextFromOwnArena) {
  Doc d;
  string big(300, 'q');
  tandrel_node *a = d.str(big);
  // `p` points into the document's own storage and is handed back as the source of a new copy. If
  // making room moved that storage before the copy, the source would dangle. Twelve rounds of 300
  // bytes give growth several chances to fall in the middle of a call, and each round reads `p`
  // again from the newest node.
  for (int i = 0; i < 12; i++) {
    uint64_t len;
    const char *p = tandrel_node_value(a, &len);
    a = tandrel_node_new_scalar(d.doc, p, len, TANDREL_STYLE_DOUBLE_QUOTED);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(value(a), big);
  }
  uint64_t len;
  const char *p = tandrel_node_value(a, &len);
  // The anchor is cut from the middle of stored text with no NUL after its five bytes, so the
  // length has to be honoured as well as the move.
  ASSERT_EQ(tandrel_node_set_anchor(a, p, 5), 0);
  p = tandrel_node_anchor(a, &len);
  EXPECT_EQ(string(p, len), "qqqqq");
}

// ---------------------------------------------------------------------------
// The read side's caches and key indexes after changes.

TEST(Mutation, ReadsSeeChanges) {
  Doc d;
  tandrel_node *s = d.seq();
  for (int i = 0; i < 40; i++) tandrel_node_seq_add(s, d.str(std::to_string(i)));
  EXPECT_EQ(value(tandrel_node_seq_at(s, 20)), "20"); // builds the positional cache
  ASSERT_EQ(tandrel_node_seq_set(s, 20, d.str("new")), 0);
  EXPECT_EQ(value(tandrel_node_seq_at(s, 20)), "new");
  // Deleting the first item shifts all the others down by one: "new" goes from 20 to 19 and "39"
  // from 39 to 38, and position 39 is now past the end. A cache kept from before the delete would
  // be wrong in each case.
  ASSERT_EQ(tandrel_node_seq_del(s, 0), 0);
  EXPECT_EQ(value(tandrel_node_seq_at(s, 19)), "new");
  EXPECT_EQ(value(tandrel_node_seq_at(s, 38)), "39");
  EXPECT_EQ(tandrel_node_seq_at(s, 39), nullptr);

  tandrel_node *m = d.map();
  for (int i = 0; i < 40; i++) {
    string k = "k" + std::to_string(i);
    ASSERT_EQ(tandrel_node_map_add(m, k.data(), k.size(), d.str(std::to_string(i))), 0);
  }
  EXPECT_EQ(value(tandrel_node_map_get(m, "k7", 2)), "7"); // builds the key index
  tandrel_node *key = nullptr, *val = nullptr;
  // Reading by position before the change makes sure the later read cannot be right just because
  // nothing was cached. A replaced value keeps its key and its place, so pair 30 is still "k30".
  ASSERT_EQ(tandrel_node_map_at(m, 30, &key, &val), 0);
  ASSERT_EQ(tandrel_node_map_set(m, "k30", 3, d.str("thirty")), 0);
  ASSERT_EQ(tandrel_node_map_at(m, 30, &key, &val), 0);
  EXPECT_EQ(value(key), "k30");
  EXPECT_EQ(value(val), "thirty");
  EXPECT_EQ(value(tandrel_node_map_get(m, "k30", 3)), "thirty");
  // Lookup by key and by position must both follow the delete: "k7" is gone, "k8" is still found,
  // and it has moved up to pair 7.
  ASSERT_EQ(tandrel_node_map_del(m, "k7", 2), 0);
  EXPECT_EQ(tandrel_node_map_get(m, "k7", 2), nullptr);
  EXPECT_EQ(value(tandrel_node_map_get(m, "k8", 2)), "8");
  ASSERT_EQ(tandrel_node_map_at(m, 7, &key, &val), 0);
  EXPECT_EQ(value(key), "k8");
  // The key is free again after the delete, so this add is no duplicate. The count returns to 40 -
  // 1 + 1 = 40.
  ASSERT_EQ(tandrel_node_map_add(m, "k7", 2, d.str("again")), 0);
  EXPECT_EQ(value(tandrel_node_map_get(m, "k7", 2)), "again");
  EXPECT_EQ(tandrel_node_map_count(m), 40u);
  // The freed value is free: it can go elsewhere.
  EXPECT_EQ(tandrel_node_seq_add(s, val), 1); // still attached (it is k8's)
}

// A loop over positions steps from the child it read last; a change of the
// list between two reads of such a loop must not make the next read step
// from a child that moved.
TEST(Mutation, PositionLoopsSeeChangesBetweenReads) {
  Doc d;
  tandrel_node *s = d.seq();
  for (int i = 0; i < 6; i++) tandrel_node_seq_add(s, d.str(std::to_string(i)));
  // Reads 0 and 1 leave "1" as the child read last, at position 1. After the delete it stands at
  // 0, so stepping one on from it would give "2" for position 2, while the list 1 2 3 4 5 has "3"
  // there.
  EXPECT_EQ(value(tandrel_node_seq_at(s, 0)), "0");
  EXPECT_EQ(value(tandrel_node_seq_at(s, 1)), "1");
  ASSERT_EQ(tandrel_node_seq_del(s, 0), 0); // "1" is now at 0
  EXPECT_EQ(value(tandrel_node_seq_at(s, 2)), "3");
  EXPECT_EQ(value(tandrel_node_seq_at(s, 3)), "4");
  // The replaced child is the one a loop would step to next, so the read at 4 must find the new
  // node. The add that follows does the same for the end of the list, where position 5 did not
  // exist before.
  ASSERT_EQ(tandrel_node_seq_set(s, 4, d.str("five")), 0); // replaces the next one
  EXPECT_EQ(value(tandrel_node_seq_at(s, 4)), "five");
  ASSERT_EQ(tandrel_node_seq_add(s, d.str("six")), 0);
  EXPECT_EQ(value(tandrel_node_seq_at(s, 5)), "six");

  tandrel_node *m = d.map();
  for (int i = 0; i < 6; i++) {
    string k = "k" + std::to_string(i);
    ASSERT_EQ(tandrel_node_map_add(m, k.data(), k.size(), d.str(std::to_string(i))), 0);
  }
  // The same order of events for pairs. After "k0" goes, the keys are k1 to k5, so pair 2 is "k3".
  // Replacing the value of "k4" between two reads must show at pair 3 without disturbing the step
  // on to "k5".
  tandrel_node *key = nullptr, *val = nullptr;
  ASSERT_EQ(tandrel_node_map_at(m, 0, &key, &val), 0);
  ASSERT_EQ(tandrel_node_map_at(m, 1, &key, &val), 0);
  ASSERT_EQ(tandrel_node_map_del(m, "k0", 2), 0); // k1 is now pair 0
  ASSERT_EQ(tandrel_node_map_at(m, 2, &key, &val), 0);
  EXPECT_EQ(value(key), "k3");
  ASSERT_EQ(tandrel_node_map_set(m, "k4", 2, d.str("four")), 0);
  ASSERT_EQ(tandrel_node_map_at(m, 3, &key, &val), 0);
  EXPECT_EQ(value(key), "k4");
  EXPECT_EQ(value(val), "four");
  ASSERT_EQ(tandrel_node_map_at(m, 4, &key, &val), 0);
  EXPECT_EQ(value(key), "k5");
}

// Removing pairs keeps the key index right, duplicates included (a parse
// that allows them keeps the first-wins lookup).
TEST(Mutation, RemovingKeys) {
  // The builder is used because map_add refuses a second equal key, so it cannot make the
  // duplicates this test needs.
  et::Builder b;
  b.open(TDR_NODE_MAPPING, false);
  // With 200 pairs over 150 keys, pairs 150 to 199 repeat k0 to k49. So k4 first has the value 4
  // and then, in a later pair, 154.
  for (int i = 0; i < 200; i++) {
    b.plain("k" + std::to_string(i % 150)); // k0 .. k49 twice
    b.plain(std::to_string(i));
  }
  b.close();
  tandrel_document *doc = b.finish();
  tandrel_node *m = tandrel_document_root(doc, 0);
  EXPECT_EQ(value(tandrel_node_map_get(m, "k7", 2)), "7"); // builds the key index
  // Removes the even keys once each, with the index already built. For a doubled key just the
  // first pair goes, and the index must then lead to the second one rather than lose the key.
  for (int i = 0; i < 150; i += 2) {
    string k = "k" + std::to_string(i);
    ASSERT_EQ(tandrel_node_map_del(m, k.data(), k.size()), 0) << k;
  }
  for (int i = 0; i < 150; i++) {
    string k = "k" + std::to_string(i);
    // Three outcomes: an even key below 50 now shows its second pair (k4 gives 154), an even key
    // from 50 up is gone, and an odd key still shows its first value (k7 gives 7, not 157).
    const string want = i % 2 == 0 ? (i < 50 ? std::to_string(i + 150) : "<null>")
                                   : std::to_string(i);
    tandrel_node *v = tandrel_node_map_get(m, k.data(), k.size());
    EXPECT_EQ(v ? value(v) : "<null>", want) << k;
  }
  // 75 deletes removed one pair each: 200 - 75 = 125. A delete that took all pairs of a key would
  // leave 100.
  EXPECT_EQ(tandrel_node_map_count(m), 125u);
  tandrel_document_free(doc);
}

// A parsed document: builder-placed nodes count as attached, and changes
// made to it write back.
TEST(Mutation, ParsedDocument) {
  auto p = et::parse("base: &b {x: 1}\nlist: [1, 2]\nref: *b\n");
  tandrel_node *root = tandrel_document_root(p->doc, 0);
  tandrel_node *list = tandrel_node_map_get(root, "list", 4);
  tandrel_node *one = tandrel_node_seq_at(list, 0);
  // `one` was placed by the parser and not by an add, so this tests that its attachment is known
  // to the mutation functions too.
  EXPECT_EQ(tandrel_node_seq_add(list, one), 1);
  EXPECT_EQ(tandrel_document_set_root(p->doc, root), 6);
  EXPECT_EQ(tandrel_node_seq_add(list, root), 1); // ancestor under descendant
  // Taking the item out first is what makes the same node acceptable again. It returns at the end,
  // so the list becomes [2, 1] in the expected text.
  ASSERT_EQ(tandrel_node_seq_del(list, 0), 0);
  ASSERT_EQ(tandrel_node_seq_add(list, one), 0);
  ASSERT_EQ(tandrel_node_map_set(root, "new", 3, tandrel_node_new_scalar(p->doc, "v", 1, 1)),
            0);
  uint64_t n;
  char *out = tandrel_serialize(p->doc, &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(string(out, n), "base: &b {x: 1}\nlist: [2, 1]\nref: *b\nnew: v\n");
  tandrel_free(out);
  // Deleting the anchored node leaves an alias with nothing before it: the
  // writers refuse instead of writing text that does not parse.
  ASSERT_EQ(tandrel_node_map_del(root, "base", 4), 0);
  EXPECT_EQ(tandrel_serialize(p->doc, &n), nullptr);
  EXPECT_NE(string(tandrel_last_error(nullptr, nullptr)).find("alias *b names no anchor"),
            string::npos);
  EXPECT_EQ(tandrel_serialize_json(p->doc, &n), nullptr);
  // Removing the alias as well makes the document writable again, so the refusal depends on the
  // present state of the tree and leaves no lasting mark on the document.
  ASSERT_EQ(tandrel_node_map_del(root, "ref", 3), 0);
  out = tandrel_serialize(p->doc, &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(string(out, n), "list: [2, 1]\nnew: v\n");
  tandrel_free(out);
}

// ---------------------------------------------------------------------------
// Nesting: collections stay within the parsers' 1000 levels.

TEST(Mutation, NestingLimit) {
  Doc d;
  // `top` has depth 0 and the loop adds 999 more sequences, so `bottom` has depth 999 and is the
  // 1000th level.
  tandrel_node *top = d.seq(), *bottom = top;
  for (int i = 1; i < 1000; i++) {
    tandrel_node *s = d.seq();
    ASSERT_EQ(tandrel_node_seq_add(bottom, s), 0) << i;
    bottom = s;
  }
  // One more collection would be level 1001 and gives status 3. A scalar in the same place is
  // accepted, because the limit counts collections and not leaves.
  EXPECT_EQ(tandrel_node_seq_add(bottom, d.seq()), 3);
  EXPECT_EQ(tandrel_node_seq_add(bottom, d.str("leaf")), 0);
  // A chain built bottom-up: its lower nodes' depths follow it when it is
  // attached, so the limit holds for what is attached under them later.
  tandrel_node *chain = d.seq(), *low = chain;
  // `low` starts as the top of its own chain and gets ten sequences above it, 11 levels in all.
  // Its depth must be updated by each of these adds, and again when the whole chain is attached
  // below.
  for (int i = 0; i < 10; i++) {
    tandrel_node *up = d.seq();
    ASSERT_EQ(tandrel_node_seq_add(up, chain), 0);
    chain = up;
  }
  // The first step reaches depth 1 and the loop goes 985 further, so `mid` has depth 986 and is
  // level 987. The chain then takes levels 988 to 998, with `low` at depth 997.
  tandrel_node *mid = tandrel_node_seq_at(top, 0);
  for (int i = 0; i < 985; i++) mid = tandrel_node_seq_at(mid, 0);
  ASSERT_EQ(tandrel_node_seq_add(mid, chain), 0); // 987 + 11 = 998 levels
  // A subtree of three nested sequences. Under `low` it would reach level 998 + 3 = 1001, so it is
  // refused for its height, although its top alone would fit.
  tandrel_node *three = d.seq(), *two = d.seq();
  ASSERT_EQ(tandrel_node_seq_add(two, d.seq()), 0);
  ASSERT_EQ(tandrel_node_seq_add(three, two), 0);
  EXPECT_EQ(tandrel_node_seq_add(low, three), 3);
  EXPECT_EQ(tandrel_node_seq_add(low, d.map()), 0);
  // The refused subtree must not have been linked before the check failed: the first child of
  // `low` is the mapping added after it.
  EXPECT_EQ(tandrel_node_seq_at(low, 0) ? tandrel_node_kind(tandrel_node_seq_at(low, 0)) : -1,
            TANDREL_NODE_MAPPING);
  tandrel_node *deepest = d.seq(); // at depth 999: the 1000th level
  ASSERT_EQ(tandrel_node_map_add(tandrel_node_seq_at(low, 0), "k", 1, deepest), 0);
  EXPECT_EQ(tandrel_node_seq_add(deepest, d.map()), 3);
  EXPECT_EQ(tandrel_node_seq_add(deepest, d.str("leaf")), 0);
  EXPECT_EQ(tandrel_document_set_root(d.doc, top), 0);
  string y = d.yaml();
  ASSERT_NE(y, "<null>");
  // Reads the text back to show that the deepest tree the mutation functions allow is still within
  // what the parser accepts.
  auto back = et::parse(y);
  ASSERT_NE(back->doc, nullptr) << tandrel_last_error(nullptr, nullptr);
  EXPECT_EQ(et::compare(d.doc, back->doc, et::Cmp::exact), "");

  // A free chain of 1000 levels may become a root; 1001 cannot be built.
  Doc e;
  // `r` heads 1000 levels while still free, so the limit is applied to free chains as they are
  // built and not just when they join a root. Putting one sequence above it would push the lowest
  // one to level 1001.
  tandrel_node *r = e.seq(), *b = r;
  for (int i = 1; i < 1000; i++) {
    tandrel_node *s = e.seq();
    ASSERT_EQ(tandrel_node_seq_add(b, s), 0);
    b = s;
  }
  tandrel_node *over = e.seq();
  EXPECT_EQ(tandrel_node_seq_add(over, r), 3);
  EXPECT_EQ(tandrel_document_set_root(e.doc, r), 0);
}

// ---------------------------------------------------------------------------
// Random mutation sequences.

// Checks the store against its bookkeeping; "" when everything holds.
string check_tree(const tdr_dom *s) {
  // Counts how often each node appears in a child list or as a root. The later passes use it: 0
  // means a free node and 1 an attached one, and a second appearance is reported at once.
  std::vector<int> seen(s->node_count, 0);
  std::vector<uint32_t> depth(s->node_count, 0);
  // Every child list, from every node: counts, tails, no node twice.
  for (uint32_t p = 0; p < s->node_count; p++) {
    const tdr_dom_node &n = s->nodes[p];
    uint32_t count = 0, last = TDR_NONE;
    // The range check comes before the node is used as an index. A list that loops back on itself
    // ends the walk too, since the first node met again has `seen` above 1.
    for (uint32_t c = n.first_child; c != TDR_NONE; c = s->nodes[c].next_sibling) {
      if (c >= s->node_count) return "child out of range";
      if (++seen[c] > 1) return "node " + std::to_string(c) + " in two lists";
      if (++count > s->node_count) return "list loops";
      last = c;
    }
    if (count != n.child_count) return "child count of " + std::to_string(p);
    // For an empty list `last` is still TDR_NONE, so a stale tail is found there as well. The
    // parity test below works because a mapping keeps its keys and values alternating in one child
    // list.
    if (last != n.last_child) return "last child of " + std::to_string(p);
    if (dom_kind(n) == TDR_NODE_MAPPING && count % 2) return "odd mapping";
  }
  for (uint32_t r = 0; r < s->root_count; r++)
    if (++seen[s->roots[r]] > 1) return "root also elsewhere";
  // The attached bit is stored apart from the links, so both directions matter: a listed node
  // without the bit could be attached twice, and a free node with it could not be attached again.
  for (uint32_t i = 0; i < s->node_count; i++)
    if ((seen[i] != 0) != tdr_mut_attached(s, i))
      return "attached bit of " + std::to_string(i);
  // Depths from every top (a root or a free node): true and bounded, and
  // no top reaches itself (acyclic).
  for (uint32_t t = 0; t < s->node_count; t++) {
    // Skips nodes that have a parent; they are reached from their top. Free nodes are tops as well
    // as roots, so trees that hang from no root are checked too.
    if (seen[t] &&
        std::find(s->roots, s->roots + s->root_count, t) == s->roots + s->root_count)
      continue;
    // An explicit stack of node and expected depth, so chains of 1000 levels need no recursion.
    // The first pass has shown that no node is in two lists, so a walk from a top meets a node at
    // most once.
    std::vector<std::pair<uint32_t, uint32_t>> todo{{t, 0}};
    while (!todo.empty()) {
      auto [n, dep] = todo.back();
      todo.pop_back();
      if (tdr_mut_depth(s, n) != dep) return "depth of " + std::to_string(n);
      const tdr_dom_node &x = s->nodes[n];
      uint8_t k = dom_kind(x);
      // Depth starts at 0, so a collection at depth 999 is level 1000 and still allowed. Scalars
      // and aliases may lie one deeper.
      if ((k == TDR_NODE_SEQUENCE || k == TDR_NODE_MAPPING) && dep + 1 > 1000)
        return "too deep";
      for (uint32_t c = x.first_child; c != TDR_NONE; c = s->nodes[c].next_sibling) {
        if (c == t) return "cycle";
        todo.push_back({c, dep + 1});
      }
    }
  }
  return "";
}

// Makes random calls on one document. `nodes` keeps every node given to it, also after a delete or
// replacement has freed it, so later steps can attach freed nodes again or try attached ones and
// be refused.
struct Mutator {
  // Seeded by the test, so a failing seed can be run again. Some calls below draw several values
  // among their arguments, and C++ leaves the order of those draws open, so another compiler may
  // get a different sequence from the same seed.
  std::mt19937_64 rng;
  tandrel_document *doc;
  std::vector<tandrel_node *> nodes;
  explicit Mutator(uint64_t seed, tandrel_document *d) : rng(seed), doc(d) {}

  // `n` must not be 0. Callers see to this with constants, a check for an empty pool, or a count
  // plus one.
  uint64_t pick(uint64_t n) { return rng() % n; }
  tandrel_node *any() { return nodes.empty() ? nullptr : nodes[pick(nodes.size())]; }
  // Tries eight random nodes and then gives null. Callers pass that null straight on, so the
  // refusal of a null container is part of the random mix.
  tandrel_node *of_kind(int kind) {
    for (int tries = 0; tries < 8; tries++) {
      tandrel_node *n = any();
      if (n && tandrel_node_kind(n) == kind) return n;
    }
    return nullptr;
  }
  string text() {
    // Many of these would change type or break the syntax if written plain: numbers, booleans,
    // leading indicators, document markers, outer spaces and control characters. The writer has to
    // quote or escape them for the round trip to hold. The last entry is split in two literals
    // because the `b` after \xbf would otherwise be read as a further hex digit.
    static const char *const kTexts[] = {"12",
                                         "-3",
                                         "1.5",
                                         "true",
                                         "null",
                                         "~",
                                         "",
                                         "hello",
                                         "a b",
                                         "x: y",
                                         "- z",
                                         "#c",
                                         "it's",
                                         "multi\nline\n",
                                         "  lead",
                                         "trail ",
                                         "\"q\"",
                                         "[x]",
                                         "{y}",
                                         "*star",
                                         "&amp",
                                         "!bang",
                                         "%pct",
                                         "@at",
                                         "`tick",
                                         "\xc3\xa9t\xc3\xa9",
                                         "tab\there",
                                         "123abc",
                                         "---",
                                         "...",
                                         "? q",
                                         "k",
                                         "k2",
                                         "<<",
                                         "=",
                                         "\x7f",
                                         "\xc2\x85nel",
                                         "nul\x01\x1b",
                                         "\xe2\x80\xa8ls",
                                         "\xef\xbb\xbf"
                                         "bom"};
    return kTexts[pick(std::size(kTexts))];
  }
  string anchor() {
    // Just six names, so several nodes often get the same anchor and an alias may then stand after
    // the wrong one. "x:" and the non-ASCII name are valid anchors that are easy to write badly.
    static const char *const kNames[] = {"a",  "b",        "n1",
                                         "x:", "\xc3\xa9", "long_anchor_name_1"};
    return kNames[pick(std::size(kNames))];
  }

  // One random step. Returns the status (or -1 for making a node).
  int step() {
    // Doubled case labels make a step twice as likely: scalars, adds to mappings and adds to
    // sequences get 2 in 14, most others 1. The value 13 goes to the default.
    switch (pick(14)) {
    case 0:
    case 1: {
      string t = text();
      tandrel_node *n =
          tandrel_node_new_scalar(doc, t.data(), t.size(), 1 + static_cast<int>(pick(5)));
      if (n) nodes.push_back(n);
      return -1;
    }
    case 2:
      nodes.push_back(pick(2) ? tandrel_node_new_mapping(doc)
                              : tandrel_node_new_sequence(doc));
      return -1;
    case 3: {
      // The target may be an alias itself or have another anchor already. The call then gives null
      // and the pool stays as it was; otherwise the target may gain an anchor as a side effect.
      tandrel_node *t = any();
      if (!t) return -1;
      string a = anchor();
      if (tandrel_node *n =
              tandrel_node_new_alias(doc, t, a.data(), static_cast<uint32_t>(a.size())))
        nodes.push_back(n);
      return -1;
    }
    case 4:
    case 5: {
      string k = text();
      return tandrel_node_map_add(of_kind(2), k.data(), k.size(), any());
    }
    case 6: {
      string k = text();
      return tandrel_node_map_set(of_kind(2), k.data(), k.size(), any());
    }
    case 7: return tandrel_node_map_add_node(of_kind(2), any(), any());
    case 8: {
      string k = text();
      return tandrel_node_map_del(of_kind(2), k.data(), k.size());
    }
    case 9:
    case 10: return tandrel_node_seq_add(of_kind(1), any());
    case 11: {
      // Drawing from c + 1 values includes the index one past the end, so an out-of-range set or
      // delete turns up now and then, and an empty sequence does not lead to a modulo by zero.
      tandrel_node *s = of_kind(1);
      uint32_t c = tandrel_node_seq_count(s);
      return pick(2) ? tandrel_node_seq_set(s, static_cast<uint32_t>(pick(c + 1)), any())
                     : tandrel_node_seq_del(s, static_cast<uint32_t>(pick(c + 1)));
    }
    case 12: {
      tandrel_node *n = any();
      if (pick(2)) {
        // One time in four the name has a space and must be refused, leaving any earlier anchor in
        // place.
        string a = pick(4) ? anchor() : string("bad name");
        return tandrel_node_set_anchor(n, a.data(), static_cast<uint32_t>(a.size()));
      }
      // Tags that read back with the tag id the node has.
      int kind = tandrel_node_kind(n);
      // A scalar gets the string tag just when it is a string already. On an integer node that
      // text would read back as a string, as set_tag does not change the id, so other nodes have
      // their tag cleared. The mapping's tag contains a space, which cannot stand unescaped in
      // YAML text.
      const char *tag = kind == 1   ? "!list"
                        : kind == 2 ? "tag:example.com,2000:a/b c"
                        : tandrel_node_tag_id(n) == TANDREL_TAG_STR ? "tag:yaml.org,2002:str"
                                                                    : "";
      return tandrel_node_set_tag(n, tag, static_cast<uint32_t>(strlen(tag)));
    }
    default:
      // Three times in four nothing happens, so an attempt to add a root comes about once in 4 *
      // 14 = 56 steps. Fewer roots leave more documents that can also be checked as JSON.
      if (pick(4)) return 0;
      return tandrel_document_set_root(doc, any());
    }
  }
};

// Writes the document as YAML (and JSON when it has one root) and reads it
// back: the same data, or a refusal exactly when an alias lost its anchor.
int g_round_trips = 0; // written and read back (not refused)

// Returns "" when all holds, otherwise a message with the text that failed. The comparison is
// exact for YAML and uses the json mode for JSON, which has no way to write tags or anchors.
string round_trip(tandrel_document *doc) {
  const tdr_dom *s = tdr_doc_dom(doc);
  // Asked before writing, so the writer's refusal is checked against a separate answer. Both
  // directions are errors: text written despite a dangling alias, and a refusal without one.
  const bool aliases_ok = tdr_mut_aliases_ok(s, nullptr);
  g_round_trips += aliases_ok;
  uint64_t n = 0;
  char *y = tandrel_serialize(doc, &n);
  if (!aliases_ok) {
    tandrel_free(y);
    return y ? "wrote a document with a dangling alias" : "";
  }
  if (!y) return "serialise failed";
  auto back = et::parse(string(y, n));
  tandrel_free(y);
  if (s->root_count && !back->doc)
    return string("YAML does not parse: ") + tandrel_last_error(nullptr, nullptr) + "\n" +
           back->text;
  string diff = et::compare(doc, back->doc, et::Cmp::exact);
  if (!diff.empty()) return "YAML: " + diff + "\n" + back->text;
  // JSON text holds a single value, so a document with several roots is compared through YAML
  // alone.
  if (s->root_count == 1) {
    char *j = tandrel_serialize_json(doc, &n);
    if (!j) return "JSON serialise failed";
    auto jb = et::parse(string(j, n));
    tandrel_free(j);
    if (!jb->doc) return "JSON does not parse: " + jb->text;
    diff = et::compare(doc, jb->doc, et::Cmp::json);
    if (!diff.empty()) return "JSON: " + diff + "\n" + jb->text;
  }
  return "";
}

TEST(Mutation, RandomSequences) {
  const char *kStart = "base: &b {x: 1, y: [a, b]}\nlist:\n  - 1\n  - *b\n  - {k: v}\n";
  for (uint64_t seed = 1; seed <= 60; seed++) {
    // Declared outside the branch because `doc` and the node pool point into it until the seed is
    // done. For odd seeds `fresh` stays unused; for even seeds this stays null.
    std::unique_ptr<et::Parsed> parsed;
    Doc fresh;
    tandrel_document *doc = fresh.doc;
    Mutator m(seed, doc);
    if (seed % 2) {
      parsed = et::parse(kStart);
      doc = parsed->doc;
      m.doc = doc;
      tandrel_node *root = tandrel_document_root(doc, 0);
      // Collects all nodes of the parsed tree, keys included, so that the random steps can pick
      // from inside the existing tree and not just from nodes they made.
      std::vector<tandrel_node *> todo{root};
      while (!todo.empty()) {
        tandrel_node *n = todo.back();
        todo.pop_back();
        m.nodes.push_back(n);
        // The first call, with no buffer, returns the number of children and sizes the vector; the
        // second fills it.
        std::vector<tandrel_node *> kids(tandrel_node_children(n, nullptr, 0));
        tandrel_node_children(n, kids.data(), kids.size());
        todo.insert(todo.end(), kids.begin(), kids.end());
      }
    } else {
      tandrel_node *root = tandrel_node_new_mapping(doc);
      tandrel_document_set_root(doc, root);
      m.nodes.push_back(root);
    }
    // Has to succeed before the loop, as the checks after each step compare the stored attached
    // bits and depths with the tree.
    ASSERT_EQ(tdr_mut_book(tdr_doc_dom(doc)), 0);
    for (int i = 0; i < 300; i++) {
      m.step();
      string bad = check_tree(tdr_doc_dom(doc));
      ASSERT_EQ(bad, "") << "seed " << seed << " step " << i;
      // A second opinion from the library's own check. Running both after each step ties a failure
      // to the step that caused it. `why` is streamed just when the assertion fails, so it is not
      // null there.
      const char *why = tdr_mut_verify(tdr_doc_dom(doc));
      ASSERT_EQ(why, nullptr) << why << " seed " << seed << " step " << i;
      // True at steps 24, 49 and so on up to 299: 12 times per seed, 720 in all. The bound on
      // `g_round_trips` after the loops keeps the test from passing with nearly all of them
      // refused.
      if (i % 25 == 24) {
        bad = round_trip(doc);
        ASSERT_EQ(bad, "") << "seed " << seed << " step " << i;
      }
    }
  }
  // Most of the checks wrote and re-read text (the rest met a dangling
  // alias and were refused, as they must be).
  EXPECT_GT(g_round_trips, 150) << g_round_trips;
}

// The full check itself finds what it is for.
TEST(Mutation, VerifyFindsFaults) {
  // One kind of damage, done straight to the store's arrays behind the mutation functions' back.
  // Each touches different data, so the check must look at all of it to pass.
  struct Fault {
    const char *what;
    void (*apply)(tdr_dom *s, uint32_t seq, uint32_t item);
  } faults[] = {
      {"depth", [](tdr_dom *s, uint32_t, uint32_t item) { s->depths[item] = 5; }},
      {"bit",
       [](tdr_dom *s, uint32_t, uint32_t item) { s->attached[item >> 3] ^= 1 << (item & 7); }},
      {"count", [](tdr_dom *s, uint32_t seq, uint32_t) { s->nodes[seq].child_count++; }},
      {"tail",
       [](tdr_dom *s, uint32_t seq, uint32_t) { s->nodes[seq].last_child = TDR_NONE; }},
      {"cycle",
       [](tdr_dom *s, uint32_t seq, uint32_t item) {
         // Makes the parent a child of its own child. Head, tail and count agree with one another,
         // so the list looks well formed by itself and the fault lies in how the nodes are
         // connected.
         s->nodes[item].first_child = s->nodes[item].last_child = seq;
         s->nodes[item].child_count = 1;
       }},
  };
  // A new document for each fault, since the damage is not undone. The check must pass before the
  // fault is applied, or a failure afterwards would prove nothing.
  for (const Fault &f : faults) {
    Doc d;
    tandrel_node *seq = d.seq(), *item = d.seq();
    ASSERT_EQ(tandrel_node_seq_add(seq, item), 0);
    ASSERT_EQ(tandrel_node_seq_add(item, d.str("x")), 0);
    ASSERT_EQ(tdr_mut_verify(d.store()), nullptr);
    // Node ids are used directly as indexes into the store. The attached bits are packed eight to
    // a byte: id 10 would be byte 10 >> 3 = 1, bit 10 & 7 = 2.
    f.apply(d.store(), tandrel_node_id(seq), tandrel_node_id(item));
    EXPECT_NE(tdr_mut_verify(d.store()), nullptr) << f.what;
  }
}

// Many keys, added one by one with their duplicate check, then found.
TEST(Mutation, ManyKeys) {
  Doc d;
  tandrel_node *m = d.map();
  ASSERT_EQ(tandrel_document_set_root(d.doc, m), 0);
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    string k = "key" + std::to_string(i);
    ASSERT_EQ(tandrel_node_map_add(m, k.data(), k.size(), d.str(std::to_string(i))), 0);
  }
  // The duplicate check must still find an early key after 20000 adds.
  EXPECT_EQ(tandrel_node_map_add(m, "key5", 4, d.str("x")), 1);
  // Steps by 997 to sample 21 keys from 0 to 19940 across the whole mapping.
  for (int i = 0; i < n; i += 997) {
    string k = "key" + std::to_string(i);
    EXPECT_EQ(value(tandrel_node_map_get(m, k.data(), k.size())), std::to_string(i));
  }
  EXPECT_EQ(check_tree(d.store()), "");
}

// Allocation failures refuse the change and leave the attached tree as it
// was (free nodes made on the way stay behind).
TEST(Mutation, AllocationFailures) {
  // Each pass builds the same small document and arms the fault with the next `k`, so the failure
  // moves through the work done below from one pass to the next.
  for (uint64_t k = 1; k < 40; k++) {
    Doc d;
    tandrel_node *root = d.map();
    ASSERT_EQ(tandrel_document_set_root(d.doc, root), 0);
    ASSERT_EQ(tandrel_node_map_add(root, "a", 1, d.str("1")), 0);
    // Taken before the fault is armed, as writing the text allocates too.
    const string before = d.yaml();
    tdr_alloc_fault_arm(k, 1);
    string big(5000, 'z');
    // -1 stands for a change that was not tried because its node could not be made. The second
    // change runs whatever came of the first, so the document must stay usable after a failure.
    tandrel_node *v = d.str(big);
    int st = v ? tandrel_node_map_add(root, big.data(), big.size(), v) : -1;
    tandrel_node *s = tandrel_node_new_sequence(d.doc);
    int st2 = s ? tandrel_node_map_add(root, "s", 1, s) : -1;
    // Must come before the checks, which write the document again and would otherwise meet the
    // fault themselves.
    tdr_alloc_fault_disarm();
    EXPECT_EQ(check_tree(d.store()), "") << k;
    // The text has to be unchanged just when neither change went through; if one succeeded, its
    // pair is rightly there.
    if (st != 0 && st2 != 0) {
      EXPECT_EQ(d.yaml(), before) << k;
    }
    // Allowed are -1 (not tried), 0 (added) and 2. The root is a mapping and the key is new, so 2
    // can here mean just the failed allocation, while 1 or 6 would blame the arguments.
    EXPECT_TRUE(st <= 0 || st == 2) << k;
  }
}

} // namespace
