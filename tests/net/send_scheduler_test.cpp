#include "net/send_scheduler.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/sender.h"
#include "tests/net/net_test_support.h"
#include "tests/support/sanitizer_slowdown.h"

using Networking::PacketRing;
using Networking::SendScheduler;

TEST(SendScheduler, RecoveryAllowance) {
  struct Case {
    std::int32_t inputRate, bitRate, m;
    std::uint32_t limit;
    std::int32_t allowanceMs;
  };
  const Case cases[] = {
      {192000, 320, 4, 50000, 101},  // 1.5 x 34 ms + 50.99
      {192000, 320, 0, 50000, 50},   // the margin alone
      {192000, 320, 4, 55000, 97},  {192000, 256, 3, 36875, 92},
      {48000, 320, 4, 50000, 254},  {192000, 192, 8, 20000, 203},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Networking::recoveryAllowanceMs(c.inputRate, c.bitRate, c.m, c.limit), c.allowanceMs)
        << c.inputRate << " " << c.bitRate << " " << c.m << " " << c.limit;
  }
}

namespace {

// Runs the scheduler against a simulated clock: sleeping advances it, and
// every packet sent is recorded with the time it left.
struct SimulatedHost : SendScheduler::Host {
  struct Sent {
    std::uint32_t length;
    TRP::Priority priority;
    std::int64_t at;
    unsigned char first;
  };
  explicit SimulatedHost(PacketRing& r) : ring(r) {}
  std::int64_t nowNanos() override { return now; }
  void sleepMillis(std::int64_t ms) override {
    sleeps.push_back(ms);
    now += ms * 1'000'000;
  }
  std::uint32_t sendNextPacket() override {
    if (ring.count() == 0) return 0;
    TRP::Priority priority;
    std::uint32_t n = ring.pop(buffer, &priority);
    sent.push_back({n, priority, now, buffer[0]});
    return n;
  }
  PacketRing& ring;
  std::int64_t now = 5'000'000'000;
  std::vector<std::int64_t> sleeps;
  std::vector<Sent> sent;
  unsigned char buffer[4097];
};

struct SchedulerFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;
  std::unique_ptr<PacketRing> ring = std::make_unique<PacketRing>();
  SimulatedHost host{*ring};
  SendScheduler scheduler{config, *ring, host};

  void SetUp() override {
    config.instanceSettings.bitRate = 320;
    config.instanceSettings.correctionSize = 64;
    config.instanceSettings.correctionOverhead = 4;
    scheduler.start();
  }
  void queue(std::uint32_t length, TRP::Priority c, unsigned char tag = 0) {
    std::vector<unsigned char> p(length, tag);
    ASSERT_TRUE(ring->push(p.data(), length, c, host.now));
  }
};

}  // namespace

