#include "codec/entropy_stage.h"

#include <cstring>

namespace codec {

EntropyResult EntropyStage::encodeEntropy(const EntropyBlock& block, std::uint8_t* payload, SymbolCoder& symbols,
                                          LegacyBlockCoder* legacy) {
  const std::int32_t* codes0 = block.codes0;
  const std::int32_t* codes1 = block.codes1;
  const std::int32_t* codes2 = block.codes2;
  const std::uint32_t n = block.n;
  const std::uint32_t resetLength = block.resetLength;
  const std::uint32_t rdsLength = block.rdsLength;
  const bool thirdBlockZero = block.thirdBlockZero;
  const int bitRate = block.bitRate;
  const int encoderMode = block.encoderMode;
  EntropyResult result;
  const std::uint64_t start = std::uint64_t{resetLength} + rdsLength + kPilotBytes;
  if (start >= kPayloadBytes) return result;
  const auto b = static_cast<std::uint32_t>(start);
  result.pairEnd = b;
  if (n > kCodesPerChannel) return result;
  const bool legacyMode = encoderMode == 0;
  if (legacyMode && !legacy) return result;

  auto code = [&](const std::int32_t* values, std::uint32_t count, std::uint8_t* out,
                  std::uint32_t capacity) -> std::uint32_t {
    if (legacyMode) return legacy->writeLegacyBlock(values, count, out, capacity);
    return symbols.encodeSymbols(values, count, out, capacity, bitRate, encoderMode);
  };

  const std::uint32_t room = kPayloadBytes - b;

  if (block.singleBlock) {
    // Channel 0 alone where the pair would be.
    result.pairEnd = b + code(codes0, n, payload + b, room);
  } else {
    // Differences as 32-bit wrap-around, their largest magnitude as unsigned.
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const auto d =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(codes1[i]) - static_cast<std::uint32_t>(codes0[i]));
      joint_[i] = delta_[i] = codes0[i];
      joint_[n + i] = codes1[i];
      delta_[n + i] = d;
      const std::uint32_t magnitude = d < 0 ? 0u - static_cast<std::uint32_t>(d) : static_cast<std::uint32_t>(d);
      if (magnitude > largest) largest = magnitude;
    }

    const std::uint32_t joint = code(joint_, 2 * n, payload + b, room);
    result.pairEnd = b + joint;

    // An escape carries only R magnitude bits: the differences are tried only
    // when all of them fit.
    const int r = legacyMode ? legacy->escapeWidth() : symbols.escapeWidth();
    const std::uint64_t limit = r <= 0 ? 0 : r >= 32 ? 0xFFFFFFFFull : (std::uint64_t{1} << r) - 1;
    if (largest <= limit) {
      const std::uint32_t first = code(delta_, n, scratch_ + b, room);
      // A failed coder reports 0 bytes; that must not win the comparison.
      if (first != 0 && first < room) {
        const std::uint32_t second = code(delta_ + n, n, scratch_ + b + first, room - first);
        if (second != 0 && std::uint64_t{b} + first + second < result.pairEnd) {
          std::memcpy(payload + b, scratch_ + b, first + second);
          result.pairEnd = b + first + second;
          result.deltaPair = true;
        }
      }
    }
  }

  if (!thirdBlockZero && result.pairEnd < kPayloadBytes) {
    const std::uint32_t capacity = kPayloadBytes - result.pairEnd;
    std::uint8_t* out = payload + result.pairEnd;
    result.thirdBlockLength = legacyMode ? legacy->writeLegacyThirdBlock(codes2, n, out, capacity)
                                         : symbols.encodeSymbols(codes2, n, out, capacity, bitRate, encoderMode);
  }
  return result;
}

}  // namespace codec
