// tandrel cbor [OPTIONS] FILE|-: YAML or JSON in, CBOR out.
//
//   --sorted    order every map's pairs by their encoded keys
//   --sequence  every document of the stream, one CBOR item each (a CBOR
//               sequence); without it the stream must hold one document
//   --compat    read with the YAML 1.1 compatibility schema
//
// tandrel cbor --decode [--strict] FILE|-: CBOR in (one item or a
// sequence), YAML out, every item one document; a malformed item is
// reported with its byte offset (exit 1).
//
// The CBOR bytes go to standard output as they are.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"
#include "tool.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tandrel cbor [--sorted] [--sequence] [--compat] FILE|-\n"
               "       tandrel cbor --decode [--strict] FILE|-\n");
  return tool::kExitUsage;
}

bool write_all(const void *data, uint64_t len) {
  const auto *p = static_cast<const char *>(data);
  bool ok = true;
  for (uint64_t at = 0; at < len && ok; at += 65536) {
    const uint64_t n = len - at < 65536 ? len - at : 65536;
    ok = std::fwrite(p + at, 1, n, stdout) == n;
  }
  return std::fflush(stdout) == 0 && ok && !std::ferror(stdout);
}

int decode(const char *path, int strict) {
  std::string bytes;
  if (!tool::read_input(path, &bytes)) return tool::kExitBadInput;
  std::vector<tandrel_document *> docs;
  std::vector<std::string> problems;
  const bool ok = tool::cbor_documents(bytes, strict, &docs, &problems);
  int exit = ok ? tool::kExitOk : tool::kExitBadInput;
  for (size_t i = 0; i < docs.size() && exit == tool::kExitOk; i++) {
    uint64_t len = 0;
    char *text = tandrel_serialize(docs[i], &len);
    if (!text) {
      std::fprintf(stderr, "%s:0:0: cannot write item %zu as YAML\n", path, i);
      exit = tool::kExitBadInput;
      break;
    }
    if (docs.size() > 1 && !write_all("---\n", 4)) exit = tool::kExitBadInput;
    if (exit == tool::kExitOk && !write_all(text, len)) exit = tool::kExitBadInput;
    tandrel_free(text);
  }
  for (tandrel_document *d : docs) tandrel_document_free(d);
  for (const std::string &p : problems) std::fprintf(stderr, "%s:0:0: %s\n", path, p.c_str());
  return exit;
}

} // namespace

int cmd_cbor(int argc, char **argv) {
  int flags = 0, strict = 0;
  bool sequence = false, to_yaml = false;
  tandrel_parse_options parse_options{0, 0};
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--sorted")) {
      flags |= TANDREL_CBOR_SORT_KEYS;
    } else if (!std::strcmp(a, "--sequence")) {
      sequence = true;
    } else if (!std::strcmp(a, "--compat")) {
      parse_options.schema = 1;
    } else if (!std::strcmp(a, "--decode")) {
      to_yaml = true;
    } else if (!std::strcmp(a, "--strict")) {
      strict = 1;
    } else if ((a[0] == '-' && a[1] != '\0') || path) {
      return usage();
    } else {
      path = a;
    }
  }
  if (!path) return usage();
  if (to_yaml) {
    if (flags || sequence || parse_options.schema) return usage();
    return decode(path, strict);
  }
  if (strict) return usage();

  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_ex(text.data(), text.size(), &parse_options, &status);
  if (!doc) {
    if (status == TANDREL_OK) return tool::kExitOk; // no documents: no items
    tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  const uint32_t documents = tandrel_document_count(doc);
  if (documents != 1 && !sequence) {
    tandrel_document_free(doc);
    std::fprintf(stderr, "%s:0:0: %u documents; one CBOR item holds one (see --sequence)\n",
                 path, documents);
    return tool::kExitBadInput;
  }
  if (sequence) flags |= TANDREL_CBOR_ALL_ROOTS;
  uint64_t len = 0;
  uint8_t *out = tandrel_cbor_encode(doc, flags, &len);
  if (!out) {
    tool::print_last_error(path);
    tandrel_document_free(doc);
    return tool::kExitBadInput;
  }
  tandrel_document_free(doc);
  const bool ok = write_all(out, len);
  tandrel_free(out);
  if (!ok) {
    std::fprintf(stderr, "%s:0:0: cannot write the CBOR bytes\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
