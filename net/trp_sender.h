// The encoder's packet sender: the network sender plus the stream state the
// codec writes with (stream position, packet buffer, redundancy group), and
// the entry through which recovery packets reach the ring.
#pragma once
#include <cstdint>

#include "codec/packet_sink.h"
#include "codec/packet_writer.h"
#include "net/sender.h"

class TRPSender : public codec::PacketSink, public Networking::Sender {
 public:
  // Starts the stream at a random position below 2^32.
  explicit TRPSender(KovalinkInstanceConfig& config, const platform::Clock& clock = platform::SystemClock::instance(),
                     const InterfaceAddressSource& interfaces = SystemInterfaceAddressSource::instance());
  // A fixed start position, for tests.
  TRPSender(KovalinkInstanceConfig& config, std::uint64_t startPosition,
            const platform::Clock& clock = platform::SystemClock::instance(),
            const InterfaceAddressSource& interfaces = SystemInterfaceAddressSource::instance());
  // The redundancy group goes first, then the sender's threads stop.
  ~TRPSender() override = default;

  // codec::PacketSink: data packets and recovery packets into the ring. The
  // stamp of a recovery packet is not kept.
  void enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority priority) override;
  void send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t stamp, TRP::Priority priority) override;

  // Encode thread: builds the block's data packet, queues it, adds it to the
  // redundancy group and advances the stream position (see codec::PacketWriter).
  std::uint32_t writePacket(const std::uint8_t* payload, std::uint32_t payloadLength,
                            const codec::DataPacketHeader& header) {
    return writer_.writePacket(payload, payloadLength, header);
  }

  codec::PacketWriter& packetWriter() { return writer_; }
  std::uint64_t streamPosition() const { return writer_.streamPosition(); }

 private:
  codec::PacketWriter writer_;
};
