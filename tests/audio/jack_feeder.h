// The JACK side of the real-PortAudio tests: a feeder client of the test
// process that plays a synthetic stereo composite into a JACK server, counts
// the frames the server asked for and the xruns it reported.
#pragma once
#include <dlfcn.h>
#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

namespace jacktest {

constexpr double kRate = 192000.0;
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 0.8;  // left only: the right channel carries nothing
constexpr double kPilotAmplitude = 0.09;
constexpr double kPilotHz = 19000.0;

// A JACK client with one output port playing a stereo composite: a left-only
// tone, the pilot and the 38 kHz subcarrier locked to it. libjack is reached
// through dlopen: the test binary links only what every test needs.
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
    for (int attempt = 0; !client_ && attempt < 20; ++attempt) {
      if (attempt) usleep(100000);  // a server that has just come up may turn a client away once
      jack_status_t status{};
      client_ = open_("kovalink_feeder", JackNoStartServer, &status);
    }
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
  // Frame n of what the feeder plays.
  static float composite(std::int64_t n) {
    const double theta = 2 * std::numbers::pi * std::fmod(kPilotHz * n / kRate, 1.0);
    const double l = left(n);
    return static_cast<float>(l / 2 + l / 2 * std::sin(2 * theta) + kPilotAmplitude * std::sin(theta));
  }

 private:
  template <class F>
  bool load(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(handle_, name));
    return f != nullptr;
  }
  static int process(jack_nframes_t frames, void* arg) {
    Jack* self = static_cast<Jack*>(arg);
    float* out = static_cast<float*>(self->buffer_(self->port_, frames));
    for (jack_nframes_t i = 0; i < frames; ++i, ++self->position_) out[i] = composite(self->position_);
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

}  // namespace jacktest
