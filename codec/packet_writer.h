// The data packet: the unit of the stream that decoders receive.
//
// Byte 0: encoder mode. Byte 1: flags 0x40 reset state in the payload, 0x20
// channel pair delta coded, 0x10 third block all zero (absent), 0x02 source
// flag, 0x01 time fields follow (modes 1-3). Then bit fields, most significant
// bit first, from bit 7 of byte 2 (modes 1-3) or from bit 0 of byte 1 (mode 0):
//   time code 17 bits and time offset 20 bits (x16 fixed point), with 0x01;
//   peak flag 1 bit and, when 1, an 11-bit square-root peak code (mode 3);
//   stream position 32 bits; sample count 16 bits;
// zero bits to the byte boundary; then the payload.
// Header lengths: mode 0 8 bytes; modes 1-2 8 or 13; mode 3 9, 10, 14 or 15.
#pragma once
#include <cstdint>
#include <memory>

#include "codec/packet_sink.h"
#include "codec/redundancy_encoder.h"

class KovalinkInstanceConfig;

namespace codec {

// Everything of the header except the stream position.
struct DataPacketHeader {
  int encoderMode = 3;
  std::uint32_t sampleCount = 0;  // block length in 192 kHz samples
  bool resetState = false;
  bool deltaPair = false;
  bool thirdBlockZero = false;
  bool sourceFlag = false;
  bool timeStamped = false;  // ignored in mode 0
  float timeOffset = 0.0f;   // stamped second's offset from the block start, 192 kHz samples
  int timeCode = 0;          // stamped second of the day
  float peak = 0.0f;         // largest composite magnitude of the block (mode 3)
};

constexpr std::uint8_t kFlagResetState = 0x40;
constexpr std::uint8_t kFlagDeltaPair = 0x20;
constexpr std::uint8_t kFlagThirdBlockZero = 0x10;
constexpr std::uint8_t kFlagSource = 0x02;
constexpr std::uint8_t kFlagTimeFields = 0x01;
constexpr std::uint32_t kMaxDataHeaderBytes = 15;

// Writes the header into out (at least kMaxDataHeaderBytes); returns its length.
std::uint32_t writeDataPacketHeader(std::uint8_t* out, const DataPacketHeader& header, std::uint64_t position);

// The 20-bit time offset field: trunc(offset * (16 - 2^-16)) in single
// precision, taken modulo 2^32, low 20 bits.
std::uint32_t timeOffsetField(float offsetSamples);

// The 11-bit peak code 1..2047, or 0 when the peak flag is 0 (peak of 0.9995
// or more, or not a number).
std::uint32_t peakCode(float peak);

// Builds each block's data packet, hands it to the sender and to the
// redundancy group, and keeps the stream position. Encode thread only.
class PacketWriter {
 public:
  static constexpr std::uint64_t kPositionModulus = std::uint64_t{1} << 32;

  // Starts the stream at a random position below 2^32.
  PacketWriter(KovalinkInstanceConfig& config, PacketSink& sink);
  PacketWriter(KovalinkInstanceConfig& config, PacketSink& sink, std::uint64_t startPosition);

  // Puts the header in front of payloadLength payload bytes and hands the
  // packet on (priority Data), adds it to the redundancy group, advances the
  // position by header.sampleCount. Returns the packet length handed on. A packet
  // longer than the 4,096-byte packet buffer is not sent and not grouped
  // (logged "Packet too large! {} bytes"); the return is then 0: the caller
  // forces a reset state at the next block and charges rate control with 0.
  // The position advances all the same, so decoders see a lost block.
  std::uint32_t writePacket(const std::uint8_t* payload, std::uint32_t payloadLength, const DataPacketHeader& header);

  std::uint64_t streamPosition() const { return position_; }
  RedundancyEncoder& redundancyEncoder() { return *redundancy_; }

 private:
  KovalinkInstanceConfig& config_;
  PacketSink& sink_;
  std::uint64_t position_;
  std::unique_ptr<RedundancyEncoder> redundancy_;
  alignas(64) std::uint8_t packet_[kPacketBufferBytes] = {};
};

}  // namespace codec
