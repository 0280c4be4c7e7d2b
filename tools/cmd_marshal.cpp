// tandrel marshal [OPTIONS] [FILE|-]: writes YAML or JSON as Ruby Marshal
// 4.8 bytes, for Marshal.load (--all: every document, as one Array).
//
// The library reads the text itself, as a stream of values without
// building a document (tandrel_marshal), so of the parse options only the
// schema choice, --compat, applies here.
//
// Data Marshal cannot express faithfully (merge keys, timestamps, binary,
// foreign tags) is refused with exit status 1 and the library's message.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kAll{"--all", nullptr,
                        "every document, as one Array (default: the first document)"};

} // namespace

int cmd_marshal(int argc, char **argv) {
  const tool::Command command{"marshal",
                              "[FILE|-]",
                              "Writes YAML or JSON as Ruby Marshal 4.8 bytes (standard input "
                              "without FILE).",
                              {&kAll, &tool::kParseOptions[0]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  int mode = 1;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kAll) mode = 0;
  }
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];

  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  uint8_t *out = nullptr;
  uint64_t len = 0;
  const int status =
      tandrel_marshal(text.data(), text.size(), parse.compat ? 1 : 0, mode, &out, &len);
  if (status != TANDREL_OK) {
    if (status == TANDREL_ERR_NOMEM)
      tool::print_error(path, "out of memory");
    else
      tool::print_last_error(path, &text);
    return tool::kExitBadInput;
  }
  const bool ok = std::fwrite(out, 1, len, stdout) == len && std::fflush(stdout) == 0;
  tandrel_marshal_free(out);
  if (!ok) {
    tool::print_error(path, "cannot write the Marshal bytes");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
