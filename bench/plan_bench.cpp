// Plan walks on their own: rows per second of the tape walk and of the
// document walk over an array of 100 000 generated records of 12 members
// (integers, floats, strings, one with an escape, booleans, a null, a
// nested object and a short array), extracting 3 or 10 columns. The tape
// and the document are built once, outside the timing, so only the walks
// are measured; "rows/s" and "bytes_per_second" (of the JSON text) are
// the counters. The walk over the text (BM_TextWalk) has nothing to build
// first, so it is the whole road: compare it with BM_TapeRoad, the tape
// built and walked in each iteration. The json.extract tasks of bench/run
// give the same totals against other libraries.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"

namespace {

const std::string &records() {
  static const std::string text = [] {
    std::string t = "[";
    char buf[512];
    for (int i = 0; i < 100000; i++) {
      std::snprintf(buf, sizeof buf,
                    "%s{\"id\":%d,\"user\":\"user_%d\",\"score\":%d.%02d,\"active\":%s,"
                    "\"tags\":[\"a\",\"b\"],\"geo\":{\"lat\":%d.5,\"lon\":-%d.25},"
                    "\"note\":\"line\\none %d\",\"count\":%d,\"ratio\":0.%d,\"lang\":\"en\","
                    "\"parent\":null,\"verified\":%s}",
                    i ? "," : "", i, i % 977, i % 100, i % 97, i % 3 ? "true" : "false",
                    i % 90, i % 180, i, i * 7 % 1000, i % 10, i % 5 ? "false" : "true");
      t += buf;
    }
    return t + "]";
  }();
  return text;
}

const char *const kPlans[] = {
    R"({"kind":"seq","children":[{"name":"id","kind":"int"},{"name":"user","kind":"str"},)"
    R"({"name":"score","kind":"float"}]})",
    R"({"kind":"seq","children":[{"name":"id","kind":"int"},{"name":"user","kind":"str"},)"
    R"({"name":"score","kind":"float"},{"name":"active","kind":"bool"},)"
    R"({"name":"note","kind":"str"},{"name":"count","kind":"int"},)"
    R"({"name":"ratio","kind":"float"},{"name":"lang","kind":"str"},)"
    R"({"name":"parent","kind":"str"},{"name":"verified","kind":"bool"}]})",
};

void BM_TapeWalk(benchmark::State &state) {
  const std::string &json = records();
  tandrel_tape tape;
  if (tandrel_parse_json_tape(json.data(), json.size(), &tape) != 0) {
    state.SkipWithError("tape");
    return;
  }
  const char *d = kPlans[state.range(0)];
  tandrel_plan *plan = tandrel_plan_compile(d, std::strlen(d), nullptr);
  uint64_t rows = 0;
  for (auto _ : state) {
    tandrel_plan_result *r = tandrel_tape_plan_walk(&tape, plan, nullptr);
    rows += tandrel_plan_result_rows(r);
    benchmark::DoNotOptimize(tandrel_plan_result_ints(r, 0));
    tandrel_plan_result_free(r);
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
  tandrel_plan_free(plan);
  tandrel_tape_free(&tape);
}

void BM_TapeRoad(benchmark::State &state) {
  const std::string &json = records();
  const char *d = kPlans[state.range(0)];
  tandrel_plan *plan = tandrel_plan_compile(d, std::strlen(d), nullptr);
  uint64_t rows = 0;
  for (auto _ : state) {
    tandrel_tape tape;
    if (tandrel_parse_json_tape(json.data(), json.size(), &tape) != 0) {
      state.SkipWithError("tape");
      break;
    }
    tandrel_plan_result *r = tandrel_tape_plan_walk(&tape, plan, nullptr);
    rows += tandrel_plan_result_rows(r);
    benchmark::DoNotOptimize(tandrel_plan_result_ints(r, 0));
    tandrel_plan_result_free(r);
    tandrel_tape_free(&tape);
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
  tandrel_plan_free(plan);
}

void BM_TextWalk(benchmark::State &state) {
  const std::string &json = records();
  const char *d = kPlans[state.range(0)];
  tandrel_plan *plan = tandrel_plan_compile(d, std::strlen(d), nullptr);
  uint64_t rows = 0;
  for (auto _ : state) {
    tandrel_plan_result *r = tandrel_json_plan_walk(json.data(), json.size(), plan, nullptr);
    rows += tandrel_plan_result_rows(r);
    benchmark::DoNotOptimize(tandrel_plan_result_ints(r, 0));
    tandrel_plan_result_free(r);
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
  tandrel_plan_free(plan);
}

void BM_DocumentWalk(benchmark::State &state) {
  const std::string &json = records();
  tandrel_document *doc = tandrel_parse_json(json.data(), json.size(), nullptr);
  const char *d = kPlans[state.range(0)];
  tandrel_plan *plan = tandrel_plan_compile(d, std::strlen(d), nullptr);
  tandrel_plan_result_free(tandrel_document_plan_walk(doc, plan, nullptr)); // builds the store
  uint64_t rows = 0;
  for (auto _ : state) {
    tandrel_plan_result *r = tandrel_document_plan_walk(doc, plan, nullptr);
    rows += tandrel_plan_result_rows(r);
    benchmark::DoNotOptimize(tandrel_plan_result_ints(r, 0));
    tandrel_plan_result_free(r);
  }
  state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(json.size()));
  tandrel_plan_free(plan);
  tandrel_document_free(doc);
}

} // namespace

BENCHMARK(BM_TapeWalk)->ArgName("plan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapeRoad)->ArgName("plan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWalk)->ArgName("plan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentWalk)->ArgName("plan")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
