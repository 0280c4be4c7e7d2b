// `tandrel yaml` and `tandrel json`: on every benchmark file they succeed
// and their output reads back as the same data; their options give the
// bytes of the library calls they stand for; usage and input errors give
// the tool's exit codes and located messages.
//
// The tool is found next to the test programs' folder (<build>/tandrel), or
// at the path in TANDREL_TOOL; the tests skip when it is not there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "emit_test_util.h"
#include "strict_json.h"

// Runs the command-line tool as a child process and checks its exit code, standard output and
// standard error. A test first skips if no runnable tool is found, then makes a temporary
// directory, which holds the inputs it writes and the child's redirected streams. Most cases are
// table rows of arguments with the expected result, which is exact bytes, a reference run of the
// tool, or the bytes of a library call in this process. Runs that share a directory reuse the same
// two stream files, so they must follow one another; the returned result holds its own copies and
// stays valid after the next run.
extern char **environ;

namespace {

std::string tool_path() {
  // The environment variable wins and is returned as given; whether the path can be run is tested
  // by NEED_TOOL.
  if (const char *env = std::getenv("TANDREL_TOOL")) return env;
  // With an error code the call does not throw when /proc is absent. The empty string returned
  // then makes the tests skip.
  std::error_code ec;
  et::fs::path self = et::fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  // The first parent_path() drops the program's name, the second its folder: /b/tests/prog gives
  // /b/tandrel.
  return (self.parent_path().parent_path() / "tandrel").string();
}

struct Scratch {
  // mkdtemp overwrites the six X's in place, so this has to be a writable array, and it must be
  // declared before `made`, whose initializer uses it.
  char dir[32] = "/tmp/tandrel_emit_XXXXXX";
  bool made = mkdtemp(dir) != nullptr;
  std::string file(const std::string &name) const { return std::string(dir) + "/" + name; }
  ~Scratch() {
    // Nothing is removed when the directory was not created, as `dir` then does not name one that
    // belongs to this object.
    if (made) et::fs::remove_all(dir);
  }
};

struct ToolRun {
  // Stays -1 when the tool could not be started or was ended by a signal. A real exit status lies
  // in 0 to 255, so the two cannot be confused.
  int exit_code = -1;
  std::string out, err;
};

// Runs the tool with standard input from `input` (a path; /dev/null when
// empty).
ToolRun run_tool(const Scratch &scratch, std::vector<std::string> args,
                 const std::string &input = "") {
  // The child writes to files, not pipes, so waiting for its exit before reading anything cannot
  // block on a full pipe.
  ToolRun r;
  const std::string tool = tool_path(), out = scratch.file("out"), err = scratch.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions take effect in the child, and the test's own descriptors 0 to 2 are
  // untouched. With /dev/null a tool that reads standard input meets its end at once and does not
  // wait on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  // O_TRUNC matters because the next run in the same Scratch opens the same name; without it the
  // tail of a longer earlier output would remain.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // This insertion must come before the pointers are taken, since it moves the strings. From then
  // until the spawn, args must not change.
  args.insert(args.begin(), tool);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  // posix_spawn finds the end of the argument list by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  // The order of the conditions matters: there is a child to wait for only if the spawn returned
  // 0, and status means something only after waitpid returned that child. The tool's path is used
  // as it is, with no search of PATH.
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
      waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  posix_spawn_file_actions_destroy(&actions);
  r.out = et::read_file(out);
  r.err = et::read_file(err);
  return r;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test would go on. It has to come before the first run of the tool.
#define NEED_TOOL()                                      \
  do {                                                   \
    const std::string t = tool_path();                   \
    if (t.empty() || access(t.c_str(), X_OK) != 0)       \
      GTEST_SKIP() << "tandrel tool not found at '" << t \
                   << "' (build it, or set "             \
                      "TANDREL_TOOL)";                   \
  } while (0)

// The tool's YAML and JSON output of `path` read back as its data.
void check_file(const Scratch &scratch, const et::fs::path &path,
                std::vector<std::string> *problems) {
  // Problems are collected and not asserted, so one bad file does not hide the results of the
  // files after it.
  const std::string name = path.string();
  // Set by parse_bench and used for all that follows: the strict parse, the tool's --compat flag
  // and the reading back. If these differed, a scalar such as yes could change its type between
  // the two sides and look like a fault of the output.
  bool compat = false;
  auto src = et::parse_bench(path, &compat);
  if (!src->doc) {
    problems->push_back(name + ": does not parse in process");
    return;
  }
  {
    // A file that repeats a key is refused by default, the same way in
    // process and by the tool.
    const std::string text = et::read_file(path);
    tandrel_parse_options o{compat ? 1 : 0, 0};
    int status = 0;
    tandrel_document *strict = tandrel_parse_ex(text.data(), text.size(), &o, &status);
    // True only if this parse failed and its message starts with "duplicate key"; rfind with
    // position 0 tests for a prefix. A failure for another reason falls through to the normal
    // checks.
    const bool repeats =
        !strict &&
        std::string(tandrel_last_error(nullptr, nullptr)).rfind("duplicate key", 0) == 0;
    tandrel_document_free(strict);
    if (repeats) {
      // A refused file has no output to read back, so the refusal is the whole check: exit code 1
      // and the same words on standard error.
      std::vector<std::string> a{"json"};
      if (compat) a.push_back("--compat");
      a.push_back(name);
      ToolRun j = run_tool(scratch, a);
      if (j.exit_code != 1 || j.err.find("duplicate key") == std::string::npos)
        problems->push_back(name + ": repeats a key, but the tool said: " + j.err);
      return;
    }
  }
  std::vector<std::string> flags;
  if (compat) flags.push_back("--compat");
  // Builds the argument list for one command, for example {"yaml", "--compat", name}, so both
  // commands get the same schema flag and file.
  auto with = [&](const char *cmd) {
    std::vector<std::string> a{cmd};
    a.insert(a.end(), flags.begin(), flags.end());
    a.push_back(name);
    return a;
  };
  ToolRun y = run_tool(scratch, with("yaml"));
  if (y.exit_code != 0) {
    problems->push_back(name + ": tandrel yaml exited " + std::to_string(y.exit_code) + ": " +
                        y.err);
  } else {
    // The output is read with the schema the source was read with. A difference or an unreadable
    // result is recorded, and the JSON check below still runs.
    auto back = et::parse(y.out, compat);
    std::string d = back->doc ? et::compare(src->doc, back->doc, et::Cmp::exact)
                              : "unreadable";
    if (!d.empty()) problems->push_back(name + ": tandrel yaml: " + d);
  }
  // JSON output: one strict JSON text per document (its data is compared
  // with an independent loader's by tests/tools/json_oracle.py).
  ToolRun j = run_tool(scratch, with("json"));
  if (j.exit_code != 0) {
    problems->push_back(name + ": tandrel json exited " + std::to_string(j.exit_code) + ": " +
                        j.err);
    return;
  }
  std::vector<sj::Value> texts;
  // The reader refers to j.out, which stays in scope until the last use. The tool prints a stream
  // with one text per document, so a file of three documents must give three texts, and an empty
  // one none.
  sj::Reader reader(j.out);
  if (!reader.read_all(&texts))
    problems->push_back(name + ": tandrel json: not strict JSON: " + reader.error());
  else if (texts.size() != tandrel_document_count(src->doc))
    problems->push_back(name + ": tandrel json: " + std::to_string(texts.size()) +
                        " texts for " + std::to_string(tandrel_document_count(src->doc)) +
                        " documents");
}

TEST(Tool, EveryBenchFileReadsBack) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  // Files of 300 kB and more only in a full run (TDR_TEST_FULL=1): the
  // in-process tests cover them, and each run here starts the tool twice.
  std::vector<et::fs::path> files;
  for (const auto &f : et::bench_yaml_files())
    if (et::fs::file_size(f) < et::kLargeFile || et::full_run()) files.push_back(f);
  std::error_code ec;
  // The overload with an error code returns false for an absent folder instead of throwing, so the
  // YAML files alone can still be tested.
  if (et::fs::is_directory(et::kBenchJson, ec))
    for (const auto &e : et::fs::directory_iterator(et::kBenchJson))
      if (e.path().extension() == ".json" &&
          (e.file_size() < et::kLargeFile || et::full_run()))
        files.push_back(e.path());
  // Without this the test would pass having checked nothing.
  if (files.empty()) GTEST_SKIP() << "benchmark files not found under " << TANDREL_TESTDATA;
  std::vector<std::string> problems;
  for (const auto &f : files) check_file(scratch, f, &problems);
  // Joined into one message, so a single failed expectation shows every file's problem.
  std::string msg;
  for (const std::string &p : problems) msg += p + "\n";
  EXPECT_TRUE(problems.empty()) << msg;
}

TEST(Tool, OptionsGiveTheLibraryBytes) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string example = TANDREL_SOURCE_DIR "/examples/config.yaml";
  auto src = et::parse(et::read_file(example));
  ASSERT_TRUE(src->doc) << example;
  // A row pairs the arguments with the options struct that should give the same bytes. The rows
  // show the order of its last three fields: canonical, width, explicit start. The last row puts
  // its options after the file name, so their place does not matter.
  const struct {
    std::vector<std::string> args;
    tandrel_serialize_options options;
  } kYaml[] = {
      {{"yaml", example}, {16, 0, 0, 0}},
      {{"yaml", "--canonical", example}, {16, 1, 0, 0}},
      {{"yaml", "--width", "10", example}, {16, 0, 10, 0}},
      {{"yaml", example, "--explicit-start", "--canonical"}, {16, 1, 0, 1}},
  };
  for (const auto &c : kYaml) {
    std::string want;
    ASSERT_TRUE(et::serialize(src->doc, &c.options, &want));
    ToolRun r = run_tool(scratch, c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, want) << c.args[1];
  }
  for (int compact : {0, 1}) {
    tandrel_json_options o;
    // Zeroing first gives the fields that are not set below a defined value; size is then filled
    // in with the struct's own size.
    std::memset(&o, 0, sizeof o);
    o.size = sizeof o;
    // The tool's plain form has to match an indent of 2, and --compact an indent of 0 with compact
    // set.
    o.indent = compact ? 0 : 2;
    o.compact = compact;
    uint64_t n = 0;
    int st = 0;
    char *p = tandrel_serialize_json_strict(src->doc, 0, &o, &n, &st);
    ASSERT_NE(p, nullptr);
    // Copied by pointer and length before the buffer goes back to the library through its own free
    // function.
    const std::string want(p, n);
    tandrel_free(p);
    ToolRun r = run_tool(scratch, compact
                                      ? std::vector<std::string>{"json", "--compact", example}
                                      : std::vector<std::string>{"json", example});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, want);
    sj::Value v;
    sj::Reader reader(r.out);
    // The bytes are also judged by the separate reader, so an error shared by the tool and the
    // library would still show. read_one allows white space after the value but no second text.
    EXPECT_TRUE(reader.read_one(&v)) << reader.error();
  }
}

