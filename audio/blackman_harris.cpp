#include "audio/blackman_harris.h"

#include <cmath>

BlackmanHarris::BlackmanHarris() {
  windowShift = 0;
  setOrder(kInitialOrder);
}

void BlackmanHarris::setBuffers(const Buffers& buffers) {
  workBuffer = buffers.fftWork;
  transformBlock = buffers.analysis;
  firstTransform = buffers.analysis ? reinterpret_cast<float*>(buffers.analysis + kFirstAreaOffset) : nullptr;
  secondTransform = buffers.analysis ? reinterpret_cast<float*>(buffers.analysis + kSecondAreaOffset) : nullptr;
}

float BlackmanHarris::windowEntry(std::int32_t i, std::int32_t w) {
  const float x = static_cast<float>(i) * (1.0f / static_cast<float>(w)) * 0.5f;
  const float c1 = std::cos(6.2831855f * x);
  const float c2 = std::cos(12.566371f * x);
  const float c3 = std::cos(18.849556f * x);
  return static_cast<float>(0.3635819 - 0.4891775 * static_cast<double>(c1) + 0.1365995 * static_cast<double>(c2) -
                            0.0106411 * static_cast<double>(c3));
}

void BlackmanHarris::setOrder(std::int32_t newOrder) {
  if (newOrder == order || newOrder < 1 || newOrder > kMaxOrder) return;
  setGeometry(newOrder);
  for (std::int32_t i = 0; i < windowLength; ++i) window[i] = windowEntry(i, windowLength);
}
