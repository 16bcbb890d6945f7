#include "audio/portaudio_wrapper.h"

#include <fmt/format.h>


#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "audio/audio_log.h"
#include "foundation/board_report.h"
#include "foundation/stream_constants.h"
#include "platform/clock.h"
#include "platform/abort_guard.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace {

std::optional<PortaudioDevice> copyDevice(PaDeviceIndex index, const PaDeviceInfo* info) {
  if (!info) return std::nullopt;
  PortaudioDevice d;
  d.index = index;
  d.name = info->name ? info->name : "";
  d.hostApi = info->hostApi;
  d.maxInputChannels = info->maxInputChannels;
  d.maxOutputChannels = info->maxOutputChannels;
  d.defaultLowInputLatency = info->defaultLowInputLatency;
  d.defaultLowOutputLatency = info->defaultLowOutputLatency;
  d.defaultHighInputLatency = info->defaultHighInputLatency;
  d.defaultHighOutputLatency = info->defaultHighOutputLatency;
  d.defaultSampleRate = info->defaultSampleRate;
  return d;
}

std::optional<PortaudioHostApi> copyHostApi(PaHostApiIndex index, const PaHostApiInfo* info) {
  if (!info) return std::nullopt;
  PortaudioHostApi h;
  h.index = index;
  h.type = info->type;
  h.name = info->name ? info->name : "";
  h.deviceCount = info->deviceCount;
  h.defaultInputDevice = info->defaultInputDevice;
  h.defaultOutputDevice = info->defaultOutputDevice;
  return h;
}

// The library function a command calls, for the reports of a call that hangs.
const char* libraryCallName(PortaudioCommand command) {
  switch (command) {
    case PortaudioCommand::kDeviceInfo:
      return "Pa_GetDeviceInfo";
    case PortaudioCommand::kDeviceCount:
      return "Pa_GetDeviceCount";
    case PortaudioCommand::kHostApiInfo:
      return "Pa_GetHostApiInfo";
    case PortaudioCommand::kOpenStream:
      return "Pa_OpenStream";
    case PortaudioCommand::kSetStreamFinishedCallback:
      return "Pa_SetStreamFinishedCallback";
    case PortaudioCommand::kStartStream:
      return "Pa_StartStream";
    case PortaudioCommand::kCloseStream:
      return "Pa_CloseStream";
    case PortaudioCommand::kStopStream:
      return "Pa_StopStream";
    case PortaudioCommand::kDefaultInputDevice:
      return "Pa_GetDefaultInputDevice";
    case PortaudioCommand::kDefaultOutputDevice:
      return "Pa_GetDefaultOutputDevice";
    case PortaudioCommand::kIsFormatSupported:
      return "Pa_IsFormatSupported";
    case PortaudioCommand::kReinitialize:
      return "the re-initialisation (Pa_Terminate, Pa_Initialize)";
    case PortaudioCommand::kAlsaRealtimeScheduling:
      return "PaAlsa_EnableRealtimeScheduling";
    case PortaudioCommand::kIsStreamActive:
      return "Pa_IsStreamActive";
    default:
      return "a library call";
  }
}

double secondsSince(std::int64_t steadyNanos) {
  return static_cast<double>(platform::steadyNanos() - steadyNanos) / platform::kNanosPerSecond;
}

}  // namespace

PortaudioWrapper::PortaudioWrapper(PortaudioApi& api) : api_(api) {}

PortaudioWrapper::~PortaudioWrapper() {
  std::unique_lock<std::mutex> lock(mutex_);
  running_.store(false);
  changed_.notify_all();
  // Once the process stops, the library's teardown is bounded too: a worker
  // still inside a call at the bound cannot be joined, so the process ends
  // without it (the log is gone by now: standard error says what was left).
  if (stopping_ && worker_.joinable() &&
      !changed_.wait_for(lock, std::chrono::nanoseconds(boundNanos_), [&] { return workerEnded_; })) {
    std::fprintf(stderr, kLeftAtExitText, inCall_ ? inCall_ : "a library call");
    platform::endProcessNow(0);
  }
  lock.unlock();
  if (worker_.joinable()) worker_.join();
  // The library's own threads may still run into what it was tearing down,
  // or run on in one it kept: a process that stops ends without the rest of
  // its teardown.
  lock.lock();
  if (stopping_ && (failedAtExit_ || keptAtExit_)) platform::endProcessNow(0);
}

