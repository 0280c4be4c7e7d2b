// Argument handling, input reading and error printing shared by every
// subcommand (tool.h).
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "tool.h"

namespace tool {

const Option kParseOptions[] = {
    {"--compat", nullptr,
     "read with the YAML 1.1 compatibility schema (yes/no/on/off "
     "booleans, 012 octal, timestamps)"},
    {"--allow-duplicate-keys", nullptr,
     "accept mappings whose keys repeat (the first "
     "pair with a key is the one read)"},
    {"--lenient-flow", nullptr,
     "accept flow collections whose lines stand at the "
     "indentation of the key that holds them"},
};
const size_t kParseOptionCount = sizeof kParseOptions / sizeof kParseOptions[0];

// Compares addresses, not names, so a command's option list has to point at the entries of
// kParseOptions themselves; a copy with the same text would not match. A false return leaves `s`
// untouched and the caller free to try its own options.
bool apply_parse_option(const Given &g, ParseSettings *s) {
  if (g.option == &kParseOptions[0]) {
    s->compat = true;
    return true;
  }
  if (g.option == &kParseOptions[1]) {
    s->allow_duplicate_keys = true;
    return true;
  }
  if (g.option == &kParseOptions[2]) {
    s->lenient_flow = true;
    return true;
  }
  return false;
}

namespace {

void print_usage_line(FILE *out, const Command &c) {
  std::fprintf(out, "usage: tandrel %s%s%s%s\n", c.name, c.options.empty() ? "" : " [OPTIONS]",
               *c.operands ? " " : "", c.operands);
}

// Prints `text` in lines of at most 79 columns, broken at spaces; every
// line after the first is indented by `indent` (the first is assumed to
// start there).
void print_wrapped(const char *text, size_t indent) {
  // The subtraction is unsigned and would wrap for an indent above 79, so deep indents get a fixed
  // width of 29 instead. The option column's indent of 29 leaves 50.
  const size_t width = indent < 50 ? 79 - indent : 29;
  std::string rest = text;
  while (rest.size() > width) {
    // Searching from index `width` itself lets a line fill the width exactly, since the space
    // found there is dropped. A word too long to fit is never split: the cut moves to the next
    // space after it, and the line runs over.
    size_t cut = rest.rfind(' ', width);
    if (cut == std::string::npos || cut == 0) cut = rest.find(' ');
    if (cut == std::string::npos) break;
    std::printf("%s\n%*s", rest.substr(0, cut).c_str(), static_cast<int>(indent), "");
    rest.erase(0, cut + 1);
  }
  std::printf("%s\n", rest.c_str());
}

void print_help(const Command &c) {
  print_usage_line(stdout, c);
  std::printf("\n");
  print_wrapped(c.summary, 0);
  std::printf("\noptions:\n");
  for (const Option *o : c.options) {
    std::string left = o->name;
    if (o->value) left = left + " " + o->value;
    // Two spaces, the 26-column field and one space make 29 columns, the indent given to
    // print_wrapped below; the two must change together.
    std::printf("  %-26s ", left.c_str());
    print_wrapped(o->help, 29);
  }
  std::printf("  %-26s %s\n", "-h, --help", "show this help");
}

} // namespace

int usage(const Command &c) {
  print_usage_line(stderr, c);
  std::fprintf(stderr, "(tandrel %s --help lists the options)\n", c.name);
  return kExitUsage;
}

// Fills `args` with pointers into argv and into the command's option table, so both must outlive
// it. Entries are appended, so the caller passes a fresh Args.
int parse_args(const Command &c, int argc, char **argv, Args *args) {
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // "-" is standard input, and no option starts with a digit or '.', so
    // a negative number ("-5", "-.inf") is an operand too.
    if (options_done || a[0] != '-' || a[1] == '\0' || (a[1] >= '0' && a[1] <= '9') ||
        a[1] == '.') {
      args->files.push_back(a);
      continue;
    }
    if (!std::strcmp(a, "--")) {
      options_done = true;
      continue;
    }
    // Help ends the parse at once with kExitOk and later arguments are not looked at, so callers
    // must test args->help before doing any work. A bad option standing earlier is still reported
    // first.
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      print_help(c);
      args->help = true;
      return kExitOk;
    }
    // For "--indent=4" name_len is 8. Comparing lengths as well as characters keeps a mere prefix
    // such as "--ind" from matching.
    const char *eq = std::strchr(a, '=');
    const size_t name_len = eq ? static_cast<size_t>(eq - a) : std::strlen(a);
    const Option *found = nullptr;
    for (const Option *o : c.options)
      if (std::strlen(o->name) == name_len && !std::strncmp(o->name, a, name_len)) found = o;
    if (!found) {
      std::fprintf(stderr, "tandrel %s: unknown option %.*s\n", c.name,
                   static_cast<int>(name_len), a);
      return usage(c);
    }
    Given g{found, nullptr};
    if (found->value) {
      if (eq) {
        // "--name=" gives an empty string here, not null.
        g.value = eq + 1;
      } else if (i + 1 < argc) {
        // The next argument is taken as the value whatever it looks like, even "--" or another
        // option's name.
        g.value = argv[++i];
      } else {
        std::fprintf(stderr, "tandrel %s: %s needs a value (%s)\n", c.name, found->name,
                     found->value);
        return usage(c);
      }
    } else if (eq) {
      std::fprintf(stderr, "tandrel %s: %s takes no value\n", c.name, found->name);
      return usage(c);
    }
    args->options.push_back(g);
  }
  return kExitOk;
}

