// The NMEA reader's sentence assembler, time decoding and clock estimate,
// driven byte by byte at chosen chunk times; and the whole reader over a
// pseudo-terminal through the real serial layer.
#include "control/gps_nmea_time_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <algorithm>
#include <thread>

#include "tests/control/control_test_support.h"
#include "tests/support/prompt_ending.h"
#include "tests/net/net_test_support.h"

namespace {

using controltest::gga;
using controltest::ManualClock;
using controltest::nmeaSentence;
using controltest::rmc;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMilli = 1'000'000;

struct ReaderFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  ManualClock clock{100 * kSecond};
  std::atomic<std::int32_t> received{0};
  GpsNmeaTimeReader reader{&watched.config, &received, clock};

  // One burst: the sentences 40 ms apart, starting at t.
  void burst(std::int64_t t, const std::string& first, const std::string& second) {
    clock.set(t);
    reader.feed(first.c_str(), t);
    clock.set(t + 40 * kMilli);
    reader.feed(second.c_str(), t + 40 * kMilli);
  }
  // A '$' that ends the pending sentence (a new burst one second later).
  void flush(std::int64_t t) {
    clock.set(t);
    reader.feed("$", t);
  }
};

TEST_F(ReaderFixture, EveryRecognisedHeaderGivesItsTime) {
  for (const char* header : GpsNmeaTimeReader::kHeaders) {
    SCOPED_TRACE(header);
    GpsNmeaTimeReader r(&watched.config, nullptr, clock);
    const std::string body = std::string(header + 1) + ",123519.00,A,B";
    r.feed(nmeaSentence(body).c_str(), 10 * kSecond);
    EXPECT_EQ(r.latestSecond(), 0);  // decoded only when the next '$' arrives
    r.feed("$", 11 * kSecond);
    EXPECT_EQ(r.latestSecond(), 45319);
    EXPECT_EQ(r.latestArrivalNanos(), 11 * kSecond);  // the burst in which it was decoded
  }
}

