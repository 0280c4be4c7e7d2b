// Marshal bytes: exact encodings for small inputs, modes, nodes, refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "values/marshal.h"
#include "values_test_util.h"

namespace {

std::string hex(const uint8_t *p, uint64_t n) {
  std::string out;
  char b[4];
  for (uint64_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
    out += b;
  }
  return out;
}

// The bytes after the 04 08 header, as hex; or "status N".
std::string marshal(const std::string &text, int schema = 0, int mode = 1) {
  uint8_t *out = nullptr;
  uint64_t n = 0;
  int rc = tandrel_marshal(text.data(), text.size(), schema, mode, &out, &n);
  if (rc != 0) return "status " + std::to_string(rc);
  EXPECT_GE(n, 2u);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 8);
  std::string h = hex(out + 2, n - 2);
  tandrel_marshal_free(out);
  return h;
}

std::string long_hex(int64_t v) {
  uint8_t buf[16];
  tdr_marshal_out out{buf, 0};
  e_long(&out, v);
  return hex(buf, out.pos);
}

TEST(Marshal, Longs) {
  struct {
    int64_t v;
    const char *bytes;
  } cases[] = {
      {0, "00"},
      {1, "06"},
      {-1, "FA"},
      {122, "7F"},
      {123, "01 7B"},
      {-123, "80"},
      {-124, "FF 84"},
      {255, "01 FF"},
      {256, "02 00 01"},
      {-255, "FF 01"},
      {-256, "FE 00 FF"},
      {(1 << 30) - 1, "04 FF FF FF 3F"},
      {-(1 << 30) + 1, "FC 01 00 00 C0"},
      {int64_t{1} << 31, "04 00 00 00 80"},
  };
  for (const auto &c : cases) EXPECT_EQ(long_hex(c.v), c.bytes) << c.v;
}

