// Signal-processing core: processor identification, the one code level the
// process runs at, dispatch of every signal-processing operation by that level,
// and the 64-byte aligned signal buffers.
#pragma once
#include <cstdint>
#include <string>

namespace dsp {

// Statuses shared by every signal-processing operation. Negative values refuse
// arguments; positive values are notes about the processor that nobody acts on.
constexpr int32_t kDspOk = 0;
constexpr int32_t kDspBadLength = -6;      // count of 0 or below
constexpr int32_t kDspNullPointer = -8;    // null pointer, missing work or init buffer
constexpr int32_t kDspBadOrder = -15;      // FFT order out of range
constexpr int32_t kDspBadFlag = -16;       // FFT flag not 1, 2, 4 or 8
constexpr int32_t kDspBadSpec = -17;       // FFT spec id not 6
constexpr int32_t kDspInfiniteArgument = 19;    // vector sine/cosine met an infinity
constexpr int32_t kDspNotGenuineIntel = 20;     // vendor note, overrides the others
constexpr int32_t kDspNoSse = 36;               // no SSE, or processor not identified
constexpr int32_t kDspNoCacheSize = 37;         // largest cache size not found
constexpr int32_t kDspAvxStateNotSaved = 49;    // AVX features dropped: OS does not save them
constexpr int32_t kDspImpliedFeatureMissing = 51;

// Code levels: 0 generic, 1 SSE2/SSE3, 2 SSSE3/MOVBE/SSE4.1, 3 SSE4.2, 4 AVX, 5 AVX2.
constexpr int32_t kCodeLevelCount = 6;
constexpr int32_t kCodeLevelNotChosen = -1;
// The level whose bodies are built so far: every level's dispatch entry runs them.
constexpr int32_t kHighestBuiltCodeLevel = 0;
// Environment variable that caps the chosen level (0..5), for tests.
constexpr const char* kCodeLevelCapVariable = "KOVALINK_CODE_LEVEL";

// Processor features (bit numbers of CpuFeatureMask).
enum CpuFeatureBit : int {
  kCpuMmx = 0, kCpuSse = 1, kCpuSse2 = 2, kCpuSse3 = 3, kCpuSsse3 = 4, kCpuMovbe = 5,
  kCpuSse41 = 6, kCpuSse42 = 7, kCpuAvx = 8, kCpuOsAvxState = 9, kCpuAes = 10,
  kCpuPclmulqdq = 11, kCpuLeaf20000001 = 12, kCpuRdrand = 13, kCpuF16c = 14,
  kCpuAvx2FmaBmi = 15, kCpuAdx = 16, kCpuRdseed = 17, kCpuPrefetchw = 18, kCpuSha = 19,
  kCpuAvx512F = 20, kCpuAvx512Cd = 21, kCpuAvx512Er = 22, kCpuAvx512Pf = 23,
  kCpuAvx512Bw = 24, kCpuAvx512Dq = 25, kCpuAvx512Vl = 26, kCpuAvx512Vbmi = 27,
  kCpuMpx = 28, kCpuSignatureB1 = 31,
};
using CpuFeatureMask = uint64_t;

struct CpuidRecord {
  uint32_t eax, ebx, ecx, edx;
};

int32_t cpuidAvailable();
void readCpuid(CpuidRecord* record, uint32_t leaf, uint32_t subLeaf);
int32_t osSavesAvxState();
int32_t isGenuineIntel();
uint32_t maxCpuidLeaf();

// 1 and the mask (cached after the first call), or 0 without CPUID.
int32_t detectCpuFeatures(CpuFeatureMask* mask);
// Status 0, 36, 49 or 51 and the level for a feature mask; no side effects.
int32_t chooseCodeLevel(CpuFeatureMask mask, int32_t* level);
// Detects, chooses, applies the KOVALINK_CODE_LEVEL cap and stores the level.
// 20 when the vendor is not "GenuineIntel", else the status of the choice.
int32_t initSignalProcessing();
// Current level, -1 before the first initialisation.
int32_t codeLevel();

// What the last initialisation decided, for the caller's log line.
struct CodeLevelChoice {
  int32_t processorLevel = kCodeLevelNotChosen;  // what the processor supports
  int32_t level = kCodeLevelNotChosen;           // after the cap
  int32_t cap = -1;                              // -1 when no valid cap was set
  bool capInvalid = false;                       // the variable held something else
  int32_t bodiesLevel = kCodeLevelNotChosen;     // whose bodies run at that level
};
CodeLevelChoice codeLevelChoice();
const char* codeLevelName(int32_t level);
// One line for the log, e.g. "Signal processing at code level 2 (SSSE3/MOVBE/SSE4.1),
// capped by KOVALINK_CODE_LEVEL from 5 (AVX2); running the level 0 (generic) bodies".
std::string codeLevelReport();

// Aligned blocks: 64-byte aligned, carved from a heap block of n + 68 bytes; the
// 32-bit word just below the block holds its offset from the heap block start.
void* alignedMalloc(int32_t bytes);
void alignedFree(void* block);
// Dispatched allocation of signal buffers; either release function frees any block.
void* allocateSignalBuffer(int32_t bytes);
void freeSignalBuffer(void* block);

struct SignalBufferDeleter {
  void operator()(void* block) const noexcept { freeSignalBuffer(block); }
};

// Size in bytes of the largest data or unified cache: 0 with the size, 36 when
// the processor cannot be identified (-1), 37 when no size is found (0), -8 for
// a null pointer. Computed once.
int32_t largestCacheSize(int32_t* bytes);

}  // namespace dsp