TEST_F(ReaderFixture, TimeFieldCases) {
  struct Case {
    const char* field;
    std::int32_t second;  // 0: dropped
  };
  const Case cases[] = {
      {"123519", 45319}, {"123519.00", 45319}, {"000001", 1},  {"235959", 86399}, {"250000", 0}, {"126019", 0},
      {"123560", 0},     {"12351", 0},         {"1235190", 0}, {"", 0},           {"12a519", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    GpsNmeaTimeReader r(&watched.config, nullptr, clock);
    r.feed(nmeaSentence(std::string("GNZDA,") + c.field + ",11,03,2024,00,00").c_str(), kSecond);
    r.feed("$", 2 * kSecond);
    EXPECT_EQ(r.latestSecond(), c.second);
    GpsSecondRecord record;
    EXPECT_EQ(r.takeStamp(c.second, record), c.second != 0);
  }
}

TEST_F(ReaderFixture, ChecksumsAreVerifiedWhenStated) {
  struct Case {
    std::string sentence;
    bool accepted;
  };
  const std::string good = gga(45319);
  std::string wrong = good;
  wrong[good.find('*') + 2] = wrong[good.find('*') + 2] == '0' ? '1' : '0';
  std::string lower = good;
  for (std::size_t i = good.find('*') + 1; i < good.find('*') + 3; ++i) lower[i] = static_cast<char>(tolower(lower[i]));
  const Case cases[] = {
      {good, true},
      {lower, true},
      {"$GPGGA,123519.00,4807.038,N\r\n", true},  // no checksum stated
      {wrong, false},
      {"$GPGGA,123519.00,4807.038,N*\r\n", false},    // no digits
      {"$GPGGA,123519.00,4807.038,N*ZZ\r\n", false},  // not hex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    GpsNmeaTimeReader r(&watched.config, nullptr, clock);
    r.feed(c.sentence.c_str(), kSecond);
    r.feed("$", 2 * kSecond);
    EXPECT_EQ(r.latestSecond(), c.accepted ? 45319 : 0);
  }
  EXPECT_TRUE(watched.logHas("NMEA sentence with a wrong checksum dropped: $GPGGA,123519.00"));
}

TEST_F(ReaderFixture, LongSentencesKeepTheirTimeAndChecksum) {
  const std::string body = "GPGGA,123519.00," + std::string(120, 'x');
  reader.feed(nmeaSentence(body).c_str(), kSecond);
  reader.feed("$", 2 * kSecond);
  EXPECT_EQ(reader.latestSecond(), 45319);
}

TEST_F(ReaderFixture, SentencesSplitAcrossReads) {
  const std::string text = gga(100) + rmc(100);
  for (char c : text) reader.feed(std::string(1, c).c_str(), 5 * kSecond);
  EXPECT_EQ(reader.latestSecond(), 100);
  EXPECT_EQ(reader.latestArrivalNanos(), 5 * kSecond);
}

TEST_F(ReaderFixture, FirstSentenceTypeOfABurstWinsAndOthersAreIgnored) {
  // GGA at t, RMC 40 ms later: GGA is locked; the RMC's '$' decodes the GGA
  // with the GGA burst's time; the RMC itself is ignored.
  burst(10 * kSecond, gga(200), rmc(205));
  EXPECT_EQ(reader.latestSecond(), 200);
  EXPECT_EQ(reader.latestArrivalNanos(), 10 * kSecond);
  flush(11 * kSecond);
  EXPECT_EQ(reader.latestSecond(), 200);
  // Other sentences between them change nothing.
  reader.feed("$GPGSV,3,1,11,03,03,111,00*74\r\n$GPGSA,A,3*2D\r\n", 11 * kSecond + 10 * kMilli);
  EXPECT_EQ(reader.latestSecond(), 200);
}

TEST_F(ReaderFixture, BurstGapBoundIsStrict) {
  for (std::int64_t gap : {150 * kMilli, 151 * kMilli}) {
    SCOPED_TRACE(gap);
    GpsNmeaTimeReader r(&watched.config, nullptr, clock);
    r.feed(gga(300).c_str(), kSecond);
    r.feed(rmc(301).c_str(), kSecond + gap);
    r.feed("$", kSecond + gap + 10 * kMilli);
    // Within the burst the RMC is ignored; a new burst unlocks the type.
    EXPECT_EQ(r.latestSecond(), gap > 150 * kMilli ? 301 : 300);
  }
}

TEST_F(ReaderFixture, SecondsMustFollowEachOther) {
  burst(10 * kSecond, gga(86399), rmc(86399));
  burst(11 * kSecond, gga(0), rmc(0));
  EXPECT_FALSE(reader.takeDiscontinuity());
  burst(12 * kSecond, gga(100), rmc(100));
  burst(13 * kSecond, gga(102), rmc(102));
  EXPECT_TRUE(reader.takeDiscontinuity());
  EXPECT_FALSE(reader.takeDiscontinuity());  // read and cleared
  // After midnight (previous second 0) any second is taken without a check.
  EXPECT_EQ(watched.logCount("Unexpected GPS timestamp received"), 1);
  EXPECT_TRUE(watched.logHas("Unexpected GPS timestamp received, previous 100, new 102"));
  EXPECT_EQ(received.load(), 102);
}

// A burst whose sentence is dropped leaves its second unknown: the seconds
// after it are no discontinuity, the clock still follows every burst, and
// only a second that does not fit the unknown ones is a jump.
TEST_F(ReaderFixture, DroppedSentenceLeavesItsSecondUnknownNotADiscontinuity) {
  auto wrongChecksum = [](const std::string& sentence) {
    std::string s = sentence;
    const std::size_t at = s.find('*') + 2;
    s[at] = s[at] == '0' ? '1' : '0';
    return s;
  };
  auto badTime = [](int second) {
    return nmeaSentence("GPGGA," + controltest::hhmmss(second).substr(0, 5) + "x.00,4807.038,N,01131.000,E,1");
  };
  struct Case {
    const char* name;
    std::vector<int> dropped;  // bursts (index from 0) whose sentences are spoiled
    int jumpAt;                // burst from which the seconds run one further; -1 none
    bool discontinuity;
  };
  const Case cases[] = {
      {"one wrong checksum", {10}, -1, false},
      {"two in a row", {10, 11}, -1, false},
      {"two apart", {8, 12}, -1, false},
      {"one, then a real jump", {10}, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nettest::WatchedConfig w;
    ManualClock cl{100 * kSecond};
    GpsNmeaTimeReader r(&w.config, nullptr, cl);
    const std::int64_t t0 = 50 * kSecond;
    for (int k = 0; k < 20; ++k) {
      const int second = 1000 + k + (c.jumpAt >= 0 && k >= c.jumpAt ? 1 : 0);
      const bool spoiled = std::find(c.dropped.begin(), c.dropped.end(), k) != c.dropped.end();
      std::string burst = gga(second) + rmc(second);
      if (spoiled) burst = (k % 2 ? badTime(second) : wrongChecksum(gga(second))) + wrongChecksum(rmc(second));
      cl.set(t0 + k * kSecond);
      r.feed(burst.c_str(), t0 + k * kSecond);
      if (k == 9) {
        ASSERT_DOUBLE_EQ(r.averageInterval(), 1.0);
      }
    }
    r.feed("$", t0 + 20 * kSecond);
    EXPECT_EQ(r.takeDiscontinuity(), c.discontinuity);
    EXPECT_EQ(w.logCount("Unexpected GPS timestamp received"), c.discontinuity ? 1 : 0);
    EXPECT_EQ(w.logCount("System time offset detected"), 0);
    if (c.discontinuity) continue;
    EXPECT_EQ(r.latestSecond(), 1019);
    // The clock took every burst: the last second arrives one interval after the one before it.
    EXPECT_DOUBLE_EQ(r.averageInterval(), 1.0);
    GpsSecondRecord last;
    GpsSecondRecord before;
    ASSERT_TRUE(r.takeStamp(1019, last));
    ASSERT_TRUE(r.takeStamp(1018, before));
    EXPECT_NEAR(last.estimatedArrival - before.estimatedArrival, 1.0, 1e-3);
    // An unknown second has no record.
    for (int k : c.dropped) {
      GpsSecondRecord none;
      if (k >= 16) {
        EXPECT_FALSE(r.takeStamp(1000 + k, none));
      }
    }
  }
}

TEST_F(ReaderFixture, RingHandsOutEachSecondOnce) {
  for (int k = 0; k < 6; ++k) burst((10 + k) * kSecond, gga(1000 + k), rmc(1000 + k));
  GpsSecondRecord record;
  EXPECT_FALSE(reader.takeStamp(1001, record));  // overwritten: the ring keeps four
  EXPECT_TRUE(reader.takeStamp(1004, record));
  EXPECT_TRUE(record.valid);
  EXPECT_EQ(record.second, 1004);
  EXPECT_FALSE(reader.takeStamp(1004, record));
  EXPECT_TRUE(reader.takeStamp(1002, record));
  EXPECT_TRUE(reader.takeStamp(1005, record));
  EXPECT_FALSE(reader.takeStamp(4711, record));
}

TEST_F(ReaderFixture, ClockEstimateWarmsUpThenFollowsTheBursts) {
  // Whole bursts one second apart, each decoded as it arrives.
  const std::int64_t t0 = 50 * kSecond;
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(reader.averageInterval(), 0.0) << k;
    clock.set(t0 + k * kSecond);
    reader.feed((gga(500 + k) + rmc(500 + k)).c_str(), t0 + k * kSecond);
  }
  // The sixth accepted interval gives the second average its first value.
  EXPECT_DOUBLE_EQ(reader.averageInterval(), 1.0);
  for (int k = 7; k < 12; ++k) {
    clock.set(t0 + k * kSecond);
    reader.feed((gga(500 + k) + rmc(500 + k)).c_str(), t0 + k * kSecond);
  }
  GpsSecondRecord record;
  ASSERT_TRUE(reader.takeStamp(511, record));
  EXPECT_NEAR(record.estimatedArrival, static_cast<double>(t0 + 11 * kSecond) / 1e9, 1e-6);
  EXPECT_EQ(watched.logCount("System time offset detected"), 0);
}

TEST_F(ReaderFixture, DecodingDelayIsLearntSlowly) {
  // Each first sentence is decoded 40 ms after its burst began (at the next
  // sentence): the estimate starts at the decoding time and moves towards the
  // burst time as the arrival-offset average learns the difference.
  const std::int64_t t0 = 50 * kSecond;
  double early = 0, late = 0;
  for (int k = 0; k < 300; ++k) {
    burst(t0 + k * kSecond, gga(500 + k), rmc(500 + k));
    GpsSecondRecord record;
    if (k == 20 || k == 299) {
      ASSERT_TRUE(reader.takeStamp(500 + k, record));
      (k == 20 ? early : late) = record.estimatedArrival - static_cast<double>(t0 + k * kSecond) / 1e9;
    }
  }
  EXPECT_GT(early, 0.035);
  EXPECT_LT(early, 0.040);
  EXPECT_GT(late, 0.0);
  EXPECT_LT(late, early - 0.005);
}

TEST_F(ReaderFixture, IntervalsOutsideTheWindowAreReported) {
  const std::int64_t t0 = 50 * kSecond;
  // While the estimate warms up after the reset, nothing is reported.
  burst(t0, gga(10), rmc(10));
  burst(t0 + 1500 * kMilli, gga(11), rmc(11));
  for (int k = 2; k < 9; ++k) burst(t0 + 500 * kMilli + k * kSecond, gga(10 + k), rmc(10 + k));
  EXPECT_EQ(watched.logCount("System time offset detected"), 0);
  ASSERT_GT(reader.averageInterval(), 0.0);
  const std::int64_t t1 = t0 + 500 * kMilli + 8 * kSecond;
  burst(t1 + 1500 * kMilli, gga(19), rmc(19));  // 1.5 s: outside
  burst(t1 + 2000 * kMilli, gga(20), rmc(20));  // 0.5 s: outside
  burst(t1 + 3000 * kMilli, gga(21), rmc(21));  // 1.0 s: inside
  EXPECT_EQ(watched.logCount("System time offset detected, time difference is"), 2);
  EXPECT_TRUE(watched.logHas("time difference is 1.5 in NMEA time reader"));
}

// ---- the reader thread on a pseudo-terminal ----

class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slaveName_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return !slaveName_.empty(); }
  const std::string& slaveName() const { return slaveName_; }
  void write(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  termios settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }

 private:
  int master_ = -1;
  std::string slaveName_;
};

