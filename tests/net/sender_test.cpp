#include "net/sender.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/board_keys.h"
#include "net/host_lookup.h"
#include "net/udp_destination.h"
#include "tests/net/net_test_support.h"
#include "tests/support/prompt_ending.h"

namespace {

using Networking::Sender;
using Bytes = std::vector<unsigned char>;

constexpr const char* kKeyText = "000102030405060708090a0b0c0d0e0f";
// How long a test waits for an event before it calls it lost: a hang guard.
constexpr int kGuardMs = 60000 * testsupport::kSlowdown;

template <class Pred>
bool waitFor(Pred pred, int timeoutMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A packet whose bytes tell its number and length apart from any other.
Bytes numberedPacket(unsigned number, unsigned length) {
  Bytes p(length);
  for (unsigned i = 0; i < length; ++i) p[i] = static_cast<unsigned char>((number * 131u + i * 7u) ^ (i >> 8));
  if (length >= 2) {
    p[0] = static_cast<unsigned char>(number);
    p[1] = static_cast<unsigned char>(number >> 8);
  }
  return p;
}

class StepClock final : public platform::Clock {
 public:
  std::int64_t steadyNanos() const override { return nanos.load(); }
  std::int64_t wallTicks() const override { return platform::wallTicks(); }
  std::atomic<std::int64_t> nanos{1'000'000'000};
};

// The name resolver of these tests. Names under ".invalid" are never found:
// each answer takes the delay (none unless set), or comes when the test has
// them all answered. Names under ".kovalink-test" are loopback, found at
// once; under ".second-address.kovalink-test" with a first address that
// takes no packet (port 0) before it. The rest goes to the system's resolver. Counts the look-ups of each
// host (not the address-only ones). A sender does not wait for look-ups still
// out when it ends: the resolver answers them all when it goes, and waits
// until they have come back, before it is gone.
class TestResolver final : public Networking::NameResolver {
 public:
  ~TestResolver() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    answerAll();
    EXPECT_TRUE(waitFor([] { return Networking::HostLookup::leftOut() == 0; }, kGuardMs));
  }
  int lookUp(const char* host, const char* service, const addrinfo& hints, addrinfo** found) const override {
    const std::string name = host ? host : "";
    const bool addressOnly = (hints.ai_flags & AI_NUMERICHOST) != 0;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!addressOnly) ++asked_[name];
    if (!addressOnly && endsWith(name, ".second-address.kovalink-test")) {
      lock.unlock();
      // Two answers chained: freeaddrinfo frees a list node by node.
      addrinfo* second = nullptr;
      if (int e = getaddrinfo("127.0.0.1", service, &hints, &second); e != 0) return e;
      if (int e = getaddrinfo("127.0.0.1", "0", &hints, found); e != 0) {
        freeaddrinfo(second);
        return e;
      }
      addrinfo* last = *found;
      while (last->ai_next) last = last->ai_next;
      last->ai_next = second;
      return 0;
    }
    if (!addressOnly && endsWith(name, ".kovalink-test")) {
      lock.unlock();
      return getaddrinfo("127.0.0.1", service, &hints, found);
    }
    if (addressOnly || !endsWith(name, ".invalid")) {
      lock.unlock();
      return getaddrinfo(host, service, &hints, found);
    }
    ++out_;
    changed_.notify_all();
    const int round = round_;
    changed_.wait_for(lock, delay_, [&] { return round_ != round || closing_; });
    --out_;
    ++answered_;
    changed_.notify_all();
    return EAI_NONAME;
  }
  void setDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
  }
  // Every name waiting for its answer gets it now.
  void answerAll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++round_;
    }
    changed_.notify_all();
  }
  int asked(const std::string& host) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = asked_.find(host);
    return it == asked_.end() ? 0 : it->second;
  }
  int out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  int answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  static bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
  }
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::map<std::string, int> asked_;
  mutable int out_ = 0;
  mutable int answered_ = 0;
  int round_ = 0;
  bool closing_ = false;
  std::chrono::milliseconds delay_{0};
};

struct SenderFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;
  TestResolver resolver;
  std::unique_ptr<Sender> sender;

  void SetUp() override {
    sender = std::make_unique<Sender>(config, platform::SystemClock::instance(),
                                      SystemInterfaceAddressSource::instance(), resolver);
    sender->setPauseAfterAddMs(0);
  }
  void TearDown() override { sender.reset(); }

  int addAndWait(const std::string& host, std::int32_t port, const std::string& iface = "") {
    int before = sender->destinationCount();
    int id = sender->addDestination(host, port, iface);
    EXPECT_TRUE(waitFor([&] { return sender->destinationCount() == before + 1; }));
    return id;
  }
  void send(const Bytes& p, TRP::Priority c = TRP::Priority::Data) {
    sender->enqueuePacket(p.data(), static_cast<unsigned>(p.size()), c);
  }
};

}  // namespace

