// The single-precision channel predictor's Levinson-Durbin in the forms of
// the code levels.
#pragma once
#include "codec/channel_predictor.h"

namespace codec {

// Levinson-Durbin of the single-precision channel predictor with the row
// update in vectors: SSE2 from code level 1, AVX2 at level 5, the portable
// form at level 0. Each gives the coefficients of levinsonDurbin bit for bit.
// (In double precision, rows of 2 or 4 lanes took as long as the portable
// form: the error's chain of sums and divisions sets the pace there.)
void channelLevinsonDurbin(ChannelPredictor<float>& record, const float* r, float guard);
void levinsonDurbinSse2(ChannelPredictor<float>& record, const float* r, float guard);
void levinsonDurbinAvx2(ChannelPredictor<float>& record, const float* r, float guard);

}  // namespace codec
