// The value drain: records for small inputs, the two roads against each
// other, columns against records, encoding and argument errors.
#include <gtest/gtest.h>

#include "frame/encoding.h"
#include "values/values.h"
#include "values_test_util.h"

namespace {

// Drains texts into value records and checks them from several sides: rendered as a string against
// a fixed table, against the column form, and against the records another road yields for the same
// text. The table of cases serves both the record test and the column test, so a new row is tried
// in both forms. The remaining tests hold the call contract: status 6 for refused arguments and
// sizes, status 1 for rejected text, and which outputs a failed call leaves alone.
struct Case {
  const char *name;
  std::string text;
  int schema;
  const char *expected;
};

// Expected strings list the records in order. D opens a document, ] closes sequences and mappings
// alike, k marks a record with is_key set and + a plain scalar, so quoted and block scalars lack
// it. is_key flips with each value of a container, in sequences too: in [1, 2.5, true, null, "x"]
// the first, third and fifth items carry k.
const Case kCases[] = {
    {"json_sequence", "[1, 2.5, true, null, \"x\"]", 0,
     "D [ Ik+(1)=1 F+(2.5)=2.5 Bk+(true) N+(null) Sk(x) ]"},
    {"json_mapping", "{\"a\": 1}", 0, "D { Sk(a) I+(1)=1 ]"},
    {"anchor_value_alias", "a: &x 1\nb: *x\n", 0, "D { Sk+(a) &(x) I+(1)=1 Sk+(b) *(x) ]"},
    // An alias is a value like any other: as a key it flips the toggle, so
    // the pairs after it stay aligned.
    {"alias_as_key", "x: &k a\n*k : 2\nc: 3\n", 0,
     "D { Sk+(x) &(k) S+(a) *k(k) I+(2)=2 Sk+(c) I+(3)=3 ]"},
    {"alias_in_flow_mapping", "- &x 1\n- {a: *x, b: 1}\n", 0,
     "D [ &(x) Ik+(1)=1 { Sk+(a) *(x) Sk+(b) I+(1)=1 ] ]"},
    {"anchors_on_collections", "&m {a: &s [1]}\n", 0, "D &(m) { Sk+(a) &(s) [ Ik+(1)=1 ] ]"},
    {"anchored_key", "&k a: 1\n", 0, "D { &(k) Sk+(a) I+(1)=1 ]"},
    {"core_yes_is_string", "v: yes\n", 0, "D { Sk+(v) S+(yes) ]"},
    {"compat_yes_is_bool", "v: yes\n", 1, "D { Sk+(v) B+(yes) ]"},
    {"compat_words_any_case", "[tRUE, oFF, NULL, No]", 1,
     "D [ Bk+(tRUE) B(oFF) Nk+(NULL) B(No) ]"},
    {"overflowing_int", "n: 99999999999999999999\n", 0,
     "D { Sk+(n) S+#1(99999999999999999999) ]"},
    {"leading_zero_core_decimal", "- 012\n- 0o17\n", 0, "D [ Ik+(012)=12 I+(0o17)=15 ]"},
    {"leading_zero_compat_octal", "- 012\n- 0x1F\n", 1, "D [ Ik+(012)=10 I+(0x1F)=31 ]"},
    {"infinities", "[.inf, -.inf, .NaN]", 0,
     "D [ Fk+(.inf)=inf F+(-.inf)=-inf Fk+(.NaN)=nan ]"},
    {"empty_text", "", 0, ""},
    {"only_comment", "# nothing\n", 0, ""},
    {"empty_values", "a:\nb: ''\n", 0, "D { Sk+(a) N+ Sk+(b) S ]"},
    {"several_documents", "a\n---\nb\n...\n--- [c]\n", 0, "D S+(a) D S+(b) D [ Sk+(c) ]"},
    {"quoted_number_is_string", "['1', \"2\"]", 0, "D [ Sk(1) S(2) ]"},
    {"explicit_tags", "- !!str 5\n- !!int \"7\"\n- !foo bar\n- !bar [1]\n- !!map {}\n", 0,
     "D [ Sk(5) I(7)=7 Sk#11(bar) [#11 Ik+(1)=1 ] {k ] ]"},
    {"timestamp_compat", "d: 2001-12-14\n", 1, "D { Sk+(d) T+(2001-12-14) ]"},
    {"timestamp_core", "d: 2001-12-14\n", 0, "D { Sk+(d) S+(2001-12-14) ]"},
    {"block_scalar", "t: |\n  line\n", 0, "D { Sk+(t) S(line\n) ]"},
    {"json_escapes", "[\"a\\nb\", \"\\u00e9\"]", 0, "D [ Sk(a\nb) S(\xc3\xa9) ]"},
    {"utf16_with_mark",
     std::string("\xff\xfe"
                 "a\0:\0 \0"
                 "1\0",
                 10),
     0, "D { Sk+(a) I+(1)=1 ]"},
    {"utf8_mark_json", "\xef\xbb\xbf[1]", 0, "D [ Ik+(1)=1 ]"},
};

TEST(ValueDrain, RecordsOfSmallInputs) {
  for (const Case &c : kCases) {
    vt::Drained d = vt::drain(c.text, c.schema);
    ASSERT_EQ(d.status, 0) << c.name << ": " << tandrel_last_error(nullptr, nullptr);
    EXPECT_EQ(vt::render(d), c.expected) << c.name;
    for (const tandrel_value &v : d.values) {
      EXPECT_EQ(v.reserved, 0u) << c.name;
      // A text is followed by a NUL in the arena that text_len leaves out: with text_len 3, the
      // fourth byte is zero.
      if (v.text_len) {
        EXPECT_EQ(d.arena[v.text_off + v.text_len], '\0') << c.name;
      }
      // Anchors and documents take no part in the key toggle: in "&k a: 1" the anchor's record is
      // unmarked and the a after it is still the key.
      if (v.kind == TANDREL_VALUE_ANCHOR || v.kind == TANDREL_VALUE_DOCUMENT) {
        EXPECT_EQ(v.is_key, 0) << c.name;
      }
    }
  }
}

TEST(ValueDrain, EmptyTextHasAnArena) {
  tandrel_value *values = nullptr;
  char *arena = nullptr;
  // Starting at 9 shows that the call itself writes the zeros.
  uint64_t count = 9, arena_len = 9;
  ASSERT_EQ(tandrel_value_drain("", 0, 0, &values, &count, &arena, &arena_len), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(arena_len, 0u);
  EXPECT_NE(arena, nullptr);
  tandrel_value_free(values, arena);

  // A null text is accepted when its length is 0; with length 1 it is refused, as the Arguments
  // test shows.
  ASSERT_EQ(tandrel_value_drain(nullptr, 0, 0, &values, &count, &arena, &arena_len), 0);
  tandrel_value_free(values, arena);

  tandrel_value_columns cols;
  ASSERT_EQ(tandrel_value_drain_columns("", 0, 0, &cols), 0);
  EXPECT_EQ(cols.count, 0u);
  // With no values the column pointers are null but the arena is not, so the free call is still
  // needed.
  EXPECT_EQ(cols.payloads, nullptr);
  EXPECT_EQ(cols.kinds, nullptr);
  EXPECT_NE(cols.arena, nullptr);
  tandrel_value_free_columns(&cols);
  EXPECT_EQ(cols.arena, nullptr);
}

TEST(ValueDrain, Arguments) {
  // Address 1 is a marker that is compared and not dereferenced; a refused call that wrote to an
  // output would change it.
  tandrel_value *values = reinterpret_cast<tandrel_value *>(1);
  char *arena = reinterpret_cast<char *>(1);
  uint64_t count = 7, arena_len = 7;
  // A refused call touches none of the outputs.
  EXPECT_EQ(tandrel_value_drain("a", 1, 0, &values, nullptr, &arena, &arena_len), 6);
  EXPECT_EQ(values, reinterpret_cast<tandrel_value *>(1));
  EXPECT_EQ(arena_len, 7u);
  EXPECT_EQ(tandrel_value_drain(nullptr, 1, 0, &values, &count, &arena, &arena_len), 6);
  EXPECT_EQ(tandrel_value_drain("a", 1, 0, nullptr, &count, &arena, &arena_len), 6);
  EXPECT_EQ(tandrel_value_drain("a", 1, 0, &values, &count, nullptr, &arena_len), 6);
  EXPECT_EQ(tandrel_value_drain("a", 1, 0, &values, &count, &arena, nullptr), 6);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(tandrel_value_drain_columns("a", 1, 0, nullptr), 6);
  tandrel_value_columns cols;
  EXPECT_EQ(tandrel_value_drain_columns(nullptr, 1, 0, &cols), 6);
  // Both free calls must accept null.
  tandrel_value_free(nullptr, nullptr);
  tandrel_value_free_columns(nullptr);
}

// Texts of 2^31 bytes or more are refused before a byte past the first
// four (the mark test) is read.
TEST(ValueDrain, TooLargeTexts) {
  // Only 16 bytes are really there, nine of text and the rest zero, while the length passed claims
  // 2^31. The four bytes of the mark test fit; a scan by the claimed length would run off the
  // array.
  static const char small[16] = "[1, 2, 3]";
  // The smallest refused length, one more than the limit named in the message.
  const uint64_t huge = uint64_t{1} << 31;
  tandrel_value *values = nullptr;
  char *arena = nullptr;
  uint64_t count = 0, arena_len = 0;
  EXPECT_EQ(tandrel_value_drain(small, huge, 0, &values, &count, &arena, &arena_len), 6);
  EXPECT_EQ(values, nullptr);
  EXPECT_STREQ(tandrel_last_error(nullptr, nullptr),
               "input too large (limit 2147483647 bytes)");
  // The column drain, the visitor and the marshaller must hold the same limit as the record drain.
  tandrel_value_columns cols;
  EXPECT_EQ(tandrel_value_drain_columns(small, huge, 0, &cols), 6);
  tdr_visitor v{};
  EXPECT_EQ(tandrel_visit(small, huge, 0, &v, nullptr), 6);
  uint8_t *out = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(tandrel_marshal(small, huge, 0, 0, &out, &n), 6);
  EXPECT_EQ(out, nullptr);
}

// Each row must fail in both the record and the column form. The UTF-16 row is a byte order mark
// followed by one lone byte, half a code unit.
TEST(ValueDrain, RejectedTexts) {
  struct Bad {
    const char *name;
    std::string text;
  } bad[] = {
      {"json_bad_utf8", "[\"\xff\"]"},
      {"json_truncated_utf8", "{\"a\": \"\xc3\"}"},
      {"yaml_bad_utf8", "a: \xff\n"},
      {"yaml_surrogate_utf8", "a: \xed\xa0\x80\n"},
      {"yaml_non_printable", std::string("a: \x01\n")},
      {"yaml_del_character", "a: \"\x7f\"\n"},
      {"yaml_syntax", "a: [1\n"},
      {"utf16_odd_length", std::string("\xff\xfe"
                                       "a",
                                       3)},
      {"undefined_alias", "*x\n"},
  };
  for (const Bad &b : bad) {
    vt::Drained d = vt::drain(b.text);
    EXPECT_EQ(d.status, 1) << b.name;
    EXPECT_STRNE(tandrel_last_error(nullptr, nullptr), "") << b.name;
    tandrel_value_columns cols;
    EXPECT_EQ(tandrel_value_drain_columns(b.text.data(), b.text.size(), 0, &cols), 1)
        << b.name;
    // A rejected text leaves no arena behind, so nothing is freed here.
    EXPECT_EQ(cols.arena, nullptr);
  }
  // A JSON string may hold a control character the YAML road refuses.
  EXPECT_EQ(vt::drain("[\"\xc2\x80\"]").status, 0);
}

// Drains one text in both forms and compares them value by value. The statuses must agree even for
// a rejected text, after which there is nothing more to compare.
void expect_columns_match(const std::string &text, int schema) {
  vt::Drained d = vt::drain(text, schema);
  tandrel_value_columns cols;
  ASSERT_EQ(tandrel_value_drain_columns(text.data(), text.size(), schema, &cols), d.status);
  if (d.status != 0) return;
  ASSERT_EQ(cols.count, d.values.size());
  // The arenas must be equal byte for byte, which lets the text offsets below be compared as plain
  // numbers.
  ASSERT_EQ(std::string(cols.arena, cols.arena_len), d.arena);
  for (size_t i = 0; i < d.values.size(); i++) {
    const tandrel_value &v = d.values[i];
    EXPECT_EQ(cols.payloads[i], v.payload);
    EXPECT_EQ(cols.text_offs[i], v.text_off);
    EXPECT_EQ(cols.text_lens[i], v.text_len);
    EXPECT_EQ(cols.kinds[i], v.kind);
    EXPECT_EQ(cols.tag_ids[i], v.tag_id);
    EXPECT_EQ(cols.is_keys[i], v.is_key);
    EXPECT_EQ(cols.auxes[i], v.aux);
  }
  // The block is one allocation, payloads first, 20 bytes a value.
  if (cols.count) {
    // auxes is the last column and has one byte a value, so its end is the block's end: 3 values
    // put it 60 bytes past payloads.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(cols.auxes) + cols.count,
              reinterpret_cast<uint8_t *>(cols.payloads) + 20 * cols.count);
  }
  tandrel_value_free_columns(&cols);
}

TEST(ValueDrain, ColumnsEqualRecords) {
  for (const Case &c : kCases) expect_columns_match(c.text, c.schema);
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/yaml", ".yaml"))
    expect_columns_match(vt::read_file(path), 0);
}

// The same JSON text through the JSON road and, behind a document marker
// that keeps it off that road, through the engine gives the same records.
// Two kinds of JSON text are read differently by YAML, and are left out:
// characters outside YAML's printable set (DEL, U+FFFF ...), which YAML
// rejects, and the line breaks NEL, LS and PS, which the YAML road turns
// into LF.
bool yaml_reads_differently(const std::string &text) {
  if (!validate(reinterpret_cast<const uint8_t *>(text.data()), text.size(), nullptr, 1))
    return true;
  return text.find("\xe2\x80\xa8") != std::string::npos ||
         text.find("\xe2\x80\xa9") != std::string::npos ||
         text.find("\xc2\x85") != std::string::npos;
}

// Returns early, without counting, for a text that is rejected or read differently. The count goes
// up only when all records have matched, since a failed ASSERT leaves the function.
void expect_roads_agree(const std::filesystem::path &path, int *compared) {
  const std::string text = vt::read_file(path);
  vt::Drained json = vt::drain(text);
  if (json.status != 0) return; // not JSON the drain accepts; nothing to compare
  if (yaml_reads_differently(text)) return;
  // The marker adds no record of its own: a bare JSON text also begins with a document record, so
  // the two lists line up index by index.
  vt::Drained engine = vt::drain("--- " + text);
  ASSERT_EQ(engine.status, 0) << path;
  ASSERT_EQ(json.values.size(), engine.values.size()) << path;
  for (size_t i = 0; i < json.values.size(); i++) {
    const tandrel_value &a = json.values[i], &b = engine.values[i];
    // Texts are compared by content and offsets are left out, so the two roads may lay out their
    // arenas differently.
    ASSERT_TRUE(a.kind == b.kind && a.tag_id == b.tag_id && a.is_key == b.is_key &&
                a.aux == b.aux && a.payload == b.payload && json.text(a) == engine.text(b))
        << path << " record " << i << ": " << int(a.kind) << " vs " << int(b.kind) << " '"
        << json.text(a) << "' vs '" << engine.text(b) << "'";
  }
  ++*compared;
}

TEST(ValueDrain, JsonRoadEqualsEngineRoad) {
  int compared = 0;
  for (const auto &path : vt::files_under(TANDREL_TESTDATA "/bench/json", ".json"))
    expect_roads_agree(path, &compared);
  for (const auto &path :
       vt::files_under(TANDREL_TESTDATA "/JSONTestSuite/test_parsing", ".json")) {
    // In JSONTestSuite the y_ prefix marks texts a JSON parser must accept. rfind with position 0
    // matches only at the start of the name.
    if (path.filename().string().rfind("y_", 0) == 0) expect_roads_agree(path, &compared);
  }
  if (compared == 0) GTEST_SKIP() << "no JSON test data under " TANDREL_TESTDATA;
}

TEST(ValueDrain, ArenaGrowthFromFirstRequest) {
  tdr_value_ctx *ctx = tdr_value_ctx_new(0);
  ASSERT_NE(ctx, nullptr);
  std::string big(700, 'x');
  uint32_t off =
      tdr_val_arena_put(ctx, reinterpret_cast<const uint8_t *>(big.data()), big.size());
  // The 700 bytes and their NUL take offsets 0 to 700, so the next text starts at 701; its two
  // bytes and NUL bring arena_len to 704.
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(ctx->arena_cap, 1024u);
  EXPECT_EQ(tdr_val_arena_put(ctx, reinterpret_cast<const uint8_t *>("ab"), 2), 701u);
  EXPECT_EQ(ctx->arena_len, 704u);
  tdr_value_ctx_free(ctx);
}

} // namespace
