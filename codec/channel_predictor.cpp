#include "codec/channel_predictor.h"

#include <algorithm>

#include "codec/levinson_levels.h"
#include "codec/predictor_analysis.h"

namespace codec {

void updatePredictor(ChannelPredictor<double>& cp, PredictorHistory<double>& h) {
  using Shape = PredictorShape<double>;
  constexpr std::uint32_t N = Shape::kChannelHistory;
  constexpr std::uint32_t P = Shape::kChannelOrder;
  const std::uint32_t n = std::min(h.count, N);
  double* b = cp.buffer;
  copyNewest(b, h, N, n);
  // Row 8 right after a reset (16 samples), row 16 from 32 samples on.
  const double* row = cp.window[growingWindowRow(n, Shape::kChannelSeed, 8, 16)];
  taper(b, N, n, row, 16, 0, 16);
  double r[P + 1];
  autocorrelateMod4(b, N, P, r);
  levinsonDurbin(cp, r, Shape::kDivisionGuard);
}

// Single precision. While the history is filling, everything is recomputed;
// once it holds 320 samples the middle of each lag sum is carried from call to
// call (one product in, one out) and only the tapered ends are recomputed.
void updatePredictor(ChannelPredictor<float>& cp, PredictorHistory<float>& h) {
  using Shape = PredictorShape<float>;
  constexpr std::uint32_t N = Shape::kChannelHistory;
  constexpr std::uint32_t P = Shape::kChannelOrder;
  constexpr std::uint32_t kHeadEnd = 21;     // b[0..20] feed the heads and the sliding step
  constexpr std::uint32_t kTailStart = 296;  // b[296..319] feed the tails
  constexpr std::uint32_t kMiddleEnd = 308;  // middle products: p < 308
  constexpr std::uint32_t kTaperRow = 8;

  const std::uint32_t n = std::min(h.count, N);
  if (n < N) h.recompute = 1;
  float* b = cp.buffer;
  if (h.recompute) {
    copyNewest(b, h, N, n);
  } else {
    copyFromRing(b, h.samples, N, h.position, kHeadEnd);
    copyFromRing(b + kTailStart, h.samples, N, (h.position + kTailStart) % N, N - kTailStart);
  }
  taper(b, N, n, cp.window[kTaperRow], 8, 0, 24);

  float r[P + 1];
  if (n < N) {
    autocorrelateMod4(b, N, P, r);
  } else {
    for (std::uint32_t lag = 0; lag <= P; ++lag) {
      const std::uint32_t g = lag / 4;
      const std::uint32_t rem = lag % 4;
      const std::uint32_t headStart = 4 * g;
      const std::uint32_t middleStart = headStart + 12;
      if (h.recompute) {
        float s[4] = {0, 0, 0, 0};
        for (std::uint32_t p = middleStart; p < kMiddleEnd; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
        h.lagSums[lag] = static_cast<double>(((s[0] + s[1]) + s[2]) + s[3]);
      }
      r[lag] = static_cast<float>(h.lagSums[lag]) + headAndTailSum(b, lag, headStart, kMiddleEnd, N);

      const float added = b[kMiddleEnd] * b[kMiddleEnd - lag];
      const float removed = b[middleStart] * b[12 - rem];
      h.lagSums[lag] = h.lagSums[lag] + static_cast<double>(added - removed);
    }
    h.recompute = 0;
  }
  channelLevinsonDurbin(cp, r, Shape::kDivisionGuard);
}

}  // namespace codec
