// tandrel: the command-line face of the library, written against the public
// header only.
//
// Conventions shared by every subcommand: input is a file path or "-" for
// standard input (also where an optional FILE is left out); options come
// anywhere (tool::parse_args); errors go to standard error as
// FILE:LINE:COLUMN: message, or FILE: message where there is no position;
// the exit status is 0 on success, 1 for bad input, 2 for bad usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"
#include "tool.h"

using tool::kExitOk;
using tool::kExitUsage;

int cmd_events(int argc, char **argv);  // cmd_events.cpp
int cmd_yaml(int argc, char **argv);    // cmd_yaml.cpp
int cmd_json(int argc, char **argv);    // cmd_json.cpp
int cmd_check(int argc, char **argv);   // cmd_check.cpp
int cmd_tree(int argc, char **argv);    // cmd_tree.cpp
int cmd_cbor(int argc, char **argv);    // cmd_cbor.cpp
int cmd_extract(int argc, char **argv); // cmd_extract.cpp
int cmd_tape(int argc, char **argv);    // cmd_tape.cpp
int cmd_marshal(int argc, char **argv); // cmd_marshal.cpp
int cmd_set(int argc, char **argv);     // cmd_set.cpp

namespace {

struct Command {
  const char *name;
  const char *args;
  const char *summary;
  int (*run)(int argc, char **argv); // argv[0] is the subcommand name
};

int cmd_version(int argc, char **argv);
int cmd_help(int argc, char **argv);

// Operands: [FILE|-] where standard input is the default; FILE where a
// file is required. Each command's options are in its own --help.
const Command kCommands[] = {
    {"version", "", "print the library version", cmd_version},
    {"events", "[FILE|-]", "print the event stream (test-suite notation)", cmd_events},
    {"yaml", "[FILE|-]", "write YAML, JSON or CBOR as YAML", cmd_yaml},
    {"json", "[FILE|-]", "write YAML, JSON or CBOR as strict JSON, one text per document",
     cmd_json},
    {"check", "FILE...", "parse each file (YAML, JSON or CBOR) and report every failure",
     cmd_check},
    {"tree", "[FILE|-]", "print the node tree of each document", cmd_tree},
    {"cbor", "[FILE|-]", "write YAML or JSON as CBOR (--decode: CBOR as YAML)", cmd_cbor},
    {"extract", "PLAN [FILE|-]", "print the columns a plan pulls out, as CSV or JSON",
     cmd_extract},
    {"tape", "[FILE|-]", "print the JSON tape entries: index, kind, A, B", cmd_tape},
    {"marshal", "[FILE|-]", "write YAML or JSON as Ruby Marshal bytes", cmd_marshal},
    {"set", "FILE PATH VALUE", "change one value (PATH a.b[0].c, VALUE YAML) and write YAML",
     cmd_set},
    {"help", "", "show this help", cmd_help},
};

void print_usage(FILE *out) {
  std::fprintf(out, "usage: tandrel COMMAND [ARGS]\n"
                    "\n"
                    "Reads and writes YAML 1.2, JSON and CBOR. FILE is a path, or -\n"
                    "for standard input; [FILE|-] left out is standard input too.\n"
                    "Options may come before or after file names (-- ends them);\n"
                    "tandrel COMMAND --help lists them.\n"
                    "Errors are printed as FILE:LINE:COLUMN: message, or FILE: message\n"
                    "where there is no position.\n"
                    "Exit status: 0 success, 1 bad input, 2 bad usage.\n"
                    "\n"
                    "commands:\n");
  for (const Command &c : kCommands)
    std::fprintf(out, "  %-8s %-16s %s\n", c.name, c.args, c.summary);
}

int cmd_version(int argc, char **argv) {
  const tool::Command command{"version", "", "Prints the library version.", {}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != kExitOk || args.help)
    return rc;
  if (!args.files.empty()) return tool::usage(command);
  std::printf("%s\n", tandrel_version());
  return kExitOk;
}

int cmd_help(int argc, char **argv) {
  const tool::Command command{"help", "", "Lists the commands.", {}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != kExitOk || args.help)
    return rc;
  if (!args.files.empty()) return tool::usage(command);
  print_usage(stdout);
  return kExitOk;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    print_usage(stderr);
    return kExitUsage;
  }
  const char *name = argv[1];
  if (!std::strcmp(name, "--help") || !std::strcmp(name, "-h")) {
    print_usage(stdout);
    return kExitOk;
  }
  if (!std::strcmp(name, "--version")) name = "version";
  for (const Command &c : kCommands)
    if (!std::strcmp(c.name, name)) return c.run(argc - 1, argv + 1);
  std::fprintf(stderr, "tandrel: unknown command '%s' (see tandrel --help)\n", name);
  return kExitUsage;
}
