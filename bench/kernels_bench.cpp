// The text kernels: the portable table against the vector table, slot by
// slot, on inputs that make each kernel walk the whole buffer (a search for
// a byte that does not occur, a plain scalar without a stop byte, a quoted
// run without its closing quote) or that look like the texts the parsers
// hand them (YAML lines, JSON).
//
// Every benchmark runs at 256 bytes (a call in the parsers' short-run
// regime) and 64 KiB (throughput from the L2 cache). The "GB/s" counter is
// decimal gigabytes of input per second. The vector rows are skipped with a
// message on a CPU that cannot run the vector table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "text/text_ops.h"

namespace {

uint64_t splitmix64(uint64_t *state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

enum class Text {
  plain,   // lowercase words and spaces: no break, stop byte, quote or escape
  spaces,  // spaces only
  yaml,    // block mappings and sequences, lines of 10-60 bytes
  escaped, // plain, with a backslash escape every 64 bytes and no '"'
  paired,  // plain, with a '' pair every 64 bytes and no lone '
  json,    // an array of small objects
};

std::string make(Text kind, size_t len) {
  uint64_t s = 42;
  std::string t;
  t.reserve(len + 128);
  auto word = [&] {
    const size_t n = 2 + splitmix64(&s) % 8;
    for (size_t i = 0; i < n; i++) t += char('a' + splitmix64(&s) % 26);
  };
  while (t.size() < len) {
    switch (kind) {
    case Text::plain:
    case Text::escaped:
    case Text::paired:
      word();
      t += ' ';
      if (kind != Text::plain && t.size() / 64 != (t.size() + 8) / 64)
        t += kind == Text::escaped ? "\\n" : "''";
      break;
    case Text::spaces: t += ' '; break;
    case Text::yaml: {
      const uint64_t r = splitmix64(&s) % 4;
      t += r == 0 ? "- " : "  ";
      word();
      t += ": ";
      word();
      if (r == 1) {
        t += ", ";
        word();
      }
      t += '\n';
      break;
    }
    case Text::json:
      t += "{\"id\": " + std::to_string(splitmix64(&s) % 100000) + ", \"name\": \"";
      word();
      t += splitmix64(&s) % 4 ? "\", \"tags\": [\"" : "\\\"q\\\"\", \"tags\": [\"";
      word();
      t += "\", \"";
      word();
      t += "\"], \"ok\": true},\n";
      break;
    }
  }
  t.resize(len);
  return t;
}

const std::string &text(Text kind, size_t len) {
  static std::map<std::pair<int, size_t>, std::string> cache;
  auto key = std::make_pair(int(kind), len);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, make(kind, len)).first;
  return it->second;
}

const uint8_t *bytes(const std::string &t) {
  return reinterpret_cast<const uint8_t *>(t.data());
}

// Returns false (and skips the row) when this CPU cannot run the table.
bool runnable(benchmark::State &state, const tdr_text_ops *ops) {
  if (ops == &tdr_text_kernels_avx2 && !tdr_cpu_avx2_ok(tdr_cpu_detect(&tdr_cpu_probe_hw))) {
    state.SkipWithError("this CPU lacks AVX2, BMI1 or POPCNT: no vector table");
    return false;
  }
  return true;
}

void rate(benchmark::State &state, size_t len) {
  state.counters["GB/s"] =
      benchmark::Counter(double(len) / 1e9, benchmark::Counter::kIsIterationInvariantRate);
}

size_t size_arg(const benchmark::State &state) { return size_t(state.range(0)); }

// ---------------------------------------------------------------------------

void contains(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::plain, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->contains(bytes(t), t.size(), '#'));
  rate(state, t.size());
}

void find(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::plain, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->find(bytes(t), t.size(), '#'));
  rate(state, t.size());
}

// Many first-byte candidates (every "- " line), no match.
void find3(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->find3(bytes(t), t.size(), '-', '-', '-'));
  rate(state, t.size());
}

void count_char(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->count_char(bytes(t), t.size(), '\n'));
  rate(state, t.size());
}

void count3(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  uint64_t a, b, c;
  for (auto _ : state) {
    ops->count3(bytes(t), t.size(), ',', ':', '\n', &a, &b, &c);
    benchmark::DoNotOptimize(a + b + c);
  }
  rate(state, t.size());
}

void copy_count3(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  std::vector<uint8_t> dst(t.size());
  uint64_t a, b, c;
  for (auto _ : state) {
    ops->copy_count3(dst.data(), bytes(t), t.size(), ',', ':', '\n', &a, &b, &c);
    benchmark::DoNotOptimize(a + b + c);
    benchmark::ClobberMemory();
  }
  rate(state, t.size());
}

void find_not(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::spaces, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->find_not(bytes(t), t.size(), ' '));
  rate(state, t.size());
}

