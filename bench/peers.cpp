// The peer benchmark: every task on every input, for this library and the
// peer libraries it was built with, printed as one table.
//
//   peers --inputs LIST [--quick] [--task T,..] [--input S,..] [--lib L,..]
//         [--samples N] [--rounds N] [--budget SECONDS] [--tsv FILE]
//   peers --inputs LIST --profile N [--task ..] [--input ..] [--lib ..]
//
// LIST is the file bench/inputs.py writes: one line per input with group,
// name, path and flags. bench/run makes it and calls this program.
//
// How one (task, library, input) cell is measured: the harness forks a
// child, which makes a fresh job, runs its untimed setup, resets the
// kernel's peak-RSS mark and runs the task once. That first run is the
// warm-up and gives the memory figure: the peak resident size during it
// minus the resident size before it. Then the child times up to `samples`
// samples (fewer when they would take more than `budget` seconds) of `reps`
// back-to-back runs each, reps chosen so that a sample lasts at least 20 ms.
// A child per cell keeps every library's heap, caches and faults apart from
// the others', and a peer that crashes or hangs costs only its own cell.
//
// Machines drift (frequency, neighbours on a shared host) over seconds,
// which one cell's samples cannot see. So the cells of one input are run
// in `rounds` rounds, every library once per round (in the opposite order
// every other round), and a cell's figure is the median of the samples of
// all its rounds; ratios are taken between the times of one round. A cell whose single run
// takes more than half a second runs in the first round only, with at least
// three samples. The generated inputs (one text at several sizes) are one
// batch whose rounds go over every size in turn. How this library's speed
// holds from the smallest size to the largest is measured apart, in one
// child that times the sizes side by side (measure_growth): cells of
// different sizes run seconds or minutes apart, and the machine's speed
// can change in between.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "extract_fields.h"
#include "peer_case.h"
#include "peer_table.h"

namespace {

struct options {
  std::string inputs;
  std::string tsv;
  bool quick = false;
  std::vector<std::string> tasks, input_filter, libs;
  int samples = 5; // per round
  int rounds = 5;
  double budget = 0.6;      // seconds of timed runs per cell and round
  double long_run = 0.5;    // a run this long: one round only
  double min_sample = 0.02; // seconds per sample at least
  unsigned timeout = 1800;  // seconds per cell before it is given up
  int profile = 0;          // > 0: run each cell this often in-process
};

const char *const kTasks[] = {"yaml.events",    "yaml.parse",         "yaml.load",
                              "yaml.emit",      "json.tape",          "json.load",
                              "json.first",     "json.emit",          "json.extract3",
                              "json.extract10", "json.extract3.text", "json.extract10.text",
                              "cbor.decode",    "cbor.stream",        "cbor.encode",
                              "values.drain",   "values.marshal"};

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep))
    if (!item.empty()) out.push_back(item);
  return out;
}

bool matches(const std::vector<std::string> &filters, const std::string &s) {
  if (filters.empty()) return true;
  for (const std::string &f : filters)
    if (s.find(f) != std::string::npos) return true;
  return false;
}

double now() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Memory: Linux lets a process reset its peak-RSS mark (VmHWM) by writing 5
// to /proc/self/clear_refs, so the peak of one run is read directly.

bool reset_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, "5", 1) == 1;
  close(fd);
  return ok;
}

long status_kb(const char *field) {
  FILE *f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long v = -1;
  size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0) {
      v = std::strtol(line + n, nullptr, 10);
      break;
    }
  std::fclose(f);
  return v;
}

// ---------------------------------------------------------------------------
// One cell, in the child.

void set_error(cell_result &r, int status, const std::string &err) {
  r.status = status;
  std::snprintf(r.err, sizeof r.err, "%s", err.c_str());
}

