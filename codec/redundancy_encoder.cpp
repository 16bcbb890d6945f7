#include "codec/redundancy_encoder.h"

#include <algorithm>
#include <cstring>

#include "codec/bit_writer.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"

namespace codec {
namespace {

constexpr const char* kEncodeFailedText = "Failed to generate data for redundant blocks";
constexpr std::uint32_t kShortPadLimit = 256;  // pads below this take one length byte

}  // namespace

RedundancyEncoder::RedundancyEncoder(KovalinkInstanceConfig& config, PacketSink& sink)
    : config_(config),
      sink_(sink),
      slots_(platform::makeAlignedArray<std::uint8_t>(std::size_t{kSlots} * kSlotBytes)),
      recovery_(platform::makeAlignedArray<std::uint8_t>(std::size_t{kSlots} * kSlotBytes)),
      workspace_(kErasureBlockCapacityBytes) {
  if (!ready()) {
    config_.logger().log(AsyncLog::kLevelCritical, "Could not allocate {} bytes for redundant blocks",
                         2 * std::size_t{kSlots} * kSlotBytes);
    config_.messages.postUserMessage(BoardLevel::kFailure,
                                     "Could not allocate memory for redundant blocks: no recovery packets");
    return;
  }
  for (std::uint32_t s = 0; s < kSlots; ++s) blocks_[s] = slots_.get() + s * kSlotBytes;
}

std::uint32_t RedundancyEncoder::blockBytes(std::uint32_t longest) {
  const std::uint64_t rounded = (std::uint64_t{longest} + 7) & ~std::uint64_t{7};
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(rounded, kSlotBytes));
}

void RedundancyEncoder::clearGroup() {
  count_ = 0;
  longest_ = 0;
}

void RedundancyEncoder::reportFailure() {
  reportBoardAndLog(config_, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, kEncodeFailedText);
}

void RedundancyEncoder::addPacket(const std::uint8_t* packet, std::uint32_t length, std::uint64_t position,
                                  std::uint32_t sampleCount) {
  const std::int32_t k = config_.instanceSettings.correctionSize.load(std::memory_order_relaxed);
  const std::int32_t m = config_.instanceSettings.correctionOverhead.load(std::memory_order_relaxed);
  // A group is only ever closed with the k and m it was opened with; packets
  // stored under other settings would be sent under a stale group position.
  if (k != k_ || m != m_) {
    clearGroup();
    k_ = k;
    m_ = m;
    invalidReported_ = false;
  }
  if (k <= 0 || m <= 0 || !ready()) return;
  if (static_cast<std::uint32_t>(k) + static_cast<std::uint32_t>(m) > kMaxGroupPackets) {
    if (!invalidReported_) reportFailure();
    invalidReported_ = true;
    return;
  }

  longest_ = std::max(longest_, length);
  std::memcpy(slots_.get() + count_ * kSlotBytes, packet, std::min(length, kSlotBytes));
  lengths_[count_] = length;
  if (count_ == 0) groupPosition_ = position;
  ++count_;
  if (count_ >= static_cast<std::uint32_t>(k)) {
    writeRedundancyPackets(sampleCount);
    clearGroup();
  }
}

void RedundancyEncoder::writeRedundancyPackets(std::uint32_t sampleCount) {
  if (!ready() || count_ == 0) return;
  const std::uint32_t c = blockBytes(longest_);
  for (std::uint32_t s = 0; s < count_; ++s) {
    std::uint8_t* block = slots_.get() + s * kSlotBytes;
    const std::uint32_t length = lengths_[s];
    const std::uint32_t pad = std::max(c, length) - length;
    const std::uint32_t padCode = pad == 0 ? 0 : pad < kShortPadLimit ? 1 : 2;
    block[1] |= static_cast<std::uint8_t>(padCode << kPadCodeShift);
    if (length < c) std::memset(block + length, 0, c - length);
    if (padCode == 1) {
      block[c - 1] = static_cast<std::uint8_t>(pad);
    } else if (padCode == 2) {
      block[c - 2] = static_cast<std::uint8_t>(pad >> 8);
      block[c - 1] = static_cast<std::uint8_t>(pad);
    }
  }

  const int m = m_;
  if (m < 1 ||
      erasureEncode(workspace_, static_cast<int>(count_), m, blocks_, recovery_.get(), static_cast<int>(c)) != 0) {
    reportFailure();
    return;
  }

  const int mode = config_.instanceSettings.encoderMode.load(std::memory_order_relaxed);
  const std::uint32_t length = kHeaderBytes + c;
  for (int j = 0; j < m; ++j) {
    if (length >= kPacketBufferBytes) {
      config_.logger().log(AsyncLog::kLevelError, "Redundancy packet too large: {} bytes", length);
      continue;
    }
    writeHeader(packet_, mode, groupPosition_, sampleCount, static_cast<std::uint32_t>(j), count_,
                static_cast<std::uint32_t>(m));
    std::memcpy(packet_ + kHeaderBytes, recovery_.get() + std::size_t{c} * j, c);
    sink_.send(packet_, length, -1, TRP::Priority::Recovery);
  }
}

std::uint32_t RedundancyEncoder::writeHeader(std::uint8_t* out, int encoderMode, std::uint64_t groupPosition,
                                             std::uint32_t sampleCount, std::uint32_t index, std::uint32_t packets,
                                             std::uint32_t recoveryPackets) {
  out[0] = static_cast<std::uint8_t>(encoderMode);
  BitWriter bits;
  bits.startAt(out, 1, 0);
  bits.write(1, 1);  // marker: a data packet has 0 here
  bits.write(groupPosition & 0xFFFFFFFFu, 32);
  bits.write(sampleCount & 0xFFFFu, 16);
  bits.write(index & 0xFFu, 8);
  bits.write(packets & 0xFFu, 8);
  bits.write(recoveryPackets & 0xFFu, 8);
  bits.write(0, 7);
  return bits.byteLength();
}

}  // namespace codec
