// Results of the peer benchmark and the one table they are printed as.
#ifndef TANDREL_BENCH_PEER_TABLE_H
#define TANDREL_BENCH_PEER_TABLE_H

#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "peer_case.h"

enum {
  kCellOk = 0,
  kCellRejected = 1, // the library refused the input (or could not set up)
  kCellCrashed = 2,  // the child died of a signal
  kCellTimeout = 3,
  kCellBroken = 4 // the harness itself failed
};

// What a measuring child hands back through its pipe: plain data only.
constexpr int kMaxTimes = 48;
constexpr int kMaxRounds = 16;

struct cell_result {
  int status;
  int samples, reps, rounds;
  double once;         // the first (warm-up) run
  double seconds;      // median time of one run over every sample
  long long mem_bytes; // peak RSS growth during the first run; -1 unknown
  uint64_t items, bytes, check;
  int ntimes;
  double times[kMaxTimes];          // time per run of each sample
  double round_seconds[kMaxRounds]; // median time of one run in each round
  char err[200];
};

// The library's speed at the generated sizes, measured side by side in one
// child: every round times each size once (a sample of about a tenth of a
// second), so that all sizes of a round see the machine in the same state.
constexpr int kMaxSizes = 4;
constexpr int kGrowthRounds = 7;

struct growth_result {
  int status; // kCell*
  int sizes, rounds;
  double mbps[kGrowthRounds][kMaxSizes];
  char err[200];
};

struct table_data {
  std::vector<std::string> tasks;
  std::vector<bench_input> inputs; // data pointers are no longer valid
  std::vector<std::pair<std::string, std::string>> versions; // library, version
  std::map<std::tuple<std::string, size_t, std::string>, cell_result> cells;
  std::map<std::string, growth_result> growth; // by task
  bool quick = false;
  int samples = 0, rounds = 0;
};

// The median of a list of figures (0 for none).
double median_of(std::vector<double> v);

void print_table(FILE *out, const table_data &d);
bool write_tsv(const std::string &path, const table_data &d);

#endif
