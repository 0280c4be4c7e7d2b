// The JSON token walker: token sequences, where and why a walk stops, depth
// limits, key rules, and reading nothing past the buffer.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/json_walk.h"

namespace {

struct Options {
  int string_keys_only = 0;
  int max_depth = 1000;
};

struct Walk {
  int rc = -1;        // the last result: 1 complete, 2 stopped
  std::string tokens; // token texts, space separated
  uint64_t pos = 0;   // walker.pos when it returned
  uint64_t end = 0;   // walker.end
  int tab_seen = 0;
  std::vector<tdr_json_token> list;
};

tdr_json_walker start_walker(const uint8_t *text, uint64_t len, uint64_t open,
                             const Options &o) {
  tdr_json_walker w;
  std::memset(&w, 0xAB, sizeof w); // the set-up writes every field the walk uses
  tdr_json_walk_begin(&w, text, len, open, o.max_depth);
  w.string_keys_only = o.string_keys_only;
  return w;
}

// Walks from the first '[' or '{' of `text` to the end of the walk.
Walk walk_buffer(const uint8_t *text, uint64_t len, const Options &o = {}) {
  uint64_t open = 0;
  while (text[open] != '[' && text[open] != '{') open++;
  tdr_json_walker w = start_walker(text, len, open, o);
  Walk r;
  for (uint64_t calls = 0;; calls++) {
    if (calls > len + 2) {
      ADD_FAILURE() << "walk does not terminate";
      break;
    }
    tdr_json_token t;
    std::memset(&t, 0, sizeof t);
    r.rc = tdr_json_walk_next(&w, &t);
    if (r.rc == 2) break;
    EXPECT_LT(t.start, t.end);
    EXPECT_LE(t.end, len);
    if (!r.list.empty()) {
      EXPECT_GE(t.start, r.list.back().end);
    }
    r.list.push_back(t);
    if (!r.tokens.empty()) r.tokens += ' ';
    r.tokens.append((const char *)text + t.start, t.end - t.start);
    if (r.rc == 1) break;
  }
  r.pos = w.pos;
  r.end = w.end;
  r.tab_seen = w.tab_seen;
  if (r.rc == 1) {
    tdr_json_token t;
    EXPECT_EQ(tdr_json_walk_next(&w, &t), 2) << "a finished walk stays done";
  }
  return r;
}

Walk walk(const std::string &s, const Options &o = {}) {
  return walk_buffer((const uint8_t *)s.data(), s.size(), o);
}

// Places a buffer so that its last byte is the last readable byte before an
// inaccessible page: any read past the end faults in every build.
class GuardedBuffer {
public:
  GuardedBuffer() {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    base_ = (uint8_t *)mmap(nullptr, page_ * 4, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base_ + page_ * 3, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, page_ * 4); }
  const uint8_t *place(const std::string &s, size_t n) {
    uint8_t *p = base_ + page_ * 3 - n;
    std::memcpy(p, s.data(), n);
    return p;
  }

private:
  size_t page_;
  uint8_t *base_;
};

// ---------------------------------------------------------------------------

TEST(JsonWalk, TokenSequences) {
  struct Case {
    std::string text, tokens;
  } cases[] = {
      {"[]", "]"},
      {"{}", "}"},
      {"[[]]", "[ ] ]"},
      {"[1,[2,{}]]", "1 [ 2 { } ] ]"},
      {R"({"a":[1,{"b":null}],"c":"d"})", R"("a" [ 1 { "b" null } ] "c" "d" })"},
      {"[true,false,null,-0,1.5e3,\"x\\n\"]", "true false null -0 1.5e3 \"x\\n\" ]"},
      {"[ 1 ,\r\n 2\n]", "1 2 ]"},
      {"{ \"k\" : { } , \"l\":[ ] }", "\"k\" { } \"l\" [ ] }"},
      {"[[[[[]]]]]", "[ [ [ [ ] ] ] ] ]"},
      {"[\"\"]", "\"\" ]"},
      {"{\"a\":\"b\",\"a\":\"c\"}", "\"a\" \"b\" \"a\" \"c\" }"},
      // The walk ends at the outermost closer and reads nothing after it.
      {"[1]xyz", "1 ]"},
      // Callers may start inside a larger text.
      {"x: [1, 2] # c", "1 2 ]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Walk r = walk(c.text);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(r.end, r.list.back().start);
    EXPECT_EQ(r.pos, r.end + 1);
  }
  // "key: [a]" is not JSON, so the walk from its '[' stops at 'a'.
  Walk r = walk("key: [a] [1, 2]");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.pos, 6u);
}

TEST(JsonWalk, TokenFields) {
  const std::string text = R"([7,-12,2.5,1e2,9223372036854775808,"ab","a\"b",true,[],{}])";
  Walk r = walk(text);
  ASSERT_EQ(r.rc, 1);
  ASSERT_EQ(r.list.size(), 13u);
  const tdr_json_token *t = r.list.data();
  EXPECT_EQ(t[0].kind, '#');
  EXPECT_EQ(t[0].number_kind, 0);
  EXPECT_EQ(t[0].is_float, 0);
  EXPECT_EQ(t[0].ival, 7);
  EXPECT_EQ(t[0].start, 1u);
  EXPECT_EQ(t[0].end, 2u);
  EXPECT_EQ(t[1].ival, -12);
  EXPECT_EQ(t[2].number_kind, 1);
  EXPECT_EQ(t[2].is_float, 1);
  EXPECT_EQ(t[2].fval, 2.5);
  EXPECT_EQ(t[3].number_kind, 1);
  EXPECT_EQ(t[3].fval, 100.0);
  EXPECT_EQ(t[4].number_kind, 2);
  EXPECT_EQ(t[4].is_float, 0);
  EXPECT_EQ(t[4].fval, 9223372036854775808.0);
  EXPECT_EQ(t[5].kind, '"');
  EXPECT_EQ(t[5].has_escape, 0);
  EXPECT_EQ(text.substr(t[5].start, t[5].end - t[5].start), "\"ab\"");
  EXPECT_EQ(t[6].kind, '"');
  EXPECT_EQ(t[6].has_escape, 1);
  EXPECT_EQ(t[7].kind, 'a');
  EXPECT_EQ(t[7].end - t[7].start, 4u);
  EXPECT_EQ(t[8].kind, '[');
  EXPECT_EQ(t[9].kind, ']');
  EXPECT_EQ(t[10].kind, '{');
  EXPECT_EQ(t[11].kind, '}');
  EXPECT_EQ(t[12].kind, ']');
  for (size_t i = 7; i < 13; i++) EXPECT_EQ(t[i].has_escape, 0) << i;
}

