// build/kovalink started for the JACK device before its JACK server exists:
// kovalink_late_jack.sh starts this test, which starts the encoder at once.
// When the encoder has looked for the stored device by its key and not found
// it, the test creates the file named by KOVALINK_JACK_LATE and the script
// starts the server. The encoder's next re-initialisation finds the device
// by that key; the stream decodes within one retry cycle (four failed opens
// and the re-initialisation, one pass per second) of the server coming up.
// Meanwhile the console carries none of the sound libraries' messages and
// the watchdog is quiet. Without the script's environment the test is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "jack_feeder.h"
#include "kovalink_process.h"
#include "tests/codec/test_decoder.h"
#include "tests/net/net_test_support.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using Clock = std::chrono::steady_clock;
using jacktest::countOf;

using testsupport::kSlowdown;

constexpr double kRetryCycleSeconds = 5.0;  // four attempts and the re-initialisation, 1 s apart
// What follows the re-initialisation on a loaded machine: the open, the
// feeder's connection and the first block through the encoder. A machine
// whose cores are all taken stretches it (the dummy server, without real-time
// scheduling, may then stall long enough for the watchdog to reopen).
constexpr double kAllowanceSeconds = 3.0 * kSlowdown;
// The start-up and the first retry cycle, until the device is reported missing.
constexpr double kNotFoundSeconds = 15.0 * kSlowdown;
constexpr double kServerWaitSeconds = 30.0;
constexpr double kDecodeSeconds = 5.0 * kSlowdown;  // after the first decoded block
const char* const kNotFound = "Soundcard \"system (JACK Audio Connection Kit)\" not found";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

TEST(KovalinkOnLateJack, DeviceThatAppearsLaterDecodesWithinOneRetryCycle) {
  const char* server = std::getenv("KOVALINK_JACK_SERVER");
  const char* exe = std::getenv("KOVALINK_EXE");
  const char* missed = std::getenv("KOVALINK_JACK_LATE");
  if (!missed || !server || !exe) GTEST_SKIP() << "kovalink_late_jack.sh runs this test";
  jacktest::Jack jack;
  ASSERT_TRUE(jack.loaded()) << "libjack.so.0";

  nettest::LoopbackReceiver receiver;
  jacktest::KovalinkProcess kovalink(exe, server, receiver.port());
  ASSERT_TRUE(kovalink.running());
  const auto started = Clock::now();

  // The device is looked for by its key and missed; then the script starts
  // the server. The wait widens with the busiest the machine gets meanwhile
  // (the web interface's start comes first and takes its time on a loaded one).
  double notFoundSeconds = kNotFoundSeconds * testsupport::machineLoadFactor();
  while (countOf(kovalink.log(), kNotFound) == 0 && since(started) < notFoundSeconds) {
    notFoundSeconds = std::max(notFoundSeconds, kNotFoundSeconds * testsupport::machineLoadFactor());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(countOf(kovalink.log(), kNotFound), 1) << kovalink.log() << kovalink.output();
  std::ofstream(missed).put('\n');
  const auto asked = Clock::now();
  bool up = false;
  while (!up && since(asked) < kServerWaitSeconds) up = jack.startFeeder();
  ASSERT_TRUE(up) << "JACK server " << server << " did not come up";
  const auto serverUp = Clock::now();
  const double serverAfter = std::chrono::duration<double>(serverUp - started).count();

  bool connected = false;
  while (!connected && since(serverUp) < kServerWaitSeconds) {
    connected = jack.connectToPortAudio();
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connected) << kovalink.log() << kovalink.output();

  auto decoder = std::make_unique<codec::testing::TestDecoder>();
  codec::testing::DecodedPacket decoded;
  double firstDecoded = -1.0;
  int decodedPackets = 0;
  // The allowance widens with the busiest the machine gets while it waits.
  int loadFactor = testsupport::machineLoadFactor();
  double allowance = kAllowanceSeconds * loadFactor;
  auto until = serverUp + std::chrono::duration<double>(kRetryCycleSeconds + allowance + kDecodeSeconds);
  while (Clock::now() < until) {
    if (firstDecoded < 0.0 && testsupport::machineLoadFactor() > loadFactor) {
      loadFactor = testsupport::machineLoadFactor();
      allowance = kAllowanceSeconds * loadFactor;
      until = serverUp + std::chrono::duration<double>(kRetryCycleSeconds + allowance + kDecodeSeconds);
    }
    std::vector<unsigned char> p = receiver.receive(100);
    if (p.size() < 2 || (p[1] & 0x80)) continue;  // nothing, or a recovery packet
    if (!decoder->decode(p.data(), p.size(), decoded)) continue;
    if (firstDecoded < 0.0) {
      firstDecoded = since(serverUp);
      until = Clock::now() + std::chrono::duration<double>(kDecodeSeconds);
    }
    ++decodedPackets;
  }
  EXPECT_EQ(kovalink.stop(), 0);
  const std::string log = kovalink.log();
  const std::string output = kovalink.output();

  ASSERT_GE(firstDecoded, 0.0) << log;
  EXPECT_GT(decodedPackets, 100);
  EXPECT_LE(firstDecoded, kRetryCycleSeconds + allowance) << log;
  // Before the server: the stored device was not there, and looked for by its key.
  EXPECT_GE(countOf(log, "Invalid device index for input: -9999"), 1) << log;
  EXPECT_EQ(countOf(log, "Soundcard \"system (JACK Audio Connection Kit)\" is now device #"), 1) << log;
  EXPECT_EQ(countOf(log, "Opening input device"), 1) << log;
  EXPECT_EQ(countOf(log, "watchdog"), 0) << log;
  // The libraries' own messages stay off the console.
  for (const char* chatter : {"ALSA lib", "Cannot connect to server", "jack server is not running", "JackShm"}) {
    EXPECT_EQ(countOf(output, chatter), 0) << output;
  }
  std::printf("server up %.1f s after the encoder; first block decoded %.2f s after the server; %d blocks decoded\n",
              serverAfter, firstDecoded, decodedPackets);
}

}  // namespace
