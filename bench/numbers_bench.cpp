// Number formatting and reading against the standard library.
//
// Formatting: tdr_d2s_shortest against std::to_chars (shortest form) over
// random bit patterns (most outside the 128-bit path's range), random
// doubles of common magnitudes (about 1e-19 .. 1e19, 16-17 digits) and
// typical short decimals (3.25, 0.001, 19.99, 52.520008, ...).
//
// Reading: tdr_json_number_scan and tdr_num_f64 against std::from_chars over
// short integers (1-3 digits), 8-19 digit integers, floats of at most 15
// significant digits and 17-digit floats.
//
// Every benchmark walks a fixed set of 4096 inputs per iteration; the
// "per_op" counter is the time per number.
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tandrel.h"

namespace {

// Each input generator below loops until its set holds exactly this many entries, so all sets cost
// the same number of calls per iteration.
constexpr size_t kSetSize = 4096;

// Adds an odd constant to the state and mixes the sum, so a seed fixes the whole sequence. Each
// generator starts from its own constant seed, which gives the same inputs on every run and for
// every function compared on a set.
uint64_t splitmix64(uint64_t *state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

// The parse status is dropped: a text that cannot be read, or is out of range, leaves v at 0.
double from_text(const std::string &t) {
  double v = 0;
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

// `count` is the numbers handled in one iteration, not in the whole run, because the counter
// multiplies by the iterations itself. With 4096 numbers, an iteration of 40.96 us prints as 10
// ns.
void per_op(benchmark::State &state, size_t count) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * count));
  // The inverse of the rate: time per number (printed as e.g. "35.2ns").
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(count),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
}

// ---------------------------------------------------------------------------
// Inputs for formatting.

std::vector<double> random_bits() {
  std::vector<double> v;
  uint64_t s = 1;
  while (v.size() < kSetSize) {
    const uint64_t b = splitmix64(&s);
    // An exponent field of all ones means infinity or NaN, so those patterns are drawn again.
    // Zeros, subnormals and negative values stay in.
    if (((b >> 52) & 0x7ff) != 0x7ff) v.push_back(std::bit_cast<double>(b));
  }
  return v;
}

std::vector<double> common_magnitudes() {
  std::vector<double> v;
  uint64_t s = 2;
  while (v.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    // The biased exponent runs from 959 to 1087, that is 2^-64 up to just under 2^65. It comes
    // from the top 12 bits of r and the mantissa from the low 52, so the two do not share bits.
    // The sign bit stays 0, so the values are positive.
    const uint64_t biased = 1023 - 64 + (r >> 52) % 129;
    v.push_back(std::bit_cast<double>((r & ((uint64_t{1} << 52) - 1)) | (biased << 52)));
  }
  return v;
}

std::vector<double> typical() {
  std::vector<double> v;
  uint64_t s = 3;
  char t[48];
  while (v.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    const unsigned long long k = r >> 20;
    switch (r % 6) {
    case 0: // prices
      // The cents are padded to two digits: k = 20499 gives 499 and 20499 >> 10 = 20, hence
      // "499.20".
      std::snprintf(t, sizeof t, "%llu.%02llu", k % 1000, (k >> 10) % 100);
      break;
    case 1: // small integers
      std::snprintf(t, sizeof t, "%llu", k % 100000);
      break;
    case 2: // one or two decimals: 3.25, 12.5
      // Without padding a fraction of 5 prints as ".5", not ".05". k = 6403 gives 3 and 6403 >> 8
      // = 25, hence "3.25".
      std::snprintf(t, sizeof t, "%llu.%llu", k % 100, (k >> 8) % 100);
      break;
    case 3: // 1e-3, 5e-7, 2.5e9
      // The mantissa is a whole number from 1 to 100, never zero. The remainder is cast to int
      // before 10 is subtracted, since the unsigned type could not go below zero; the exponent
      // runs from -10 to 10.
      std::snprintf(t, sizeof t, "%llue%d", k % 100 + 1,
                    static_cast<int>((k >> 12) % 21) - 10);
      break;
    case 4: // coordinates with six decimals
      std::snprintf(t, sizeof t, "%llu.%06llu", k % 180, (k >> 8) % 1000000);
      break;
    default: // ratios: 0.5, 0.125, 0.001
      // The width of 1 to 4 is only a minimum, so it adds leading zeros but never cuts digits. k =
      // 18 gives width 3 and value 1, hence "0.001"; a value of 125 at width 1 prints "0.125".
      std::snprintf(t, sizeof t, "0.%0*llu", static_cast<int>(k % 4) + 1, (k >> 4) % 1000);
      break;
    }
    // Going through text yields the double nearest to a short decimal, so the shortest form has
    // few digits to produce, unlike the random mantissas above.
    v.push_back(from_text(t));
  }
  return v;
}

