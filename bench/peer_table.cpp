// Printing the peer benchmark's results: one table with a block per task,
// a row per input and a column group per library, then a summary of the
// ratios per peer and of how the library's speed holds as inputs grow.
#include "peer_table.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace {

const char *describe(const std::string &task) {
  if (task == "yaml.events")
    return "tandrel_push_parse, a callback touching each event | peers' event parsers";
  if (task == "yaml.parse")
    return "tandrel_parse alone (the tree is built on first read) | peers' document loaders";
  if (task == "yaml.load") return "parse, then walk every node through the read functions";
  if (task == "yaml.emit") return "write a parsed document as YAML";
  if (task == "json.load") return "parse JSON, then walk every value, numbers read as numbers";
  if (task == "json.emit") return "write a parsed JSON document as compact JSON";
  if (task == "json.extract3" || task == "json.extract10")
    return "tandrel_parse_json_tape + tandrel_tape_plan_walk | peers' extraction loops";
  if (task == "json.extract3.text" || task == "json.extract10.text")
    return "tandrel_json_plan_walk over the text, no tape | peers' extraction loops";
  return "";
}

// Inputs are grouped in the table in the order of the list; each group
// gets a caption line.
const char *group_caption(const std::string &g) {
  if (g == "yaml") return "real-world YAML files";
  if (g == "json") return "JSON files";
  if (g == "block") return "block-style YAML made from the JSON files";
  if (g == "gen") return "generated configuration-like YAML";
  return g.c_str();
}

std::string human_size(size_t n) {
  char b[32];
  double k = static_cast<double>(n) / 1024.0;
  if (n < 1024)
    std::snprintf(b, sizeof b, "%zuB", n);
  else if (k < 10)
    std::snprintf(b, sizeof b, "%.1fK", k);
  else if (k < 1000)
    std::snprintf(b, sizeof b, "%.0fK", k);
  else if (k / 1024 < 10)
    std::snprintf(b, sizeof b, "%.1fM", k / 1024);
  else
    std::snprintf(b, sizeof b, "%.0fM", k / 1024);
  return b;
}

// Three significant digits or so, in `width` columns; the precision is
// chosen on the value as it will be rounded.
std::string fixed(double v, int width) {
  char b[32];
  int prec = v >= 99.95 ? 0 : v >= 9.995 ? 1 : 2;
  std::snprintf(b, sizeof b, "%*.*f", width, prec, v);
  return b;
}

// A speed ratio in 7 columns: the number, "x", and a marker or a space.
std::string ratio_text(double v, bool star) {
  char b[32];
  // Decided on the value as it will be rounded, so 9.999 prints as 10.0.
  int prec = v >= 99.95 ? 0 : v >= 9.995 ? 1 : 2;
  std::snprintf(b, sizeof b, "%5.*fx%c", prec, v, star ? '*' : ' ');
  return b;
}

std::string pad(const std::string &s, size_t w, bool right = false) {
  if (s.size() >= w) return s;
  return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

const char *status_word(int status) {
  switch (status) {
  case kCellRejected: return "rejects";
  case kCellCrashed: return "crash";
  case kCellTimeout: return "timeout";
  default: return "error";
  }
}

double mbps(const cell_result &r, size_t size) {
  return r.seconds > 0 ? static_cast<double>(size) / r.seconds / 1e6 : 0;
}


// How many times faster the library is than a peer: in every round that
// both ran, the ratio of their times in that round (measured a second or
// two apart), and the median of those. A slow or fast spell of the machine
// then moves both times of a round rather than one library's figure.
double paired_ratio(const cell_result &peer, const cell_result &self) {
  std::vector<double> x;
  const int n = std::min({peer.rounds, self.rounds, kMaxRounds});
  for (int k = 0; k < n; k++)
    if (peer.round_seconds[k] > 0 && self.round_seconds[k] > 0)
      x.push_back(peer.round_seconds[k] / self.round_seconds[k]);
  if (x.empty()) return self.seconds > 0 ? peer.seconds / self.seconds : 0;
  return median_of(x);
}

// Tasks whose tallies count the same things in every library, so that a
// peer that saw a different number of events or nodes can be pointed out.
bool counts_comparable(const std::string &task) {
  return task == "yaml.events" || task == "yaml.load" || task == "json.load";
}

std::string cpu_model() {
  std::ifstream f("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  bool avx2 = false;
  while (std::getline(f, line)) {
    if (line.rfind("model name", 0) == 0 && model == "unknown CPU") {
      size_t c = line.find(':');
      if (c != std::string::npos) model = line.substr(c + 2);
    }
    if (line.rfind("flags", 0) == 0 && line.find(" avx2") != std::string::npos) avx2 = true;
  }
  return model + (avx2 ? ", AVX2" : ", no AVX2") + ", " +
         std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cpus";
}

const cell_result *find(const table_data &d, const std::string &task, size_t input,
                        const std::string &lib) {
  auto it = d.cells.find({task, input, lib});
  return it == d.cells.end() ? nullptr : &it->second;
}

} // namespace

double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size();
  return m % 2 ? v[m / 2] : (v[m / 2 - 1] + v[m / 2]) / 2;
}