TEST_F(SchedulerFixture, WithoutALimitEveryPacketLeavesAtOnceInOrder) {
  for (unsigned char i = 0; i < 5; ++i) queue(1000, i % 2 ? TRP::Priority::Recovery : TRP::Priority::Data, i);
  for (int i = 0; i < 5; ++i) scheduler.pass();
  ASSERT_EQ(host.sent.size(), 5u);
  for (unsigned char i = 0; i < 5; ++i) {
    EXPECT_EQ(host.sent[i].first, i);
    EXPECT_EQ(host.sent[i].at, 5'000'000'000);
  }
  EXPECT_TRUE(host.sleeps.empty());
}

TEST_F(SchedulerFixture, PacesToTheLimitAndNeverDropsData) {
  config.instanceSettings.rateLimit = 50000;
  for (int i = 0; i < 100; ++i) queue(1000, TRP::Priority::Data);
  for (int i = 0; i < 100; ++i) scheduler.pass();
  ASSERT_EQ(host.sent.size(), 100u);
  // 1,000 bytes at 50,000 bytes/s: one packet every 20 ms.
  for (std::size_t i = 1; i < host.sent.size(); ++i) EXPECT_EQ(host.sent[i].at - host.sent[i - 1].at, 20'000'000);
  EXPECT_EQ(scheduler.droppedTotal(), 0u);
}

TEST_F(SchedulerFixture, LateRecoveryPacketsAreDroppedOnePerPassAndReportedAtTheNextThatPasses) {
  config.instanceSettings.rateLimit = 50000;  // allowance 101 ms
  // 40 data packets of 1,000 bytes (800 ms of backlog), then 3 recovery packets behind them.
  for (int i = 0; i < 40; ++i) queue(1000, TRP::Priority::Data, 1);
  for (int i = 0; i < 3; ++i) queue(1000, TRP::Priority::Recovery, 2);
  for (int i = 0; i < 43; ++i) scheduler.pass();
  // Recovery packets that waited 800 ms cannot drain within 101 ms of the newest: all dropped.
  EXPECT_EQ(scheduler.droppedTotal(), 3u);
  EXPECT_EQ(host.sent.size(), 40u);
  EXPECT_FALSE(watched.logHas("rate limiter dropped"));

  // A fresh recovery packet with an empty queue passes, and the count is reported then.
  queue(500, TRP::Priority::Recovery, 3);
  scheduler.pass();
  ASSERT_EQ(host.sent.size(), 41u);
  EXPECT_EQ(host.sent.back().first, 3);
  EXPECT_TRUE(watched.logHas("Bit rate exceeded - rate limiter dropped 3 lower-priority packets"));
}

TEST_F(SchedulerFixture, DropTestLooksAtTheWholeQueue) {
  config.instanceSettings.rateLimit = 50000;
  // Recovery at the head, 4,000 bytes queued (80 ms to drain), allowance 101 ms: it stays.
  queue(1000, TRP::Priority::Recovery, 1);
  for (int i = 0; i < 3; ++i) queue(1000, TRP::Priority::Data);
  scheduler.pass();
  EXPECT_EQ(scheduler.droppedTotal(), 0u);
  EXPECT_EQ(host.sent.size(), 1u);
  // 6,000 bytes behind a recovery packet (120 ms): dropped.
  queue(1000, TRP::Priority::Data);
  host.now += 200'000'000;  // let the schedule catch up
  queue(1000, TRP::Priority::Recovery, 2);
  for (int i = 0; i < 4; ++i) scheduler.pass();
  std::size_t before = host.sent.size();
  for (int i = 0; i < 5; ++i) queue(1000, TRP::Priority::Data);
  host.now += 1;
  scheduler.pass();
  EXPECT_EQ(scheduler.droppedTotal(), 1u);
  EXPECT_EQ(host.sent.size(), before);
}

TEST_F(SchedulerFixture, AnnouncesTheLimiterOnlyWhenItIsSwitched) {
  struct Step {
    std::int32_t limit;
    const char* logged;  // nullptr: nothing new
  };
  const Step steps[] = {{80000, "Enabling rate limiter: max 80000 bytes per second"},
                        {90000, nullptr},
                        {0, "Rate limiter disabled"},
                        {0, nullptr},
                        {80000, "Enabling rate limiter: max 80000 bytes per second"}};
  std::size_t lines = watched.logLines().size();
  for (const Step& s : steps) {
    config.instanceSettings.rateLimit = s.limit;
    queue(100, TRP::Priority::Data);
    scheduler.pass();
    auto all = watched.logLines();
    if (s.logged) {
      ASSERT_EQ(all.size(), lines + 1) << s.limit;
      EXPECT_NE(all.back().find(s.logged), std::string::npos) << all.back();
    } else {
      EXPECT_EQ(all.size(), lines) << s.limit;
    }
    lines = all.size();
  }
}

TEST_F(SchedulerFixture, ScheduleAheadByMoreThanATenthOfASecondRestartsAndStillSends) {
  config.instanceSettings.rateLimit = 10000;
  // A 1,000-byte packet takes exactly 100 ms at 10,000 bytes/s.
  queue(1000, TRP::Priority::Data);
  queue(1000, TRP::Priority::Data);
  scheduler.pass();
  EXPECT_EQ(scheduler.nextSendNanos() - host.now, 100'000'000);
  scheduler.pass();  // exactly 0.1 s ahead: sleeps and sends
  ASSERT_EQ(host.sleeps.size(), 1u);
  EXPECT_EQ(host.sleeps[0], 100);
  EXPECT_EQ(host.sent.size(), 2u);

  // The ring ran empty: the next packet may leave 100 ms after that send. With
  // the clock stepped back by 1 ns that lies 0.1 s + 1 ns ahead: reported, the
  // schedule restarted, and the packet sent in the same pass without a sleep.
  queue(1000, TRP::Priority::Data);
  host.now -= 1;
  scheduler.pass();
  EXPECT_EQ(host.sleeps.size(), 1u);
  ASSERT_EQ(host.sent.size(), 3u);
  EXPECT_EQ(host.sent.back().at, host.now);
  EXPECT_EQ(scheduler.scheduleRestarts(), 1u);
  EXPECT_EQ(scheduler.nextSendNanos(), host.now + 100'000'000);
  EXPECT_EQ(watched.boardCount("Unexpected clock value (NTP sync?), offset 100000001"), 1);
  EXPECT_TRUE(watched.logHas("Unexpected clock value (NTP sync?), offset 100000001"));
}

TEST_F(SchedulerFixture, EmptyRingAfterASendSchedulesFromThatSend) {
  config.instanceSettings.rateLimit = 50000;
  queue(1000, TRP::Priority::Data);
  scheduler.pass();
  EXPECT_EQ(scheduler.nextSendNanos(), host.now + 20'000'000);
  host.now += 5'000'000'000;  // however long the ring stays empty
  queue(1000, TRP::Priority::Data);
  scheduler.pass();
  EXPECT_TRUE(host.sleeps.empty());
  EXPECT_EQ(host.sent.back().at, host.now);
}

namespace {

// A datagram and the time the kernel stamped on its arrival (SO_TIMESTAMPNS,
// the system clock in nanoseconds); no data after timeoutMs.
struct StampedDatagram {
  std::vector<unsigned char> data;
  std::int64_t arrivalNanos = 0;
};

StampedDatagram receiveStamped(int fd, int timeoutMs) {
  StampedDatagram d;
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return d;
  d.data.resize(65536);
  iovec io{d.data.data(), d.data.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof(control);
  const ssize_t n = recvmsg(fd, &m, 0);
  d.data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); n > 0 && c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec t{};
      std::memcpy(&t, CMSG_DATA(c), sizeof(t));
      d.arrivalNanos = static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    }
  }
  return d;
}

