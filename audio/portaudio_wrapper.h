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
//
// A library call can hang (a sound server that died or stopped, a device that
// went away). While the process starts and once it stops, every wait is
// bounded: a requester that runs out of time gets paTimedOut and the call left
// running is reported (during start-up on the log and the board at once: the
// sound system does not answer). While the process runs a requester waits as
// long as the call takes, up to the call's hang bound (below). Whatever the
// phase, no request waits behind a call given up on: it is answered at once
// until that call returns (reported too),
// and a command given up on before the worker reached it is not carried out.
// The slot never holds a pointer into the requester's memory, so a call that
// returns after its requester gave up writes only into the wrapper (a stream
// it opened after all is closed again, once).
//
// A library call can also end the process from inside the library (PortAudio's
// JACK code asserts when its server dies under it), or wait on a server that
// is gone for as long as the library's own time-out (ten minutes). Every call
// runs under an abort guard: a call that aborts comes back to the worker; a
// call still under way after its hang bound (whatever the phase: a minute, or
// a few seconds for the close of a stream its sound system ended) is given up
// for good, by whoever waits for it or asks libraryFailure. Either way the
// library is left behind in whatever state it was (never called again, not
// terminated), the log and the board say so, and every request from then on
// is answered at once as without a worker. The owner decides what follows
// (libraryFailure).
#pragma once
#include <portaudio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "audio/portaudio_api.h"
#include "foundation/board_keys.h"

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
  kIsStreamActive = 14,
};

class PortaudioWrapper {
 public:
  // How long a request waits for the worker while the process starts and once it stops.
  static constexpr double kCallWaitSeconds = 2.0;
  static constexpr int kSoundSystemMessageKey = board_key::kSoundSystem;
  static constexpr const char* kGaveUpText =
      "The sound library did not return from {} within {} s; the stop goes on without it";
  static constexpr const char* kNoAnswerText = "the sound system does not answer: {} has not returned within {} s";
  static constexpr const char* kLateReturnText = "The sound library returned from {} after {:.1f} s";
  static constexpr const char* kLeftAtExitText =
      "Left behind at exit: the sound library's thread, inside %s; the process ends without it\n";
  // How long a library call may take before the library counts as failed.
  static constexpr double kHangBoundSeconds = 60.0;
  // The same for the close of a stream its sound system ended: a sound server
  // that died under it never answers (PortAudio's JACK code waits ten minutes),
  // one that serves answers within a few of its buffers.
  static constexpr double kEndedStreamHangSeconds = 3.0;
  // What failed (libraryFailure), and the report: "The sound library <failure>. It is ...".
  static constexpr const char* kEndedItselfText = "ended itself inside {}";
  static constexpr const char* kHungText = "did not return from {} within {:.0f} s";
  static constexpr const char* kFailedText =
      "The sound library {}{}. It is left behind and not called again";
  static constexpr const char* kEndedItselfNote = " (a check of its own failed; standard error has its words)";
  static constexpr const char* kFailedAtExitText =
      "The sound library failed inside %s at exit: it ended itself; the process ends without it\n";

  explicit PortaudioWrapper(PortaudioApi& api);
  // Ends the worker (which terminates PortAudio) and joins it; a requester
  // still waiting is released with whatever the slot holds. Once the waits
  // are bounded (the process stops), a worker that has not ended within the
  // bound, or whose Pa_Terminate ended itself, is reported on standard error
  // and the process ends without it (status 0). A library left behind is not
  // terminated; nor, once the process stops, one that still holds a stream:
  // the process then ends at once (status 0), the stream closed by its end.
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
  // 1 while the stream runs, 0 once it does not (the sound system ends a
  // stream by itself when its server dies), or an error code.
  PaError isStreamActive(PaStream* stream);
  // Closes a stream its sound system ended by itself, within the hang bound
  // kEndedStreamHangSeconds: a close still under way then leaves the library
  // behind (libraryFailure says so) and its requester is answered
  // paNotInitialized.
  PaError closeEndedStream(PaStream* stream);
  // Closes the streams still open, terminates and initialises PortAudio again.
  void reinitialize();

