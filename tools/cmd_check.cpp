// tandrel check [--compat] [--json] FILE...: parses each file (as strict
// JSON with --json) and reports every failure as FILE:LINE:COLUMN: message.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

int cmd_check(int argc, char **argv) {
  tandrel_parse_options options = {0, 0};
  bool json = false;
  int first = 1;
  for (; first < argc && argv[first][0] == '-' && argv[first][1] == '-'; first++) {
    if (!std::strcmp(argv[first], "--compat")) {
      options.schema = 1;
    } else if (!std::strcmp(argv[first], "--json")) {
      json = true;
    } else {
      std::fprintf(stderr, "tandrel check: unknown option %s\n", argv[first]);
      return tool::kExitUsage;
    }
  }
  if (first == argc) {
    std::fprintf(stderr, "usage: tandrel check [--compat] [--json] FILE...\n");
    return tool::kExitUsage;
  }
  int failed = 0;
  std::string text;
  for (int i = first; i < argc; i++) {
    if (!tool::read_input(argv[i], &text)) {
      failed++;
      continue;
    }
    int status = TANDREL_OK;
    tandrel_document *doc =
        json ? tandrel_parse_json(text.data(), text.size(), &status)
             : tandrel_parse_ex(text.data(), text.size(), &options, &status);
    if (!doc && status != TANDREL_OK) {
      tool::print_last_error(argv[i]);
      failed++;
    }
    tandrel_document_free(doc);
  }
  return failed ? tool::kExitBadInput : tool::kExitOk;
}
