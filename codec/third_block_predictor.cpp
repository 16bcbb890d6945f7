#include "codec/third_block_predictor.h"

#include <algorithm>

#include "codec/predictor_analysis.h"

namespace codec {

void updateThirdPredictor(ThirdBlockPredictor<double>& tp, PredictorHistory<double>& h) {
  using Shape = PredictorShape<double>;
  constexpr std::uint32_t N = Shape::kThirdHistory;
  constexpr std::uint32_t P = Shape::kThirdOrder;
  const std::uint32_t n = std::min(h.count, N);
  copyNewest(tp.buffer, h, N, n);
  // Row 3 right after a reset (6 samples), row 11 from 22 samples on.
  taper(tp.buffer, N, n, tp.window[growingWindowRow(n, Shape::kThirdSeed, 3, 11)], 16, 0, 16);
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
