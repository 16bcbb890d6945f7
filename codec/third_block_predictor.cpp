#include "codec/third_block_predictor.h"

#include <algorithm>

#include "codec/predictor_analysis.h"

namespace codec {
namespace {

// Row 3 right after a reset (6 samples), growing to row 11 from 22 samples on.
std::uint32_t thirdWindowRow(std::uint32_t n) {
  if (n >= 22) return 11;
  const int w = 3 + ((static_cast<int>(n) - 6) >> 1);
  return w < 0 ? 0 : static_cast<std::uint32_t>(w);
}

}  // namespace

void updateThirdPredictor(ThirdBlockPredictor<double>& tp, PredictorHistory<double>& h) {
  using Shape = PredictorShape<double>;
  constexpr std::uint32_t N = Shape::kThirdHistory;
  constexpr std::uint32_t P = Shape::kThirdOrder;
  const std::uint32_t n = std::min(h.count, N);
  copyNewest(tp.buffer, h, N, n);
  taper(tp.buffer, N, n, tp.window[thirdWindowRow(n)], 16, 0, 16);
  double r[P + 1];
  autocorrelateMod2(tp.buffer, N, P, r);
  levinsonDurbin(tp, r, Shape::kDivisionGuard);
}

void updateThirdPredictor(ThirdBlockPredictor<float>& tp, PredictorHistory<float>& h) {
  using Shape = PredictorShape<float>;
  constexpr std::uint32_t N = Shape::kThirdHistory;
  constexpr std::uint32_t P = Shape::kThirdOrder;
  constexpr std::uint32_t kTaperRow = 4;
  const std::uint32_t n = std::min(h.count, N);
  copyNewest(tp.buffer, h, N, n);
  taper(tp.buffer, N, n, tp.window[kTaperRow], 4, 0, 28);
  float r[P + 1];
  autocorrelateMod4(tp.buffer, N, P, r);
  levinsonDurbin(tp, r, Shape::kDivisionGuard);
}

}  // namespace codec