// Some libraries print their reasons instead of returning them. The child
// sends its standard error to a temporary file, and a refusal takes the
// first line the library wrote there that names an error.
int capture_stderr() {
  FILE *f = std::tmpfile();
  if (!f) return -1;
  int fd = dup(fileno(f));
  std::fclose(f);
  if (fd < 0) return -1;
  std::fflush(stderr);
  if (dup2(fd, 2) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string captured_error(int fd) {
  if (fd < 0) return "";
  std::string text;
  char buf[4096];
  ssize_t n;
  std::fflush(stderr);
  lseek(fd, 0, SEEK_SET);
  while (text.size() < 65536 && (n = read(fd, buf, sizeof buf)) > 0)
    text.append(buf, static_cast<size_t>(n));
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    size_t e = line.find("error: ");
    if (e != std::string::npos) return line.substr(e + 7);
  }
  return "";
}

void set_refusal(cell_result &r, std::string err, int fd) {
  std::string printed = captured_error(fd);
  if (!printed.empty()) err += ": " + printed;
  set_error(r, kCellRejected, err);
}

double median_time(const cell_result &r) {
  return median_of(std::vector<double>(r.times, r.times + r.ntimes));
}

// The C heap of a measuring child keeps what is freed (no mmap for large
// blocks, no trimming), so that timed runs after the first reuse warm
// memory at every input size alike. Left to its defaults, glibc maps and
// unmaps blocks above a threshold that moves with what was freed before,
// and whether a run pays a page fault per 4 KiB of its allocations would
// depend on the input's size and on the library's allocation pattern
// rather than on its work. The first run still touches fresh memory, which
// is what the memory column measures.
void steady_heap() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
  mallopt(M_TOP_PAD, 64 << 20);
}

cell_result measure(const bench_case &c, const bench_input &in, const options &o) {
  cell_result r{};
  r.mem_bytes = -1;
  steady_heap();
  int errfd = capture_stderr();
  std::unique_ptr<bench_job> job = c.make();
  std::string err;
  if (!job->setup(in, err)) {
    set_refusal(r, err, errfd);
    return r;
  }
  bool peak = reset_peak();
  long rss0 = status_kb("VmRSS:");
  run_tally first;
  double t0 = now();
  bool ok = job->run(first, err);
  double once = now() - t0;
  long hwm = status_kb("VmHWM:");
  if (peak && rss0 >= 0 && hwm >= 0) r.mem_bytes = (hwm - rss0) * 1024;
  if (!ok) {
    set_refusal(r, err, errfd);
    return r;
  }
  r.items = first.items;
  r.bytes = first.bytes;
  r.check = first.check;
  r.once = once;
  r.rounds = 1;
  if (o.quick) {
    r.seconds = once;
    r.samples = r.reps = r.ntimes = 1;
    r.times[0] = once;
    r.round_seconds[0] = once;
    return r;
  }
  // The warm-up run is cold (page faults, first calls through the PLT), so
  // reps are found on warm runs: batches double until one lasts a quarter
  // of a sample, and the count is scaled from there.
  // n back-to-back runs; false (with the cell marked) when one failed.
  auto run_n = [&](long n) {
    for (long k = 0; k < n; k++) {
      run_tally t;
      if (!job->run(t, err)) {
        set_error(r, kCellRejected, "failed on a later run: " + err);
        return false;
      }
      r.check ^= t.check;
    }
    return true;
  };
  long reps = 1;
  double floor = once;
  if (once < o.min_sample) {
    long batch = 1;
    for (;;) {
      double tb = now();
      if (!run_n(batch)) return r;
      double el = now() - tb;
      if (el >= o.min_sample / 4 || batch >= (1L << 22)) {
        floor = std::max(el / static_cast<double>(batch), 1e-9);
        break;
      }
      batch *= 2;
    }
    reps = std::lround(std::ceil(o.min_sample / floor));
    reps = std::clamp(reps, 1L, 10000000L);
  }
  int samples = std::min(o.samples, kMaxTimes);
  double per_sample = floor * static_cast<double>(reps);
  const int least = once >= o.long_run ? 3 : 1;
  if (per_sample * samples > o.budget)
    samples = std::max(least, static_cast<int>(o.budget / per_sample));
  std::vector<double> times;
  for (int s = 0; s < samples; s++) {
    double ts = now();
    if (!run_n(reps)) return r;
    times.push_back((now() - ts) / static_cast<double>(reps));
  }
  r.ntimes = samples;
  std::copy(times.begin(), times.end(), r.times);
  r.seconds = median_time(r);
  r.round_seconds[0] = r.seconds;
  r.samples = samples;
  r.reps = static_cast<int>(reps);
  return r;
}

