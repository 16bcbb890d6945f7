// The packet sender: a 512-slot ring between the encode thread and the send
// thread, which paces, protects and sends each packet to every destination;
// and the destination manager thread, which opens and closes the UDP
// destinations that the settings side asks for. A destination whose host
// name does not resolve is kept aside and tried again every
// kResolveRetrySeconds until it resolves or is removed: one repeating
// condition per destination, with one board entry naming its row and host.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/counting_semaphore.h"
#include "foundation/repeating_report.h"
#include "net/destination_command.h"
#include "foundation/report_gate.h"
#include "net/network_interface_list.h"
#include "net/packet_ring.h"
#include "net/send_scheduler.h"
#include "net/stream_protector.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;
class UdpDestination;

namespace Networking {

struct SenderStatistics {
  std::uint64_t bytesSent = 0;  // protected bytes plus 8 per packet, since start
  std::int64_t startNanos = 0;  // steady clock
  std::int64_t lastSendNanos = 0;
};

// What the destinations on the list took from the system since they were
// added, summed: packets and bytes that left, and sends that failed.
struct DeliveryTotals {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
};

class Sender {
 public:
  static constexpr std::uint32_t kMaxPacketBytes = PacketSlot::kPayloadBytes;
  static constexpr std::uint32_t kRingSlots = PacketRing::kSlots;
  static constexpr std::int64_t kStatisticsGapMs = 2000;  // a longer pause restarts the statistics
  static constexpr std::uint32_t kUdpOverheadBytes = 8;
  static constexpr long long kPauseAfterAddMs = 1000;
  static constexpr const char* kRingFullText = "Could not put packet of {} bytes in buffer - rate limiter buffer full!";
  static constexpr double kResolveRetrySeconds = 10.0;
  static constexpr const char* kResolveFailedText = "{}: Failed getting address info: {}";
  static constexpr const char* kResolvedText = "{}: address found, sending to it";

  explicit Sender(KovalinkInstanceConfig& config, const platform::Clock& clock = platform::SystemClock::instance(),
                  const InterfaceAddressSource& interfaces = SystemInterfaceAddressSource::instance());
  // Stops and joins both threads (a destination manager in its pause returns at
  // once), then closes every destination. Queued packets are not sent.
  virtual ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Encode thread: queues a copy of the packet (at most 4,096 bytes). With all
  // slots taken the packet is dropped and reported (rate-limited).
  void enqueuePacket(const unsigned char* data, unsigned int length, TRP::Priority priority);

  // Settings side: queue destination changes; never lost, carried out in order
  // on the destination manager thread. addDestination returns the new ID.
  int addDestination(const std::string& host, std::int32_t port, const std::string& interfaceName,
                     bool qos = true);
  void removeDestination(int destinationId);
  // The lower-level form: the caller took the ID from takeDestinationId.
  void queueDestinationCommand(const DestinationCommand& command);
  int takeDestinationId() { return nextDestinationId_.fetch_add(1); }

  SenderStatistics statistics() const;
  DeliveryTotals deliveries() const;
  // Packets in the ring now.
  std::uint32_t queuedPackets() const { return ring_->count(); }
  // Tests: while held, the send thread takes no further packet from the ring.
  void holdSending(bool hold);
  // Destinations on the list now (added and not removed).
  int destinationCount() const;
  // Destinations added whose host has not resolved yet (tried again).
  int unresolvedCount() const { return unresolvedCount_.load(); }
  // Packets taken into the ring since construction.
  std::uint64_t packetsQueued() const { return packetsQueued_.load(); }
  // Data packets handed to the sender since construction (queued or dropped by a full ring).
  std::uint64_t dataPacketsOffered() const { return dataPacketsOffered_.load(); }
  // Packets of the ring the send thread is done with (sent to every
  // destination, or dropped by the rate limiter), since construction.
  std::uint64_t packetsFinished() const { return packetsTaken_.load() + rateLimiterDrops_.load(); }
  // Packets dropped because the ring was full, since construction.
  std::uint64_t ringFullDrops() const { return ringFullDrops_.load(std::memory_order_relaxed); }
  // Recovery packets the rate limiter dropped, since construction.
  std::uint64_t rateLimiterDrops() const { return rateLimiterDrops_.load(std::memory_order_relaxed); }
  // True when no command waits and the manager is not working on one.
  bool destinationCommandsIdle() const;
  // The pause after each add (1,000 ms); tests shorten it.
  void setPauseAfterAddMs(long long ms) { pauseAfterAddMs_.store(ms); }
  // How long an unresolved destination waits for its next try; tests shorten it.
  void setResolveRetrySeconds(double seconds) { resolveRetrySeconds_.store(seconds); }

