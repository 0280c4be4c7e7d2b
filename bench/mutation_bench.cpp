// Building and changing documents: the costs that must stay linear.
//
//   map_add      a mapping of n keys built pair by pair (every add checks
//                for an equal key through the key index), then one lookup
//                per key;
//   map_del      the same mapping emptied key by key;
//   build        tandrel_document_build of a mapping of n pairs (2n + 2
//                operations), equal-key checks included;
//   set_and_get  map_set of every existing key, then its lookup.
//
// Each reports the time per key ("per_key") and fits the complexity over
// n = 1k .. 256k, which should come out O(N).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tandrel.h"

namespace {

std::vector<std::string> keys(int64_t n) {
  std::vector<std::string> k;
  k.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) k.push_back("key" + std::to_string(i));
  return k;
}

tandrel_node *filled(tandrel_document *doc, const std::vector<std::string> &k) {
  tandrel_node *m = tandrel_node_new_mapping(doc);
  for (const std::string &key : k)
    tandrel_node_map_add(m, key.data(), key.size(),
                         tandrel_node_new_scalar(doc, key.data() + 3, key.size() - 3, 1));
  return m;
}

void finish(benchmark::State &state) {
  state.SetComplexityN(state.range(0));
  state.counters["per_key"] =
      benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MapAdd(benchmark::State &state) {
  const auto k = keys(state.range(0));
  for (auto _ : state) {
    tandrel_document *doc = tandrel_document_new();
    tandrel_node *m = filled(doc, k);
    for (const std::string &key : k)
      benchmark::DoNotOptimize(tandrel_node_map_get(m, key.data(), key.size()));
    tandrel_document_free(doc);
  }
  finish(state);
}

void BM_MapDel(benchmark::State &state) {
  const auto k = keys(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    tandrel_document *doc = tandrel_document_new();
    tandrel_node *m = filled(doc, k);
    state.ResumeTiming();
    for (const std::string &key : k) tandrel_node_map_del(m, key.data(), key.size());
    state.PauseTiming();
    tandrel_document_free(doc);
    state.ResumeTiming();
  }
  finish(state);
}

void BM_SetAndGet(benchmark::State &state) {
  const auto k = keys(state.range(0));
  tandrel_document *doc = tandrel_document_new();
  tandrel_node *m = filled(doc, k);
  for (auto _ : state) {
    for (const std::string &key : k) {
      tandrel_node_map_set(m, key.data(), key.size(), tandrel_node_new_scalar(doc, "x", 1, 1));
      benchmark::DoNotOptimize(tandrel_node_map_get(m, key.data(), key.size()));
    }
  }
  tandrel_document_free(doc);
  finish(state);
}

void BM_Build(benchmark::State &state) {
  const int64_t n = state.range(0);
  std::string data;
  std::vector<tandrel_build_op> ops{{TANDREL_BUILD_MAPPING, 0, 0, 0}};
  for (int64_t i = 0; i < n; i++) {
    const std::string t = std::to_string(i);
    const tandrel_build_op op{TANDREL_BUILD_SCALAR, TANDREL_STYLE_PLAIN,
                              static_cast<uint32_t>(data.size()),
                              static_cast<uint32_t>(t.size())};
    ops.push_back(op);
    ops.push_back(op);
    data += t;
  }
  ops.push_back({TANDREL_BUILD_END, 0, 0, 0});
  for (auto _ : state) {
    tandrel_document *doc = tandrel_document_new();
    if (tandrel_document_build(doc, ops.data(), ops.size(), data.data(), data.size()) != 0)
      state.SkipWithError("build refused");
    tandrel_document_free(doc);
  }
  finish(state);
}

} // namespace

BENCHMARK(BM_MapAdd)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_MapDel)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_SetAndGet)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
BENCHMARK(BM_Build)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity();
