// Strict JSON output of documents read from JSON text: the writer that
// reads the text must give exactly the node walk's bytes, budgets and
// failures. Each case is written both ways (the node walk is forced by
// hiding the document's JSON origin once its store is built) under every
// layout, with one-line output both through the minify kernel (where the
// CPU has it) and through the token walk; the benchmark's JSON files, when
// present, are compared too.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dom/document.h"
#include "emit/json_minify.h"
#include "tandrel.h"

namespace {

struct Result {
  bool ok = false;
  int status = 0;
  std::string text, message;
};

int append(void *user, const char *data, uint64_t len) {
  static_cast<std::string *>(user)->append(data, len);
  return 0;
}

// How a case is written: from its text with the tape still pending, from
// its text with the store built, or by the node walk.
enum Road { kPendingTape, kBuiltStore, kNodeWalk };

// Writes `json` with options `o` by `road`, through the heap form or the
// stream form.
Result write(const std::string &json, const tandrel_json_options &o, Road road, bool stream) {
  Result r;
  int st = 0;
  tandrel_document *doc = tandrel_parse_json(json.data(), json.size(), &st);
  if (!doc) {
    r.message = "parse failed";
    return r;
  }
  const uint32_t json_text = doc->json_text;
  if (road != kPendingTape) {
    EXPECT_NE(tdr_doc_dom(doc), nullptr);
  }
  if (road == kNodeWalk) doc->json_text = 0; // no longer known to be its text
  st = TANDREL_OK;
  if (stream) {
    std::string out;
    const uint64_t n = tandrel_serialize_json_strict_stream(doc, 0, &o, append, &out, &st);
    r.ok = n != 0;
    if (r.ok) r.text = out;
  } else {
    uint64_t len = 0;
    char *out = tandrel_serialize_json_strict(doc, 0, &o, &len, &st);
    r.ok = out != nullptr;
    if (out) r.text.assign(out, len);
    tandrel_free(out);
  }
  r.status = st;
  if (!r.ok) {
    int line = 0, column = 0;
    const char *m = tandrel_last_error(&line, &column);
    r.message = std::string(m ? m : "") + " at " + std::to_string(line) + ":" +
                std::to_string(column);
  }
  doc->json_text = json_text;
  tandrel_document_free(doc);
  return r;
}

std::vector<tandrel_json_options> layouts() {
  std::vector<tandrel_json_options> v;
  const int32_t settings[][2] = {{0, 1}, {0, 0}, {2, 0}, {1, 0}, {32, 0}};
  for (const auto &s : settings) {
    tandrel_json_options o;
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.indent = s[0];
    o.compact = s[1];
    v.push_back(o);
  }
  return v;
}

// The roads of one-line output: the minify kernel (where the CPU runs it)
// and the token walk.
struct MinifyRoad {
  explicit MinifyRoad(int road) { tdr_minify_road.store(road); }
  ~MinifyRoad() { tdr_minify_road.store(0); }
};

void compare(const std::string &json, const char *what) {
  for (int minify : {0, 1})
    for (const tandrel_json_options &o : layouts()) {
      const MinifyRoad road_of_one_line(minify);
      for (bool stream : {false, true}) {
        const Result b = write(json, o, kNodeWalk, stream);
        for (Road road : {kPendingTape, kBuiltStore}) {
          const Result a = write(json, o, road, stream);
          SCOPED_TRACE(std::string(what) + " indent " + std::to_string(o.indent) +
                       (o.compact ? " compact" : "") + (stream ? " stream" : "") +
                       (minify ? " token walk" : "") +
                       (road == kBuiltStore ? " built" : " pending"));
          EXPECT_TRUE(b.ok);
          EXPECT_EQ(a.ok, b.ok);
          EXPECT_EQ(a.status, b.status);
          EXPECT_EQ(a.text, b.text);
          if (!a.ok) {
            EXPECT_EQ(a.message, b.message);
          }
        }
      }
    }
}

std::string many_keys(int n, bool repeat) {
  std::string s = "{";
  for (int i = 0; i < n; i++)
    s += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  if (repeat) s += "\"k7\": \"again\", \"k" + std::to_string(n - 1) + "\": [1, {\"k1\": 2}],";
  s += "\"end\": {}}";
  return s;
}

TEST(JsonFromText, SameBytesAsTheNodeWalk) {
  const std::vector<std::string> cases = {
      "[]",
      "{}",
      " \n\t[ ]\r\n",
      "[1, -0, 1e999, 0.5, -1.25E-7, true, false, null, \"\"]",
      "{\"a\": {\"b\": [[], {}, [[]], {\"c\": {}}]}, \"d\": [1, [2, [3]]]}",
      "{\"a\":1,\"a\":2,\"b\":{\"a\":3,\"b\":4,\"a\":[5]},\"a\":{\"x\":1}}",
      "{\"a\": 1, \"\\u0061\": 2, \"\\/\": 3, \"/\": 4}",
      "{\"x\": 1, \"x\": {\"deep\": [1, 2, {\"x\": 3}]}}",
      "{\"x\": 1, \"x\": 2}",
      "[{\"k\":1,\"k\":2},{\"k\":3,\"j\":4,\"k\":5}]",
      // An array opened inside an array, holding an object, then an object
      // after it: the keys of the enclosing object stay known ("d" repeats).
      "{\"a\":{\"b\":{}},\"c\":1,\"d\":2,\"e\":[[{}],{\"x\":0,\"y\":0}],\"d\":5}",
      // Objects repeating the keys of the one before (the shape), then
      // leaving it: a repeat after the matched keys, fewer keys, another
      // order, an escaped key equal to a shape key, a repeat of an escaped
      // key.
      "[{\"a\":1,\"b\":2,\"c\":3},{\"a\":4,\"b\":5,\"c\":6},{\"a\":7,\"b\":8,\"a\":9},"
      "{\"a\":1},{\"b\":1,\"a\":2,\"b\":3},{\"\\u0061\":1,\"b\":2,\"c\":3,\"a\":4},"
      "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"c\":5},{\"\\u0062\":0,\"b\":1},"
      "{\"a\":[{\"x\":1},{\"x\":2,\"x\":3}],\"b\":{},\"c\":{\"a\":1,\"a\":2}}]",
      "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\\u00e9\\ud83d\\ude00\"]",
      "[\"\\u2028\\u2029\\u0085\\u009F\\u007f\\uFEFF\\ufffe\\uFFFF\\u0022\\u005C\\u002f\\u00E9\\uD800\\uDC00\", "
      "\"x\\u0041y\\n\xc2\x85\\t\xe2\x80\xa8z\"]",
      "{\"\\u0041\": 1, \"A\": 2, \"\\n\": [\"\\\\\"]}",
      "[\"raw \x7f del\", \"nel \xc2\x85 c1 \xc2\x9f\", \"ls \xe2\x80\xa8 ps \xe2\x80\xa9\"]",
      "[\"bom \xef\xbb\xbf, \xef\xbf\xbe, \xef\xbf\xbf, \xc2\xa9 \xe2\x82\xac \xef\xbc\xa1\"]",
      "{\"" + std::string(100, 'k') + "\": 1, \"" + std::string(100, 'k') + "\": 2}",
      "[\"" + std::string(10000, 'x') + "\\n" + std::string(70000, 'y') + "\"]",
      many_keys(70, false),
      many_keys(70, true),
      many_keys(1000, true),
  };
  for (const std::string &c : cases) compare(c, c.substr(0, 60).c_str());
}

// Where the minify kernel can differ from the token walk: escapes, keys
// and whitespace at every offset around a 64-byte block boundary, a
// repeated key far from its first (the kernel hands the text back to the
// token walk), a string needing escapes as a key, a string begun in one
// run of the kernel and stopped in the next (a run ends after 512 blocks
// holding brackets or colons),
// a text ending inside its last block, a dense array of numbers (left to
// the token walk).
TEST(JsonFromText, MinifyRoadAsTheNodeWalk) {
  if (!tdr_minify_available()) std::printf("no minify kernel on this CPU: token walk only\n");
  std::vector<std::string> cases;
  for (int at = 50; at < 80; at++) {
    const std::string pad(static_cast<size_t>(at), ' ');
    cases.push_back("[" + pad + "\"ab\\ncd\", \"x\u00e9\", 1]");
    cases.push_back("{" + pad + "\"key\" : \"v\",\n  \"k\\u0041\": [\"\x7f\"], \"key\": 2}");
    cases.push_back("{\"" + std::string(static_cast<size_t>(at), 'q') + "\":" + pad +
                    "\"\xe2\x80\xa8\xc2\x85\xef\xbc\xa1\", \"b\":\t{\"q\": [ ]}}");
    cases.push_back("[\"" + std::string(static_cast<size_t>(at), 'a') + "\\\"\"" + pad + "]");
    // Runs of backslashes of each length ending on either side of a block
    // boundary, before a quote and before a letter; escapes written again
    // (\/ and \u) there too, in keys and values.
    const std::string a(static_cast<size_t>(at), 'a');
    cases.push_back("[\"" + a + "\\\\\\\"\", \"" + a + "\\\\\\\\\", \"\\\\\\\\\\\\n\"]");
    cases.push_back("{\"" + a + "\\/\": 1, \"b\\\"\": [\"" + a + "\\u0041\"], \"" + a +
                    "/\": 2, \"b\\u0022\": 3}");
  }
  std::string events = "[";
  for (int i = 0; i < 1500; i++)
    events += "{\"a\": {}, \"b\": \"" + std::to_string(i) + "\"},";
  cases.push_back(events + "\"" + std::string(100, 'z') + "\\n\"]");
  cases.push_back(events + "{\"a\": 1, \"c\": 2, \"a\": 3}]");
  for (int blocks = 508; blocks < 514; blocks++) {
    std::string text = "[";
    for (int i = 0; i < blocks; i++) text += "{}" + std::string(61, ' ') + ",";
    cases.push_back(text + "\"" + std::string(150, 'x') + "\\u0041\", {\"k\": 1, \"k\": 2}]");
  }
  std::string far = "{";
  for (int i = 0; i < 300; i++)
    far += "\n    \"key" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  cases.push_back(far + "\n    \"key17\": \"again\"}");
  cases.push_back("[" + std::string(2000, '1') + "," + std::string(2000, '2') + "]");
  for (const std::string &c : cases) compare(c, c.substr(0, 60).c_str());
}

TEST(JsonFromText, NestingAndBudgetsAsTheNodeWalk) {
  std::string deep;
  for (int i = 0; i < 900; i++) deep += "[";
  deep += "1";
  for (int i = 0; i < 900; i++) deep += "]";
  compare(deep, "deep");
  const std::string text = "{\"a\": [1, 2, 3], \"b\": {\"c\": \"" + std::string(300, 'x') +
                           "\", \"d\": [4, 5]}}";
  for (uint64_t bytes : {1, 10, 40, 400}) {
    for (uint64_t nodes : {0, 1, 3, 8}) {
      for (bool stream : {false, true}) {
        tandrel_json_options o = layouts()[2];
        o.max_bytes = bytes;
        o.max_nodes = nodes;
        const Result a = write(text, o, kPendingTape, stream),
                     b = write(text, o, kNodeWalk, stream);
        SCOPED_TRACE(std::to_string(bytes) + " bytes, " + std::to_string(nodes) + " nodes");
        EXPECT_EQ(a.ok, b.ok);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.message, b.message);
      }
    }
  }
}

TEST(JsonFromText, BenchmarkFilesAsTheNodeWalk) {
  const std::string dir = std::string(TANDREL_TESTDATA) + "/bench/json";
  DIR *d = opendir(dir.c_str());
  if (!d) GTEST_SKIP() << "no benchmark data in " << dir;
  int seen = 0;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    FILE *f = std::fopen((dir + "/" + name).c_str(), "rb");
    if (!f) continue;
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    for (const tandrel_json_options &o : {layouts()[0], layouts()[2]}) {
      const Result b = write(text, o, kNodeWalk, false);
      for (int minify : {0, 1}) {
        const MinifyRoad road_of_one_line(minify);
        const Result a = write(text, o, kBuiltStore, false);
        EXPECT_EQ(a.ok, b.ok) << name;
        EXPECT_TRUE(a.text == b.text) << name << " indent " << o.indent << " road " << minify;
      }
    }
    seen++;
  }
  closedir(d);
  if (seen == 0) GTEST_SKIP() << "no JSON files in " << dir;
}

} // namespace
