#include "net/sender.h"

#include <chrono>

#include "foundation/board_keys.h"
#include "foundation/instance_config.h"
#include "net/udp_destination.h"
#include "platform/thread.h"

namespace Networking {

Sender::Sender(KovalinkInstanceConfig& config, const platform::Clock& clock, const InterfaceAddressSource& interfaces)
    : config_(config),
      clock_(clock),
      interfaces_(interfaces),
      ring_(std::make_unique<PacketRing>()),
      encryptor_(&config, clock),
      scheduler_(config, *ring_, schedulerHost_) {
  resetStatistics();
  int priority = config_.instanceSettings.servicePriority.load();
  std::uint64_t affinity = config_.affinityMask;
  sendThread_ = platform::startThread("Send scheduler", priority, affinity, [this] { sendLoop(); });
  destinationThread_ = platform::startThread("Destinations", priority, affinity, [this] { destinationLoop(); });
}

Sender::~Sender() {
  running_.exchange(false);
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stopping_ = true;
  }
  stopCondition_.notify_all();
  packetSemaphore_.interrupt();
  commandSemaphore_.interrupt();
  if (sendThread_.joinable()) sendThread_.join();
  if (destinationThread_.joinable()) destinationThread_.join();
  std::lock_guard<std::mutex> lock(destinationMutex_);
  destinations_.clear();
}

void Sender::enqueuePacket(const unsigned char* data, unsigned int length, TRP::Priority priority) {
  if (priority == TRP::Priority::Data) dataPacketsOffered_.fetch_add(1);
  std::int64_t now = clock_.steadyNanos();
  if (!ring_->push(data, length, priority, now)) {
    ringFullDrops_.fetch_add(1, std::memory_order_relaxed);
    if (ringFullGate_.open(now)) {
      config_.logger().log(AsyncLog::kLevelCritical, kRingFullText, length);
      if (ringFullGate_.held() > 0) {
        config_.logger().log(AsyncLog::kLevelCritical,
                             "{} more packets dropped with the buffer full since the last report",
                             ringFullGate_.held());
      }
    }
    return;
  }
  packetsQueued_.fetch_add(1);
  packetSemaphore_.release(1);
}

std::uint32_t Sender::sendNextPacket() {
  if (ring_->count() == 0) return 0;
  std::uint32_t length = ring_->pop(sendBuffer_);
  sendToDestinations(sendBuffer_, length);
  packetsTaken_.fetch_add(1);
  return length;
}

void Sender::sendToDestinations(unsigned char* data, unsigned int length) {
  int n = encryptor_.protect(data, static_cast<int>(length));
  if (n <= 0) return;  // protection on without a key: nothing leaves
  std::lock_guard<std::mutex> lock(destinationMutex_);
  for (DestinationEntry& entry : destinations_) entry.destination->send(data, n);
  std::int64_t now = clock_.steadyNanos();
  std::int64_t elapsedMs = (now - statistics_.lastSendNanos) / 1'000'000;
  statistics_.lastSendNanos = now;
  if (elapsedMs > kStatisticsGapMs) {
    resetStatisticsLocked(now);
  } else {
    statistics_.bytesSent += static_cast<std::uint64_t>(n) + kUdpOverheadBytes;
  }
}

void Sender::resetStatistics() {
  std::lock_guard<std::mutex> lock(destinationMutex_);
  resetStatisticsLocked(clock_.steadyNanos());
}

void Sender::resetStatisticsLocked(std::int64_t now) {
  statistics_.bytesSent = 0;
  statistics_.startNanos = now;
  statistics_.lastSendNanos = now;
}

SenderStatistics Sender::statistics() const {
  std::lock_guard<std::mutex> lock(destinationMutex_);
  return statistics_;
}

DeliveryTotals Sender::deliveries() const {
  std::lock_guard<std::mutex> lock(destinationMutex_);
  DeliveryTotals totals;
  for (const DestinationEntry& entry : destinations_) {
    totals.packets += entry.destination->packetsSent();
    totals.bytes += entry.destination->bytesSent();
    totals.failures += entry.destination->sendFailures();
  }
  return totals;
}

void Sender::holdSending(bool hold) {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    held_.store(hold);
  }
  stopCondition_.notify_all();
}

int Sender::destinationCount() const {
  std::lock_guard<std::mutex> lock(destinationMutex_);
  int n = 0;
  for (auto it = destinations_.begin(); it != destinations_.end(); ++it) ++n;
  return n;
}

