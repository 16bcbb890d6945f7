// The single-precision channel predictor's Levinson-Durbin with the row update
// in SSE2 vectors.
#include "codec/levinson_levels.h"
#include "codec/levinson_rows.h"

namespace codec {

void levinsonDurbinSse2(ChannelPredictor<float>& record, const float* r, float guard) {
  levinsonDurbin(record, r, guard, VectorRowUpdate<Float4>{});
}

}  // namespace codec
