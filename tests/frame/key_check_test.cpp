// Repeated mapping keys: the byte check the tape writers use and the
// refusal a parse gives, on every road a key can take (block scanner,
// engine events, short and long flow roads), for keys of every length.
#include <gtest/gtest.h>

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
