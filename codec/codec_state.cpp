#include "codec/codec_state.h"

#include "platform/aligned.h"

namespace codec {

template <class T, int N>
Codec<T, N>::Codec(KovalinkInstanceConfig* cfg) : config(cfg), thirdQuantizer(cfg) {
  for (ChannelPredictor<T>& p : predictors) p.initialise();
  thirdPredictor.initialise();
  for (InputFilter& f : inputFilters) f = InputFilter{};
  for (auto& q : quantizers) q = platform::makeAlignedShared<Quantizer<T, 1>>(cfg);
}

template <class T, int N>
Codec<T, N>::~Codec() {
  quantizers[1].reset();
  quantizers[0].reset();
}

template class Codec<double, 0>;
template class Codec<float, 4>;

}  // namespace codec
