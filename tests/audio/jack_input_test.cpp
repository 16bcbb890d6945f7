// The sound-card source on real PortAudio: a JACK server with its dummy
// backend at 192 kHz (started by jack_input.sh, which names it in
// KOVALINK_JACK_SERVER), a JACK client of this test feeding a stereo
// composite with a left-only tone, and the source reading it through
// PortAudio's JACK host API. Checks the measured input rate, the absence of
// overflows, the pilot and the stereo separation of the demodulated frames.
// Without the server the test is skipped.
//
// A dummy JACK server without real-time scheduling keeps its 192 kHz only on
// a machine that is not busy: when it reports xruns of its own, it delivers
// fewer frames than 192,000 per second and the overflows reach every client.
// The test then checks the source against what the server really delivered
// (the feeder counts its frames) and that every overflow line answers a
// server xrun; on a clean run it checks 192,000 +/- 200 Hz (times the
// machine's load factor) and no overflow.
// A sanitizer's build does not keep real time on a loaded machine: the rate
// and the full-buffer lines, which judge the processing capacity, are checked
// in a plain build only.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/soundcard_audio_source.h"
#include "audio/soundcard_list.h"
#include "codec/packet_writer.h"
#include "input_test_support.h"
#include "jack_feeder.h"
#include "tests/support/sanitizer_slowdown.h"

namespace {

using namespace jacktest;

// The run lasts until the source has measured this many rate windows (each
// of 192,000 frames: about 11 s on a server that keeps its rate, longer on one
// that falls behind) and this thread holds the last second of frames. Eight
// would do for the count; eleven keep the rate's precision (a late callback
// stamp at either end is spread over the whole span).
constexpr std::uint64_t kRateWindows = 11;
// Only against a hang: far beyond what a busy machine takes.
constexpr double kHangGuardSeconds = 120.0;

class NullSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t*, std::uint32_t, TRP::Priority) override {}
  void send(const std::uint8_t*, std::uint32_t, std::int64_t, TRP::Priority) override {}
};