TEST(Marshal, Encodings) {
  struct {
    const char *text;
    int schema;
    const char *bytes;
  } cases[] = {
      {"122", 0, "69 7F"},
      {"123", 0, "69 01 7B"},
      {"-1", 0, "69 FA"},
      {"1073741823", 0, "69 04 FF FF FF 3F"},
      {"1073741824", 0, "6C 2B 07 00 00 00 40"},
      {"-1073741824", 0, "6C 2D 07 00 00 00 40"},
      {"-9223372036854775808", 0, "6C 2D 09 00 00 00 00 00 00 00 80"},
      {"9223372036854775807", 0, "6C 2B 09 FF FF FF FF FF FF FF 7F"},
      // Beyond 64 bits: big integers from the digits, carry kept.
      {"18446744073709551616", 0, "6C 2B 0A 00 00 00 00 00 00 00 00 01 00"},
      {"-0x10000000000000000", 0, "6C 2D 0A 00 00 00 00 00 00 00 00 01 00"},
      {"'18446744073709551616'", 0,
       "49 22 19 31 38 34 34 36 37 34 34 30 37 33 37 30 39 35 35 31 36 31 36 06 3A 06 45 54"},
      {"1_000_000_000_000_000_000_000", 1, "6C 2B 0A 00 00 A0 DE C5 AD C9 35 36 00"},
      {"1.5", 0, "66 08 31 2E 35"},
      {"-0.0", 0, "66 09 2D 30 2E 30"},
      {".inf", 0, "66 08 69 6E 66"},
      {"-.inf", 0, "66 09 2D 69 6E 66"},
      {".nan", 0, "66 08 6E 61 6E"},
      // Plain decimal texts are written as they stand, other spellings as
      // the shortest digits.
      {"1e16", 0, "66 09 31 65 31 36"},
      {"+1e16", 0, "66 0C 31 2E 30 65 2B 31 36"},
      {"1_000.5", 1, "66 0B 31 30 30 30 2E 35"},
      {"1e5", 1, "49 22 08 31 65 35 06 3A 06 45 54"},
      {"6.0e2", 1, "49 22 0A 36 2E 30 65 32 06 3A 06 45 54"},
      {"6.0e+2", 1, "66 0B 36 2E 30 65 2B 32"},
      {"6.0e2", 0, "66 0A 36 2E 30 65 32"},
      {"1.5", 1, "66 08 31 2E 35"},
      {"true", 0, "54"},
      {"false", 0, "46"},
      {"y", 1, "49 22 06 79 06 3A 06 45 54"},
      {"~", 0, "30"},
      {"a", 0, "49 22 06 61 06 3A 06 45 54"},
      {":foo", 0, "3A 08 66 6F 6F"},
      {":\"foo\"", 0, "3A 08 66 6F 6F"},
      {"::foo", 0, "49 22 0A 3A 3A 66 6F 6F 06 3A 06 45 54"},
      {"':foo'", 0, "49 22 09 3A 66 6F 6F 06 3A 06 45 54"},
      {":h\xc3\xa9", 0, "49 3A 08 68 C3 A9 06 3A 06 45 54"},
      {"[1, \"a\"]", 0, "5B 07 69 06 49 22 06 61 06 3A 06 45 54"},
      {"{a: 1}", 0, "7B 06 49 22 06 61 06 3A 06 45 54 69 06"},
      {"[]", 0, "5B 00"},
      // Aliases: to an object (the string takes index 1 after the array),
      // to a non-object (written again).
      {"[&s x, *s, &n 5, *n]", 0, "5B 09 49 22 06 78 06 3A 06 45 54 40 06 69 0A 69 0A"},
      // After a big integer and a float, indexes count them too.
      {"[18446744073709551616, 1.5, &s x, *s]", 0,
       "5B 09 6C 2B 0A 00 00 00 00 00 00 00 00 01 00 66 08 31 2E 35 49 22 06 78 06 3A 06 45 54 40 08"},
      // A name defined again: aliases name the latest.
      {"[&a 1, *a, &a x, *a]", 0, "5B 09 69 06 69 06 49 22 06 78 06 3A 06 45 54 40 06"},
      // An alias inside its own anchored container links to it.
      {"&a [*a]", 0, "5B 06 40 00"},
      {"a: &k {b: 1}\nc: *k\n", 0,
       "7B 07 49 22 06 61 06 3A 06 45 54 7B 06 49 22 06 62 06 3B 00 54 69 06 49 22 06 63 06 3B 00 "
       "54 40 07"},
      // The symbol E is written once; later strings link to it, counting
      // every symbol before (here :hé is symbol 0 and E symbol 1).
      {"[:h\xc3\xa9, x, y]", 0,
       "5B 08 49 3A 08 68 C3 A9 06 3A 06 45 54 49 22 06 78 06 3B 06 54 49 22 06 79 06 3B 06 54"},
      // A repeated key string links to the first (objects: array 0, hash 1,
      // "a" 2, hash 3); values never do, nor anchored keys.
      {"[{a: 1}, {a: x}, {&k a: a}]", 0,
       "5B 08 7B 06 49 22 06 61 06 3A 06 45 54 69 06 7B 06 40 07 49 22 06 78 06 3B 00 54 7B 06 49 "
       "22 06 61 06 3B 00 54 49 22 06 61 06 3B 00 54"},
  };
  for (const auto &c : cases) EXPECT_EQ(marshal(c.text, c.schema), c.bytes) << c.text;
}

TEST(Marshal, Modes) {
  EXPECT_EQ(marshal("[1, \"a\"]", 0, 0), "5B 06 5B 07 69 06 49 22 06 61 06 3A 06 45 54");
  EXPECT_EQ(marshal("", 0, 0), "5B 06 30");
  EXPECT_EQ(marshal("", 0, 1), "30");
  EXPECT_EQ(marshal("a\n---\nb\n", 0, 0),
            "5B 07 49 22 06 61 06 3A 06 45 54 49 22 06 62 06 3B 00 54");
  EXPECT_EQ(marshal("a\n---\nb\n", 0, 1), "49 22 06 61 06 3A 06 45 54");
  EXPECT_EQ(marshal("---\n...\n", 0, 0), "5B 06 30");
  // Only the documents written are checked: a merge key in the second
  // document does not refuse the first.
  EXPECT_EQ(marshal("1\n---\n<<: {a: 1}\n", 1, 1), "69 06");
  EXPECT_EQ(marshal("1\n---\n<<: {a: 1}\n", 1, 0), "status 7");
}

TEST(Marshal, Refusals) {
  const std::string refused[] = {
      "<<: {a: 1}\n", "\"<<\": {a: 1}\n", "a: !!timestamp 2001-12-14\n", "a: !!binary aGk=\n",
      "a: !foo x\n",  "a: !foo [1]\n",    std::string(1300, '9'),
  };
  for (const std::string &t : refused) {
    EXPECT_EQ(marshal(t, 0), "status 7") << t;
    EXPECT_NE(
        std::string(tandrel_last_error(nullptr, nullptr)).find("fall back to the value walk"),
        std::string::npos);
  }
  EXPECT_EQ(marshal("a: 2001-12-14\n", 1), "status 7"); // a timestamp under 1.1
  EXPECT_EQ(marshal("- <<\n", 1),
            "5B 06 49 22 07 3C 3C 06 3A 06 45 54"); // not a key: a string
  EXPECT_NE(marshal(std::string(1299, '9'), 0), "status 7");
  EXPECT_EQ(marshal("a: [1\n"), "status 1");
  EXPECT_EQ(marshal("a: \xff\n"), "status 1");
}

