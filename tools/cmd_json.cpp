// tandrel json [OPTIONS] FILE|-: parses YAML or JSON and writes it as JSON.
//
//   --compact  no spaces after `,` and `:`
//   --compat   read with the YAML 1.1 compatibility schema
//
// JSON holds one value, so a stream of several documents is refused (exit
// 1) rather than written as nothing; a text without documents writes
// nothing. What JSON has no notation for (tags, anchors and aliases,
// collection keys, infinite and NaN floats) is written as YAML writes it.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tandrel json [--compact] [--compat] FILE|-\n");
  return tool::kExitUsage;
}

} // namespace

int cmd_json(int argc, char **argv) {
  int compact = 0;
  tandrel_parse_options parse_options{0, 0};
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--compact")) {
      compact = 1;
    } else if (!std::strcmp(a, "--compat")) {
      parse_options.schema = 1;
    } else if ((a[0] == '-' && a[1] != '\0') || path) {
      return usage();
    } else {
      path = a;
    }
  }
  if (!path) return usage();

  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_ex(text.data(), text.size(), &parse_options, &status);
  if (!doc) {
    if (status == TANDREL_OK) return tool::kExitOk;
    tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  const uint32_t documents = tandrel_document_count(doc);
  if (documents != 1) {
    tandrel_document_free(doc);
    std::fprintf(stderr, "%s:0:0: %u documents; JSON output holds one\n", path, documents);
    return tool::kExitBadInput;
  }
  uint64_t len = 0;
  char *out = tandrel_serialize_json_ex(doc, &len, compact);
  tandrel_document_free(doc);
  if (!out) {
    std::fprintf(stderr, "%s:0:0: cannot write the JSON text\n", path);
    return tool::kExitBadInput;
  }
  // Written in pieces, so that a pipe reader sees output early.
  bool ok = true;
  for (uint64_t at = 0; at < len && ok; at += 65536) {
    const uint64_t n = len - at < 65536 ? len - at : 65536;
    ok = std::fwrite(out + at, 1, n, stdout) == n;
  }
  // A scalar root has no line end of its own; the output gets one, as JSON
  // allows white space after the value.
  if (ok && len && out[len - 1] != '\n') ok = std::fputc('\n', stdout) != EOF;
  tandrel_free(out);
  std::fflush(stdout);
  if (!ok || std::ferror(stdout)) {
    std::fprintf(stderr, "%s:0:0: cannot write the JSON text\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
