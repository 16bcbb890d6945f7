// The one processor identification of the process: CPUID and XGETBV are read
// once, one code level (0 generic .. 5 AVX2) is chosen from what the processor
// and the operating system support, and KOVALINK_CODE_LEVEL caps it. The signal
// processing dispatch, the codec's vector loops and the erasure kernels all
// choose from this one answer.
#pragma once
#include <cstdint>

namespace platform {

// Processor features (bit numbers of CpuFeatureMask).
inline namespace cpu_feature_bits {
enum CpuFeatureBit : int {
  kCpuMmx = 0,
  kCpuSse = 1,
  kCpuSse2 = 2,
  kCpuSse3 = 3,
  kCpuSsse3 = 4,
  kCpuMovbe = 5,
  kCpuSse41 = 6,
  kCpuSse42 = 7,
  kCpuAvx = 8,
  kCpuOsAvxState = 9,
  kCpuAes = 10,
  kCpuPclmulqdq = 11,
  kCpuLeaf20000001 = 12,
  kCpuRdrand = 13,
  kCpuF16c = 14,
  kCpuAvx2FmaBmi = 15,
  kCpuAdx = 16,
  kCpuRdseed = 17,
  kCpuPrefetchw = 18,
  kCpuSha = 19,
  kCpuAvx512F = 20,
  kCpuAvx512Cd = 21,
  kCpuAvx512Er = 22,
  kCpuAvx512Pf = 23,
  kCpuAvx512Bw = 24,
  kCpuAvx512Dq = 25,
  kCpuAvx512Vl = 26,
  kCpuAvx512Vbmi = 27,
  kCpuMpx = 28,
  kCpuSignatureB1 = 31,
};
}  // namespace cpu_feature_bits
using CpuFeatureMask = uint64_t;

// Code levels: 0 generic, 1 SSE2/SSE3, 2 SSSE3/MOVBE/SSE4.1, 3 SSE4.2, 4 AVX, 5 AVX2.
constexpr int32_t kCodeLevelCount = 6;
constexpr int32_t kCodeLevelNotChosen = -1;
constexpr int32_t kCodeLevelAvx = 4;
constexpr int32_t kCodeLevelAvx2 = 5;
// Environment variable that caps the chosen level (0..5), for tests.
constexpr const char* kCodeLevelCapVariable = "KOVALINK_CODE_LEVEL";

// Statuses of the level choice (the signal-processing core passes them on).
constexpr int32_t kChoiceOk = 0;
constexpr int32_t kChoiceNoSse = 36;             // no SSE, or processor not identified
constexpr int32_t kChoiceAvxStateNotSaved = 49;  // AVX features dropped: OS does not save them
constexpr int32_t kChoiceImpliedFeatureMissing = 51;

struct CpuidRecord {
  uint32_t eax, ebx, ecx, edx;
};

int32_t cpuidAvailable();
void readCpuid(CpuidRecord* record, uint32_t leaf, uint32_t subLeaf);
int32_t osSavesAvxState();
int32_t isGenuineIntel();
uint32_t maxCpuidLeaf();

// 1 and the mask (read once, then cached), or 0 without CPUID.
int32_t detectCpuFeatures(CpuFeatureMask* mask);
// Status 0, 36, 49 or 51 and the level for a feature mask; no side effects.
int32_t chooseCodeLevel(CpuFeatureMask mask, int32_t* level);

// The answer every kernel choice reads.
struct ProcessorLevel {
  CpuFeatureMask features = 0;                   // as detected, AVX family cleared when the OS does not save it
  int32_t processorLevel = kCodeLevelNotChosen;  // what the processor supports
  int32_t level = kCodeLevelNotChosen;           // after the cap
  int32_t cap = -1;                              // -1 when no valid cap was set
  bool capInvalid = false;                       // the variable held something else
  int32_t status = kChoiceOk;                    // of chooseCodeLevel
  bool genuineIntel = false;

  bool has(int bit) const { return ((features >> bit) & 1u) != 0; }
  // AVX2 kernels (with FMA) run at level 5 only; AVX ones from level 4.
  bool avx2Kernels() const { return level >= kCodeLevelAvx2 && has(kCpuAvx2FmaBmi); }
  bool avxKernels() const { return level >= kCodeLevelAvx && has(kCpuAvx); }
  // The 512-bit erasure kernel needs F, DQ, BW and VL besides level 5.
  bool avx512Kernels() const {
    return level >= kCodeLevelAvx2 && has(kCpuAvx512F) && has(kCpuAvx512Dq) && has(kCpuAvx512Bw) && has(kCpuAvx512Vl);
  }
};

// The process's answer, determined on the first call (thread-safe) and then fixed.
ProcessorLevel processorLevel();
// Reads KOVALINK_CODE_LEVEL again and applies it to the detected features;
// the processor is not asked again. Returns the new answer. For start-up and tests.
ProcessorLevel determineProcessorLevel();

}  // namespace platform