template <class Predicate>
bool eventually(Predicate p, int timeoutMs = 3000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < until) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return p();
}

struct TerminalFixture : ::testing::Test {
  nettest::WatchedConfig watched;
  PseudoTerminal terminal;
  std::atomic<std::int32_t> received{0};

  void SetUp() override {
    ASSERT_TRUE(terminal.ok());
    InstanceSettings& s = watched.config.instanceSettings;
    s.gpsDevice.store(-1);
    s.gpsBaudRate.store(9600);
    s.setText(InstanceSettings::kTextGpsDeviceName, terminal.slaveName());
  }
};

TEST_F(TerminalFixture, SentencesArriveThroughTheSerialLayer) {
  const tcflag_t before = terminal.settings().c_lflag & ICANON;
  ASSERT_NE(before, 0u);  // a fresh terminal is in line mode
  {
    GpsNmeaTimeReader reader(&watched.config, &received);
    reader.start();
    ASSERT_TRUE(eventually([&] { return watched.logHas("Successfully opened NMEA device " + terminal.slaveName()); }));
    const termios raw = terminal.settings();
    EXPECT_EQ(raw.c_lflag & ICANON, 0u);
    EXPECT_EQ(raw.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(raw.c_cflag & (PARENB | CSTOPB), 0u);

    // Written in pieces, as a receiver's bytes come in.
    const std::string text = gga(45319) + rmc(45319);
    terminal.write(text.substr(0, 20));
    terminal.write(text.substr(20));
    ASSERT_TRUE(eventually([&] { return reader.latestSecond() == 45319; }));
    EXPECT_EQ(received.load(), 45319);

    // The stop cancels the read in progress (the port's cancel is tested on its own).
    EXPECT_TRUE(testsupport::endsAtAll([&] { reader.stop(); }));
  }
  EXPECT_EQ(terminal.settings().c_lflag & ICANON, before);  // settings put back
}

TEST_F(TerminalFixture, MissingDeviceIsReportedOnceAndStopEndsTheRetryPause) {
  watched.config.instanceSettings.setText(InstanceSettings::kTextGpsDeviceName, "/dev/kovalink-no-such-gps");
  GpsNmeaTimeReader reader(&watched.config, &received);
  reader.start();
  ASSERT_TRUE(
      eventually([&] { return watched.boardCount("Failed to open NMEA device /dev/kovalink-no-such-gps") > 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // a retry without a second report
  EXPECT_EQ(watched.logCount("Failed to open NMEA device /dev/kovalink-no-such-gps: error #2 ("), 1);
  // The stop ends the retry pause: the reader's thread wakes and ends.
  EXPECT_TRUE(testsupport::endsAtAll([&] { reader.stop(); }));
}

TEST_F(TerminalFixture, ChangedSettingsReopen) {
  GpsNmeaTimeReader reader(&watched.config, &received);
  reader.start();
  ASSERT_TRUE(eventually([&] { return watched.logHas("Successfully opened NMEA device"); }));
  watched.config.instanceSettings.gpsDevice.store(0);  // COM0: has no device
  ASSERT_TRUE(eventually([&] { return watched.logHas("Failed to open NMEA device COM0:: error #19"); }));
  watched.config.instanceSettings.gpsDevice.store(-1);
  ASSERT_TRUE(eventually([&] { return watched.logCount("Successfully opened NMEA device") == 2; }));
  reader.stop();
}

// A receiver that will not open is one condition of one board entry: told
// once however often it is tried, its opening a line of it, and ended (in the
// same entry) when the device delivers data.
TEST_F(TerminalFixture, AFailingDeviceIsOneConditionThatEndsWhenDataComes) {
  InstanceSettings& s = watched.config.instanceSettings;
  s.setText(InstanceSettings::kTextGpsDeviceName, "/dev/kovalink-no-such-gps");
  GpsNmeaTimeReader reader(&watched.config, &received);
  reader.start();
  ASSERT_TRUE(eventually([&] { return watched.boardCount("Failed to open NMEA device /dev/kovalink-no-such-gps") > 0; },
                         30000));
  s.setText(InstanceSettings::kTextGpsDeviceName, terminal.slaveName());
  ASSERT_TRUE(eventually([&] { return watched.logHas("Successfully opened NMEA device " + terminal.slaveName()); },
                         30000));
  terminal.write(gga(45319));
  const std::string end = "NMEA device " + terminal.slaveName() + " delivers data again";
  ASSERT_TRUE(eventually([&] { return watched.logHas(end); }, 30000));
  std::vector<nettest::BoardCapture::Entry> entries = watched.board.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].key, kGpsDeviceMessageKey);
  EXPECT_NE(entries[0].text.find(end), std::string::npos) << entries[0].text;
  EXPECT_EQ(watched.logCount("Failed to open NMEA device /dev/kovalink-no-such-gps"), 1);
  reader.stop();
}

}  // namespace
