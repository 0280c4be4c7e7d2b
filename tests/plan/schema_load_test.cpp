// Schema loads: conversions, offsets into the caller's text, the required,
// first-occurrence and capacity rules, aliases, and descriptor checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"

namespace {

// A descriptor is a flat array that refers to its own entries by index. For a mapping, first and
// count give the range of its members; for a sequence, first alone names the descriptor of its
// elements and count stays 0. The defaults suit a scalar, which has no children. The literal zeros
// fill the fields the helper offers no argument for.
tdr_schema_node node(const char *name, uint8_t kind, uint8_t type = 0, uint8_t flags = 0,
                     uint32_t first = 0, int32_t count = 0) {
  return tdr_schema_node{name, kind, type, flags, 0, first, count, 0};
}
// mapping(1, 2) takes nodes 1 and 2 as its members, so the members of one mapping must sit next to
// each other in the array. A root has no key and leaves name null; a nested mapping needs one.
tdr_schema_node mapping(uint32_t first, int32_t count, const char *name = nullptr,
                        uint8_t flags = 0) {
  return node(name, TANDREL_SCHEMA_MAPPING, 0, flags, first, count);
}
// A null name fits the element of a sequence; as a member of a mapping it makes the load fail, as
// DescriptorChecks shows.
tdr_schema_node scalar(const char *name, uint8_t type, uint8_t flags = 0) {
  return node(name, TANDREL_SCHEMA_SCALAR, type, flags);
}

// Storage for every slot: 16 elements of 24 bytes each.
struct Outs {
  // Slot i belongs to descriptor node i, so n must be at least the number of nodes loaded. Each
  // slot points into its own heap buffer in storage. Moving an Outs keeps those buffers and so the
  // pointers; a copy would still point at the source's storage.
  explicit Outs(size_t n) : slots(n), storage(n, std::vector<uint8_t>(16 * 24)) {
    for (size_t i = 0; i < n; i++) slots[i] = tdr_schema_out{storage[i].data(), 16, 0};
  }
  // Elements lie packed at the size of their own type, not at 24 bytes: at<int64_t>(2, 1) reads
  // bytes 8 to 15 of slot 2. memcpy avoids an unaligned or aliased read from a byte buffer. The
  // slot's count isn't consulted, so callers check it first where the element may be absent.
  template <class T> T at(size_t slot, size_t i) const {
    T v;
    std::memcpy(&v, storage[slot].data() + i * sizeof(T), sizeof v);
    return v;
  }
  std::vector<tdr_schema_out> slots;
  std::vector<std::vector<uint8_t>> storage;
};

// Passes the node count and the ABI number along with the array. Schema 0 is the default; the
// tests pass 1 for the compatibility rules. Results stay in outs, and offsets in them count from
// the start of text, so a test that slices needs the same string afterwards.
int load(const std::string &text, const std::vector<tdr_schema_node> &nodes, Outs &outs,
         int schema = 0) {
  return tandrel_schema_load(text.data(), text.size(), schema, nodes.data(),
                             uint32_t(nodes.size()), TANDREL_SCHEMA_ABI, outs.slots.data());
}

// Reads the message only; the two null arguments decline the other outputs. Call it straight after
// the load it is about, before another library call can replace the message.
std::string last_error() { return tandrel_last_error(nullptr, nullptr); }

TEST(SchemaLoad, MappingOfIntAndText) {
  const std::string text = "a: 5\nb: hi\n";
  std::vector<tdr_schema_node> nodes = {mapping(1, 2), scalar("a", TANDREL_SCHEMA_INT),
                                        scalar("b", TANDREL_SCHEMA_TEXT)};
  Outs outs(3);
  ASSERT_EQ(load(text, nodes, outs), 0);
  EXPECT_EQ(outs.slots[1].count, 1u);
  EXPECT_EQ(outs.at<int64_t>(1, 0), 5);
  ASSERT_EQ(outs.slots[2].count, 1u);
  const auto span = outs.at<tdr_schema_text>(2, 0);
  // Counted in the whole text: "a: 5" and its line feed take bytes 0 to 4, "b: " takes 5 to 7, so
  // "hi" starts at 8.
  EXPECT_EQ(span.offset, 8u);
  EXPECT_EQ(span.length, 2u);
  EXPECT_EQ(span.flags, 0u);
}

// One row is one load of a single-key mapping. A row with status 1 expects "none", since a failed
// conversion must leave no element behind.
struct TypeCase {
  const char *text; // the value of key v
  int schema;
  uint8_t type;
  int status;
  const char *want; // rendered element
};

// Turns the element in slot 1 into a string so that one table can hold results of different types.
// The count is tested first because storage starts zeroed: without that, a failed load would read
// as "i:0" or "b:0".
std::string render(const Outs &o, uint8_t type, const std::string &text) {
  if (o.slots[1].count == 0) return "none";
  switch (type) {
  case TANDREL_SCHEMA_INT: return "i:" + std::to_string(o.at<int64_t>(1, 0));
  case TANDREL_SCHEMA_FLOAT: {
    char b[40];
    // 17 significant digits tell any two doubles apart, so an inexact conversion can't hide behind
    // rounding; 1e20 still prints as "1e+20".
    std::snprintf(b, sizeof b, "f:%.17g", o.at<double>(1, 0));
    return b;
  }
  case TANDREL_SCHEMA_BOOL: return "b:" + std::to_string(o.at<uint8_t>(1, 0));
  case TANDREL_SCHEMA_TEXT: {
    const auto s = o.at<tdr_schema_text>(1, 0);
    // A flagged span doesn't index the caller's text, so its offset must not reach substr. 'it''s'
    // is such a case: its decoded text has one quote where the source has two.
    if (s.flags) return "copied";
    return "t:" + text.substr(s.offset, s.length);
  }
  default: {
    const auto v = o.at<tandrel_value>(1, 0);
    // The parts are kind, tag and aux, then the payload for integers, then the source slice. Plain
    // 5 gives "v3/1/1=5:5", while quoted '5' gives "v5/0/0:5": the quotes change all three numbers
    // but not the slice.
    std::string out = "v" + std::to_string(v.kind) + "/" + std::to_string(v.tag_id) + "/" +
                      std::to_string(v.aux);
    if (v.kind == TANDREL_VALUE_INT) out += "=" + std::to_string(v.payload);
    if (v.reserved) return out + " copied";
    return out + ":" + text.substr(v.text_off, v.text_len);
  }
  }
}

// Type x text: conversions follow the read interface (and the JSON number
// grammar for quoted numbers); out-of-range values fail instead of
// wrapping; the boolean words count in any letter case.
TEST(SchemaLoad, TypeByTextTable) {
  // Some neighbouring rows differ in one respect only. 012 is 12 under schema 0 and octal 10 under
  // schema 1. 2.9 and -2.9 both drop the fraction toward zero. The 20-digit number fails as INT,
  // rounds to 1e+20 as FLOAT, and as VALUE keeps tag 1 but takes kind 5 instead of 3, so its
  // digits survive as text.
  const TypeCase cases[] = {
      {"42", 0, TANDREL_SCHEMA_INT, 0, "i:42"},
      {"-7", 0, TANDREL_SCHEMA_INT, 0, "i:-7"},
      {"0x1F", 0, TANDREL_SCHEMA_INT, 0, "i:31"},
      {"012", 0, TANDREL_SCHEMA_INT, 0, "i:12"},
      {"012", 1, TANDREL_SCHEMA_INT, 0, "i:10"},
      {"1_000", 1, TANDREL_SCHEMA_INT, 0, "i:1000"},
      {"'8080'", 0, TANDREL_SCHEMA_INT, 0, "i:8080"},
      {"2.9", 0, TANDREL_SCHEMA_INT, 0, "i:2"},
      {"-2.9", 0, TANDREL_SCHEMA_INT, 0, "i:-2"},
      {"1e20", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"1e400", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {".nan", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"99999999999999999999", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"9223372036854775807", 0, TANDREL_SCHEMA_INT, 0, "i:9223372036854775807"},
      {"x", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"~", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"''", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"[1]", 0, TANDREL_SCHEMA_INT, 1, "none"},
      {"2.5", 0, TANDREL_SCHEMA_FLOAT, 0, "f:2.5"},
      {"3", 0, TANDREL_SCHEMA_FLOAT, 0, "f:3"},
      {".inf", 0, TANDREL_SCHEMA_FLOAT, 0, "f:inf"},
      {"99999999999999999999", 0, TANDREL_SCHEMA_FLOAT, 0, "f:1e+20"},
      {"\"1.5\"", 0, TANDREL_SCHEMA_FLOAT, 0, "f:1.5"},
      {"abc", 0, TANDREL_SCHEMA_FLOAT, 1, "none"},
      {"true", 0, TANDREL_SCHEMA_BOOL, 0, "b:1"},
      {"False", 0, TANDREL_SCHEMA_BOOL, 0, "b:0"},
      {"yes", 0, TANDREL_SCHEMA_BOOL, 0, "b:1"},
      {"no", 0, TANDREL_SCHEMA_BOOL, 0, "b:0"},
      {"On", 0, TANDREL_SCHEMA_BOOL, 0, "b:1"},
      {"off", 0, TANDREL_SCHEMA_BOOL, 0, "b:0"},
      {"yEs", 1, TANDREL_SCHEMA_BOOL, 0, "b:1"},
      {"tRUE", 1, TANDREL_SCHEMA_BOOL, 0, "b:1"},
      {"tomato", 0, TANDREL_SCHEMA_BOOL, 1, "none"},
      {"1", 0, TANDREL_SCHEMA_BOOL, 1, "none"},
      {"hello", 0, TANDREL_SCHEMA_TEXT, 0, "t:hello"},
      {"'it''s'", 0, TANDREL_SCHEMA_TEXT, 0, "copied"},
      {"\"a\\tb\"", 0, TANDREL_SCHEMA_TEXT, 0, "copied"},
      {"\"plain\"", 0, TANDREL_SCHEMA_TEXT, 0, "t:plain"},
      {"5", 0, TANDREL_SCHEMA_VALUE, 0, "v3/1/1=5:5"},
      {"'5'", 0, TANDREL_SCHEMA_VALUE, 0, "v5/0/0:5"},
      {"~", 0, TANDREL_SCHEMA_VALUE, 0, "v1/4/1:~"},
      {"yes", 1, TANDREL_SCHEMA_VALUE, 0, "v2/3/1:yes"},
      {"1.5", 0, TANDREL_SCHEMA_VALUE, 0, "v4/2/1:1.5"},
      {"99999999999999999999", 0, TANDREL_SCHEMA_VALUE, 0, "v5/1/1:99999999999999999999"},
      {"2001-12-14", 1, TANDREL_SCHEMA_VALUE, 0, "v6/5/1:2001-12-14"},
      {"\"a\\nb\"", 0, TANDREL_SCHEMA_VALUE, 0, "v5/0/0 copied"},
      {"{x: 1}", 0, TANDREL_SCHEMA_VALUE, 0, "v8/7/0:"},
  };
  for (const TypeCase &c : cases) {
    const std::string text = std::string("v: ") + c.text + "\n";
    std::vector<tdr_schema_node> nodes = {mapping(1, 1), scalar("v", c.type)};
    Outs outs(2);
    EXPECT_EQ(load(text, nodes, outs, c.schema), c.status) << c.text << " " << int(c.type);
    EXPECT_EQ(render(outs, c.type, text), c.want) << c.text << " " << int(c.type);
    if (c.status == 1) {
      // Chooses between the two messages for a failed INT. Testing for a leading 9 is enough: the
      // largest 64-bit value also starts with 9 but succeeds, so only the 20-digit row gets here
      // with it. The other failing INT rows, such as x, ~ and [1], are not numbers at all.
      const bool range = c.type == TANDREL_SCHEMA_INT &&
                         (!std::strcmp(c.text, "1e20") || !std::strcmp(c.text, "1e400") ||
                          !std::strcmp(c.text, ".nan") || c.text[0] == '9');
      EXPECT_EQ(last_error(), c.type == TANDREL_SCHEMA_BOOL ? "node 1: value is not a boolean"
                              : range ? "node 1: value is out of the 64-bit integer range"
                                      : "node 1: value is not a number")
          << c.text;
    }
  }
}

// Offsets refer to the caller's text across a byte order mark and NEL, LS
// and PS breaks; a text holding a rewritten break is flagged, not misplaced.
TEST(SchemaLoad, OffsetsInTheCallersText) {
  // The literals are split after the escapes because a hex escape takes in every hex digit that
  // follows: "\x85b" would be read as one escape, swallowing the b of the next key.
  const std::string texts[] = {
      "a: one\nb: two\n",
      "\xEF\xBB\xBF"
      "a: one\nb: two\n",
      "a: one\xC2\x85"
      "b: two\n",
      "a: one\xE2\x80\xA8"
      "b: two\xE2\x80\xA9",
      "\xEF\xBB\xBF"
      "a: one\xC2\x85\xC2\x85"
      "b: two\n",
  };
  std::vector<tdr_schema_node> nodes = {mapping(1, 2), scalar("a", TANDREL_SCHEMA_TEXT),
                                        scalar("b", TANDREL_SCHEMA_TEXT)};
  // NEL, LS and PS are line breaks under the compatibility schema only
  // (YAML 1.2 reads them as content), where the parse rewrites them.
  for (const std::string &t : texts) {
    Outs outs(3);
    ASSERT_EQ(load(t, nodes, outs, 1), 0) << last_error();
    for (int slot : {1, 2}) {
      ASSERT_EQ(outs.slots[slot].count, 1u);
      const auto s = outs.at<tdr_schema_text>(slot, 0);
      EXPECT_EQ(s.flags, 0u);
      // In the third text the NEL takes two bytes, so "two" starts at byte 11. Counting in a text
      // where the break had become a single LF would give 10 and a slice that is off by one. A
      // byte order mark moves each offset by 3 more.
      EXPECT_EQ(t.substr(s.offset, s.length), slot == 1 ? "one" : "two");
    }
  }
  // A literal block holding a NEL line break: its stored text has an LF
  // where the caller's bytes hold the NEL, so it is flagged.
  const std::string block = "a: |\n  x\xC2\x85  y\nb: two\n";
  // The flag belongs to the single value, not to the load: the block is marked, yet b after it
  // still gets a usable offset, 17, counted with the two-byte NEL.
  Outs outs(3);
  ASSERT_EQ(load(block, nodes, outs, 1), 0) << last_error();
  EXPECT_EQ(outs.at<tdr_schema_text>(1, 0).flags, TANDREL_SCHEMA_NOT_IN_INPUT);
  const auto b = outs.at<tdr_schema_text>(2, 0);
  EXPECT_EQ(block.substr(b.offset, b.length), "two");
  // UTF-16 input: nothing is a slice of the caller's bytes.
  const char16_t u16[] = u"\uFEFFa: one\nb: two\n";
  // sizeof counts the terminating char16_t as well, so 2 bytes come off: 32 bytes become 30, which
  // is 15 units including the mark. The mark tells the parser the byte order, which here is that
  // of the host.
  const std::string wide(reinterpret_cast<const char *>(u16), sizeof u16 - 2);
  Outs w(3);
  ASSERT_EQ(load(wide, nodes, w), 0) << last_error();
  EXPECT_EQ(w.at<tdr_schema_text>(1, 0).flags, TANDREL_SCHEMA_NOT_IN_INPUT);
}

TEST(SchemaLoad, RequiredFirstAndCapacity) {
  // a required and absent
  std::vector<tdr_schema_node> nodes = {mapping(1, 2),
                                        scalar("a", TANDREL_SCHEMA_INT,
                                               TANDREL_SCHEMA_REQUIRED),
                                        scalar("b", TANDREL_SCHEMA_INT)};
  Outs o1(3);
  EXPECT_EQ(load("b: 1\n", nodes, o1), TANDREL_ERR_MISSING);
  // The message names the descriptor by its index in the array, not by its key.
  EXPECT_EQ(last_error(), "required descriptor node 1 missing");
  // a repeated key: every value, or the first one only
  Outs o2(3);
  EXPECT_EQ(load("{a: 1, a: 2, b: 3}", nodes, o2), 0);
  EXPECT_EQ(o2.slots[1].count, 2u);
  nodes[1].flags |= TANDREL_SCHEMA_FIRST;
  Outs o3(3);
  // nodes[1] moves to index 2 here, so its results land in slot 2. It carries both REQUIRED and
  // FIRST, and each of the two mappings has to satisfy them by itself.
  EXPECT_EQ(load("[{a: 1, a: 2}, {a: 3, a: 4}]",
                 {node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 1), mapping(2, 1), nodes[1]},
                 o3),
            0);
  ASSERT_EQ(o3.slots[2].count, 2u); // the first of each mapping
  // FIRST starts afresh with each mapping: 1 and 3 are stored, 2 and 4 skipped. If it held for the
  // whole load, the count would be 1.
  EXPECT_EQ(o3.at<int64_t>(2, 0), 1);
  EXPECT_EQ(o3.at<int64_t>(2, 1), 3);
  // a full slot is reported as such, also when a later required member is
  // then never reached
  Outs o4(3);
  // Only the capacity is zero; the data pointer stays valid. The load therefore passes the
  // argument checks and fails when the value 1 finds no room.
  o4.slots[1].capacity = 0;
  nodes[2].flags = TANDREL_SCHEMA_REQUIRED;
  EXPECT_EQ(load("a: 1\nb: 2\n", nodes, o4), TANDREL_ERR_NOMEM);
  EXPECT_EQ(last_error(), "output column capacity exceeded");
  // counts stop at the capacity and report it
  std::vector<tdr_schema_node> counting = {node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 1),
                                           scalar(nullptr, TANDREL_SCHEMA_COUNT)};
  Outs o5(2);
  // A COUNT slot stores no elements, so a null data pointer is accepted even with a capacity above
  // zero. An INT slot in that state is refused, see DescriptorChecks.
  o5.slots[1] = tdr_schema_out{nullptr, 2, 0};
  EXPECT_EQ(load("[1, 2]", counting, o5), 0);
  EXPECT_EQ(o5.slots[1].count, 2u);
  EXPECT_EQ(load("[1, 2, 3]", counting, o5), TANDREL_ERR_NOMEM);
  // Three items against a capacity of 2: the load fails, yet count must not go past 2, so a caller
  // can still trust it as a bound.
  EXPECT_EQ(o5.slots[1].count, 2u);
  // a required nested mapping that is present counts as found
  std::vector<tdr_schema_node> nested = {mapping(1, 1),
                                         mapping(2, 1, "db", TANDREL_SCHEMA_REQUIRED),
                                         scalar("port", TANDREL_SCHEMA_INT)};
  Outs o6(3);
  EXPECT_EQ(load("db: {port: 5432}\n", nested, o6), 0);
  EXPECT_EQ(o6.at<int64_t>(2, 0), 5432);
  Outs o7(3);
  EXPECT_EQ(load("other: 1\n", nested, o7), TANDREL_ERR_MISSING);
  // a container of the wrong kind stops the walk quietly
  Outs o8(3);
  // The key db is there, which is enough for REQUIRED even though its value is a sequence. The
  // port beneath it is simply not collected, so callers have to look at the count and not only at
  // the status.
  EXPECT_EQ(load("db: [1]\n", nested, o8), 0);
  EXPECT_EQ(o8.slots[2].count, 0u);
}

