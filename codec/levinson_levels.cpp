#include "codec/levinson_levels.h"

#include "platform/processor_level.h"

namespace codec {

void channelLevinsonDurbin(ChannelPredictor<float>& record, const float* r, float guard) {
  using Form = void (*)(ChannelPredictor<float>&, const float*, float);
  static const Form form = [] {
    const platform::ProcessorLevel level = platform::processorLevel();
    if (level.avx2Kernels()) return static_cast<Form>(levinsonDurbinAvx2);
    if (level.level >= 1) return static_cast<Form>(levinsonDurbinSse2);
    return static_cast<Form>([](ChannelPredictor<float>& c, const float* q, float g) { levinsonDurbin(c, q, g); });
  }();
  form(record, r, guard);
}

}  // namespace codec