void Sender::SchedulerHost::sleepMillis(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Sender::sendLoop() {
  scheduler_.start();
  std::uint64_t droppedSeen = 0;
  while (running_.load()) {
    packetSemaphore_.wait(1);
    if (held_.load()) {
      std::unique_lock<std::mutex> lock(stopMutex_);
      stopCondition_.wait(lock, [this] { return stopping_ || !held_.load(); });
    }
    if (!running_.load()) break;
    scheduler_.pass();
    std::uint64_t dropped = scheduler_.droppedTotal();
    if (dropped != droppedSeen) {
      rateLimiterDrops_.fetch_add(dropped - droppedSeen, std::memory_order_relaxed);
      droppedSeen = dropped;
    }
  }
}

int Sender::addDestination(const std::string& host, std::int32_t port, const std::string& interfaceName,
                           bool qos) {
  DestinationCommand command;
  command.host = host;
  command.port = port;
  command.interfaceName = interfaceName;
  command.qos = qos ? 1 : 0;
  command.destinationId = takeDestinationId();
  queueDestinationCommand(command);
  return command.destinationId;
}

void Sender::removeDestination(int destinationId) {
  DestinationCommand command;
  command.destinationId = destinationId;
  command.remove = 1;
  queueDestinationCommand(command);
}

void Sender::queueDestinationCommand(const DestinationCommand& command) {
  bool inRing = commands_.put(command);
  {
    std::lock_guard<std::mutex> lock(commandOverflowMutex_);
    if (!inRing && !commandOverflowReported_) {
      config_.logger().log(AsyncLog::kLevelWarning,
                           "Destination buffer full, further destination changes wait for the manager");
    }
    commandOverflowReported_ = !inRing;
  }
  commandSemaphore_.release(1);
}

bool Sender::destinationCommandsIdle() const { return commands_.queued() == 0 && commandsInProgress_.load() == 0; }

void Sender::destinationLoop() {
  while (running_.load()) {
    commandsInProgress_.store(0);
    if (unresolved_.empty()) {
      commandSemaphore_.wait(1);
    } else {
      const double left = static_cast<double>(nextResolveNanos_ - platform::steadyNanos()) / platform::kNanosPerSecond;
      if (!commandSemaphore_.waitFor(1, left)) {
        if (running_.load()) retryUnresolved();
        continue;
      }
    }
    if (!running_.load()) break;
    commandsInProgress_.store(1);
    DestinationCommand command;
    switch (commands_.take(command)) {
      case DestinationCommandQueue::Next::kNothing:
        break;
      case DestinationCommandQueue::Next::kRemove:
        eraseDestination(command.destinationId);
        break;
      case DestinationCommandQueue::Next::kAdd:
        if (addDestinationNow(command)) {
          // Spaces the adds out; a stop ends the pause at once.
          std::unique_lock<std::mutex> lock(stopMutex_);
          stopCondition_.wait_for(lock, std::chrono::milliseconds(pauseAfterAddMs_.load()),
                                  [this] { return stopping_; });
        }
        break;
    }
  }
  commandsInProgress_.store(0);
}

bool Sender::openDestination(const DestinationCommand& command, std::string& reason) {
  auto destination =
      std::make_shared<UdpDestination>(&config_, command.destinationId, command.row, interfaces_, clock_);
  if (!destination->open(command.host, command.port, command.interfaceName, command.qos != 0)) {
    reason = destination->resolveError();
    return false;
  }
  std::lock_guard<std::mutex> lock(destinationMutex_);
  destinations_.push_front({command.destinationId, std::move(destination)});
  return true;
}

void Sender::reportUnresolved(UnresolvedEntry& entry, const std::string& reason) {
  const DestinationCommand& c = entry.command;
  entry.report->occurred(BoardLevel::kError, AsyncLog::kLevelError, kResolveFailedText,
                         UdpDestination::describe(c.row, c.host, c.port), reason);
}

bool Sender::addDestinationNow(const DestinationCommand& command) {
  // No interface name: the system's route picks it (the row's "Automatic").
  config_.logger().log(AsyncLog::kLevelInfo, "Adding {}:{} to destinations list with interface {}", command.host,
                       command.port, command.interfaceName.empty() ? "Automatic" : command.interfaceName.c_str());
  std::string reason;
  if (openDestination(command, reason)) return true;
  const int key = board_key::destination(board_key::kDestinationResolve, command.row, command.destinationId);
  UnresolvedEntry entry{command, std::make_unique<RepeatingReport>(&config_, key, clock_)};
  reportUnresolved(entry, reason);
  if (unresolved_.empty()) {
    nextResolveNanos_ = platform::steadyNanos() +
                        static_cast<std::int64_t>(resolveRetrySeconds_.load() * platform::kNanosPerSecond);
  }
  unresolved_.push_back(std::move(entry));
  unresolvedCount_.store(static_cast<int>(unresolved_.size()));
  return false;
}

void Sender::retryUnresolved() {
  if (platform::steadyNanos() < nextResolveNanos_) return;
  commandsInProgress_.store(1);
  for (auto it = unresolved_.begin(); it != unresolved_.end() && running_.load();) {
    std::string reason;
    if (!openDestination(it->command, reason)) {
      reportUnresolved(*it, reason);
      ++it;
      continue;
    }
    const DestinationCommand& c = it->command;
    it->report->endedOffBoard(AsyncLog::kLevelInfo, kResolvedText, UdpDestination::describe(c.row, c.host, c.port));
    it = unresolved_.erase(it);
  }
  unresolvedCount_.store(static_cast<int>(unresolved_.size()));
  nextResolveNanos_ =
      platform::steadyNanos() + static_cast<std::int64_t>(resolveRetrySeconds_.load() * platform::kNanosPerSecond);
}

void Sender::eraseDestination(int destinationId) {
  std::shared_ptr<UdpDestination> removed;
  {
    std::lock_guard<std::mutex> lock(destinationMutex_);
    auto before = destinations_.before_begin();
    for (auto it = destinations_.begin(); it != destinations_.end(); before = it, ++it) {
      if (it->destinationId == destinationId) {
        removed = std::move(it->destination);
        destinations_.erase_after(before);
        break;
      }
    }
  }
  // The socket closes here, outside the lock.
  if (removed) return;
  for (auto it = unresolved_.begin(); it != unresolved_.end(); ++it) {
    if (it->command.destinationId != destinationId) continue;
    it->report->withdrawn();
    unresolved_.erase(it);
    unresolvedCount_.store(static_cast<int>(unresolved_.size()));
    return;
  }
  // One that was never set up (a removal that crossed its add): nothing to do.
  config_.logger().log(AsyncLog::kLevelDebug, "Destination {} to remove is not on the list", destinationId);
}

}  // namespace Networking