bool parse_int(const char *s, long lo, long hi, long *out) {
  char *end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so a stale value
  // would reject a good number.
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // `end == s` catches text without digits, and `*end` catches trailing characters, as in "12x".
  // On failure *out keeps its old value.
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

bool read_input(const char *path, std::string *out) {
  FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (!f) {
    print_error(path, std::strerror(errno));
    return false;
  }
  out->clear();
  // A regular file is read into a buffer of its size (no doubling growth,
  // which would cost up to twice the input at the peak).
  struct stat st;
  // The size is only a hint: the loop below reads to end of file, so pipes and files that change
  // size work too.
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out->reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, n);
  // fread returns 0 both at end of file and on an error; ferror tells them apart. After an error
  // `out` keeps the bytes read so far.
  const bool ok = !std::ferror(f);
  if (!ok) print_error(path, std::strerror(errno));
  if (f != stdin) std::fclose(f);
  return ok;
}

void print_error(const char *path, const char *message) {
  std::fprintf(stderr, "%s: %s\n", std::strcmp(path, "-") ? path : "<stdin>", message);
}

void print_last_error(const char *path, const std::string *text) {
  int line = 0, column = 0;
  std::string message = tandrel_last_error(&line, &column);
  const char *name = std::strcmp(path, "-") ? path : "<stdin>";
  // Messages of the JSON reader give a byte offset instead of a line.
  const size_t at = message.find(" at byte ");
  if (line == 0 && text && at != std::string::npos) {
    const unsigned long long offset = std::strtoull(message.c_str() + at + 9, nullptr, 10);
    if (offset <= text->size()) {
      line = 1;
      size_t line_start = 0;
      for (size_t i = 0; i < offset; i++)
        if ((*text)[i] == '\n') {
          line++;
          line_start = i + 1;
        }
      column = static_cast<int>(offset - line_start) + 1;
    }
  }
  // The JSON reader's nesting message gives the offset only: say what the
  // limit is. (Its syntax messages say themselves what was expected.)
  if (text && at != std::string::npos && message.compare(0, at, "nesting too deep") == 0)
    message.insert(at, " (limit 1000)");
  // Name the flag where the message points at a setting that accepts it.
  const char *hint = "compatibility schema accepts it";
  size_t h = message.find(hint);
  if (h != std::string::npos)
    message.replace(h, std::strlen(hint), "compatibility schema, --compat, accepts it");
  hint = "the lenient flow setting accepts";
  h = message.find(hint);
  if (h != std::string::npos)
    message.replace(h, std::strlen(hint), "--lenient-flow (or --compat) accepts");
  if (line > 0)
    std::fprintf(stderr, "%s:%d:%d: %s\n", name, line, column, message.c_str());
  else
    std::fprintf(stderr, "%s: %s\n", name, message.c_str());
}

tandrel_document *parse_document(const std::string &text, const ParseSettings &s,
                                 const char *path, bool *failed) {
  // Value-initialised, so a field not set below is zero.
  tandrel_parse_settings settings{};
  settings.size = sizeof settings;
  settings.schema = s.compat ? 1 : 0;
  settings.allow_duplicate_keys = s.allow_duplicate_keys ? 1 : 0;
  // The compatibility schema reads YAML 1.1 files, whose flow collections
  // often stand at their key's indentation.
  settings.lenient_flow = s.lenient_flow || s.compat ? 1 : 0;
  // Starts as OK so that a null document can be told apart: null with OK means the text holds no
  // document, null with another status is a failure.
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_with(text.data(), text.size(), &settings, &status);
  *failed = !doc && status != TANDREL_OK;
  if (*failed && status == TANDREL_ERR_DEPTH) {
    int line = 0, column = 0;
    // Called for the position alone; the returned message is replaced by the fixed text below,
    // which names the limit.
    tandrel_last_error(&line, &column);
    const char *name = std::strcmp(path, "-") ? path : "<stdin>";
    std::fprintf(stderr, "%s:%d:%d: nesting too deep (limit 1000)\n", name, line, column);
  } else if (*failed) {
    print_last_error(path, &text);
  }
  return doc;
}

} // namespace tool
