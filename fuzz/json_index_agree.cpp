// Property: the strict tape written from the structural index is the tape
// the byte walk writes, and the index kernels agree with each other.
//
//  - every index kernel this CPU runs (the portable one, and the AVX-512
//    one where the CPU has it) writes the same positions and leaves the
//    same state, whatever the windows the text is indexed in (their size
//    comes from the first byte);
//  - for a text whose root is a container, the index walk over each kernel
//    accepts exactly when the byte walk (TAB as whitespace, strict numbers,
//    only whitespace after the root) accepts and the text is well-formed
//    UTF-8, and then writes the same entries;
//  - tandrel_parse_json_tape gives the same status, message and entries
//    with the index kernel chosen and with none.
//
// The whole input is the JSON text.
//
// fuzz-needs: tandrel_parse_json_tape
// fuzz-seeds: JSONTestSuite bench/json
// fuzz-dict: json
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/encoding.h"
#include "fuzz_util.h"
#include "json/json_tape.h"
#include "tandrel.h"
#include "text/text_ops.h"

namespace {

std::string entries(const tandrel_tape &t) {
  std::string s;
  for (uint64_t i = 0; i < t.count; i++)
    s += std::to_string(t.kinds[i]) + ":" + std::to_string(t.starts[i]) + ":" +
         std::to_string(t.lengths[i]) + " ";
  return s;
}

// The positions and final state of one kernel over the whole text, indexed
// in windows of `window` bytes (a multiple of 64).
struct Indexed {
  std::vector<uint32_t> positions;
  tdr_json_index_state st;
};

Indexed index_all(tdr_json_index_fn kernel, const uint8_t *d, size_t n, uint64_t window) {
  Indexed out{{}, tdr_json_index_state{}};
  std::vector<uint32_t> buffer(window + 64);
  for (uint64_t from = 0; from < n; from += window) {
    const uint64_t to = n - from > window ? from + window : n;
    const uint64_t got = kernel(d, n, from, to, &out.st, buffer.data());
    FUZZ_CHECK(got <= to - from, "more positions than bytes");
    out.positions.insert(out.positions.end(), buffer.begin(), buffer.begin() + got);
  }
  return out;
}

std::string parse(const char *text, size_t n, int index_level) {
  tdr_json_index_cached.store(index_level);
  tandrel_tape t;
  const int st = tandrel_parse_json_tape(text, n, &t);
  const std::string got = std::to_string(st) + " " +
                          (st ? tandrel_last_error(nullptr, nullptr) : entries(t));
  tandrel_tape_free(&t);
  return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<tdr_json_index_fn> kernels = {tdr_json_index_scalar};
  const tdr_json_index_fn vector = tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw));
  if (vector) kernels.push_back(vector);

  // The kernels against each other, in windows of 64 to 512 bytes and in
  // one piece.
  const uint64_t window = size ? 64 * (1 + data[0] % 8) : 64;
  const Indexed whole = index_all(tdr_json_index_scalar, data, size, size + 64);
  for (const tdr_json_index_fn k : kernels) {
    const Indexed got = index_all(k, data, size, window);
    FUZZ_CHECK(got.positions == whole.positions, "positions differ");
    // (Whether the byte after the end would be escaped or continue a run
    // means nothing, and the kernels may differ there.)
    FUZZ_CHECK(got.st.in_string == whole.st.in_string &&
                   (got.st.control != 0) == (whole.st.control != 0) &&
                   (got.st.utf8 != 0) == (whole.st.utf8 != 0),
               "final states differ");
  }
  uint64_t at = 0;
  const bool utf8 = validate(data, size, &at, 0) == 1;
  FUZZ_CHECK((whole.st.utf8 == 0) == utf8, "index UTF-8 says %d, the check %d",
             int(whole.st.utf8 == 0), int(utf8));

  // The index walk against the byte walk.
  uint64_t p = 0;
  while (p < size && (data[p] == ' ' || data[p] == '\t' || data[p] == '\n' || data[p] == '\r'))
    p++;
  if (p < size && (data[p] == '[' || data[p] == '{')) {
    tandrel_tape bytes;
    const int rb = tape_walk(data, size, p, &bytes,
                             TDR_TW_TAB | TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END, nullptr);
    for (const tdr_json_index_fn k : kernels) {
      tandrel_tape by_index;
      const int ri = tape_index_walk(data, size, p, &by_index, k);
      FUZZ_CHECK((ri == TDR_TW_OK) == (rb == TDR_TW_OK && utf8),
                 "index walk %d, byte walk %d, UTF-8 %d", ri, rb, int(utf8));
      if (ri == TDR_TW_OK && rb == TDR_TW_OK)
        FUZZ_CHECK(entries(by_index) == entries(bytes), "the walks' entries differ");
      tandrel_tape_free(&by_index);
    }
    tandrel_tape_free(&bytes);
  }

  // The public producer with and without the index.
  const char *text = reinterpret_cast<const char *>(data);
  const int saved = tdr_json_index_cached.load();
  const std::string without = parse(text, size, 1);
  if (vector) FUZZ_CHECK(parse(text, size, 2) == without, "the index changed the answer");
  FUZZ_CHECK(parse(text, size, 3) == without, "the portable index changed the answer");
  tdr_json_index_cached.store(saved);
  return 0;
}
