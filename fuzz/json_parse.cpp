// Property: tandrel_parse_json accepts exactly the texts that the validator
// tdr_json_document accepts (when they are also well-formed UTF-8), and
// rejects the others with the status and the message, offset included,
// that their fault calls for. An accepted text walks cleanly through the
// public read functions and holds exactly the tree that a small
// recursive-descent reader below finds in it: the same keys in the same
// order, strings decoded, numbers and literals as written.
//
// JSON is (nearly) YAML 1.2, so an accepted text that YAML reads the same
// way must also come out of tandrel_parse as the same tree: printable UTF-8
// without NEL, LS or PS (which the YAML entry normalises), keys of at most
// 1024 bytes with their quotes, no line break between a key and its colon
// (YAML's implicit keys stay on one line), and no TAB before a root scalar
// on its line (which the YAML entry rejects as indentation).
//
// The whole input is the JSON text.
//
// fuzz-needs: tandrel_parse_json tandrel_parse_with
// fuzz-seeds: JSONTestSuite bench/json
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/encoding.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

// A reader for text the validator has accepted; it writes the canonical
// text of fuzz_util.h (strings are double-quoted scalars, numbers and
// literals plain ones).
class Reader {
public:
  Reader(const uint8_t *t, size_t n) : t_(t), n_(n) {}

  std::string document() {
    out_ = "--- ";
    // A TAB on the line of a root scalar, before it: the YAML entry takes
    // that TAB for indentation (before a root collection it does not).
    size_t start = 0;
    while (start < n_ && std::strchr(" \t\r\n", t_[start])) start++;
    if (start < n_ && t_[start] != '[' && t_[start] != '{')
      for (size_t k = start; k > 0 && t_[k - 1] != '\n' && t_[k - 1] != '\r'; k--)
        if (t_[k - 1] == '\t') yaml_alike_ = false;
    value();
    out_ += '\n';
    return out_;
  }
  // Nothing seen that YAML reads differently (see the head comment).
  bool yaml_alike() const { return yaml_alike_; }

private:
  void ws() {
    while (i_ < n_ && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
      i_++;
  }
  void value() {
    ws();
    uint8_t c = t_[i_];
    if (c == '[' || c == '{') {
      const uint8_t close = c == '[' ? ']' : '}';
      out_ += char(c);
      i_++;
      ws();
      bool first = true;
      while (t_[i_] != close) {
        if (!first) {
          i_++; // ','
          out_ += ", ";
        }
        first = false;
        size_t key_start = i_;
        value();
        size_t key_end = i_;
        ws();
        if (c == '{') {
          while (key_start < n_ && t_[key_start] != '"') key_start++;
          if (key_end - key_start > 1024) yaml_alike_ = false;
          for (size_t k = key_end; k < i_; k++)
            if (t_[k] == '\n' || t_[k] == '\r') yaml_alike_ = false;
          i_++; // ':'
          out_ += ": ";
          value();
          ws();
        }
      }
      i_++;
      out_ += char(close);
    } else if (c == '"') {
      std::string s = string();
      out_ += "S3";
      fz::put_quoted(out_, s.data(), s.size());
    } else {
      size_t start = i_;
      while (i_ < n_ && !std::strchr(" \t\r\n,:]}", t_[i_])) i_++;
      out_ += "S1";
      fz::put_quoted(out_, reinterpret_cast<const char *>(t_ + start), i_ - start);
    }
  }
  uint32_t hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
      uint8_t h = t_[i_++];
      v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    return v;
  }
  std::string string() {
    std::string s;
    i_++; // opening quote
    while (t_[i_] != '"') {
      uint8_t c = t_[i_++];
      if (c != '\\') {
        s += char(c);
        continue;
      }
      uint8_t e = t_[i_++];
      switch (e) {
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      case 'u': {
        uint32_t cp = hex4();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          i_ += 2; // "\u"
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
        }
        put_utf8(s, cp);
        break;
      }
      default: s += char(e); // " \ /
      }
    }
    i_++;
    return s;
  }
  static void put_utf8(std::string &s, uint32_t cp) {
    if (cp < 0x80) {
      s += char(cp);
    } else if (cp < 0x800) {
      s += char(0xC0 | (cp >> 6));
      s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += char(0xE0 | (cp >> 12));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    } else {
      s += char(0xF0 | (cp >> 18));
      s += char(0x80 | ((cp >> 12) & 0x3F));
      s += char(0x80 | ((cp >> 6) & 0x3F));
      s += char(0x80 | (cp & 0x3F));
    }
  }

  const uint8_t *t_;
  size_t n_;
  size_t i_ = 0;
  std::string out_;
  bool yaml_alike_ = true;
};

