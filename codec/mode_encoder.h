// The encoder of one codec generation as the encode pipeline drives it: block
// coding, the encoder a reset state reconfigures, and rate control on what
// was sent. The pipeline holds one and asks it, instead of asking the mode.
#pragma once
#include <cstdint>
#include <memory>

#include "codec/entropy_stage.h"
#include "codec/legacy_encoder.h"
#include "codec/reset_state.h"
#include "codec/vorored.h"

namespace codec {

// Encoder mode 0 is the legacy generation, 1 and 2 the double-precision
// one, 3 the single-precision one.
enum class Generation { Legacy, DoublePrecision, SinglePrecision };

Generation generationOf(int encoderMode);

class ModeEncoder {
 public:
  virtual ~ModeEncoder() = default;

  virtual Generation generation() const = 0;

  // samples: channel 0, channel 1 and the third block at 0, 4096 and 8192;
  // codes receives the three code blocks at the same offsets. Returns true
  // when every third-block code is 0.
  virtual bool encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy,
                           std::int32_t* count) = 0;

  // The encoder a reset state reconfigures; then the entropy parameters it set up.
  virtual ResetTargets resetTargets() = 0;
  virtual void setEntropyParameters(const EntropyParameters&) {}

  // The coder of the entropy stage in mode 0; null for the other modes.
  virtual LegacyBlockCoder* legacyCoder() { return nullptr; }

  // After the block's packet: bytes sent without the reset state, n samples per channel.
  virtual void updateRateControl(std::int64_t durationUs, std::int32_t bytes, std::uint32_t n, float energy,
                                 std::int32_t count) = 0;

  // Each holds the encoder it is given; an empty one gives an empty result.
  static std::unique_ptr<ModeEncoder> of(std::shared_ptr<VororedDouble> encoder);
  static std::unique_ptr<ModeEncoder> of(std::shared_ptr<VororedFloat> encoder);
  static std::unique_ptr<ModeEncoder> of(std::shared_ptr<LegacyModeEncoder> encoder);
};

}  // namespace codec