// At 50,000 bytes/s a 1,000-byte packet leaves every 20 ms.
constexpr std::int64_t kPacketNanos = 20'000'000;

// One limited stream on real sockets. Checks that no data packet is lost and
// that the drops are accounted for; gives the rate the kernel's arrival stamps
// show in a 2 s window, and the time in the window and its warm-up that the
// stream stood still: the excess over one packet time of each gap between
// arrivals longer than 1.25 packet times (a sender or producer held up, or the
// queue empty). The warm-up counts because a hold just before the window sends
// its catch-up inside it.
struct LimitedStreamRun {
  double rate = 0.0;
  std::int64_t stillNanos = 0;
};

void runLimitedStream(LimitedStreamRun& result) {
  nettest::WatchedConfig watched;
  KovalinkInstanceConfig& config = watched.config;
  config.instanceSettings.bitRate = 320;
  config.instanceSettings.correctionSize = 2;
  config.instanceSettings.correctionOverhead = 1;
  config.instanceSettings.rateLimit = 50000;
  nettest::LoopbackReceiver receiver;
  const int on = 1;
  ASSERT_EQ(setsockopt(receiver.fd(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)), 0);
  auto sender = std::make_unique<Networking::Sender>(config);
  sender->setPauseAfterAddMs(0);
  sender->addDestination(receiver.host(), receiver.port(), "");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sender->destinationCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(sender->destinationCount(), 1);

  // Producer: 1,000-byte data packets at 40,000 bytes/s and one recovery packet
  // after every second data packet: 60,000 bytes/s offered against 50,000.
  constexpr int kWarmupMs = 300;
  constexpr int kMeasureMs = 2000;
  constexpr int kPeriodMs = 25;
  std::atomic<bool> producing{true};
  int dataSent = 0, recoverySent = 0;
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    std::vector<unsigned char> p(1000);
    while (producing.load()) {
      p[0] = 1;
      p[1] = static_cast<unsigned char>(dataSent);
      p[2] = static_cast<unsigned char>(dataSent >> 8);
      sender->enqueuePacket(p.data(), 1000, TRP::Priority::Data);
      ++dataSent;
      if (dataSent % 2 == 0) {
        p[0] = 0;
        sender->enqueuePacket(p.data(), 1000, TRP::Priority::Recovery);
        ++recoverySent;
      }
      next += std::chrono::milliseconds(kPeriodMs);
      std::this_thread::sleep_until(next);
    }
  });

  std::vector<int> dataSeen;
  int recoveryReceived = 0;
  std::uint64_t measuredBytes = 0;
  auto account = [&](const std::vector<unsigned char>& d) {
    if (d[0] == 1) {
      dataSeen.push_back(d[1] | d[2] << 8);
    } else {
      ++recoveryReceived;
    }
  };
  // The window is placed by the kernel's arrival stamps, from the first
  // packet's: a receiver that a busy machine or a sanitizer holds up reads
  // late, but no packet moves across the window's ends for it.
  std::int64_t measureFrom = 0, measureTo = 0, lastArrival = 0;
  bool stamped = true, quiet = false;
  for (;;) {
    StampedDatagram d = receiveStamped(receiver.fd(), 10000 * testsupport::kSlowdown);
    if (d.data.empty()) {
      quiet = true;  // a hang guard: the sender sends a packet every 20 ms
      break;
    }
    if (d.arrivalNanos == 0) {
      stamped = false;
      break;
    }
    if (measureFrom == 0) {
      measureFrom = d.arrivalNanos + kWarmupMs * 1'000'000LL;
      measureTo = measureFrom + kMeasureMs * 1'000'000LL;
    }
    const std::int64_t gap = d.arrivalNanos - lastArrival;
    if (lastArrival != 0 && gap * 4 > kPacketNanos * 5)
      result.stillNanos += gap - kPacketNanos;
    lastArrival = d.arrivalNanos;
    if (d.arrivalNanos >= measureTo) {
      account(d.data);
      break;
    }
    if (d.arrivalNanos >= measureFrom) measuredBytes += d.data.size();
    account(d.data);
  }
  producing = false;
  producer.join();
  ASSERT_FALSE(quiet) << "no packet for 10 s";
  ASSERT_TRUE(stamped) << "a datagram without its arrival stamp";
  // Then the rest: until every packet the sender counts as sent has arrived
  // and its drops are counted, or nothing changes for 10 s.
  auto settled = [&] {
    return sender->queuedPackets() == 0 &&
           sender->deliveries().packets == dataSeen.size() + static_cast<std::size_t>(recoveryReceived) &&
           static_cast<std::uint64_t>(recoverySent - recoveryReceived) == sender->rateLimiterDrops();
  };
  auto lastChange = std::chrono::steady_clock::now();
  while (!settled() && std::chrono::steady_clock::now() - lastChange < std::chrono::seconds(10 * testsupport::kSlowdown)) {
    auto d = receiver.receive(20);
    if (d.empty()) continue;
    account(d);
    lastChange = std::chrono::steady_clock::now();
  }

  result.rate = static_cast<double>(measuredBytes) / (kMeasureMs / 1000.0);
  ASSERT_EQ(static_cast<int>(dataSeen.size()), dataSent);
  for (int i = 0; i < dataSent; ++i) ASSERT_EQ(dataSeen[static_cast<std::size_t>(i)], i & 0xFFFF);
  EXPECT_GT(sender->rateLimiterDrops(), 0u);
  EXPECT_EQ(static_cast<std::uint64_t>(recoverySent - recoveryReceived), sender->rateLimiterDrops());
  EXPECT_EQ(sender->ringFullDrops(), 0u);
}

}  // namespace