TEST_F(SenderFixture, ThousandPacketsArriveInOrderAndByteIdentical) {
  for (bool ipv6 : {false, true}) {
    nettest::LoopbackReceiver receiver(ipv6);
    int id = addAndWait(receiver.host(), receiver.port());
    unsigned number = 0;
    for (int batch = 0; batch < 20; ++batch) {
      std::vector<Bytes> sent;
      for (int i = 0; i < 50; ++i, ++number) {
        sent.push_back(numberedPacket(number, 1 + (number * 397u) % 4096u));
        send(sent.back());
      }
      for (const Bytes& expected : sent) {
        Bytes got = receiver.receive(2000);
        ASSERT_EQ(got, expected) << (ipv6 ? "::1" : "127.0.0.1") << " packet " << (&expected - sent.data());
      }
    }
    sender->removeDestination(id);
    ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 0; }));
  }
}

TEST_F(SenderFixture, EveryDestinationGetsEveryPacketAndRemovalStopsDelivery) {
  nettest::LoopbackReceiver a, b;
  nettest::LoopbackReceiver c(true);
  int idA = addAndWait(a.host(), a.port());
  addAndWait(b.host(), b.port());
  addAndWait(c.host(), c.port());
  for (unsigned n = 0; n < 10; ++n) send(numberedPacket(n, 100));
  for (auto* r : {&a, &b, &c}) EXPECT_EQ(r->receiveN(10).size(), 10u);

  sender->removeDestination(idA);
  ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 2; }));
  for (unsigned n = 0; n < 10; ++n) send(numberedPacket(n, 100));
  EXPECT_EQ(b.receiveN(10).size(), 10u);
  EXPECT_EQ(c.receiveN(10).size(), 10u);
  EXPECT_TRUE(a.drain(100).empty());

  // Removing it again changes nothing and is no error: a debug line says so.
  sender->removeDestination(idA);
  EXPECT_TRUE(
      waitFor([&] { return watched.logHas("Destination " + std::to_string(idA) + " to remove is not on the list"); }));
  EXPECT_EQ(watched.logCount("rror"), 0);
  EXPECT_EQ(sender->destinationCount(), 2);
}

TEST_F(SenderFixture, AddAndRemoveQueuedTogetherCreateNothing) {
  nettest::LoopbackReceiver a;
  sender->setPauseAfterAddMs(300);  // holds the manager while both commands are queued
  addAndWait(a.host(), a.port());
  int id = sender->addDestination("127.0.0.1", 9, "");
  sender->removeDestination(id);
  ASSERT_TRUE(waitFor([&] { return sender->destinationCommandsIdle(); }));
  EXPECT_EQ(sender->destinationCount(), 1);
  EXPECT_EQ(watched.logCount("Adding "), 1);
  EXPECT_FALSE(watched.logHas("Attempted to erase"));
}

TEST_F(SenderFixture, ManyChangesAtOnceAreAllCarriedOut) {
  // Far more commands than the ring holds, all queued before the manager gets to them.
  sender->setPauseAfterAddMs(0);
  std::vector<int> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(sender->addDestination("127.0.0.1", 20000 + i, ""));
  for (int i = 0; i < 100; i += 2) sender->removeDestination(ids[static_cast<std::size_t>(i)]);
  ASSERT_TRUE(waitFor([&] { return sender->destinationCommandsIdle(); }, 20000));
  EXPECT_EQ(sender->destinationCount(), 50);
}

TEST_F(SenderFixture, InterfaceBindingToLoopbackAndToAMissingInterface) {
  nettest::LoopbackReceiver v4, v6(true), missing;
  addAndWait(v4.host(), v4.port(), "lo");
  addAndWait(v6.host(), v6.port(), "lo");
  addAndWait(missing.host(), missing.port(), "nosuch0");
  for (unsigned n = 0; n < 5; ++n) send(numberedPacket(n, 64));
  EXPECT_EQ(v4.receiveN(5).size(), 5u);
  EXPECT_EQ(v6.receiveN(5).size(), 5u);
  EXPECT_TRUE(missing.drain(100).empty()) << "an unbound destination must not use the default route";
  EXPECT_TRUE(watched.logHas("UDP destination now bound to lo / 127.0.0.1"));
  EXPECT_TRUE(watched.logHas("UDP destination now bound to lo / ::1"));
  EXPECT_EQ(watched.boardCount("Failed to bind to interface nosuch0, interface not found"), 1);
  EXPECT_EQ(watched.logCount("Discarding packets to send, socket is not open"), 1);
}