// A plain scalar in flow context (two nibble groups) and the break-lead set
// (bytes with bit 7 set), both without a member in the text.
void stopset_flow(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::plain, size_arg(state));
  for (auto _ : state)
    benchmark::DoNotOptimize(ops->stopset_find(&tdr_plain_stop_flow, bytes(t), t.size()));
  rate(state, t.size());
}

void stopset_leads(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  for (auto _ : state)
    benchmark::DoNotOptimize(ops->stopset_find(&tdr_norm_break_leads, bytes(t), t.size()));
  rate(state, t.size());
}

void quote_scan_double(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::escaped, size_arg(state));
  int flag;
  for (auto _ : state)
    benchmark::DoNotOptimize(ops->quote_scan(bytes(t), t.size(), '"', &flag));
  rate(state, t.size());
}

void quote_scan_single(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  std::string t = text(Text::paired, size_arg(state));
  if (t.back() == '\'') t.back() = 'x'; // keep the run open to the end
  int flag;
  for (auto _ : state)
    benchmark::DoNotOptimize(ops->quote_scan(bytes(t), t.size(), '\'', &flag));
  rate(state, t.size());
}

void scan_stats(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  tdr_scan_stats s;
  for (auto _ : state) {
    ops->scan_stats(bytes(t), t.size(), &s);
    benchmark::DoNotOptimize(s.newlines);
  }
  rate(state, t.size());
}

void qbc_find(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::plain, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->qbc_find(bytes(t), t.size()));
  rate(state, t.size());
}

void gate_scan(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  for (auto _ : state) benchmark::DoNotOptimize(ops->gate_scan(bytes(t), t.size()));
  rate(state, t.size());
}

// Line by line through YAML text, as the engine walks it.
void line_facts_lines(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::yaml, size_arg(state));
  tdr_line_facts f;
  for (auto _ : state) {
    for (uint64_t pos = 0; pos < t.size(); pos = uint64_t(f.line_end) + 1) {
      ops->line_facts(bytes(t), t.size(), pos, &f);
      benchmark::DoNotOptimize(f.marker);
    }
  }
  rate(state, t.size());
}

// One line as long as the buffer (past the 128-byte first pass).
void line_facts_long(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::plain, size_arg(state));
  tdr_line_facts f;
  for (auto _ : state) {
    ops->line_facts(bytes(t), t.size(), 0, &f);
    benchmark::DoNotOptimize(f.line_end);
  }
  rate(state, t.size());
}

void json_chunk(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::json, size_arg(state));
  tdr_json_chunk c;
  for (auto _ : state) {
    for (uint64_t at = 0; at + 32 <= t.size(); at += 32) {
      ops->json_chunk(&c, bytes(t) + at, 32);
      benchmark::DoNotOptimize(c.operator_);
    }
  }
  rate(state, t.size() / 32 * 32);
}

void json_stage1(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::json, size_arg(state));
  std::vector<uint32_t> positions(t.size());
  uint64_t n;
  int flags = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ops->json_stage1(bytes(t), t.size(), positions.data(), &n, &flags));
    benchmark::ClobberMemory();
  }
  rate(state, t.size());
}

void json_stage1_masks(benchmark::State &state, const tdr_text_ops *ops) {
  if (!runnable(state, ops)) return;
  const std::string &t = text(Text::json, size_arg(state));
  std::vector<tdr_json_block> blocks((t.size() + 63) / 64);
  uint64_t n;
  int flags = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ops->json_stage1_masks(bytes(t), t.size(), blocks.data(), &n, &flags));
    benchmark::ClobberMemory();
  }
  rate(state, t.size());
}

#define TDR_KERNEL_BENCH(fn)                                                       \
  BENCHMARK_CAPTURE(fn, portable, &tdr_text_kernels_scalar)->Arg(256)->Arg(65536); \
  BENCHMARK_CAPTURE(fn, avx2, &tdr_text_kernels_avx2)->Arg(256)->Arg(65536)

TDR_KERNEL_BENCH(contains);
TDR_KERNEL_BENCH(find);
TDR_KERNEL_BENCH(find3);
TDR_KERNEL_BENCH(count_char);
TDR_KERNEL_BENCH(count3);
TDR_KERNEL_BENCH(copy_count3);
TDR_KERNEL_BENCH(find_not);
TDR_KERNEL_BENCH(stopset_flow);
TDR_KERNEL_BENCH(stopset_leads);
TDR_KERNEL_BENCH(quote_scan_double);
TDR_KERNEL_BENCH(quote_scan_single);
TDR_KERNEL_BENCH(scan_stats);
TDR_KERNEL_BENCH(qbc_find);
TDR_KERNEL_BENCH(gate_scan);
TDR_KERNEL_BENCH(line_facts_lines);
TDR_KERNEL_BENCH(line_facts_long);
TDR_KERNEL_BENCH(json_chunk);
TDR_KERNEL_BENCH(json_stage1);
TDR_KERNEL_BENCH(json_stage1_masks);

} // namespace
