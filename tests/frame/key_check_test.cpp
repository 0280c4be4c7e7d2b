// Repeated mapping keys: the byte check the tape writers use and the
// refusal a parse gives, on every road a key can take (block scanner,
// engine events, short and long flow roads), for keys of every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/key_check.h"
#include "frame/alloc.h"

namespace {

struct Outcome {
  bool ok;
  int line; // of the refusal
  std::string message;
};

Outcome parse(const std::string &text) {
  int status = 0;
  tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
  Outcome o{doc != nullptr || status == TANDREL_OK, 0, ""};
  if (!o.ok) {
    int line = 0, column = 0;
    o.message = tandrel_last_error(&line, &column);
    o.line = line;
  }
  tandrel_document_free(doc);
  return o;
}

std::string numbers(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(i);
  return s;
}

// Keys of one length and shape that differ only inside (URL paths): never
// taken for repeats, whatever road.
TEST(KeyCheck, KeysThatDifferAnywhereAreDistinct) {
  for (size_t len : {9u, 16u, 17u, 24u, 40u, 100u}) {
    std::string block, flow = "{";
    for (int i = 0; i < 300; i++) {
      std::string k(len, 'x');
      k[len / 2] = static_cast<char>('a' + i % 26);
      k[len / 2 - 1] = static_cast<char>('a' + i / 26);
      block += k + ": " + std::to_string(i) + "\n";
      flow += (i ? ", \"" : "\"") + k + "\": " + std::to_string(i);
    }
    flow += "}";
    EXPECT_TRUE(parse(block).ok) << len << ": " << parse(block).message;
    EXPECT_TRUE(parse(flow).ok) << len << ": " << parse(flow).message;
    EXPECT_TRUE(parse("a:\n  b: " + flow + "\n").ok) << len;
  }
}

// A repeat is refused at the second key, naming the first's line, for keys
// of every length (0 to 70 bytes), in block and flow mappings, short and
// long (the long flow road walks collections past 256 bytes), at the end of
// the text (where a key's bytes are read one by one).
TEST(KeyCheck, RepeatsOfEveryLengthAreRefused) {
  const std::string pad = "\"p\": [" + numbers(120) + "]";
  for (size_t len = 0; len <= 70; len++) {
    const std::string k(len, 'k');
    const std::string q = "\"" + k + "\"";
    struct Case {
      std::string text;
      int line, first;
    };
    const std::vector<Case> cases = {
        {q + ": 1\nb: 2\n" + q + ": 3\n", 3, 1},
        {"top:\n  " + q + ": 1\n  b: [1]\n  " + q + ": 3", 4, 2},
        {"{" + q + ": 1, \"b\": 2, " + q + ": 3}", 1, 1},
        {"{" + q + ": 1, " + pad + ",\n" + q + ": 3}", 2, 1},
        {"x: {" + pad + ", " + q + ": {" + q + ": 1,\n  " + q + ": 2}}", 2, 1},
        {"{" + pad + ", \"z\": 1, " + q + ": 1,\n" + q + ":2}", 2, 1},
    };
    for (const Case &c : cases) {
      const Outcome o = parse(c.text);
      ASSERT_FALSE(o.ok) << len << ": " << c.text;
      EXPECT_EQ(o.line, c.line) << len << ": " << c.text;
      EXPECT_NE(o.message.find("(first at line " + std::to_string(c.first) + ")"),
                std::string::npos)
          << o.message;
    }
    if (len > 0) { // a plain key of the same text repeats the quoted one
      EXPECT_FALSE(parse(k + ": 1\n" + q + ": 2\n").ok) << len;
    }
  }
}

// Keys are compared by resolved tag and text: these pairs are distinct.
TEST(KeyCheck, SameBytesOtherTagIsAnotherKey) {
  for (const char *text : {"~: 1\nnull: 2\n", "1: a\n\"1\": b\n", "true: 1\n'true': 2\n",
                           "!x a: 1\na: 2\n", "{1: a, \"1\": b}"}) {
    const Outcome o = parse(text);
    EXPECT_TRUE(o.ok) << text << ": " << o.message;
  }
}

// Big mappings (the tables grow while one is open and are reused by the
// next mapping at the level), nesting deeper than the first block of
// levels, and a repeat found only after all of that.
TEST(KeyCheck, BigAndDeepMappings) {
  std::string big, flow = "{";
  for (int i = 0; i < 20000; i++) {
    big += "key" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    flow += (i ? ", \"" : "\"") + std::to_string(i * 7919) + "\": 1";
  }
  EXPECT_TRUE(parse(big + big.substr(0, 0)).ok);
  const Outcome o = parse(big + "other: 1\nkey19999: 2\n");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.line, 20002);
  EXPECT_TRUE(parse(flow + "}").ok);
  EXPECT_FALSE(parse(flow + ", \"7919\": 2}").ok);

