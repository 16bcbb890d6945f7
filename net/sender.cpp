#include "net/sender.h"

#include <algorithm>
#include <chrono>

#include "foundation/board_keys.h"
#include "foundation/instance_config.h"
#include "net/udp_destination.h"
#include "platform/thread.h"

namespace Networking {

Sender::Sender(KovalinkInstanceConfig& config, const platform::Clock& clock, const InterfaceAddressSource& interfaces,
               const NameResolver& resolver)
    : config_(config),
      clock_(clock),
      interfaces_(interfaces),
      resolver_(resolver),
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
  groups_.clear();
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
  std::uint64_t calls = 0;
  for (const std::unique_ptr<SendGroup>& group : groups_) calls += group->send(data, n);
  sendCalls_.fetch_add(calls, std::memory_order_relaxed);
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

int Sender::addDestination(const std::string& host, std::int32_t port, const std::string& interfaceName, bool qos) {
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
    settleLookups();
    startDueLookups();
    // A look-up that comes back wakes the manager like a command.
    const std::int64_t untilLookup = nanosUntilNextLookup();
    if (untilLookup < 0) {
      commandSemaphore_.wait(1);
    } else if (!commandSemaphore_.waitFor(1, static_cast<double>(untilLookup) / platform::kNanosPerSecond)) {
      continue;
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
        if (addDestinationNow(command)) pauseAfterAdd();
        break;
    }
  }
  commandsInProgress_.store(0);
  // Look-ups still out are left here without waiting: a name server that
  // does not answer holds up no stop.
  unresolved_.clear();
  abandonedLookups_.clear();
}

void Sender::pauseAfterAdd() {
  // Spaces the adds out; a stop ends the pause at once.
  std::unique_lock<std::mutex> lock(stopMutex_);
  stopCondition_.wait_for(lock, std::chrono::milliseconds(pauseAfterAddMs_.load()), [this] { return stopping_; });
}

void Sender::openDestination(const DestinationCommand& command, AddressList addresses) {
  auto destination =
      std::make_shared<UdpDestination>(&config_, command.destinationId, command.row, interfaces_, clock_);
  destination->open(std::move(addresses), command.host, command.port, command.interfaceName, command.qos != 0);
  auto group = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g->takes(*destination); });
  std::lock_guard<std::mutex> lock(destinationMutex_);
  destinations_.push_front({command.destinationId, destination});
  if (group != groups_.end()) {
    (*group)->add(std::move(destination));
  } else {
    groups_.push_back(std::make_unique<SendGroup>(std::move(destination)));
  }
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
  // An address written out asks no name server: it opens here and now.
  std::string reason;
  if (AddressList addresses = lookUpUdpAddresses(resolver_, command.host, command.port, true, reason)) {
    openDestination(command, std::move(addresses));
    return true;
  }
  const int key = board_key::destination(board_key::kDestinationResolve, command.row, command.destinationId);
  UnresolvedEntry entry;
  entry.command = command;
  entry.report = std::make_unique<RepeatingReport>(&config_, key, clock_);
  entry.nextTryNanos = clock_.steadyNanos();
  unresolved_.push_back(std::move(entry));
  unresolvedCount_.store(static_cast<int>(unresolved_.size()));
  return false;
}

void Sender::settleLookups() {
  abandonedLookups_.erase(std::remove_if(abandonedLookups_.begin(), abandonedLookups_.end(),
                                         [](const std::unique_ptr<HostLookup>& l) { return l->finished(); }),
                          abandonedLookups_.end());
  for (auto it = unresolved_.begin(); it != unresolved_.end() && running_.load();) {
    if (!it->lookup || !it->lookup->finished()) {
      ++it;
      continue;
    }
    std::string reason;
    AddressList addresses = it->lookup->take(reason);
    it->lookup.reset();
    if (!addresses) {
      reportUnresolved(*it, reason);
      it->firstTry = false;
      it->nextTryNanos =
          clock_.steadyNanos() + static_cast<std::int64_t>(resolveRetrySeconds_.load() * platform::kNanosPerSecond);
      ++it;
      continue;
    }
    const DestinationCommand& c = it->command;
    openDestination(c, std::move(addresses));
    it->report->endedOffBoard(AsyncLog::kLevelInfo, kResolvedText, UdpDestination::describe(c.row, c.host, c.port));
    const bool added = it->firstTry;
    it = unresolved_.erase(it);
    unresolvedCount_.store(static_cast<int>(unresolved_.size()));
    if (added) pauseAfterAdd();
  }
}

void Sender::startDueLookups() {
  int out = static_cast<int>(abandonedLookups_.size());
  for (const UnresolvedEntry& entry : unresolved_) out += entry.lookup ? 1 : 0;
  const std::int64_t now = clock_.steadyNanos();
  for (UnresolvedEntry& entry : unresolved_) {
    if (out >= kMaxLookupsAtOnce) return;
    if (entry.lookup || entry.nextTryNanos > now) continue;
    entry.lookup = std::make_unique<HostLookup>(resolver_, entry.command.host, entry.command.port,
                                                [this] { commandSemaphore_.release(1); });
    ++out;
  }
}

std::int64_t Sender::nanosUntilNextLookup() const {
  int out = static_cast<int>(abandonedLookups_.size());
  std::int64_t next = -1;
  for (const UnresolvedEntry& entry : unresolved_) {
    if (entry.lookup) {
      ++out;
    } else if (next < 0 || entry.nextTryNanos < next) {
      next = entry.nextTryNanos;
    }
  }
  if (next < 0 || out >= kMaxLookupsAtOnce) return -1;
  return std::max<std::int64_t>(0, next - clock_.steadyNanos());
}

void Sender::eraseDestination(int destinationId) {
  std::shared_ptr<UdpDestination> removed;
  std::unique_ptr<SendGroup> emptied;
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
    for (auto it = groups_.begin(); removed && it != groups_.end(); ++it) {
      if (!(*it)->remove(removed.get())) continue;
      if ((*it)->empty()) {
        emptied = std::move(*it);
        groups_.erase(it);
      }
      break;
    }
  }
  // The socket closes here, outside the lock (when no other destination sends from it).
  if (removed) return;
  for (auto it = unresolved_.begin(); it != unresolved_.end(); ++it) {
    if (it->command.destinationId != destinationId) continue;
    it->report->withdrawn();
    // A try still out is not waited for: it is let go once it comes back.
    if (it->lookup) abandonedLookups_.push_back(std::move(it->lookup));
    unresolved_.erase(it);
    unresolvedCount_.store(static_cast<int>(unresolved_.size()));
    return;
  }
  // One that was never set up (a removal that crossed its add): nothing to do.
  config_.logger().log(AsyncLog::kLevelDebug, "Destination {} to remove is not on the list", destinationId);
}

}  // namespace Networking
