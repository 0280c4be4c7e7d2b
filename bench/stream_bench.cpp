// The streaming roads against the whole-text pull parser, on the same
// events:
//
//   Pull           tandrel_pull_new over the whole text, then every event;
//   Recorder/N     the text fed to the recorder in chunks of N bytes, every
//                  feed's records read;
//   IterParse      tandrel_iterparse_next to the end.
//
// Two inputs: "manifests", a stream of about 4 MB of block documents shaped
// like deployment manifests (a few hundred lines each), and "small", 100,000
// one-line documents (the case where any per-document cost shows, and where
// a cost that grows with the rest of the text would be quadratic). The
// "MB/s" counter is decimal megabytes of input per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tandrel.h"

namespace {

std::string manifests() {
  std::string t;
  for (int d = 0; t.size() < 4000000; d++) {
    t += "---\napiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: app-" +
         std::to_string(d) +
         "\n  labels: {tier: backend, team: \"core\"}\nspec:\n"
         "  replicas: 3\n  template:\n    spec:\n      containers:\n";
    for (int c = 0; c < 12; c++)
      t += "        - name: c" + std::to_string(c) +
           "\n          image: 'registry.example.com/app:1." + std::to_string(c) +
           "'\n          args: [--port, \"80" + std::to_string(c) +
           "\", --verbose]\n          env:\n            - {name: MODE, value: prod}\n"
           "          command: |\n            run --fast\n            # done\n";
  }
  return t;
}

std::string small() {
  std::string t;
  for (int i = 0; i < 100000; i++) t += "--- {id: " + std::to_string(i) + ", ok: true}\n";
  return t;
}

const std::string &input(int which) {
  static const std::string kManifests = manifests();
  static const std::string kSmall = small();
  return which == 0 ? kManifests : kSmall;
}

void finish(benchmark::State &state, const std::string &text, uint64_t events) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(text.size()) * state.iterations() / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["events"] = static_cast<double>(events);
}

void Pull(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  uint64_t events = 0;
  for (auto _ : state) {
    tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
    tandrel_event batch[256];
    uint64_t n;
    events = 0;
    while ((n = tandrel_pull_next_batch(pull, batch, 256)) > 0) {
      benchmark::DoNotOptimize(batch[n - 1].kind);
      events += n;
    }
    tandrel_pull_free(pull);
  }
  finish(state, text, events);
}

void Recorder(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  const uint64_t chunk = static_cast<uint64_t>(state.range(1));
  uint64_t events = 0;
  for (auto _ : state) {
    tandrel_recorder *r = tandrel_recorder_new();
    events = 0;
    for (uint64_t at = 0; at <= text.size(); at += chunk) {
      const bool last = at + chunk > text.size();
      const uint64_t n = last ? text.size() - at : chunk;
      tandrel_recorder_feed(r, text.data() + at, n, last);
      uint64_t count = 0;
      const tdr_rec *recs = tandrel_recorder_records(r, &count);
      if (count) benchmark::DoNotOptimize(recs[count - 1].kind);
      events += count;
    }
    tandrel_recorder_free(r);
  }
  finish(state, text, events);
}

void IterParse(benchmark::State &state) {
  const std::string &text = input(static_cast<int>(state.range(0)));
  uint64_t events = 0;
  for (auto _ : state) {
    tandrel_iterparse *it = tandrel_iterparse_new(text.data(), text.size());
    uint64_t count = 0;
    events = 0;
    while (const tandrel_event *ev = tandrel_iterparse_next(it, &count)) {
      benchmark::DoNotOptimize(ev[count - 1].kind);
      events += count;
    }
    tandrel_iterparse_free(it);
  }
  finish(state, text, events);
}

// range(0): 0 manifests, 1 small documents; range(1): the chunk size.
BENCHMARK(Pull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Recorder)
    ->Args({0, 65536})
    ->Args({0, 4096})
    ->Args({0, 7})
    ->Args({1, 65536})
    ->Args({1, 4096})
    ->Args({1, 7})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IterParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
