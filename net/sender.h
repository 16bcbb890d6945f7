// The packet sender: a 512-slot ring between the encode thread and the send
// thread, which paces, protects and sends each packet to every destination,
// with one system call for each group of destinations opened alike;
// and the destination manager thread, which opens and closes the UDP
// destinations that the settings side asks for. A destination given by
// address opens at once; a host name is looked up on a thread of its own,
// never on the destination manager's, so a name server that does not answer
// holds up no add or remove. A name that does not resolve is kept aside and
// looked up again kResolveRetrySeconds (on the sender's clock) after its last
// try came back, until it resolves or is removed: one repeating condition per
// destination, with one board entry naming its row and host.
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
#include "net/host_lookup.h"
#include "net/name_resolver.h"
#include "net/network_interface_list.h"
#include "net/packet_ring.h"
#include "net/send_group.h"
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
  // Look-ups out at once, at most (more wait for one to come back).
  static constexpr int kMaxLookupsAtOnce = 16;
  static constexpr const char* kResolveFailedText = "{}: Failed getting address info: {}";
  static constexpr const char* kResolvedText = "{}: address found, sending to it";

  explicit Sender(KovalinkInstanceConfig& config, const platform::Clock& clock = platform::SystemClock::instance(),
                  const InterfaceAddressSource& interfaces = SystemInterfaceAddressSource::instance(),
                  const NameResolver& resolver = SystemNameResolver::instance());
  // Stops and joins both threads (a destination manager in its pause returns at
  // once; look-ups still out are left without waiting, see HostLookup), then
  // closes every destination. Queued packets are not sent.
  virtual ~Sender();
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  // Encode thread: queues a copy of the packet (at most 4,096 bytes). With all
  // slots taken the packet is dropped and reported (rate-limited).
  void enqueuePacket(const unsigned char* data, unsigned int length, TRP::Priority priority);

  // Settings side: queue destination changes; never lost, carried out in order
  // on the destination manager thread. addDestination returns the new ID.
  int addDestination(const std::string& host, std::int32_t port, const std::string& interfaceName, bool qos = true);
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
  // Destinations added whose host has not resolved yet (being looked up, or
  // waiting to be looked up again).
  int unresolvedCount() const { return unresolvedCount_.load(); }
  // Packets taken into the ring since construction.
  std::uint64_t packetsQueued() const { return packetsQueued_.load(); }
  // Data packets handed to the sender since construction (queued or dropped by a full ring).
  std::uint64_t dataPacketsOffered() const { return dataPacketsOffered_.load(); }
  // Packets of the ring the send thread is done with (sent to every
  // destination, or dropped by the rate limiter), since construction.
  std::uint64_t packetsFinished() const { return packetsTaken_.load() + rateLimiterDrops_.load(); }
  // The system calls that sent packets to destinations, since construction:
  // one per packet and group of destinations opened alike while none fails.
  std::uint64_t sendCalls() const { return sendCalls_.load(std::memory_order_relaxed); }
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
  // destination, group by group, under the destination mutex; updates the
  // statistics.
  void sendToDestinations(unsigned char* data, unsigned int length);
  void resetStatistics();

 protected:
  KovalinkInstanceConfig& config_;

 private:
  struct DestinationEntry {
    int destinationId;
    std::shared_ptr<UdpDestination> destination;
  };
  // A destination whose host has not resolved yet, with its condition.
  struct UnresolvedEntry {
    DestinationCommand command;
    std::unique_ptr<RepeatingReport> report;
    std::unique_ptr<HostLookup> lookup;  // the try out now, or null
    std::int64_t nextTryNanos = 0;       // the sender's steady clock
    bool firstTry = true;                // an add not yet tried: it pauses like any add when it opens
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
  // True when the destination opened (its host is an address); a name is
  // kept aside to be looked up.
  bool addDestinationNow(const DestinationCommand& command);
  // Opens the destination of the command at the addresses found and puts it on the list.
  void openDestination(const DestinationCommand& command, AddressList addresses);
  // The condition's report of an unresolved destination, told it did not resolve.
  void reportUnresolved(UnresolvedEntry& entry, const std::string& reason);
  // Look-ups that came back: the destination opens, or its condition is told
  // and its next try is set.
  void settleLookups();
  // Starts the look-ups whose time has come.
  void startDueLookups();
  // Nanoseconds until the next look-up is to start; negative when none waits
  // for its time (or as many as may are out: one coming back wakes the manager).
  std::int64_t nanosUntilNextLookup() const;
  void pauseAfterAdd();
  void eraseDestination(int destinationId);
  void resetStatisticsLocked(std::int64_t now);

  const platform::Clock& clock_;
  const InterfaceAddressSource& interfaces_;
  const NameResolver& resolver_;

  mutable std::mutex destinationMutex_;  // the list, its groups and the statistics
  std::forward_list<DestinationEntry> destinations_;
  // Every destination on the list in one group (changed on the manager
  // thread only, so it reads them without the lock).
  std::vector<std::unique_ptr<SendGroup>> groups_;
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
  std::atomic<std::uint64_t> sendCalls_{0};
  ReportGate ringFullGate_;  // producer thread only

  std::atomic<int> nextDestinationId_{0};
  DestinationCommandQueue commands_;
  CountingSemaphore commandSemaphore_;
  std::atomic<int> commandsInProgress_{0};
  std::atomic<long long> pauseAfterAddMs_{kPauseAfterAddMs};
  std::atomic<double> resolveRetrySeconds_{kResolveRetrySeconds};
  std::vector<UnresolvedEntry> unresolved_;  // destination manager thread only
  // Look-ups of destinations removed while out, until they come back: they
  // count against kMaxLookupsAtOnce (destination manager thread only).
  std::vector<std::unique_ptr<HostLookup>> abandonedLookups_;
  std::atomic<int> unresolvedCount_{0};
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