// Adds the samples of a later round to a cell.
void merge_round(cell_result &into, const cell_result &later) {
  for (int i = 0; i < later.ntimes && into.ntimes < kMaxTimes; i++)
    into.times[into.ntimes++] = later.times[i];
  into.samples = into.ntimes;
  if (into.rounds < kMaxRounds) into.round_seconds[into.rounds] = later.seconds;
  into.rounds++;
  into.check ^= later.check;
  into.seconds = median_time(into);
}

bool write_all(int fd, const void *p, size_t n) {
  const char *b = static_cast<const char *>(p);
  while (n) {
    ssize_t w = write(fd, b, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    b += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

size_t read_all(int fd, void *p, size_t n) {
  char *b = static_cast<char *>(p);
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, b + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// --profile: the cell's runs in this process, with nothing else around
// them, for perf or callgrind to look at. Returns 0 when every run worked.
int profile_cell(const bench_case &c, const bench_input &in, const options &o) {
  std::unique_ptr<bench_job> job = c.make();
  std::string err;
  if (!job->setup(in, err)) {
    std::fprintf(stderr, "%s %s %s: %s\n", c.task, c.lib, in.name.c_str(), err.c_str());
    return 1;
  }
  run_tally t;
  double t0 = now();
  for (int i = 0; i < o.profile; i++)
    if (!job->run(t, err)) {
      std::fprintf(stderr, "%s %s %s: %s\n", c.task, c.lib, in.name.c_str(), err.c_str());
      return 1;
    }
  double per = (now() - t0) / o.profile;
  std::printf("%s %s %s: %d runs, %.3f ms per run, %.1f MB/s (items %llu)\n", c.task, c.lib,
              in.name.c_str(), o.profile, per * 1e3, static_cast<double>(in.size) / per / 1e6,
              static_cast<unsigned long long>(t.items / static_cast<uint64_t>(o.profile)));
  return 0;
}

// Runs `work` in a forked child (given up after o.timeout seconds) and
// reads back the plain-data result it returns. False when no whole result
// came back; *status is then the child's wait status, or -1 when no child
// could be started.
template <class R, class F> bool in_child(const options &o, F work, R *out, int *status) {
  *status = -1;
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    alarm(o.timeout);
    R mine = work();
    _exit(write_all(fds[1], &mine, sizeof mine) ? 0 : 3);
  }
  close(fds[1]);
  size_t got = read_all(fds[0], out, sizeof *out);
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  *status = st;
  return got == sizeof *out;
}

cell_result run_cell(const bench_case &c, const bench_input &in, const options &o) {
  cell_result r{};
  int st = 0;
  if (in_child(
          o, [&] { return measure(c, in, o); }, &r, &st))
    return r;
  r = cell_result{};
  r.mem_bytes = -1;
  if (st < 0)
    set_error(r, kCellBroken, "could not start a measuring child");
  else if (WIFSIGNALED(st) && WTERMSIG(st) == SIGALRM)
    set_error(r, kCellTimeout, "gave up after " + std::to_string(o.timeout) + " s");
  else if (WIFSIGNALED(st))
    set_error(r, kCellCrashed, std::string("killed by ") + strsignal(WTERMSIG(st)));
  else
    set_error(r, kCellBroken, "child ended without a result");
  return r;
}

// The growth child: one job per size, each set up and warmed up, then
// kGrowthRounds rounds that time every size in turn (in the opposite order
// every other round).
growth_result measure_growth(const bench_case &c,
                             const std::vector<const bench_input *> &ins) {
  growth_result g{};
  g.status = kCellBroken;
  steady_heap();
  int errfd = capture_stderr();
  (void)errfd;
  std::vector<std::unique_ptr<bench_job>> jobs;
  std::vector<long> reps;
  std::string err;
  for (const bench_input *in : ins) {
    jobs.push_back(c.make());
    run_tally t;
    double t0 = now();
    if (!jobs.back()->setup(*in, err) || !jobs.back()->run(t, err)) {
      g.status = kCellRejected;
      std::snprintf(g.err, sizeof g.err, "%s", err.c_str());
      return g;
    }
    const double once = std::max(now() - t0, 1e-6);
    reps.push_back(std::max(1L, std::lround(std::ceil(0.1 / once))));
  }
  const int n = static_cast<int>(ins.size());
  for (int k = 0; k < kGrowthRounds; k++) {
    for (int i = 0; i < n; i++) {
      const int j = k % 2 ? n - 1 - i : i;
      run_tally t;
      const double t0 = now();
      for (long r = 0; r < reps[j]; r++)
        if (!jobs[j]->run(t, err)) {
          g.status = kCellRejected;
          std::snprintf(g.err, sizeof g.err, "%s", err.c_str());
          return g;
        }
      const double per = (now() - t0) / static_cast<double>(reps[j]);
      g.mbps[k][j] = static_cast<double>(ins[j]->size) / per / 1e6;
    }
  }
  g.status = kCellOk;
  g.sizes = n;
  g.rounds = kGrowthRounds;
  return g;
}

growth_result run_growth(const bench_case &c, const std::vector<const bench_input *> &ins,
                         const options &o) {
  growth_result g{};
  int st = 0;
  if (ins.size() <= static_cast<size_t>(kMaxSizes) &&
      in_child(
          o, [&] { return measure_growth(c, ins); }, &g, &st))
    return g;
  g = growth_result{};
  g.status = st >= 0 && WIFSIGNALED(st) ? kCellCrashed : kCellBroken;
  return g;
}

// ---------------------------------------------------------------------------
// Inputs

bool read_inputs(const std::string &path, std::vector<bench_input> &out) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    if (cols.size() < 3) continue;
    bench_input in;
    in.group = cols[0];
    in.name = cols[1];
    in.path = cols[2];
    in.compat = cols.size() > 3 && cols[3].find("compat") != std::string::npos;
    in.repeats_key = cols.size() > 3 && cols[3].find("repeats-key") != std::string::npos;
    out.push_back(in);
  }
  return true;
}

// The bytes of one input with kInputPadding zero bytes after them.
char *load_file(const std::string &path, size_t *size) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  char *buf = n >= 0
                  ? static_cast<char *>(std::calloc(static_cast<size_t>(n) + kInputPadding, 1))
                  : nullptr;
  if (buf && std::fread(buf, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n)) {
    std::free(buf);
    buf = nullptr;
  }
  std::fclose(f);
  *size = static_cast<size_t>(n);
  return buf;
}

