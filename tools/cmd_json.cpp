// tandrel json [OPTIONS] [FILE|-]: parses YAML or JSON and writes strict
// JSON (RFC 8259), one JSON text per document, in document order.
//
// The library's strict writer does the work (tandrel_serialize_json_strict
// in tandrel.h says what becomes of aliases, merge keys, tags and numbers);
// the text goes to standard output through its stream form, so the output
// never needs a copy in memory. Without FILE the input is standard input.
// CBOR input (--from cbor, or detected: tool::read_documents) gives one
// JSON text per item of the CBOR sequence.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kCompact{"--compact", nullptr, "one line per document, no spaces"};
const tool::Option kIndent{"--indent", "N",
                           "indent each level by N spaces (0-32; 0 is "
                           "one line with spaces; default 2)"};
const tool::Option kNoMerge{"--no-merge", nullptr, "keep `<<` as an ordinary key"};
const tool::Option kNonfinite{"--nonfinite", "string|error",
                              "write .inf/-.inf/.nan as strings (default) or fail"};
const tool::Option kFirst{"--first", nullptr, "write the first document only"};

int write_stdout(void *, const char *data, uint64_t len) {
  return std::fwrite(data, 1, len, stdout) == len ? 0 : 1;
}

} // namespace

int cmd_json(int argc, char **argv) {
  const tool::Command command{
      "json",
      "[FILE|-]",
      "Writes YAML, JSON or CBOR as strict JSON, one text per document (standard input "
      "without FILE).",
      {&kCompact, &kIndent, &kNoMerge, &kNonfinite, &kFirst, &tool::kFromOption,
       &tool::kParseOptions[0], &tool::kParseOptions[1], &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  tandrel_json_options options;
  std::memset(&options, 0, sizeof options);
  options.size = sizeof options;
  options.indent = 2;
  bool first_only = false;
  tool::Format format = tool::Format::kDetect;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kCompact) {
      options.compact = 1;
      options.indent = 0;
    } else if (g.option == &kIndent) {
      long n;
      if (!tool::parse_int(g.value, 0, 32, &n)) {
        std::fprintf(stderr, "tandrel json: --indent wants a number from 0 to 32\n");
        return tool::usage(command);
      }
      options.indent = static_cast<int32_t>(n);
    } else if (g.option == &kNoMerge) {
      options.no_merge = 1;
    } else if (g.option == &kNonfinite) {
      if (!std::strcmp(g.value, "string")) {
        options.nonfinite = TANDREL_JSON_NONFINITE_STRING;
      } else if (!std::strcmp(g.value, "error")) {
        options.nonfinite = TANDREL_JSON_NONFINITE_ERROR;
      } else {
        std::fprintf(stderr, "tandrel json: --nonfinite is string or error\n");
        return tool::usage(command);
      }
    } else if (g.option == &kFirst) {
      first_only = true;
    } else if (g.option == &tool::kFromOption) {
      if (!tool::parse_format("json", g.value, &format)) return tool::usage(command);
    }
  }
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];

  tool::Documents input;
  if (!tool::read_documents(path, format, parse, &input)) return tool::kExitBadInput;
  int rc = tool::kExitOk;
  for (tandrel_document *doc : input.docs) {
    // A JSON text is one document; asking would build its store, which the
    // strict writer does not need for JSON input (it writes from the text).
    uint32_t count = input.format == tool::Format::kJson ? 1 : tandrel_document_count(doc);
    if (count == 0) {
      tool::print_error(path, "cannot build the document (out of memory)");
      rc = tool::kExitBadInput;
      break;
    }
    if (first_only) count = 1;
    for (uint32_t d = 0; d < count && rc == tool::kExitOk; d++) {
      int status = TANDREL_OK;
      if (tandrel_serialize_json_strict_stream(doc, d, &options, write_stdout, nullptr,
                                               &status) == 0) {
        std::fflush(stdout);
        if (std::ferror(stdout))
          tool::print_error(path, "cannot write the JSON text");
        else
          tool::print_last_error(path,
                                 input.format == tool::Format::kCbor ? nullptr : &input.bytes);
        rc = tool::kExitBadInput;
      }
    }
    if (first_only || rc != tool::kExitOk) break;
  }
  std::fflush(stdout);
  if (rc == tool::kExitOk && std::ferror(stdout)) {
    tool::print_error(path, "cannot write the JSON text");
    rc = tool::kExitBadInput;
  }
  return rc;
}
