// tandrel yaml [OPTIONS] FILE|-: parses YAML (or JSON) and writes it back as
// YAML, in pieces as the serialiser produces them, so that a large document
// never needs a second copy of its text in memory.
//
//   --canonical       flow layout throughout, scalars by type, anchors
//                     renamed a0, a1, ..., a `---` before every document
//   --width N         wrap flow collections after column N (default 80)
//   --explicit-start  start every document with `---`
//   --compat          read with the YAML 1.1 compatibility schema
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: tandrel yaml [--canonical] [--width N] [--explicit-start] "
               "[--compat] FILE|-\n");
  return tool::kExitUsage;
}

int write_stdout(void *, const char *data, uint64_t len) {
  return std::fwrite(data, 1, len, stdout) == len ? 0 : 1;
}

} // namespace

int cmd_yaml(int argc, char **argv) {
  tandrel_serialize_options options;
  std::memset(&options, 0, sizeof options);
  options.size = sizeof options;
  tandrel_parse_options parse_options{0, 0};
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--canonical")) {
      options.canonical = 1;
    } else if (!std::strcmp(a, "--explicit-start")) {
      options.explicit_start = 1;
    } else if (!std::strcmp(a, "--compat")) {
      parse_options.schema = 1;
    } else if (!std::strcmp(a, "--width")) {
      if (++i >= argc) return usage();
      char *end = nullptr;
      errno = 0;
      long w = std::strtol(argv[i], &end, 10);
      if (errno || end == argv[i] || *end || w < 1 || w > INT_MAX) return usage();
      options.width = static_cast<int>(w);
    } else if (a[0] == '-' && a[1] != '\0') {
      return usage();
    } else if (path) {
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
    if (status == TANDREL_OK) return tool::kExitOk; // no document: nothing to write
    tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  const uint64_t written = tandrel_serialize_stream(doc, &options, write_stdout, nullptr);
  tandrel_document_free(doc);
  std::fflush(stdout);
  if (written == 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s:0:0: cannot write the YAML text\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