bool PortaudioWrapper::stopping() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopping_;
}

PortaudioWrapper& PortaudioWrapper::instance() {
  static PortaudioWrapper wrapper(PortaudioApi::real());
  return wrapper;
}

bool PortaudioWrapper::start() {
  KovalinkInstanceConfig* config = config_.load();
  if (running_.load() || worker_.joinable()) {
    audioLog(config, AsyncLog::kLevelCritical, "Starting portaudiowrapper, but already started!");
    return false;
  }
  running_.store(true);
  int priority = config ? config->instanceSettings.servicePriority.load() : platform::kPriorityNormal;
  std::uint64_t affinity = config ? config->affinityMask : 0;
  worker_ = platform::startThread("PortAudio", priority, affinity, [this] { run(); });
  return true;
}

void PortaudioWrapper::enterLibrary(const char* call) {
  std::lock_guard<std::mutex> lock(mutex_);
  enterLibraryLocked(call);
}

void PortaudioWrapper::enterLibraryLocked(const char* call, std::int64_t hangBoundNanos) {
  inCall_ = call;
  inCallSince_ = platform::steadyNanos();
  // A call's own bound shortens the wrapper's, never lengthens it.
  inCallBound_ = hangBoundNanos > 0 && (hangBoundNanos_ == 0 || hangBoundNanos < hangBoundNanos_) ? hangBoundNanos
                                                                                                   : hangBoundNanos_;
}

void PortaudioWrapper::leaveLibrary() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inCall_ = nullptr;
  }
  changed_.notify_all();
}

void PortaudioWrapper::initialiseLibrary() {
  PaError error = api_.initialize();
  if (error == paNoError) {
    initialised_.store(true);
    return;
  }
  KovalinkInstanceConfig* config = config_.load();
  const char* text = portaudioErrorText(error);
  reportBoardAndLog(config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, "Failed to initialize portaudio: {}",
                    text);
  reportBoardAndLog(config, BoardLevel::kWarning, 0, AsyncLog::kLevelWarning, "Cannot list audio devices...");
}

void PortaudioWrapper::terminateLibrary() {
  if (!initialised_.exchange(false)) return;
  // Terminating closes them too; dropping them here keeps old handles away from the library.
  openStreams_.clear();
  PaError error = api_.terminate();
  if (error != paNoError) {
    audioLog(config_.load(), AsyncLog::kLevelError, "Failed to terminate portaudio: {}", portaudioErrorText(error));
  }
}

bool PortaudioWrapper::guardedCall(const char* call, const std::function<void()>& body) {
  if (platform::runAbortGuarded(body)) return true;
  const std::string failure = fmt::format(kEndedItselfText, call);
  KovalinkInstanceConfig* config = config_.load();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Its streams went with it: no handle reaches it again.
    openStreams_.clear();
    initialised_.store(false);
    // A call given up on as hung that ends itself on its return is not told again.
    if (libraryGone_) return false;
    leaveLibraryBehindLocked(failure);
  }
  changed_.notify_all();
  if (config) {
    reportLibraryFailure(failure, kEndedItselfNote);
  } else {
    std::fprintf(stderr, kFailedAtExitText, call);
  }
  return false;
}

void PortaudioWrapper::leaveLibraryBehindLocked(std::string failure) {
  libraryGone_ = true;
  failure_ = std::move(failure);
  tellNewsLocked();
}

void PortaudioWrapper::tellNewsLocked() {
  if (KovalinkInstanceConfig* config = config_.load()) config->tellNews();
}

std::int64_t PortaudioWrapper::hangDueNanos() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !libraryGone_ && inCall_ && inCallBound_ > 0 ? inCallSince_ + inCallBound_ : -1;
}

void PortaudioWrapper::reportLibraryFailure(const std::string& failure, const char* note) {
  reportReplacingAndLog(config_.load(), BoardLevel::kFailure, kSoundSystemMessageKey, AsyncLog::kLevelCritical,
                        kFailedText, failure, note);
}

