// The fast block scanner against the engine: on every text the scanner
// accepts, its tape is the engine's tape word for word (the engine running
// into the tape sink), with the same bookkeeping; where it gives up, the
// default parse still answers as the engine does.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "scalar/schema.h"
#include "engine/engine.h"
#include "frame/alloc.h"
#include "tandrel.h"
#include "ytape/ytape.h"
#include "ytape/ytape_scan.h"

namespace fs = std::filesystem;

namespace {

// A tape's words with every out-of-line string replaced by its bytes (the
// address word would differ between two pools).
struct taped {
  // True when the run returned 0. When it is false the other fields keep their defaults, since
  // keep() runs only after a successful run.
  bool ok = false;
  std::vector<uint64_t> words;
  // Bytes of the non-empty out-of-line strings, in tape order; entry n belongs to the nth such
  // header in words.
  std::vector<std::string> texts;
  // Figures the build uses to pre-size the store. Two tapes can agree in every word and still
  // differ here, so check() compares them separately.
  uint64_t nodes = 0, arena = 0;
  int32_t docs = 0, depth = 0;
};

// Copies a tape into a form that outlives it. It must run while the tape and whatever holds its
// out-of-line strings are still alive, because it follows the raw addresses stored in the words.
void keep(taped *r, const tdr_ytape *t) {
  // The walk goes word by word without decoding records, so it relies on the top byte alone to
  // tell a string header from other words.
  for (uint32_t i = 0; i < t->count; i++) {
    const uint64_t w = t->words[i];
    r->words.push_back(w);
    // A top byte of 0xff marks an out-of-line string, the low 56 bits are its length and the next
    // word is its address. For 0xff00000000000003 followed by an address, three bytes go to texts
    // and the words become the header and 0. An empty string has length 0, fails this test, and
    // both its words are kept as they are.
    if ((w >> 56) == 0xff && (w & 0x00ffffffffffffffu) && i + 1 < t->count) {
      const char *p = reinterpret_cast<const char *>(static_cast<uintptr_t>(t->words[i + 1]));
      r->texts.emplace_back(p, w & 0x00ffffffffffffffu);
      r->words.push_back(0);
      // Steps over the address, which must not be tested as a header itself.
      i++;
    }
  }
  r->nodes = t->nodes;
  r->arena = t->arena_bytes;
  r->docs = t->doc_count;
  r->depth = t->depth;
}

taped by_scanner(const std::string &text, bool compat, uint32_t max_depth = 0) {
  taped r;
  tdr_ytape *t = yt_tape_create(&tdr_sys_allocator);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
  yt_tape_reset(t, p, text.size(), yt_initial_words(text.size()));
  r.ok = yt_f_run(t, compat ? &tdr_schema_compat11 : &tdr_schema_core12, max_depth, nullptr,
                  compat ? 1 : 0) == 0;
  if (r.ok) keep(&r, t);
  yt_tape_free(t);
  return r;
}

// Produces the reference tape: the engine writes through the tape sink, under the same schema that
// by_scanner() picks for this compat value.
taped by_engine(const std::string &text, bool compat) {
  taped r;
  tdr_ytape *t = yt_tape_create(&tdr_sys_allocator);
  const uint8_t *p = reinterpret_cast<const uint8_t *>(text.data());
  yt_tape_reset(t, p, text.size(), yt_initial_words(text.size()));
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  tdr_engine_set_prenormalized(e, 1);
  tdr_engine_set_schema(e, compat ? &tdr_schema_compat11 : &tdr_schema_core12);
  tdr_engine_set_compat(e, compat);
  tdr_sink sink;
  yt_sink_init(&sink, t);
  r.ok = engine_run_impl(e, p, text.size(), &sink, 1, 1) == 0;
  // Copy before the engine is destroyed: folded or unescaped strings lie in its pool, and their
  // address words would dangle afterwards.
  if (r.ok) keep(&r, t);
  tdr_engine_destroy(e);
  yt_tape_free(t);
  return r;
}

// "" when the scanner gave up or wrote the engine's tape; else what differs.
// Counts acceptances in *accepted.
std::string check(const std::string &text, bool compat, int *accepted = nullptr) {
  // The scanner goes first and the engine runs only for texts it took. Giving up also yields "",
  // so a caller that needs proof of acceptance has to look at ok or at the counter.
  const taped s = by_scanner(text, compat);
  if (!s.ok) return "";
  // Counted before the comparison, so a text that is accepted but then differs is included.
  if (accepted) ++*accepted;
  const taped e = by_engine(text, compat);
  if (!e.ok) return "the scanner accepted a text the engine rejects";
  // Words are compared before texts. The headers hold the lengths, so once the words match, a
  // difference in texts can only be in the bytes.
  if (s.words != e.words) {
    size_t i = 0;
    while (i < s.words.size() && i < e.words.size() && s.words[i] == e.words[i]) i++;
    // The message needs at most about 125 characters, even with three 20-digit numbers and two
    // 16-digit words. When one tape is a prefix of the other, i equals the shorter length and the
    // missing word prints as 0.
    char b[160];
    std::snprintf(b, sizeof b, "tapes differ at word %zu of %zu/%zu (%016llx vs %016llx)", i,
                  s.words.size(), e.words.size(),
                  i < s.words.size() ? static_cast<unsigned long long>(s.words[i]) : 0ull,
                  i < e.words.size() ? static_cast<unsigned long long>(e.words[i]) : 0ull);
    return b;
  }
  if (s.texts != e.texts) return "texts of block scalars differ";
  if (s.nodes != e.nodes || s.arena != e.arena || s.docs != e.docs || s.depth != e.depth)
    return "bookkeeping differs";
  return "";
}

std::string slurp(const fs::path &p) {
  // Binary mode keeps CR LF line ends as they are on disk; the scanner has to see them.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> yaml_files(const fs::path &root) {
  std::vector<fs::path> out;
  // A missing directory gives an empty list, because the iterator would throw on it.
  if (!fs::exists(root)) return out;
  for (auto &d : fs::recursive_directory_iterator(root)) {
    const auto ext = d.path().extension();
    if (d.is_regular_file() && (ext == ".yaml" || ext == ".yml")) out.push_back(d.path());
  }
  // Directory order is unspecified; sorting keeps the order of the checks stable between runs.
  std::sort(out.begin(), out.end());
  return out;
}

// A random block document in the scanner's subset and just outside it:
// nested mappings and sequences, plain and quoted values, comments, blank
// lines, CR LF ends, and now and then a construct the scanner must refuse.
std::string generate(std::mt19937 &rng) {
  static const char *const words[] = {
      "a", "b c", "1", "-2", "0x1F", "true", "null", "~", "3.5", "x:y", "http://h/p", "-x",
      "?q", ":z", "é", "yes", "012", "a#b", "[a, 'b']", "{k: v}", "[]", "[x, [y, z]]", "&an v",
      "*an", "&an", "*no", "[\"x\", 1]", "{\"y\": [2]}", "*r", "&s t", "!t u", "|", ">", "- n",
      "k: v", "%p", "@at",
      // Flow collections over lines (at indentations the generator does
      // not line up: some lines stand left of their parent), explicit keys
      // and non-specific tags.
      "[ # c\n   'p',\n  q, ]", "{\n  \"k\": [1,\n 2],\n }", "[\n\"x\"\n]", "! 'n t'",
      "! \"d\"", "! u", "x\n? k\n: v", "x\n  ? k\n  : j: w"};
  static const char *const keys[] = {"k",   "key", "a b", "1",   "true",
                                     "<<",  "k-2", "é",   "'q'", "\"d: q\"",
                                     "n_1", "-k",  "? k", "k#",  "'q''s'"};
  const size_t nw = sizeof words / sizeof *words, nk = sizeof keys / sizeof *keys;
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const bool crlf = rng() % 8 == 0;
  const char *eol = crlf ? "\r\n" : "\n";
  std::string out;
  std::vector<int> stack{0}; // indents of open levels
  int lines = 3 + static_cast<int>(rng() % 25);
  bool want_value = false;
  for (int i = 0; i < lines; i++) {
    int indent = stack.back();
    if (want_value && rng() % 3)
      indent += 2;
    else if (stack.size() > 1 && rng() % 4 == 0) {
      stack.pop_back();
      indent = stack.back();
    }
    if (indent > stack.back()) stack.push_back(indent);
    std::string line(static_cast<size_t>(indent), ' ');
    const unsigned r = rng() % 20;
    want_value = false;
    if (r < 3) {
      line += "- ";
      if (rng() % 4 == 0) {
        line += keys[pick(9)];
        line += ": ";
        want_value = rng() % 3 == 0;
        if (want_value)
          line.resize(line.size() - 1);
        else
          line += words[pick(8)];
        if (want_value) stack.push_back(indent + 2); // the entry's mapping
      } else if (rng() % 5 == 0) {
        line += "- "; // a sequence as the entry
        line += words[pick(8)];
      } else {
        line += words[pick(rng() % 3 ? 8 : nw)];
      }
    } else if (r < 4) {
      line = rng() % 2 ? "" : line + (rng() % 2 ? "  # note" : "# note");
    } else {
      line += keys[pick(rng() % 4 ? 9 : nk)];
      line += ':';
      const unsigned v = rng() % 10;
      if (v < 3)
        want_value = true;
      else if (v < 4) {
        if (rng() % 3) {
          line += " 'q u'";
        } else {
          static const char *const heads[] = {" |", " |-", " |+", " >", " >-", " >+", " |2"};
          line += heads[pick(7)];
          out += line + eol;
          line.clear();
          const int body = 1 + static_cast<int>(rng() % 5);
          for (int b = 0; b < body; b++) {
            const unsigned k = rng() % 6;
            if (k == 0)
              out += eol;
            else
              out += std::string(static_cast<size_t>(indent + 2 + (k == 1 ? 1 : 0)), ' ') +
                     (k == 2 ? "# x" : "t w") + eol;
          }
          continue;
        }
      } else if (v < 5)
        line += rng() % 2 ? " \"d q\"" : " \"e\\\"s\\u00e9\\tq\\\\\"";
      else {
        line += ' ';
        line += words[pick(rng() % 3 ? 12 : nw)];
      }
      if (rng() % 7 == 0) line += " # c";
      if (!want_value && rng() % 6 == 0) {
        // A continuation line, maybe after empty lines.
        out += line + eol;
        if (rng() % 2) out += eol;
        line = std::string(static_cast<size_t>(indent + 1 + rng() % 3), ' ') +
               words[pick(rng() % 2 ? 8 : nw)];
      }
    }
    out += line + eol;
  }
  if (rng() % 10 == 0) out.pop_back(); // no final line break
  return out;
}

TEST(BlockScanner, TableOfShapes) {
  struct row {
    const char *text;
    bool accepted;
  };
  const row rows[] = {
      {"a: 1\n", true},
      {"a: 1\nb: two\n", true},
      {"a:\n  b: 1\n", true},
      {"a:\n- 1\n- 2\nb: x\n", true},
      {"a:\n  - 1\n  - 2\n", true},
      {"a: b\nc:\n  d: 1\ne: f\n", true},
      {"a:\nb:\nc: 1\n", true},
      {"a: 1 # c\nb:\n- x # c\n", true},
      {"1: \"q\"\n2: 'r'\n", true},
      {"n:\n  c: 1\nk:\n  j:\n    b: 1\n", true},
      {"a: x:y\nb: http://h/p#f\nc: -1\nd: ?q\n", true},
      {"a: 1\r\nb:\r\n  c: 2\r\n", true},
      {"  a: 1\n  b: 2\n", true},
      {"a:\n\n  # c\n\n  b: 1\n", true},
      {"a: ''\nb: \"\"\n", true},
      {"---\na: 1\n", true},
      {"--- # first\na: 1\n", true},
      {"a:\n- k: v\n  j: w\n- k:\n- \"q\": 1\n- k: \"z\"\n  j:\n    - 1\n", true},
      {"'200': x\n\"q\": y\n'a':\n  b: 1\n", true},
      {"a:\n- \"x\"\n- 'y'\n", true},
      {"a: [1, 2, {\"b\": null}]\nc: {\"d\": [true]}\npadding: to be long enough\n", true},
      // Outside the subset: the engine reads these.
      {"", false},
      {"# only a comment\n", false},
      {"---\na: 1\n---\nb: 2\n", false},
      {"a: 1\n---\n", false},
      {"--- a: 1\n", false},
      {"a: [1, 2]\n", true},
      {"a: ['x', \"y\", z, 1:2]\nb: [ ]\nc: {k: v, \"q\": 1}\nd: [a, [b]]\n", true},
      {"a:\n- [a, b]\n- {}\n- - x\n  - y\n- - - z\n", true},
      {"a: [a, ]\n", true},
      {"a: [a: b]\n", false},
      {"a: {a}\n", false},
      {"a: [&x a]\n", false},
      {"a: [a, b] # c\n", true},
      {"a: {a: [b]}\n", true},
      {"a: [a\n", false},
      {"a: [x, y]\nb: a long enough padding line\n", true},
      {"a: [1, 2]: 3\nb: a long enough padding line\n", false},
      {"a: [1,\n  2]\nb: a long enough padding line\n", true},
      // Flow collections over several lines, with comments between tokens.
      {"h:\n  t: [\n      \"C\",\n      # note\n      \"x y\",\n    ]\n  i: 1\n", true},
      {"h:\n  t: [ # c\n\n    'a', [b, c], # d\n    {e: f}\n   ]\nj: 2\n", true},
      {"k: {\n  a: 1, # c\n  b: [x,\n    y],\n }\nz: a long enough padding line\n", true},
      {"k: [\n  \"a\",\n  \"b\"\n ]\nz: a long enough padding line\n", true},
      {"k: [\n  \"a\",\n  \"b\"\n]\nz: a long enough padding line\n", false},
      {"k: [\r\n  \"a\", # c\r\n  \"b\"\r\n  ]\r\n", true},
      {"k: [a, ]\nj: {b: c, }\n", true},
      // Forms of them that stay with the engine: a line not right of the
      // block parent (an error unless flow lines are lenient), a plain
      // scalar at a line end, a key before a line break, a marker, no end.
      {"h:\n  t: [\n    \"x\",\n  ]\n", false},
      {"k: [\n\"x\"]\n", false},
      {"k: [a\n  ]\n", false},
      {"k: [\"a\" # c\n  , b]\n", true},
      {"k: {a\n  : b}\n", false},
      {"k: {a:\n  b}\n", false},
      {"k: [\n---\n  a]\n", false},
      {"k: [\n  a,\n", false},
      {"k: [\n  a,,\n  b]\n", false},
      {"k: [\n  \"a\",#c\n  b]\n", false},
      {"k: [\n  \"a\"] x\n", false},
      {"k:\n- [\n  a]\n", false},
      {"- k: v\n", true},
      {"- a\n- b\n", true},
      {"a: b\n  c\n", true},
      // Continuation lines that start with bytes a scalar may not start with.
      {"a: b\n  `c` d\n  \"e\" 'f'\n  @g [h] {i}, j\nk: l\n", true},
      {"a: b\n  -c -- d\n  *e &f !g |h >i %j\nk: l\n", true},
      {"- b\n  `c`\n  -d\n- e\n", true},
      {"a: b\n  - c\n", false},
      {"a: b\n  ? c\n", false},
      {"a: b\n  : c\n", false},
      {"a: b\n  -\n", false},
      // Block scalars as sequence entries.
      {"- |\n  a\n   b\n\n- >-\n  c\n  d\n- e\n", true},
      {"k:\n- |+\n  a\n\n- x\n", true},
      {"k:\n  - |\n    a\n  - - >\n      b\n    - c\nz: 1\n", true},
      {"- |\n a\n- |\n\n  b\n", true},
      {"- |\n-\n", false},
      // Quoted scalars over several lines.
      {"a: 'x y\n  z  \n\n   w'\nb: \"p\n  q\"  # c\n- - 1\n", false},
      {"a: 'x y\n  z  \n\n   w'\nb: \"p\n  q\"  # c\n", true},
      {"a: 'it''s\n  it''s'\nb: \"\n  x \"\n", true},
      {"- 'a\n  b'\n- \"c\n\n\n  d\"\n- e\n", true},
      {"k:\n  - 'a\n    b'\n  - x: 'c\n      d'\n    y: 1\n", true},
      {"a: \"x\\\n  y\"\nb: \"p \\\" \\t\n  q\\n  r\\ \n\n  \\\"s\"\n", true},
      {"a: \"x\\\n\"\n", false},
      {"a: \"x\n  y\\:\"\n", false},     // an unknown escape: the engine's error
      {"a: \"x \\u00\n  e9\"\n", false}, // an escape cut by the line end
      // Plain values over several lines after a quoted key or as the first
      // value of an entry's mapping.
      {"- message: a b\n    c d\n\n    e\n  rule: x\n- k: y\n", true},
      {"\"q\": a\n  b\n'r': c\n", true},
      // A flow collection on the line after its key.
      {"a:\n  [\"x\"]\nb:\n  c:\n    {d: 1, e: [f]}\n  g: 1\n", true},
      {"a:\n  [x]\n  [y]\n", false},
      {"a:\n  [x\n  ]\n", false},
      {"a: &q\n  [x]\n", false},
      // Anchored quoted values.
      {"a: &x \"q r\"\nb: *x\n'c': &y 'it''s' # c\nd: [*y]\n", true},
      {"a: &x \"q\n  r\"\n", false},
      // Aliases in flow collections.
      {"a: &x\n  b: 1\nc: &y 2\nd: [*x, *y]\ne: {f: *y, g: [*x]}\nh: [ *x ]\n", true},
      {"a: &x 1\nd: [*x: 1]\n", false},
      {"a: &x 1\nd: [*z]\n", false},
      {"a: &x 1\nd: {*x: 1}\n", false},
      // Flow collections inside flow collections, on one line.
      {"- { role: x, tags: ['n', \"c\"] }\n- {a: {b: [1, {c: d}]}, e: []}\n- [{}, [x], {y: z}]\n",
       true},
      {"k: {a: [1, 2], b: {c: 3}}\nj: [[1], {x: y}]\n", true},
      {"a: 'x\ny'\n", false},
      {"a: 'x\n  y' z\n", false},
      {"a: 'x\n  y\n", false},
      {"a: 'x\n---\n  y'\n", false},
      {"a: b\n  c # x\n  d\n", false},
      {"a: b # x\n  c\n", false},
      {"a: b\n\n  c\n   d\n- e\n", false},
      {"a:\n- b\n  c\n\n\n  d\nk: x\n  - y\n", false},
      {"a:\n- b\n  c\n\n\n  d\nk: x\n  y\n", true},
      {"a: b\n  c: d\n", false},
      {"a: 1\n  # deeper comment\nb: 2\n", true},
      {"a: 1\n  # deeper comment\n  b\n", false},
      {"a: b: c\n", false},
      {"a:\n", true},
      {"a: &x 1\nb: *x\nc: &y\n  d: 1\n  e: 2\nf: &z\n- p\n- q\ng: *y\nh: &x 2\ni: *x\n",
       true},
      {"a: &x\n  - &y 1\n", false},
      {"a: &x\nb: 1\n", false},
      {"a: &x, 1\n", false},
      {"a: &x 1\nb: *x y\n", false},
      {"- &x a\n- *x\n", false},
      {"a: &x \"q\"\n", true},
      {"a: &x\n  \"k\": 1\nb: &y\n- \"s\"\n- t\nc: &z\n  - k: v\n", true},
      {"a: *x\n", false},
      {"a: !t 1\n", false},
      // The non-specific tag on a quoted value of one line.
      {"a: ! 'x: y'\nb: !  \"q\" # c\nc:\n  d: ! 'it''s'\n", true},
      {"a: ! x\n", false},
      {"a: ! 'x\n  y'\n", false},
      {"a: !'x'\n", false},
      {"a: ! 'x' y\n", false},
      {"a: |\n  x\n", true},
      {"a: |\n  x\n\n   y\n  z\n\n\nb: >-\n  f\n  g\n\n  h\n   i\n  j\n", true},
      {"a: |+\n  x\n\n\nb: >\n  y\n", true},
      {"a: |-\n  x\n  # not a comment\nb: |\n  y", true},
      {"a:\n- k: |\n    x\n  j: 1\n", true},
      {"a: |2\n  x\n", false},
      {"a: |\n   \n  x\n", false},
      {"a: |\nb: 1\n", false},
      {"a: \"x\\ny\"\nb: \"\\\"q\\\" \\u00e9 \\x41 \\U0001F600 \\/ \\\\ \\t\"\n\"k\\n\": 1\n",
       true},
      {"a: \"\\ud83d\\ude00\"\n", false},
      {"a: \"\\q\"\n", false},
      {"a: \"\\x4\"\n", false},
      {"a: 'it''s'\n'k''s': 'v'\n", true},
      {"a: \"x\ny\"\n", false},
      {"a:\tb\n", false},
      {"a: 1\rb: 2\n", false},
      {"? a\n: b\n", false},
      // Explicit keys of one plain line, the value on the next line.
      {"m:\n  k: 1\n  ? a long key\n  : type: object\n    p:\n      q: 1\n  j: 2\n", true},
      {"m:\n  ? /a/{b}.json # c\n  : s:\n    - u: h\n    d: ''\n    x:\n      y: z\n", true},
      {"m: 1\n? 12\n: true\nn:\n  ? k\n  : v # c\n", true},
      {"m: 1\n? k\n: \"q\": 1\n  r: |\n    t\n", true},
      {"m:\n  ? k\n  : v\n  ? k2\n  : - x\n", false},
      {"m: 1\n? k\n\n: v\n", false},
      {"m: 1\n? k\n:\n  v\n", false},
      {"m: 1\n? k\n  : v\n", false},
      {"m: 1\n? k\n: v\n  w\n", false},
      {"m: 1\n? k: v\n: w\n", false},
      {"m: 1\n? 'k'\n: w\n", false},
      {"m: 1\n? k\nn: w\n", false},
      {"m: 1\n? k\n", false},
      {"m: 1\n? k\n ", false},
      {"m: 1\n? k\n: a:\n    b: 1\n  c: 2\nn: 3\n", true},
      {"m: 1\n? k\n: a:\n  - x\n  c: [y,\n    z]\n? j\n: w\n", true},
      {"m: 1\n? k\n: 'q'\n", false},
      {"m: 1\n? k\n: &a x\n", false},
      {"m: 1\n? k\n: a: &x\n    b: 1\n", true},
      {"m: 1\n? k\n   \n: v\n", false},
      {"m:\n- ? k\n  : v\n", false},
      {"a:\n- - x\n", true},
      {"a:\n-\n", false},
      {"  a: 1\nb: 2\n", false},
      {"a:\n    b: 1\n  c: 2\n", false},
      {"a:1\n", false},
      {"a: 1\n...\n", false},
      {"a: x\xe2\x80\xa8y\n", false},
      // Errors: the scanner gives up, the engine reports them.
      {"a: 1\n b: 2\n", false},
      {"a: 'x' y\n", false},
  };
  for (const row &r : rows) {
    const taped s = by_scanner(r.text, false);
    EXPECT_EQ(s.ok, r.accepted) << r.text;
    EXPECT_EQ(check(r.text, false), "") << r.text;
    EXPECT_EQ(check(r.text, true), "") << "(compat) " << r.text;
  }
  // The documented forms: a: 1 is 13 words.
  EXPECT_EQ(by_scanner("a: 1\n", false).words.size(), 13u);
}

// Continuation lines of plain scalars with a ':' or '#' at every offset
// around the scanner's eight-byte steps: a key-making colon or a comment
// ends what the scanner takes, other colons and hashes are text.
TEST(BlockScanner, PlainContinuationMarkers) {
  const char *const marks[] = {": y", ":y", ":", " #c", "#c", " # c: d", "a:b #"};
  int accepted = 0;
  for (const char *eol : {"\n", "\r\n"})
    for (const char *mark : marks)
      for (int pos = 0; pos < 20; pos++) {
        const std::string text = std::string("k: first") + eol + "  " + std::string(pos, 'x') +
                                 mark + eol + "  last line" + eol + "j: 2" + eol;
        SCOPED_TRACE(text);
        EXPECT_EQ(check(text, false, &accepted), "");
      }
  EXPECT_GT(accepted, 50); // the texts whose colons and hashes are text
}

// Quoted scalars over several lines with their quote, a doubled quote or an
// escape at every offset around the scanner's eight-byte steps, on the
// first line, a middle line and the closing one.
TEST(BlockScanner, QuotedLinesAtEveryOffset) {
  struct form {
    char quote;
    const char *inner; // a quote or escape that does not close
  };
  const form forms[] = {{'\'', "''"}, {'"', "\\\""}, {'"', "\\t"}, {'"', "\\u00e9"}};
  int accepted = 0;
  for (const char *eol : {"\n", "\r\n"})
    for (const form &f : forms)
      for (int pos = 0; pos < 20; pos++) {
        const std::string pad(pos, 'x'), q(1, f.quote);
        const std::string text = "k: " + q + pad + f.inner + " first" + eol + "  " + pad +
                                 f.inner + " middle " + eol + eol + "  " + pad + f.inner + q +
                                 " # c" + eol + "j: " + q + "one " + pad + q + eol;
        SCOPED_TRACE(text);
        EXPECT_EQ(check(text, false, &accepted), "");
      }
  EXPECT_GT(accepted, 100);
}

// Block scalars of many lines (more than the scanner keeps the bounds of
// while it finds the block's end): every style and chomping, LF and CR LF
// ends, empty and more-indented lines spread over the block.
TEST(BlockScanner, LongBlockScalars) {
  const char *const heads[] = {"|", "|-", "|+", ">", ">-", ">+"};
  for (const char *eol : {"\n", "\r\n"})
    for (const char *head : heads)
      for (int lines : {127, 128, 129, 300}) {
        std::string text = std::string("k: ") + head + eol;
        for (int i = 0; i < lines; i++) {
          if (i % 7 == 3)
            text += eol; // an empty line
          else if (i % 11 == 5)
            text += "    more indented " + std::to_string(i) + eol;
          else
            text += "  line " + std::to_string(i) + " of the text" + eol;
        }
        text += std::string(eol) + "next: 1" + eol;
        SCOPED_TRACE(text.substr(0, 12) + " lines " + std::to_string(lines));
        EXPECT_TRUE(by_scanner(text, false).ok);
        EXPECT_EQ(check(text, false), "");
      }
}

// Lines of a flow collection at or left of its block parent's column: the
// engine takes them only with lenient flow lines (which the compatibility
// schema brings), and the scanner follows it both ways.
TEST(BlockScanner, LenientFlowLines) {
  const char *const texts[] = {
      "h:\n  t: [\n    \"x\",\n  ]\n  i: 1\n",
      "k: [\n\"a\", # c\n\"b\"\n]\nz: a long enough padding line\n",
      "k: {\"a\": [1,\n2]}\nz: a long enough padding line\n",
  };
  for (const char *text : texts) {
    EXPECT_FALSE(by_scanner(text, false).ok) << text;
    EXPECT_TRUE(by_scanner(text, true).ok) << text;
    EXPECT_EQ(check(text, false), "") << text;
    EXPECT_EQ(check(text, true), "") << "(compat) " << text;
  }
}

// Brackets the scanner's own limit: 11 nested mappings must pass and 301 must not. Each level is
// indented by a single column.
TEST(BlockScanner, NestingLimits) {
  std::string deep;
  for (int i = 0; i < 300; i++) deep += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  deep += std::string(300, ' ') + "k: v\n";
  EXPECT_FALSE(by_scanner(deep, false).ok) << "more levels than the scanner keeps";
  std::string ten;
  for (int i = 0; i < 10; i++) ten += std::string(static_cast<size_t>(i), ' ') + "k:\n";
  ten += std::string(10, ' ') + "k: v\n";
  EXPECT_TRUE(by_scanner(ten, false).ok);
  EXPECT_EQ(check(ten, false), "");
  // A caller's limit below the document's depth leaves it to the engine,
  // which reports the depth.
  EXPECT_FALSE(by_scanner(ten, false, 5).ok);
  tandrel_parse_options o{};
  // Below the 11 levels of the text, so the full parse must fail instead of returning a document.
  o.max_depth = 5;
  int status = 0;
  EXPECT_EQ(tandrel_parse_ex(ten.data(), ten.size(), &o, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_DEPTH);
}

TEST(BlockScanner, SuiteCasesAndRealFiles) {
  const fs::path data(TANDREL_TESTDATA);
  if (!fs::exists(data)) GTEST_SKIP() << "no test data at " << data;
  std::vector<fs::path> files;
  for (auto &d : fs::recursive_directory_iterator(data / "yaml-test-suite"))
    if (d.is_regular_file() && d.path().filename() == "in.yaml") files.push_back(d.path());
  for (const auto &p : yaml_files(data / "bench" / "yaml")) files.push_back(p);
  int accepted = 0;
  for (const auto &p : files) {
    const std::string text = slurp(p);
    // Only this run feeds the counter, so the printed figure is texts taken under the core schema
    // and cannot exceed the number of files.
    EXPECT_EQ(check(text, false, &accepted), "") << p;
    EXPECT_EQ(check(text, true), "") << "(compat) " << p;
  }
  std::printf("the block scanner took %d of %zu texts\n", accepted, files.size());
}

TEST(BlockScanner, GeneratedDocuments) {
  // A fixed seed, so a failing document turns up again on the next run.
  std::mt19937 rng(20261218);
  int accepted = 0;
  const int n = 20000;
  for (int i = 0; i < n; i++) {
    const std::string text = generate(rng);
    // Odd documents use the compat schema and even ones the core schema; the counter covers both.
    const std::string d = check(text, i % 2 == 1, &accepted);
    if (!d.empty()) {
      ADD_FAILURE() << d << " on:\n" << text;
      // Stops at the first difference, so the log shows one document to study.
      break;
    }
  }
  std::printf("the block scanner took %d of %d generated texts\n", accepted, n);
  // More than 1000 of the 20000 must be accepted. Without this floor a scanner that refused
  // everything would pass, since check() returns "" for a refusal.
  EXPECT_GT(accepted, n / 20); // the generator reaches the scanner's subset
}

} // namespace