TEST(Marshal, Arguments) {
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  uint64_t n = 5;
  EXPECT_EQ(tandrel_marshal("1", 1, 0, 0, &out, nullptr), 6);
  EXPECT_EQ(tandrel_marshal("1", 1, 0, 0, nullptr, &n), 6);
  EXPECT_EQ(tandrel_marshal("1", 1, 0, 2, &out, &n), 6);
  EXPECT_EQ(tandrel_marshal(nullptr, 1, 0, 0, &out, &n), 6);
  EXPECT_EQ(out, reinterpret_cast<uint8_t *>(1));
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(tandrel_marshal_node(nullptr, &out, &n), 6);
  tandrel_marshal_free(nullptr);
}

std::string marshal_node(const std::string &text, const char *key, int schema = 0) {
  tandrel_parse_options opt{schema, 0};
  int status = 0;
  tandrel_document *doc = tandrel_parse_ex(text.data(), text.size(), &opt, &status);
  if (!doc) return "parse " + std::to_string(status);
  tandrel_node *node = tandrel_document_root(doc, 0);
  if (key) node = tandrel_node_map_get(node, key, std::strlen(key));
  uint8_t *out = nullptr;
  uint64_t n = 0;
  int rc = tandrel_marshal_node(node, &out, &n);
  std::string r = rc ? "status " + std::to_string(rc) : hex(out + 2, n - 2);
  tandrel_marshal_free(out);
  tandrel_document_free(doc);
  return r;
}

TEST(Marshal, Nodes) {
  EXPECT_EQ(marshal_node("a: [1, x]\n", "a"), "5B 07 69 06 49 22 06 78 06 3A 06 45 54");
  EXPECT_EQ(marshal_node("a: yes\n", nullptr, 1), "7B 06 49 22 06 61 06 3A 06 45 54 54");
  // Every child is checked for tags, not only the first.
  EXPECT_EQ(marshal_node("a: [1, 2, !!str 3]\n", "a"), "status 7");
  EXPECT_EQ(marshal_node("a: [{b: 1}, {c: !x 2}]\n", nullptr), "status 7");
  // An alias to an anchor outside the subtree cannot be linked.
  EXPECT_EQ(marshal_node("a: &x 1\nb: [*x]\n", "b"), "status 7");
  EXPECT_EQ(marshal_node("a: &x [1]\nb: *x\n", "a"), "5B 06 69 06");
}

} // namespace

// The bytes of the value-stream road (the drain's records written by
// marshal_records), or "status N".
std::string marshal_by_stream(const std::string &text, int schema, int mode) {
  tdr_value_ctx *stream = nullptr;
  const int rc = tdr_values_from_input(reinterpret_cast<const uint8_t *>(text.data()),
                                       text.size(), schema, &stream);
  if (rc != 0) return "status " + std::to_string(tdr_values_status(rc));
  uint8_t *out = nullptr;
  uint64_t n = 0;
  const int status = marshal_records(stream, schema, mode, 0, &out, &n);
  tdr_value_ctx_free(stream);
  if (status != 0) return "status " + std::to_string(status);
  std::string r(reinterpret_cast<const char *>(out), n);
  std::free(out);
  return r;
}

std::string marshal_bytes(const std::string &text, int schema, int mode) {
  uint8_t *out = nullptr;
  uint64_t n = 0;
  const int rc = tandrel_marshal(text.data(), text.size(), schema, mode, &out, &n);
  if (rc != 0) return "status " + std::to_string(rc);
  std::string r(reinterpret_cast<const char *>(out), n);
  tandrel_marshal_free(out);
  return r;
}

