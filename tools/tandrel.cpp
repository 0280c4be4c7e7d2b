// tandrel: the command-line face of the library, written against the public
// header only.
//
// Conventions shared by every subcommand: input is a file path or "-" for
// standard input; errors go to standard error as FILE:LINE:COLUMN: message;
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

int cmd_events(int argc, char **argv); // cmd_events.cpp
int cmd_yaml(int argc, char **argv);   // cmd_yaml.cpp
int cmd_json(int argc, char **argv);   // cmd_json.cpp
int cmd_check(int argc, char **argv);  // cmd_check.cpp
int cmd_tree(int argc, char **argv);   // cmd_tree.cpp
int cmd_cbor(int argc, char **argv);   // cmd_cbor.cpp
int cmd_extract(int argc, char **argv); // cmd_extract.cpp
int cmd_tape(int argc, char **argv);   // cmd_tape.cpp
int cmd_marshal(int argc, char **argv); // cmd_marshal.cpp
int cmd_set(int argc, char **argv);    // cmd_set.cpp

namespace {

struct Command {
  const char *name;
  const char *args;
  const char *summary;
  int (*run)(int argc, char **argv); // argv[0] is the subcommand name
};

int cmd_version(int argc, char **argv);
int cmd_help(int argc, char **argv);

const Command kCommands[] = {
    {"version", "", "print the library version", cmd_version},
    {"events", "[FILE|-]", "print the event stream (test-suite notation)", cmd_events},
    {"yaml", "[FILE|-]", "write YAML or JSON as YAML", cmd_yaml},
    {"json", "[FILE|-]", "write YAML or JSON as strict JSON, one text per document", cmd_json},
    {"check", "FILE...", "parse each file and report every failure", cmd_check},
    {"tree", "[FILE|-]", "print the node tree of each document", cmd_tree},
    {"cbor", "FILE|-", "write YAML or JSON as CBOR (--sorted, --sequence, --compat; --decode)", cmd_cbor},
    {"extract", "PLAN FILE|-", "print the columns a plan pulls out, as CSV (--json, --compat)", cmd_extract},
    {"tape", "FILE|-", "print the JSON tape entries: index, kind, A, B (--lenient)", cmd_tape},
    {"marshal", "FILE|-", "write as Ruby Marshal bytes (--all, --compat)", cmd_marshal},
    {"set", "FILE PATH VALUE", "change one value (PATH a.b[0].c, VALUE YAML) and write YAML (-i: in place)", cmd_set},
    {"help", "", "show this help", cmd_help},
};

void print_usage(FILE *out) {
  std::fprintf(out,
               "usage: tandrel COMMAND [ARGS]\n"
               "\n"
               "Reads and writes YAML 1.2, JSON and CBOR. FILE is a path, or -\n"
               "for standard input (also where FILE is left out). Options may come\n"
               "before or after file names; tandrel COMMAND --help lists them.\n"
               "Errors are printed as FILE:LINE:COLUMN: message, or FILE: message\n"
               "where there is no position.\n"
               "Exit status: 0 success, 1 bad input, 2 bad usage.\n"
               "\n"
               "commands:\n");
  for (const Command &c : kCommands)
    std::fprintf(out, "  %-8s %-14s %s\n", c.name, c.args, c.summary);
}

int cmd_version(int argc, char **) {
  if (argc != 1) {
    std::fprintf(stderr, "tandrel: version takes no arguments\n");
    return kExitUsage;
  }
  std::printf("%s\n", tandrel_version());
  return kExitOk;
}

int cmd_help(int, char **) {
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
  std::fprintf(stderr, "tandrel: unknown command '%s' (see tandrel --help)\n",
               name);
  return kExitUsage;
}
