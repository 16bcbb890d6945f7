// The third block (quadrature signal) has a shorter, lower-order predictor of
// the channel predictor's construction.
#pragma once
#include "codec/channel_predictor.h"

namespace codec {

// Recomputes the third-block predictor; called once per third-block sample,
// after the previous reconstructed sample was appended.
void updateThirdPredictor(ThirdBlockPredictor<double>& predictor, PredictorHistory<double>& history);
void updateThirdPredictor(ThirdBlockPredictor<float>& predictor, PredictorHistory<float>& history);

}  // namespace codec