TEST_F(SenderFixture, AFailingDestinationDoesNotStopTheOthers) {
  nettest::LoopbackReceiver good;
  addAndWait("127.0.0.1", 0, "");  // every send fails
  addAndWait(good.host(), good.port());
  sender->addDestination("127.0.0.1", -1, "");  // a port the resolver refuses: does not resolve
  nettest::LoopbackReceiver later;
  addAndWait(later.host(), later.port());
  // The look-up is off the manager's thread: its answer comes when it comes.
  EXPECT_TRUE(waitFor([&] { return watched.boardCount("Failed getting address info: ") == 1; }));
  EXPECT_EQ(sender->destinationCount(), 3);
  for (unsigned n = 0; n < 30; ++n) send(numberedPacket(n, 200));
  EXPECT_EQ(good.receiveN(30).size(), 30u);
  EXPECT_EQ(later.receiveN(30).size(), 30u);
  // Thirty failures, one report.
  EXPECT_EQ(watched.boardCount("Error sending data to socket! "), 1);
  EXPECT_EQ(watched.logCount("Error sending data to socket! "), 1);
}

// The descriptors this process has open.
int openDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A hundred destinations of five kinds (IPv4 and IPv6, bound to an interface
// or not, with the voice traffic class or without): each gets every packet,
// byte for byte and in order, with its kind's traffic class, and each packet
// leaves through one system call for each kind. Those of a kind send from one
// socket (one source port); once all are removed, every socket is closed.
TEST_F(SenderFixture, AHundredDestinationsGetEachPacketFromOneCallPerKind) {
  struct Kind {
    bool ipv6;
    const char* interfaceName;
    bool qos;
    int count;
  };
  const Kind kinds[] = {{false, "", true, 40}, {true, "", true, 25}, {false, "lo", true, 15}, {true, "lo", true, 10},
                        {false, "", false, 10}};
  constexpr std::size_t kKinds = std::size(kinds);
  std::vector<std::unique_ptr<nettest::LoopbackReceiver>> receivers;
  std::vector<std::size_t> kindOf;
  for (std::size_t k = 0; k < kKinds; ++k) {
    for (int i = 0; i < kinds[k].count; ++i) {
      receivers.push_back(std::make_unique<nettest::LoopbackReceiver>(kinds[k].ipv6));
      receivers.back()->receiveTrafficClass();
      kindOf.push_back(k);
    }
  }
  const int descriptorsBefore = openDescriptors();
  std::vector<int> ids;
  for (std::size_t r = 0; r < receivers.size(); ++r) {
    const Kind& kind = kinds[kindOf[r]];
    ids.push_back(sender->addDestination(receivers[r]->host(), receivers[r]->port(), kind.interfaceName, kind.qos));
  }
  ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 100 && sender->destinationCommandsIdle(); }, kGuardMs));

  constexpr unsigned kBatches = 3;
  constexpr unsigned kBatchPackets = 20;
  std::vector<std::set<int>> sourcePorts(kKinds);
  unsigned number = 0;
  for (unsigned batch = 0; batch < kBatches; ++batch) {
    std::vector<Bytes> sent;
    for (unsigned i = 0; i < kBatchPackets; ++i, ++number) {
      sent.push_back(numberedPacket(number, 1 + (number * 397u) % 1400u));
      send(sent.back());
    }
    for (std::size_t r = 0; r < receivers.size(); ++r) {
      const Kind& kind = kinds[kindOf[r]];
      for (const Bytes& expected : sent) {
        nettest::LoopbackReceiver::Datagram got = receivers[r]->receiveDatagram(kGuardMs);
        ASSERT_EQ(got.bytes, expected) << "destination " << r << ", packet " << (&expected - sent.data());
        ASSERT_EQ(got.trafficClass, kind.qos ? UdpDestination::kVoiceTrafficClass : 0) << "destination " << r;
        sourcePorts[kindOf[r]].insert(got.sourcePort);
      }
    }
  }
  EXPECT_EQ(sender->sendCalls(), kBatches * kBatchPackets * kKinds);
  std::set<int> allPorts;
  for (std::size_t k = 0; k < kKinds; ++k) {
    EXPECT_EQ(sourcePorts[k].size(), 1u) << "kind " << k << " sends from more than one socket";
    allPorts.insert(sourcePorts[k].begin(), sourcePorts[k].end());
  }
  EXPECT_EQ(allPorts.size(), kKinds) << "two kinds send from one socket";
  for (auto& r : receivers) EXPECT_TRUE(r->drain(50).empty()) << "a packet came twice";
  EXPECT_EQ(watched.logCount("rror"), 0);

  for (int id : ids) sender->removeDestination(id);
  ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 0 && sender->destinationCommandsIdle(); }, kGuardMs));
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// Destinations that fail among others of their kind (port 0, which the
// system refuses at once): the first, one in the middle and the last of the
// group. Each is told on its own, naming its row, once; every other
// destination of the group gets every packet.
TEST_F(SenderFixture, DestinationsFailingInTheirGroupAreToldAloneAndTheRestGetEveryPacket) {
  constexpr int kRows = 10;
  const std::set<int> failing = {0, 4, 9};
  std::vector<std::unique_ptr<nettest::LoopbackReceiver>> receivers(kRows);
  std::vector<int> ids(kRows);
  for (int row = 0; row < kRows; ++row) {
    Networking::DestinationCommand add;
    add.host = "127.0.0.1";
    if (failing.count(row) == 0) {
      receivers[row] = std::make_unique<nettest::LoopbackReceiver>();
      add.port = receivers[row]->port();
    } else {
      add.port = 0;
    }
    add.row = row;
    add.destinationId = ids[row] = sender->takeDestinationId();
    sender->queueDestinationCommand(add);
  }
  ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == kRows && sender->destinationCommandsIdle(); }));
  constexpr unsigned kPackets = 30;
  std::vector<Bytes> sent;
  for (unsigned n = 0; n < kPackets; ++n) {
    sent.push_back(numberedPacket(n, 50 + n));
    send(sent.back());
  }
  for (int row = 0; row < kRows; ++row) {
    if (receivers[row]) {
      EXPECT_EQ(receivers[row]->receiveN(kPackets), sent) << "row " << row;
    }
  }
  ASSERT_TRUE(waitFor([&] { return sender->packetsFinished() == kPackets; }));
  const Networking::DeliveryTotals totals = sender->deliveries();
  EXPECT_EQ(totals.packets, kPackets * (kRows - failing.size()));
  EXPECT_EQ(totals.failures, kPackets * failing.size());

  // One entry for each failing row, under its own key, naming it; one log line each.
  std::map<int, std::string> told;
  for (const nettest::BoardCapture::Entry& e : watched.board.entries()) told[e.key] = e.text;
  EXPECT_EQ(told.size(), failing.size());
  for (int row : failing) {
    const int key = board_key::destination(board_key::kDestinationSend, row, ids[row]);
    const std::string text = "destination " + std::to_string(row + 1) +
                             " (127.0.0.1:0): Error sending data to socket! " + std::strerror(EINVAL) + " (" +
                             std::to_string(EINVAL) + ")";
    ASSERT_EQ(told.count(key), 1u) << "row " << row << " not told";
    EXPECT_NE(told[key].find(text), std::string::npos) << told[key];
    EXPECT_EQ(watched.logCount(text), 1) << text;
  }
  EXPECT_EQ(watched.logCount("Error sending data to socket! "), static_cast<int>(failing.size()));
}

