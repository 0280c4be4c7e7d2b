// CPU feature detection for the choice of kernel table.
//
// The feature word is computed from CPUID leaves 0, 1 and 7 and XCR0; AVX
// counts as usable only when the operating system saves the XMM and YMM
// register state (OSXSAVE set and XCR0 bits 1 and 2), because otherwise the
// first 256-bit instruction faults; AVX-512 likewise only when XCR0 also
// has bits 5 to 7 (the opmask registers and the ZMM state). All register
// values come through a tdr_cpu_probe, so tests can hand in the CPUs they
// want to check.
#include <cpuid.h>

#include "text/text_ops.h"

namespace {

void hw_cpuid(void *, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  regs[0] = a;
  regs[1] = b;
  regs[2] = c;
  regs[3] = d;
}

uint64_t hw_xgetbv(void *, uint32_t index) {
  // Spelled out rather than _xgetbv(), which needs the XSAVE target flag on
  // this file; the caller only gets here when CPUID reports OSXSAVE.
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (uint64_t(hi) << 32) | lo;
}

inline bool bit(uint32_t reg, unsigned n) { return (reg >> n) & 1; }

} // namespace

constinit const tdr_cpu_probe tdr_cpu_probe_hw = {hw_cpuid, hw_xgetbv, nullptr};

uint16_t tdr_cpu_detect(const tdr_cpu_probe *probe) {
  uint32_t r[4] = {0, 0, 0, 0};
  uint16_t word = TDR_CPU_BASELINE | TDR_CPU_DETECTED;

  probe->cpuid(probe->user, 0, 0, r);
  const uint32_t highest = r[0];
  bool avx = false, zmm = false;
  if (highest >= 1) {
    probe->cpuid(probe->user, 1, 0, r);
    const uint32_t ecx = r[2];
    if (bit(ecx, 0)) word |= TDR_CPU_SSE3;
    if (bit(ecx, 9)) word |= TDR_CPU_SSSE3;
    if (bit(ecx, 19)) word |= TDR_CPU_SSE41;
    if (bit(ecx, 23)) word |= TDR_CPU_POPCNT;
    if (bit(ecx, 1)) word |= TDR_CPU_PCLMUL;
    if (bit(ecx, 28) && bit(ecx, 27)) {
      const uint64_t xcr0 = probe->xgetbv(probe->user, 0);
      avx = (xcr0 & 6) == 6;
      zmm = (xcr0 & 0xE6) == 0xE6; // opmask, upper ZMM halves, ZMM16-31
    }
    if (avx) word |= TDR_CPU_AVX;
  }
  if (highest >= 7) {
    probe->cpuid(probe->user, 7, 0, r);
    const uint32_t ebx = r[1];
    if (bit(ebx, 3)) word |= TDR_CPU_BMI1;
    if (bit(ebx, 8)) word |= TDR_CPU_BMI2;
    if (avx && bit(ebx, 5)) word |= TDR_CPU_AVX2;
    // F, BW and VL in EBX, VBMI and VBMI2 in ECX.
    if (zmm && bit(ebx, 16) && bit(ebx, 30) && bit(ebx, 31) && bit(r[2], 1) && bit(r[2], 6))
      word |= TDR_CPU_AVX512;
  }
  return word;
}
