#include "audio/portaudio_soundcard_stream.h"

#include <system_error>

#include "audio/audio_log.h"
#include "audio/soundcard_list.h"
#include "control/kovalink_controller.h"
#include "foundation/board_report.h"
#include "platform/cancellation_hold.h"
#include "platform/thread.h"

namespace {

bool legacyHostApi(PaHostApiTypeId type) { return type == paDirectSound || type == paMME; }

struct XrunKind {
  PaStreamCallbackFlags bit;
  const char* text;
};
constexpr XrunKind kXrunKinds[4] = {
    {paInputOverflow, "Soundcard input overflow detected @ {}"},
    {paInputUnderflow, "Soundcard input underflow detected @ {}"},
    {paOutputOverflow, "Soundcard output overflow detected @ {}"},
    {paOutputUnderflow, "Soundcard output underflow detected @ {}"},
};

}  // namespace

// They run on the library's threads (JACK cancels its process thread
// asynchronously, also while it is in here): each is only a call of
// holdingCancellation (see platform/cancellation_hold.h).
KOVALINK_LIBRARY_THREAD_ENTRY int streamCallbackTrampoline(const void* input, void* output, unsigned long frames,
                                                           const PaStreamCallbackTimeInfo* timeInfo,
                                                           PaStreamCallbackFlags statusFlags, void* userData) {
  int result = paAbort;
  platform::holdingCancellation([&] {
    result = static_cast<PortAudioSoundcardStream*>(userData)->callAudio(input, output, frames, timeInfo, statusFlags);
  });
  return result;
}

KOVALINK_LIBRARY_THREAD_ENTRY void streamFinishedTrampoline(void* userData) {
  platform::holdingCancellation([userData] { static_cast<PortAudioSoundcardStream*>(userData)->callStreamFinished(); });
}

PortAudioSoundcardStream::PortAudioSoundcardStream(KovalinkInstanceConfig* config, int deviceIndex,
                                                   PortaudioWrapper& wrapper, const platform::Clock& clock)
    : AudioCallbackProvider(clock),
      config_(config),
      wrapper_(wrapper),
      deviceIndex_(deviceIndex),
      openReport_(config, kSoundcardOpenMessageKey, clock),
      watchdogReport_(config, kSoundcardWatchdogMessageKey, clock) {}

PortAudioSoundcardStream::~PortAudioSoundcardStream() {
  if (started) PortAudioSoundcardStream::stop();
  shutCallbacks();
}

int PortAudioSoundcardStream::callAudio(const void* input, void* output, unsigned long frames,
                                        const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags) {
  if (!callbacks_.enter()) return paAbort;
  const int result = onAudio(input, output, frames, timeInfo, statusFlags);
  callbacks_.leave();
  return result;
}

void PortAudioSoundcardStream::callStreamFinished() {
  if (!callbacks_.enter()) return;
  onStreamFinished();
  callbacks_.leave();
}

std::string PortAudioSoundcardStream::deviceKey() const {
  std::lock_guard<std::mutex> lock(keyMutex_);
  return deviceKey_;
}

void PortAudioSoundcardStream::start() {
  std::lock_guard<std::recursive_mutex> lock(controlMutex_);
  if (started) PortAudioSoundcardStream::stop();
  openAttempts_.exchange(0);
  running_.exchange(true);
  AudioCallbackProvider::start();
  int priority = config_ ? config_->instanceSettings.servicePriority.load() : platform::kPriorityNormal;
  std::uint64_t affinity = config_ ? config_->affinityMask : 0;
  managementThread_ = platform::startThread("Soundcard", priority, affinity, [this] { manageStream(); });
}