std::string PortaudioWrapper::libraryFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  giveUpHungCallLocked(platform::steadyNanos());
  return failure_;
}

bool PortaudioWrapper::giveUpHungCallLocked(std::int64_t nowNanos) {
  if (libraryGone_ || !inCall_ || inCallBound_ == 0 || nowNanos - inCallSince_ < inCallBound_) return false;
  // A library that waits this long waits on a server that is gone (its own
  // time-out is ten minutes): it is given up like one that ended itself.
  const std::string hung =
      fmt::format(kHungText, inCall_, static_cast<double>(inCallBound_) / platform::kNanosPerSecond);
  leaveLibraryBehindLocked(hung);
  libraryHung_ = true;
  changed_.notify_all();
  reportLibraryFailure(hung, "");
  return true;
}

void PortaudioWrapper::setHangBound(double seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  hangBoundNanos_ = seconds > 0.0 ? static_cast<std::int64_t>(seconds * platform::kNanosPerSecond) : 0;
}

void PortaudioWrapper::run() {
  enterLibrary("Pa_Initialize");
  guardedCall("Pa_Initialize", [this] { initialiseLibrary(); });
  // Out of the library under the lock the loop starts with: a command given
  // up on while the initialisation hung is settled before a request or a
  // waiter can see the worker free (else it would be answered as given up on).
  std::unique_lock<std::mutex> lock(mutex_);
  inCall_ = nullptr;
  changed_.notify_all();
  for (;;) {
    changed_.wait(lock, [&] { return !running_.load() || posted_ != done_; });
    if (!running_.load()) break;
    const std::uint64_t number = posted_;
    // A command whose requester gave up before the worker got to it (it was
    // inside a call that hung) is not carried out: nobody waits for it, and
    // a stream it opened would be nobody's. Nor is one that came while the
    // library ended itself: it is answered as failed.
    bool executed = false;
    if (abandoned_ != number && !libraryGone_) {
      const char* call = libraryCallName(slot_.command);
      enterLibraryLocked(call, slot_.hangBoundNanos);
      lock.unlock();
      changed_.notify_all();  // a requester times its wait by the call's hang bound
      executed = guardedCall(call, [this] { execute(); });
      lock.lock();
    }
    if (!executed) {
      slot_.result = paInternalError;
      slot_.device.reset();
      slot_.hostApi.reset();
    }
    PaStream* orphan = nullptr;
    if (abandoned_ == number) {
      // Its requester gave up: the slot is free only now, and a stream this
      // very command opened after all is closed again (the requester took the
      // open as failed). The slot's earlier contents decide nothing.
      if (executed && !libraryGone_ && slot_.command == PortaudioCommand::kOpenStream &&
          slot_.result == paNoError) {
        orphan = slot_.opened;
      }
      reportReturnLocked();
      abandoned_ = 0;
      slotBusy_ = false;
      tellNewsLocked();
    }
    slot_.command = PortaudioCommand::kNone;
    done_ = number;
    if (orphan) {
      enterLibraryLocked("Pa_CloseStream");
      lock.unlock();
      openStreams_.erase(orphan);
      guardedCall("Pa_CloseStream", [this, orphan] { api_.closeStream(orphan); });
      lock.lock();
    }
    inCall_ = nullptr;
    changed_.notify_all();
  }
  slot_ = Slot{};
  // A library that ended itself is not torn down: nothing of it is called again.
  // Nor is one that still holds a stream when the process stops: its
  // teardown would close the stream (see keptAtExit_).
  keptAtExit_ = stopping_ && !libraryGone_ && !openStreams_.empty();
  const bool terminate = !libraryGone_ && !keptAtExit_;
  enterLibraryLocked(terminate ? "Pa_Terminate" : nullptr);
  lock.unlock();
  changed_.notify_all();
  const bool terminated = !terminate || guardedCall("Pa_Terminate", [this] { terminateLibrary(); });
  if (terminate) leaveLibrary();
  {
    std::lock_guard<std::mutex> ended(mutex_);
    failedAtExit_ = !terminated;
    workerEnded_ = true;
  }
  changed_.notify_all();
}

