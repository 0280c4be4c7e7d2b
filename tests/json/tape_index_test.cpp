// The strict tape written from the structural index against the byte walk:
// the same entries wherever the byte walk accepts (and in the document's
// variant the same with the strings holding a backslash marked), a refusal
// wherever it refuses, over the test data (whole, cut and damaged) and over texts built
// to put quotes, backslash runs, long strings, high bytes and nesting at the
// edges of the index's blocks and windows; and the public producer giving
// the same status, message and tape under every kernel choice this CPU can
// run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/encoding.h"
#include "json/json_tape.h"
#include "json_corpus.h"
#include "tandrel.h"
#include "text/text_ops.h"

namespace {

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::string dump(const tandrel_tape &t) {
  std::string s;
  for (uint64_t i = 0; i < t.count; i++)
    s += std::to_string(t.kinds[i]) + " " + std::to_string(t.starts[i]) + " " +
         std::to_string(t.lengths[i]) + "\n";
  return s;
}

uint64_t opener_at(const std::string &text) {
  uint64_t p = 0;
  while (p < text.size() &&
         (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r'))
    p++;
  return p;
}

// The index walk against the byte walk on one text whose root is a
// container; counts the texts both accepted.
// The index kernels this CPU runs: the portable one, and the vector one
// where there is one.
std::vector<tdr_json_index_fn> index_kernels() {
  std::vector<tdr_json_index_fn> out = {tdr_json_index_scalar};
  if (const tdr_json_index_fn k = tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw)))
    out.push_back(k);
  return out;
}

void compare_walk(const std::string &text, tdr_json_index_fn kernel, uint64_t *accepted);

void compare_walks(const std::string &text, uint64_t *accepted) {
  for (const tdr_json_index_fn kernel : index_kernels()) compare_walk(text, kernel, accepted);
}

void compare_walk(const std::string &text, tdr_json_index_fn kernel, uint64_t *accepted) {
  const uint64_t p = opener_at(text);
  if (p >= text.size() || (text[p] != '[' && text[p] != '{')) return;
  tandrel_tape by_index, by_bytes;
  const int ri = tape_index_walk(u8(text), text.size(), p, &by_index, kernel);
  const int rb = tape_walk(u8(text), text.size(), p, &by_bytes,
                           TDR_TW_TAB | TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END, nullptr);
  // The index walk takes only well-formed UTF-8.
  uint64_t at = 0;
  const bool utf8 = validate(u8(text), text.size(), &at, 0) != 0;
  EXPECT_EQ(ri == TDR_TW_OK, rb == TDR_TW_OK && utf8) << text.substr(0, 200);
  if (ri == TDR_TW_OK && rb == TDR_TW_OK) {
    EXPECT_EQ(dump(by_index), dump(by_bytes)) << text.substr(0, 200);
    EXPECT_EQ(by_index.source_len, by_bytes.source_len);
    EXPECT_EQ(by_index.columns_ready, 1u);
    ++*accepted;
  }
  // The document's variant: the same verdict, and the same entries with
  // exactly the strings whose body holds a backslash marked.
  tandrel_tape marked;
  const int rm =
      tape_index_walk(u8(text), text.size(), p, &marked, kernel, TDR_TW_MARK_ESCAPES);
  EXPECT_EQ(rm, ri) << text.substr(0, 200);
  if (rm == TDR_TW_OK && ri == TDR_TW_OK) {
    ASSERT_EQ(marked.count, by_index.count);
    for (uint64_t i = 0; i < marked.count; i++) {
      uint8_t want = by_index.kinds[i];
      if (want == TDR_TK_STRING &&
          tape_body_has_backslash(u8(text) + by_index.starts[i], by_index.lengths[i]))
        want |= TDR_TK_ESCAPED;
      ASSERT_EQ(marked.kinds[i], want) << "entry " << i << ": " << text.substr(0, 200);
      ASSERT_EQ(marked.starts[i], by_index.starts[i]);
      ASSERT_EQ(marked.lengths[i], by_index.lengths[i]);
    }
  }
  tandrel_tape_free(&marked);
  tandrel_tape_free(&by_index);
  tandrel_tape_free(&by_bytes);
}

std::vector<std::string> test_data() {
  using namespace jdoc_corpus;
  std::vector<std::string> out;
  for (const std::string &dir :
       {suite_dir(), std::string(TANDREL_TESTDATA) + "/JSONTestSuite/test_transform",
        bench_dir()})
    for (const std::string &name : json_files(dir)) out.push_back(read_file(dir + "/" + name));
  return out;
}

// Whole texts, cut ones and damaged ones (a byte flipped, a quote or a
// backslash dropped in) at a spread of places.
std::vector<std::string> variants(const std::string &orig) {
  std::vector<std::string> out = {orig};
  if (orig.size() < 3) return out;
  const size_t step = orig.size() > 64 ? orig.size() / 7 : 1;
  for (size_t at = 1; at < orig.size(); at += step) {
    out.push_back(orig.substr(0, at));
    std::string flip = orig;
    flip[at] ^= 0x20;
    out.push_back(flip);
    std::string quote = orig;
    quote[at] = '"';
    out.push_back(quote);
    std::string slash = orig;
    slash[at] = '\\';
    out.push_back(slash);
  }
  return out;
}

TEST(JsonTapeIndex, AgreesWithTheByteWalkOnTheTestData) {
  const auto texts = test_data();
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  uint64_t accepted = 0;
  for (const std::string &orig : texts)
    for (const std::string &text : variants(orig)) compare_walks(text, &accepted);
  EXPECT_GT(accepted, 150u);
}

// Tokens placed at every offset around the edges of a 64-byte block (and
// of the index walk's window): the escaping state, the string
// interior and the run starts carried across the edge.
TEST(JsonTapeIndex, AgreesAcrossBlockAndWindowEdges) {
  const std::string long_body(150, 'x');
  const char *tokens[] = {
      "\"a\\\\\"",                    // an even backslash run before the close
      "\"a\\\\\\\"b\"",               // an odd run: the quote is escaped
      "\"\\\\\\\\\\\\\\\\\"",         // eight backslashes
      "\"\\u00e9\\n\\t\"",            // escapes of every length
      "\"\\x\"",                      // a bad escape
      "\"\\u12G4\"",                  // a bad \u
      "\"caf\xc3\xa9 \xe2\x82\xac\"", // high bytes in a string
      "\"\xc3\"",                     // a cut sequence
      "\"\xc0\x80\"",                 // ill-formed UTF-8 of every kind
      "\"\xe0\x80\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf5\x80\x80\x80\"",
      "\"\xf0\x80\x80\x80\"",
      "\"\x80\"",
      "\"\xe2\x82\"",
      "\"\xc2\xa9\xc2\"",
      "\"\xe2\x82\xac\xac\"",
      "\"\xf0\x9f\x98\"",
      "\"\xff\"",
      "\"\xf0\x9f\x98\x80\xef\xbf\xbf\xf4\x8f\xbf\xbf\xed\x9f\xbf\xdf\xbf\"", // well-formed
      "\"\\\x01\"",    // an escaped control byte
      "\xc3\xa9",      // a high byte outside a string
      "\"tab\there\"", // a control byte in a string
      "0",
      "-0",
      "00",
      "-01",
      "0.0",
      "-0.0e-0",
      "1E5",
      "1e+5",
      "1.5E-10", // numbers
      "1e",
      "1e+",
      "1.e5",
      ".5",
      "-",
      "--1",
      "1.5.5",
      "2-",
      "1x",
      "+1",
      "0x10",
      "1ee5",
      "123456789012345678901234567890",
      "1234567890123456789012345678901",
      "12345678901234567890123456789012",
      "1234567890123456789012345678901234567890",
      "1.000000000000000000000000001",
      "1.0000000000000000000000000000001",
      "1e000000000000000000000000001",
      "-1.5e0000000000000000000000001",
      "12345.678e-9", // a number
      "-0",
      "01", // refused numbers
      "1.",
      "truex", // a literal run on
      "true",
      "false",
      "nul",
      "null\t",
      "\"a\"x", // a run right after a closing quote
      "{\"k\":[1,{\"m\":null}]}",
      "{\"k\" : \"v\" , \"w\":2}",
      "{\"k\"}",
      "[1 2]",
      "[,]",
      "[1,]",
      "{\"a\":1,}",
      "\\", // a backslash outside strings
      "\\\"",
  };
  uint64_t accepted = 0;
  std::vector<std::string> texts;
  for (const char *tok : tokens)
    for (const std::string &body :
         {std::string(tok), long_body + tok, std::string(tok) + long_body})
      for (size_t pad :
           {0, 1, 30, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 120, 127, 128}) {
        texts.push_back("[" + std::string(pad, ' ') + body + "]");
        texts.push_back("[" + std::string(pad, ' ') + "\"" + body + "\"]");
        texts.push_back(std::string(pad, '\n') + "[" + body + "," + body + "]   ");
        texts.push_back("{\"" + std::string(pad, 'k') + "\":" + body + "}");
        texts.push_back("[" + std::string(pad, ' ') + body + std::string(40, ' ') + "]");
        texts.push_back("[" + body + "," + body + std::string(pad % 50, ' ') + ",0" +
                        std::string(40, ' ') + "]");
      }
  // The same at the edge of the index walk's window.
  constexpr size_t w = TDR_TAPE_INDEX_WINDOW;
  for (const char *tok : tokens)
    for (size_t pad = w - 12; pad <= w + 1; pad++)
      texts.push_back("[" + std::string(pad, ' ') + tok + "]");
  // Strings of every length around a block, nesting to the budget and past.
  for (size_t n = 0; n < 200; n++) texts.push_back("[\"" + std::string(n, 'y') + "\",1]");
  for (int levels : {255, 256, 257, 999, 1000, 1001}) {
    texts.push_back(std::string(levels, '[') + std::string(levels, ']'));
    std::string maps;
    for (int i = 0; i < levels; i++) maps += "{\"a\":";
    maps += "0";
    for (int i = 0; i < levels; i++) maps += "}";
    texts.push_back(maps);
  }
  for (const std::string &text : texts) compare_walks(text, &accepted);
  EXPECT_GT(accepted, 1000u);
}

// The public producer under every kernel choice this CPU can run: with the
// index or without, over the portable or the vector table; the same status,
// message and tape as the first choice.
TEST(JsonTapeIndex, EveryKernelChoiceGivesTheSameTape) {
  const auto texts = test_data();
  if (texts.empty()) GTEST_SKIP() << "test data not found under " << TANDREL_TESTDATA;
  const uint16_t hw = tdr_cpu_detect(&tdr_cpu_probe_hw);
  const tdr_text_ops *saved_table = tdr_text_active();
  const int saved_index = tdr_json_index_cached.load();
  struct Choice {
    const tdr_text_ops *table;
    int index;
  };
  std::vector<Choice> choices = {{&tdr_text_kernels_scalar, 1}, {&tdr_text_kernels_scalar, 3}};
  if (tdr_cpu_avx2_ok(hw)) choices.push_back({&tdr_text_kernels_avx2, 1});
  if (tdr_json_index_choose(hw)) {
    choices.push_back({&tdr_text_kernels_scalar, 2});
    choices.push_back({&tdr_text_kernels_avx2, 2});
  }
  uint64_t compared = 0;
  for (const std::string &orig : texts)
    for (const std::string &text : variants(orig)) {
      std::string first;
      for (size_t k = 0; k < choices.size(); k++) {
        tdr_text_cached.store(choices[k].table);
        tdr_json_index_cached.store(choices[k].index);
        tandrel_tape t;
        const int st = tandrel_parse_json_tape(text.data(), text.size(), &t);
        const std::string got = std::to_string(st) + "\n" +
                                (st ? tandrel_last_error(nullptr, nullptr) : dump(t));
        tandrel_tape_free(&t);
        if (k == 0)
          first = got;
        else
          EXPECT_EQ(got, first) << "choice " << k << ": " << text.substr(0, 200);
      }
      compared++;
    }
  tdr_text_cached.store(saved_table);
  tdr_json_index_cached.store(saved_index);
  EXPECT_GT(compared, 300u);
}

} // namespace