void PortAudioSoundcardStream::stop() {
  std::lock_guard<std::recursive_mutex> lock(controlMutex_);
  AudioCallbackProvider::stop();
  running_.exchange(false);
  wakeSemaphore_.release(1);
  if (!managementThread_.joinable()) return;  // never started, or stopped already
  try {
    if (managementThread_.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    managementThread_.join();
  } catch (const std::system_error& e) {
    audioLog(config_, AsyncLog::kLevelWarning, "Failed to join thread: {}", e.what());
    // Let it go: it sees the cleared running flag and ends by itself.
    if (managementThread_.joinable()) managementThread_.detach();
  }
  managementThread_ = std::thread();
}

void PortAudioSoundcardStream::setDeviceKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(keyMutex_);
  deviceKey_ = key;
}

void PortAudioSoundcardStream::changeDevice(int deviceIndex, const std::string& key) {
  std::lock_guard<std::recursive_mutex> control(controlMutex_);
  {
    std::lock_guard<std::mutex> lock(keyMutex_);
    deviceIndex_.exchange(deviceIndex);
    deviceKey_ = key;
  }
  openAttempts_.exchange(0);
  reopenRequested_.exchange(true);
  wakeSemaphore_.release(1);
  if (started && !running_.load()) start();
}

int PortAudioSoundcardStream::onAudio(const void* input, void* output, unsigned long frames,
                                      const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags) {
  forwardAudio(static_cast<const float*>(input), static_cast<float*>(output), static_cast<unsigned>(frames));
  reportXruns(statusFlags, timeInfo);
  return running_.load() ? paContinue : paComplete;
}

void PortAudioSoundcardStream::reportXruns(PaStreamCallbackFlags statusFlags,
                                           const PaStreamCallbackTimeInfo* timeInfo) {
  if ((statusFlags & (paInputOverflow | paInputUnderflow | paOutputOverflow | paOutputUnderflow)) == 0) return;
  const double when = timeInfo ? timeInfo->currentTime : 0.0;
  const std::int64_t now = clock().steadyNanos();
  for (int i = 0; i < 4; ++i) {
    if ((statusFlags & kXrunKinds[i].bit) == 0) continue;
    xrunMarker = true;
    if (xrunGates_[i].open(now)) audioLog(config_, AsyncLog::kLevelWarning, kXrunKinds[i].text, when);
  }
}

void PortAudioSoundcardStream::onStreamFinished() {
  audioLog(config_, AsyncLog::kLevelWarning, "Soundcard callback stopped");
  reopenRequested_.exchange(true);
}

void PortAudioSoundcardStream::manageStream() {
  if (running_.load()) {
    wakeSemaphore_.reset();  // wakes from before this start are dropped
    for (;;) {
      openPass();
      if (!running_.load()) break;
      wakeSemaphore_.waitAll(config_ ? config_->instanceTuning.soundcardWait : 1.0);
      if (!running_.load()) break;
      watchdog();
    }
  }
  if (stream_) {
    // Whether the sound system may still call back into this stream: one it
    // ended has nothing left to stop, one that never started never ran.
    bool mayRun = streamStarted_ && !streamEnded_;
    if (!streamEnded_) {
      PaError error = wrapper_.stopStream(stream_);
      if (error != paNoError) {
        audioLog(config_, AsyncLog::kLevelWarning, "Failed to stop portaudio stream: {}", portaudioErrorText(error));
      } else {
        mayRun = false;
      }
    }
    // When the program stops for good, a stream that no longer runs is left
    // to the end of the process: PortAudio's close of a JACK stream
    // unregisters its ports while the JACK library's notification thread may
    // walk the same list of ports, and that race ends the process (SIGSEGV).
    if (!mayRun && wrapper_.stopping()) forgetStream();
  }
  closeStream();
  running_.exchange(false);
  audioLog(config_, AsyncLog::kLevelInfo, "Soundcard callback loop stopped");
}

template <class... A>
void PortAudioSoundcardStream::reportOpenFailure(BoardLevel boardLevel, int logLevel, const char* format,
                                                 const A&... args) {
  openReport_.occurred(boardLevel, logLevel, format, args...);
}

