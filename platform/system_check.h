// The start-up check of the processor: which variant of the small
// deinterleave and sample-conversion kernels (spectrum analyser, interface
// sample hooks) the process uses. Decided once while the encoder controller
// is built, before any thread that reads the switches exists.
#pragma once
#include <atomic>
#include <cstdint>

namespace platform {

// The processor identification words the choice reads.
struct CpuidWords {
  std::uint32_t maxLeaf = 0;   // leaf 0 EAX: highest standard leaf
  std::uint32_t leaf1Ecx = 0;  // bit 27 OSXSAVE, bit 28 AVX
  std::uint32_t leaf1Edx = 0;  // bit 26 SSE2
  std::uint32_t leaf7Ebx = 0;  // bit 5 AVX2 (sub-leaf 0)
  std::uint64_t xcr0 = 0;      // XGETBV(0); read only when OSXSAVE is set
};

struct KernelChoice {
  bool avx2 = false;
  bool sse2 = false;
  friend bool operator==(const KernelChoice&, const KernelChoice&) = default;
};

constexpr std::uint32_t kCpuidOsxsaveBit = 1u << 27;
constexpr std::uint32_t kCpuidAvxBit = 1u << 28;
constexpr std::uint32_t kCpuidSse2Bit = 1u << 26;
constexpr std::uint32_t kCpuidAvx2Bit = 1u << 5;
constexpr std::uint64_t kXcr0XmmYmm = 0x6;  // XMM and YMM state saved by the system

// AVX usable: the processor has it and the system saves the YMM registers.
bool avxUsable(const CpuidWords& words);
// The rule: AVX2 kernels need AVX2 (leaf 7, asked only when the highest leaf
// is at least 7) and usable AVX; SSE2 kernels need SSE2 (leaf 1, asked only
// when the highest leaf is at least 1). A code-level cap (KOVALINK_CODE_LEVEL,
// 0..5; -1 = none) below 5 keeps the AVX2 kernels off, a cap of 0 the SSE2 ones.
KernelChoice chooseKernels(const CpuidWords& words, int codeLevelCap = -1);

// This processor's words.
CpuidWords readCpuidWords();
bool cpuSupportsAvx();

// The process-wide switches; false until reportSystem has run.
extern std::atomic<bool> useAvx2Kernels;
extern std::atomic<bool> useSse2Kernels;

// Sets the switches from this processor and the KOVALINK_CODE_LEVEL cap.
// There is no operating-system query to fail on this platform, so nothing
// is printed.
void reportSystem();

}  // namespace platform