// A host whose first address takes no packet: each packet goes on to its
// second address, also when it shares its group's call; nothing is told.
TEST_F(SenderFixture, AFirstAddressThatFailsInAGroupGoesOnToTheNextAddress) {
  nettest::LoopbackReceiver plain, second;
  addAndWait(plain.host(), plain.port());
  sender->addDestination("host.second-address.kovalink-test", second.port(), "");
  ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 2 && sender->destinationCommandsIdle(); }));
  std::vector<Bytes> sent;
  for (unsigned n = 0; n < 20; ++n) {
    sent.push_back(numberedPacket(n, 300));
    send(sent.back());
  }
  EXPECT_EQ(second.receiveN(20), sent);
  EXPECT_EQ(plain.receiveN(20), sent);
  ASSERT_TRUE(waitFor([&] { return sender->packetsFinished() == 20; }));
  EXPECT_EQ(sender->deliveries().failures, 0u);
  EXPECT_EQ(sender->deliveries().packets, 40u);
  EXPECT_EQ(watched.logCount("Error sending data"), 0);
}

// A destination whose host does not resolve is one condition of its row: one
// board entry and one log line naming the row and host, tried again (counted,
// not told each time), and gone from the board when the row's destination is
// removed. Sending to the others goes on meanwhile.
TEST_F(SenderFixture, AnUnresolvedDestinationIsTriedAgainAsOneEntryOfItsRowUntilRemoved) {
  sender->setResolveRetrySeconds(0.02);
  nettest::LoopbackReceiver good;
  addAndWait(good.host(), good.port());
  Networking::DestinationCommand add;
  add.host = "127.0.0.1";
  add.port = -1;  // a port the resolver refuses: does not resolve, asks no name server
  add.row = 4;
  add.destinationId = sender->takeDestinationId();
  sender->queueDestinationCommand(add);
  ASSERT_TRUE(waitFor([&] { return sender->unresolvedCount() == 1; }));
  const std::string text = "destination 5 (127.0.0.1:-1): Failed getting address info: ";
  ASSERT_TRUE(waitFor([&] { return watched.logHas(text); }));
  std::vector<nettest::BoardCapture::Entry> entries = watched.board.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, board_key::destination(board_key::kDestinationResolve, 4, add.destinationId));
  EXPECT_NE(entries[0].text.find(text), std::string::npos) << entries[0].text;
  // Tried again and again: counted, not told.
  const int postsBefore = watched.board.posts();
  ASSERT_TRUE(waitFor([&] { return resolver.asked("127.0.0.1") >= 3; }, kGuardMs)) << "not tried again";
  EXPECT_EQ(watched.logCount(text), 1);
  EXPECT_EQ(watched.board.posts(), postsBefore);
  send(numberedPacket(1, 100));
  EXPECT_EQ(good.receiveN(1).size(), 1u);

  sender->removeDestination(add.destinationId);
  ASSERT_TRUE(waitFor([&] { return sender->unresolvedCount() == 0; }));
  EXPECT_TRUE(watched.board.entries().empty());
  // What was held back is told on the log; nothing was an error of removal.
  EXPECT_EQ(watched.logCount(text), 2);
  EXPECT_EQ(watched.logCount("to remove is not on the list"), 0);
  EXPECT_EQ(sender->destinationCount(), 1);
}