TEST(Tool, UsageAndInputErrors) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  // Never created, so the tool fails on opening it. The three files below are written by temporary
  // streams, which close at the end of their statement, before the tool reads them.
  const std::string absent = scratch.file("absent.yaml");
  const std::string broken = scratch.file("broken.yaml");
  const std::string two = scratch.file("two.yaml");
  const std::string empty = scratch.file("empty.yaml");
  { std::ofstream(broken) << "a: [1,\n"; }
  { std::ofstream(two) << "a\n---\nb\n"; }
  { std::ofstream(empty) << "# nothing\n"; }
  // Usage errors exit with 2 and name the command; input errors exit with 1 and begin with the
  // file. "a: [1,\n" ends at the start of its second line, hence 2:1. A file with just a comment
  // holds no document, which is a success with no output.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } kRows[] = {
      {{"yaml", "--width"}, 2, "tandrel yaml: --width needs a value"},
      {{"yaml", "--width", "-1", two}, 2, "tandrel yaml: --width"},
      {{"yaml", "--width", "9x", two}, 2, "tandrel yaml: --width"},
      {{"yaml", "--frobnicate", two}, 2, "tandrel yaml: unknown option --frobnicate"},
      {{"yaml", two, two}, 2, "usage: tandrel yaml"},
      {{"json", "--canonical", two}, 2, "tandrel json: unknown option --canonical"},
      {{"json", "--indent", "33", two}, 2, "tandrel json: --indent"},
      {{"json", "--nonfinite=maybe", two}, 2, "tandrel json: --nonfinite"},
      {{"yaml", absent}, 1, absent + ": "},
      {{"json", absent}, 1, absent + ": "},
      {{"yaml", broken}, 1, broken + ":2:1: "},
      {{"json", broken}, 1, broken + ":2:1: "},
      {{"yaml", empty}, 0, ""},
      {{"json", empty}, 0, ""},
  };
  for (const auto &row : kRows) {
    ToolRun r = run_tool(scratch, row.args);
    std::string label;
    for (const auto &a : row.args) label += a + " ";
    EXPECT_EQ(r.exit_code, row.exit_code) << label << r.err;
    // compare() shortens the count if standard error is shorter than the expected start, so the
    // result is unequal and nothing is thrown.
    EXPECT_EQ(r.err.compare(0, row.err_start.size(), row.err_start), 0) << label << r.err;
    // An empty start matches any text, so the rows that succeed need this check for silence.
    if (row.err_start.empty()) {
      EXPECT_EQ(r.err, "") << label;
    }
    // Holds for all rows: a run that fails must leave standard output empty, so that a pipeline
    // does not receive half a result.
    EXPECT_EQ(r.out, "") << label;
  }
  ToolRun r = run_tool(scratch, {"yaml", two});
  EXPECT_EQ(r.exit_code, 0);
  // With two documents the first also gets its "---", although the input had none before it.
  EXPECT_EQ(r.out, "---\na\n---\nb\n");
}

} // namespace

