// Real FFT of N = 2^order single-precision samples.
//
// Forward:  X[k] = sum_n x[n] e^(-2 pi i k n / N), k = 0..N/2.
// Inverse:  x[n] = sum_k X[k] e^(+2 pi i k n / N), upper bins the conjugates.
// Packed half spectrum (N + 2 floats): Re X0, 0, Re X1, Im X1, ...,
// Re X(N/2-1), Im X(N/2-1), Re X(N/2), 0. The forward transform writes the two
// zeros; the inverse ignores slots 1 and N+1. An in-place buffer needs N + 2 floats.
//
// Use: fftSpecSize -> allocate (allocateSignalBuffer) -> fftInitSpec -> free the
// init buffer -> transforms with a work buffer of the reported size (from its
// first 64-byte boundary). A spec is read-only: any number of threads may use one,
// each with its own work buffer. Transforms never allocate.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "dsp/signal_core.h"

namespace dsp {

// Scaling flags of a spec.
constexpr int32_t kFftDivForwardByN = 1;  // forward x 1/N, inverse x 1
constexpr int32_t kFftDivInverseByN = 2;  // forward x 1, inverse x 1/N
constexpr int32_t kFftDivBySqrtN = 4;     // both x 1/sqrt(N)
constexpr int32_t kFftNoDivision = 8;     // both x 1

constexpr int32_t kFftSpecId = 6;
constexpr int32_t kFftMaxOrderGeneric = 28;
constexpr int32_t kFftMaxOrderVector = 29;
constexpr int32_t kFftMaxOrderAnyLevel = 30;
// Orders the process-wide set holds (1..16); index 0 stays null.
constexpr int32_t kFftProcessMaxOrder = 16;

// The 88-byte header at the first 64-byte boundary of the FFT spec block.
// Table fields hold byte offsets from the header's start (0 = no table).
struct FftSpec {
  int32_t id;  // 6 when valid
  int32_t order;
  int32_t scaleForward;  // 1 when the forward transform multiplies by scale
  int32_t scaleInverse;  // 1 when the inverse transform multiplies by scale
  float scale;           // 1/N, 1/sqrt(N) or 0
  int32_t hint;          // stored, never read
  int32_t workBytes;     // work area used from the work buffer's first 64-byte boundary
  int32_t reserved7[3];
  uint32_t bitReverseTable;
  uint32_t twiddleTable;
  uint32_t combineTwiddles;
  uint32_t reserved13;
  uint32_t splitTable;
  uint32_t inverseSplitTable;
  uint32_t blockTwiddles[3];
  uint32_t columnTwiddles[3];

  template <class T>
  const T* table(uint32_t offset) const {
    return offset ? reinterpret_cast<const T*>(reinterpret_cast<const char*>(this) + offset) : nullptr;
  }
};
static_assert(sizeof(FftSpec) == 88, "FftSpec header is 22 words");

// Sizes in bytes of the FFT spec block, the initialisation buffer (0: none
// needed) and the work buffer (0: none) for one order and flag.
// Checks in order: order > 30 (unsigned) -15, null out pointer -8, bad flag -16,
// order above the level's maximum -15.
int32_t fftSpecSize(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                    int32_t* workBytes);

// Builds a spec at the first 64-byte boundary of specMemory and stores
// its address in *spec (only on success). initBuffer is needed from order 11 on
// and may be freed as soon as this returns.
int32_t fftInitSpec(FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                    uint8_t* initBuffer);

// N floats from source to the packed half spectrum (N + 2 floats) in destination.
// Source and destination are the same buffer or do not overlap.
// Checks in order: null spec -8, id not 6 -17, null source/destination -8,
// null work while the FFT spec needs work bytes -8. Nothing is written on failure.
int32_t fftForward(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardInPlace(float* data, const FftSpec* spec, uint8_t* work);
// Packed half spectrum in data (N + 2 floats) to N real samples in its first N.
int32_t fftInverseInPlace(float* data, const FftSpec* spec, uint8_t* work);

// Process-wide specs of orders 1..16 (flag 2: forward unscaled, inverse
// x 1/N; hint 1), shared by every controller.
extern std::array<FftSpec*, kFftProcessMaxOrder + 1> fftSpecByOrder;
// Work-buffer size every user of fftSpecByOrder allocates (allocateSignalBuffer).
extern int32_t fftWorkBufferSize;
extern int32_t fftSpecUsers;

// Called for an order whose size query, allocation or initialisation failed
// (status -8 for a failed allocation); that entry stays null.
using FftSpecFailureHandler = std::function<void(int32_t order, int32_t status)>;
// Initialises the core once, builds the set when no user holds it, counts a user.
void acquireFftSpecs(const FftSpecFailureHandler& onFailure);
// Counts a user off; the last one frees the set.
void releaseFftSpecs();

}  // namespace dsp
