// tandrel cbor [OPTIONS] [FILE|-]: YAML or JSON in, CBOR out (--sorted,
// --sequence, the parse options). The CBOR bytes go to standard output as
// they are.
//
// tandrel cbor --decode [--strict] [FILE|-]: CBOR in (one item or a
// sequence), YAML out, every item one document; a malformed item is
// reported with its byte offset (exit 1).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"
#include "tool.h"

namespace {

// Converts between YAML or JSON and CBOR, one direction per run. cmd_cbor turns the options into
// flags, then either hands the path to decode or parses the text and encodes it itself. Both
// directions hold the whole input and each converted result in memory and send bytes out through
// write_all, so a failed write becomes a bad-input exit code. The option objects are matched by
// address, so the ones listed in the command must be the same ones the option loop compares
// against.
const tool::Option kSorted{"--sorted", nullptr,
                           "order every map's pairs by their encoded keys"};
const tool::Option kSequence{"--sequence", nullptr,
                             "every document of the stream, one CBOR item each (a CBOR "
                             "sequence); without it the stream must hold one document"};
const tool::Option kDecode{"--decode", nullptr,
                           "read CBOR (one item or a sequence) and write YAML, each item a "
                           "document; reading stops at the first malformed item"};
const tool::Option kStrict{"--strict", nullptr,
                           "with --decode: refuse arguments not in their shortest form"};

// Writes in pieces of at most 65536 bytes and stops at the first short one: 150000 bytes go out as
// 65536, 65536 and 18928. The flush comes before the result is decided because buffered output may
// fail only then. A length of zero writes nothing but still flushes.
bool write_all(const void *data, uint64_t len) {
  const auto *p = static_cast<const char *>(data);
  bool ok = true;
  for (uint64_t at = 0; at < len && ok; at += 65536) {
    const uint64_t n = len - at < 65536 ? len - at : 65536;
    ok = std::fwrite(p + at, 1, n, stdout) == n;
  }
  return std::fflush(stdout) == 0 && ok && !std::ferror(stdout);
}

int decode(const char *path, int strict) {
  std::string bytes;
  if (!tool::read_input(path, &bytes)) return tool::kExitBadInput;
  std::vector<tandrel_document *> docs;
  std::vector<std::string> problems;
  const bool ok = tool::cbor_documents(bytes, strict, &docs, &problems);
  int exit = ok ? tool::kExitOk : tool::kExitBadInput;
  // Runs only when the whole input decoded, so one malformed item means no YAML is written, even
  // for the items before it.
  for (size_t i = 0; i < docs.size() && exit == tool::kExitOk; i++) {
    uint64_t len = 0;
    char *text = tandrel_serialize(docs[i], &len);
    if (!text) {
      tool::print_error(path, ("cannot write item " + std::to_string(i) + " as YAML").c_str());
      exit = tool::kExitBadInput;
      break;
    }
    // The marker goes before each document, the first included, but only when there are several; a
    // single item is written without it. The 4 counts its bytes without the terminating NUL.
    if ((docs.size() > 1 && !write_all("---\n", 4)) || !write_all(text, len)) {
      tool::print_error(path, "cannot write the YAML text");
      exit = tool::kExitBadInput;
    }
    // Reached after a failed write too, since that path sets exit and lets the loop condition end
    // the loop instead of breaking out.
    tandrel_free(text);
  }
  // The documents belong to this function whatever the outcome, including those decoded before a
  // malformed item.
  for (tandrel_document *d : docs) tandrel_document_free(d);
  for (const std::string &p : problems) tool::print_error(path, p.c_str());
  return exit;
}

} // namespace

int cmd_cbor(int argc, char **argv) {
  const tool::Command command{"cbor",
                              "[FILE|-]",
                              "Writes YAML or JSON as CBOR (standard input without FILE); "
                              "with --decode, CBOR as YAML.",
                              {&kSorted, &kSequence, &kDecode, &kStrict,
                               &tool::kParseOptions[0], &tool::kParseOptions[1],
                               &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  int flags = 0, strict = 0;
  bool sequence = false, to_yaml = false, read_option = false;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) {
      read_option = true;
    } else if (g.option == &kSorted) {
      flags |= TANDREL_CBOR_SORT_KEYS;
    } else if (g.option == &kSequence) {
      sequence = true;
    } else if (g.option == &kDecode) {
      to_yaml = true;
    } else if (g.option == &kStrict) {
      strict = 1;
    }
  }
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];
  if (to_yaml) {
    // At this point flags can hold only the sort bit; the bit for all roots is added further down,
    // on the encoding path.
    if (flags || sequence || read_option) {
      std::fprintf(stderr, "tandrel cbor: --decode takes --strict only\n");
      return tool::usage(command);
    }
    return decode(path, strict);
  }
  if (strict) {
    std::fprintf(stderr, "tandrel cbor: --strict goes with --decode\n");
    return tool::usage(command);
  }

  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  bool failed = false;
  tandrel_document *doc = tool::parse_document(text, parse, path, &failed);
  if (!doc) return failed ? tool::kExitBadInput : tool::kExitOk; // no documents: no items
  const uint32_t documents = tandrel_document_count(doc);
  // Without --sequence a count of zero is refused as well as a count above one.
  if (documents != 1 && !sequence) {
    tandrel_document_free(doc);
    tool::print_error(path, (std::to_string(documents) +
                             " documents; one CBOR item holds one (see --sequence)")
                                .c_str());
    return tool::kExitBadInput;
  }
  if (sequence) flags |= TANDREL_CBOR_ALL_ROOTS;
  uint64_t len = 0;
  uint8_t *out = tandrel_cbor_encode(doc, flags, &len);
  if (!out) {
    tool::print_last_error(path, &text);
    tandrel_document_free(doc);
    return tool::kExitBadInput;
  }
  tandrel_document_free(doc);
  // The result is kept so that the buffer is freed on both outcomes before the error is reported.
  const bool ok = write_all(out, len);
  tandrel_free(out);
  if (!ok) {
    tool::print_error(path, "cannot write the CBOR bytes");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
