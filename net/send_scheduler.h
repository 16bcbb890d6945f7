// The send thread's decision for each queued packet: send at once when no
// rate limit is set; otherwise pace the packets to the limit and drop recovery
// packets at the head that could no longer leave in time. Data packets are
// never dropped.
#pragma once
#include <cstdint>

#include "foundation/stream_constants.h"
#include "foundation/report_gate.h"
#include "net/packet_ring.h"

class KovalinkInstanceConfig;

namespace Networking {

// A recovery packet may trail the newest queued packet by 1.5 times the time m
// coded blocks take at the limit, plus this margin.
constexpr float kAllowanceMarginMs = 50.99f;
constexpr float kAllowanceFactor = 1500.0f;  // 1.5, in milliseconds per second
// Farther ahead than this the schedule has lost touch with the clock.
constexpr double kMaxScheduleLeadSeconds = 0.1;

// The drop allowance in whole milliseconds, in single precision step by step
// (the truncated result decides drops, so the order of operations matters).
std::int32_t recoveryAllowanceMs(std::int32_t inputSampleRate, std::int32_t bitRateKbps, std::int32_t m,
                                 std::uint32_t limitBytesPerSecond);

class SendScheduler {
 public:
  // What the scheduler works with: the Sender in production, a recorder with a
  // simulated clock in tests.
  class Host {
   public:
    virtual ~Host() = default;
    virtual std::int64_t nowNanos() = 0;
    virtual void sleepMillis(std::int64_t ms) = 0;
    // Takes the head packet, protects and sends it; returns its queued length.
    virtual std::uint32_t sendNextPacket() = 0;
  };

  SendScheduler(KovalinkInstanceConfig& config, PacketRing& ring, Host& host);

  // Thread start: the schedule begins now.
  void start();
  // One pass, for one unit of the packet semaphore.
  void pass();

  std::int64_t nextSendNanos() const { return nextSendNanos_; }
  std::uint64_t droppedTotal() const { return droppedTotal_; }
  std::uint64_t scheduleRestarts() const { return scheduleRestarts_; }

 private:
  KovalinkInstanceConfig& config_;
  PacketRing& ring_;
  Host& host_;
  std::int64_t nextSendNanos_ = 0;
  bool announced_ = false;
  std::int32_t dropped_ = 0;  // dropped and not yet reported
  std::uint64_t droppedTotal_ = 0;
  std::uint64_t scheduleRestarts_ = 0;
  ReportGate clockGate_;
};

}  // namespace Networking