// Both formatters run through this one loop, so its overhead is the same for each. `fn` writes
// into the 64-byte buffer and returns the length; marking the buffer as used after each call keeps
// the compiler from dropping the writes.
template <class Fn>
void format_loop(benchmark::State &state, const std::vector<double> &values, Fn fn) {
  char buf[64];
  for (auto _ : state) {
    unsigned total = 0;
    for (double d : values) {
      total += fn(buf, d);
      benchmark::DoNotOptimize(buf);
    }
    benchmark::DoNotOptimize(total);
  }
  per_op(state, values.size());
}

unsigned tandrel_fmt(char *buf, double d) { return tdr_d2s_shortest(buf, d); }

unsigned std_fmt(char *buf, double d) {
  // std::to_chars writes no terminator and returns one past the last character, so the difference
  // is the length. The shortest form of a double fits well within 64 bytes.
  return static_cast<unsigned>(std::to_chars(buf, buf + 64, d).ptr - buf);
}

// The library may call a benchmark function several times while it settles the iteration count;
// the static builds the set once, outside the timed loop.
void BM_D2s_Tandrel_RandomBits(benchmark::State &state) {
  static const auto values = random_bits();
  format_loop(state, values, tandrel_fmt);
}
void BM_D2s_Std_RandomBits(benchmark::State &state) {
  static const auto values = random_bits();
  format_loop(state, values, std_fmt);
}
void BM_D2s_Tandrel_CommonRandom(benchmark::State &state) {
  static const auto values = common_magnitudes();
  format_loop(state, values, tandrel_fmt);
}
void BM_D2s_Std_CommonRandom(benchmark::State &state) {
  static const auto values = common_magnitudes();
  format_loop(state, values, std_fmt);
}
void BM_D2s_Tandrel_Typical(benchmark::State &state) {
  static const auto values = typical();
  format_loop(state, values, tandrel_fmt);
}
void BM_D2s_Std_Typical(benchmark::State &state) {
  static const auto values = typical();
  format_loop(state, values, std_fmt);
}

BENCHMARK(BM_D2s_Tandrel_RandomBits);
BENCHMARK(BM_D2s_Std_RandomBits);
BENCHMARK(BM_D2s_Tandrel_CommonRandom);
BENCHMARK(BM_D2s_Std_CommonRandom);
BENCHMARK(BM_D2s_Tandrel_Typical);
BENCHMARK(BM_D2s_Std_Typical);

// ---------------------------------------------------------------------------
// Inputs for reading: texts packed into one buffer, each with its span.

struct text_set {
  // The texts lie back to back with no separator, so a reader must stop at the span's length: "12"
  // followed by "7" would otherwise read as 127.
  std::string bytes;
  std::vector<std::pair<uint32_t, uint32_t>> spans; // offset, length
  void add(const std::string &t) {
    // The span is recorded before the append, while the buffer's size is still the new text's
    // offset. Adding "12" and then "-7" gives (0, 2) and (2, 2).
    spans.emplace_back(static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(t.size()));
    bytes += t;
  }
};

text_set short_ints() {
  text_set set;
  uint64_t s = 4;
  while (set.spans.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    // One value in eight gets a minus sign. The digits come from higher bits of r than the sign
    // does.
    set.add(((r & 7) == 0 ? "-" : "") + std::to_string((r >> 8) % 1000));
  }
  return set;
}

text_set long_ints() {
  text_set set;
  uint64_t s = 5;
  while (set.spans.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    const int digits = 8 + static_cast<int>(r % 12); // 8..19
    std::string t = std::to_string(1 + (r >> 8) % 9);
    for (int i = 1; i < digits; i++) t += static_cast<char>('0' + splitmix64(&s) % 10);
    // A leading 9 could pass the int64_t maximum of about 9.22e18. With 1 to 8 in front, a
    // 19-digit value stays below 9e18 and fits with either sign.
    if (digits == 19) t[0] = static_cast<char>('1' + (r >> 8) % 8); // < 2^63
    set.add(((r & 16) != 0 ? "-" : "") + t);
  }
  return set;
}

text_set short_floats() {
  text_set set;
  uint64_t s = 6;
  while (set.spans.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    const int digits = 1 + static_cast<int>(r % 15); // 1..15 significant
    std::string t;
    // The first digit is never 0, so all the digits drawn count as significant.
    for (int i = 0; i < digits; i++)
      t += static_cast<char>('0' + (i == 0 ? 1 + splitmix64(&s) % 9 : splitmix64(&s) % 10));
    // The point may fall anywhere from before the first digit to after the last. "1234" becomes
    // "0.1234" at 0, "12.34" at 2 and "1234." at 4; the last is completed to "1234.0" below,
    // because JSON requires a digit after the point.
    const int point = static_cast<int>((r >> 8) % (digits + 1));
    if (point == 0)
      t = "0." + t;
    else
      t.insert(static_cast<size_t>(point), ".");
    if (t.back() == '.') t += '0';
    // A quarter of the texts get an exponent from -10 to 10, added only after the fraction is
    // complete.
    if ((r >> 16) % 4 == 0) t += "e" + std::to_string(static_cast<int>((r >> 20) % 21) - 10);
    set.add(((r & 32) != 0 ? "-" : "") + t);
  }
  return set;
}