TEST(SchemaLoad, Aliases) {
  std::vector<tdr_schema_node> nodes = {mapping(1, 2), scalar("a", TANDREL_SCHEMA_INT),
                                        scalar("b", TANDREL_SCHEMA_INT)};
  Outs o1(3);
  EXPECT_EQ(load("a: &x 7\nb: *x\n", nodes, o1), 0);
  EXPECT_EQ(o1.at<int64_t>(2, 0), 7);
  // A cycle walked by a recursive descriptor ends with an error.
  std::vector<tdr_schema_node> rec = {node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 0)};
  // The only node names itself as its element, so the descriptor has no depth of its own to end
  // the walk. With a list that contains itself, each step leads back to the same pair, and only a
  // depth limit can stop it.
  Outs o2(1);
  EXPECT_EQ(load("&a [*a]", rec, o2), TANDREL_ERR_DEPTH);
  // Exponential alias trees are cut off.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each line lists the previous anchor ten times, for example "b: &b [*a, *a, ...]". From a short
  // text the size grows tenfold per letter: b stands for 100 scalars, c for 1000, and k for 10 to
  // the 11th.
  for (char c = 'b'; c <= 'k'; c++) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; i++) bomb += std::string(i ? ", *" : "*") + char(c - 1);
    bomb += "]\n";
  }
  // Ten nested sequences, nodes 1 to 10, go from k down to b, and node 11 counts the items of b. A
  // full walk would count 10 to the 10th items, so the test depends on the load giving up early.
  std::vector<tdr_schema_node> deep = {mapping(1, 1),
                                       node("k", TANDREL_SCHEMA_SEQUENCE, 0, 0, 2),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 3),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 4),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 5),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 6),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 7),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 8),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 9),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 10),
                                       node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 11),
                                       scalar(nullptr, TANDREL_SCHEMA_COUNT)};
  Outs o3(deep.size());
  // The largest capacity keeps a full slot from being the first thing to stop the load; the status
  // and message checked below belong to the alias limit.
  o3.slots.back() = tdr_schema_out{nullptr, 0xffffffffu, 0};
  EXPECT_EQ(load(bomb, deep, o3), TANDREL_ERR_SYNTAX);
  EXPECT_NE(last_error().find("aliases expand beyond the limit"), std::string::npos);
}

