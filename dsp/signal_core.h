// Signal-processing core: processor identification, the one code level the
// process runs at, dispatch of every signal-processing operation by that level,
// and the 64-byte aligned signal buffers.
#pragma once
#include <cstdint>
#include <string>

#include "platform/processor_level.h"

namespace dsp {

// Statuses shared by every signal-processing operation. Negative values refuse
// arguments; positive values are notes about the processor that nobody acts on.
constexpr int32_t kDspOk = 0;
constexpr int32_t kDspBadLength = -6;         // count of 0 or below
constexpr int32_t kDspNullPointer = -8;       // null pointer, missing work or init buffer
constexpr int32_t kDspBadOrder = -15;         // FFT order out of range
constexpr int32_t kDspBadFlag = -16;          // FFT flag not 1, 2, 4 or 8
constexpr int32_t kDspBadSpec = -17;          // FFT spec id not 6
constexpr int32_t kDspInfiniteArgument = 19;  // vector sine/cosine met an infinity
constexpr int32_t kDspNotGenuineIntel = 20;   // vendor note, overrides the others
constexpr int32_t kDspNoSse = 36;             // no SSE, or processor not identified
constexpr int32_t kDspNoCacheSize = 37;       // largest cache size not found
constexpr int32_t kDspAvxStateNotSaved = 49;  // AVX features dropped: OS does not save them
constexpr int32_t kDspImpliedFeatureMissing = 51;

// Code levels and the processor identification come from the one platform unit.
using platform::chooseCodeLevel;
using platform::CpuFeatureMask;
using platform::cpuidAvailable;
using platform::CpuidRecord;
using platform::detectCpuFeatures;
using platform::isGenuineIntel;
using platform::kCodeLevelCapVariable;
using platform::kCodeLevelCount;
using platform::kCodeLevelNotChosen;
using platform::maxCpuidLeaf;
using platform::osSavesAvxState;
using platform::readCpuid;
using namespace platform::cpu_feature_bits;

// Takes the processor's level (KOVALINK_CODE_LEVEL read again) and stores it for
// the dispatchers. 20 when the vendor is not "GenuineIntel", else the status of the choice.
int32_t initSignalProcessing();
// Current level, -1 before the first initialisation.
int32_t codeLevel();

// What the last initialisation decided, for the caller's log line.
struct CodeLevelChoice {
  int32_t processorLevel = kCodeLevelNotChosen;  // what the processor supports
  int32_t level = kCodeLevelNotChosen;           // after the cap
  int32_t cap = -1;                              // -1 when no valid cap was set
  bool capInvalid = false;                       // the variable held something else
};
CodeLevelChoice codeLevelChoice();
const char* codeLevelName(int32_t level);
// One line for the log, e.g. "Signal processing at code level 2 (SSSE3/MOVBE/SSE4.1),
// capped by KOVALINK_CODE_LEVEL from 5 (AVX2)".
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
