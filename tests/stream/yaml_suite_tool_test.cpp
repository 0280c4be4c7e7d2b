// `tandrel events` over the YAML test suite: the command-line tool must give
// the same figures as the in-process runner. A valid case passes when the
// tool exits 0 and prints exactly test.event; an invalid case passes when it
// exits 1 and standard error holds FILE:LINE:COLUMN: message.
//
// The tool is found next to the test programs' folder (the build tree puts
// it at <build>/tandrel and the tests at <build>/tests/), or at the path in
// TANDREL_TOOL.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "yaml_suite.h"

extern char **environ;

namespace {

std::string tool_path() {
  if (const char *env = std::getenv("TANDREL_TOOL")) return env;
  std::error_code ec;
  suite::fs::path self = suite::fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path().parent_path() / "tandrel").string();
}

// Whether `err` is one line "FILE:LINE:COLUMN: message" naming `file`.
bool located(const std::string &err, const std::string &file) {
  if (err.compare(0, file.size(), file) != 0) return false;
  size_t i = file.size();
  for (int field = 0; field < 2; field++) {
    if (i >= err.size() || err[i++] != ':') return false;
    size_t digits = i;
    while (i < err.size() && std::isdigit(static_cast<unsigned char>(err[i]))) i++;
    if (i == digits) return false;
  }
  return err.compare(i, 2, ": ") == 0 && err.size() > i + 3 && err.back() == '\n' &&
         err.find('\n') == err.size() - 1;
}

struct ToolRun {
  pid_t pid = -1;
  std::string out_file, err_file;
  int exit_code = -1; // -1: did not start or did not exit normally
  std::string out, err;
};

// Starts `tool ARGS...` with standard output and error sent to the run's
// files.
void start(ToolRun *run, const std::string &tool, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run->out_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, run->err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  args.insert(args.begin(), tool);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&run->pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0)
    run->pid = -1;
  posix_spawn_file_actions_destroy(&actions);
}

void finish(ToolRun *run) {
  int status = 0;
  if (run->pid > 0 && waitpid(run->pid, &status, 0) == run->pid && WIFEXITED(status))
    run->exit_code = WEXITSTATUS(status);
  run->out = suite::read_file(run->out_file);
  run->err = suite::read_file(run->err_file);
}

// A scratch folder for the runs' output files, removed at the end.
struct Scratch {
  char dir[32] = "/tmp/tandrel_events_XXXXXX";
  bool made = mkdtemp(dir) != nullptr;
  std::string file(const std::string &name) const { return std::string(dir) + "/" + name; }
  ~Scratch() {
    if (made) suite::fs::remove_all(dir);
  }
};

TEST(YamlSuiteTool, EventsCommandMatchesTheSuite) {
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  const std::string tool = tool_path();
  if (tool.empty() || access(tool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "tandrel tool not found at '" << tool
                 << "' (build it, or set TANDREL_TOOL)";
  Scratch scratch;
  ASSERT_TRUE(scratch.made);

  std::vector<std::string> problems;
  auto listed = suite::departures(&problems);
  suite::Score score;
  // A few processes at a time: start-up dominates, above all in sanitizer
  // builds.
  const size_t kParallel = 4;
  for (size_t first = 0; first < cases.size(); first += kParallel) {
    size_t n = std::min(kParallel, cases.size() - first);
    std::vector<ToolRun> runs(n);
    for (size_t i = 0; i < n; i++) {
      runs[i].out_file = scratch.file("out" + std::to_string(i));
      runs[i].err_file = scratch.file("err" + std::to_string(i));
      start(&runs[i], tool, {"events", (cases[first + i].dir / "in.yaml").string()});
    }
    for (size_t i = 0; i < n; i++) {
      const suite::Case &c = cases[first + i];
      ToolRun &run = runs[i];
      finish(&run);
      const std::string input = (c.dir / "in.yaml").string();
      bool pass;
      std::string why;
      if (c.invalid) {
        // The events before the error come first, so at least +STR.
        pass = run.exit_code == 1 && located(run.err, input) &&
               run.out.compare(0, 5, "+STR\n") == 0;
        why = run.exit_code == 0
                  ? "invalid YAML accepted"
                  : "exit " + std::to_string(run.exit_code) + ", stderr `" + run.err + "`";
      } else {
        std::string want = suite::read_file(c.dir / "test.event");
        pass = run.exit_code == 0 && run.out == want && run.err.empty();
        why = run.exit_code != 0 ? "exit " + std::to_string(run.exit_code) + ": " + run.err
                                 : suite::first_difference(want, run.out);
      }
      score.add(c, pass, why, listed);
    }
  }
  score.print("yaml-test-suite (tandrel events)");
  for (const std::string &u : score.unexpected) ADD_FAILURE() << u;
}

TEST(YamlSuiteTool, UsageAndInputErrors) {
  const std::string tool = tool_path();
  if (tool.empty() || access(tool.c_str(), X_OK) != 0)
    GTEST_SKIP() << "tandrel tool not found at '" << tool << "'";
  Scratch scratch;
  ASSERT_TRUE(scratch.made);
  const std::string absent = scratch.file("absent.yaml");
  struct Row {
    std::vector<std::string> args;
    int exit_code;
    std::string err_start;
  } rows[] = {
      {{"events", "--frobnicate"}, 2, "tandrel events: unknown option"},
      {{"events", "a", "b"}, 2, "usage: tandrel events"},
      {{"events", absent}, 1, absent + ": "},
  };
  for (const Row &row : rows) {
    ToolRun run;
    run.out_file = scratch.file("out");
    run.err_file = scratch.file("err");
    start(&run, tool, row.args);
    finish(&run);
    EXPECT_EQ(run.exit_code, row.exit_code) << row.args.size();
    EXPECT_EQ(run.err.compare(0, row.err_start.size(), row.err_start), 0) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

} // namespace
