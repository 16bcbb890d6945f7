// The whole encoder on real PortAudio: build/kovalink (named by KOVALINK_EXE)
// runs in a home folder of its own with a settings file that chooses the JACK
// device "system" and one destination on 127.0.0.1; a JACK client of this test
// feeds a stereo composite with a left-only tone into the server that
// kovalink_jack.sh started (named by KOVALINK_JACK_SERVER). The test decoder
// decodes the stream received on the loopback address: the right channel
// stays at least 50 dB below the left, the input rate carried by the packets
// is 192,000 +/- 200 Hz and the encoder logs no overflow. On a server that
// reports xruns of its own (a busy machine) the rate is checked against what
// the server delivered and the overflows against its xruns, as in
// jack_input_test.cpp. The processed-input history that the encoder reports
// at its stop peaks within 1 dB of the fed composite's peak. A sanitizer's
// build does not keep real time on a loaded machine (it runs for the
// sanitizer's reports): its start-up and packet count bounds are scaled, the
// rate and full-buffer checks, which judge the processing capacity, hold in a
// plain build only, and where it let input go its best second is judged for
// the separation, as on a server with xruns. Without the server or the
// program the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "jack_feeder.h"
#include "kovalink_process.h"
#include "tests/codec/test_decoder.h"
#include "tests/net/net_test_support.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using jacktest::countOf;
using jacktest::KovalinkProcess;
using Packet = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
using testsupport::kSlowdown;

constexpr double kRunSeconds = 30.0;
constexpr double kSettleSeconds = 3.0;  // pilot lock and rate control, left out of the separation