// Ten rows whose names take 5 s each to fail, as with a name server that does
// not answer: adding and removing another row, by address or by a name that
// resolves, takes effect while all ten look-ups are out, at their first tries
// and at their next; the ten are removed while theirs are out too. Judged by
// the order (none of the ten had its answer yet); the times are printed.
TEST_F(SenderFixture, TenNamesThatTakeFiveSecondsEachHoldUpNoAddOrRemove) {
  using Clock = std::chrono::steady_clock;
  const auto msSince = [](Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  const std::chrono::milliseconds delay(5000LL * testsupport::kSlowdown * testsupport::machineLoadFactor());
  resolver.setDelay(delay);
  sender->setResolveRetrySeconds(0.05);
  std::vector<int> slowRows;
  for (int row = 0; row < 10; ++row) {
    Networking::DestinationCommand add;
    add.host = "row" + std::to_string(row + 1) + ".kovalink-test.invalid";
    add.port = 8854;
    add.row = row;
    add.destinationId = sender->takeDestinationId();
    sender->queueDestinationCommand(add);
    slowRows.push_back(add.destinationId);
  }
  ASSERT_TRUE(waitFor([&] { return resolver.out() == 10; }, kGuardMs)) << "the ten look-ups are not out at once";

  nettest::LoopbackReceiver receiver;
  unsigned packet = 0;
  const auto addAndRemove = [&](const std::string& host, const char* when) {
    SCOPED_TRACE(host + ", " + when);
    const int answered = resolver.answered();
    const Clock::time_point added = Clock::now();
    const int id = sender->addDestination(host, receiver.port(), "");
    ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 1; }, kGuardMs));
    const double addMs = msSince(added);
    send(numberedPacket(++packet, 100));
    EXPECT_EQ(receiver.receiveN(1).size(), 1u);
    const Clock::time_point removed = Clock::now();
    sender->removeDestination(id);
    ASSERT_TRUE(waitFor([&] { return sender->destinationCount() == 0; }, kGuardMs));
    const double removeMs = msSince(removed);
    EXPECT_EQ(resolver.answered(), answered) << "a look-up of the ten came back first";
    EXPECT_EQ(resolver.out(), 10);
    std::printf(
        "ten look-ups of 5 s out (%lld ms with this build's and load's factor; %s): %s added in %.1f ms, "
        "removed in %.1f ms\n",
        static_cast<long long>(delay.count()), when, host.c_str(), addMs, removeMs);
  };
  addAndRemove("127.0.0.1", "first tries");
  addAndRemove("loopback.kovalink-test", "first tries");

  // The ten come back not found: each told once; their next tries go out.
  resolver.answerAll();
  const std::string failed = ".kovalink-test.invalid:8854): Failed getting address info: ";
  ASSERT_TRUE(waitFor([&] { return watched.boardCount(failed) == 10 && resolver.out() == 10; }, kGuardMs));
  addAndRemove("127.0.0.1", "next tries");
  addAndRemove("loopback.kovalink-test", "next tries");
  EXPECT_EQ(watched.logCount(failed), 10);

  const int answered = resolver.answered();
  const Clock::time_point removed = Clock::now();
  for (int id : slowRows) sender->removeDestination(id);
  ASSERT_TRUE(waitFor([&] { return sender->unresolvedCount() == 0 && watched.boardCount(failed) == 0; }, kGuardMs));
  std::printf("the ten rows removed in %.1f ms with their look-ups out\n", msSince(removed));
  EXPECT_EQ(resolver.answered(), answered);
  resolver.answerAll();
}