void PortaudioWrapper::execute() {
  Slot& s = slot_;
  void* stream = s.streamOrUserData;
  const PaStreamParameters* input = s.input ? &*s.input : nullptr;
  const PaStreamParameters* output = s.output ? &*s.output : nullptr;
  switch (s.command) {
    case PortaudioCommand::kDeviceInfo:
      s.device = copyDevice(s.index, api_.deviceInfo(s.index));
      break;
    case PortaudioCommand::kDeviceCount:
      s.result = api_.deviceCount();
      break;
    case PortaudioCommand::kHostApiInfo:
      s.hostApi = copyHostApi(s.index, api_.hostApiInfo(s.index));
      break;
    case PortaudioCommand::kOpenStream:
      s.opened = nullptr;
      s.result = api_.openStream(&s.opened, input, output, s.sampleRate, s.framesPerBuffer, s.flags, s.callback,
                                 s.streamOrUserData);
      if (s.result == paNoError && s.opened) openStreams_.insert(s.opened);
      break;
    case PortaudioCommand::kSetStreamFinishedCallback:
      s.result = knownStream(stream) ? api_.setStreamFinishedCallback(stream, s.finishedCallback) : paBadStreamPtr;
      break;
    case PortaudioCommand::kStartStream:
      s.result = knownStream(stream) ? api_.startStream(stream) : paBadStreamPtr;
      break;
    case PortaudioCommand::kCloseStream:
      if (knownStream(stream)) {
        s.result = api_.closeStream(stream);
        openStreams_.erase(stream);  // its owner forgets the handle either way
      } else {
        s.result = paBadStreamPtr;
      }
      break;
    case PortaudioCommand::kStopStream:
      s.result = knownStream(stream) ? api_.stopStream(stream) : paBadStreamPtr;
      break;
    case PortaudioCommand::kDefaultInputDevice:
      s.result = api_.defaultInputDevice();
      break;
    case PortaudioCommand::kDefaultOutputDevice:
      s.result = api_.defaultOutputDevice();
      break;
    case PortaudioCommand::kIsFormatSupported:
      s.result = api_.isFormatSupported(input, output, s.sampleRate);
      break;
    case PortaudioCommand::kReinitialize: {
      std::set<void*> open;
      open.swap(openStreams_);
      for (void* h : open) api_.closeStream(h);
      terminateLibrary();
      initialiseLibrary();
      break;
    }
    case PortaudioCommand::kAlsaRealtimeScheduling:
      if (knownStream(stream)) {
        api_.enableRealtimeScheduling(stream);
        s.result = paNoError;
      } else {
        s.result = paBadStreamPtr;
      }
      break;
    case PortaudioCommand::kIsStreamActive:
      s.result = knownStream(stream) ? api_.isStreamActive(stream) : paBadStreamPtr;
      break;
    default:
      slot_ = Slot{};
      break;
  }
}

template <class Ready>
bool PortaudioWrapper::waitBounded(std::unique_lock<std::mutex>& lock, std::int64_t startNanos, Ready ready) {
  for (;;) {
    if (ready()) return true;
    // A call already given up on holds the worker: nothing is gained by waiting.
    if (abandoned_ != 0) return false;
    const std::int64_t now = platform::steadyNanos();
    // Given up at its hang bound: the library is gone, which ready() sees.
    if (giveUpHungCallLocked(now)) continue;
    // Woken at the call's hang bound or at the stop's, whichever comes first.
    const bool hangBound = inCall_ && inCallBound_ > 0 && !libraryGone_;
    std::int64_t left = hangBound ? inCallSince_ + inCallBound_ - now : 0;
    if (boundNanos_ != 0) {
      const std::int64_t stopLeft = std::max(startNanos, boundSince_) + boundNanos_ - now;
      if (stopLeft <= 0) return ready();
      if (!hangBound || stopLeft < left) left = stopLeft;
    } else if (!hangBound) {
      changed_.wait(lock);
      continue;
    }
    changed_.wait_for(lock, std::chrono::nanoseconds(std::max<std::int64_t>(left, 1)));
  }
}

