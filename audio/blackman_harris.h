// The spectrum analyser of the web interface: for the transform order of the
// spectrum in hand, the rising half of a four-term cosine window (the
// Blackman-Nuttall coefficients) and the frame geometry of that order, both
// recomputed only when the order changes. The renderer weights sample i and
// sample frameMask - i by window[i] and transforms the frame with the forward
// real FFT of the order, using workBuffer. No lock: one spectrum at a time.
#pragma once
#include <cstdint>

#include "audio/audio.h"

class BlackmanHarris : public Audio {
 public:
  static constexpr std::int32_t kWindowEntries = 4096;  // the half window of order 13
  static constexpr std::int32_t kMaxOrder = 13;
  static constexpr std::int32_t kInitialOrder = 11;
  // Where the two transform arrays lie in the server's analysis block.
  static constexpr std::int32_t kFirstAreaOffset = 528384;
  static constexpr std::int32_t kSecondAreaOffset = 790592;
  static constexpr std::int32_t kAnalysisBufferBytes = 1052800;

  struct Buffers {
    std::uint8_t* analysis;  // at least kAnalysisBufferBytes, or null
    std::uint8_t* fftWork;
  };

  // Order 11 (frames of 2,048, a half window of 1,024).
  BlackmanHarris();
  // With the server's buffers, which stay the server's.
  explicit BlackmanHarris(const Buffers& buffers) : BlackmanHarris() { setBuffers(buffers); }

  void setBuffers(const Buffers& buffers);
  // Orders 1..13; the current order, or one outside, leaves everything as it is.
  void setOrder(std::int32_t newOrder);

  // The window formula for entry i of a half window of length w.
  static float windowEntry(std::int32_t i, std::int32_t w);

  alignas(64) float window[kWindowEntries] = {};
};
