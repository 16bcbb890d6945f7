// Where the codec hands finished packets: the seam between the packet writers
// (codec/) and the network transport (net/), which implements it.
//
// Both calls run on the encode thread, synchronously, once per packet, and
// must return promptly: they copy the bytes out (the caller reuses its buffer
// at once) and never block on the network. Neither reports a result: a packet
// the transport cannot take (full ring) is dropped and logged by the
// transport; the codec carries on as if it had been sent.
#pragma once
#include <cstdint>

namespace TRP {

// Class of a queued packet. The rate limiter may drop recovery packets only.
enum class Priority : std::uint8_t {
  Recovery = 0,
  Data = 1,
};

}  // namespace TRP

namespace codec {

// Largest packet the transport takes; packet buffers are this size.
constexpr std::uint32_t kPacketBufferBytes = 4096;

class PacketSink {
 public:
  virtual ~PacketSink() = default;

  // Data packets (Networking::Sender::enqueuePacket): queue min(length, 4,096)
  // bytes with their class and the current steady time.
  virtual void enqueuePacket(const std::uint8_t* bytes, std::uint32_t length, TRP::Priority priority) = 0;

  // Recovery packets (TRPSender::send, the redundancy encoder's send function):
  // handed to an installed packet callback with the stamp when there is one,
  // else queued like enqueuePacket (the stamp is not kept). The codec passes
  // stamp -1.
  virtual void send(const std::uint8_t* bytes, std::uint32_t length, std::int64_t stamp, TRP::Priority priority) = 0;
};

}  // namespace codec
