// JSON whitespace skipping and the literals true, false, null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scalar_guard.h"
#include "tandrel.h"

namespace {

struct WsCase {
  std::string text;
  uint64_t start;
  int result;
  uint64_t pos;
  int tab_seen;
};

TEST(JsonWs, StopsAtContentTabOrEnd) {
  const std::vector<WsCase> cases = {
      {"  \t x", 0, 0, 2, 1}, // stops on the TAB and reports it
      {"  ", 0, -1, 2, 0},    // reaches the end
      {"", 0, -1, 0, 0},
      {" \x01", 0, 1, 1, 0}, // control bytes other than TAB, LF, CR stop it
      {"\r\n \n x", 0, 1, 5, 0},
      {"x", 0, 1, 0, 0},
      {"ab  ", 2, -1, 4, 0},     // from the middle of a buffer
      {" \f", 0, 1, 1, 0},       // form feed is not JSON whitespace
      {" \v", 0, 1, 1, 0},       // neither is vertical tab
      {" \xc2\xa0", 0, 1, 1, 0}, // nor U+00A0
      {"\t", 0, 0, 0, 1},
  };
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const WsCase &c : cases) {
    SCOPED_TRACE("input of " + std::to_string(c.text.size()) + " bytes from " +
                 std::to_string(c.start));
    const uint8_t *text = guard.place(c.text);
    uint64_t pos = c.start;
    int tab = 0;
    EXPECT_EQ(tdr_json_ws(text, c.text.size(), &pos, &tab), c.result);
    EXPECT_EQ(pos, c.pos);
    EXPECT_EQ(tab, c.tab_seen);
    pos = c.start;
    EXPECT_EQ(tdr_json_ws(text, c.text.size(), &pos, nullptr), c.result) << "null tab_seen";
  }
}

struct LiteralCase {
  std::string text;
  const char *word;
  int result;
  uint64_t pos; // after the call, starting from 0
};

TEST(JsonLiteral, MatchesWordThenDelimiter) {
  const std::vector<LiteralCase> cases = {
      {"true", "true", 1, 4},
      {"true}", "true", 1, 4},
      {"true]", "true", 1, 4},
      {"true,", "true", 1, 4},
      {"true:", "true", 1, 4},
      {"true ", "true", 1, 4},
      {"true\t", "true", 1, 4},
      {"true\n", "true", 1, 4},
      {"true\r", "true", 1, 4},
      {"false", "false", 1, 5},
      {"null", "null", 1, 4},
      {"null,1", "null", 1, 4},
      // Spelled out but badly delimited: 0, and *pos already past the word.
      {"truex", "true", 0, 4},
      {"true#", "true", 0, 4},
      {"true{", "true", 0, 4},
      {"true\"", "true", 0, 4},
      {"true[", "true", 0, 4},
      {"nullnull", "null", 0, 4},
      // Not spelled out inside len: 0 and *pos unchanged.
      {"tru", "true", 0, 0},
      {"fals", "false", 0, 0},
      {"", "null", 0, 0},
      {"True", "true", 0, 0},
      {"nul", "null", 0, 0},
      {"trUe", "true", 0, 0},
      {"null", nullptr, 0, 0},
  };
  GuardedText guard;
  ASSERT_TRUE(guard.ok());
  for (const LiteralCase &c : cases) {
    SCOPED_TRACE(c.text + " / " + (c.word ? c.word : "(null)"));
    const uint8_t *text = guard.place(c.text); // the last byte touches the guard
    uint64_t pos = 0;
    EXPECT_EQ(tdr_json_literal(text, c.text.size(), &pos, c.word), c.result);
    EXPECT_EQ(pos, c.pos);
  }
}

TEST(JsonLiteral, StartsInsideBuffer) {
  const std::string text = "[1,false]";
  uint64_t pos = 3;
  EXPECT_EQ(tdr_json_literal(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &pos,
                             "false"),
            1);
  EXPECT_EQ(pos, 8u);
  pos = 9; // at len
  EXPECT_EQ(tdr_json_literal(reinterpret_cast<const uint8_t *>(text.data()), text.size(), &pos,
                             "false"),
            0);
  EXPECT_EQ(pos, 9u);
}

} // namespace