void print_table(FILE *out, const table_data &d) {
  struct utsname u {};
  uname(&u);
  std::fprintf(out, "Peer benchmark: %s; Linux %s\n", cpu_model().c_str(), u.release);
#ifdef TANDREL_BENCH_FLAGS
  std::fprintf(out, "Built with g++ %s, %s\n", __VERSION__, TANDREL_BENCH_FLAGS);
#endif
  std::fprintf(out, "Libraries:");
  for (size_t i = 0; i < d.versions.size(); i++)
    std::fprintf(out, "%s %s %s", i ? "," : "", d.versions[i].first.c_str(),
                 d.versions[i].second.c_str());
  std::fprintf(out, "\n");
  if (d.quick)
    std::fprintf(out, "QUICK RUN: one run per cell, no warm-up; the numbers mean nothing.\n");
  else
    std::fprintf(
        out,
        "MB/s: megabytes (10^6 bytes) of input per second: the median of all timed\n"
        "samples of %d rounds (every library once per round, up to %d samples after a\n"
        "warm-up run each; runs longer than half a second: one round of at least 3).\n"
        "x: how many times faster tandrel is than that peer on that input: the median\n"
        "over the rounds of the ratio of the two times measured in that round (above\n"
        "1: tandrel is faster). mem: peak growth of the resident set during one run,\n"
        "in bytes per input byte (kernel pages of 4 KiB, so small inputs read high).\n"
        "Below each task: the ratios per peer, and tandrel's MB/s at the generated\n"
        "sizes, also timed side by side in one process (the sizes in turn, %d rounds).\n",
        d.rounds, d.samples, kGrowthRounds);

  size_t name_w = 5;
  for (const bench_input &in : d.inputs) name_w = std::max(name_w, in.name.size());
  bool any_star = false;

  for (const std::string &task : d.tasks) {
    // Libraries with a cell in this task, the library itself first.
    std::vector<std::string> libs;
    for (const auto &v : d.versions)
      for (size_t i = 0; i < d.inputs.size(); i++)
        if (find(d, task, i, v.first)) {
          libs.push_back(v.first);
          break;
        }
    if (libs.empty()) continue;
    bool has_self = libs[0] == "tandrel";

    std::fprintf(out, "\n== %s: %s\n", task.c_str(), describe(task));
    // Column widths: MB/s 7, ratio 7 (with its marker), mem 6.
    std::string h1 = pad("input", name_w) + "   size", h2 = pad("", name_w + 7);
    for (size_t l = 0; l < libs.size(); l++) {
      bool peer = l > 0 || !has_self;
      h1 += " | " + pad(libs[l], peer ? 20 : 13);
      h2 += peer ? " |    MB/s     x    mem" : " |    MB/s   mem";
    }
    std::fprintf(out, "%s\n%s\n", h1.c_str(), h2.c_str());

    std::string group;
    for (size_t i = 0; i < d.inputs.size(); i++) {
      const bench_input &in = d.inputs[i];
      bool any = false;
      for (const std::string &lib : libs) any = any || find(d, task, i, lib);
      if (!any) continue;
      if (in.group != group) {
        group = in.group;
        std::fprintf(out, "-- %s\n", group_caption(group));
      }
      std::string row = pad(in.name, name_w) + " " + pad(human_size(in.size), 6, true);
      const cell_result *self = has_self ? find(d, task, i, "tandrel") : nullptr;
      for (size_t l = 0; l < libs.size(); l++) {
        bool peer = l > 0 || !has_self;
        const cell_result *r = find(d, task, i, libs[l]);
        std::string cell;
        if (!r) {
          cell = pad("-", 7, true) + (peer ? pad("", 7) : "") + pad("", 6);
        } else if (r->status != kCellOk) {
          cell = pad(status_word(r->status), 7, true) + (peer ? pad("", 7) : "") + pad("", 6);
        } else {
          cell = fixed(mbps(*r, in.size), 7);
          if (peer) {
            if (self && self->status == kCellOk && self->seconds > 0) {
              bool star = counts_comparable(task) && r->items != self->items;
              any_star = any_star || star;
              cell += ratio_text(paired_ratio(*r, *self), star);
            } else {
              cell += pad("", 7);
            }
          }
          if (r->mem_bytes >= 0 && in.size)
            cell += fixed(static_cast<double>(r->mem_bytes) / static_cast<double>(in.size), 6);
          else
            cell += pad("?", 6, true);
        }
        row += " | " + cell;
      }
      std::fprintf(out, "%s\n", row.c_str());
    }

    // Ratios per peer over the inputs that both ran.
    if (has_self) {
      for (size_t l = 1; l < libs.size(); l++) {
        double logsum = 0, lo = 0, hi = 0;
        size_t n = 0, lo_i = 0, hi_i = 0, refused = 0;
        for (size_t i = 0; i < d.inputs.size(); i++) {
          const cell_result *s = find(d, task, i, "tandrel");
          const cell_result *p = find(d, task, i, libs[l]);
          if (!s || !p) continue;
          if (p->status != kCellOk) refused++;
          if (s->status != kCellOk || p->status != kCellOk || s->seconds <= 0) continue;
          double x = paired_ratio(*p, *s);
          logsum += std::log(x);
          if (!n || x < lo) lo = x, lo_i = i;
          if (!n || x > hi) hi = x, hi_i = i;
          n++;
        }
        if (!n) continue;
        std::fprintf(out,
                     "   vs %s: geometric mean %.2fx over %zu inputs; lowest %.2fx (%s), "
                     "highest %.2fx (%s)",
                     libs[l].c_str(), std::exp(logsum / static_cast<double>(n)), n, lo,
                     d.inputs[lo_i].name.c_str(), hi, d.inputs[hi_i].name.c_str());
        if (refused) std::fprintf(out, "; %zu input(s) refused or failed", refused);
        std::fprintf(out, "\n");
      }
      // How the speed holds as the generated input grows: the MB/s of each
      // size's cell, then the figures of the side-by-side measurement.
      std::string growth;
      std::vector<size_t> sizes;
      for (size_t i = 0; i < d.inputs.size(); i++) {
        if (d.inputs[i].group != "gen") continue;
        const cell_result *s = find(d, task, i, "tandrel");
        if (!s || s->status != kCellOk) continue;
        growth += (sizes.empty() ? "" : ", ") + human_size(d.inputs[i].size) + " " +
                  fixed(mbps(*s, d.inputs[i].size), 0);
        sizes.push_back(d.inputs[i].size);
      }
      if (sizes.size() > 1) {
        std::fprintf(out, "   tandrel on the generated inputs, MB/s: %s\n", growth.c_str());
        auto g = d.growth.find(task);
        if (g != d.growth.end() && g->second.status == kCellOk) {
          // Side by side in one process: per size the median MB/s over the
          // rounds, and the median over the rounds of how far the slowest
          // size of a round fell below its fastest.
          const growth_result &gr = g->second;
          std::string each;
          std::vector<double> spread;
          for (int j = 0; j < gr.sizes && j < static_cast<int>(sizes.size()); j++) {
            std::vector<double> v;
            for (int k = 0; k < gr.rounds; k++) v.push_back(gr.mbps[k][j]);
            each += (j ? ", " : "") + human_size(sizes[j]) + " " + fixed(median_of(v), 0);
          }
          for (int k = 0; k < gr.rounds; k++) {
            double mn = gr.mbps[k][0], mx = gr.mbps[k][0];
            for (int j = 1; j < gr.sizes; j++) {
              mn = std::min(mn, gr.mbps[k][j]);
              mx = std::max(mx, gr.mbps[k][j]);
            }
            if (mx > 0) spread.push_back(100.0 * (mx - mn) / mx);
          }
          std::fprintf(
              out,
              "   the same side by side in one process, %d rounds: %s (slowest %.0f%% "
              "below the fastest)\n",
              gr.rounds, each.c_str(), median_of(spread));
        }
      }
    }
  }
  if (any_star)
    std::fprintf(out,
                 "\n* that peer saw another number of events or nodes than tandrel on this\n"
                 "  input (yaml-cpp has no alias nodes: its walk goes through an aliased\n"
                 "  node at every alias). The raw counts are in the TSV file.\n");
}

bool write_tsv(const std::string &path, const table_data &d) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "task\tlibrary\tgroup\tinput\tbytes\tstatus\tmb_per_s\tseconds\tsamples"
                  "\treps\tmem_bytes\titems\ttext_bytes\trounds\terror\n");
  for (const auto &[key, r] : d.cells) {
    const auto &[task, i, lib] = key;
    const bench_input &in = d.inputs[i];
    std::fprintf(f, "%s\t%s\t%s\t%s\t%zu\t%s\t%.3f\t%.9f\t%d\t%d\t%lld\t%llu\t%llu\t%d\t%s\n",
                 task.c_str(), lib.c_str(), in.group.c_str(), in.name.c_str(), in.size,
                 r.status == kCellOk ? "ok" : status_word(r.status), mbps(r, in.size),
                 r.seconds, r.samples, r.reps, r.mem_bytes,
                 static_cast<unsigned long long>(r.items),
                 static_cast<unsigned long long>(r.bytes), r.rounds, r.err);
  }
  return std::fclose(f) == 0;
}