// Every way a walk stops, with the offset it stops at. Tokens before the
// stop are yielded normally.
TEST(JsonWalk, Stops) {
  struct Case {
    std::string text;
    uint64_t pos;
    std::string tokens; // yielded before the stop
  } cases[] = {
      // Structure.
      {"[1,]", 3, "1"},
      {"[,1]", 1, ""},
      {"[1 2]", 3, "1"},
      {"[1:2]", 2, "1"},
      {"[1,,2]", 3, "1"},
      {"{\"a\" 1}", 5, "\"a\""},
      {"{\"a\":}", 5, "\"a\""},
      {"{\"a\"::1}", 5, "\"a\""},
      {"{\"a\":1,}", 7, "\"a\" 1"},
      {"{\"a\":1 \"b\":2}", 7, "\"a\" 1"},
      {"{\"a\",1}", 4, "\"a\""},
      {"{,}", 1, ""},
      {"{:1}", 1, ""},
      {"[}", 1, ""},
      {"{]", 1, ""},
      {"[[1}]", 3, "[ 1"},
      {"{\"a\":[}", 6, "\"a\" ["},
      // Bytes that start no token.
      {"[x]", 1, ""},
      {"['a']", 1, ""},
      {"[+1]", 1, ""},
      {"[.5]", 1, ""},
      {"[\x01]", 1, ""},
      {"[\"a\"\x01]", 4, "\"a\""},
      {"[1,\v2]", 3, "1"},
      // Scalars their recognisers reject: the walk stays at their start.
      {"[01]", 1, ""},
      {"[1.]", 1, ""},
      {"[-]", 1, ""},
      {"[1#]", 1, ""},
      {"[tru]", 1, ""},
      {"[true1]", 1, ""},
      {"[nul", 1, ""},
      {"[\"abc", 1, ""},
      {"[\"a\tb\"]", 1, ""},
      {"[\"\\x41\"]", 1, ""},
      {"[\"\\ud83d\"]", 1, ""},
      {"[1,\"a]", 3, "1"},
      // The end of the buffer.
      {"[", 1, ""},
      {"[1", 2, "1"},
      {"[1,", 3, "1"},
      {"[1, ", 4, "1"},
      {"{\"a\"", 4, "\"a\""},
      {"{\"a\":", 5, "\"a\""},
      {"[[]", 3, "[ ]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    Walk r = walk(c.text);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.pos, c.pos);
    EXPECT_EQ(r.tokens, c.tokens);
    EXPECT_EQ(r.tab_seen, 0);
  }
}

TEST(JsonWalk, TabStopsTheWalkAndIsReported) {
  for (std::string text : {"[1,\t2]", "[\t1]", "{\"a\":\t1}", "[1\t]"}) {
    SCOPED_TRACE(testing::PrintToString(text));
    Walk r = walk(text);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.tab_seen, 1);
    EXPECT_EQ(text[r.pos], '\t');
  }
}