  // Send thread only (public for the scheduler and tests): takes the head
  // packet and sends it; returns its queued length, 0 when the ring is empty.
  std::uint32_t sendNextPacket();
  // Protects data in place (room for length + 1 bytes) and sends it to every
  // destination under the destination mutex; updates the statistics.
  void sendToDestinations(unsigned char* data, unsigned int length);
  void resetStatistics();

 protected:
  KovalinkInstanceConfig& config_;

 private:
  struct DestinationEntry {
    int destinationId;
    std::shared_ptr<UdpDestination> destination;
  };
  // A destination whose host did not resolve, with its condition.
  struct UnresolvedEntry {
    DestinationCommand command;
    std::unique_ptr<RepeatingReport> report;
  };
  class SchedulerHost final : public SendScheduler::Host {
   public:
    explicit SchedulerHost(Sender& sender) : sender_(sender) {}
    std::int64_t nowNanos() override { return sender_.clock_.steadyNanos(); }
    void sleepMillis(std::int64_t ms) override;
    std::uint32_t sendNextPacket() override { return sender_.sendNextPacket(); }

   private:
    Sender& sender_;
  };

  void sendLoop();
  void destinationLoop();
  bool addDestinationNow(const DestinationCommand& command);
  // Opens the destination of the command and puts it on the list. False when
  // its host did not resolve, reason saying why.
  bool openDestination(const DestinationCommand& command, std::string& reason);
  // The condition's report of an unresolved destination, told it did not resolve.
  void reportUnresolved(UnresolvedEntry& entry, const std::string& reason);
  // Tries the unresolved destinations again when their time has come.
  void retryUnresolved();
  void eraseDestination(int destinationId);
  void resetStatisticsLocked(std::int64_t now);

  const platform::Clock& clock_;
  const InterfaceAddressSource& interfaces_;

  mutable std::mutex destinationMutex_;  // the list and the statistics
  std::forward_list<DestinationEntry> destinations_;
  SenderStatistics statistics_;

  std::unique_ptr<PacketRing> ring_;  // about 1 MB, so it lives on the heap
  CountingSemaphore packetSemaphore_;
  std::atomic<bool> running_{true};
  std::atomic<bool> held_{false};
  std::atomic<std::uint64_t> ringFullDrops_{0};
  std::atomic<std::uint64_t> packetsQueued_{0};
  std::atomic<std::uint64_t> dataPacketsOffered_{0};
  std::atomic<std::uint64_t> packetsTaken_{0};  // send thread: taken from the ring and sent
  std::atomic<std::uint64_t> rateLimiterDrops_{0};
  ReportGate ringFullGate_;  // producer thread only

  std::atomic<int> nextDestinationId_{0};
  DestinationCommandQueue commands_;
  CountingSemaphore commandSemaphore_;
  std::atomic<int> commandsInProgress_{0};
  std::atomic<long long> pauseAfterAddMs_{kPauseAfterAddMs};
  std::atomic<double> resolveRetrySeconds_{kResolveRetrySeconds};
  std::vector<UnresolvedEntry> unresolved_;  // destination manager thread only
  std::atomic<int> unresolvedCount_{0};
  std::int64_t nextResolveNanos_ = 0;       // steady time of the next try
  std::mutex commandOverflowMutex_;
  bool commandOverflowReported_ = false;

  std::mutex stopMutex_;
  std::condition_variable stopCondition_;
  bool stopping_ = false;

  StreamEncryptor encryptor_;
  unsigned char sendBuffer_[kMaxPacketBytes + 1] = {};  // send thread only
  SchedulerHost schedulerHost_{*this};
  SendScheduler scheduler_;

  std::thread sendThread_;
  std::thread destinationThread_;
};

}  // namespace Networking