  // The process starts: until startUpDone, every request waits at most
  // seconds for its turn and its answer (counted as below). One that runs out
  // of time answers paTimedOut, and the call the worker is left inside is
  // logged and posted at once ("the sound system does not answer: ...").
  void boundStartUp(double seconds = kCallWaitSeconds);
  // Start-up is complete: requests wait as long as the call takes again.
  void startUpDone();
  // The process is stopping (for good): from now on every request waits at
  // most seconds for its turn and its answer, counted from this call or from
  // the request's own start, whichever is later (a request already waiting
  // is bounded too). One that runs out of time answers paTimedOut (no device,
  // no record), and the call the worker is left inside is logged once.
  void boundWaits(double seconds = kCallWaitSeconds);
  // Waits at most seconds until the worker is outside the library (a call
  // given up on may still return). Empty then; else the call it is still
  // inside and for how long, e.g. "Pa_StopStream (for 2.1 s)".
  std::string callLeftRunning(double seconds);

  // The process stops for good (boundWaits was called).
  bool stopping();

  // How many requests have been answered without the library so far (out of
  // time, or behind a call given up on): what was asked meanwhile may be
  // short (a device list without its devices).
  std::uint64_t requestsGivenUp();
  // Whether the library answers now: no call given up on is still out, and
  // it has not failed.
  bool answering();

  // Whether PortAudio is initialised now (worker's view; for tests and reports).
  bool initialised() const { return initialised_.load(); }

  // The library ended itself inside a call, or a call has not returned
  // within its hang bound (this query gives it up then): what happened, e.g.
  // "ended itself inside Pa_Initialize"; empty while the library serves. The
  // library is left behind for the wrapper's life.
  std::string libraryFailure();
  // When the call under way reaches its hang bound (steady nanoseconds), or
  // -1: where nobody waits for it (its requester gave up), libraryFailure
  // asked then gives it up. The wrapper tells its configuration's news when
  // the library fails, a request gives up on a call and that call returns.
  std::int64_t hangDueNanos();
  // A stream of this process has delivered its buffers for a second
  // (the stream's watchdog tells it): the library served this start, so a
  // failure after it counts as the first of a new row of restarts.
  void noteStreamed() { streamed_.store(true); }
  bool streamed() const { return streamed_.load(); }
  // The hang bound of the calls that have none of their own (0: none),
  // kHangBoundSeconds unless a test sets another; it holds for calls that
  // begin after this.
  void setHangBound(double seconds);

 private:
  // Everything a call reads or writes, by value: a call that outlives its
  // requester touches nothing of the requester's.
  struct Slot {
    PortaudioCommand command = PortaudioCommand::kNone;
    int index = 0;  // argument of device and host-API information
    PaStream* opened = nullptr;
    std::optional<PaStreamParameters> input;
    std::optional<PaStreamParameters> output;
    double sampleRate = 0.0;
    unsigned long framesPerBuffer = 0;
    PaStreamFlags flags = paNoFlag;
    PaStreamCallback* callback = nullptr;
    PaStreamFinishedCallback* finishedCallback = nullptr;
    void* streamOrUserData = nullptr;
    std::int64_t hangBoundNanos = 0;  // the command's own hang bound (0: the wrapper's)
    std::optional<PortaudioDevice> device;
    std::optional<PortaudioHostApi> hostApi;
    int result = 0;
  };

