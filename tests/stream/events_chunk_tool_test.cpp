// `tandrel events --chunk N`: the recorder fed in pieces from the shell
// prints what the pull parser prints, with the same exit status, on every
// case of the YAML test suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../../tools/event_notation.h"
#include "yaml_suite.h"

namespace {

std::string tool_path() {
  if (const char *env = std::getenv("TANDREL_TOOL")) return env;
  std::error_code ec;
  suite::fs::path self = suite::fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return (self.parent_path().parent_path() / "tandrel").string();
}

// Standard output (and, with `with_errors`, standard error after it) and
// the exit status of a shell command.
std::string run(const std::string &command, int *exit_code, bool with_errors = false) {
  std::string out;
  FILE *p = popen((command + (with_errors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) {
    *exit_code = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// What `tandrel events FILE` prints to standard output, and its exit status.
std::string pulled(const std::string &text, int *exit_code) {
  std::string out;
  tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
  while (const tandrel_event *ev = tandrel_pull_next(pull)) tool::append_event_line(&out, *ev);
  *exit_code = tandrel_pull_status(pull, nullptr, nullptr) == TANDREL_OK ? 0 : 1;
  tandrel_pull_free(pull);
  return out;
}

TEST(EventsChunkTool, SameOutputAsThePullParser) {
  const std::string tool = tool_path();
  if (!suite::fs::exists(tool)) GTEST_SKIP() << "tool not built at " << tool;
  std::vector<suite::Case> cases = suite::cases();
  if (cases.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  int n = 0;
  for (const suite::Case &c : cases) {
    const std::string file = quoted((c.dir / "in.yaml").string());
    int want_exit = 0, got_exit = 0;
    const std::string want = pulled(suite::read_file(c.dir / "in.yaml"), &want_exit);
    const std::string size = n++ % 2 ? "1" : "5";
    const std::string got = run(tool + " events --chunk " + size + " " + file, &got_exit);
    EXPECT_EQ(got_exit, want_exit) << c.id;
    EXPECT_EQ(got, want) << c.id << " in pieces of " << size;
  }
}

TEST(EventsChunkTool, UsageAndErrors) {
  const std::string tool = tool_path();
  if (!suite::fs::exists(tool)) GTEST_SKIP() << "tool not built at " << tool;
  int code = 0;
  for (const char *bad : {"--chunk 0 -", "--chunk x -", "--chunk -", "--chunk 2k -"}) {
    run(tool + " events " + bad + " < /dev/null", &code);
    EXPECT_EQ(code, 2) << bad;
  }
  std::string out =
      run("printf 'a: 1\\n---\\nb: [2\\n--- c\\n' | " + tool + " events - --chunk 3", &code,
          true);
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("=VAL :1\n-MAP\n-DOC\n+DOC ---\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<stdin>:4:1: document marker inside a flow collection\n"),
            std::string::npos)
      << out;
  out = run(tool + " events --chunk 3 /no/such/file", &code, true);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "/no/such/file:0:0: No such file or directory\n");
}

} // namespace