TEST(JsonWalk, NonStringKeys) {
  Options loose, strict;
  strict.string_keys_only = 1;
  // A number, literal or container as the first key: allowed only when
  // non-string keys are.
  Walk r = walk("{1: 2}", loose);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.tokens, "1 2 }");
  r = walk("{null: true}", loose);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.tokens, "null true }");
  r = walk("{1: 2}", strict);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.pos, 1u);
  EXPECT_EQ(r.tokens, "");
  // A non-string later key stops the walk in either setting.
  for (const Options &o : {loose, strict}) {
    r = walk("{\"a\": 1, 2: 3}", o);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.pos, 9u);
    EXPECT_EQ(r.tokens, "\"a\" 1");
  }
  // A container key: refused at once with string_keys_only; otherwise it is
  // walked, and the ':' after it stops the walk.
  r = walk("{[1]: 2}", strict);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.pos, 1u);
  r = walk("{[1]: 2}", loose);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.tokens, "[ 1 ]");
  EXPECT_EQ(r.pos, 4u);
  r = walk("{\"a\": 1, {}: 2}", loose);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.tokens, "\"a\" 1 { }");
  r = walk("{\"a\": 1, {}: 2}", strict);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.tokens, "\"a\" 1");
  // Containers as values are fine in both settings.
  r = walk("{\"a\": {\"b\": [{}]}}", strict);
  EXPECT_EQ(r.rc, 1);
}

TEST(JsonWalk, ColonThatContinuesAPlainKeyStops) {
  // YAML reads `{1:2}` as the single plain scalar "1:2", so a non-string key
  // whose colon is glued to a plain-scalar byte is not JSON-shaped. A colon
  // followed by a separator or an indicator is the value indicator.
  Options loose;
  struct Case {
    const char *text;
    int rc;
  } cases[] = {
      {"{1:2}", 2},
      {"{true:x}", 2},
      {"{1 :2}", 2},
      {"{1:\"x\"}", 2},
      {"{1: 2}", 1},
      {"{1:[2]}", 1},
      {"{1:{}}", 1},
      {"{null:,}", 2},
      {"{\"a\":1}", 1},
      {"{\"a\":b}", 2},
      // A container as a key stops the walk whatever follows it.
      {"{{}}", 2},
      {"{[a]}", 2},
      {"{{}: 1}", 2},
      {"[{}]", 1},
      {"{\"a\": {}}", 1},
  };
  for (const Case &c : cases) {
    Walk r = walk(c.text, loose);
    EXPECT_EQ(r.rc, c.rc) << c.text;
  }
}

TEST(JsonWalk, LongKeys) {
  auto key_walk = [](size_t content, bool second) {
    std::string k = "\"" + std::string(content, 'k') + "\"";
    return walk(second ? "{\"a\": 1, " + k + ": 1}" : "{" + k + ": 1}");
  };
  // Object keys have no length limit.
  for (bool second : {false, true}) {
    Walk r = key_walk(1023, second); // 1025 bytes with the quotes
    EXPECT_EQ(r.rc, 1);
    r = key_walk(5000, second);
    EXPECT_EQ(r.rc, 1);
  }
  // Long values and long strings in sequences pass too.
  Walk r = walk("{\"a\": \"" + std::string(3000, 'v') + "\"}");
  EXPECT_EQ(r.rc, 1);
  r = walk("[\"" + std::string(3000, 'v') + "\"]");
  EXPECT_EQ(r.rc, 1);
}

