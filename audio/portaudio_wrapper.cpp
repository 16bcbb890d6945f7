#include "audio/portaudio_wrapper.h"

#include <utility>

#include "audio/audio_log.h"
#include "foundation/board_report.h"
#include "foundation/stream_constants.h"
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

}  // namespace

PortaudioWrapper::PortaudioWrapper(PortaudioApi& api) : api_(api) {}

PortaudioWrapper::~PortaudioWrapper() {
  running_.exchange(false);
  commandSemaphore_.interrupt();
  resultSemaphore_.interrupt();
  if (worker_.joinable()) worker_.join();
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
  running_.exchange(true);
  int priority = config ? config->instanceSettings.servicePriority.load() : platform::kPriorityNormal;
  std::uint64_t affinity = config ? config->affinityMask : 0;
  worker_ = platform::startThread("PortAudio", priority, affinity, [this] { run(); });
  return true;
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

void PortaudioWrapper::run() {
  initialiseLibrary();
  while (running_.load()) {
    commandSemaphore_.wait();
    if (!running_.load()) {
      terminateLibrary();
      return;
    }
    execute();
    slot_.command = PortaudioCommand::kNone;
    resultSemaphore_.release(1);
  }
  slot_ = Slot{};
  index_.exchange(0);
  resultSemaphore_.interrupt();
  terminateLibrary();
}

void PortaudioWrapper::execute() {
  Slot& s = slot_;
  void* stream = s.streamOrUserData;
  switch (s.command) {
    case PortaudioCommand::kDeviceInfo: {
      int i = index_.load();
      s.device = copyDevice(i, api_.deviceInfo(i));
      break;
    }
    case PortaudioCommand::kDeviceCount:
      s.result = api_.deviceCount();
      break;
    case PortaudioCommand::kHostApiInfo: {
      int i = index_.load();
      s.hostApi = copyHostApi(i, api_.hostApiInfo(i));
      break;
    }
    case PortaudioCommand::kOpenStream:
      s.result = api_.openStream(s.streamOut, s.input, s.output, s.sampleRate, s.framesPerBuffer, s.flags, s.callback,
                                 s.streamOrUserData);
      if (s.result == paNoError && s.streamOut && *s.streamOut) openStreams_.insert(*s.streamOut);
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
      s.result = api_.isFormatSupported(s.input, s.output, s.sampleRate);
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
    default:
      slot_ = Slot{};
      index_.exchange(0);
      break;
  }
}

template <class Fill, class Read>
auto PortaudioWrapper::request(Fill fill, Read read, int idleResult) {
  std::lock_guard<std::mutex> lock(callMutex_);
  if (!running_.load()) {
    // No worker: answer as PortAudio answers before it is initialised.
    Slot idle;
    idle.result = idleResult;
    return read(idle);
  }
  fill(slot_);
  commandSemaphore_.release(1);
  resultSemaphore_.wait();
  return read(slot_);
}

std::optional<PortaudioDevice> PortaudioWrapper::getDeviceInfo(PaDeviceIndex device) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kDeviceInfo;
        s.device.reset();
        index_.exchange(device);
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
        index_.exchange(hostApi);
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

PaError PortaudioWrapper::isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output) {
  return request(
      [&](Slot& s) {
        s.command = PortaudioCommand::kIsFormatSupported;
        s.input = input;
        s.output = output;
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
        s.streamOut = stream;
        s.input = input;
        s.output = output;
        s.sampleRate = sampleRate;
        s.framesPerBuffer = framesPerBuffer;
        s.flags = paNoFlag;
        s.callback = callback;
        s.streamOrUserData = userData;
      },
      [](Slot& s) { return s.result; }, paNotInitialized);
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

void PortaudioWrapper::reinitialize() {
  request([](Slot& s) { s.command = PortaudioCommand::kReinitialize; }, [](Slot&) { return 0; }, 0);
}
