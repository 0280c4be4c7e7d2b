// tandrel events [--chunk N] [FILE|-]: the event stream of a YAML text in
// the YAML test suite's notation (tools/event_notation.h), one event per
// line, read through the public pull parser, or with --chunk through the
// recorder fed in pieces of N bytes (events_chunked.cpp). On a syntax error
// the events before it are printed, then FILE:LINE:COLUMN: message on
// standard error, and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_notation.h"
#include "tandrel.h"
#include "tool.h"

int events_chunked(const char *path, uint64_t chunk); // events_chunked.cpp

int cmd_events(int argc, char **argv) {
  static const tool::Option kChunk{"--chunk", "N",
                                   "feed the text to the recorder in pieces of N bytes "
                                   "(1 to 2^30), as a stream would arrive"};
  const tool::Command command{"events",
                              "[FILE|-]",
                              "Prints the event stream in the YAML test suite's notation "
                              "(standard input without FILE).",
                              {&kChunk}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];
  uint64_t chunk = 0;
  for (const tool::Given &g : args.options) {
    long n = 0;
    if (!tool::parse_int(g.value, 1, 1L << 30, &n)) {
      std::fprintf(stderr, "tandrel events: --chunk takes a number of bytes from 1 to 2^30\n");
      return tool::kExitUsage;
    }
    chunk = static_cast<uint64_t>(n);
  }
  if (chunk) return events_chunked(path, chunk);
  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;

  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  if (!pull) {
    tool::print_error(path, "out of memory");
    return tool::kExitBadInput;
  }
  // The events are formatted in batches into one buffer and written in
  // large pieces; a text of a few megabytes has millions of events.
  std::string out;
  tandrel_event batch[256];
  uint64_t n;
  while ((n = tandrel_pull_next_batch(pull, batch, 256)) > 0) {
    for (uint64_t i = 0; i < n; i++) tool::append_event_line(&out, batch[i]);
    if (out.size() >= (1u << 16)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  int status = tandrel_pull_status(pull, nullptr, nullptr);
  tandrel_pull_free(pull);
  if (status != TANDREL_OK) {
    tool::print_last_error(path, &text);
    return tool::kExitBadInput;
  }
  if (std::ferror(stdout)) {
    tool::print_error(path, "cannot write the events");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
