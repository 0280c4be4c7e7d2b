// The encoder: YAML documents to bytes, float narrowing at its boundaries,
// sorted keys (checked against an independent sort), failures, the buffer
// and sequence forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "cbor/cbor_encode.h"
#include "dom/document.h"
#include "frame/alloc.h"
#include "cbor_test_util.h"

namespace {

using cbortest::to_hex;

// Documents refer to their text: the texts live as long as the test program.
const std::string &keep(const std::string &text) {
  static std::deque<std::string> texts;
  texts.push_back(text);
  return texts.back();
}

// Repeated keys are accepted: what the encoder makes of them is tested too.
tandrel_document *parse(const std::string &text) {
  const std::string &yaml = keep(text);
  int status = 0;
  tandrel_parse_settings settings{};
  settings.size = sizeof settings;
  settings.allow_duplicate_keys = 1;
  tandrel_document *doc = tandrel_parse_with(yaml.data(), yaml.size(), &settings, &status);
  EXPECT_NE(doc, nullptr) << yaml;
  return doc;
}

tandrel_document *parse_compat(const std::string &text) {
  const std::string &yaml = keep(text);
  tandrel_parse_options o{1, 0};
  int status = 0;
  tandrel_document *doc = tandrel_parse_ex(yaml.data(), yaml.size(), &o, &status);
  EXPECT_NE(doc, nullptr) << yaml;
  return doc;
}

// The encoding as hex, or "status N" from the last error.
std::string encode(tandrel_document *doc, int flags = 0) {
  uint64_t n = 0;
  uint8_t *out = tandrel_cbor_encode(doc, flags, &n);
  if (!out) return tandrel_last_error(nullptr, nullptr);
  std::string hex = to_hex(out, n);
  tandrel_free(out);
  return hex;
}

std::string encode_yaml(const std::string &yaml, int flags = 0) {
  tandrel_document *doc = parse(yaml);
  std::string hex = encode(doc, flags);
  tandrel_document_free(doc);
  return hex;
}

struct Case {
  const char *yaml;
  const char *hex;
};

const Case kCases[] = {
    {"a: [1, -1, 1.5, true, null, x]", "a16161860120f93e00f5f66178"},
    {"0.1", "fb3fb999999999999a"},
    {"100000.0", "fa47c35000"},
    {"65504.0", "f97bff"},
    {"1e300", "fb7e37e43c8800759c"},
    {"-0.0", "f98000"},
    {"24", "1818"},
    {"255", "18ff"},
    {"256", "190100"},
    {"65536", "1a00010000"},
    {"4294967296", "1b0000000100000000"},
    {"-9223372036854775808", "3b7fffffffffffffff"},
    {"9223372036854775807", "1b7fffffffffffffff"},
    {"18446744073709551615", "fa5f800000"}, // beyond the signed range: a float
    // Decimal digits in groups of eight and the rest, and the forms that
    // are read otherwise (a leading zero, a minus zero).
    {"[12345678, 123456789, -123456789, 100000000]",
     "841a00bc614e1a075bcd153a075bcd141a05f5e100"},
    {"[1234567890123456, 999999999999999999, -1000000000000000000]",
     "831b000462d53c8abac01b0de0b6b3a763ffff3b0de0b6b3a763ffff"},
    {"[-0, 007, 0, 1234567a, 12345678901234567a]",
     "8500070068313233343536376172313233343536373839303132333435363761"},
    // Every form the schema reads as a number.
    {"0x1F", "181f"},
    {"0o17", "0f"},
    {"+1", "01"},
    {"[.inf, -.inf, .nan, .NaN]", "84f97c00f9fc00f97e00f97e00"},
    {"!!float 1", "f93c00"},
    {"!!int '12'", "0c"},
    // Simple values: untagged plain texts only.
    {"undefined", "f7"},
    {"simple(5)", "e5"},
    {"simple(032)", "f820"},
    {"simple(24)", "6a73696d706c6528323429"},
    {"\"undefined\"", "69756e646566696e6564"},
    {"!!str undefined", "69756e646566696e6564"},
    {"'simple(5)'", "6973696d706c65283529"},
    // Tags.
    {"!<1> 1700000000", "c11a6553f100"},
    {"!<55799%201> [1]", "d9d9f7c18101"},
    {"!!str 12", "623132"},
    {"!!binary AQID", "43010203"},
    {"!!binary |\n  AQID\n  BA==\n", "4401020304"},
    {"!!map {a: 1}", "a1616101"},
    {"\"\"", "60"},
    {"~", "f6"},
};

TEST(CborEncode, YamlDocuments) {
  for (const Case &c : kCases) EXPECT_EQ(encode_yaml(c.yaml), c.hex) << c.yaml;
}

TEST(CborEncode, CompatibilityBooleans) {
  for (const auto &[yaml, hex] : std::vector<std::pair<std::string, std::string>>{
           {"yes", "f5"}, {"off", "f4"}, {"ON", "f5"}, {"n", "f4"}, {"1_000", "1903e8"}}) {
    tandrel_document *doc = parse_compat(yaml);
    EXPECT_EQ(encode(doc), hex) << yaml;
    tandrel_document_free(doc);
  }
}

TEST(CborEncode, Failures) {
  EXPECT_EQ(encode_yaml("a: &x [1]\nb: *x\n"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!x 1"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!<1%20%201> 1"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!<18446744073709551616> 1"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!!int abc"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!!float abc"), "cbor encode failed (status 7)");
  EXPECT_EQ(encode_yaml("!!binary a*b"), "cbor encode failed (status 7)");
  tandrel_document *empty = tandrel_document_new();
  EXPECT_EQ(encode(empty), "cbor encode failed (status 6)");
  tandrel_document_free(empty);
  EXPECT_EQ(tandrel_cbor_encode_into(nullptr, 0, nullptr, 0), 0u);
  EXPECT_EQ(tandrel_cbor_encode(nullptr, 0, nullptr), nullptr);
}

// A tag chain longer than sixteen numbers, as the decoder may produce it,
// encodes again.
TEST(CborEncode, LongTagChainsRoundTrip) {
  std::string hex;
  for (int i = 0; i < 30; i++) hex += "c1";
  hex += "00";
  const std::vector<uint8_t> in = cbortest::from_hex(hex);
  tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, nullptr);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(encode(doc), hex);
  tandrel_document_free(doc);
}

// Byte strings that are not UTF-8 (only CBOR input and hand-built stores
// have them as plain text): a byte string.
TEST(CborEncode, TextThatIsNotUtf8IsAByteString) {
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  ASSERT_NE(s, nullptr);
  const uint8_t bytes[] = {0xff, 0xfe};
  const uint32_t node = dom_new_scalar(s, tdr_span{bytes, 2}, 0, tdr_span{nullptr, 0},
                                       tdr_span{nullptr, 0}, TANDREL_STYLE_DOUBLE_QUOTED, 0, 0,
                                       TANDREL_TAG_STR);
  ASSERT_NE(node, TDR_NONE);
  cbor_encoder e{s, false, 0};
  uint8_t out[8];
  ASSERT_EQ(cbor_size_item(&e, node), 3u);
  EXPECT_EQ(cbor_write_item(&e, node, out) - out, 3);
  EXPECT_EQ(to_hex(out, 3), "42fffe");
  tdr_dom_destroy(s);
}

// Nodes may share one text (a store built by hand, or through the
// mutation interface): the encoding can then outgrow the first guess at
// its size, and the block grows as it is written.
TEST(CborEncode, SharedTextsOutgrowTheFirstGuess) {
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  ASSERT_NE(s, nullptr);
  const std::string text(1000, 'x');
  tdr_strref shared;
  ASSERT_EQ(dom_str_in(s, tdr_span{reinterpret_cast<const uint8_t *>(text.data()), 1000}, 0,
                       &shared),
            0);
  const uint32_t seq = dom_open_node(s, TDR_NODE_SEQUENCE, tdr_span{nullptr, 0}, 0, 0, 0, 0);
  ASSERT_EQ(dom_place(s, seq), 0);
  ASSERT_EQ(dom_push(s, seq), 0);
  for (int i = 0; i < 100; i++) {
    const uint32_t n = dom_open_node(s, TDR_NODE_SCALAR, tdr_span{nullptr, 0}, 0,
                                     TANDREL_STYLE_DOUBLE_QUOTED, 0, 0);
    ASSERT_NE(n, TDR_NONE);
    s->nodes[n].value = shared;
    ASSERT_EQ(dom_place(s, n), 0);
  }
  ASSERT_EQ(dom_pop(s), 0);
  tandrel_document *doc = tdr_doc_create(&tdr_sys_allocator);
  ASSERT_NE(doc, nullptr);
  tdr_doc_set_store(doc, s);
  std::string expected = "9864";
  const std::string item = "7903e8" +
                           to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
  for (int i = 0; i < 100; i++) expected += item;
  EXPECT_EQ(encode(doc), expected);
  EXPECT_EQ(tandrel_cbor_encode_into(doc, 0, nullptr, 0), expected.size() / 2);
  tandrel_document_free(doc);
}

uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

// Float widths at the boundaries of half and single precision.
TEST(CborEncode, FloatNarrowing) {
  struct F {
    double x;
    const char *hex;
  };
  const F cases[] = {
      {65504.0, "f97bff"},
      {65520.0, "fa477ff000"}, // rounds to half infinity: single
      {65536.0, "fa47800000"},
      {0x1p-24, "f90001"},
      {0x1p-25, "fa33000000"},   // half of the smallest subnormal: not a half
      {0x1.8p-24, "fa33c00000"}, // between two subnormals
      {0x1p-14, "f90400"},
      {0x1.ff8p-15, "f903ff"}, // the largest subnormal half
      {-0x1p-24, "f98001"},
      {FLT_MAX, "fa7f7fffff"},
      {static_cast<double>(FLT_TRUE_MIN), "fa00000001"},
      {static_cast<double>(FLT_TRUE_MIN) / 2, "fb3690000000000000"},
      {1e39, "fb48078287f49c4a1d"}, // beyond the float range: no conversion
      {-1e300, "fbfe37e43c8800759c"},
      {std::nan(""), "f97e00"},
      {-std::nan(""), "f97e00"},
      {5e-324, "fb0000000000000001"},
  };
  for (const F &f : cases) {
    char text[40];
    const unsigned n = tdr_d2s_shortest(text, f.x);
    std::string yaml = n ? "!!float " + std::string(text, n) : std::string(".nan");
    EXPECT_EQ(encode_yaml(yaml), f.hex) << yaml << " " << std::hex << bits(f.x);
  }
  // Round half to even on the way to a half, checked against the bits.
  EXPECT_EQ(cbor_d2h(1.0 + 0x1p-11), 0x3c00);     // tie, even stays
  EXPECT_EQ(cbor_d2h(1.0 + 3 * 0x1p-11), 0x3c02); // tie, odd goes up
  EXPECT_EQ(cbor_d2h(65519.0), 0x7bff);
  EXPECT_EQ(cbor_d2h(65520.0), 0x7c00);
  EXPECT_EQ(cbor_d2h(0x1p-25), 0x0000);
  EXPECT_EQ(cbor_d2h(0x1.0000000000001p-25), 0x0001);
  EXPECT_EQ(cbor_d2h(0x1.ffep-15), 0x0400); // subnormal carries into the normals
  EXPECT_EQ(cbor_d2h(-0.0), 0x8000);
  EXPECT_EQ(cbor_d2h(-INFINITY), 0xfc00);
}

// The keys of a sorted map, read back: checked against std::sort of the
// key encodings, and nested maps keep their own pairs.
TEST(CborEncode, SortedKeys) {
  EXPECT_EQ(encode_yaml("{b: 1, a: 2, aa: 3}", TANDREL_CBOR_SORT_KEYS), "a3616102616201626161"
                                                                        "03");
  EXPECT_EQ(encode_yaml("{b: 1, a: 2, b: 3}", TANDREL_CBOR_SORT_KEYS), "a3616102616201616203");
  EXPECT_EQ(encode_yaml("{b: {y: 1, x: 2}, a: {q: 3, p: 4}}", TANDREL_CBOR_SORT_KEYS),
            "a2"
            "6161a2617004617103"
            "6162a2617802617901");
  EXPECT_EQ(encode_yaml("{10: a, 2: b, -1: c, x: d, [1]: e, {}: f}", TANDREL_CBOR_SORT_KEYS),
            "a6"
            "026162"
            "0a6161"
            "206163"
            "61786164"
            "81016165"
            "a06166");

  std::string yaml = "{";
  std::vector<std::string> keys;
  for (int i = 0; i < 300; i++) {
    std::string k = "k" + std::to_string((i * 7919) % 1000);
    yaml += (i ? ", " : "") + k + ": " + std::to_string(i);
    keys.push_back(k);
  }
  yaml += "}";
  tandrel_document *doc = parse(yaml);
  uint64_t n = 0;
  uint8_t *out = tandrel_cbor_encode(doc, TANDREL_CBOR_SORT_KEYS, &n);
  ASSERT_NE(out, nullptr);
  tandrel_document *back = tandrel_cbor_decode(out, n, 0, nullptr);
  ASSERT_NE(back, nullptr);
  tandrel_node *root = tandrel_document_root(back, 0);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < tandrel_node_map_count(root); i++) {
    tandrel_node *k;
    tandrel_node_map_at(root, i, &k, nullptr);
    uint64_t len;
    const char *t = tandrel_node_value(k, &len);
    got.emplace_back(t, len);
  }
  // Text keys of one head size: bytewise order is length first, then bytes.
  std::sort(keys.begin(), keys.end(), [](const std::string &a, const std::string &b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  EXPECT_EQ(got, keys);
  tandrel_document_free(back);
  tandrel_free(out);
  tandrel_document_free(doc);
}

TEST(CborEncode, IntoAndSequences) {
  tandrel_document *doc = parse("[1, 2, 3]");
  EXPECT_EQ(tandrel_cbor_encode_into(doc, 0, nullptr, 0), 4u);
  uint8_t buf[8];
  std::memset(buf, 0xaa, sizeof buf);
  EXPECT_EQ(tandrel_cbor_encode_into(doc, 0, buf, 3), 4u); // too small: nothing written
  EXPECT_EQ(buf[0], 0xaa);
  EXPECT_EQ(tandrel_cbor_encode_into(doc, 0, buf, 4), 4u);
  EXPECT_EQ(to_hex(buf, 4), "83010203");

  tandrel_document *two = parse("a\n--- b\n");
  tandrel_document *docs[] = {doc, two};
  uint64_t n = 0;
  uint8_t *seq = tandrel_cbor_encode_sequence(docs, 2, 0, &n);
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(to_hex(seq, n), "83010203"
                            "6161"); // only the first root of each
  tandrel_free(seq);
  EXPECT_EQ(tandrel_cbor_encode_sequence_into(docs, 2, 0, buf, 5), 6u);
  EXPECT_EQ(tandrel_cbor_encode_sequence_into(nullptr, 2, 0, nullptr, 0), 0u);
  EXPECT_EQ(tandrel_cbor_encode_sequence(docs, 0, 0, &n), nullptr);
  tandrel_document *with_null[] = {doc, nullptr};
  EXPECT_EQ(tandrel_cbor_encode_sequence_into(with_null, 2, 0, nullptr, 0), 0u);
  EXPECT_EQ(encode(two, TANDREL_CBOR_ALL_ROOTS), "6161"
                                                 "6162");
  tandrel_document_free(two);
  tandrel_document_free(doc);
}

// Decoded documents keep every CBOR type through YAML text and back.
TEST(CborEncode, DecodedDocumentsSurviveYaml) {
  const char *items[] = {
      "a36161f97e006162f9fc00616343010203", // NaN, -inf, bytes
      "a2613140"
      "6132c1a16163f6",                     // tags on maps
      "82a1f5f4a1f6f7",                     // key texts
      "84f7f0f8ff1b7fffffffffffffff",       // simple values, big int
      "82fb3ff199999999999a7f62c3bc6161ff", // 1.1, a copied string
  };
  for (const char *hex : items) {
    const std::vector<uint8_t> in = cbortest::from_hex(hex);
    tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, nullptr);
    ASSERT_NE(doc, nullptr) << hex;
    uint64_t len = 0;
    char *yaml = tandrel_serialize(doc, &len);
    ASSERT_NE(yaml, nullptr);
    tandrel_document *back = tandrel_parse(yaml, len, nullptr);
    ASSERT_NE(back, nullptr) << yaml;
    EXPECT_EQ(cbortest::dump(back), cbortest::dump(doc)) << yaml;
    EXPECT_EQ(encode(back), encode(doc)) << yaml;
    tandrel_document_free(back);
    tandrel_free(yaml);
    tandrel_document_free(doc);
  }
}

} // namespace