void PortaudioWrapper::reportGiveUpLocked(const char* call, std::int64_t sinceNanos) {
  givenUpCall_ = call;
  givenUpSince_ = sinceNanos;
  const double bound = static_cast<double>(boundNanos_) / platform::kNanosPerSecond;
  KovalinkInstanceConfig* config = config_.load();
  noAnswerPosted_ = !stopping_;
  if (stopping_) {
    audioLog(config, AsyncLog::kLevelError, kGaveUpText, call, bound);
  } else {
    reportReplacingAndLog(config, BoardLevel::kFailure, kSoundSystemMessageKey, AsyncLog::kLevelCritical,
                          kNoAnswerText, call, bound);
  }
}

void PortaudioWrapper::reportReturnLocked() {
  const char* call = givenUpCall_ ? givenUpCall_ : "a library call";
  const double seconds = secondsSince(givenUpSince_);
  if (noAnswerPosted_) {
    reportReplacingAndLog(config_.load(), BoardLevel::kNotice, kSoundSystemMessageKey, AsyncLog::kLevelInfo,
                          kLateReturnText, call, seconds);
  } else {
    audioLog(config_.load(), AsyncLog::kLevelInfo, kLateReturnText, call, seconds);
  }
  givenUpCall_ = nullptr;
  noAnswerPosted_ = false;
}

template <class Fill, class Read>
auto PortaudioWrapper::request(Fill fill, Read read, int idleResult) {
  const std::int64_t start = platform::steadyNanos();
  std::unique_lock<std::mutex> lock(mutex_);
  Slot answer;  // what a request without a worker, or out of time, reads
  answer.result = idleResult;
  // A library that ended itself is answered for as if there were no worker.
  if (!running_.load() || libraryGone_) return read(answer);
  if (idleResult == paNotInitialized) answer.result = paTimedOut;
  if (!waitBounded(lock, start, [&] { return !slotBusy_ || !running_.load() || libraryGone_; })) {
    ++givenUp_;
    return read(answer);
  }
  if (!running_.load() || libraryGone_) {
    answer.result = idleResult;
    return read(answer);
  }
  slotBusy_ = true;
  // Nothing of an earlier command (a result, a handle opened) stays in the slot.
  slot_ = Slot{};
  fill(slot_);
  const std::uint64_t number = ++posted_;
  changed_.notify_all();
  if (!waitBounded(lock, start, [&] { return done_ >= number || !running_.load() || libraryHung_; })) {
    // The worker keeps the slot until the call returns, if ever.
    abandoned_ = number;
    ++givenUp_;
    tellNewsLocked();
    if (inCall_) {
      reportGiveUpLocked(inCall_, inCallSince_);
    } else {
      reportGiveUpLocked(libraryCallName(slot_.command), start);
    }
    return read(answer);
  }
  if (done_ < number && running_.load()) {
    // The library was left behind while inside this very command (it hung):
    // the worker keeps the slot until the call returns, if ever.
    abandoned_ = number;
    ++givenUp_;
    tellNewsLocked();
    if (!givenUpCall_ && inCall_) {
      givenUpCall_ = inCall_;
      givenUpSince_ = inCallSince_;
    }
    answer.result = idleResult;
    return read(answer);
  }
  auto result = read(slot_);
  slotBusy_ = false;
  changed_.notify_all();
  return result;
}

void PortaudioWrapper::setBoundLocked(double seconds) {
  boundNanos_ = seconds > 0.0 ? std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds * platform::kNanosPerSecond))
                              : 0;
  boundSince_ = platform::steadyNanos();
}

void PortaudioWrapper::boundStartUp(double seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) setBoundLocked(seconds);
  }
  changed_.notify_all();
}

void PortaudioWrapper::startUpDone() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) setBoundLocked(0.0);
  }
  changed_.notify_all();
}

void PortaudioWrapper::boundWaits(double seconds) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    setBoundLocked(seconds > 0.0 ? seconds : kCallWaitSeconds);
  }
  changed_.notify_all();
}

std::uint64_t PortaudioWrapper::requestsGivenUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  return givenUp_;
}

bool PortaudioWrapper::answering() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.load() && !libraryGone_ && abandoned_ == 0;
}

std::string PortaudioWrapper::callLeftRunning(double seconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return inCall_ == nullptr; });
  if (!inCall_) return {};
  return fmt::format("{} (for {:.1f} s)", inCall_, secondsSince(inCallSince_));
}

