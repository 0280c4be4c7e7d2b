// Shared pieces of the tandrel command-line tool. Each subcommand lives in
// its own cmd_*.cpp file and is listed in the command table of tandrel.cpp.
//
// Arguments. Every subcommand describes its options in a table of
// tool::Option and hands argv to tool::parse_args, which accepts options
// before and after file names, `--name=VALUE` and `--name VALUE`, `--` to
// end the options, `-` as standard input, and answers `--help` / `-h` with
// the usage line and one line per option. Options that change how YAML is
// read are shared (tool::kParseOptions) and all YAML reads go through
// tool::parse_document, the one place that turns them into parse options.
// The converting commands read YAML, JSON or CBOR through
// tool::read_documents.
#ifndef TANDREL_TOOL_H
#define TANDREL_TOOL_H

#include <string>
#include <vector>

#include "tandrel.h"

namespace tool {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// One option of a subcommand. `value` names its argument (null: a switch).
struct Option {
  const char *name;  // with the leading dashes, e.g. "--indent"
  const char *value; // e.g. "N", or null
  const char *help;
};

// An option as given, in command-line order.
struct Given {
  const Option *option;
  const char *value; // null for a switch
};

struct Args {
  std::vector<Given> options;
  std::vector<const char *> files;
  bool help = false; // --help was given and printed
};

// A subcommand's description for usage and help texts.
struct Command {
  const char *name;     // "json"
  const char *operands; // "[FILE|-]"
  const char *summary;  // one line
  std::vector<const Option *> options;
};

// Parses argv (argv[0] is the subcommand name). Returns kExitOk with `args`
// filled (and `help` set after printing the help to standard output), or
// kExitUsage after printing what was wrong and the usage line.
int parse_args(const Command &command, int argc, char **argv, Args *args);

// Prints the usage line of the command to standard error; kExitUsage.
int usage(const Command &command);

// The options that change how YAML is read, shared by every command that
// reads documents, and what they select.
extern const Option kParseOptions[];
extern const size_t kParseOptionCount;
// Every parse of the tool goes through parse_document, so a switch that
// needs a new field of the library's parse options is added here, in
// kParseOptions and in parse_document, and every command has it.
struct ParseSettings {
  bool compat = false;               // --compat: the YAML 1.1 compatibility schema
  bool allow_duplicate_keys = false; // --allow-duplicate-keys
  bool lenient_flow = false;         // --lenient-flow (also brought by --compat)
};
// True when `g` is one of kParseOptions (its setting applied to `s`).
bool apply_parse_option(const Given &g, ParseSettings *s);

// Parses `text` as YAML (JSON included) with the settings. Returns the
// document, or null: with *failed false when the text holds no document,
// with *failed true after printing the located error for `path`.
tandrel_document *parse_document(const std::string &text, const ParseSettings &s,
                                 const char *path, bool *failed);

// Reads a whole file, or standard input for "-". On failure prints
// "FILE: reason" to standard error and returns false.
bool read_input(const char *path, std::string *out);

// Prints the calling thread's last error as FILE:LINE:COLUMN: message when
// it has a position (a byte offset "at byte N" in the message is turned
// into a line and column of `text` when given), else as FILE: message.
void print_last_error(const char *path, const std::string *text = nullptr);

// Prints FILE: message (no position).
void print_error(const char *path, const char *message);

// Parses a whole decimal number into [lo, hi]; false otherwise.
bool parse_int(const char *s, long lo, long hi, long *out);

// Reads a CBOR file's bytes as a CBOR sequence (a single data item is a
// sequence of one): appends one document per item to *docs, in order, and
// returns true when every byte was read. On a malformed item returns false
// with messages in *problems ("CBOR item K at byte N is not well-formed:
// REASON at byte M", offsets from the start of `bytes`), keeping the
// documents of the items before it; the items after it cannot be
// delimited. `strict` (0 or 1) is tandrel_cbor_decode's. The documents
// refer to `bytes`, which must outlive them; free each with
// tandrel_document_free.
bool cbor_documents(const std::string &bytes, int strict,
                    std::vector<tandrel_document *> *docs, std::vector<std::string> *problems);

// Input formats of the converting commands (json, yaml). Without --from
// the format is chosen by the file name (a name ending in .cbor is CBOR),
// then by content (bytes starting with CBOR's self-describing tag 55799,
// D9 D9 F7, which no UTF-8 text starts with, are CBOR), else YAML, which
// reads JSON too.
enum class Format { kDetect, kYaml, kJson, kCbor };
extern const Option kFromOption; // --from yaml|json|cbor
// The --from value; false (after printing why) for anything else.
bool parse_format(const char *command, const char *value, Format *out);

// The documents of one input. YAML (and JSON) give one tandrel_document
// holding every document of the stream; CBOR gives one tandrel_document
// per item of the sequence, each with one document. An input without
// documents gives none.
struct Documents {
  std::string bytes;               // the input; the documents may refer to it
  Format format = Format::kDetect; // as read: kYaml, kJson or kCbor
  std::vector<tandrel_document *> docs;
  Documents() = default;
  Documents(const Documents &) = delete;
  Documents &operator=(const Documents &) = delete;
  ~Documents();
};

// Reads `path` (tool::read_input) and parses it in `format` (kDetect: as
// described above; YAML through parse_document with `settings`, JSON as
// strict RFC 8259 text, CBOR through cbor_documents, not strict). Returns
// false after printing the error.
bool read_documents(const char *path, Format format, const ParseSettings &settings,
                    Documents *out);

} // namespace tool

#endif