bool task_applies(const std::string &task, const bench_input &in) {
  // CBOR tasks read the CBOR encodings of three JSON files of different
  // make-up (strings, integers and keys, floats), and the quick run's one.
  if (task.rfind("cbor.", 0) == 0)
    return in.group == "json" &&
           (in.name == "twitter.json" || in.name == "citm_catalog.json" ||
            in.name == "canada.json" || in.name == "github_events.json");
  // JSON tasks read JSON; YAML tasks read everything, JSON being YAML too.
  // The extract tasks need the fields of the input (extract_fields.h).
  if (task.rfind("json.extract", 0) == 0) return extract_spec_for(in) != nullptr;
  return task.rfind("json.", 0) != 0 || in.group == "json";
}

void usage() {
  std::fprintf(stderr,
               "usage: peers --inputs LIST [--quick] [--task T,..] [--input S,..]\n"
               "             [--lib L,..] [--samples N] [--rounds N] [--budget SECONDS]\n"
               "             [--tsv FILE]\n"
               "       peers --inputs LIST --profile N [filters]   (N runs per cell,\n"
               "             in-process, no table: for perf and callgrind)\n");
}

bool parse_args(int argc, char **argv, options &o) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string &v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--quick") {
      o.quick = true;
    } else if (a == "--inputs") {
      if (!value(o.inputs)) return false;
    } else if (a == "--tsv") {
      if (!value(o.tsv)) return false;
    } else if (a == "--task") {
      if (!value(v)) return false;
      o.tasks = split(v, ',');
    } else if (a == "--input") {
      if (!value(v)) return false;
      o.input_filter = split(v, ',');
    } else if (a == "--lib") {
      if (!value(v)) return false;
      o.libs = split(v, ',');
    } else if (a == "--samples") {
      if (!value(v)) return false;
      o.samples = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--profile") {
      if (!value(v)) return false;
      o.profile = std::max(1, std::atoi(v.c_str()));
    } else if (a == "--rounds") {
      if (!value(v)) return false;
      o.rounds = std::clamp(std::atoi(v.c_str()), 1, kMaxRounds);
    } else if (a == "--budget") {
      if (!value(v)) return false;
      o.budget = std::atof(v.c_str());
    } else {
      return false;
    }
  }
  return !o.inputs.empty();
}

} // namespace

