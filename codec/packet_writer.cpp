#include "codec/packet_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "codec/bit_writer.h"
#include "foundation/instance_config.h"
#include "platform/random.h"

namespace codec {
namespace {

constexpr std::uint32_t kTimeCodeBits = 17;
constexpr std::uint32_t kTimeOffsetBits = 20;
constexpr std::uint32_t kPeakCodeBits = 11;
constexpr std::uint32_t kPositionBits = 32;
constexpr std::uint32_t kSampleCountBits = 16;
// 16 - 2^-16: sixteenths of a sample, kept just below 16 so 65,536 maps to 2^20 - 1.
constexpr float kTimeOffsetScale = std::bit_cast<float>(0x417FFFF0u);
constexpr float kPeakFlagLimit = std::bit_cast<float>(0x3F7FDF3Bu);  // 0.9995f
constexpr float kPeakCodeScale = 2047.0f;
constexpr std::uint32_t kPeakCodeMax = 2047;

std::uint32_t lowBits(std::uint64_t v, std::uint32_t bits) {
  return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << bits) - 1));
}

}  // namespace

std::uint32_t timeOffsetField(float offsetSamples) {
  const float q = offsetSamples * kTimeOffsetScale;
  // Converted through 64 bits and cut to 32, as the processor's conversion
  // does; what lies outside that range (or is not a number) becomes 0.
  std::uint32_t v = 0;
  if (std::isfinite(q) && std::fabs(q) < 9.2e18f) v = static_cast<std::uint32_t>(static_cast<std::int64_t>(q));
  return lowBits(v, kTimeOffsetBits);
}

std::uint32_t peakCode(float peak) {
  if (!(peak < kPeakFlagLimit)) return 0;
  const float root = std::sqrt(std::max(peak, 0.0f));
  const float scaled = root * kPeakCodeScale;
  const auto code = static_cast<std::uint32_t>(scaled) + 1;
  return std::min(code, kPeakCodeMax);
}

std::uint32_t writeDataPacketHeader(std::uint8_t* out, const DataPacketHeader& h, std::uint64_t position) {
  out[0] = static_cast<std::uint8_t>(h.encoderMode);
  std::uint8_t flags = 0;
  if (h.resetState) flags |= kFlagResetState;
  if (h.deltaPair) flags |= kFlagDeltaPair;
  if (h.thirdBlockZero) flags |= kFlagThirdBlockZero;
  if (h.sourceFlag) flags |= kFlagSource;
  BitWriter bits;
  if (h.encoderMode == 0) {
    out[1] = flags;
    bits.startAt(out, 1, 7);  // the fields begin in bit 0 of the flag byte
  } else {
    if (h.timeStamped) flags |= kFlagTimeFields;
    out[1] = flags;
    bits.startAt(out, 2, 0);
    if (h.timeStamped) {
      bits.write(lowBits(static_cast<std::uint32_t>(h.timeCode), kTimeCodeBits), kTimeCodeBits);
      bits.write(timeOffsetField(h.timeOffset), kTimeOffsetBits);
    }
    if (h.encoderMode == 3) {
      const std::uint32_t code = peakCode(h.peak);
      bits.write(code != 0 ? 1 : 0, 1);
      if (code != 0) bits.write(code, kPeakCodeBits);
    }
  }
  bits.write(lowBits(position, kPositionBits), kPositionBits);
  bits.write(lowBits(h.sampleCount, kSampleCountBits), kSampleCountBits);
  return bits.byteLength();
}

PacketWriter::PacketWriter(KovalinkInstanceConfig& config, PacketSink& sink)
    : PacketWriter(config, sink, platform::secureRandom32()) {}

PacketWriter::PacketWriter(KovalinkInstanceConfig& config, PacketSink& sink, std::uint64_t startPosition)
    : config_(config),
      sink_(sink),
      position_(startPosition % kPositionModulus),
      redundancy_(std::make_unique<RedundancyEncoder>(config, sink)) {}

std::uint32_t PacketWriter::writePacket(const std::uint8_t* payload, std::uint32_t payloadLength,
                                        const DataPacketHeader& header) {
  const std::uint64_t position = position_;
  position_ = (position_ + header.sampleCount) % kPositionModulus;

  const std::uint32_t headerLength = writeDataPacketHeader(packet_, header, position);
  const std::uint64_t length = std::uint64_t{headerLength} + payloadLength;
  if (length + 1 > kPacketBufferBytes)
    config_.logger().log(AsyncLog::kLevelError, "Packet too large! {} bytes", length);
  // Cutting the packet to the buffer would send a block no decoder can read.
  if (length > kPacketBufferBytes) return 0;

  const auto packetLength = static_cast<std::uint32_t>(length);
  std::memcpy(packet_ + headerLength, payload, payloadLength);
  sink_.enqueuePacket(packet_, packetLength, TRP::Priority::Data);
  redundancy_->addPacket(packet_, packetLength, position, header.sampleCount);
  return packetLength;
}

}  // namespace codec
