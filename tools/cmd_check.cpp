// tandrel check [OPTIONS] FILE...: parses each file (as strict
// JSON with --json) and reports every failure as FILE:LINE:COLUMN: message.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kJson{"--json", nullptr, "read each file as strict JSON (RFC 8259)"};

} // namespace

int cmd_check(int argc, char **argv) {
  const tool::Command command{"check", "FILE...",
                              "Parses each file and reports every failure.",
                              {&kJson, &tool::kParseOptions[0], &tool::kParseOptions[1],
                               &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  bool json = false;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kJson) json = true;
  }
  if (args.files.empty()) return tool::usage(command);
  int failed = 0;
  std::string text;
  for (const char *path : args.files) {
    if (!tool::read_input(path, &text)) {
      failed++;
      continue;
    }
    if (json) {
      int status = TANDREL_OK;
      tandrel_document *doc = tandrel_parse_json(text.data(), text.size(), &status);
      if (!doc) {
        tool::print_last_error(path, &text);
        failed++;
      }
      tandrel_document_free(doc);
      continue;
    }
    bool bad = false;
    tandrel_document_free(tool::parse_document(text, parse, path, &bad));
    if (bad) failed++;
  }
  return failed ? tool::kExitBadInput : tool::kExitOk;
}