// A stop does not wait on a name server that does not answer: the sender
// ends while its look-up is still out; the look-up comes back later to
// nothing of the sender's, and its thread is joined then.
TEST(SenderNameLookups, AStopDoesNotWaitForALookUpStillOut) {
  nettest::WatchedConfig watched;
  TestResolver resolver;
  resolver.setDelay(std::chrono::hours(1));
  auto sender = std::make_unique<Sender>(watched.config, platform::SystemClock::instance(),
                                         SystemInterfaceAddressSource::instance(), resolver);
  sender->addDestination("silent.kovalink-test.invalid", 8854, "");
  ASSERT_TRUE(waitFor([&] { return resolver.out() == 1; }, kGuardMs));
  EXPECT_EQ(Networking::HostLookup::leftOut(), 0);
  // Ended on a thread of its own: a stop that waits fails the test instead of hanging it.
  std::future<void> ended = std::async(std::launch::async, [&] { sender.reset(); });
  const bool endedWithTheLookUpOut = ended.wait_for(std::chrono::milliseconds(kGuardMs)) == std::future_status::ready;
  EXPECT_EQ(resolver.out(), 1);
  if (!endedWithTheLookUpOut) resolver.answerAll();
  ended.wait();
  ASSERT_TRUE(endedWithTheLookUpOut) << "the stop waited for the name server";
  EXPECT_EQ(Networking::HostLookup::leftOut(), 1);
  // Its answer comes: nothing of the sender is reached, the thread is joined.
  resolver.answerAll();
  ASSERT_TRUE(waitFor([] { return Networking::HostLookup::leftOut() == 0; }, kGuardMs));
  EXPECT_EQ(resolver.answered(), 1);
}

// The next try of a name comes by the sender's clock: an hour on it brings
// the try at once; without it no command wakes a try early.
TEST(SenderNameLookups, TheNextTryIsTimedByTheSendersClock) {
  nettest::WatchedConfig watched;
  TestResolver resolver;
  StepClock clock;
  Sender sender(watched.config, clock, SystemInterfaceAddressSource::instance(), resolver);
  sender.setPauseAfterAddMs(0);
  sender.setResolveRetrySeconds(3600.0);
  const std::string host = "hourly.kovalink-test.invalid";
  sender.addDestination(host, 8854, "");
  const std::string text = host + ":8854: Failed getting address info: ";
  ASSERT_TRUE(waitFor([&] { return watched.logHas(text); }, kGuardMs));
  EXPECT_EQ(resolver.asked(host), 1);
  // Any command wakes the manager (a removal of a row it never had).
  sender.removeDestination(1000);
  ASSERT_TRUE(waitFor([&] { return sender.destinationCommandsIdle(); }, kGuardMs));
  EXPECT_EQ(resolver.asked(host), 1);
  clock.nanos += 3600LL * platform::kNanosPerSecond;
  sender.removeDestination(1001);
  ASSERT_TRUE(waitFor([&] { return resolver.asked(host) == 2; }, kGuardMs)) << "no try after an hour on the clock";
  // Its condition goes by the same clock: the try an hour later is counted
  // and, the minute being long over, told as the count.
  ASSERT_TRUE(waitFor([&] { return watched.logCount(text) == 2; }, kGuardMs));
  EXPECT_EQ(watched.logCount(" … 1 more time in the last 60 minutes"), 1);
  EXPECT_EQ(sender.unresolvedCount(), 1);
}