// Malformed descriptors and arguments: status 6, nothing read past the
// array.
TEST(SchemaLoad, DescriptorChecks) {
  const std::string text = "a: 1\n";
  Outs outs(4);
  // Takes the nodes by value so that each case can be written as a braced list. The four slots
  // exceed the node count of these cases, so a refusal comes from the descriptor or the slot
  // state, not from too few slots.
  auto run = [&](std::vector<tdr_schema_node> nodes) {
    return tandrel_schema_load(text.data(), text.size(), 0, nodes.data(),
                               uint32_t(nodes.size()), 1, outs.slots.data());
  };
  // Members 1 and 2 are asked for, but the array ends at index 1.
  EXPECT_EQ(run({mapping(1, 2), scalar("a", 1)}), 6);  // members past the end
  EXPECT_EQ(run({mapping(1, -1), scalar("a", 1)}), 6); // negative count
  // The sum of first and count wraps to 0 in 32 bits, so a bounds check that simply adds the two
  // would let this through.
  EXPECT_EQ(run({mapping(0xffffffffu, 1), scalar("a", 1)}), 6);
  EXPECT_EQ(run({mapping(1, 1), scalar(nullptr, 1)}), 6); // member without a name
  // The element index of a sequence is checked as well: index 1 doesn't exist in an array of one
  // node.
  EXPECT_EQ(run({node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 1)}), 6);
  EXPECT_EQ(run({node(nullptr, 4)}), 6);              // unknown kind
  EXPECT_EQ(run({mapping(1, 1), scalar("a", 6)}), 6); // unknown type
  std::vector<tdr_schema_node> reserved = {mapping(1, 1), scalar("a", 1)};
  reserved[1].reserved = 1;
  EXPECT_EQ(run(reserved), 6);
  outs.slots[1].data = nullptr;
  EXPECT_EQ(run({mapping(1, 1), scalar("a", 1)}), 6); // capacity without data
  // Restores the data pointer cleared above. The slots can be replaced by assignment because
  // moving the vectors keeps their buffers in place.
  outs = Outs(4);
  // The plain descriptor loads, which shows that the refusals above come from the one thing each
  // of them changed.
  EXPECT_EQ(run({mapping(1, 1), scalar("a", 1)}), 0);
  std::vector<tdr_schema_node> ok = {mapping(1, 1), scalar("a", 1)};
  EXPECT_EQ(tandrel_schema_load(nullptr, 3, 0, ok.data(), 2, 1, outs.slots.data()), 6);
  EXPECT_EQ(tandrel_schema_load(text.data(), text.size(), 0, nullptr, 2, 1, outs.slots.data()),
            6);
  EXPECT_EQ(tandrel_schema_load(text.data(), text.size(), 0, ok.data(), 0, 1,
                                outs.slots.data()),
            6);
  EXPECT_EQ(tandrel_schema_load(text.data(), text.size(), 0, ok.data(), 2, 1, nullptr), 6);
  // The arguments are otherwise valid, so the refusal is due to the ABI number 2 alone. The
  // message gives the number passed first, then the one expected.
  EXPECT_EQ(tandrel_schema_load(text.data(), text.size(), 0, ok.data(), 2, 2,
                                outs.slots.data()),
            6);
  EXPECT_EQ(last_error(), "descriptor ABI 2 != 1 (recompile the descriptor)");
  // parse failures and empty texts
  EXPECT_EQ(tandrel_schema_load("a: [", 4, 0, ok.data(), 2, 1, outs.slots.data()), 1);
  // Empty text is not an argument error: it gets status 1 like a parse failure, and the message
  // tells the two apart.
  EXPECT_EQ(tandrel_schema_load("", 0, 0, ok.data(), 2, 1, outs.slots.data()), 1);
  EXPECT_EQ(last_error(), "no document in the text");
  // The byte 0xff can't occur in UTF-8. The encoding fault has its own status, 4, distinct from
  // the 1 of a syntax error.
  EXPECT_EQ(tandrel_schema_load("a: \xff", 4, 0, ok.data(), 2, 1, outs.slots.data()), 4);
}