template <class... A>
void PortAudioSoundcardStream::streamLine(int logLevel, const char* format, const A&... args) {
  if (watchdogReport_.active()) {
    watchdogReport_.detail(logLevel, format, args...);
  } else {
    openReport_.detail(logLevel, format, args...);
  }
}

void PortAudioSoundcardStream::openPass() {
  if (reopenRequested_.load()) {
    if (libraryLeftBehind()) return;
    int attempts = openAttempts_.load();
    if (attempts >= kAttemptsBeforeReinit) {
      openReport_.detail(BoardLevel::kFailure, AsyncLog::kLevelCritical, "Failed to open soundcard after {} attempts",
                         attempts);
      if (exitOnFailure_.load()) {
        audioLog(config_, AsyncLog::kLevelCritical, "Exiting Kovalink because soundcard failed to open...");
        KovalinkStandaloneEncoderController* controller = config_ ? config_->controller.load() : nullptr;
        if (controller && controller->running()) controller->stopControlThread();
        running_.exchange(false);
        return;
      }
      // Told on the board only when it is not part of a card that keeps failing.
      if (!openReport_.active()) {
        reportBoardAndLog(config_, BoardLevel::kNotice, 0, AsyncLog::kLevelInfo,
                          "Attempting to re-initialize soundcards");
      } else {
        openReport_.detail(AsyncLog::kLevelInfo, "Attempting to re-initialize soundcards");
      }
      reinitialise();
      openAttempts_.exchange(0);
      return;
    }
    closeStream();
    if (libraryLeftBehind()) return;  // by the close
    int attempt = ++openAttempts_;
    // Cleared before the open, not after: a device change or a finished stream
    // reported while this open runs must bring another pass, not be wiped out.
    reopenRequested_.exchange(false);
    if (!openStream()) {
      reopenRequested_.exchange(true);
      streamLine(AsyncLog::kLevelWarning, "Failed to open soundcard - attempt #{}", attempt);
    }
  } else if (int attempts = openAttempts_.load(); attempts > 0) {
    if (attempts == 1) {
      if (!openReport_.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo, "Successfully opened sound card")) {
        streamLine(AsyncLog::kLevelInfo, "Successfully opened sound card");
      }
    } else if (!openReport_.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo,
                                  "Successfully opened sound card in {} attempts", attempts)) {
      streamLine(AsyncLog::kLevelInfo, "Successfully opened sound card in {} attempts", attempts);
    }
    openAttempts_.exchange(0);
  }
}

bool PortAudioSoundcardStream::libraryLeftBehind() {
  // The wrapper said why; the library's owner restarts the program.
  return !wrapper_.libraryFailure().empty();
}

void PortAudioSoundcardStream::reinitialise() {
  // The library is terminated: a stream it held would be gone under our handle.
  closeStream();
  wrapper_.reinitialize();
  std::string key = deviceKey();
  if (key.empty()) return;  // never looked at: the index stands as it was given
  int found = findSoundcardByKey(wrapper_, key);
  std::lock_guard<std::mutex> lock(keyMutex_);
  if (deviceKey_ != key) return;  // changed meanwhile; the new choice stands
  int before = deviceIndex_.exchange(found);
  if (found < 0) {
    streamLine(AsyncLog::kLevelWarning, "Soundcard \"{}\" not found", key.c_str());
  } else if (found != before) {
    audioLog(config_, AsyncLog::kLevelInfo, "Soundcard \"{}\" is now device #{}", key.c_str(), found);
  }
}