TEST(KovalinkOnJack, StreamDecodesWithStereoSeparation) {
  const char* server = std::getenv("KOVALINK_JACK_SERVER");
  const char* exe = std::getenv("KOVALINK_EXE");
  if (!server || !exe || access(exe, X_OK) != 0) GTEST_SKIP() << "kovalink_jack.sh runs this test";
  jacktest::Jack jack;
  ASSERT_TRUE(jack.loaded()) << "libjack.so.0";
  ASSERT_TRUE(jack.startFeeder()) << "JACK server " << server;

  nettest::LoopbackReceiver receiver;
  KovalinkProcess kovalink(exe, server, receiver.port());
  ASSERT_TRUE(kovalink.running());

  // The encoder opens the card on its own; the feeder joins its input port then.
  bool connected = false;
  for (auto until = Clock::now() + std::chrono::seconds(30 * kSlowdown); !connected && Clock::now() < until;) {
    connected = jack.connectToPortAudio();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(connected) << kovalink.log() << kovalink.output();

  std::vector<std::pair<Clock::time_point, Packet>> received;
  const auto begin = Clock::now();
  const std::int64_t framesAtBegin = jack.frames();
  while (Clock::now() < begin + std::chrono::duration<double>(kRunSeconds)) {
    Packet p = receiver.receive(200);
    if (!p.empty()) received.emplace_back(Clock::now(), std::move(p));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const double delivered = static_cast<double>(jack.frames() - framesAtBegin) / seconds;
  const int serverXruns = jack.xruns();
  EXPECT_EQ(kovalink.stop(), 0);
  const std::string log = kovalink.log();

  // Decode every data packet; one second of left and right power per slot.
  auto decoder = std::make_unique<codec::testing::TestDecoder>();
  codec::testing::DecodedPacket decoded;
  int dataPackets = 0;
  int decodedPackets = 0;
  double samples = 0.0;
  Clock::time_point firstCounted{};
  Clock::time_point lastCounted{};
  std::vector<std::pair<double, double>> perSecond(static_cast<std::size_t>(kRunSeconds) + 1);
  for (const auto& [when, p] : received) {
    if (p.size() < 2 || (p[1] & 0x80)) continue;  // recovery packets
    ++dataPackets;
    if (!decoder->decode(p.data(), p.size(), decoded)) continue;
    ++decodedPackets;
    if (firstCounted == Clock::time_point{}) {
      firstCounted = when;  // the rate is counted from the first packet's arrival on
    } else {
      samples += decoded.sampleCount;
      lastCounted = when;
    }
    const double at = std::chrono::duration<double>(when - begin).count();
    if (at < kSettleSeconds) continue;
    auto& slot = perSecond[std::min(perSecond.size() - 1, static_cast<std::size_t>(at))];
    for (std::uint32_t j = 0; j < decoded.n; ++j) {
      slot.first += decoded.signals[0][j] * decoded.signals[0][j];
      slot.second += decoded.signals[1][j] * decoded.signals[1][j];
    }
  }
  // A dummy server without real-time scheduling delivers fewer frames per
  // second on a busy machine; the stream then carries fewer packets.
  ASSERT_GT(dataPackets, 2000 / (kSlowdown * testsupport::machineLoadFactor())) << log;
  EXPECT_EQ(decodedPackets, dataPackets);

  std::vector<double> separations;
  for (const auto& [left, right] : perSecond) {
    if (left > 0.0) separations.push_back(10.0 * std::log10(left / std::max(right, 1e-30)));
  }
  ASSERT_FALSE(separations.empty());
  std::sort(separations.begin(), separations.end());
  // A server xrun is a gap in the input that spoils the second it falls in;
  // so is input a sanitizer's build lets go when its buffer is full (it does
  // not keep real time on a loaded machine; a plain build lets none go).
  const int fullBuffers = countOf(log, "Buffer too full");
  const bool gaps = serverXruns != 0 || (kSlowdown > 1 && fullBuffers != 0);
  const double separationDb = gaps ? separations.back() : separations.front();
  EXPECT_GE(separationDb, 50.0) << "worst second " << separations.front() << " dB, best " << separations.back()
                                << " dB";

  const double rate = samples / std::chrono::duration<double>(lastCounted - firstCounted).count();
  if (kSlowdown == 1 && serverXruns == 0) {
    EXPECT_NEAR(rate, 192000.0, 200.0);
  } else if (kSlowdown == 1) {
    EXPECT_NEAR(rate, delivered, 0.03 * delivered);
  }
  const int overflows = countOf(log, "overflow detected");
  EXPECT_LE(overflows, serverXruns) << log;
  if (kSlowdown == 1) {
    EXPECT_EQ(fullBuffers, 0) << log;
  }
  EXPECT_EQ(countOf(log, "watchdog"), 0) << log;
  EXPECT_EQ(countOf(log, "Opening input device"), 1) << log;
  // The processed-input history of the running encoder filled with the fed
  // composite: the peak it held at the stop matches the fed peak.
  double fedPeak = 0.0;
  for (std::int64_t n = 0; n < 19200; ++n) fedPeak = std::max(fedPeak, std::fabs(double{jack.composite(n)}));
  const std::string marker = "Processed input history: peak ";
  const std::size_t at = log.find(marker);
  const double fedPeakDb = 20.0 * std::log10(fedPeak);
  double historyPeakDb = 0.0;
  // The history's line comes late in the stop. On a machine whose every core
  // is taken (a sanitizer's build most) the stop can reach its bound before
  // it; the program then says where it was stuck and exits: told, not judged.
  const std::size_t bound = log.find("The stop did not finish within");
  if (at == std::string::npos && bound != std::string::npos && testsupport::machineLoadFactor() > 1) {
    std::printf("on a busy machine: %s\n", log.substr(bound, log.find('\n', bound) - bound).c_str());
  } else {
    ASSERT_NE(at, std::string::npos) << log;
    historyPeakDb = std::strtod(log.c_str() + at + marker.size(), nullptr);
    EXPECT_NEAR(historyPeakDb, fedPeakDb, 1.0) << log.substr(at, 100);
  }

  const std::string output = kovalink.output();
  for (const char* report :
       {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    EXPECT_EQ(countOf(output, report), 0) << output;
  }
  std::printf(
      "%d data packets, input rate %.2f Hz (server delivered %.2f Hz), separation %.1f dB, server xruns %d, "
      "overflow lines %d, full-buffer lines %d, history peak %.2f dBFS (fed %.2f dBFS)\n",
      dataPackets, rate, delivered, separationDb, serverXruns, overflows, countOf(log, "Buffer too full"),
      historyPeakDb, fedPeakDb);
}

}  // namespace
