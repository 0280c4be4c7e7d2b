// The one-time choice of the active kernel table, and of the JSON
// structural index kernel beside it.
//
// No lock: threads that race through the first call all compute the same
// feature word and the same table and store the same values, so relaxed
// atomics are enough (the tables are constant data that exist before any
// thread runs, so publishing the pointer publishes nothing else). Once set,
// neither variable changes again.
#include "text/text_ops.h"

constinit std::atomic<const tdr_text_ops *> tdr_text_cached{nullptr};
constinit std::atomic<uint16_t> tdr_cpu_cached{0};
constinit std::atomic<int> tdr_json_index_cached{0};

const tdr_text_ops *tdr_text_choose(uint16_t word) {
  return tdr_cpu_avx2_ok(word) ? &tdr_text_kernels_avx2 : &tdr_text_kernels_scalar;
}

const tdr_text_ops *tdr_text_active() {
  const tdr_text_ops *ops = tdr_text_cached.load(std::memory_order_relaxed);
  if (ops) return ops;
  uint16_t word = tdr_cpu_cached.load(std::memory_order_relaxed);
  if (!(word & TDR_CPU_DETECTED)) {
    word = tdr_cpu_detect(&tdr_cpu_probe_hw);
    tdr_cpu_cached.store(word, std::memory_order_relaxed);
  }
  ops = tdr_text_choose(word);
  tdr_text_cached.store(ops, std::memory_order_relaxed);
  return ops;
}

tdr_json_index_fn tdr_json_index_choose(uint16_t word) {
  return tdr_cpu_avx512_ok(word) ? tdr_json_index_avx512 : nullptr;
}

tdr_json_index_fn tdr_json_index_active() {
  uint16_t word = tdr_cpu_cached.load(std::memory_order_relaxed);
  if (!(word & TDR_CPU_DETECTED)) {
    word = tdr_cpu_detect(&tdr_cpu_probe_hw);
    tdr_cpu_cached.store(word, std::memory_order_relaxed);
  }
  const tdr_json_index_fn fn = tdr_json_index_choose(word);
  tdr_json_index_cached.store(fn ? 2 : 1, std::memory_order_relaxed);
  return fn;
}
