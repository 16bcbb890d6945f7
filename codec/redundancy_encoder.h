// Recovery packets. Every k consecutive data packets form a group; the group's
// packets are padded to a common size c (a multiple of 8) and m recovery blocks
// are computed over them with the Cauchy erasure code; each goes out as a
// recovery packet with priority Recovery. A decoder holding any k of the k + m
// packets of a group rebuilds the missing data packets.
//
// Recovery packet: byte 0 the encoder mode; then, most significant bit first:
// marker 1 (1 bit), group position (32), sample count of the group's last data
// packet (16), recovery index j (8), data packets in the group (8), m (8),
// zero padding (7); then recovery block j (c bytes). 11 + c bytes.
//
// Padding: a stored packet shorter than c is filled with zeros to c and its
// last one (pad < 256) or two (big-endian) bytes hold the pad length; the pad
// code 1 or 2 goes into bits 2-3 of byte 1 of the stored copy (0x04 / 0x08).
// The packets as sent are not changed.
#pragma once
#include <cstdint>

#include "codec/cauchy256.h"
#include "codec/packet_sink.h"
#include "platform/aligned.h"

class KovalinkInstanceConfig;

namespace codec {

class RedundancyEncoder {
 public:
  static constexpr std::uint32_t kSlots = 256;
  static constexpr std::uint32_t kSlotBytes = kPacketBufferBytes;
  static constexpr std::uint32_t kHeaderBytes = 11;
  static constexpr std::uint32_t kMaxGroupPackets = 256;  // k + m
  static constexpr std::uint32_t kPadCodeShift = 2;       // pad code in bits 2-3 of byte 1

  // k (instanceSettings.correctionSize), m (correctionOverhead) and the
  // encoder mode are read from config at every data packet; failures go to its
  // log and board. config and sink outlive the encoder. The buffers (about
  // 2 MB) are taken here; when that fails it is reported and no group is kept.
  RedundancyEncoder(KovalinkInstanceConfig& config, PacketSink& sink);
  RedundancyEncoder(const RedundancyEncoder&) = delete;
  RedundancyEncoder& operator=(const RedundancyEncoder&) = delete;

  bool ready() const { return slots_ != nullptr && recovery_ != nullptr; }

  // One data packet as handed to the sender: its bytes, its length, the stream
  // position in its header and its sample count. Closes the group (and sends
  // its recovery packets) when it completes it.
  void addPacket(const std::uint8_t* packet, std::uint32_t length, std::uint64_t position, std::uint32_t sampleCount);

  // Pads the stored packets, computes and sends the group's recovery packets.
  // addPacket calls it for a full group; the caller then empties the group.
  void writeRedundancyPackets(std::uint32_t sampleCount);

  std::uint32_t storedCount() const { return count_; }
  std::uint64_t groupPosition() const { return groupPosition_; }
  // The stored (padded after a close) copy of slot s, for tests.
  const std::uint8_t* slot(std::uint32_t s) const { return slots_.get() + s * kSlotBytes; }

  // The 11-byte header of recovery packet `index`; returns kHeaderBytes.
  static std::uint32_t writeHeader(std::uint8_t* out, int encoderMode, std::uint64_t groupPosition,
                                   std::uint32_t sampleCount, std::uint32_t index, std::uint32_t packets,
                                   std::uint32_t recoveryPackets);

  // Block size of a group whose longest packet has `longest` bytes.
  static std::uint32_t blockBytes(std::uint32_t longest);

 private:
  void clearGroup();
  void reportFailure();

  KovalinkInstanceConfig& config_;
  PacketSink& sink_;
  platform::AlignedArray<std::uint8_t> slots_;     // kSlots x kSlotBytes
  platform::AlignedArray<std::uint8_t> recovery_;  // kSlots x kSlotBytes
  std::uint32_t lengths_[kSlots] = {};
  const std::uint8_t* blocks_[kSlots] = {};
  alignas(64) std::uint8_t packet_[kPacketBufferBytes] = {};
  std::uint32_t longest_ = 0;
  std::uint32_t count_ = 0;
  std::uint64_t groupPosition_ = 0;
  std::int32_t k_ = 0;
  std::int32_t m_ = 0;
  bool invalidReported_ = false;
  ErasureWorkspace workspace_;
};

}  // namespace codec
