// The one thread of the process that calls PortAudio. Other threads post one
// command into the single command slot and block until the worker has run it
// and left the result there. The worker owns PortAudio's initialisation: it
// initialises the library when it starts, re-initialises it on request and
// terminates it when it ends.
//
// A re-initialisation is real: the worker closes every stream still open,
// terminates PortAudio and initialises it again, so a card that came back is
// found. Device and host-API records are handed out as copies, because the
// library's own tables do not survive that; a stream handle from before it
// is answered with paBadStreamPtr instead of reaching the library.
#pragma once
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "audio/portaudio_api.h"
#include "foundation/counting_semaphore.h"

class KovalinkInstanceConfig;

// Copy of PortAudio's PaDeviceInfo.
struct PortaudioDevice {
  PaDeviceIndex index = paNoDevice;
  std::string name;
  PaHostApiIndex hostApi = -1;
  int maxInputChannels = 0;
  int maxOutputChannels = 0;
  double defaultLowInputLatency = 0.0;
  double defaultLowOutputLatency = 0.0;
  double defaultHighInputLatency = 0.0;
  double defaultHighOutputLatency = 0.0;
  double defaultSampleRate = 0.0;
};

// Copy of PortAudio's PaHostApiInfo.
struct PortaudioHostApi {
  PaHostApiIndex index = -1;
  PaHostApiTypeId type = paInDevelopment;
  std::string name;
  int deviceCount = 0;
  PaDeviceIndex defaultInputDevice = paNoDevice;
  PaDeviceIndex defaultOutputDevice = paNoDevice;
};

enum class PortaudioCommand : std::int32_t {
  kNone = 0,
  kDeviceInfo = 1,
  kDeviceCount = 2,
  kHostApiInfo = 3,
  kOpenStream = 4,
  kSetStreamFinishedCallback = 5,
  kStartStream = 6,
  kCloseStream = 7,
  kStopStream = 8,
  kDefaultInputDevice = 9,
  kDefaultOutputDevice = 10,
  kIsFormatSupported = 11,
  kReinitialize = 12,
  kAlsaRealtimeScheduling = 13,  // ALSA streams: real-time callback thread
};

class PortaudioWrapper {
 public:
  explicit PortaudioWrapper(PortaudioApi& api);
  // Ends the worker (which terminates PortAudio) and joins it; a requester
  // still waiting is released with whatever the slot holds.
  virtual ~PortaudioWrapper();
  PortaudioWrapper(const PortaudioWrapper&) = delete;
  PortaudioWrapper& operator=(const PortaudioWrapper&) = delete;

  // The process-wide wrapper on the real library; it lives until the process ends.
  static PortaudioWrapper& instance();

  // Where the worker's reports go (logger and message board); null drops them.
  // The owner of the configuration clears it before the configuration goes.
  void setConfig(KovalinkInstanceConfig* config) { config_.store(config); }
  KovalinkInstanceConfig* config() const { return config_.load(); }

  // Starts the worker with the configuration's service priority and affinity.
  // A second start logs "Starting portaudiowrapper, but already started!" and
  // changes nothing; returns whether this call started it.
  bool start();
  bool started() const { return running_.load(); }

  // Requests; any thread but the worker and PortAudio's callbacks.
  std::optional<PortaudioDevice> getDeviceInfo(PaDeviceIndex device);
  int getDeviceCount();
  std::optional<PortaudioHostApi> getHostApiInfo(PaHostApiIndex hostApi);
  PaDeviceIndex getDefaultInputDevice();
  PaDeviceIndex getDefaultOutputDevice();
  // Always at 192,000 Hz.
  PaError isFormatSupported(const PaStreamParameters* input, const PaStreamParameters* output);
  // Stream flags paNoFlag whatever is asked; the callback and user data as given.
  PaError openStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                     double sampleRate, unsigned long framesPerBuffer, PaStreamCallback* callback, void* userData);
  PaError setStreamFinishedCallback(PaStream* stream, PaStreamFinishedCallback* callback);
  PaError startStream(PaStream* stream);
  PaError closeStream(PaStream* stream);
  PaError stopStream(PaStream* stream);
  PaError enableRealtimeScheduling(PaStream* stream);
  // Closes the streams still open, terminates and initialises PortAudio again.
  void reinitialize();

  // Whether PortAudio is initialised now (worker's view; for tests and reports).
  bool initialised() const { return initialised_.load(); }

 private:
  struct Slot {
    PortaudioCommand command = PortaudioCommand::kNone;
    PaStream** streamOut = nullptr;
    const PaStreamParameters* input = nullptr;
    const PaStreamParameters* output = nullptr;
    double sampleRate = 0.0;
    unsigned long framesPerBuffer = 0;
    PaStreamFlags flags = paNoFlag;
    PaStreamCallback* callback = nullptr;
    PaStreamFinishedCallback* finishedCallback = nullptr;
    void* streamOrUserData = nullptr;
    std::optional<PortaudioDevice> device;
    std::optional<PortaudioHostApi> hostApi;
    int result = 0;
  };

  // Runs one request: the slot is filled by fill, the result read by read,
  // both under the call mutex. Without a worker nothing is posted and the
  // answer is read from an empty slot whose result is idleResult.
  template <class Fill, class Read>
  auto request(Fill fill, Read read, int idleResult);
  PaError streamRequest(PortaudioCommand command, PaStream* stream);

  void run();
  void execute();
  void initialiseLibrary();
  void terminateLibrary();
  bool knownStream(void* stream) const { return openStreams_.count(stream) != 0; }

  PortaudioApi& api_;
  std::atomic<bool> running_{false};
  CountingSemaphore commandSemaphore_;
  CountingSemaphore resultSemaphore_;
  std::thread worker_;
  std::mutex callMutex_;
  std::atomic<int> index_{0};  // argument of device and host-API information
  Slot slot_;
  std::atomic<KovalinkInstanceConfig*> config_{nullptr};
  std::atomic<bool> initialised_{false};
  std::set<void*> openStreams_;  // worker only
};
