// The sound-card source on real PortAudio: a JACK server with its dummy
// backend at 192 kHz (started by jack_input.sh, which names it in
// KOVALINK_JACK_SERVER), a JACK client of this test feeding a stereo
// composite with a left-only tone, and the source reading it through
// PortAudio's JACK host API. Checks the measured input rate, the absence of
// overflows, the pilot and the stereo separation of the demodulated frames.
// Without the server the test is skipped.
#include <dlfcn.h>
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "audio/soundcard_audio_source.h"
#include "audio/soundcard_list.h"
#include "codec/packet_writer.h"
#include "input_test_support.h"

namespace {

constexpr double kRate = 192000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.8;
constexpr double kPilotAmplitude = 0.09;
constexpr double kPilotHz = 19000.0;
constexpr double kRunSeconds = 12.0;

// libjack reached through dlopen: the test binary links only what every test needs.
class Jack {
 public:
  Jack() {
    handle_ = dlopen("libjack.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return;
    ok_ = load(open_, "jack_client_open") && load(close_, "jack_client_close") &&
          load(register_, "jack_port_register") && load(setProcess_, "jack_set_process_callback") &&
          load(activate_, "jack_activate") && load(deactivate_, "jack_deactivate") &&
          load(buffer_, "jack_port_get_buffer") && load(connect_, "jack_connect") &&
          load(disconnect_, "jack_disconnect") && load(ports_, "jack_get_ports") && load(free_, "jack_free") &&
          load(sampleRate_, "jack_get_sample_rate") && load(portName_, "jack_port_name") &&
          load(setXrun_, "jack_set_xrun_callback");
  }
  ~Jack() {
    if (client_) {
      deactivate_(client_);
      close_(client_);
    }
    if (handle_) dlclose(handle_);
  }
  bool loaded() const { return ok_; }

  // A client with one output port that plays the composite; false when the server is not there.
  bool startFeeder() {
    jack_status_t status{};
    client_ = open_("kovalink_feeder", JackNoStartServer, &status);
    if (!client_) return false;
    port_ = register_(client_, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!port_) return false;
    setProcess_(client_, &Jack::process, this);
    setXrun_(client_, &Jack::xrun, this);
    return activate_(client_) == 0;
  }
  unsigned serverRate() const { return sampleRate_(client_); }

  // Feeds the first input port of the PortAudio client and takes the server's
  // silent capture, which PortAudio connects to the "system" device, out of it.
  bool connectToPortAudio() {
    const char** inputs = ports_(client_, "^PortAudio:", nullptr, JackPortIsInput);
    if (!inputs || !inputs[0]) {
      if (inputs) free_(inputs);
      return false;
    }
    std::string target = inputs[0];
    free_(inputs);
    disconnect_(client_, "system:capture_1", target.c_str());
    const int result = connect_(client_, portName_(port_), target.c_str());
    return result == 0 || result == EEXIST;
  }

  std::string allPorts() {
    std::string out;
    const char** all = ports_(client_, nullptr, nullptr, 0);
    for (int i = 0; all && all[i]; ++i) out += std::string(all[i]) + " ";
    if (all) free_(all);
    return out;
  }

  // Frames the server has asked the feeder for, and the server's xruns, so far.
  std::int64_t frames() const { return frames_.load(); }
  int xruns() const { return xruns_.load(); }

  static double left(std::int64_t n) { return kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * n / kRate); }

 private:
  template <class F>
  bool load(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle_, name));
    return f != nullptr;
  }
  static int process(jack_nframes_t frames, void* arg) {
    Jack* self = static_cast<Jack*>(arg);
    float* out = static_cast<float*>(self->buffer_(self->port_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i, ++self->position_) {
      const double theta = 2 * std::numbers::pi * std::fmod(kPilotHz * self->position_ / kRate, 1.0);
      const double l = left(self->position_);
      out[i] = static_cast<float>(l / 2 + l / 2 * std::sin(2 * theta) + kPilotAmplitude * std::sin(theta));
    }
    self->frames_.fetch_add(frames);
    return 0;
  }
  static int xrun(void* arg) {
    static_cast<Jack*>(arg)->xruns_.fetch_add(1);
    return 0;
  }

  void* handle_ = nullptr;
  bool ok_ = false;
  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::int64_t position_ = 0;
  std::atomic<std::int64_t> frames_{0};
  std::atomic<int> xruns_{0};
  decltype(&jack_client_open) open_ = nullptr;
  decltype(&jack_client_close) close_ = nullptr;
  decltype(&jack_port_register) register_ = nullptr;
  decltype(&jack_set_process_callback) setProcess_ = nullptr;
  decltype(&jack_activate) activate_ = nullptr;
  decltype(&jack_deactivate) deactivate_ = nullptr;
  decltype(&jack_port_get_buffer) buffer_ = nullptr;
  decltype(&jack_connect) connect_ = nullptr;
  decltype(&jack_disconnect) disconnect_ = nullptr;
  decltype(&jack_get_ports) ports_ = nullptr;
  decltype(&jack_free) free_ = nullptr;
  decltype(&jack_get_sample_rate) sampleRate_ = nullptr;
  decltype(&jack_port_name) portName_ = nullptr;
  decltype(&jack_set_xrun_callback) setXrun_ = nullptr;
};

