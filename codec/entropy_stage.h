// The entropy stage: turns one block's quantiser codes into the coded part of
// the data packet's payload. The channel pair is coded jointly (one block of
// both channels) or, when every difference fits the escape width and it comes
// out strictly smaller, as channel 0 plus the differences channel 1 - channel 0
// (delta flag); under the single-block switch channel 0 is coded alone in its
// place. Then the third block unless it is all zero.
#pragma once
#include <cstdint>

#include "codec/symbol_coder.h"

namespace codec {

// The coder of encoder mode 0 as the stage uses it (implemented with the
// legacy encoder). Each call codes count values at out within capacity bytes
// and returns the bytes written, 0 on failure.
class LegacyBlockCoder {
 public:
  virtual ~LegacyBlockCoder() = default;
  // Raw magnitude bits after an escape.
  virtual int escapeWidth() const = 0;
  virtual std::uint32_t writeLegacyBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                         std::uint32_t capacity) = 0;
  virtual std::uint32_t writeLegacyThirdBlock(const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                                              std::uint32_t capacity) = 0;
};

// One block as the entropy stage codes it. The coded pair starts in the
// payload after the reset state, the 2-byte pilot phase and the RDS field.
struct EntropyBlock {
  const std::int32_t* codes0 = nullptr;  // channel 0
  const std::int32_t* codes1 = nullptr;  // channel 1
  const std::int32_t* codes2 = nullptr;  // third block
  std::uint32_t n = 0;                   // codes per channel, at most 4096
  std::uint32_t resetLength = 0;
  std::uint32_t rdsLength = 0;
  bool thirdBlockZero = false;
  bool singleBlock = false;  // channel 0 alone in place of the pair
  int bitRate = 0;
  int encoderMode = 3;
};

struct EntropyResult {
  std::uint32_t pairEnd = 0;           // payload offset where the coded pair ends
  bool deltaPair = false;              // data packet flag 0x20
  std::uint32_t thirdBlockLength = 0;  // bytes of the coded third block (0 when absent)
  // Payload length to hand to the packet writer.
  std::uint32_t payloadLength() const { return pairEnd + thirdBlockLength; }
};

class EntropyStage {
 public:
  static constexpr std::uint32_t kCodesPerChannel = 4096;
  static constexpr std::uint32_t kPayloadBytes = 32768;  // payload and scratch buffers
  static constexpr std::uint32_t kPilotBytes = 2;

  EntropyStage() = default;
  EntropyStage(const EntropyStage&) = delete;
  EntropyStage& operator=(const EntropyStage&) = delete;

  // Codes the block into payload (kPayloadBytes bytes). Modes 1-3 use
  // symbols, mode 0 uses legacy (when null, mode 0 codes nothing). A coder
  // failure counts as a block of 0 bytes.
  EntropyResult encodeEntropy(const EntropyBlock& block, std::uint8_t* payload, SymbolCoder& symbols,
                              LegacyBlockCoder* legacy);

 private:
  std::int32_t joint_[2 * kCodesPerChannel];
  std::int32_t delta_[2 * kCodesPerChannel];
  std::uint8_t scratch_[kPayloadBytes];
};

}  // namespace codec
