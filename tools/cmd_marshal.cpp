// tandrel marshal [OPTIONS] FILE|-: writes YAML or JSON as Ruby Marshal 4.8
// bytes, for Marshal.load.
//
//   --all      every document, as one Array (default: the first document)
//   --compat   read with the YAML 1.1 compatibility schema
//
// Data Marshal cannot express faithfully (merge keys, timestamps, binary,
// foreign tags) is refused with exit status 1 and the library's message.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tandrel marshal [--all] [--compat] FILE|-\n");
  return tool::kExitUsage;
}

} // namespace

int cmd_marshal(int argc, char **argv) {
  int schema = 0, mode = 1;
  const char *path = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--all")) {
      mode = 0;
    } else if (!std::strcmp(a, "--compat")) {
      schema = 1;
    } else if ((a[0] == '-' && a[1] != '\0') || path) {
      return usage();
    } else {
      path = a;
    }
  }
  if (!path) return usage();

  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  uint8_t *out = nullptr;
  uint64_t len = 0;
  const int status = tandrel_marshal(text.data(), text.size(), schema, mode, &out, &len);
  if (status != TANDREL_OK) {
    if (status == TANDREL_ERR_NOMEM)
      std::fprintf(stderr, "%s:0:0: out of memory\n", path);
    else
      tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  const bool ok = std::fwrite(out, 1, len, stdout) == len && std::fflush(stdout) == 0;
  tandrel_marshal_free(out);
  if (!ok) {
    std::fprintf(stderr, "%s:0:0: cannot write the Marshal bytes\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