std::optional<PortaudioDevice> PortaudioWrapper::getDeviceInfo(PaDeviceIndex device) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kDeviceInfo;
        s.device.reset();
        s.index = device;
      },
      [](Slot& s) { return std::exchange(s.device, std::nullopt); }, 0);
}

int PortaudioWrapper::getDeviceCount() {
  return request([](Slot& s) { s.command = PortaudioCommand::kDeviceCount; }, [](Slot& s) { return s.result; },
                 paNotInitialized);
}

std::optional<PortaudioHostApi> PortaudioWrapper::getHostApiInfo(PaHostApiIndex hostApi) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kHostApiInfo;
        s.hostApi.reset();
        s.index = hostApi;
      },
      [](Slot& s) { return std::exchange(s.hostApi, std::nullopt); }, 0);
}

PaDeviceIndex PortaudioWrapper::getDefaultInputDevice() {
  return request([](Slot& s) { s.command = PortaudioCommand::kDefaultInputDevice; }, [](Slot& s) { return s.result; },
                 paNoDevice);
}

PaDeviceIndex PortaudioWrapper::getDefaultOutputDevice() {
  return request([](Slot& s) { s.command = PortaudioCommand::kDefaultOutputDevice; }, [](Slot& s) { return s.result; },
                 paNoDevice);
}

namespace {
std::optional<PaStreamParameters> copyParameters(const PaStreamParameters* parameters) {
  if (!parameters) return std::nullopt;
  return *parameters;
}
}  // namespace

PaError PortaudioWrapper::isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kIsFormatSupported;
        s.input = copyParameters(input);
        s.output = copyParameters(output);
        s.sampleRate = stream::kInputRateHz;  // the rate every format check asks for
      },
      [](Slot& s) { return s.result; }, paNotInitialized);
}

PaError PortaudioWrapper::openStream(PaStream** stream, const PaStreamParameters* input,
                                     const PaStreamParameters* output, double sampleRate, unsigned long framesPerBuffer,
                                     PaStreamCallback* callback, void* userData) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kOpenStream;
        s.input = copyParameters(input);
        s.output = copyParameters(output);
        s.sampleRate = sampleRate;
        s.framesPerBuffer = framesPerBuffer;
        s.flags = paNoFlag;
        s.callback = callback;
        s.streamOrUserData = userData;
      },
      [&](Slot& s) {
        if (s.result == paNoError && stream) *stream = s.opened;
        return s.result;
      },
      paNotInitialized);
}

PaError PortaudioWrapper::streamRequest(PortaudioCommand command, PaStream* stream) {
  return request(
      [&](Slot& s) {
        s.command = command;
        s.streamOrUserData = stream;
      },
      [](Slot& s) { return s.result; }, paNotInitialized);
}

PaError PortaudioWrapper::setStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kSetStreamFinishedCallback;
        s.streamOrUserData = stream;
        s.finishedCallback = callback;
      },
      [](Slot& s) { return s.result; }, paNotInitialized);
}

PaError PortaudioWrapper::startStream(PaStream* stream) {
  return streamRequest(PortaudioCommand::kStartStream, stream);
}

PaError PortaudioWrapper::closeStream(PaStream* stream) {
  return streamRequest(PortaudioCommand::kCloseStream, stream);
}

PaError PortaudioWrapper::stopStream(PaStream* stream) { return streamRequest(PortaudioCommand::kStopStream, stream); }

PaError PortaudioWrapper::enableRealtimeScheduling(PaStream* stream) {
  return streamRequest(PortaudioCommand::kAlsaRealtimeScheduling, stream);
}

PaError PortaudioWrapper::isStreamActive(PaStream* stream) {
  return streamRequest(PortaudioCommand::kIsStreamActive, stream);
}

PaError PortaudioWrapper::closeEndedStream(PaStream* stream) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kCloseStream;
        s.streamOrUserData = stream;
        s.hangBoundNanos = static_cast<std::int64_t>(kEndedStreamHangSeconds * platform::kNanosPerSecond);
      },
      [](Slot& s) { return s.result; }, paNotInitialized);
}

void PortaudioWrapper::reinitialize() {
  request([](Slot& s) { s.command = PortaudioCommand::kReinitialize; }, [](Slot&) { return 0; }, 0);
}
