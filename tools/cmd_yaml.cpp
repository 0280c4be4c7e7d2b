// tandrel yaml [OPTIONS] [FILE|-]: parses YAML (or JSON) and writes it back
// as YAML, in pieces as the serialiser produces them, so that a large
// document never needs a second copy of its text in memory.
//
// Layout: YAML input keeps each collection's block or flow layout; JSON
// input (a text that is one JSON value) is written in block layout, which
// is what someone converting JSON to YAML wants, and so is CBOR input
// (--from cbor, or detected: tool::read_documents), one document per item
// of the CBOR sequence; --block and --flow choose one layout for
// everything. Standard tags are written !!name.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kCanonical{"--canonical", nullptr,
                              "flow layout throughout, scalars by type, anchors renamed "
                              "a0, a1, ..., a --- before every document"};
const tool::Option kWidth{"--width", "N",
                          "wrap flow collections after column N (0: the default, 80)"};
const tool::Option kExplicitStart{"--explicit-start", nullptr,
                                  "start every document with ---"};
const tool::Option kBlock{"--block", nullptr, "block layout throughout"};
const tool::Option kFlow{"--flow", nullptr, "flow layout throughout"};
const tool::Option kVerbatimTags{"--verbatim-tags", nullptr,
                                 "write standard tags as !<tag:yaml.org,2002:...> "
                                 "instead of !!name"};

int write_stdout(void *, const char *data, uint64_t len) {
  return std::fwrite(data, 1, len, stdout) == len ? 0 : 1;
}

// A text that is exactly one JSON value (white space around it allowed).
bool is_json_text(const std::string &text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos || (text[i] != '{' && text[i] != '[')) return false;
  return tdr_json_document(reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                           nullptr) == 1;
}

} // namespace

int cmd_yaml(int argc, char **argv) {
  const tool::Command command{
      "yaml",
      "[FILE|-]",
      "Writes YAML, JSON or CBOR as YAML (standard input without FILE).",
      {&kCanonical, &kWidth, &kExplicitStart, &kBlock, &kFlow, &kVerbatimTags,
       &tool::kFromOption, &tool::kParseOptions[0], &tool::kParseOptions[1],
       &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  tandrel_serialize_options_ext options;
  std::memset(&options, 0, sizeof options);
  options.base.size = sizeof options;
  options.tag_shorthand = 1;
  int layout = -1; // -1: decided by the input
  tool::Format format = tool::Format::kDetect;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kCanonical) {
      options.base.canonical = 1;
    } else if (g.option == &kExplicitStart) {
      options.base.explicit_start = 1;
    } else if (g.option == &kBlock) {
      layout = TANDREL_LAYOUT_BLOCK;
    } else if (g.option == &kFlow) {
      layout = TANDREL_LAYOUT_FLOW;
    } else if (g.option == &kVerbatimTags) {
      options.tag_shorthand = 0;
    } else if (g.option == &kWidth) {
      long w;
      if (!tool::parse_int(g.value, 0, 1000000000L, &w)) {
        std::fprintf(stderr, "tandrel yaml: --width wants a number of columns (0: 80)\n");
        return tool::usage(command);
      }
      options.base.width = static_cast<int>(w);
    } else if (g.option == &tool::kFromOption) {
      if (!tool::parse_format("yaml", g.value, &format)) return tool::usage(command);
    }
  }
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];

  tool::Documents input;
  if (!tool::read_documents(path, format, parse, &input)) return tool::kExitBadInput;
  // JSON and CBOR input hold data, not a layout: written in block layout.
  const bool data = input.format != tool::Format::kYaml || is_json_text(input.bytes);
  options.layout = layout >= 0 ? layout : data ? TANDREL_LAYOUT_BLOCK : TANDREL_LAYOUT_KEEP;
  // The items of a CBOR sequence are documents of their own; written one
  // after another they form a stream, each started with ---.
  if (input.docs.size() > 1) options.base.explicit_start = 1;
  for (tandrel_document *doc : input.docs) {
    const uint64_t written =
        tandrel_serialize_stream_ext(doc, &options, write_stdout, nullptr);
    std::fflush(stdout);
    if (written == 0 || std::ferror(stdout)) {
      tool::print_error(path, "cannot write the YAML text");
      return tool::kExitBadInput;
    }
  }
  return tool::kExitOk;
}