namespace {

// Argument handling of every command: options before and after file
// names, standard input without FILE (and with -), several documents, and
// a --help for every command that lists each of its options.
TEST(Tool, Arguments) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string file = scratch.file("in.yaml");
  const std::string two = scratch.file("two.yaml");
  { std::ofstream(file) << "a: yes\nb: [1, 2]\n"; }
  { std::ofstream(two) << "a\n---\n[b]\n"; }
  // The same file under two schemas: yes is a string by default and true with --compat.
  const std::string compact = "{\"a\":\"yes\",\"b\":[1,2]}\n";
  const std::string compat = "{\"a\":true,\"b\":[1,2]}\n";
  // The json, yaml and check rows give exact bytes. For tree and events `out` is left empty and
  // not compared; the loop asks there for some output. The rows also separate --indent=0, which
  // keeps a space after ':' and ',', from --compact, which drops it, and show that "--" may stand
  // before a file name.
  const struct {
    std::vector<std::string> args;
    std::string stdin_file, out;
  } kRows[] = {
      {{"json", "--compact", file}, "", compact},
      {{"json", file, "--compact"}, "", compact},
      {{"json", "--compact"}, file, compact},
      {{"json", "--compact", "-"}, file, compact},
      {{"json", file, "--compact", "--compat"}, "", compat},
      {{"json", "--indent=0", file}, "", "{\"a\": \"yes\", \"b\": [1, 2]}\n"},
      {{"json", "--indent", "1", "--", file},
       "",
       "{\n \"a\": \"yes\",\n \"b\": [\n  1,\n  2\n ]\n}\n"},
      {{"json", two, "--compact"}, "", "\"a\"\n[\"b\"]\n"},
      {{"json", "--first", two}, "", "\"a\"\n"},
      {{"yaml", file, "--flow"}, "", "{a: yes, b: [1, 2]}\n"},
      {{"yaml"}, file, "a: yes\nb: [1, 2]\n"},
      {{"yaml", "--block", "-"}, file, "a: yes\nb:\n- 1\n- 2\n"},
      {{"yaml", "--width", "0", file}, "", "a: yes\nb: [1, 2]\n"},
      {{"check", file, "--compat"}, "", ""},
      {{"tree", file, "--compat"}, "", ""},
      {{"tree"}, file, ""},
      {{"events"}, two, ""},
  };
  for (const auto &row : kRows) {
    std::string label;
    for (const auto &a : row.args) label += a + " ";
    ToolRun r = run_tool(scratch, row.args, row.stdin_file);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    if (row.args[0] == "json" || row.args[0] == "yaml" || row.args[0] == "check") {
      EXPECT_EQ(r.out, row.out) << label;
    } else {
      EXPECT_FALSE(r.out.empty()) << label;
    }
  }
  ToolRun from_stdin = run_tool(scratch, {"events"}, file);
  // Reading from standard input must give the same bytes as naming the file. The second run
  // overwrites the stream file, but from_stdin already has its copy.
  EXPECT_EQ(from_stdin.out, run_tool(scratch, {"events", file}).out);
  // Shows that --compat reaches this command too: yes is then typed as a boolean.
  EXPECT_NE(run_tool(scratch, {"tree", file, "--compat"}).out.find("!!bool"),
            std::string::npos);