TEST(JackInput, CompositeFromAJackServerThroughPortAudio) {
  const char* server = std::getenv("KOVALINK_JACK_SERVER");
  if (!server) GTEST_SKIP() << "no JACK server (tests/audio/jack_input.sh starts one)";
  jacktest::Jack jack;
  ASSERT_TRUE(jack.loaded()) << "libjack.so.0";
  ASSERT_TRUE(jack.startFeeder()) << "JACK server " << server;
  ASSERT_EQ(jack.serverRate(), 192000u);

  LoggedConfig logged;
  KovalinkInstanceConfig& config = *logged.get();
  PortaudioWrapper wrapper(PortaudioApi::real());
  wrapper.setConfig(&config);
  ASSERT_TRUE(wrapper.start());

  int device = -1;
  for (const SoundcardDevice& d : listSoundcards(wrapper, &config, kSoundcardInput)) {
    if (d.key == "system (JACK Audio Connection Kit)") device = d.index;
  }
  ASSERT_GE(device, 0) << "no JACK input device in PortAudio's list";

  NullSink sink;
  codec::PacketWriter writer(config, sink, 0);
  auto source = std::make_unique<SoundcardAudioSource>(
      writer, device, &config, wrapper, platform::SystemClock::instance(), EncoderFactory::standard(), false);
  source->start();
  ASSERT_TRUE(eventually([&] { return source->streamOpen(); }, 10.0));
  ASSERT_TRUE(eventually([&] { return jack.connectToPortAudio(); }, 5.0)) << jack.allPorts();

  // This thread is the FIFO's consumer; it keeps the frames of the last second.
  std::vector<DemodulatedFrame> frames(4096);
  std::vector<DemodulatedFrame> last;
  // One read of what the FIFO holds (the last second kept where asked), with
  // a short rest when it held less than a block.
  const auto consume = [&](bool keep) {
    const std::uint32_t n = source->readFrames(frames.data(), 4096, 4096);
    if (keep) {
      last.insert(last.end(), frames.begin(), frames.begin() + n);
      if (last.size() > 192000) last.erase(last.begin(), last.end() - 192000);
    }
    if (n < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The rate window under way when the ports were connected holds the
  // server's pause for its graph's change: the measurement starts at the next.
  const std::uint64_t windowsAtConnect = source->rateMeasurements();
  const auto settle = std::chrono::steady_clock::now() + std::chrono::duration<double>(10.0 * testsupport::kSlowdown);
  while (source->rateMeasurements() == windowsAtConnect && std::chrono::steady_clock::now() < settle) consume(false);
  const auto begin = std::chrono::steady_clock::now();
  const std::int64_t framesAtBegin = jack.frames();
  const std::uint64_t windowsAtBegin = source->rateMeasurements();
  const double framesMeasuredAtBegin = source->measuredFrames();
  const double secondsMeasuredAtBegin = source->measuredSeconds();
  const auto guard = begin + std::chrono::duration<double>(kHangGuardSeconds * testsupport::kSlowdown);
  while ((source->rateMeasurements() - windowsAtBegin < kRateWindows || last.size() < 192000) &&
         std::chrono::steady_clock::now() < guard) {
    consume(true);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double delivered = static_cast<double>(jack.frames() - framesAtBegin) / seconds;
  const int serverXruns = jack.xruns();  // since the feeder started, before the stream opened
  source->stop();

  ASSERT_GE(source->rateMeasurements() - windowsAtBegin, kRateWindows) << "within the hang guard";
  const double measured =
      (source->measuredFrames() - framesMeasuredAtBegin) / (source->measuredSeconds() - secondsMeasuredAtBegin);
  // The windows' ends are callback stamps: on a busy machine a late callback
  // at either end of the run moves the rate by its delay, so the tolerance
  // widens with the load as the other timing checks' do.
  const int loadFactor = testsupport::machineLoadFactor();
  if (testsupport::kSlowdown == 1 && serverXruns == 0) {
    EXPECT_NEAR(measured, 192000.0, 200.0 * loadFactor) << "load factor " << loadFactor;
  } else if (testsupport::kSlowdown == 1) {
    EXPECT_NEAR(measured, delivered, 0.03 * delivered) << "the source's measurement against the server's frames";
  }
  EXPECT_NEAR(config.pilotLevel.load(), kPilotAmplitude, 0.005);

  // Separation of the last second in quarters; a server xrun (a gap in the
  // input) spoils the quarter it falls in, so on a busy server the best counts.
  ASSERT_EQ(last.size(), 192000u);
  std::vector<double> quarters;
  for (std::size_t q = 0; q < 4; ++q) {
    double leftPower = 0.0;
    double rightPower = 0.0;
    for (std::size_t i = q * 48000; i < (q + 1) * 48000; ++i) {
      leftPower += double(last[i].left) * last[i].left;
      rightPower += double(last[i].right) * last[i].right;
    }
    EXPECT_NEAR(std::sqrt(leftPower / 48000), kToneAmplitude / std::sqrt(2.0), 0.02) << q;
    quarters.push_back(10.0 * std::log10(leftPower / std::max(rightPower, 1e-30)));
  }
  std::sort(quarters.begin(), quarters.end());
  const double separationDb = serverXruns == 0 ? quarters[0] : quarters[3];
  EXPECT_GE(separationDb, 50.0);
  if (serverXruns == 0) {
    EXPECT_GE(quarters[0], 50.0);
  }

  int overflows = 0;
  for (const std::string& line : logged.texts()) {
    const bool full = testsupport::kSlowdown == 1 && line.find("Buffer too full") != std::string::npos;
    if (full || line.find("watchdog") != std::string::npos) {
      ADD_FAILURE() << line;
    }
    if (line.find("overflow detected") != std::string::npos) ++overflows;
  }
  EXPECT_LE(overflows, serverXruns) << "overflow lines without a server xrun";
  std::printf(
      "measured input rate %.2f Hz (server delivered %.2f Hz) over %llu windows, separation %.1f dB, "
      "server xruns %d, overflow lines %d\n",
      measured, delivered, static_cast<unsigned long long>(source->rateMeasurements()), separationDb, serverXruns,
      overflows);
  source.reset();
  wrapper.setConfig(nullptr);
}

}  // namespace
