#include "net/trp_sender.h"

TRPSender::TRPSender(KovalinkInstanceConfig& config, const platform::Clock& clock,
                     const InterfaceAddressSource& interfaces)
    : PacketSink(), Sender(config, clock, interfaces), writer_(config, *this) {}

TRPSender::TRPSender(KovalinkInstanceConfig& config, std::uint64_t startPosition, const platform::Clock& clock,
                     const InterfaceAddressSource& interfaces)
    : PacketSink(), Sender(config, clock, interfaces), writer_(config, *this, startPosition) {}

void TRPSender::enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority priority) {
  Sender::enqueuePacket(bytes, length, priority);
}

void TRPSender::send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t /*stamp*/, TRP::Priority priority) {
  Sender::enqueuePacket(bytes, length, priority);
}