  const struct {
    const char *command;
    std::vector<std::string> options;
  } kHelp[] = {
      {"json", {"--compact", "--indent", "--no-merge", "--nonfinite", "--first", "--compat"}},
      {"yaml",
       {"--canonical", "--width", "--explicit-start", "--block", "--flow", "--verbatim-tags",
        "--compat"}},
      {"check", {"--json", "--compat"}},
      {"tree", {"--compat"}},
      {"events", {}},
  };
  for (const auto &h : kHelp) {
    for (const char *flag : {"--help", "-h"}) {
      // A file name stands before the flag, so help has to win over processing that file.
      ToolRun r = run_tool(scratch, {h.command, file, flag});
      EXPECT_EQ(r.exit_code, 0) << h.command;
      EXPECT_EQ(r.out.rfind(std::string("usage: tandrel ") + h.command, 0), 0u) << r.out;
      // The two leading spaces look for the option as an indented entry of the list, not as a word
      // in running text.
      for (const std::string &o : h.options)
        EXPECT_NE(r.out.find("  " + o), std::string::npos) << h.command << " lacks " << o;
    }
  }
  ToolRun top = run_tool(scratch, {"--help"});
  for (const char *c : {"json", "yaml", "check", "tree", "events"})
    EXPECT_NE(top.out.find(std::string("  ") + c + " "), std::string::npos) << c;
}