void PortAudioSoundcardStream::watchdog() {
  // Only an open stream is watched: while no card opens, the open attempts report.
  if (!streamOpen_.load()) return;
  // A sound server that dies ends its streams at once; no buffer would tell
  // before the timeout below.
  if (streamStarted_ && !streamEnded_ && wrapper_.isStreamActive(stream_) == 0 && running_.load()) {
    streamEnded_ = true;
    watchdogReport_.occurred(BoardLevel::kFailure, AsyncLog::kLevelCritical, kStreamEndedText, hostApiName_.c_str());
    reopenRequested_.exchange(true);
    return;
  }
  const double limit = config_ ? config_->instanceTuning.callbackWatchdog : 5.0;
  const std::int64_t now = clock().steadyNanos();
  const double seconds = static_cast<double>(now - lastCallbackTime.load()) / 1e9;
  if (!(seconds > limit)) {
    if (dataSinceOpen_.load(std::memory_order_acquire)) {
      watchdogReport_.ended(BoardLevel::kNotice, AsyncLog::kLevelInfo,
                            "Audio data flows again after the watchdog timeout");
      // Buffers have come for a while without a pause the watchdog took: this
      // start streamed. Counted from the first buffer since the open or the
      // last silence, not from this pass, which may come a pass after it.
      const std::int64_t last = lastCallbackTime.load();
      if (flowingSince_ < 0) flowingSince_ = firstBufferTime_.load(std::memory_order_relaxed);
      if (last - flowingSince_ >= kStreamedNanos) wrapper_.noteStreamed();
    }
    return;
  }
  // The flow after this silence is measured from its own first buffer.
  flowingSince_ = -1;
  dataSinceOpen_.store(false, std::memory_order_relaxed);
  watchdogReport_.occurred(BoardLevel::kFailure, AsyncLog::kLevelCritical,
                           "Audio callback watchdog timeout. No data flow detected for {} seconds.", seconds);
  reopenRequested_.exchange(true);
}

bool PortAudioSoundcardStream::buildStreamParameters(StreamParameterSet& set, int deviceIndex) {
  set = StreamParameterSet{};
  std::optional<PortaudioDevice> device = wrapper_.getDeviceInfo(deviceIndex);
  if (!device) {
    reportOpenFailure(BoardLevel::kError, AsyncLog::kLevelError, "Invalid sound device requested - device not found");
    streamLine(AsyncLog::kLevelCritical, "Invalid device index for {}: {}",
               direction_ == StreamDirection::kInput ? "input" : "output", deviceIndex);
    return false;
  }
  std::optional<PortaudioHostApi> hostApi = wrapper_.getHostApiInfo(device->hostApi);
  if (!hostApi) {
    reportOpenFailure(BoardLevel::kError, AsyncLog::kLevelError, "Invalid sound device requested - unknown host API");
    streamLine(AsyncLog::kLevelCritical, "Invalid host api for device #{}", deviceIndex);
    return false;
  }
  set.device = *device;
  set.hostApi = *hostApi;
  set.parameters.device = deviceIndex;
  set.parameters.channelCount = channels;
  set.parameters.sampleFormat = paFloat32;
  if (legacyHostApi(hostApi->type)) {
    const char* text =
        "Using {} soundcard - This is NOT recommended and may lead to unexpected results! Make sure the sample rate "
        "in the driver userSettings is correct.";
    reportBoardAndLog(config_, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, text, hostApi->name.c_str());
  }
  if (suggestedLatency_ > 0.0) {
    set.parameters.suggestedLatency = suggestedLatency_;
  } else {
    set.parameters.suggestedLatency =
        direction_ != StreamDirection::kOutput ? device->defaultHighInputLatency : device->defaultHighOutputLatency;
  }
  set.parameters.hostApiSpecificStreamInfo = nullptr;
  set.valid = true;
  return true;
}

