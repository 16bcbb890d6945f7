// Codec status reporting: the board texts, loss events, the sender table and
// the reception tracker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/instance_config.h"
#include "foundation/kovalink_status.h"
#include "test_support.h"

using testing_support::FakeClock;

namespace {

struct Posted {
  int level;
  int key;
  std::string text;  // without the time stamp
};

// Board entries oldest first.
std::vector<Posted> board(const KovalinkInstanceConfig& config) {
  std::vector<Posted> out;
  for (int i = 0; i < UserMessageList::kRingSize; ++i) {
    UserMessage m = config.messages.slot(config.messages.writeIndex() + i);
    if (m.level != kEmptyMessageLevel) out.push_back({m.level, m.key, std::string(m.text).substr(20)});
  }
  return out;
}

struct StatusFixture {
  FakeClock clock{1'000'000'000};
  KovalinkInstanceConfig config;
  StandaloneKovalinkStatus status{&config, clock};
};

}  // namespace

TEST(StandaloneKovalinkStatus, MessageTable) {
  struct Case {
    const char* name;
    std::function<void(StandaloneKovalinkStatus&)> call;
    Posted expected;
  } cases[] = {
      {"no packets 59", [](auto& s) { s.onNoPackets(59); }, {1, 1, "Receiving no Kovalink packets since 59s"}},
      {"no packets 61", [](auto& s) { s.onNoPackets(61); }, {1, 1, "Receiving no Kovalink packets since 1m01s"}},
      {"stream back 30",
       [](auto& s) { s.onStreamBack(30, 4); },
       {1, 2,
        "Received no Kovalink packets during 30s - Stream is back (received 4 undecodable packets in the meantime)"}},
      {"stream back 61",
       [](auto& s) { s.onStreamBack(61, 0); },
       {1, 2,
        "Received no Kovalink packets during 1m1s - Stream is back (received 0 undecodable packets in the meantime)"}},
      {"wrong version",
       [](auto& s) { s.onWrongVersion(3); },
       {2, 9, "Packet received is from a different version of Kovalink! Packet version is 4. Cannot decode."}},
      {"stream switch", [](auto& s) { s.onStreamSwitch(); }, {0, 0, "Switching to another stream"}},
      {"output full", [](auto& s) { s.onOutputBufferFull(); }, {3, 0, "MPX Output buffer full, overwriting samples"}},
      {"buffer reset",
       [](auto& s) { s.onBufferReset(150.0f, 200.0f); },
       {1, 0, "Buffer out of range (75.00% / 150ms full) - resetting"}},
      {"late silence",
       [](auto& s) { s.onLateSilence(2500.0f); },
       {1, 0, "Audio loss\nPackets arrived too late\n2.500 Seconds of silence"}},
      {"level high",
       [](auto& s) { s.onInputLevel(true, 1.2f); },
       {1, 6, "Input level too high! Measured 120.00%, decrease input gain with 20.00%."}},
      {"level low",
       [](auto& s) { s.onInputLevel(true, 0.5f); },
       {1, 6, "Input level too low! Measured 50.00%, increase input gain with 50.00%."}},
      {"level at full scale",
       [](auto& s) { s.onInputLevel(true, 1.0f); },
       {1, 6, "Input level too high! Measured 100.00%, decrease input gain with 0.00%."}},
      {"level ok", [](auto& s) { s.onInputLevel(false, 0.995f); }, {0, 6, "Input level is now OK. Measured 99.50%"}},
      {"loss opened",
       [](auto& s) { s.onLossStart(1000, 5000); },
       {1, 3, "Audio loss\n0 Packets missing / 0 Packets too late\nPlayed 0.000 seconds of silence\n1000 - 5000"}},
  };
  for (const Case& c : cases) {
    StatusFixture f;
    c.call(f.status);
    auto posted = board(f.config);
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0].level, c.expected.level) << c.name;
    EXPECT_EQ(posted[0].key, c.expected.key) << c.name;
    EXPECT_EQ(posted[0].text, c.expected.text) << c.name;
  }
}

