// The documents of an input in any of the formats the converting commands
// read (tool.h: Format, read_documents).
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace tool {

// Turns a path into a Documents value holding the input's bytes, the format settled on and the
// parsed documents. read_documents loads the bytes first, because detect may need them, then
// passes them to the CBOR, JSON or YAML parser. What the parsers return is collected in docs,
// which the destructor frees.
const Option kFromOption{"--from", "yaml|json|cbor",
                         "read the input as this format (default: CBOR for a name ending in "
                         ".cbor or bytes starting with tag 55799, else YAML, which reads JSON "
                         "too)"};

// Matches the exact lower-case word; on failure *out keeps its old value.
bool parse_format(const char *command, const char *value, Format *out) {
  static const struct {
    const char *name;
    Format format;
  } kNames[] = {{"yaml", Format::kYaml}, {"json", Format::kJson}, {"cbor", Format::kCbor}};
  for (const auto &n : kNames)
    if (!std::strcmp(value, n.name)) {
      *out = n.format;
      return true;
    }
  std::fprintf(stderr, "tandrel %s: --from is yaml, json or cbor\n", command);
  return false;
}

// Lets callers return early after read_documents without freeing anything.
Documents::~Documents() {
  for (tandrel_document *d : docs) tandrel_document_free(d);
}

namespace {

Format detect(const char *path, const std::string &bytes) {
  const size_t n = std::strlen(path);
  // The name is tried before the bytes. n > 5 keeps path + n - 5 inside the string and leaves out
  // a bare ".cbor".
  if (n > 5 && !std::strcmp(path + n - 5, ".cbor")) return Format::kCbor;
  // 0xD9 announces a tag with a two-byte number, and 0xD9F7 is 55799.
  if (bytes.size() >= 3 && !bytes.compare(0, 3, "\xD9\xD9\xF7")) return Format::kCbor;
  return Format::kYaml;
}

// A first byte that no UTF-8 text starts with, but CBOR items often do:
// the heads of small integers (control characters), arrays and maps
// (continuation bytes), and bytes never found in UTF-8.
bool looks_binary(const std::string &bytes) {
  if (bytes.empty()) return false;
  const unsigned char b = static_cast<unsigned char>(bytes[0]);
  // 0xA1, a CBOR map of one pair, is caught; '{' (0x7B) is not.
  return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || (b >= 0x80 && b < 0xC2) ||
         b >= 0xF5;
}

} // namespace

bool read_documents(const char *path, Format format, const ParseSettings &settings,
                    Documents *out) {
  if (!read_input(path, &out->bytes)) return false;
  out->format = format == Format::kDetect ? detect(path, out->bytes) : format;
  switch (out->format) {
  case Format::kCbor: {
    std::vector<std::string> problems;
    const bool ok = cbor_documents(out->bytes, 0, &out->docs, &problems);
    for (const std::string &p : problems) print_error(path, p.c_str());
    return ok;
  }
  case Format::kJson: {
    int status = TANDREL_OK;
    tandrel_document *doc = tandrel_parse_json(out->bytes.data(), out->bytes.size(), &status);
    if (!doc) {
      print_last_error(path, &out->bytes);
      return false;
    }
    out->docs.push_back(doc);
    return true;
  }
  default: {
    bool failed = false;
    tandrel_document *doc = parse_document(out->bytes, settings, path, &failed);
    if (doc) out->docs.push_back(doc);
    if (failed && format == Format::kDetect && looks_binary(out->bytes))
      print_error(path, "(binary input: for CBOR, give --from cbor)");
    return !failed;
  }
  }
}

} // namespace tool