// The same for the commands of other inputs and outputs (cbor, extract,
// tape, marshal, set) and for CBOR input: each row runs the tool and
// compares its output with a reference run (the plain "COMMAND FILE" form)
// or with exact bytes; usage and input errors give their exit code and
// message.
TEST(Tool, ArgumentsOfEveryCommand) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  // The CBOR literals below are split before their letters because a hex escape takes all hex
  // digits that follow: "\x61a" would be one escape and not 'a' after a length byte.
  const std::string file = scratch.file("in.yaml"), json = scratch.file("in.json"),
                    plan = scratch.file("plan.json"), rows = scratch.file("rows.yaml"),
                    cbor = scratch.file("in.cbor"), tagged = scratch.file("tagged.bin"),
                    bad_cbor = scratch.file("bad.cbor"), bad_json = scratch.file("bad.json");
  { std::ofstream(file) << "a: yes\nb: [1, 2]\n"; }
  { std::ofstream(json) << "{\"a\": [1, 2.5]}"; }
  {
    std::ofstream(plan)
        << "{\"kind\": \"seq\", \"children\": [{\"name\": \"n\", \"kind\": \"int\"}]}";
  }
  { std::ofstream(rows) << "- {n: 1}\n- {n: 2}\n"; }
  // {"a": "yes", "b": [1, 2]} in CBOR, alone and after the self-describing tag.
  const std::string item = "\xA2\x61"
                           "a"
                           "\x63"
                           "yes"
                           "\x61"
                           "b"
                           "\x82\x01\x02";
  { std::ofstream(cbor, std::ios::binary) << item; }
  { std::ofstream(tagged, std::ios::binary) << "\xD9\xD9\xF7" << item; }
  { std::ofstream(bad_cbor, std::ios::binary) << "\x01\x82\x01"; }
  { std::ofstream(bad_json) << "[1,]"; }
  // Expected from the YAML file and from both CBOR forms, since they hold the same data.
  const std::string compact = "{\"a\":\"yes\",\"b\":[1,2]}\n";

  // When same_as is given, the output is compared with that run and `out` is ignored. For set, -5
  // passes as a value while -x needs "--" before it. Its rows share one input file, which works
  // because set prints the result and leaves the file alone unless told otherwise. CBOR on
  // standard input needs --from cbor, except when it starts with the self-describing tag.
  const struct {
    std::vector<std::string> args;
    std::string stdin_file;
    std::vector<std::string> same_as; // the reference run; empty: compare with `out`
    std::string out;
  } kRows[] = {
      {{"cbor"}, file, {"cbor", file}, ""},
      {{"cbor", "-"}, file, {"cbor", file}, ""},
      {{"cbor", file, "--sorted"}, "", {"cbor", "--sorted", file}, ""},
      {{"cbor", file, "--compat"},
       "",
       {},
       "\xA2\x61"
       "a"
       "\xF5\x61"
       "b"
       "\x82\x01\x02"},
      {{"cbor", "--decode"}, cbor, {"cbor", "--decode", cbor}, ""},
      {{"cbor", cbor, "--decode", "--strict"}, "", {"cbor", "--decode", cbor}, ""},
      {{"tape"}, json, {"tape", json}, ""},
      {{"tape", json, "--lenient"}, "", {"tape", "--lenient", json}, ""},
      {{"marshal"}, file, {"marshal", file}, ""},
      {{"marshal", file, "--all"}, "", {"marshal", "--all", file}, ""},
      {{"marshal", file, "--compat"}, "", {"marshal", "--compat", file}, ""},
      {{"extract", plan}, rows, {}, "n\n1\n2\n"},
      {{"extract", plan, rows, "--json"}, "", {}, "[\n{\"n\": 1},\n{\"n\": 2}\n]\n"},
      {{"extract", "--json", plan, "-"}, rows, {"extract", plan, rows, "--json"}, ""},
      {{"set", file, "a", "-5"}, "", {}, "a: -5\nb: [1, 2]\n"},
      {{"set", file, "a", "--", "-x"}, "", {}, "a: -x\nb: [1, 2]\n"},
      {{"set", "-", "b[0]", "9"}, file, {}, "a: yes\nb: [9, 2]\n"},
      {{"set", file, "b.1", "[x]", "--compat"},
       "",
       {"set", "--compat", file, "b.1", "[x]"},
       ""},
      {{"json", "--compact", cbor}, "", {}, compact},
      {{"json", "--compact", "--from", "cbor"}, cbor, {}, compact},
      {{"json", "--from=cbor", "-", "--compact"}, cbor, {}, compact},
      {{"json", "--compact"}, tagged, {}, compact},
      {{"json", "--compact", "--from", "json", json}, "", {}, "{\"a\":[1,2.5]}\n"},
      {{"json", "--compact", "--from", "yaml", file}, "", {}, compact},
      {{"yaml", cbor}, "", {}, "\"a\": \"yes\"\n\"b\":\n- 1\n- 2\n"},
      {{"yaml", "--flow", "--from", "cbor"}, cbor, {}, "{\"a\": \"yes\", \"b\": [1, 2]}\n"},
      {{"check", "--cbor", cbor, tagged}, "", {}, ""},
      {{"check", cbor, file}, "", {}, ""},
      {{"version"}, "", {"--version"}, ""},
      {{"help"}, "", {"--help"}, ""},
  };
  for (const auto &row : kRows) {
    std::string label;
    for (const auto &a : row.args) label += a + " ";
    ToolRun r = run_tool(scratch, row.args, row.stdin_file);
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    EXPECT_EQ(r.err, "") << label;
    if (row.same_as.empty()) {
      EXPECT_EQ(r.out, row.out) << label;
    } else {
      ToolRun ref = run_tool(scratch, row.same_as);
      // The reference run must succeed and print something; otherwise two runs that both print
      // nothing would count as equal.
      EXPECT_EQ(ref.exit_code, 0) << label << ref.err;
      EXPECT_FALSE(ref.out.empty()) << label;
      EXPECT_EQ(r.out, ref.out) << label;
    }
  }
  // The compatibility schema reaches marshal: yes is true there.
  EXPECT_NE(run_tool(scratch, {"marshal", file}).out,
            run_tool(scratch, {"marshal", "--compat", file}).out);

  // The bytes are 01 82 01. Items count from 0: the first is the integer 1, and item 1 starts at
  // byte 1 as an array of two with a single element left.
  const std::string overrun = "CBOR item 1 at byte 1 is not well-formed: array overruns the "
                              "input at byte 2\n";
  // Where check --cbor gets two files, the second is reported even though the first failed. That
  // second file is YAML text read as CBOR: "a:" is a one-byte string, the space is an integer, and
  // 'y' at byte 3 announces a text longer than the input, hence item 2 at byte 3.
  const struct {
    std::vector<std::string> args;
    std::string stdin_file;
    int exit_code;
    std::string err; // the whole of standard error, or its start when it ends in "..."
  } kErrors[] = {
      {{"cbor", file, file}, "", 2, "usage: tandrel cbor ..."},
      {{"cbor", "--strict", file}, "", 2, "tandrel cbor: --strict goes with --decode\n..."},
      {{"cbor", "--decode", "--sorted", cbor},
       "",
       2,
       "tandrel cbor: --decode takes --strict only\n..."},
      {{"tape", "--frobnicate"}, "", 2, "tandrel tape: unknown option --frobnicate\n..."},
      {{"marshal", "--all=yes", file}, "", 2, "tandrel marshal: --all takes no value\n..."},
      {{"extract"}, "", 2, "usage: tandrel extract ..."},
      {{"extract", plan, rows, rows}, "", 2, "usage: tandrel extract ..."},
      {{"extract", "-", "-"}, "", 2, "tandrel extract: PLAN and the input cannot both be ..."},
      {{"set", file, "a"}, "", 2, "usage: tandrel set ..."},
      {{"set", file, "a", "-x"}, "", 2, "tandrel set: unknown option -x\n..."},
      {{"set", "-i", "-", "a", "1"}, file, 2, "tandrel set: --in-place needs a FILE, not ..."},
      {{"check", "--json", "--cbor", file},
       "",
       2,
       "tandrel check: --json and --cbor exclude ..."},
      {{"json", "--from", "xml", file},
       "",
       2,
       "tandrel json: --from is yaml, json or cbor\n..."},
      {{"version", "x"}, "", 2, "usage: tandrel version\n..."},
      {{"check", "--cbor", bad_cbor, file},
       "",
       1,
       bad_cbor + ": " + overrun + file + ": CBOR item 2 at byte 3 is not well-formed: ..."},
      {{"json", bad_cbor}, "", 1, bad_cbor + ": " + overrun},
      {{"yaml", "--from", "cbor"}, bad_cbor, 1, "<stdin>: " + overrun},
      {{"json"},
       cbor,
       1,
       "<stdin>:1:1: ...<stdin>: (binary input: for CBOR, give --from cbor)\n"},
      {{"json", "--from", "json", file},
       "",
       1,
       file + ":1:1: not strict JSON at byte 0: expected a value, found 'a'\n"},
      {{"tape", bad_json},
       "",
       1,
       bad_json + ":1:4: not strict JSON at byte 3: expected a value, found ']'\n"},
      {{"tape", "--lenient"}, bad_json, 1, "<stdin>: not accepted by the lenient tape\n"},
      {{"extract", plan, file}, "", 1, file + ": the data does not have the shape ..."},
      {{"set", file, "b.x", "1"},
       "",
       1,
       file + ": b.x: path step \"x\" (byte 2): a key into a "
              "sequence\n"},
      {{"set", file, "a", "[1"},
       "",
       1,
       file + ": a: VALUE:1:3: the flow sequence opened at line 1 has no closing ']'\n"},
  };
  for (const auto &row : kErrors) {
    std::string label;
    for (const auto &a : row.args) label += a + " ";
    ToolRun r = run_tool(scratch, row.args, row.stdin_file);
    EXPECT_EQ(r.exit_code, row.exit_code) << label << r.err;
    EXPECT_EQ(r.out, "") << label;
    // Text before the dots must begin standard error and text after them must end it, so "...\n"
    // asks for a final newline, and the row with the binary hint checks its location and its hint
    // while leaving the middle open.
    const size_t dots = row.err.find("...");
    if (dots == std::string::npos) {
      EXPECT_EQ(r.err, row.err) << label;
    } else {
      EXPECT_EQ(r.err.compare(0, dots, row.err, 0, dots), 0) << label << r.err;
      const std::string tail = row.err.substr(dots + 3);
      // The size is tested first, because the subtraction would wrap around for an output shorter
      // than the tail.
      EXPECT_TRUE(r.err.size() >= tail.size() &&
                  r.err.compare(r.err.size() - tail.size(), tail.size(), tail) == 0)
          << label << r.err;
    }
  }

  // Every command's --help lists each of its options.
  const struct {
    const char *command;
    std::vector<std::string> options;
  } kHelp[] = {
      {"cbor", {"--sorted", "--sequence", "--decode", "--strict", "--compat"}},
      {"extract", {"--json", "--compat"}},
      {"tape", {"--lenient"}},
      {"marshal", {"--all", "--compat"}},
      {"set", {"--in-place", "-i", "--compat"}},
      {"json", {"--from"}},
      {"yaml", {"--from"}},
      {"check", {"--cbor"}},
      {"version", {}},
      {"help", {}},
  };
  for (const auto &h : kHelp) {
    for (const char *flag : {"--help", "-h"}) {
      ToolRun r = run_tool(scratch, {h.command, flag});
      EXPECT_EQ(r.exit_code, 0) << h.command << " " << flag << r.err;
      EXPECT_EQ(r.out.rfind(std::string("usage: tandrel ") + h.command, 0), 0u) << r.out;
      // The space after the name keeps a longer option with the same beginning from counting as a
      // match.
      for (const std::string &o : h.options)
        EXPECT_NE(r.out.find("  " + o + " "), std::string::npos)
            << h.command << " lacks " << o;
    }
  }
  ToolRun top = run_tool(scratch, {"--help"});
  for (const char *c : {"version", "events", "yaml", "json", "check", "tree", "cbor",
                        "extract", "tape", "marshal", "set", "help"})
    EXPECT_NE(top.out.find(std::string("  ") + c + " "), std::string::npos) << c;
}

