// CPU detection fed with faked CPUID/XGETBV results, the table choice, and
// the one-time publication of the active table under a first-use race.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "text/text_ops.h"

namespace {

// Stands in for a processor: the two callbacks answer from these fields, and xgetbv_calls records
// how often XCR0 was asked for. The tests fill it by position, so the field order matters:
// leaf7_ecx comes last so that rows with four values leave it and the counter at zero.
struct FakeCpu {
  uint32_t highest = 0; // CPUID leaf 0 EAX
  uint32_t leaf1_ecx = 0;
  uint32_t leaf7_ebx = 0;
  uint64_t xcr0 = 0;
  int xgetbv_calls = 0;
  uint32_t leaf7_ecx = 0;

  // Leaves and subleaves without a field here read as zero, since the registers are cleared first.
  // Asking for a leaf above `highest` fails the test, because on real processors such a read
  // returns data that does not belong to that leaf.
  static void cpuid(void *user, uint32_t leaf, uint32_t subleaf, uint32_t r[4]) {
    auto *cpu = static_cast<FakeCpu *>(user);
    r[0] = r[1] = r[2] = r[3] = 0;
    EXPECT_LE(leaf, cpu->highest == 0 ? 0u : cpu->highest)
        << "leaf above the highest was read";
    if (leaf == 0) r[0] = cpu->highest;
    if (leaf == 1) r[2] = cpu->leaf1_ecx;
    if (leaf == 7 && subleaf == 0) {
      r[1] = cpu->leaf7_ebx;
      r[2] = cpu->leaf7_ecx;
    }
  }
  // Index 0 is XCR0, the register that tells which vector state the OS saves. The call is counted
  // because XGETBV faults on a CPU whose OS has not set OSXSAVE, so a row must be able to demand
  // zero calls.
  static uint64_t xgetbv(void *user, uint32_t index) {
    auto *cpu = static_cast<FakeCpu *>(user);
    EXPECT_EQ(index, 0u);
    cpu->xgetbv_calls++;
    return cpu->xcr0;
  }
  // Passes this object as the callbacks' user pointer. The counter is not reset, so a second call
  // on the same object would add to the first one's count.
  uint16_t detect() {
    const tdr_cpu_probe probe{cpuid, xgetbv, this};
    return tdr_cpu_detect(&probe);
  }
};

// Bit positions in leaf 1 ECX. They must not be mixed with the leaf 7 EBX masks below, which
// number their bits separately.
constexpr uint32_t kSse3 = 1u << 0, kSsse3 = 1u << 9, kSse41 = 1u << 19, kPopcnt = 1u << 23,
                   kOsxsave = 1u << 27, kAvx = 1u << 28;
constexpr uint32_t kBmi1 = 1u << 3, kAvx2 = 1u << 5, kBmi2 = 1u << 8;
constexpr uint32_t kAllLeaf1 = kSse3 | kSsse3 | kSse41 | kPopcnt | kOsxsave | kAvx;
constexpr uint32_t kAllLeaf7 = kBmi1 | kAvx2 | kBmi2;
// The feature word of a CPU with all the leaf 1 and leaf 7 bits above and OS support for YMM.
// OSXSAVE has no bit of its own here: it shows up through AVX and AVX2.
constexpr uint16_t kAllBits = TDR_CPU_BASELINE | TDR_CPU_SSE3 | TDR_CPU_SSSE3 | TDR_CPU_SSE41 |
                              TDR_CPU_POPCNT | TDR_CPU_AVX | TDR_CPU_AVX2 | TDR_CPU_BMI1 |
                              TDR_CPU_BMI2 | TDR_CPU_DETECTED;

// Each row takes something away from a full CPU and names the bits that must vanish. XCR0 value 7
// has bits 1 (XMM) and 2 (YMM) set; 3 lacks YMM and 5 lacks XMM, and either loss removes both AVX
// and AVX2 while BMI and POPCNT stay. With highest leaf 6, leaf 7 is not read, so AVX survives but
// AVX2, BMI1 and BMI2 go.
TEST(CpuDetect, FeatureWordAndChoiceForFakedCpus) {
  struct Case {
    const char *name;
    FakeCpu cpu;
    uint16_t word;
    // 1 when the word has AVX2, BMI1 and POPCNT together; the rows that drop one of the three
    // expect 0 even where the other two remain.
    int avx2_ok;
    // Expected number of XCR0 reads: 0 when OSXSAVE or AVX is missing from leaf 1, or when leaf 1
    // itself is out of reach, else 1.
    int xgetbv_calls;
  } cases[] = {
      {"highest leaf 0",
       {0, kAllLeaf1, kAllLeaf7, 7},
       TDR_CPU_BASELINE | TDR_CPU_DETECTED,
       0,
       0},
      {"everything", {7, kAllLeaf1, kAllLeaf7, 7}, kAllBits, 1, 1},
      {"OS does not save YMM state",
       {7, kAllLeaf1, kAllLeaf7, 3},
       uint16_t(kAllBits & ~(TDR_CPU_AVX | TDR_CPU_AVX2)),
       0,
       1},
      {"OS saves YMM but not XMM",
       {7, kAllLeaf1, kAllLeaf7, 5},
       uint16_t(kAllBits & ~(TDR_CPU_AVX | TDR_CPU_AVX2)),
       0,
       1},
      {"no OSXSAVE: XGETBV is not executed",
       {7, kAllLeaf1 & ~kOsxsave, kAllLeaf7, 7},
       uint16_t(kAllBits & ~(TDR_CPU_AVX | TDR_CPU_AVX2)),
       0,
       0},
      {"highest leaf 6",
       {6, kAllLeaf1, kAllLeaf7, 7},
       uint16_t(kAllBits & ~(TDR_CPU_AVX2 | TDR_CPU_BMI1 | TDR_CPU_BMI2)),
       0,
       1},
      {"AVX2 without BMI1",
       {7, kAllLeaf1, kAllLeaf7 & ~kBmi1, 7},
       uint16_t(kAllBits & ~TDR_CPU_BMI1),
       0,
       1},
      {"AVX2 without POPCNT",
       {7, kAllLeaf1 & ~kPopcnt, kAllLeaf7, 7},
       uint16_t(kAllBits & ~TDR_CPU_POPCNT),
       0,
       1},
      {"AVX2 reported without AVX",
       {7, kAllLeaf1 & ~kAvx, kAllLeaf7, 7},
       uint16_t(kAllBits & ~(TDR_CPU_AVX | TDR_CPU_AVX2)),
       0,
       0},
      {"no AVX2, BMI2 only",
       {7, kAllLeaf1, kBmi2, 7},
       uint16_t(kAllBits & ~(TDR_CPU_AVX2 | TDR_CPU_BMI1)),
       0,
       1},
  };
  // Taken by non-const reference because detection changes the row's call counter.
  for (Case &c : cases) {
    const uint16_t word = c.cpu.detect();
    EXPECT_EQ(word, c.word) << c.name;
    EXPECT_EQ(word & 0xF000, 0) << c.name << ": reserved bits";
    EXPECT_EQ(tdr_cpu_avx2_ok(word), c.avx2_ok) << c.name;
    EXPECT_EQ(c.cpu.xgetbv_calls, c.xgetbv_calls) << c.name;
    EXPECT_EQ(tdr_text_choose(word),
              c.avx2_ok ? &tdr_text_kernels_avx2 : &tdr_text_kernels_scalar)
        << c.name;
  }
}

// The AVX-512 bits and the structural index kernel they select: F, BW, VL
// (leaf 7 EBX), VBMI and VBMI2 (leaf 7 ECX) with the OS saving the opmask
// and ZMM state (XCR0 bits 5 to 7), and PCLMULQDQ (leaf 1 ECX) besides.
TEST(CpuDetect, Avx512BitsAndTheIndexKernel) {
  // kPclmul and kVbmi have the same value but belong to different registers, leaf 1 ECX and leaf 7
  // ECX.
  constexpr uint32_t kPclmul = 1u << 1, kF = 1u << 16, kBw = 1u << 30, kVl = 1u << 31,
                     kVbmi = 1u << 1, kVbmi2 = 1u << 6;
  constexpr uint32_t kEbx = kAllLeaf7 | kF | kBw | kVl, kEcx = kVbmi | kVbmi2;
  struct Case {
    const char *name;
    FakeCpu cpu;
    uint16_t extra; // bits beyond kAllBits
  } cases[] = {
      {"everything",
       {7, kAllLeaf1 | kPclmul, kEbx, 0xE7, 0, kEcx},
       TDR_CPU_AVX512 | TDR_CPU_PCLMUL},
      {"OS saves no ZMM state", {7, kAllLeaf1 | kPclmul, kEbx, 0x07, 0, kEcx}, TDR_CPU_PCLMUL},
      {"no opmask state", {7, kAllLeaf1 | kPclmul, kEbx, 0xC7, 0, kEcx}, TDR_CPU_PCLMUL},
      {"no VBMI2", {7, kAllLeaf1 | kPclmul, kEbx, 0xE7, 0, kVbmi}, TDR_CPU_PCLMUL},
      {"no BW", {7, kAllLeaf1 | kPclmul, kEbx & ~kBw, 0xE7, 0, kEcx}, TDR_CPU_PCLMUL},
      {"no PCLMULQDQ", {7, kAllLeaf1, kEbx, 0xE7, 0, kEcx}, TDR_CPU_AVX512},
  };
  // XCR0 value 0xE7 has bits 0 to 2 and 5 to 7 set. 0x07 drops all three upper bits and 0xC7 drops
  // bit 5 alone; both cost the AVX512 bit but leave AVX2, whose state is still saved.
  for (Case &c : cases) {
    const uint16_t word = c.cpu.detect();
    EXPECT_EQ(word, kAllBits | c.extra) << c.name;
    // The index kernel needs both bits; with either one missing the choice is a null pointer. The
    // text table stays the AVX2 one in all rows.
    const bool index = (c.extra & TDR_CPU_AVX512) && (c.extra & TDR_CPU_PCLMUL);
    EXPECT_EQ(tdr_cpu_avx512_ok(word), int(index)) << c.name;
    EXPECT_EQ(tdr_json_index_choose(word), index ? tdr_json_index_avx512 : nullptr) << c.name;
    EXPECT_EQ(tdr_text_choose(word), &tdr_text_kernels_avx2) << c.name;
  }
  // The published choice is this CPU's, and forcing it takes effect.
  const int saved = tdr_json_index_cached.load();
  // Zero makes the next call choose afresh from the hardware, 1 stands for no index kernel and 3
  // for the scalar one. The saved value goes back at the end so later tests see the earlier
  // choice.
  tdr_json_index_cached.store(0);
  EXPECT_EQ(tdr_json_index(), tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw)));
  tdr_json_index_cached.store(1);
  EXPECT_EQ(tdr_json_index(), nullptr);
  tdr_json_index_cached.store(3);
  EXPECT_EQ(tdr_json_index(), tdr_json_index_scalar);
  tdr_json_index_cached.store(saved);
}