  std::string deep, indent;
  for (int d = 0; d < 40; d++) {
    deep += indent + "a: 1\n" + indent + "b:\n";
    indent += "  ";
  }
  EXPECT_TRUE(parse(deep + indent + "x: 1\n").ok);
  EXPECT_FALSE(parse(deep + indent + "x: 1\n" + indent + "x: 2\n").ok);
  std::string nested = "[";
  for (int d = 0; d < 40; d++) nested += "{\"a\": 1, \"b\": [" + numbers(5) + "], \"c\": ";
  const std::string tail = std::string(40, '}') + "]";
  EXPECT_TRUE(parse(nested + "0" + tail).ok);
  EXPECT_FALSE(parse(nested + "{\"a\": 1, \"a\": 2}" + tail).ok);
}

// Arrays of records (the long flow road follows each mapping's keys along
// the keys of an earlier one): records that keep, drop, add or reorder the
// previous record's keys, some with a nested record, with keys that share
// their first 7, 15, 16 or 39 bytes; in some texts one mapping repeats a
// key, which must be refused at its line naming the first one's, and every
// other text accepted.
TEST(KeyCheck, RecordsThatRepeatAKeyOfTheirSequence) {
  const std::vector<std::string> pool = {"id",
                                         "idx",
                                         "id_str",
                                         "abcdefg",
                                         "abcdefgh",
                                         "abcdefghijklmno",
                                         "abcdefghijklmnop",
                                         "abcdefghijklmnopq",
                                         "created_at",
                                         "",
                                         std::string(39, 'u') + "a",
                                         std::string(39, 'u') + "b",
                                         "user",
                                         "text"};
  uint64_t seed = 12345;
  auto rnd = [&](uint64_t n) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % n;
  };
  for (int trial = 0; trial < 300; trial++) {
    const bool repeat = trial % 3 == 0;
    const int bad = static_cast<int>(rnd(40)); // the record that repeats a key
    std::vector<size_t> keys = {0, 3, 5, 8, 10, 12};
    std::string text = "[\n";
    int line = 2, want_line = 0, want_first = 0;
    for (int r = 0; r < 40; r++) {
      switch (rnd(6)) { // the previous record's keys, changed a little
      case 0:
        if (keys.size() > 1) keys.erase(keys.begin() + static_cast<long>(rnd(keys.size())));
        break;
      case 1: {
        const size_t k = rnd(pool.size());
        if (std::find(keys.begin(), keys.end(), k) == keys.end())
          keys.insert(keys.begin() + static_cast<long>(rnd(keys.size() + 1)), k);
        break;
      }
      case 2: std::swap(keys[rnd(keys.size())], keys[rnd(keys.size())]); break;
      default: break;
      }
      std::vector<size_t> these = keys;
      size_t twice = 0, at = 0;
      const bool here = repeat && r == bad;
      if (here && these.size() == 1) these = {these[0], (these[0] + 1) % pool.size()};
      if (here) { // an earlier key of the record again, later in it: added or
                  // in place of another (the record keeps its key count)
        twice = rnd(these.size() - 1);
        at = twice + 1 + rnd(these.size() - twice - (trial % 2 ? 1 : 0));
        if (trial % 2)
          these[at] = these[twice];
        else
          these.insert(these.begin() + static_cast<long>(at), these[twice]);
      }
      text += "{\n";
      line++;
      for (size_t i = 0; i < these.size(); i++) {
        if (here && i == twice) want_first = line;
        if (here && i == at) want_line = line;
        text += '"';
        text += pool[these[i]];
        text += "\": ";
        // The key "user" holds a record of its own (a deeper level).
        text += pool[these[i]] == "user" ? "{\"name\": 1, \"id\": 2, \"abcdefgh\": 3}" : "1";
        text += i + 1 < these.size() ? ",\n" : "\n";
        line++;
      }
      text += r + 1 < 40 ? "},\n" : "}\n";
      line++;
    }
    text += "]\n";
    const Outcome o = parse(text);
    if (!repeat) {
      EXPECT_TRUE(o.ok) << trial << ": " << o.message;
      continue;
    }
    ASSERT_FALSE(o.ok) << trial << ":\n" << text;
    EXPECT_EQ(o.line, want_line) << trial << ": " << o.message;
    EXPECT_NE(o.message.find("(first at line " + std::to_string(want_first) + ")"),
              std::string::npos)
        << trial << ": " << o.message;
  }
}

