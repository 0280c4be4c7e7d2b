// tandrel events [--chunk N] FILE|-: the event stream of a YAML text in the
// YAML test suite's notation (tools/event_notation.h), one event per line,
// read through the public pull parser, or with --chunk through the recorder
// fed in pieces of N bytes (events_chunked.cpp). On a syntax error the
// events before it are printed, then FILE:LINE:COLUMN: message on standard
// error, and the exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_notation.h"
#include "tandrel.h"
#include "tool.h"

int events_chunked(const char *path, uint64_t chunk); // events_chunked.cpp

int cmd_events(int argc, char **argv) {
  const char *path = argc == 2 ? argv[1] : nullptr;
  uint64_t chunk = 0;
  if (argc == 4) { // --chunk N, before or after FILE
    const int opt = std::strcmp(argv[1], "--chunk") == 0 ? 1 : 2;
    char *end = nullptr;
    if (std::strcmp(argv[opt], "--chunk") == 0 && argv[opt + 1][0] >= '1' &&
        argv[opt + 1][0] <= '9')
      chunk = std::strtoull(argv[opt + 1], &end, 10);
    if (chunk && !*end && chunk <= (uint64_t{1} << 30)) path = argv[opt == 1 ? 3 : 1];
  }
  if (!path) {
    std::fprintf(stderr, "usage: tandrel events [--chunk N] FILE|-\n");
    return tool::kExitUsage;
  }
  if (chunk) return events_chunked(path, chunk);
  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;

  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  if (!pull) {
    std::fprintf(stderr, "%s:0:0: out of memory\n", path);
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
    tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "%s:0:0: cannot write the events\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
