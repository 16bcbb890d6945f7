// The web server's spectrum analyser: the rising half of a four-term cosine
// window for frames of 2^order samples, recomputed only when the order
// changes, and the buffers its transforms use. Interim home: the audio
// subsystem's analyser replaces it when it lands.
#pragma once
#include <cstdint>

namespace web {

class BlackmanHarris {
 public:
  static constexpr int kWindowEntries = 4096;  // the half window of order 13
  static constexpr int kMaxOrder = 13;
  static constexpr std::int32_t kFirstAreaOffset = 528384;
  static constexpr std::int32_t kSecondAreaOffset = 790592;
  static constexpr std::int32_t kAnalysisBufferBytes = 1052800;

  struct Buffers {
    std::uint8_t* analysis;  // at least kAnalysisBufferBytes, or null
    std::uint8_t* fftWork;
  };

  BlackmanHarris() = default;
  void setBuffers(const Buffers& buffers);
  // Orders 1..13; another order leaves the analyser as it is.
  void setOrder(int order);

  int order = 0;
  int frameSize = 0;
  int frameMask = 0;
  int halfSize = 0;
  int windowLength = 0;
  std::uint8_t* workBuffer = nullptr;
  std::uint8_t* analysisBuffer = nullptr;
  float* firstArea = nullptr;
  float* secondArea = nullptr;
  alignas(64) float window[kWindowEntries] = {};
};

}  // namespace web