int main(int argc, char **argv) {
  options o;
  if (!parse_args(argc, argv, o)) {
    usage();
    return 2;
  }

  std::vector<bench_case> cases;
  std::vector<std::pair<std::string, std::string>> versions;
  std::vector<std::string> missing;
  auto add = [&](const char *name, void (*fn)(std::vector<bench_case> &, std::string &)) {
    std::string v;
    fn(cases, v);
    versions.emplace_back(name, v);
  };
  add("tandrel", cases_tandrel);
#ifdef TANDREL_BENCH_HAVE_LIBYAML
  add("libyaml", cases_libyaml);
#else
  missing.push_back("libyaml");
#endif
#ifdef TANDREL_BENCH_HAVE_LIBFYAML
  add("libfyaml", cases_libfyaml);
#else
  missing.push_back("libfyaml");
#endif
#ifdef TANDREL_BENCH_HAVE_YAMLCPP
  add("yaml-cpp", cases_yamlcpp);
#else
  missing.push_back("yaml-cpp");
#endif
#ifdef TANDREL_BENCH_HAVE_SIMDJSON
  add("simdjson", cases_simdjson);
#else
  missing.push_back("simdjson");
#endif
#ifdef TANDREL_BENCH_HAVE_RAPIDJSON
  add("RapidJSON", cases_rapidjson);
#else
  missing.push_back("RapidJSON");
#endif
#ifdef TANDREL_BENCH_HAVE_NLOHMANN
  add("nlohmann", cases_nlohmann);
#else
  missing.push_back("nlohmann");
#endif
#ifdef TANDREL_BENCH_HAVE_LIBCBOR
  add("libcbor", cases_libcbor);
#else
  missing.push_back("libcbor");
#endif
  for (const std::string &m : missing)
    std::fprintf(stderr, "peers: %s was not found when this program was built; skipped\n",
                 m.c_str());

  std::vector<bench_input> inputs;
  if (!read_inputs(o.inputs, inputs)) {
    std::fprintf(stderr, "peers: cannot read %s\n", o.inputs.c_str());
    return 2;
  }
  std::vector<bench_input> chosen;
  for (bench_input &in : inputs)
    if (matches(o.input_filter, in.name) || matches(o.input_filter, in.path))
      chosen.push_back(in);
  inputs.swap(chosen);

  std::vector<std::string> tasks;
  for (const char *t : kTasks)
    if (matches(o.tasks, t)) tasks.push_back(t);
  std::vector<const bench_case *> chosen_cases;
  for (const bench_case &c : cases)
    if (matches(o.libs, c.lib) || std::strcmp(c.lib, "tandrel") == 0)
      chosen_cases.push_back(&c);

  size_t total = 0;
  for (const bench_input &in : inputs)
    for (const std::string &t : tasks)
      if (task_applies(t, in))
        for (const bench_case *c : chosen_cases) total += t == c->task;
  if (total == 0) {
    std::fprintf(stderr, "peers: nothing to run (check --task, --input, --lib)\n");
    return 2;
  }

  bool tty = isatty(2);
  size_t done = 0;
  int failures = 0;
  table_data data;
  data.tasks = tasks;
  data.versions = versions;
  data.quick = o.quick;
  data.samples = o.samples;
  data.rounds = o.rounds;
  // Inputs are measured in batches: one input, or the run of consecutive
  // generated inputs (the same text at several sizes), whose rounds are
  // interleaved so that a drift of the machine does not pass for a change
  // of speed with size.
  size_t next = 0;
  while (next < inputs.size()) {
    size_t batch_end = next + 1;
    if (inputs[next].group == "gen")
      while (batch_end < inputs.size() && inputs[batch_end].group == "gen") batch_end++;
    struct member {
      size_t index; // in data.inputs
      char *buf;
      std::vector<std::pair<std::string, const bench_case *>> row;
    };
    std::vector<member> batch;
    for (size_t k = next; k < batch_end; k++) {
      bench_input in = inputs[k];
      char *buf = load_file(in.path, &in.size);
      if (!buf) {
        std::fprintf(stderr, "peers: cannot read %s\n", in.path.c_str());
        failures++;
        continue;
      }
      in.data = buf;
      data.inputs.push_back(in);
      member m{data.inputs.size() - 1, buf, {}};
      for (const std::string &t : tasks)
        if (task_applies(t, in))
          for (const bench_case *c : chosen_cases)
            if (t == c->task) m.row.emplace_back(t, c);
      batch.push_back(std::move(m));
    }
    next = batch_end;
    const int rounds = o.quick || o.profile ? 1 : o.rounds;
    for (int round = 0; round < rounds; round++) {
      for (const member &m : batch) {
        const bench_input &in = data.inputs[m.index];
        // Every other round runs the cells in the opposite order, so that
        // no library is always the one measured first.
        for (size_t j = 0; j < m.row.size(); j++) {
          const auto &[t, c] = m.row[round % 2 ? m.row.size() - 1 - j : j];
          if (o.profile) {
            failures += profile_cell(*c, in, o);
            continue;
          }
          auto key = std::make_tuple(t, m.index, std::string(c->lib));
          if (round > 0) {
            // Later rounds: only cells that ran and are short enough.
            cell_result &first = data.cells[key];
            if (first.status != kCellOk || first.once >= o.long_run) continue;
            cell_result later = run_cell(*c, in, o);
            if (later.status == kCellOk) {
              merge_round(first, later);
              continue;
            }
            first = later; // it failed this time: that is what it did
          } else {
            data.cells[key] = run_cell(*c, in, o);
            done++;
          }
          const cell_result &r = data.cells[key];
          bool own = std::strcmp(c->lib, "tandrel") == 0;
          // The library's own cells must run; a peer may refuse an input
          // (that is marked in the table), but a crash or a harness failure
          // is a fault of this program. An input flagged compat is not YAML
          // 1.2, and the roads without a compatibility mode (the push
          // parser) may refuse it too. An input that really repeats a key
          // is refused by the library's default parse, as it should be.
          bool refusal_ok = !own || in.compat || in.repeats_key;
          if ((r.status == kCellRejected && !refusal_ok) ||
              (r.status != kCellOk && r.status != kCellRejected))
            failures++;
          if (tty) {
            std::fprintf(stderr, "\r\033[K[%zu/%zu] round %d: %s %s %s", done, total,
                         round + 1, t.c_str(), c->lib, in.name.c_str());
          } else if (r.status != kCellOk) {
            std::fprintf(stderr, "[%zu/%zu] %s %s %s: %s\n", done, total, t.c_str(), c->lib,
                         in.name.c_str(), r.err);
          }
          if (tty && r.status != kCellOk) std::fprintf(stderr, ": %s\n", r.err);
        }
      }
    }
    // A batch of sizes: the library's growth with size, side by side.
    if (batch.size() > 1 && !o.quick && !o.profile) {
      std::vector<const bench_input *> ins;
      for (const member &m : batch) ins.push_back(&data.inputs[m.index]);
      for (const std::string &t : tasks)
        for (const bench_case *c : chosen_cases) {
          if (t != c->task || std::strcmp(c->lib, "tandrel") != 0) continue;
          bool all = true;
          for (const bench_input *in : ins) all = all && task_applies(t, *in);
          if (!all) continue;
          if (tty)
            std::fprintf(stderr, "\r\033[K%s: the generated sizes side by side", t.c_str());
          data.growth[t] = run_growth(*c, ins, o);
          if (data.growth[t].status != kCellOk) {
            std::fprintf(stderr, "%s: the growth measurement failed: %s\n", t.c_str(),
                         data.growth[t].err);
            failures++;
          }
        }
    }
    for (const member &m : batch) {
      if (!tty && !o.quick && !o.profile)
        std::fprintf(stderr, "[%zu/%zu] done with %s\n", done, total,
                     data.inputs[m.index].name.c_str());
      std::free(m.buf);
      data.inputs[m.index].data = nullptr;
    }
  }
  if (o.profile) return failures ? 1 : 0;
  if (tty) std::fprintf(stderr, "\r\033[K");
  std::fprintf(stderr, "peers: %zu cells ran\n", done);

  print_table(stdout, data);
  if (!o.tsv.empty() && !write_tsv(o.tsv, data)) {
    std::fprintf(stderr, "peers: cannot write %s\n", o.tsv.c_str());
    failures++;
  }
  if (failures) {
    std::fprintf(stderr, "peers: %d cell(s) failed\n", failures);
    return 1;
  }
  return 0;
}