TEST(StandaloneKovalinkStatus, StatusLinesReplaceEachOtherByKey) {
  StatusFixture f;
  f.status.onNoPackets(5);
  f.status.onNoPackets(65);
  EXPECT_EQ(f.config.receptionTracker.state.load(), 2);
  f.status.onInputLevel(true, 1.2f);
  f.status.onInputLevel(false, 0.995f);
  f.status.onStreamBack(70, 1);  // takes the no-packets place, carries key 2
  EXPECT_EQ(f.config.receptionTracker.state.load(), 1);
  f.status.onNoPackets(3);  // a new line: no key-1 line is left
  auto posted = board(f.config);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].key, 2);
  EXPECT_EQ(posted[0].text.substr(0, 40), "Received no Kovalink packets during 1m10");
  EXPECT_EQ(posted[1].text, "Input level is now OK. Measured 99.50%");
  EXPECT_EQ(posted[2].text, "Receiving no Kovalink packets since 3s");
}

TEST(StandaloneKovalinkStatus, ElevenLossEventsReuseTheOldestRecord) {
  StatusFixture f;
  for (int i = 0; i < 11; ++i) f.status.onLossStart(100000u * (i + 1), 100000u * (i + 1) + 4080);
  EXPECT_EQ(f.status.lossEvent(0).id, 10);
  EXPECT_EQ(f.status.lossEvent(1).id, 1);
  EXPECT_EQ(f.status.nextLossId(), 11);
  auto posted = board(f.config);
  ASSERT_EQ(posted.size(), 11u);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(posted[i].key, i + 3);
}

TEST(StandaloneKovalinkStatus, SilenceCountsUpTo5111SamplesPastTheLoss) {
  StatusFixture f;
  f.status.onLossStart(1000, 5000);
  f.status.onSilence(250.0f, 10111);
  EXPECT_FLOAT_EQ(f.status.lossEvent(0).silenceMs, 250.0f);
  f.status.onSilence(100.0f, 10112);
  auto posted = board(f.config);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].text,
            "Audio loss\n0 Packets missing / 0 Packets too late\nPlayed 0.250 seconds of silence\n1000 - 5000");
  EXPECT_EQ(posted[1].text, "Audio loss\nPackets arrived too late\n0.100 Seconds of silence");
}

TEST(StandaloneKovalinkStatus, RangesWrapAround32Bits) {
  const std::uint64_t start = 4294967296ull - 96;
  EXPECT_TRUE(KovalinkStatus::inRange(4294967296ull - 6, start, 100));
  EXPECT_TRUE(KovalinkStatus::inRange(50, start, 100));
  EXPECT_FALSE(KovalinkStatus::inRange(200, start, 100));
  EXPECT_TRUE(KovalinkStatus::inRange(start, start, 100));
}

TEST(StandaloneKovalinkStatus, MissingAndLatePacketsAreCountedPerEvent) {
  StatusFixture f;
  f.status.onLossStart(1000, 7120);
  f.status.onPacketsMissing(1000, 3039);  // less than one packet
  EXPECT_EQ(f.status.lossEvent(0).missing, 0);
  f.status.onPacketsMissing(1000, 7120);
  EXPECT_EQ(f.status.lossEvent(0).missing, 3);
  f.status.onPacketLate(99999, 0, false);  // no event holds it: nothing
  f.status.setCpuOverload(true);
  f.status.onPacketLate(3040, 0, false);
  f.status.onPacketLate(5080, 0, true);
  auto posted = board(f.config);
  ASSERT_EQ(posted.size(), 1u);  // every report replaced the event's line
  EXPECT_EQ(posted[0].key, 3);
  EXPECT_EQ(posted[0].text,
            "Audio loss\n1 Packets missing / 1 Packets too late / 1 Recovered but too late\n"
            "Played 0.000 seconds of silence\n1000 - 7120 \nCPU load possibly too high");
}

