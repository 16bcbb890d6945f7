// A sender stand-in that keeps every packet it is handed.
#pragma once
#include <cstdint>
#include <vector>

#include "codec/packet_sink.h"

namespace codec::testing {

struct SentPacket {
  std::vector<std::uint8_t> bytes;
  TRP::Priority priority;
  std::int64_t stamp;  // 0 for enqueuePacket
  bool viaSend;        // through send() rather than enqueuePacket()
};

class RecordingSink : public PacketSink {
 public:
  void enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority priority) override {
    const std::uint32_t n = length < kPacketBufferBytes ? length : kPacketBufferBytes;
    packets.push_back({std::vector<std::uint8_t>(bytes, bytes + n), priority, 0, false});
  }
  void send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t stamp, TRP::Priority priority) override {
    const std::uint32_t n = length < kPacketBufferBytes ? length : kPacketBufferBytes;
    packets.push_back({std::vector<std::uint8_t>(bytes, bytes + n), priority, stamp, true});
  }

  std::vector<SentPacket> of(TRP::Priority priority) const {
    std::vector<SentPacket> out;
    for (const auto& p : packets)
      if (p.priority == priority) out.push_back(p);
    return out;
  }

  std::vector<SentPacket> packets;
};

}  // namespace codec::testing