TEST_F(SenderFixture, OversizedPacketIsCutAndProtectedPacketGrowsByOne) {
  nettest::LoopbackReceiver r;
  addAndWait(r.host(), r.port());
  Bytes big = numberedPacket(1, 5000);
  send(big);
  EXPECT_EQ(r.receive(2000), Bytes(big.begin(), big.begin() + 4096));

  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, kKeyText);
  config.instanceSettings.protectStream = true;
  send(numberedPacket(2, 4096));
  EXPECT_EQ(r.receive(2000).size(), 4097u);

  // Protection on without a usable key: nothing leaves.
  config.instanceSettings.setText(InstanceSettings::kTextPendingStreamKey, "not a key");
  for (unsigned n = 0; n < 5; ++n) send(numberedPacket(n, 100));
  EXPECT_TRUE(r.drain(100).empty());
  EXPECT_EQ(watched.boardCount(StreamProtector::kNoUsableKeyText), 1);
}

TEST_F(SenderFixture, FullRingDropsTheNewPacketWithItsMessage) {
  // The send thread takes nothing while held, so the ring's fill is known exactly.
  nettest::LoopbackReceiver r;
  addAndWait(r.host(), r.port());
  sender->holdSending(true);
  const unsigned extra = 44;
  for (unsigned i = 0; i < Sender::kRingSlots + extra; ++i) send(numberedPacket(i, 1000));
  EXPECT_EQ(sender->queuedPackets(), Sender::kRingSlots);
  EXPECT_EQ(sender->ringFullDrops(), extra);
  Bytes big = numberedPacket(0, 5000);
  sender->enqueuePacket(big.data(), 5000, TRP::Priority::Data);
  EXPECT_EQ(sender->ringFullDrops(), extra + 1);
  // What a caller that must see every packet leave counts by: handed over,
  // queued, and finished (none while held).
  EXPECT_EQ(sender->dataPacketsOffered(), Sender::kRingSlots + extra + 1);
  EXPECT_EQ(sender->packetsQueued(), Sender::kRingSlots);
  EXPECT_EQ(sender->packetsFinished(), 0u);
  // The first drop is logged with its length; the rest are held back (rate-limited).
  EXPECT_TRUE(waitFor(
      [&] { return watched.logHas("Could not put packet of 1000 bytes in buffer - rate limiter buffer full!"); }));
  EXPECT_EQ(watched.logCount("rate limiter buffer full!"), 1);

  // Released, the queued packets leave in order, the dropped ones never (the
  // receiver's buffer may lose some of the burst, never reorder it).
  sender->holdSending(false);
  EXPECT_TRUE(waitFor([&] { return sender->deliveries().packets == Sender::kRingSlots; }));
  EXPECT_TRUE(waitFor([&] { return sender->packetsFinished() == sender->packetsQueued(); }));
  const auto received = r.drain(200);
  ASSERT_FALSE(received.empty());
  unsigned last = 0;
  for (const Bytes& p : received) {
    ASSERT_EQ(p.size(), 1000u);
    const unsigned number = p[0] | (p[1] << 8);
    EXPECT_LT(number, Sender::kRingSlots);
    EXPECT_EQ(p, numberedPacket(number, 1000));
    if (&p != &received.front()) {
      EXPECT_GT(number, last);
    }
    last = number;
  }
  // With room again, queuing works.
  send(numberedPacket(7, 10));
  EXPECT_EQ(r.receive(2000), numberedPacket(7, 10));
  EXPECT_EQ(sender->ringFullDrops(), extra + 1);
}

TEST_F(SenderFixture, TheRingHoldsTwoOfTheLargestGroupsWithoutADrop) {
  // k = 1, m = 255: each block brings its data packet and 255 recovery
  // packets; the next block's packets fit while the first group still waits.
  nettest::LoopbackReceiver r;
  addAndWait(r.host(), r.port());
  sender->holdSending(true);
  for (unsigned block = 0; block < 2; ++block) {
    send(numberedPacket(block * 1000, 300), TRP::Priority::Data);
    for (unsigned i = 1; i < 256; ++i) send(numberedPacket(block * 1000 + i, 300), TRP::Priority::Recovery);
  }
  EXPECT_EQ(sender->ringFullDrops(), 0u);
  EXPECT_EQ(sender->queuedPackets(), 512u);
  sender->holdSending(false);
  EXPECT_TRUE(waitFor([&] { return sender->deliveries().packets == 512u; }));
  EXPECT_EQ(sender->deliveries().bytes, 512u * 300u);
  EXPECT_EQ(sender->deliveries().failures, 0u);
}

