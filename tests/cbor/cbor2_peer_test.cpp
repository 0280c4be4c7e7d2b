// Python's cbor2 as an independent peer, in both directions, on every file
// of the shared benchmark inputs and every single-value in.json of the YAML
// test suite: cbor2 reads the library's encoding of the JSON as the data
// Python's json module reads (cbor2_peer.py checks that), and the library
// reads cbor2's encoding of that data back to the tree of its own JSON
// parse. Skips when the test data, python3 or cbor2 are missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/read_file.h"
#include "tandrel.h"

namespace {

namespace fs = std::filesystem;

using tdr_test::read_file;

std::vector<fs::path> inputs() {
  std::vector<fs::path> out;
  std::error_code ec;
  const fs::path bench = fs::path(TANDREL_TESTDATA) / "bench" / "json";
  if (fs::is_directory(bench, ec))
    for (const auto &e : fs::directory_iterator(bench, ec))
      if (e.path().extension() == ".json") out.push_back(e.path());
  const fs::path suite = fs::path(TANDREL_TESTDATA) / "yaml-test-suite";
  if (fs::is_directory(suite, ec))
    for (auto it = fs::recursive_directory_iterator(suite, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->path().filename() == "in.json") out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// The same data: kinds, and scalars by type (integers and floats by value,
// strings by bytes). Where differs goes to *why.
bool same(const tandrel_node *a, const tandrel_node *b, std::string *why, int depth = 0) {
  const int kind = tandrel_node_kind(a);
  if (kind != tandrel_node_kind(b) || depth > 1100) return *why = "kinds differ", false;
  if (kind == TANDREL_NODE_SEQUENCE || kind == TANDREL_NODE_MAPPING) {
    const uint64_t n = tandrel_node_children(a, nullptr, 0);
    if (n != tandrel_node_children(b, nullptr, 0)) return *why = "counts differ", false;
    std::vector<tandrel_node *> ca(n), cb(n);
    tandrel_node_children(a, ca.data(), n);
    tandrel_node_children(b, cb.data(), n);
    for (uint64_t i = 0; i < n; i++)
      if (!same(ca[i], cb[i], why, depth + 1)) return false;
    return true;
  }
  const int ta = tandrel_node_tag_id(a), tb = tandrel_node_tag_id(b);
  uint64_t la = 0, lb = 0;
  const char *va = tandrel_node_value(a, &la);
  const char *vb = tandrel_node_value(b, &lb);
  const std::string sa(va, la), sb(vb, lb);
  int64_t ia, ib;
  double fa, fb;
  if (ta == TANDREL_TAG_INT && tandrel_node_int(a, &ia) == 0) {
    if (tb == TANDREL_TAG_INT && tandrel_node_int(b, &ib) == 0 && ia == ib) return true;
  } else if (ta == TANDREL_TAG_INT || ta == TANDREL_TAG_FLOAT) {
    // Floats, and integers beyond 64 bits (which cbor2 writes as integers
    // and the library reads as floats when they pass 2^63).
    if (tandrel_node_float(a, &fa) != 0) fa = std::strtod(sa.c_str(), nullptr);
    if (tandrel_node_float(b, &fb) != 0) fb = std::strtod(sb.c_str(), nullptr);
    if (fa == fb && std::signbit(fa) == std::signbit(fb)) return true;
  } else if (ta == tb && sa == sb) {
    return true;
  }
  *why = "scalars differ: `" + sa + "` vs `" + sb + "`";
  return false;
}

TEST(Cbor2Peer, BothDirections) {
  const std::vector<fs::path> files = inputs();
  if (files.empty()) GTEST_SKIP() << "no test data under " << TANDREL_TESTDATA;
  // The first Python that has cbor2: the one on PATH, else the system's
  // (a PATH that puts another installation first hides Debian's modules).
  std::string python;
  for (const char *p : {"python3", "/usr/bin/python3"})
    if (std::system((std::string(p) + " -c 'import cbor2' >/dev/null 2>&1").c_str()) == 0) {
      python = p;
      break;
    }
  if (python.empty())
    GTEST_SKIP() << "python3 with cbor2 is not available (Debian: python3-cbor2)";

  const fs::path dir = fs::temp_directory_path() /
                       ("tandrel_cbor2_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> texts;
  std::vector<fs::path> used;
  std::ofstream manifest(dir / "manifest");
  for (const fs::path &f : files) {
    std::string text = read_file(f);
    int status = 0;
    tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), &status);
    if (!doc) continue; // several JSON texts in one file, or not strict JSON
    uint64_t n = 0;
    uint8_t *bytes = tandrel_cbor_encode(doc, 0, &n);
    tandrel_document_free(doc);
    ASSERT_NE(bytes, nullptr) << f << ": " << tandrel_last_error(nullptr, nullptr);
    const size_t i = used.size();
    std::ofstream(dir / ("ours" + std::to_string(i)), std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(n));
    tandrel_free(bytes);
    manifest << f.string() << '\t' << (dir / ("ours" + std::to_string(i))).string() << '\t'
             << (dir / ("theirs" + std::to_string(i))).string() << '\n';
    used.push_back(f);
    texts.push_back(std::move(text));
  }
  manifest.close();
  const std::string cmd = python + " '" TANDREL_SOURCE_DIR "/tests/cbor/cbor2_peer.py' '" +
                          (dir / "manifest").string() + "' > '" + (dir / "results").string() +
                          "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  std::istringstream results(read_file(dir / "results"));
  std::string line;
  size_t i = 0, checked = 0, skipped = 0;
  for (; std::getline(results, line) && i < used.size(); i++) {
    if (line.rfind("skip", 0) == 0) {
      skipped++;
      continue;
    }
    EXPECT_EQ(line, "ok") << "cbor2 reading ours of " << used[i];
    const std::string theirs = read_file(dir / ("theirs" + std::to_string(i)));
    int status = -1;
    tandrel_document *back =
        tandrel_cbor_decode(reinterpret_cast<const uint8_t *>(theirs.data()), theirs.size(), 0,
                            &status);
    ASSERT_NE(back, nullptr) << "ours reading cbor2's of " << used[i] << ": status " << status
                             << " " << tandrel_last_error(nullptr, nullptr);
    tandrel_document *want = tandrel_parse_json(texts[i].data(), texts[i].size(), nullptr);
    std::string why;
    EXPECT_TRUE(same(tandrel_document_root(want, 0), tandrel_document_root(back, 0), &why))
        << "ours reading cbor2's of " << used[i] << ": " << why;
    tandrel_document_free(want);
    tandrel_document_free(back);
    checked++;
  }
  EXPECT_EQ(i, used.size()) << "cbor2_peer.py stopped early";
  std::printf("cbor2 peer: %zu files in both directions, %zu skipped by Python's json\n",
              checked, skipped);
  fs::remove_all(dir);
}

} // namespace