TEST(SchemaLoad, SpansAndSequences) {
  const std::string text = "items: [3, 4, 5]\nname: box\nmeta: {k: v}\n";
  // The root owns nodes 1 to 3 only. Node 4 lies outside that range because it is reached through
  // items, as its element descriptor; that is also why it needs no name.
  std::vector<tdr_schema_node> nodes = {mapping(1, 3),
                                        node("items", TANDREL_SCHEMA_SEQUENCE, 0, 0, 4),
                                        node("name", TANDREL_SCHEMA_SPAN),
                                        node("meta", TANDREL_SCHEMA_SPAN),
                                        scalar(nullptr, TANDREL_SCHEMA_INT)};
  Outs outs(5);
  ASSERT_EQ(load(text, nodes, outs), 0);
  ASSERT_EQ(outs.slots[4].count, 3u);
  EXPECT_EQ(outs.at<int64_t>(4, 2), 5);
  const auto name = outs.at<tdr_schema_span>(2, 0);
  // The first line takes 17 bytes and "name: " another 6, so the span is offset 23, length 3.
  // offset64 repeats the same position.
  EXPECT_EQ(text.substr(name.offset, name.length), "box");
  EXPECT_EQ(name.offset64, name.offset);
  const auto meta = outs.at<tdr_schema_span>(3, 0);
  // A mapping has no scalar text to point at, so its span is empty instead of covering the bytes
  // of {k: v}.
  EXPECT_EQ(meta.length, 0u);
  EXPECT_EQ(meta.offset64, 0u);
}

} // namespace

