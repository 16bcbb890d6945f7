// A scripted sound system behind the PortAudio seam: a device table, opens and
// starts that fail on demand, streams whose callback the test drives by hand
// (as PortAudio's callback thread would), stream ends, calls held inside the
// library until the test lets them go, calls that end the process from inside
// the library (abort, as a failed assertion does), and a log of every call
// with the time it came.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/portaudio_api.h"
#include "platform/clock.h"

class ManualClock final : public platform::Clock {
 public:
  std::int64_t steadyNanos() const override { return now_.load(); }
  std::int64_t wallTicks() const override { return platform::wallTicks(); }
  void advanceSeconds(double s) { now_.fetch_add(static_cast<std::int64_t>(s * 1e9)); }
  void set(std::int64_t nanos) { now_.store(nanos); }

 private:
  std::atomic<std::int64_t> now_{1'000'000'000'000};
};

struct FakeCall {
  std::string name;  // "initialize", "terminate", "open", "start", "stop", "close", "finished", "realtime", ...
  int device = -1;   // open: the device opened
  void* stream = nullptr;
  double seconds = 0.0;  // steady time of the call
};

class FakePortaudio final : public PortaudioApi {
 public:
  struct Device {
    std::string name;
    int hostApi = 0;
    int inputs = 1;
    int outputs = 0;
    bool formatSupported = true;
    double defaultSampleRate = 192000.0;
  };
  struct HostApi {
    std::string name;
    PaHostApiTypeId type = paALSA;
  };

  FakePortaudio() {
    hostApis_ = {{"ALSA", paALSA}, {"JACK Audio Connection Kit", paJACK}};
    devices_ = {{"Line In", 0, 2, 0}, {"system", 1, 2, 2}};
    rebuild();
  }

  // Device and host-API tables; take effect at the next initialisation.
  void setDevices(std::vector<Device> devices, std::vector<HostApi> hostApis = {}) {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingDevices_ = std::move(devices);
    pendingHostApis_ = hostApis.empty() ? hostApis_ : std::move(hostApis);
    havePending_ = true;
  }
  void setDefaultInput(int device) { defaultInput_ = device; }

  // The next n calls fail with error.
  void failInitialize(int n, PaError error = paUnanticipatedHostError) { fail(initFailures_, n, error); }
  void failOpen(int n, PaError error = paInvalidDevice) { fail(openFailures_, n, error); }
  void failStart(int n, PaError error = paUnanticipatedHostError) { fail(startFailures_, n, error); }
  void failFinishedCallback(int n) { fail(finishedFailures_, n, paBadStreamPtr); }
  // The stream keeps running.
  void failStop(int n, PaError error = paInternalError) { fail(stopFailures_, n, error); }