bool no_exotic_breaks(const uint8_t *d, size_t n) {
  for (size_t i = 0; i + 1 < n; i++) {
    if (d[i] == 0xC2 && d[i + 1] == 0x85) return false;
    if (d[i] == 0xE2 && i + 2 < n && d[i + 1] == 0x80 &&
        (d[i + 2] == 0xA8 || d[i + 2] == 0xA9))
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  uint64_t err = 77;
  const int valid = tdr_json_document(data, size, &err);
  FUZZ_CHECK(valid == 0 || valid == 1, "validator result %d", valid);
  FUZZ_CHECK(valid == 0 || err == 0, "accepted with offset %llu", (unsigned long long)err);
  FUZZ_CHECK(err <= size, "offset %llu past the text", (unsigned long long)err);
  uint64_t bad_utf8 = 0;
  const bool utf8 = validate(data, size, &bad_utf8, 0);

  int status = 77;
  tandrel_document *doc =
      tandrel_parse_json(reinterpret_cast<const char *>(data), size, &status);
  const char *msg = tandrel_last_error(nullptr, nullptr);
  char want[96];
  if (!valid) {
    FUZZ_CHECK(!doc, "the validator rejects at %llu, the parse accepts",
               (unsigned long long)err);
    FUZZ_CHECK(status == TANDREL_ERR_SYNTAX, "rejection with status %d", status);
    // The offset, then what was expected there.
    std::snprintf(want, sizeof want,
                  "not strict JSON at byte %llu: ", (unsigned long long)err);
    FUZZ_CHECK(std::strncmp(msg, want, std::strlen(want)) == 0 && msg[std::strlen(want)],
               "message \"%s\", want \"%s...\"", msg, want);
    return 0;
  }
  if (!utf8) {
    FUZZ_CHECK(!doc, "ill-formed UTF-8 at %llu accepted", (unsigned long long)bad_utf8);
    FUZZ_CHECK(status == TANDREL_ERR_ENCODING, "bad UTF-8 gives status %d", status);
    std::snprintf(want, sizeof want, "ill-formed UTF-8 at byte %llu",
                  (unsigned long long)bad_utf8);
    FUZZ_CHECK(std::strcmp(msg, want) == 0, "message \"%s\", want \"%s\"", msg, want);
    return 0;
  }
  FUZZ_CHECK(doc != nullptr, "valid JSON rejected with status %d: %s", status, msg);
  FUZZ_CHECK(status == TANDREL_OK, "success with status %d", status);
  FUZZ_CHECK(tandrel_document_count(doc) == 1, "%u documents", tandrel_document_count(doc));
  bool complete = false;
  std::string tree = fz::tree_dump(doc, &complete);
  FUZZ_CHECK(complete, "a fresh JSON document could not be walked to the end");
  Reader reader(data, size);
  std::string expect = reader.document();
  FUZZ_CHECK(tree == expect, "tree differs from the text\n  tree: %.2000s\n  text: %.2000s",
             tree.c_str(), expect.c_str());
  tandrel_document_free(doc);

  if (!reader.yaml_alike() || !validate(data, size, nullptr, 1) ||
      !no_exotic_breaks(data, size))
    return 0;
  // JSON may repeat keys; read as YAML they are allowed the same way.
  const tandrel_parse_settings allow = {sizeof allow, 0, 0, 1, 0};
  doc = tandrel_parse_with(reinterpret_cast<const char *>(data), size, &allow, &status);
  FUZZ_CHECK(doc != nullptr, "JSON that YAML reads alike is rejected as YAML (status %d: %s)",
             status, tandrel_last_error(nullptr, nullptr));
  std::string as_yaml = fz::tree_dump(doc, &complete);
  FUZZ_CHECK(complete && as_yaml == tree,
             "read as YAML, the text gives another tree\n  JSON: %.2000s\n  YAML: %.2000s",
             tree.c_str(), as_yaml.c_str());
  tandrel_document_free(doc);
  return 0;
}