text_set long_floats() {
  text_set set;
  uint64_t s = 7;
  char t[48];
  while (set.spans.size() < kSetSize) {
    const uint64_t r = splitmix64(&s);
    // Exponents run from 2^-30 to 2^30, so the values lie between about 9e-10 and 2.1e9, all
    // positive.
    const uint64_t biased = 1023 - 30 + (r >> 52) % 61;
    const double d = std::bit_cast<double>((r & ((uint64_t{1} << 52) - 1)) | (biased << 52));
    std::snprintf(t, sizeof t, "%.16e", d); // 17 significant digits
    set.add(t);
  }
  return set;
}

// The kind is not examined: both outputs start at 0 for each number and both are summed, which
// keeps the results in use whichever type was read.
void BM_Read_JsonScan(benchmark::State &state, const text_set *set) {
  const auto *base = reinterpret_cast<const uint8_t *>(set->bytes.data());
  for (auto _ : state) {
    int64_t isum = 0;
    double fsum = 0;
    for (const auto &[off, len] : set->spans) {
      uint64_t pos = 0;
      int kind = 0;
      int64_t iv = 0;
      double fv = 0;
      tdr_json_number_scan(base + off, len, &pos, &kind, &iv, &fv);
      isum += iv;
      fsum += fv;
    }
    benchmark::DoNotOptimize(isum);
    benchmark::DoNotOptimize(fsum);
  }
  per_op(state, set->spans.size());
}

void BM_Read_NumF64(benchmark::State &state, const text_set *set) {
  const char *base = set->bytes.data();
  for (auto _ : state) {
    double sum = 0;
    for (const auto &[off, len] : set->spans) {
      double v = 0;
      tdr_num_f64(base + off, len, &v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_op(state, set->spans.size());
}

// The default format of std::from_chars takes integers, fractions and exponents alike, so this
// reader serves all four sets.
void BM_Read_StdDouble(benchmark::State &state, const text_set *set) {
  const char *base = set->bytes.data();
  for (auto _ : state) {
    double sum = 0;
    for (const auto &[off, len] : set->spans) {
      double v = 0;
      std::from_chars(base + off, base + off + len, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_op(state, set->spans.size());
}

// Registered for the integer sets only: on "12.34" an integer read stops at the point and would
// time just the "12".
void BM_Read_StdInt64(benchmark::State &state, const text_set *set) {
  const char *base = set->bytes.data();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const auto &[off, len] : set->spans) {
      int64_t v = 0;
      std::from_chars(base + off, base + off + len, v);
      sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_op(state, set->spans.size());
}

// The sets are built during static initialization, outside any timing. The benchmarks below keep
// only their addresses, so the sets must outlive the run, as these globals do.
const text_set kShortInts = short_ints();
const text_set kLongInts = long_ints();
const text_set kShortFloats = short_floats();
const text_set kLongFloats = long_floats();

BENCHMARK_CAPTURE(BM_Read_JsonScan, ShortInts, &kShortInts);
BENCHMARK_CAPTURE(BM_Read_NumF64, ShortInts, &kShortInts);
BENCHMARK_CAPTURE(BM_Read_StdInt64, ShortInts, &kShortInts);
BENCHMARK_CAPTURE(BM_Read_StdDouble, ShortInts, &kShortInts);
BENCHMARK_CAPTURE(BM_Read_JsonScan, LongInts, &kLongInts);
BENCHMARK_CAPTURE(BM_Read_NumF64, LongInts, &kLongInts);
BENCHMARK_CAPTURE(BM_Read_StdInt64, LongInts, &kLongInts);
BENCHMARK_CAPTURE(BM_Read_StdDouble, LongInts, &kLongInts);
BENCHMARK_CAPTURE(BM_Read_JsonScan, Floats15, &kShortFloats);
BENCHMARK_CAPTURE(BM_Read_NumF64, Floats15, &kShortFloats);
BENCHMARK_CAPTURE(BM_Read_StdDouble, Floats15, &kShortFloats);
BENCHMARK_CAPTURE(BM_Read_JsonScan, Floats17, &kLongFloats);
BENCHMARK_CAPTURE(BM_Read_NumF64, Floats17, &kLongFloats);
BENCHMARK_CAPTURE(BM_Read_StdDouble, Floats17, &kLongFloats);

} // namespace