class NullSink : public codec::PacketSink {
 public:
  void enqueuePacket(const std::uint8_t*, std::uint32_t, TRP::Priority) override {}
  void send(const std::uint8_t*, std::uint32_t, std::int64_t, TRP::Priority) override {}
};

TEST(JackInput, CompositeFromAJackServerThroughPortAudio) {
  const char* server = std::getenv("KOVALINK_JACK_SERVER");
  if (!server) GTEST_SKIP() << "no JACK server (tests/audio/jack_input.sh starts one)";
  Jack jack;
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
  auto source = std::make_unique<SoundcardAudioSource>(writer, device, &config, wrapper,
                                                       platform::SystemClock::instance(), EncoderFactory::standard(),
                                                       false);
  source->start();
  ASSERT_TRUE(eventually([&] { return source->streamOpen(); }, 10.0));
  ASSERT_TRUE(eventually([&] { return jack.connectToPortAudio(); }, 5.0)) << jack.allPorts();

  // This thread is the FIFO's consumer; it keeps the frames of the last second.
  std::vector<DemodulatedFrame> frames(4096);
  std::vector<DemodulatedFrame> last;
  const auto begin = std::chrono::steady_clock::now();
  const std::int64_t framesAtBegin = jack.frames();
  const std::uint64_t windowsAtBegin = source->rateMeasurements();
  const double framesMeasuredAtBegin = source->measuredFrames();
  const double secondsMeasuredAtBegin = source->measuredSeconds();
  auto until = begin + std::chrono::duration<double>(kRunSeconds);
  while (std::chrono::steady_clock::now() < until) {
    std::uint32_t n = source->readFrames(frames.data(), 4096, 4096);
    last.insert(last.end(), frames.begin(), frames.begin() + n);
    if (last.size() > 192000) last.erase(last.begin(), last.end() - 192000);
    if (n < 4096) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const double delivered = static_cast<double>(jack.frames() - framesAtBegin) / seconds;
  const int serverXruns = jack.xruns();  // since the feeder started, before the stream opened
  source->stop();

  EXPECT_GE(source->rateMeasurements() - windowsAtBegin, 8u);
  const double measured = (source->measuredFrames() - framesMeasuredAtBegin) /
                          (source->measuredSeconds() - secondsMeasuredAtBegin);
  if (serverXruns == 0) {
    EXPECT_NEAR(measured, 192000.0, 200.0);
  } else {
    EXPECT_NEAR(measured, delivered, 0.01 * delivered) << "the source's measurement against the server's frames";
  }
  EXPECT_NEAR(config.pilotLevel.load(), kPilotAmplitude, 0.005);

  // Separation of the last second in quarters; a server xrun (a gap in the
  // input) spoils the quarter it falls in, so on a busy server the second best counts.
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
  const double separationDb = serverXruns == 0 ? quarters[0] : quarters[2];
  EXPECT_GE(separationDb, 50.0);
  if (serverXruns == 0) {
    EXPECT_GE(quarters[0], 50.0);
  }

  int overflows = 0;
  for (const std::string& line : logged.texts()) {
    if (line.find("Buffer too full") != std::string::npos || line.find("watchdog") != std::string::npos) {
      ADD_FAILURE() << line;
    }
    if (line.find("overflow detected") != std::string::npos) ++overflows;
  }
  EXPECT_LE(overflows, serverXruns) << "overflow lines without a server xrun";
  std::printf(
      "measured input rate %.2f Hz (server delivered %.2f Hz) over %llu windows, separation %.1f dB, "
      "server xruns %d, overflow lines %d\n",
      measured, delivered, static_cast<unsigned long long>(source->rateMeasurements()),
      separationDb, serverXruns, overflows);
  source.reset();
  wrapper.setConfig(nullptr);
}

}  // namespace