// The byte check alone: equal keys answer "may repeat" at once however many
// there are; 200,000 distinct keys of one mapping never do; a new mapping
// at a level starts empty.
TEST(KeyCheck, ByteCheckAnswers) {
  tdr_keycheck *c = tdr_keycheck_new(&tdr_sys_allocator, 100, true);
  ASSERT_NE(c, nullptr);
  tdr_keycheck_open(c, 3);
  const uint8_t a[] = "a";
  EXPECT_EQ(tdr_keycheck_seen(c, 3, a, 1), 0);
  EXPECT_EQ(tdr_keycheck_seen(c, 3, a, 1), 1);
  tdr_keycheck_open(c, 3);
  EXPECT_EQ(tdr_keycheck_seen(c, 3, a, 1), 0);
  for (uint32_t level : {0u, 20u, 99u}) {
    tdr_keycheck_open(c, level);
    int repeats = 0;
    for (int i = 0; i < 200000; i++) {
      const std::string k = "k" + std::to_string(i);
      repeats += tdr_keycheck_seen(c, level, reinterpret_cast<const uint8_t *>(k.data()),
                                   k.size()) != 0;
    }
    EXPECT_EQ(repeats, 0) << level;
    const std::string k = "k4711";
    EXPECT_EQ(tdr_keycheck_seen(c, level, reinterpret_cast<const uint8_t *>(k.data()),
                                k.size()),
              1);
    // The next mapping there starts empty in the grown table, and grows it
    // again from where the last one left it.
    tdr_keycheck_open(c, level);
    for (int round = 0; round < 2; round++)
      for (int i = 0; i < 300000; i += 7) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(tdr_keycheck_seen(c, level, reinterpret_cast<const uint8_t *>(key.data()),
                                    key.size()),
                  round)
            << level << " " << key;
      }
  }
  // Keys whose hashes share their top bits (one cluster whatever the table
  // size): answers stay sound (a key entered before is never new again)
  // and each costs bounded work.
  std::vector<std::string> clustered;
  for (int i = 0; clustered.size() < 300; i++) {
    const std::string k = "c" + std::to_string(i);
    if (tdr_keycheck_hash(reinterpret_cast<const uint8_t *>(k.data()), k.size()) >> 22 == 0)
      clustered.push_back(k);
  }
  tdr_keycheck_open(c, 5);
  for (int round = 0; round < 2; round++) {
    for (const std::string &k : clustered) {
      const int r =
          tdr_keycheck_seen(c, 5, reinterpret_cast<const uint8_t *>(k.data()), k.size());
      EXPECT_GE(r, 0);
      if (round == 1) {
        EXPECT_EQ(r, 1) << k;
      }
    }
  }
  // Reading the key a word at a time hashes as reading it byte by byte.
  const uint8_t text[] = "abcdefghijklmnop";
  for (uint64_t n = 0; n <= 8; n++)
    EXPECT_EQ(tdr_keycheck_hash(text, n, true), tdr_keycheck_hash(text, n, false)) << n;
  tdr_keycheck_free(c);
}

} // namespace