TEST(JsonWalk, DepthLimits) {
  auto nest = [](int n, char open, const char *inner) {
    std::string s;
    for (int i = 0; i < n; i++) {
      s += open;
      if (open == '{' && i + 1 < n) s += "\"k\":";
    }
    s += inner;
    for (int i = 0; i < n; i++) s += open == '[' ? ']' : '}';
    return s;
  };
  // max_depth counts the container the caller opened.
  Options o;
  o.max_depth = 3;
  EXPECT_EQ(walk(nest(3, '[', ""), o).rc, 1);
  Walk r = walk(nest(4, '[', ""), o);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.pos, 3u);
  EXPECT_EQ(walk(nest(3, '{', ""), o).rc, 1);
  EXPECT_EQ(walk(nest(4, '{', ""), o).rc, 2);
  o.max_depth = 1;
  EXPECT_EQ(walk("[1]", o).rc, 1);
  EXPECT_EQ(walk("[[]]", o).rc, 2);
  o.max_depth = 0;
  EXPECT_EQ(walk("[]", o).rc, 1); // no opener is ever attempted
  EXPECT_EQ(walk("[[]]", o).rc, 2);
  // The level arrays hold 256 levels whatever max_depth says.
  o.max_depth = 1000;
  EXPECT_EQ(walk(nest(256, '[', "1"), o).rc, 1);
  r = walk(nest(257, '[', "1"), o);
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.pos, 256u);
  EXPECT_EQ(walk(nest(256, '{', ""), o).rc, 1);
  EXPECT_EQ(walk(nest(257, '{', ""), o).rc, 2);
}

TEST(JsonWalk, MisusedRecordIsRefused) {
  const std::string s = "[1]";
  tdr_json_walker w = start_walker((const uint8_t *)s.data(), s.size(), 0, {});
  tdr_json_token t;
  w.depth = 0;
  EXPECT_EQ(tdr_json_walk_next(&w, &t), 2);
  w.depth = 257;
  EXPECT_EQ(tdr_json_walk_next(&w, &t), 2);
}

// Every proper prefix of a valid text stops with 2 (the outermost closer is
// its last byte), reading nothing past the prefix: each one sits right
// before an inaccessible page.
TEST(JsonWalk, TruncationAtEveryByte) {
  const std::string text =
      "{\"name\": \"x\\u00e9\\ud83d\\ude00\", \"n\": [0, -1, 12345678901234567, "
      "1.25e-3, 99999999999999999999], \"t\": true, \"f\": false, \"z\": null,"
      "\r\n \"o\": {\"e\": {}, \"a\": [[], [\"\"]]}}";
  ASSERT_EQ(walk(text).rc, 1);
  GuardedBuffer guard;
  for (Options o : {Options{0, 1000}, Options{1, 1000}}) {
    for (size_t n = 1; n <= text.size(); n++) {
      const uint8_t *p = guard.place(text, n);
      Walk r = walk_buffer(p, n, o);
      EXPECT_EQ(r.rc, n == text.size() ? 1 : 2) << n;
      EXPECT_LE(r.pos, n);
    }
  }
}

// Random edits of valid texts: whatever the bytes, a walk ends with 1 or 2,
// its tokens lie inside the buffer in order, and brackets balance when it
// completes. Nothing is read past the buffer (guard page).
TEST(JsonWalk, RandomEditsStayInBounds) {
  const char *env = std::getenv("TDR_FUZZ_ROUNDS");
  const int rounds = env ? std::atoi(env) : 20000;
  const std::string seeds[] = {
      "[1, [2, {\"a\": null}], \"s\\n\", -0.5e+3, true]",
      "{\"k\": {\"l\": [false, {}]}, \"m\": \"\\ud83d\\ude00\"}",
      "[[[[[[[[[[]]]]]]]]]]",
  };
  const char alphabet[] = "[]{},:\"\\ \t\r\n0123456789-+.eEtrufalsn\x01\x7f\xc3";
  std::mt19937 rng(7);
  GuardedBuffer guard;
  for (int i = 0; i < rounds; i++) {
    std::string s = seeds[rng() % 3];
    for (int e = 1 + rng() % 4; e > 0; e--) {
      size_t at = rng() % s.size();
      char c = alphabet[rng() % (sizeof alphabet - 1)];
      switch (rng() % 3) {
      case 0: s[at] = c; break;
      case 1: s.insert(s.begin() + at, c); break;
      default:
        if (s.size() > 1) s.erase(at, 1);
        break;
      }
    }
    size_t open = s.find_first_of("[{");
    if (open == std::string::npos) continue;
    size_t n = open + 1 + rng() % (s.size() - open);
    Options o;
    o.string_keys_only = rng() & 1;
    o.max_depth = 1 + rng() % 12;
    Walk r = walk_buffer(guard.place(s, n), n, o);
    ASSERT_TRUE(r.rc == 1 || r.rc == 2) << s;
    ASSERT_LE(r.pos, n);
    if (r.rc == 1) {
      int depth = 1;
      for (const tdr_json_token &t : r.list) {
        if (t.kind == '[' || t.kind == '{') depth++;
        if (t.kind == ']' || t.kind == '}') depth--;
      }
      ASSERT_EQ(depth, 0) << s;
    }
  }
}

} // namespace