namespace {

// Schema loads against the read interface on the same documents: every
// scalar of a sequence under an int, float, bool and value descriptor gives
// what tandrel_node_int / _float / _bool give for the same node whenever
// the node resolved as that type.
TEST(SchemaLoad, AgreesWithTheReadInterface) {
  // The empty entry gives an item with no value. The quoted and tagged entries separate what a
  // scalar looks like from the type it resolves to.
  const char *const scalars[] = {"0",
                                 "-0",
                                 "7",
                                 "+7",
                                 "012",
                                 "0o17",
                                 "0x1f",
                                 "0b101",
                                 "1_000",
                                 "1,000",
                                 "190:20:30",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "9223372036854775808",
                                 "1.5",
                                 "-2.25e3",
                                 ".5",
                                 "1.",
                                 ".inf",
                                 "-.Inf",
                                 ".nan",
                                 "1e400",
                                 "true",
                                 "False",
                                 "TRUE",
                                 "tRUE",
                                 "yes",
                                 "No",
                                 "on",
                                 "OFF",
                                 "y",
                                 "n",
                                 "~",
                                 "null",
                                 "",
                                 "'5'",
                                 "\"0x10\"",
                                 "!!int '42'",
                                 "!!float 3",
                                 "!!bool yes",
                                 "2001-12-14",
                                 "abc"};
  for (int schema : {0, 1}) {
    std::string text;
    for (const char *s : scalars) text += std::string("- ") + s + "\n";
    tandrel_parse_options opt{schema, 0};
    int status = 0;
    tandrel_document *doc = tandrel_parse_ex(text.data(), text.size(), &opt, &status);
    ASSERT_NE(doc, nullptr);
    tandrel_node *root = tandrel_document_root(doc, 0);
    const uint32_t n = tandrel_node_seq_count(root);
    // The loops below pair item i with scalars[i], so the parse must yield exactly one item per
    // entry.
    ASSERT_EQ(n, sizeof scalars / sizeof scalars[0]);
    for (uint8_t type : {TANDREL_SCHEMA_INT, TANDREL_SCHEMA_FLOAT, TANDREL_SCHEMA_BOOL,
                         TANDREL_SCHEMA_VALUE}) {
      for (uint32_t i = 0; i < n; i++) {
        // One item at a time, so that a conversion failure stops nothing else.
        tandrel_node *item = tandrel_node_seq_at(root, i);
        // The tag under the whole-document parse decides which comparisons apply. A quoted '5' can
        // load as INT but isn't tagged as one, so the INT branch leaves it out.
        const int tag = tandrel_node_tag_id(item);
        std::vector<tdr_schema_node> nodes = {node(nullptr, TANDREL_SCHEMA_SEQUENCE, 0, 0, 1),
                                              scalar(nullptr, type)};
        Outs outs(2);
        // Parsed again by itself with the same schema, so the result lands at element 0 of slot 1.
        const std::string one = std::string("- ") + scalars[i] + "\n";
        const int st = load(one, nodes, outs, schema);
        int64_t iv;
        double fv;
        int bv;
        // iv is set only by a successful read, so the call comes last in the condition and guards
        // the use of iv. An integer that the read interface refuses isn't compared.
        if (type == TANDREL_SCHEMA_INT && tag == TANDREL_TAG_INT &&
            tandrel_node_int(item, &iv) == 0) {
          ASSERT_EQ(st, 0) << scalars[i];
          EXPECT_EQ(outs.at<int64_t>(1, 0), iv) << scalars[i] << " schema " << schema;
        }
        if (type == TANDREL_SCHEMA_FLOAT && tag == TANDREL_TAG_FLOAT &&
            tandrel_node_float(item, &fv) == 0) {
          ASSERT_EQ(st, 0) << scalars[i];
          const double got = outs.at<double>(1, 0);
          // NaN never equals itself, so .nan needs the second test: both sides must be NaN.
          EXPECT_TRUE(got == fv || (got != got && fv != fv))
              << scalars[i] << " schema " << schema;
        }
        if (type == TANDREL_SCHEMA_BOOL && tag == TANDREL_TAG_BOOL &&
            tandrel_node_bool(item, &bv) == 0) {
          ASSERT_EQ(st, 0) << scalars[i];
          uint64_t len = 0;
          // The expected value comes from the word itself; the read above only decides whether the
          // item is compared, and bv is not used.
          const char *t = tandrel_node_value(item, &len);
          // The library's one rule: true words in any letter case.
          EXPECT_EQ(outs.at<uint8_t>(1, 0), tdr_num_bool_ci(t, uint32_t(len))) << scalars[i];
        }
        if (type == TANDREL_SCHEMA_VALUE) {
          // Unlike the typed descriptors, VALUE has to accept each scalar in the list, since it
          // reports a kind instead of converting to a fixed type.
          ASSERT_EQ(st, 0) << scalars[i];
          const auto v = outs.at<tandrel_value>(1, 0);
          EXPECT_EQ(v.tag_id, tag) << scalars[i] << " schema " << schema;
          if (v.kind == TANDREL_VALUE_INT) {
            ASSERT_EQ(tandrel_node_int(item, &iv), 0) << scalars[i];
            EXPECT_EQ(v.payload, iv) << scalars[i];
          }
          // The converse of the check before it. That one says an INT kind must be readable as an
          // integer; this one says a readable integer must not come back as another kind, such as
          // text.
          if (tag == TANDREL_TAG_INT && tandrel_node_int(item, &iv) == 0) {
            EXPECT_EQ(v.kind, TANDREL_VALUE_INT) << scalars[i];
          }
          if (tag == TANDREL_TAG_FLOAT && tandrel_node_float(item, &fv) == 0) {
            EXPECT_EQ(v.kind, TANDREL_VALUE_FLOAT) << scalars[i];
          }
          if (tag == TANDREL_TAG_NULL) {
            EXPECT_EQ(v.kind, TANDREL_VALUE_NULL) << scalars[i];
          }
        }
      }
    }
    // root and the items were obtained from doc, so it is freed only after the last comparison for
    // this schema.
    tandrel_document_free(doc);
  }
}

} // namespace
