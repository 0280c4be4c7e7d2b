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

extern char **environ;

namespace {

std::string tool_path() {
  if (const char *env = std::getenv("TANDREL_TOOL")) return env;
  std::error_code ec;
  et::fs::path self = et::fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path().parent_path() / "tandrel").string();
}

struct Scratch {
  char dir[32] = "/tmp/tandrel_emit_XXXXXX";
  bool made = mkdtemp(dir) != nullptr;
  std::string file(const std::string &name) const { return std::string(dir) + "/" + name; }
  ~Scratch() {
    if (made) et::fs::remove_all(dir);
  }
};

struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

ToolRun run_tool(const Scratch &scratch, std::vector<std::string> args) {
  ToolRun r;
  const std::string tool = tool_path(), out = scratch.file("out"), err = scratch.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), tool);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int status = 0;
  if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
      waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    r.exit_code = WEXITSTATUS(status);
  posix_spawn_file_actions_destroy(&actions);
  r.out = et::read_file(out);
  r.err = et::read_file(err);
  return r;
}

#define NEED_TOOL()                                                             \
  do {                                                                          \
    const std::string t = tool_path();                                          \
    if (t.empty() || access(t.c_str(), X_OK) != 0)                              \
      GTEST_SKIP() << "tandrel tool not found at '" << t << "' (build it, or set " \
                      "TANDREL_TOOL)";                                          \
  } while (0)

// The tool's YAML and JSON output of `path` read back as its data.
void check_file(const Scratch &scratch, const et::fs::path &path,
                std::vector<std::string> *problems) {
  const std::string name = path.string();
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
    const bool repeats = !strict && std::string(tandrel_last_error(nullptr, nullptr))
                                            .rfind("duplicate key", 0) == 0;
    tandrel_document_free(strict);
    if (repeats) {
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
  auto with = [&](const char *cmd) {
    std::vector<std::string> a{cmd};
    a.insert(a.end(), flags.begin(), flags.end());
    a.push_back(name);
    return a;
  };
  ToolRun y = run_tool(scratch, with("yaml"));
  if (y.exit_code != 0) {
    problems->push_back(name + ": tandrel yaml exited " + std::to_string(y.exit_code) + ": " + y.err);
  } else {
    auto back = et::parse(y.out, compat);
    std::string d = back->doc ? et::compare(src->doc, back->doc, et::Cmp::exact) : "unreadable";
    if (!d.empty()) problems->push_back(name + ": tandrel yaml: " + d);
  }
  ToolRun j = run_tool(scratch, with("json"));
  if (tandrel_document_count(src->doc) != 1) {
    if (j.exit_code != 1) problems->push_back(name + ": several documents, but json exited 0");
    return;
  }
  if (j.exit_code != 0) {
    problems->push_back(name + ": tandrel json exited " + std::to_string(j.exit_code) + ": " + j.err);
    return;
  }
  auto back = et::parse(j.out, compat);
  std::string d = back->doc ? et::compare(src->doc, back->doc, et::Cmp::json) : "unreadable";
  if (!d.empty()) problems->push_back(name + ": tandrel json: " + d);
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
  if (et::fs::is_directory(et::kBenchJson, ec))
    for (const auto &e : et::fs::directory_iterator(et::kBenchJson))
      if (e.path().extension() == ".json" && (e.file_size() < et::kLargeFile || et::full_run()))
        files.push_back(e.path());
  if (files.empty()) GTEST_SKIP() << "benchmark files not found under " << TANDREL_TESTDATA;
  std::vector<std::string> problems;
  for (const auto &f : files) check_file(scratch, f, &problems);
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
    std::string want;
    ASSERT_TRUE(et::serialize_json(src->doc, compact, &want));
    ToolRun r = run_tool(scratch, compact ? std::vector<std::string>{"json", "--compact", example}
                                      : std::vector<std::string>{"json", example});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, want);
    sj::Value v;
    sj::Reader reader(r.out);
    EXPECT_TRUE(reader.read_one(&v)) << reader.error(); // the example is plain JSON data
  }
}

TEST(Tool, UsageAndInputErrors) {
  NEED_TOOL();
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string absent = scratch.file("absent.yaml");
  const std::string broken = scratch.file("broken.yaml");
  const std::string two = scratch.file("two.yaml");
  const std::string empty = scratch.file("empty.yaml");
  { std::ofstream(broken) << "a: [1,\n"; }
  { std::ofstream(two) << "a\n---\nb\n"; }
  { std::ofstream(empty) << "# nothing\n"; }
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } kRows[] = {
      {{"yaml"}, 2, "usage: tandrel yaml"},
      {{"yaml", "--width"}, 2, "usage: tandrel yaml"},
      {{"yaml", "--width", "0", two}, 2, "usage: tandrel yaml"},
      {{"yaml", "--width", "9x", two}, 2, "usage: tandrel yaml"},
      {{"yaml", "--frobnicate", two}, 2, "usage: tandrel yaml"},
      {{"yaml", two, two}, 2, "usage: tandrel yaml"},
      {{"json"}, 2, "usage: tandrel json"},
      {{"json", "--canonical", two}, 2, "usage: tandrel json"},
      {{"yaml", absent}, 1, absent + ":0:0: "},
      {{"json", absent}, 1, absent + ":0:0: "},
      {{"yaml", broken}, 1, broken + ":2:1: "},
      {{"json", broken}, 1, broken + ":2:1: "},
      {{"json", two}, 1, two + ":0:0: 2 documents"},
      {{"yaml", empty}, 0, ""},
      {{"json", empty}, 0, ""},
  };
  for (const auto &row : kRows) {
    ToolRun r = run_tool(scratch, row.args);
    std::string label;
    for (const auto &a : row.args) label += a + " ";
    EXPECT_EQ(r.exit_code, row.exit_code) << label << r.err;
    EXPECT_EQ(r.err.compare(0, row.err_start.size(), row.err_start), 0) << label << r.err;
    if (row.err_start.empty()) {
      EXPECT_EQ(r.err, "") << label;
    }
    EXPECT_EQ(r.out, "") << label;
  }
  ToolRun r = run_tool(scratch, {"yaml", two});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "---\na\n---\nb\n");
}

} // namespace
