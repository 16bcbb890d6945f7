// The common base of the signal-analysis objects (the tilt filter, the sample
// histories and the spectrum analyser): the geometry of a block analysis (an
// order, the frame size that follows from it, a window length and the hop
// counts), the buffers of an analysis, and reset and process operations.
// Only the spectrum analyser gives the geometry values of its own; the others
// carry the defaults, and only the tilt filter reads sampleRate. Header-only:
// the folders that hold a sample history use it without the audio library.
#pragma once
#include <cstdint>

#include "platform/aligned.h"

class Audio : public platform::AlignedNew<Audio> {
 public:
  // Defaults: a frame of 8,192 with a window of 1,024.
  static constexpr std::int32_t kDefaultOrder = 13;
  static constexpr std::int32_t kDefaultFrameSize = 8192;
  static constexpr std::int32_t kDefaultWindowLength = 1024;
  static constexpr std::int32_t kDefaultTwiceFrameField = 14272;  // a starting value of its own, not 2N

  Audio() = default;
  virtual ~Audio() = default;
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // Clears the frame counters (nothing in the program calls it).
  virtual void reset() {
    frameCounter = 0;
    blockCounter = 0;
    outputFlag = 0;
    outputCounter = 0;
  }
  // Copies one hop (2M values) from inputPointer into the pair buffer from its
  // write index on, wrapping at its capacity (nothing in the program calls it;
  // it does nothing while either pointer is unset).
  virtual void process() {
    if (!inputPointer || !pairBuffer || pairCapacity <= 0) return;
    std::int32_t index = pairWriteIndex;
    for (std::int32_t i = 0; i < hopValues; ++i) {
      pairBuffer[index] = inputPointer[i];
      if (++index == pairCapacity) index = 0;
    }
    pairWriteIndex = index;
  }

  std::int32_t twiceFrameSize = kDefaultTwiceFrameField;  // 2N once an order is set
  float sampleRate = 0.0f;                                // Hz; the tilt filter's, set by its owner
  std::int32_t windowShift = 0;                           // W = N/2 >> shift
  std::int32_t hopValuesShort = 12288;                    // 2M - 2W
  std::int32_t hopValues = 14336;                         // 2M
  std::int32_t position = 0;
  std::uint8_t startFlag = 0;
  std::uint8_t readyFlag = 0;
  std::int32_t frameCounter = 0;
  std::int32_t blockCounter = 0;
  std::int32_t order = kDefaultOrder;
  std::uint8_t orderFlag = 0;
  void* workBuffer = nullptr;
  float* firstTransform = nullptr;
  float* secondTransform = nullptr;
  void* transformBlock = nullptr;
  std::int32_t frameSize = kDefaultFrameSize;
  std::int32_t windowLength = kDefaultWindowLength;
  std::int32_t frameMask = kDefaultFrameSize - 1;
  std::int32_t halfSize = kDefaultFrameSize / 2;
  std::int32_t halfMask = kDefaultFrameSize / 2 - 1;
  std::int32_t pairCapacity = 14338;  // 2M + 2
  std::uint8_t outputFlag = 0;
  std::int32_t outputCounter = 0;
  const float* inputPointer = nullptr;
  float* pairBuffer = nullptr;
  std::int32_t pairWriteIndex = 0;
  std::int32_t hopValuesPlusOne = 14337;  // 2M + 1
  std::int32_t readPosition = 0;
  std::int32_t writePosition = 0;
  std::int32_t framePosition = 0;

 protected:
  // Sets the frame geometry of 2^newOrder samples with the current window
  // shift and zeroes the positions.
  void setGeometry(std::int32_t newOrder) {
    const std::int32_t n = std::int32_t{1} << newOrder;
    order = newOrder;
    frameSize = n;
    frameMask = n - 1;
    halfSize = n / 2;
    halfMask = n / 2 - 1;
    const std::int32_t w = halfSize >> windowShift;
    const std::int32_t m = n - w;
    twiceFrameSize = 2 * n;
    windowLength = w;
    hopValues = 2 * m;
    pairCapacity = 2 * m + 2;
    hopValuesPlusOne = 2 * m + 1;
    hopValuesShort = 2 * m - 2 * w;
    position = 0;
    readPosition = 0;
    writePosition = 0;
    framePosition = 0;
  }
};