  // Runs one request: the slot is filled by fill, the result read by read,
  // both under the mutex. Without a worker nothing is posted and the answer
  // is read from an empty slot whose result is idleResult; a request that
  // runs out of time during the stop reads one whose result is paTimedOut
  // (idleResult where that is not an error code).
  template <class Fill, class Read>
  auto request(Fill fill, Read read, int idleResult);
  PaError streamRequest(PortaudioCommand command, PaStream* stream);
  // Waits under lock until ready holds: without a bound while the process
  // runs, within the stop's bound once it stops. False at the bound. A call
  // that passes its hang bound meanwhile is given up here.
  template <class Ready>
  bool waitBounded(std::unique_lock<std::mutex>& lock, std::int64_t startNanos, Ready ready);
  // The worker's library section: name for the reports (null: outside), with
  // the call's own hang bound (0: the wrapper's).
  void enterLibrary(const char* call);
  void enterLibraryLocked(const char* call, std::int64_t hangBoundNanos = 0);
  // The call under way has lasted its hang bound: the library is left behind
  // and that is reported, and whoever waits for the call is let go. True when
  // it was given up now.
  bool giveUpHungCallLocked(std::int64_t nowNanos);
  void leaveLibrary();
  // A request gave up on call (inside the library since sinceNanos): logged,
  // and during start-up or while running posted on the board.
  void reportGiveUpLocked(const char* call, std::int64_t sinceNanos);
  // The call given up on returned: logged (and the board entry replaced).
  void reportReturnLocked();
  void setBoundLocked(double seconds);

  void run();
  void execute();
  void initialiseLibrary();
  void terminateLibrary();
  // Runs one library call (or step) of the worker under the abort guard. False
  // when the library ended itself inside it: then it is left behind and reported.
  bool guardedCall(const char* call, const std::function<void()>& body);
  // The library is left behind for what failure says (the lock held); the
  // caller reports it once the lock is let go.
  void leaveLibraryBehindLocked(std::string failure);
  // What the owner's run thread learns without asking (KovalinkInstanceConfig::tellNews).
  void tellNewsLocked();
  void reportLibraryFailure(const std::string& failure, const char* note);
  bool knownStream(void* stream) const { return openStreams_.count(stream) != 0; }

  PortaudioApi& api_;
  std::atomic<bool> running_{false};
  std::thread worker_;
  // Guards the slot's ownership, the counters and the library section below.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool slotBusy_ = false;            // a requester (or a call given up on) owns the slot
  std::uint64_t posted_ = 0;         // number of the last command posted
  std::uint64_t done_ = 0;           // number of the last command the worker finished
  std::uint64_t abandoned_ = 0;      // number of the command a requester gave up on (0: none)
  const char* inCall_ = nullptr;     // the library call the worker is inside
  std::int64_t inCallSince_ = 0;     // steady time it entered
  std::int64_t inCallBound_ = 0;     // its hang bound (0: none)
  std::int64_t boundNanos_ = 0;      // 0 while the process runs (no bound)
  std::int64_t boundSince_ = 0;      // steady time the bound was set
  bool stopping_ = false;            // the stop's bound is set: for good
  const char* givenUpCall_ = nullptr;  // the call a requester gave up on
  std::int64_t givenUpSince_ = 0;      // steady time it entered the library
  bool noAnswerPosted_ = false;        // the give-up is on the board
  bool workerEnded_ = false;         // the worker left the library for good
  bool libraryGone_ = false;         // the library failed: never called again
  bool libraryHung_ = false;         // ... by a call under way past the hang bound (its requester is let go)
  std::uint64_t givenUp_ = 0;        // requests answered without the library (requestsGivenUp)
  Slot slot_;
  std::atomic<KovalinkInstanceConfig*> config_{nullptr};
  std::atomic<bool> initialised_{false};
  std::atomic<bool> streamed_{false};  // noteStreamed: for the process's life
  std::string failure_;                     // what the library did (libraryFailure); under the lock
  std::int64_t hangBoundNanos_ = static_cast<std::int64_t>(kHangBoundSeconds * 1e9);  // under the lock
  bool failedAtExit_ = false;  // the teardown's Pa_Terminate ended itself (worker, then the owner)
  // The process stopped with a stream still open: the library was not torn
  // down (PortAudio's close of a JACK stream unregisters its ports while the
  // JACK library's notification thread may walk the same list of ports,
  // which crashes the process). Worker, then the owner.
  bool keptAtExit_ = false;
  std::set<void*> openStreams_;  // worker only
};