// The real probe agrees with the compiler's own CPU model on this machine.
TEST(CpuDetect, HardwareProbeAgreesWithCompilerBuiltins) {
  __builtin_cpu_init();
  const uint16_t word = tdr_cpu_detect(&tdr_cpu_probe_hw);
  // Both sides are reduced to bool because a mask result and the builtin's result may be different
  // nonzero numbers.
  EXPECT_EQ(bool(word & TDR_CPU_POPCNT), bool(__builtin_cpu_supports("popcnt")));
  EXPECT_EQ(bool(word & TDR_CPU_SSE41), bool(__builtin_cpu_supports("sse4.1")));
  EXPECT_EQ(bool(word & TDR_CPU_AVX), bool(__builtin_cpu_supports("avx")));
  EXPECT_EQ(bool(word & TDR_CPU_AVX2), bool(__builtin_cpu_supports("avx2")));
  EXPECT_EQ(bool(word & TDR_CPU_BMI1), bool(__builtin_cpu_supports("bmi")));
  EXPECT_EQ(bool(word & TDR_CPU_BMI2), bool(__builtin_cpu_supports("bmi2")));
  EXPECT_EQ(bool(word & TDR_CPU_PCLMUL), bool(__builtin_cpu_supports("pclmul")));
  // One bit of the word covers five features, so it must be clear if the compiler's model lacks
  // even one of them.
  EXPECT_EQ(bool(word & TDR_CPU_AVX512),
            __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                __builtin_cpu_supports("avx512vbmi2"));
}

