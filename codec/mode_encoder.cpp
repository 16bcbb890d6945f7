#include "codec/mode_encoder.h"

#include <type_traits>
#include <utility>

namespace codec {
namespace {

template <class T, int N>
class VororedModeEncoder final : public ModeEncoder {
 public:
  explicit VororedModeEncoder(std::shared_ptr<Vorored<T, N>> encoder) : encoder_(std::move(encoder)) {}

  Generation generation() const override {
    return std::is_same_v<T, float> ? Generation::SinglePrecision : Generation::DoublePrecision;
  }
  bool encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy, std::int32_t* count) override {
    return encoder_->encodeBlock(samples, codes, n, energy, count) != 0;
  }
  ResetTargets resetTargets() override {
    ResetTargets targets;
    if constexpr (std::is_same_v<T, float>) {
      targets.singlePrecision = encoder_.get();
    } else {
      targets.doublePrecision = encoder_.get();
    }
    return targets;
  }
  void updateRateControl(std::int64_t durationUs, std::int32_t bytes, std::uint32_t n, float energy,
                         std::int32_t count) override {
    encoder_->updateRateControl(durationUs, bytes, 2 * n, energy, count, encoder_->rateControlState());
  }

 private:
  std::shared_ptr<Vorored<T, N>> encoder_;
};

class LegacyGenerationEncoder final : public ModeEncoder {
 public:
  explicit LegacyGenerationEncoder(std::shared_ptr<LegacyModeEncoder> encoder) : encoder_(std::move(encoder)) {}

  Generation generation() const override { return Generation::Legacy; }
  bool encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy, std::int32_t* count) override {
    return encoder_->encodeBlock(samples, codes, n, energy, count);
  }
  ResetTargets resetTargets() override {
    ResetTargets targets;
    targets.legacy = encoder_.get();
    return targets;
  }
  void setEntropyParameters(const EntropyParameters& parameters) override {
    encoder_->setEntropyParameters(parameters);
  }
  LegacyBlockCoder* legacyCoder() override { return encoder_.get(); }
  void updateRateControl(std::int64_t durationUs, std::int32_t bytes, std::uint32_t, float energy,
                         std::int32_t count) override {
    encoder_->updateRateControl(durationUs, bytes, energy, count);
  }

 private:
  std::shared_ptr<LegacyModeEncoder> encoder_;
};

template <class Wrapper, class Encoder>
std::unique_ptr<ModeEncoder> wrap(std::shared_ptr<Encoder> encoder) {
  if (!encoder) return nullptr;
  return std::make_unique<Wrapper>(std::move(encoder));
}

}  // namespace

Generation generationOf(int encoderMode) {
  if (encoderMode == 0) return Generation::Legacy;
  if (encoderMode == 3) return Generation::SinglePrecision;
  return Generation::DoublePrecision;
}

std::unique_ptr<ModeEncoder> ModeEncoder::of(std::shared_ptr<VororedDouble> encoder) {
  return wrap<VororedModeEncoder<double, 0>>(std::move(encoder));
}

std::unique_ptr<ModeEncoder> ModeEncoder::of(std::shared_ptr<VororedFloat> encoder) {
  return wrap<VororedModeEncoder<float, 4>>(std::move(encoder));
}

std::unique_ptr<ModeEncoder> ModeEncoder::of(std::shared_ptr<LegacyModeEncoder> encoder) {
  return wrap<LegacyGenerationEncoder>(std::move(encoder));
}

}  // namespace codec