TEST(StandaloneKovalinkStatus, FirstEmptyReportAfterAStreamSwitchIsDropped) {
  StatusFixture f;
  f.status.onStreamSwitch();
  EXPECT_TRUE(f.status.streamSwitched());
  f.status.onLossStart(1000, 5000);  // no missing, no late: dropped
  EXPECT_FALSE(f.status.streamSwitched());
  f.status.onSilence(10.0f, 2000);
  auto posted = board(f.config);
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].text, "Switching to another stream");
  EXPECT_EQ(posted[1].text.substr(0, 10), "Audio loss");
}

TEST(StandaloneKovalinkStatus, PublishedStatisticsAreCopiedWhole) {
  StatusFixture f;
  EXPECT_FLOAT_EQ(f.config.gpsStatistics().float24, 3600.0f);
  GpsStampStatistics s;
  s.nmeaData = true;
  s.lockState = 1;
  s.stampedSecond = 43200;
  s.latestNmeaSecond = 43201;
  s.remainingOffset = 0.25f;
  s.averageSamplesBetweenNmea = 192000.5f;
  s.words40[2] = 77;
  f.status.publishStatistics(s);
  GpsStampStatistics got = f.config.gpsStatistics();
  EXPECT_EQ(std::memcmp(&got, &s, sizeof(s)), 0);
}

// ---- the sender table ----

namespace {

class SenderLog : public KovalinkStatus {
 public:
  using KovalinkStatus::KovalinkStatus;
  void onSenderAdded(const char* text) override { events.push_back(std::string("added ") + text); }
  void onSenderExpired(const char* text) override { events.push_back(std::string("expired ") + text); }
  void onSenderReturned(const char* text) override { events.push_back(std::string("returned ") + text); }
  void onSenderTableFull() override { events.push_back("full"); }
  std::vector<std::string> events;
};

sockaddr_storage v4(const char* address, int port) {
  sockaddr_storage s{};
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  in.sin_family = AF_INET;
  in.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &in.sin_addr);
  return s;
}

sockaddr_storage v6(const char* address, int port) {
  sockaddr_storage s{};
  auto& in = reinterpret_cast<sockaddr_in6&>(s);
  in.sin6_family = AF_INET6;
  in.sin6_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET6, address, &in.sin6_addr);
  return s;
}

}  // namespace

TEST(KovalinkStatusSenders, SameIpv4AddressIsOneSenderIpv6PortsAreTwo) {
  FakeClock clock(10'000'000);
  SenderLog log(nullptr, clock);
  auto a = v4("192.0.2.1", 1000), b = v4("192.0.2.1", 2000);
  log.onPacketFrom(&a, 0);
  log.onPacketFrom(&b, 0);
  auto c = v6("2001:db8::1", 1000), d = v6("2001:db8::1", 1001);
  log.onPacketFrom(&c, 0);
  log.onPacketFrom(&d, 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"added 192.0.2.1", "added 2001:db8::1", "added 2001:db8::1"}));
}

TEST(KovalinkStatusSenders, TableFullExpiryAndReturn) {
  FakeClock clock(10'000'000);
  SenderLog log(nullptr, clock);
  std::vector<sockaddr_storage> senders;
  for (int i = 0; i < 11; ++i) senders.push_back(v4(("198.51.100." + std::to_string(i + 1)).c_str(), 9000));
  for (int i = 0; i < 10; ++i) {
    log.onPacketFrom(&senders[i], 0);
    clock.advanceSeconds(0.001);
  }
  log.events.clear();
  log.onPacketFrom(&senders[10], 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"full"});
  // Keep everyone but the first alive; exactly 5.0 s of silence is still active.
  clock.set(log.sender(0).lastSeen / 100 + 50'000'000);
  for (int i = 1; i < 10; ++i) log.onPacketFrom(&senders[i], 0);
  log.events.clear();
  clock.advanceSeconds(0.001);  // now more than 5 s since the first was heard
  log.onPacketFrom(&senders[10], 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"full", "expired 198.51.100.1"}));
  log.events.clear();
  log.onPacketFrom(&senders[10], 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"added 198.51.100.11"});
  EXPECT_EQ(log.sender(0).active, true);
  // The expired sender comes back while no entry is free.
  log.events.clear();
  log.onPacketFrom(&senders[0], 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"full"});
}

