#include "web/blackman_harris.h"

#include <cmath>

namespace web {

void BlackmanHarris::setBuffers(const Buffers& buffers) {
  workBuffer = buffers.fftWork;
  analysisBuffer = buffers.analysis;
  firstArea = analysisBuffer ? reinterpret_cast<float*>(analysisBuffer + kFirstAreaOffset) : nullptr;
  secondArea = analysisBuffer ? reinterpret_cast<float*>(analysisBuffer + kSecondAreaOffset) : nullptr;
}

void BlackmanHarris::setOrder(int newOrder) {
  if (newOrder == order || newOrder < 1 || newOrder > kMaxOrder) return;
  order = newOrder;
  frameSize = 1 << newOrder;
  frameMask = frameSize - 1;
  halfSize = frameSize / 2;
  windowLength = halfSize;  // window shift 0
  const float step = 1.0f / static_cast<float>(windowLength);
  for (int i = 0; i < windowLength; ++i) {
    float x = static_cast<float>(i) * step * 0.5f;
    float c1 = std::cos(6.2831855f * x);
    float c2 = std::cos(12.566371f * x);
    float c3 = std::cos(18.849556f * x);
    window[i] = static_cast<float>(0.3635819 - 0.4891775 * c1 + 0.1365995 * c2 - 0.0106411 * c3);
  }
}

}  // namespace web