// JSON errors say what was expected where the reader stopped, at a line
// and column, whichever command read the JSON.
TEST(Tool, JsonErrorsSayWhatWasExpected) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string path = scratch.file("bad.json");
  // Bytes count from 0 and columns from 1, so on the first line the column is the byte plus one.
  // In the two-line object the second line starts at byte 8, so byte 9 is 2:2. A malformed string
  // is reported at its opening quote, not at the bad character. With 1001 brackets the one past
  // the limit of 1000 is at byte 1000, column 1001.
  const struct {
    std::string text, err; // err without the leading "FILE:"
  } kRows[] = {
      {"[1 2]", "1:4: not strict JSON at byte 3: expected ',' or ']', found '2'"},
      {"{\"a\" 1}", "1:6: not strict JSON at byte 5: expected ':', found '1'"},
      {"{\"a\": 1\n \"b\": 2}",
       "2:2: not strict JSON at byte 9: expected ',' or '}', found a string"},
      {"{1: 2}", "1:3: not strict JSON at byte 2: expected a string key or '}', found '1'"},
      {"{\"a\": 1,}", "1:9: not strict JSON at byte 8: expected a string key, found '}'"},
      {"[1,]", "1:4: not strict JSON at byte 3: expected a value, found ']'"},
      {"[tru]", "1:2: not strict JSON at byte 1: expected a value or ']', found 'tru'"},
      {"{'a': 1}",
       "1:2: not strict JSON at byte 1: expected a string key or '}', found \"'\""},
      {"[01]", "1:2: not strict JSON at byte 1: a malformed number"},
      {"[\"a\\q\"]", "1:2: not strict JSON at byte 1: a malformed string (an escape, or a "
                     "control character that must be escaped)"},
      {"[\"ab", "1:2: not strict JSON at byte 1: a string without its closing quote"},
      {"{\"a\": [1, {\"b\": 2]}",
       "1:18: not strict JSON at byte 17: expected ',' or '}', found ']'"},
      {"[1]\n]", "2:1: not strict JSON at byte 4: text after the JSON value, found ']'"},
      {"[1,\n", "2:1: not strict JSON at byte 4: the text ends early (expected a value)"},
      {" \n", "2:1: not strict JSON at byte 2: the text holds no value"},
      {"\xEF\xBB\xBF[1]", "1:1: not strict JSON at byte 0: expected a value, found a byte "
                          "order mark (JSON texts have none)"},
      {std::string(1001, '[') + std::string(1001, ']'),
       "1:1001: nesting too deep (limit 1000) at byte 1000"},
  };
  for (const auto &row : kRows) {
    { std::ofstream(path, std::ios::binary) << row.text; }
    // Both ways of reading JSON must give the same message to the byte. The file is written anew
    // for each row, and opening it for output drops the previous text.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"check", "--json", path},
          std::vector<std::string>{"json", "--from", "json", path}}) {
      ToolRun r = run_tool(scratch, args);
      EXPECT_EQ(r.exit_code, 1) << row.text;
      // The label is cut to 40 characters because the nesting row alone has 2002.
      EXPECT_EQ(r.err, path + ":" + row.err + "\n")
          << args[0] << ": " << row.text.substr(0, 40);
    }
  }
}

