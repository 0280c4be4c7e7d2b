// tandrel check [OPTIONS] FILE...: parses each file (as strict JSON with
// --json, as a CBOR sequence with --cbor or a name ending in .cbor) and
// reports every failure as FILE:LINE:COLUMN: message, or for CBOR as
// FILE: message with the byte offsets of the malformed item.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kJson{"--json", nullptr, "read each file as strict JSON (RFC 8259)"};
const tool::Option kCbor{"--cbor", nullptr,
                         "read each file as a CBOR sequence (one item or several); a "
                         "malformed item is reported with its byte offset, and the items "
                         "after it are not checked (where they start cannot be known)"};

} // namespace

int cmd_check(int argc, char **argv) {
  const tool::Command command{"check",
                              "FILE...",
                              "Parses each file and reports every failure.",
                              {&kJson, &kCbor, &tool::kParseOptions[0],
                               &tool::kParseOptions[1], &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  tool::Format format = tool::Format::kDetect;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    const tool::Format chosen = g.option == &kJson ? tool::Format::kJson : tool::Format::kCbor;
    if (format != tool::Format::kDetect && format != chosen) {
      std::fprintf(stderr, "tandrel check: --json and --cbor exclude each other\n");
      return tool::usage(command);
    }
    format = chosen;
  }
  if (args.files.empty()) return tool::usage(command);
  int failed = 0;
  for (const char *path : args.files) {
    tool::Documents input;
    if (!tool::read_documents(path, format, parse, &input)) failed++;
  }
  return failed ? tool::kExitBadInput : tool::kExitOk;
}