// The limiter holds the rate at the limit while it has packets. A window whose
// rate is off while the stream stood still for over 50 ms (2.5 packet times,
// more than the tolerance allows) says nothing of the limiter, only of a busy
// machine: it is measured again. A window that stood still but whose rate is
// right shows the limiter caught up, and passes. A limiter that itself pauses
// is off and stands still in every window, and fails.
TEST(RateLimiterOnLoopback, HoldsTheLimitAndDropsOnlyRecoveryPackets) {
  constexpr std::int64_t kStillLimitNanos = 50'000'000;
  constexpr int kAttempts = 10;
  const double tolerance = (testsupport::kSlowdown == 1 ? 1500.0 : 5000.0) * testsupport::machineLoadFactor();
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    LimitedStreamRun run;
    runLimitedStream(run);
    if (::testing::Test::HasFailure()) return;
    if (std::abs(run.rate - 50000.0) <= tolerance) return;
    if (run.stillNanos <= kStillLimitNanos) {
      ADD_FAILURE() << "measured " << run.rate << " bytes/s against the 50000 limit (tolerance " << tolerance
                    << ") in a window where the stream stood still for only " << run.stillNanos / 1'000'000 << " ms";
      return;
    }
    std::printf("attempt %d: %.0f bytes/s, the stream stood still for %lld ms; measuring again\n", attempt, run.rate,
                static_cast<long long>(run.stillNanos / 1'000'000));
  }
  ADD_FAILURE() << "the rate was off and the stream stood still for over 50 ms in each of " << kAttempts << " windows";
}