TEST(TextDispatch, ActiveTableIsChosenOnceFromTheDetectedWord) {
  const tdr_text_ops *ops = tdr_text();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(tdr_text_active(), ops);
  // Read after tdr_text() above, whose first use fills in the cached word.
  const uint16_t word = tdr_cpu_cached.load();
  EXPECT_TRUE(word & TDR_CPU_DETECTED);
  EXPECT_EQ(word, tdr_cpu_detect(&tdr_cpu_probe_hw));
  EXPECT_EQ(ops, tdr_text_choose(word));
}

// This CPU gets the vector table exactly when the compiler's own CPU model
// says it has AVX2, BMI1 and POPCNT.
TEST(TextDispatch, ThisCpuGetsTheTableItCanRun) {
  __builtin_cpu_init();
  const bool vector = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("popcnt");
  EXPECT_EQ(tdr_text_active(), vector ? &tdr_text_kernels_avx2 : &tdr_text_kernels_scalar);
  // Skipping comes after the check, so the portable choice is still verified on such a CPU.
  if (!vector)
    GTEST_SKIP() << "this CPU lacks AVX2, BMI1 or POPCNT: it runs the portable table";
}

// Forcing each table through the published pointer: the choice for a
// feature word is that table, the accessor hands it out, and the functions
// the slots call are that table's own kernels (the vector table borrows no
// portable slot, and no slot is empty).
TEST(TextDispatch, ForcedTableIsTheOneRunning) {
  const tdr_text_ops *saved = tdr_text_active();
  const uint16_t hw = tdr_cpu_detect(&tdr_cpu_probe_hw);
  struct Case {
    const char *name;
    const tdr_text_ops *table;
    // Built from the real word: the portable row clears AVX2, and the avx2 row sets its three
    // required bits even if this CPU lacks them. That table can therefore be published on a CPU
    // unable to run it, so up to the hardware check below its pointers are compared but not
    // called.
    uint16_t word;
    const void *find, *stopset_find, *line_facts, *json_stage1;
  } cases[] = {
      {"portable", &tdr_text_kernels_scalar, uint16_t(hw & ~TDR_CPU_AVX2),
       reinterpret_cast<const void *>(&tdr_text_find_scalar),
       reinterpret_cast<const void *>(&tdr_text_stopset_find_scalar),
       reinterpret_cast<const void *>(&tdr_text_line_facts_scalar),
       reinterpret_cast<const void *>(&tdr_json_stage1_scalar)},
      {"avx2", &tdr_text_kernels_avx2,
       uint16_t(hw | TDR_CPU_AVX2 | TDR_CPU_POPCNT | TDR_CPU_BMI1),
       reinterpret_cast<const void *>(&tdr_avx2_find),
       reinterpret_cast<const void *>(&tdr_avx2_stopset_find),
       reinterpret_cast<const void *>(&tdr_avx2_line_facts),
       reinterpret_cast<const void *>(&tdr_text_json_stage1_avx2)},
  };
  using Slot = void (*)();
  // Counts slots by size, which holds as long as the table consists purely of function pointers.
  // Adding a slot stops the build at the assertion until the number is updated.
  constexpr size_t kSlots = sizeof(tdr_text_ops) / sizeof(Slot);
  static_assert(kSlots == 17, "seventeen slots");
  // Copies the table's bytes into untyped pointers so that slots of different function types can
  // be compared in one loop. This relies on function and data pointers having the same size.
  auto slots = [](const tdr_text_ops *t) {
    std::vector<const void *> v(kSlots);
    std::memcpy(v.data(), t, sizeof *t);
    return v;
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tdr_text_choose(c.word), c.table) << c.name;
    tdr_text_cached.store(tdr_text_choose(c.word));
    const tdr_text_ops *running = tdr_text();
    EXPECT_EQ(running, c.table) << c.name;
    EXPECT_EQ(tdr_text_active(), c.table) << c.name;
    EXPECT_EQ(reinterpret_cast<const void *>(running->find), c.find) << c.name;
    EXPECT_EQ(reinterpret_cast<const void *>(running->stopset_find), c.stopset_find) << c.name;
    EXPECT_EQ(reinterpret_cast<const void *>(running->line_facts), c.line_facts) << c.name;
    EXPECT_EQ(reinterpret_cast<const void *>(running->json_stage1), c.json_stage1) << c.name;
    for (const void *f : slots(running)) EXPECT_NE(f, nullptr) << c.name;
    if (c.table == &tdr_text_kernels_avx2) {
      const std::vector<const void *> mine = slots(running),
                                      portable = slots(&tdr_text_kernels_scalar);
      for (size_t k = 0; k < kSlots; k++) EXPECT_NE(mine[k], portable[k]) << "slot " << k;
      if (tdr_cpu_avx2_ok(hw)) {
        // And it really runs here: a call through the accessor.
        const uint8_t text[40] = "                                 x";
        // The text is 33 spaces, then x at index 33, then zero bytes. The hit lies past the first
        // 32 bytes, the width of one AVX2 vector, so a kernel that looked at a single vector would
        // miss it.
        EXPECT_EQ(tdr_text()->find_not(text, sizeof text, ' '), 33);
      }
    }
  }
  tdr_text_cached.store(saved);
  EXPECT_EQ(tdr_text(), saved);
}

// Threads racing through first use all get the same table, and the cached
// values end up as a single-threaded first call leaves them.
TEST(TextDispatch, RacingFirstUseAgrees) {
  const tdr_text_ops *expected = tdr_text_active();
  const uint16_t expected_word = tdr_cpu_cached.load();
  // Repeated because a single round may not make the threads overlap.
  for (int round = 0; round < 20; round++) {
    // Both caches are cleared, or detection would already be done and just the table choice would
    // race. No thread of an earlier round is left at this point, as all were joined.
    tdr_text_cached.store(nullptr);
    tdr_cpu_cached.store(0);
    std::vector<const tdr_text_ops *> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that does not grow, so no lock is needed; t
    // is captured by value because the loop goes on changing it.
    for (size_t t = 0; t < seen.size(); t++)
      threads.emplace_back([&seen, t] { seen[t] = tdr_text(); });
    // Joining first makes the threads' plain writes to `seen` visible to the checks below.
    for (std::thread &th : threads) th.join();
    for (const tdr_text_ops *p : seen) EXPECT_EQ(p, expected);
    EXPECT_EQ(tdr_text_cached.load(), expected);
    EXPECT_EQ(tdr_cpu_cached.load(), expected_word);
  }
}

} // namespace
