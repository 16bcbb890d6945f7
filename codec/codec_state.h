// The state base of the two current encoder generations: per coded signal a
// predictor record and a quantiser, and the input-filter records of the two
// channels. Codec<double, 0> carries Vorored<double, 0> (modes 1 and 2),
// Codec<float, 4> carries Vorored<float, 4> (mode 3).
#pragma once
#include <memory>

#include "codec/channel_predictor.h"
#include "codec/input_filter.h"
#include "codec/quantizer.h"

class KovalinkInstanceConfig;

namespace codec {

template <class T, int N>
class Codec {
 public:
  // The heap quantisers may be empty afterwards when memory ran out; the
  // encoder's factory checks valid() and reports.
  explicit Codec(KovalinkInstanceConfig* config);
  virtual ~Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  bool quantizersValid() const { return quantizers[0] && quantizers[1]; }

  KovalinkInstanceConfig* config;  // not owned; outlives every encoder
  ChannelPredictor<T> predictors[2];
  ThirdBlockPredictor<T> thirdPredictor;
  std::shared_ptr<Quantizer<T, 1>> quantizers[2];
  Quantizer<T, 1> thirdQuantizer;
  InputFilter inputFilters[2];
};

extern template class Codec<double, 0>;
extern template class Codec<float, 4>;

}  // namespace codec