TEST(KovalinkStatusSenders, SilentSenderComesBackAsReturned) {
  FakeClock clock(10'000'000);
  SenderLog log(nullptr, clock);
  auto a = v4("203.0.113.5", 1), b = v4("203.0.113.6", 1);
  log.onPacketFrom(&a, 0);
  clock.advanceSeconds(6);
  log.onPacketFrom(&b, 0);  // expires a
  log.onPacketFrom(&a, 0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"added 203.0.113.5", "added 203.0.113.6", "expired 203.0.113.5",
                                                  "returned 203.0.113.5"}));
}

TEST(KovalinkStatusSenders, AddressTextIsTheBareAddress) {
  char out[65];
  in_addr a4{};
  inet_pton(AF_INET, "192.0.2.33", &a4);
  EXPECT_STREQ(addressText(AF_INET, &a4, out), "192.0.2.33");
  in6_addr a6{};
  inet_pton(AF_INET6, "fe80::1", &a6);
  EXPECT_STREQ(addressText(AF_INET6, &a6, out), "fe80::1");
  EXPECT_EQ(addressText(AF_UNIX, &a4, out), nullptr);
  FakeClock clock(10'000'000);
  SenderLog log(nullptr, clock);
  sockaddr_storage odd{};
  odd.ss_family = AF_UNIX;
  log.onPacketFrom(&odd, 0);
  log.onPacketFrom(&odd, 0);  // never matched: a second entry
  EXPECT_EQ(log.events, (std::vector<std::string>{"added IP Family invalid", "added IP Family invalid"}));
}

// ---- the reception tracker ----

TEST(ReceptionTracker, HeadMovesWithNewerPacketsAndOldOnesFoldIntoTheirSlot) {
  KovalinkInstanceConfig config;
  StandaloneKovalinkStatus status(&config);
  ReceptionTracker& t = config.receptionTracker;
  EXPECT_EQ(t.state.load(), 0);
  status.onPacketReceived(0, 0, false, true);  // exactly at the newest: head stays
  EXPECT_EQ(t.head, 0);
  EXPECT_EQ(t.latestPosition.load(), 0u);
  EXPECT_EQ(t.state.load(), 1);
  EXPECT_EQ(t.seen.load(), 1);
  EXPECT_TRUE(t.slots[0].hasMinOverall);
  status.onPacketReceived(1, 0, true, false);  // one sample newer: one slot on
  EXPECT_EQ(t.head, 1);
  EXPECT_EQ(t.latestPosition.load(), 2040u);
  EXPECT_TRUE(t.slots[1].hasMinSecondKind);
  EXPECT_EQ(t.slots[1].minSecondKind, 1);
  t.playPosition.store(100);
  status.onPacketReceived(4294967296ull - 100, 0, false, false);  // older, wraps: slot head - 1
  EXPECT_EQ(t.head, 1);
  EXPECT_TRUE(t.slots[0].hasMinFirstKind);
  EXPECT_EQ(t.slots[0].minFirstKind, -200);  // margin against the play position, signed
  // A jump of 1024 packets or more clears every slot.
  status.onPacketReceived(2040u * 2000, 0, false, false);
  EXPECT_EQ(t.latestPosition.load(), 2040u * 2000);
  for (int i = 0; i < ReceptionTracker::kSlots; ++i) {
    if (i == t.head) continue;
    ASSERT_FALSE(t.slots[i].hasMinFirstKind || t.slots[i].hasMinOverall || t.slots[i].hasMinSecondKind) << i;
  }
  // Too old for the ring: not recorded, but seen.
  status.onPacketReceived(2040u * 2000 - 2040u * 1024, 0, false, true);
  int recorded = 0;
  for (const ReceptionSlot& s : t.slots) recorded += s.hasMinOverall;
  EXPECT_EQ(recorded, 0);
}