bool PortAudioSoundcardStream::openStream() {
  // A card first looked at now gets its key, by which a re-initialisation finds it again.
  int index = deviceIndex_.load();
  if (deviceKey().empty() && index >= 0) {
    std::string key = soundcardKey(wrapper_, index);
    std::lock_guard<std::mutex> lock(keyMutex_);
    if (deviceKey_.empty() && deviceIndex_.load() == index) deviceKey_ = key;
  }

  StreamParameterSet input;
  StreamParameterSet output;
  const bool useInput = direction_ != StreamDirection::kOutput;
  const bool useOutput = direction_ != StreamDirection::kInput;
  if (useInput) {
    if (!buildStreamParameters(input, index)) return false;
    streamLine(AsyncLog::kLevelInfo, "Opening input device #{} (\"{}\" @ {})", index, input.device.name.c_str(),
               input.hostApi.name.c_str());
    hostApiName_ = input.hostApi.name;
  }
  if (useOutput) {
    if (!buildStreamParameters(output, index)) return false;
    streamLine(AsyncLog::kLevelInfo, "Opening output device #{} (\"{}\" @ {})", index, output.device.name.c_str(),
               output.hostApi.name.c_str());
    if (!useInput) hostApiName_ = output.hostApi.name;
  }
  const bool alsa = (useInput && input.hostApi.type == paALSA) || (useOutput && output.hostApi.type == paALSA);
  const unsigned long framesPerBuffer = alsa ? kAlsaFramesPerBuffer : paFramesPerBufferUnspecified;

  PaError error =
      wrapper_.openStream(&stream_, useInput ? &input.parameters : nullptr, useOutput ? &output.parameters : nullptr,
                          static_cast<double>(sampleRate), framesPerBuffer, streamCallbackTrampoline, this);
  if (error != paNoError) {
    reportOpenFailure(BoardLevel::kFailure, AsyncLog::kLevelCritical, "Failed to open soundcard stream: {}",
                      portaudioErrorText(error));
    stream_ = nullptr;
    return false;
  }
  streamOpen_.store(true);

  for (const StreamParameterSet* side : {useInput ? &input : nullptr, useOutput ? &output : nullptr}) {
    if (!side || !legacyHostApi(side->hostApi.type) || !(side->device.defaultSampleRate < sampleRate)) continue;
    const char* text =
        "Incorrect samplerate! Using {}Hz, default samplerate is set to {}Hz.     Windows will resample using a "
        "low-quality resampler which will damage the FM MPX signal!     Please set the default samplerate of your "
        "soundcard to {}Hz.";
    reportBoardAndLog(config_, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, text, sampleRate,
                      side->device.defaultSampleRate, static_cast<unsigned>(sampleRate));
  }

  if (alsa) wrapper_.enableRealtimeScheduling(stream_);

  error = wrapper_.setStreamFinishedCallback(stream_, streamFinishedTrampoline);
  if (error != paNoError) {
    const char* text = "Failed to correctly setup soundcard connection, soundcard handling may not work as expected";
    reportBoardAndLog(config_, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, text);
    audioLog(config_, AsyncLog::kLevelWarning, "Failed to register stream finished callback: {}",
             portaudioErrorText(error));
  }

  restartMarker = true;
  dataSinceOpen_.store(false, std::memory_order_relaxed);
  flowingSince_ = -1;
  // A new stream is measured from its own opening, not from the last buffer of the old one.
  lastCallbackTime.store(clock().steadyNanos());
  error = wrapper_.startStream(stream_);
  if (error != paNoError) {
    reportOpenFailure(BoardLevel::kError, AsyncLog::kLevelError, "Failed to start soundcard stream: {}",
                      portaudioErrorText(error));
    return false;
  }
  streamStarted_ = true;
  return true;
}

void PortAudioSoundcardStream::closeStream() {
  if (!stream_) return;
  streamLine(AsyncLog::kLevelInfo, "Closing soundcard stream...");
  // A stream the sound system ended may wait on a server that is gone.
  PaError error = streamEnded_ ? wrapper_.closeEndedStream(stream_) : wrapper_.closeStream(stream_);
  if (error != paNoError) {
    audioLog(config_, AsyncLog::kLevelError, "Failed to close soundcard output stream: {}", portaudioErrorText(error));
  }
  forgetStream();
}

void PortAudioSoundcardStream::forgetStream() {
  stream_ = nullptr;
  streamStarted_ = false;
  streamEnded_ = false;
  streamOpen_.store(false);
}