// JSON text is written straight from its tape; the bytes are those of the
// value-stream road, byte for byte, in both schemas and modes.
TEST(Marshal, JsonTextWritesWhatTheValueStreamWrites) {
  std::vector<std::string> texts = {
      "[]",
      "{}",
      " [ ] ",
      "{ }",
      "[1, -1, 0, -0, 1073741823, 1073741824, -1073741824]",
      "[9223372036854775807, -9223372036854775808, 9223372036854775808, "
      "123456789012345678901234567890, -99999999999999999999]",
      "[1.5, -0.0, 1e5, 1E+5, 2.5e-3, 1e400, 0.1000000000000000055511151231257827]",
      "[true, false, null, \"\", \"a\", \"\\u00e9\\n\\\"\", \"\xc3\xa9\"]",
      "{\"a\": 1, \"b\": {\"a\": 2, \"b\": [{\"a\": 3}]}, \"c\": \"a\"}",
      "[{\"k\\u0065y\": 1}, {\"key\": 2}, {\"key\": 3}, {\"\": 4}, {\"\": 5}]",
      "[\"a\", {\"a\": \"a\"}, {\"a\": \"a\"}]",
      "{\"<<\": 1}",
      "{\":sym\": \":sym\"}",
      "[" + std::string(1299, '9') + "]",
      "[" + std::string(1300, '9') + "]",
      std::string(1000, '[') + std::string(1000, ']'),
      std::string(1001, '[') + std::string(1001, ']'),
      "[1,]",
      "[1] x",
      "{\"a\" 1}",
      "[\"\xff\"]",
      "\xef\xbb\xbf[1]",
      "[1]\n---\n[2]\n",
  };
  std::string keys = "{";
  for (int i = 0; i < 300; i++) keys += (i ? ",\"" : "\"") + std::to_string(i % 150) + "\":[]";
  texts.push_back(keys + "}");
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/json", ".json"))
    texts.push_back(vt::read_file(path));
  for (const std::string &t : texts)
    for (int schema = 0; schema < 2; schema++)
      for (int mode = 0; mode < 2; mode++)
        EXPECT_EQ(marshal_bytes(t, schema, mode), marshal_by_stream(t, schema, mode))
            << t.substr(0, 80) << " schema " << schema << " mode " << mode;
}

// Flow YAML that starts like JSON is refused by the tape and written by the
// other road; the call succeeds and leaves the last error of an earlier
// failure as it was.
TEST(Marshal, JsonAttemptKeepsTheLastError) {
  EXPECT_EQ(marshal("a: [1\n"), "status 1");
  const std::string before = tandrel_last_error(nullptr, nullptr);
  EXPECT_EQ(marshal("[a, b]"), "5B 07 49 22 06 61 06 3A 06 45 54 49 22 06 62 06 3B 00 54");
  EXPECT_EQ(tandrel_last_error(nullptr, nullptr), before);
}

// The child counts the producer gathers give the bytes of the marshaller's
// own checking and counting pre-pass, on every YAML and JSON text of the
// test data, both schemas and modes.
TEST(Marshal, GatheredCountsWriteWhatThePrePassWrites) {
  std::vector<std::filesystem::path> paths =
      vt::files_under(TANDREL_TESTDATA "/bench/yaml", ".yaml");
  for (const auto &p : vt::files_under(TANDREL_TESTDATA "/yaml-test-suite", ".yaml"))
    paths.push_back(p);
  for (const auto &p : vt::files_under(TANDREL_TESTDATA "/bench/json", ".json"))
    paths.push_back(p);
  if (paths.empty()) GTEST_SKIP() << "no test data under " TANDREL_TESTDATA;
  std::vector<std::string> texts = {"a: [1, {b: [], c: {}}]\n---\n- x\n- [y, z]\n", "[]", ""};
  for (const auto &p : paths) texts.push_back(vt::read_file(p));
  uint64_t compared = 0;
  for (const std::string &t : texts) {
    for (int schema = 0; schema < 2; schema++) {
      tdr_value_ctx *stream = nullptr;
      if (tdr_values_from_input(reinterpret_cast<const uint8_t *>(t.data()), t.size(), schema,
                                &stream) != 0)
        continue;
      for (int mode = 0; mode < 2; mode++) {
        std::string got[2];
        for (int pre_pass = 0; pre_pass < 2; pre_pass++) {
          const bool saved = stream->needs_check;
          stream->needs_check = saved || pre_pass;
          uint8_t *out = nullptr;
          uint64_t n = 0;
          const int status = marshal_records(stream, schema, mode, 0, &out, &n);
          stream->needs_check = saved;
          got[pre_pass] = status ? "status " + std::to_string(status)
                                 : std::string(reinterpret_cast<const char *>(out), n);
          std::free(out);
        }
        EXPECT_EQ(got[0], got[1])
            << t.substr(0, 80) << " schema " << schema << " mode " << mode;
        compared++;
      }
      tdr_value_ctx_free(stream);
    }
  }
  EXPECT_GT(compared, 1000u);
}