  // The next call of that name ("initialize", "terminate", "open", "close")
  // is logged, then waits inside the library until release(name).
  void holdNext(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    holds_.insert(name);
  }
  void release(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      holds_.erase(name);
    }
    changed_.notify_all();
  }
  // Waits until a held call of that name is inside (hang guard: 30 s).
  bool waitHeld(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_.count(name) != 0; });
  }
  // The next call of that name (as above) calls abort inside the library,
  // holding no lock of the fake; it is logged as "abort:<name>".
  void abortNext(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    aborts_.insert(name);
  }

  // Runs the callback of the started stream once, as PortAudio's thread would.
  // False when no stream runs.
  bool deliver(const float* samples, unsigned long frames, PaStreamCallbackFlags flags = 0, double currentTime = 0.0) {
    std::lock_guard<std::mutex> running(callbackMutex_);
    Stream* s = runningStream();
    if (!s) return false;
    PaStreamCallbackTimeInfo info{};
    info.currentTime = currentTime;
    s->callback(samples, nullptr, frames, &info, flags, s->userData);
    return true;
  }
  // The running stream ends by itself: PortAudio's end-of-stream notice.
  bool finishRunningStream() {
    PaStreamFinishedCallback* cb = nullptr;
    void* user = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& [h, s] : streams_) {
        if (s.started && !s.closed) {
          s.started = false;
          cb = s.finished;
          user = s.userData;
        }
      }
    }
    if (cb) cb(user);
    return cb != nullptr;
  }

  // The sound server dies under the running stream: it ends without an
  // end-of-stream notice and no callback comes any more (PortAudio's JACK
  // code; its close then waits on the server: holdNext("close")).
  bool endRunningStreamSilently() {
    std::lock_guard<std::mutex> running(callbackMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [h, s] : streams_) {
      if (s.started && !s.closed) {
        s.started = false;
        return true;
      }
    }
    return false;
  }

  std::vector<FakeCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<FakeCall> calls(const std::string& name) const {
    std::vector<FakeCall> out;
    for (const FakeCall& c : calls()) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  // Names of the stream calls in order ("open:1", "start", "close", ...).
  std::vector<std::string> callNames() const {
    std::vector<std::string> out;
    for (const FakeCall& c : calls()) out.push_back(c.name == "open" ? "open:" + std::to_string(c.device) : c.name);
    return out;
  }
  // Waits until pred(calls) holds; false after the timeout.
  bool waitFor(const std::function<bool(const std::vector<FakeCall>&)>& pred, double seconds = 5.0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return pred(calls_); });
  }
  bool waitForCount(const std::string& name, size_t n, double seconds = 5.0) {
    return waitFor(
        [&](const std::vector<FakeCall>& cs) {
          size_t k = 0;
          for (const FakeCall& c : cs) k += c.name == name;
          return k >= n;
        },
        seconds);
  }
  int openStreams() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (auto& [h, s] : streams_) n += !s.closed;
    return n;
  }
  bool initialised() const { return initialised_; }
  int initialiseDepth() const { return depth_; }
  const PaStreamParameters& lastInputParameters() const { return lastInput_; }
  unsigned long lastFramesPerBuffer() const { return lastFrames_; }
  double lastSampleRate() const { return lastRate_; }
  double lastFormatRate() const { return lastFormatRate_; }

  // PortaudioApi
  PaError initialize() override {
    abortIfAsked("initialize");
    std::unique_lock<std::mutex> lock(mutex_);
    record("initialize");
    holdIfAsked(lock, "initialize");
    if (PaError e = take(initFailures_)) return e;
    if (havePending_) {
      devices_ = pendingDevices_;
      hostApis_ = pendingHostApis_;
      havePending_ = false;
    }
    rebuild();
    ++depth_;
    initialised_ = true;
    return paNoError;
  }
  PaError terminate() override {
    abortIfAsked("terminate");
    std::unique_lock<std::mutex> lock(mutex_);
    record("terminate");
    holdIfAsked(lock, "terminate");
    if (depth_ == 0) return paNotInitialized;
    if (--depth_ == 0) {
      initialised_ = false;
      for (auto& [h, s] : streams_) s.closed = true;
    }
    return paNoError;
  }
  PaDeviceIndex deviceCount() override {
    return initialised_ ? static_cast<PaDeviceIndex>(infos_.size()) : paNotInitialized;
  }
  const PaDeviceInfo* deviceInfo(PaDeviceIndex device) override {
    if (!initialised_ || device < 0 || device >= static_cast<int>(infos_.size())) return nullptr;
    return &infos_[device];
  }
  const PaHostApiInfo* hostApiInfo(PaHostApiIndex hostApi) override {
    if (!initialised_ || hostApi < 0 || hostApi >= static_cast<int>(hostInfos_.size())) return nullptr;
    return &hostInfos_[hostApi];
  }
  PaDeviceIndex defaultInputDevice() override { return initialised_ ? defaultInput_.load() : paNoDevice; }
  PaDeviceIndex defaultOutputDevice() override { return initialised_ ? defaultOutput_ : paNoDevice; }
  PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output,
                            double sampleRate) override {
    lastFormatRate_ = sampleRate;
    if (!initialised_) return paNotInitialized;
    const PaStreamParameters* p = input ? input : output;
    if (!p || p->device < 0 || p->device >= static_cast<int>(devices_.size())) return paInvalidDevice;
    return devices_[p->device].formatSupported ? paFormatIsSupported : paInvalidSampleRate;
  }
  PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters*, double sampleRate,
                     unsigned long framesPerBuffer, PaStreamFlags, PaStreamCallback* callback,
                     void* userData) override {
    abortIfAsked("open");
    std::unique_lock<std::mutex> lock(mutex_);
    const std::size_t at = calls_.size();  // other calls may come while this one is held
    record("open");
    holdIfAsked(lock, "open");
    FakeCall& c = calls_[at];
    c.device = input ? input->device : -1;
    if (input) lastInput_ = *input;
    lastFrames_ = framesPerBuffer;
    lastRate_ = sampleRate;
    if (!initialised_) return paNotInitialized;
    if (PaError e = take(openFailures_)) return e;
    void* handle = reinterpret_cast<void*>(nextHandle_++);
    streams_[handle] = Stream{callback, userData};
    c.stream = handle;
    *stream = handle;
    return paNoError;
  }
  PaError setStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback) override {
    std::lock_guard<std::mutex> lock(mutex_);
    record("finished", stream);
    if (PaError e = take(finishedFailures_)) return e;
    Stream* s = find(stream);
    if (!s) return paBadStreamPtr;
    s->finished = callback;
    return paNoError;
  }
  PaError startStream(PaStream* stream) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      record("start", stream);
      Stream* s = find(stream);
      if (!s) return paBadStreamPtr;
      if (PaError e = take(startFailures_)) return e;
      s->started = true;
      hook = std::exchange(onNextStart_, nullptr);
    }
    if (hook) hook();
    return paNoError;
  }
  // Runs once inside the next successful start, on the caller's thread: what
  // another thread does while an open is under way.
  void duringNextStart(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onNextStart_ = std::move(hook);
  }
  PaError stopStream(PaStream* stream) override {
    // Like PortAudio: returns after the last callback, then the end-of-stream notice.
    std::lock_guard<std::mutex> running(callbackMutex_);
    PaStreamFinishedCallback* cb = nullptr;
    void* user = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      record("stop", stream);
      Stream* s = find(stream);
      if (!s) return paBadStreamPtr;
      if (PaError e = take(stopFailures_)) return e;
      if (s->started) {
        s->started = false;
        cb = s->finished;
        user = s->userData;
      }
    }
    if (cb) cb(user);
    return paNoError;
  }
  PaError closeStream(PaStream* stream) override {
    abortIfAsked("close");
    std::lock_guard<std::mutex> running(callbackMutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    record("close", stream);
    holdIfAsked(lock, "close");
    Stream* s = find(stream);
    if (!s) return paBadStreamPtr;
    s->started = false;
    s->closed = true;
    return paNoError;
  }
  void enableRealtimeScheduling(PaStream* stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    record("realtime", stream);
  }
  // A query, asked once per pass of the stream's management: not logged.
  PaError isStreamActive(PaStream* stream) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Stream* s = find(stream);
    if (!s) return paBadStreamPtr;
    return s->started ? 1 : 0;
  }

 private:
  struct Stream {
    PaStreamCallback* callback = nullptr;
    void* userData = nullptr;
    PaStreamFinishedCallback* finished = nullptr;
    bool started = false;
    bool closed = false;
  };

  void fail(std::deque<PaError>& q, int n, PaError e) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < n; ++i) q.push_back(e);
  }
  static PaError take(std::deque<PaError>& q) {
    if (q.empty()) return paNoError;
    PaError e = q.front();
    q.pop_front();
    return e;
  }
  void abortIfAsked(const std::string& name) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (aborts_.erase(name) == 0) return;
      record("abort:" + name);
    }
    std::abort();
  }
  void holdIfAsked(std::unique_lock<std::mutex>& lock, const std::string& name) {
    if (holds_.count(name) == 0) return;
    inside_.insert(name);
    changed_.notify_all();
    changed_.wait(lock, [&] { return holds_.count(name) == 0; });
    inside_.erase(name);
  }
  FakeCall& record(const std::string& name, void* stream = nullptr) {
    FakeCall c;
    c.name = name;
    c.stream = stream;
    c.seconds = static_cast<double>(platform::steadyNanos()) / 1e9;
    calls_.push_back(c);
    changed_.notify_all();
    return calls_.back();
  }
  Stream* find(void* h) {
    auto it = streams_.find(h);
    return it == streams_.end() || it->second.closed ? nullptr : &it->second;
  }
  Stream* runningStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [h, s] : streams_) {
      if (s.started && !s.closed) return &s;
    }
    return nullptr;
  }
  void rebuild() {
    infos_.clear();
    hostInfos_.clear();
    for (const HostApi& h : hostApis_) {
      PaHostApiInfo info{};
      info.structVersion = 1;
      info.type = h.type;
      info.name = h.name.c_str();
      hostInfos_.push_back(info);
    }
    for (const Device& d : devices_) {
      PaDeviceInfo info{};
      info.structVersion = 2;
      info.name = d.name.c_str();
      info.hostApi = d.hostApi;
      info.maxInputChannels = d.inputs;
      info.maxOutputChannels = d.outputs;
      info.defaultHighInputLatency = 0.1;
      info.defaultHighOutputLatency = 0.2;
      info.defaultSampleRate = d.defaultSampleRate;
      infos_.push_back(info);
    }
  }

  mutable std::mutex mutex_;
  std::mutex callbackMutex_;  // held while a callback runs; stop and close wait for it
  std::function<void()> onNextStart_;
  std::set<std::string> holds_;   // calls to hold at their next coming
  std::set<std::string> inside_;  // held calls under way
  std::set<std::string> aborts_;  // calls to abort at their next coming
  std::condition_variable changed_;
  std::vector<FakeCall> calls_;
  std::vector<Device> devices_;
  std::vector<HostApi> hostApis_;
  std::vector<Device> pendingDevices_;
  std::vector<HostApi> pendingHostApis_;
  bool havePending_ = false;
  std::vector<PaDeviceInfo> infos_;
  std::vector<PaHostApiInfo> hostInfos_;
  std::atomic<int> defaultInput_{0};
  int defaultOutput_ = 1;
  std::atomic<bool> initialised_{false};
  std::atomic<int> depth_{0};
  std::deque<PaError> initFailures_, openFailures_, startFailures_, finishedFailures_, stopFailures_;
  std::map<void*, Stream> streams_;
  std::uintptr_t nextHandle_ = 0x1000;
  PaStreamParameters lastInput_{};
  unsigned long lastFrames_ = 0;
  double lastRate_ = 0.0;
  double lastFormatRate_ = 0.0;
};