TEST_F(SenderFixture, StopDuringTheAddPauseReturnsAtOnce) {
  nettest::LoopbackReceiver r;
  // A pause far longer than the hang guard: ending at all means the stop cut it short.
  sender->setPauseAfterAddMs(3600 * 1000);
  addAndWait(r.host(), r.port());  // the manager is now in its pause
  EXPECT_TRUE(testsupport::endsAtAll([&] { sender.reset(); }));
}

TEST(SenderStatistics, CountsBytesUntilAPauseLongerThanTwoSeconds) {
  nettest::WatchedConfig watched;
  StepClock clock;
  Sender sender(watched.config, clock);
  unsigned char packet[101] = {};
  struct Step {
    std::int64_t advanceMs;
    std::uint64_t bytesAfter;
  };
  // Each packet is counted with 8 bytes of UDP header; a gap over 2,000 ms restarts at zero.
  const Step steps[] = {{10, 108}, {2000, 216}, {2001, 0}, {500, 108}, {0, 216}};
  for (const Step& s : steps) {
    clock.nanos += s.advanceMs * 1'000'000;
    sender.sendToDestinations(packet, 100);
    Networking::SenderStatistics st = sender.statistics();
    EXPECT_EQ(st.bytesSent, s.bytesAfter) << s.advanceMs;
    EXPECT_EQ(st.lastSendNanos, clock.nanos.load());
    if (s.bytesAfter == 0) {
      EXPECT_EQ(st.startNanos, clock.nanos.load());
    }
  }
  EXPECT_EQ(sender.sendNextPacket(), 0u);  // empty ring: nothing taken
}

TEST(UdpDestination, VoiceTrafficClassAndSendBuffer) {
  nettest::WatchedConfig watched;
  for (bool ipv6 : {false, true}) {
    nettest::LoopbackReceiver r(ipv6);
    UdpDestination d(&watched.config, 1);
    ASSERT_TRUE(d.open(r.host(), r.port(), "", true));
    ASSERT_TRUE(d.isOpen());
    EXPECT_EQ(d.family(), ipv6 ? UdpDestination::kFamilyIpv6 : UdpDestination::kFamilyIpv4);
    int value = 0;
    socklen_t length = sizeof(value);
    ASSERT_EQ(getsockopt(d.socketHandle(), IPPROTO_IP, IP_TOS, &value, &length), 0);
    EXPECT_EQ(value, 0xE0);
    if (ipv6) {
      ASSERT_EQ(getsockopt(d.socketHandle(), IPPROTO_IPV6, IPV6_TCLASS, &value, &length), 0);
      EXPECT_EQ(value, 0xE0);
      ASSERT_EQ(getsockopt(d.socketHandle(), IPPROTO_IPV6, IPV6_V6ONLY, &value, &length), 0);
      EXPECT_EQ(value, 0);
    }
    d.setQos(false);
    ASSERT_EQ(getsockopt(d.socketHandle(), IPPROTO_IP, IP_TOS, &value, &length), 0);
    EXPECT_EQ(value, 0);
    const unsigned char hello[] = {1, 2, 3};
    d.send(hello, 3);
    EXPECT_EQ(r.receive(1000), Bytes(hello, hello + 3));
    EXPECT_FALSE(d.resolve(r.host(), r.port())) << "resolved once only";
  }
}

TEST(UdpDestination, DualStackSocketReachesAnIpv4Address) {
  // An IPv6 socket sends to IPv4 destinations as mapped addresses.
  nettest::WatchedConfig watched;
  nettest::LoopbackReceiver r;
  UdpDestination d(&watched.config, 1);
  ASSERT_TRUE(d.open("::ffff:127.0.0.1", r.port(), "", true));
  EXPECT_EQ(d.family(), UdpDestination::kFamilyIpv6);
  const unsigned char hello[] = {9, 8, 7};
  d.send(hello, 3);
  EXPECT_EQ(r.receive(1000), Bytes(hello, hello + 3));
}