// An alias bomb through `tandrel json` fails fast with a clear message.
TEST(Tool, AliasBombFailsFast) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string bomb = scratch.file("bomb.yaml");
  {
    // Nine strings at the first level and nine aliases to the previous level at the following
    // ones: l9 stands for 9^10 = 3,486,784,401 strings, from a file of a few hundred bytes. JSON
    // has no aliases, so writing them all out would be the only way. The braces close the stream
    // before the tool starts.
    std::ofstream f(bomb);
    f << "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i < 10; i++) {
      f << "l" << i << ": &l" << i << " [";
      for (int k = 0; k < 9; k++) f << (k ? ", " : "") << "*l" << i - 1;
      f << "]\n";
    }
  }
  ToolRun r = run_tool(scratch, {"json", bomb});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, ""); // refused before any of it is written
  EXPECT_NE(r.err.find("exceeds the output budget"), std::string::npos) << r.err;
}

// Errors carry FILE:LINE:COLUMN where the library has a position, FILE:
// where it has none, and the compatibility hint names the flag.
TEST(Tool, ErrorPositions) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string key = scratch.file("key.yaml"), deep = scratch.file("deep.json"),
                    flow = scratch.file("flow.yaml"), bad = scratch.file("bad.json");
  { std::ofstream(key) << "a: 1\n? [x]\n: 2\n"; }
  { std::ofstream(deep) << std::string(1500, '[') << std::string(1500, ']') << "\n"; }
  { std::ofstream(flow) << "key: [\n  a,\n]\n"; }
  { std::ofstream(bad) << "{\"a\": [1,\n 2 3]}\n"; }
  ToolRun r = run_tool(scratch, {"json", key});
  EXPECT_EQ(r.err.rfind(key + ":2:3: a collection as a mapping key", 0), 0u) << r.err;
  r = run_tool(scratch, {"json", deep});
  EXPECT_NE(r.err.find("nesting too deep (limit 1000)"), std::string::npos) << r.err;
  // Only the line is fixed here, and the column is left open.
  EXPECT_EQ(r.err.rfind(deep + ":1:", 0), 0u) << r.err;
  r = run_tool(scratch, {"json", flow});
  // The message has to name the flag that would accept this file, whose closing bracket is not
  // indented.
  EXPECT_NE(r.err.find("--compat"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind(flow + ":3:1: ", 0), 0u) << r.err;
  // The same file passes with the narrower flag alone, so the refusal above came from the
  // bracket's place and not from its data.
  r = run_tool(scratch, {"json", "--lenient-flow", flow}); // the schema stays the core one
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = run_tool(scratch, {"check", "--json", bad});
  EXPECT_EQ(r.err.rfind(bad + ":2:4: ", 0), 0u) << r.err;
}

} // namespace
