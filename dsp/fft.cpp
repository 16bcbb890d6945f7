// Dispatchers of the real FFT operations and the process-wide specs.
#include "dsp/fft.h"

#include <mutex>

#include "dsp/dispatch.h"
#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"

namespace dsp {

std::array<FftSpec*, kFftProcessMaxOrder + 1> fftSpecByOrder{};
int32_t fftWorkBufferSize = 0;
int32_t fftSpecUsers = 0;

namespace {
std::mutex gProcessSpecsMutex;
bool gCoreInitialised = false;
constexpr int32_t kProcessSpecFlag = kFftDivInverseByN;
constexpr int32_t kProcessSpecHint = 1;
}  // namespace

namespace {

template <int32_t Level>
int32_t specSizeAt(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                   int32_t* workBytes) {
  return fftSpecSizeLevel(Level, order, flag, hint, specBytes, initBytes, workBytes);
}

template <int32_t Level>
int32_t initSpecAt(FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                   uint8_t* initBuffer) {
  return fftInitSpecLevel(Level, spec, order, flag, hint, specMemory, initBuffer);
}

template <FftTransformBody Forward>
int32_t forwardInPlace(float* data, const FftSpec* spec, uint8_t* work) {
  return Forward(data, data, spec, work);
}

template <FftTransformBody Inverse>
int32_t inverseInPlace(float* data, const FftSpec* spec, uint8_t* work) {
  return Inverse(data, data, spec, work);
}

// Levels 2 and 3 run one code; their thresholds differ only above the medium range.
constexpr FftLevelBodies kLevelBodies[kCodeLevelCount] = {
    {fftSpecSizeGeneric, fftInitSpecGeneric, fftForwardGeneric, fftForwardInPlaceGeneric, fftInverseGeneric,
     fftInverseInPlaceGeneric},
    {specSizeAt<1>, initSpecAt<1>, fftForwardSse2, forwardInPlace<fftForwardSse2>, fftInverseSse2,
     inverseInPlace<fftInverseSse2>},
    {specSizeAt<2>, initSpecAt<2>, fftForwardSsse3, forwardInPlace<fftForwardSsse3>, fftInverseSsse3,
     inverseInPlace<fftInverseSsse3>},
    {specSizeAt<3>, initSpecAt<3>, fftForwardSse42, forwardInPlace<fftForwardSse42>, fftInverseSse42,
     inverseInPlace<fftInverseSse42>},
    {specSizeAt<4>, initSpecAt<4>, fftForwardAvx, forwardInPlace<fftForwardAvx>, fftInverseAvx,
     inverseInPlace<fftInverseAvx>},
    {specSizeAt<5>, initSpecAt<5>, fftForwardAvx2, forwardInPlace<fftForwardAvx2>, fftInverseAvx2,
     inverseInPlace<fftInverseAvx2>},
};

template <class Body>
constexpr std::array<Body, kCodeLevelCount> perLevel(Body FftLevelBodies::*member) {
  std::array<Body, kCodeLevelCount> bodies{};
  for (int32_t level = 0; level < kCodeLevelCount; ++level) bodies[level] = kLevelBodies[level].*member;
  return bodies;
}

}  // namespace

const FftLevelBodies& fftLevelBodies(int32_t level) { return kLevelBodies[level]; }

namespace {
// Level 0's kernels in the levels' shape: the generic blocks, nothing of complex order 6.
FftLevelKernels genericLevelKernels(const FftKernelBlock& block) {
  FftLevelKernels kernels{};
  for (int i = 0; i < kKernelOrders; ++i) {
    kernels.realScaled[i] = block.realScaled[i];
    kernels.real[i] = block.real[i];
    kernels.complexScaled[i] = block.complexScaled[i];
    kernels.complex[i] = block.complex[i];
  }
  return kernels;
}
}  // namespace

const FftLevelKernels& fftLevelKernels(int32_t level, bool inverse) {
  switch (level) {
    case 0: {
      static const FftLevelKernels forward = genericLevelKernels(forwardKernelsGeneric);
      static const FftLevelKernels inverseKernels = genericLevelKernels(inverseKernelsGeneric);
      return inverse ? inverseKernels : forward;
    }
    case 1:
      return fftKernelsSse2(inverse);
    case 2:
    case 3:
      return fftKernelsSsse3(inverse);
    case 4:
      return fftKernelsAvx(inverse);
    default:
      return fftKernelsAvx2(inverse);
  }
}

int32_t fftSpecSize(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                    int32_t* workBytes) {
  static constexpr auto kTable = makeDispatchTable<fftSpecSize>(perLevel(&FftLevelBodies::specSize));
  return kTable[dispatchLevel() + 1](order, flag, hint, specBytes, initBytes, workBytes);
}

int32_t fftInitSpec(FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                    uint8_t* initBuffer) {
  static constexpr auto kTable = makeDispatchTable<fftInitSpec>(perLevel(&FftLevelBodies::initSpec));
  return kTable[dispatchLevel() + 1](spec, order, flag, hint, specMemory, initBuffer);
}

int32_t fftForward(const float* source, float* destination, const FftSpec* spec, uint8_t* work) {
  static constexpr auto kTable = makeDispatchTable<fftForward>(perLevel(&FftLevelBodies::forward));
  return kTable[dispatchLevel() + 1](source, destination, spec, work);
}

int32_t fftForwardInPlace(float* data, const FftSpec* spec, uint8_t* work) {
  static constexpr auto kTable = makeDispatchTable<fftForwardInPlace>(perLevel(&FftLevelBodies::forwardInPlace));
  return kTable[dispatchLevel() + 1](data, spec, work);
}

int32_t fftInverseInPlace(float* data, const FftSpec* spec, uint8_t* work) {
  static constexpr auto kTable = makeDispatchTable<fftInverseInPlace>(perLevel(&FftLevelBodies::inverseInPlace));
  return kTable[dispatchLevel() + 1](data, spec, work);
}

void acquireFftSpecs(const FftSpecFailureHandler& onFailure) {
  std::lock_guard<std::mutex> lock(gProcessSpecsMutex);
  if (!gCoreInitialised) {
    initSignalProcessing();
    gCoreInitialised = true;
  }
  if (fftSpecUsers == 0) {
    int32_t largestWork = 0;
    for (int32_t order = 1; order <= kFftProcessMaxOrder; ++order) {
      int32_t specBytes = 0, initBytes = 0, workBytes = 0;
      int32_t status = fftSpecSize(order, kProcessSpecFlag, kProcessSpecHint, &specBytes, &initBytes, &workBytes);
      if (status == kDspOk) {
        if (workBytes > largestWork) largestWork = workBytes;
        auto* memory = static_cast<uint8_t*>(allocateSignalBuffer(specBytes));
        auto* init = static_cast<uint8_t*>(allocateSignalBuffer(initBytes));  // null for 0 bytes
        if (!memory || (initBytes > 0 && !init)) {
          status = kDspNullPointer;
          alignedFree(memory);
        } else {
          status = fftInitSpec(&fftSpecByOrder[order], order, kProcessSpecFlag, kProcessSpecHint, memory, init);
          if (status != kDspOk) alignedFree(memory);
        }
        alignedFree(init);
      }
      if (status != kDspOk) {
        fftSpecByOrder[order] = nullptr;
        if (onFailure) onFailure(order, status);
      }
    }
    fftWorkBufferSize = largestWork;
  }
  ++fftSpecUsers;
}

void releaseFftSpecs() {
  std::lock_guard<std::mutex> lock(gProcessSpecsMutex);
  if (fftSpecUsers <= 0) return;
  if (--fftSpecUsers > 0) return;
  for (int32_t order = 1; order <= kFftProcessMaxOrder; ++order) {
    // An FftSpec sits at its block's own address: the blocks are 64-byte aligned.
    alignedFree(fftSpecByOrder[order]);
    fftSpecByOrder[order] = nullptr;
  }
}

}  // namespace dsp
