// tandrel tape [--lenient] [FILE|-]: builds the JSON tape of the input and
// prints it, one entry per line, so that a person can follow a tape. For
// {"a":[1,2.5]}:
//
//     # column form, 8 entries
//       index  kind     A          B        what
//           0  header   0          0
//           1  map      ->7        0        {
//           2  string   @2         1          "a"
//           3  seq      ->6        0          [
//           4  int      @6         1            1
//           5  float    @8         3            2.5
//           6  end      <-3        0          ]
//           7  end      <-1        0        }
//
// For a container, A is the index of its closer (->) or opener (<-), and
// the last column is indented by depth; for a scalar, A is the offset (@)
// of its text and B its length, and the text follows (string bodies as
// written, escapes kept), cut at 60 bytes. The first line tells the form
// the producer wrote (column or packed) and the entry count.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kLenient{"--lenient", nullptr,
                            "build the tape with the lenient reader (it accepts more than "
                            "strict JSON)"};

const char *kind_name(unsigned k) {
  static const char *const names[] = {"header", "null", "true", "false", "int", "float",
                                      "string", "seq",  "map",  "end",   "raw"};
  return k < sizeof names / sizeof *names ? names[k] : "?";
}

void print_text(const tandrel_tape &t, uint64_t i) {
  const uint64_t a = t.starts[i], b = t.lengths[i];
  if (a + b > t.source_len) {
    std::printf("(span beyond the text)");
    return;
  }
  const uint64_t n = b > 60 ? 60 : b;
  const bool quoted = t.kinds[i] == TANDREL_TAPE_STRING;
  if (quoted) std::putchar('"');
  for (uint64_t j = 0; j < n; j++) {
    const unsigned char c = static_cast<unsigned char>(t.source[a + j]);
    if (c < 0x20 || c == 0x7F)
      std::printf("\\x%02X", c);
    else
      std::putchar(c);
  }
  if (quoted) std::putchar('"');
  if (n < b) std::printf("... (%llu bytes)", static_cast<unsigned long long>(b));
}

} // namespace

int cmd_tape(int argc, char **argv) {
  const tool::Command command{"tape",
                              "[FILE|-]",
                              "Prints the JSON tape entries of the input: index, kind, A, B "
                              "(standard input without FILE).",
                              {&kLenient}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  const bool lenient = !args.options.empty(); // --lenient is the only option
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];
  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  tandrel_tape t;
  const int status = lenient ? tandrel_parse_json_tape_lenient(text.data(), text.size(), &t)
                             : tandrel_parse_json_tape(text.data(), text.size(), &t);
  if (status != TANDREL_OK) {
    if (lenient && *tandrel_last_error(nullptr, nullptr) == '\0')
      tool::print_error(path, "not accepted by the lenient tape");
    else
      tool::print_last_error(path, &text);
    return tool::kExitBadInput;
  }
  const bool packed = t.is_packed != 0;
  tandrel_tape_columns(&t);
  std::printf("# %s form, %llu entries\n", packed ? "packed" : "column",
              static_cast<unsigned long long>(t.count));
  std::printf("%7s  %-7s  %-10s %-8s %s\n", "index", "kind", "A", "B", "what");
  int depth = 0;
  for (uint64_t i = 0; i < t.count; i++) {
    const unsigned k = t.kinds[i];
    if (k == TANDREL_TAPE_END && depth > 0) depth--;
    char a[24];
    if (k == TANDREL_TAPE_SEQUENCE || k == TANDREL_TAPE_MAPPING)
      std::snprintf(a, sizeof a, "->%u", t.starts[i]);
    else if (k == TANDREL_TAPE_END)
      std::snprintf(a, sizeof a, "<-%u", t.starts[i]);
    else if (k == TANDREL_TAPE_HEADER)
      std::snprintf(a, sizeof a, "%u", t.starts[i]);
    else
      std::snprintf(a, sizeof a, "@%u", t.starts[i]);
    std::printf("%7llu  %-7s  %-10s %-8u %*s", static_cast<unsigned long long>(i),
                kind_name(k), a, t.lengths[i], 2 * depth, "");
    if (k == TANDREL_TAPE_SEQUENCE)
      std::printf("[");
    else if (k == TANDREL_TAPE_MAPPING)
      std::printf("{");
    else if (k == TANDREL_TAPE_END)
      std::printf("%s",
                  t.kinds[t.starts[i] < t.count ? t.starts[i] : 0] == TANDREL_TAPE_MAPPING
                      ? "}"
                      : "]");
    else if (k != TANDREL_TAPE_HEADER)
      print_text(t, i);
    std::putchar('\n');
    if (k == TANDREL_TAPE_SEQUENCE || k == TANDREL_TAPE_MAPPING) depth++;
  }
  tandrel_tape_free(&t);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tool::print_error(path, "cannot write the tape entries");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
