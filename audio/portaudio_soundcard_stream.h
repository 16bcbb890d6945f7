// One PortAudio input stream on one sound card, with the management thread
// that owns its life: it opens the card whenever asked to, counts failed
// attempts, re-initialises PortAudio after every four of them (and finds the
// card again by its key), checks once per pass that the sound system still
// runs the stream and that buffers still arrive (the watchdog) and stops and
// closes the stream when it ends. Every PortAudio call goes through the
// PortaudioWrapper; only the audio callback runs on PortAudio's own thread.
//
// A stream the sound system ended by itself (its sound server died) is told at
// the next pass and closed within the wrapper's bound for such a close: a
// server that is gone leaves the library behind there, and its owner restarts
// the program to open the card again. While the library is left behind no
// open is tried. When the program stops for good, the stream is stopped but
// not closed (the wrapper then leaves the library to the process's end).
//
// A card that will not open and a stream that keeps going silent are each one
// repeating condition: told when it begins, summarised once a minute and told
// when it ends, with one board entry under a fixed key; the lines that go with
// each attempt (which attempt, which index) are told once while it lasts. The
// xrun log lines are rate-limited.
#pragma once
#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "audio/audio_callback_provider.h"
#include "audio/portaudio_wrapper.h"
#include "foundation/board_keys.h"
#include "foundation/counting_semaphore.h"
#include "foundation/repeating_report.h"
#include "foundation/report_gate.h"
#include "foundation/user_message_list.h"
#include "platform/entry_gate.h"

class KovalinkInstanceConfig;

// Board keys of the stream's status lines.
constexpr int kSoundcardWatchdogMessageKey = board_key::kSoundcardWatchdog;
constexpr int kSoundcardOpenMessageKey = board_key::kSoundcardOpen;

enum class StreamDirection : std::int32_t { kOutput = 0, kInput = 1, kDuplex = 2 };

// One side of a stream as PortAudio gets it, with the records it was built from.
struct StreamParameterSet {
  PaStreamParameters parameters{};
  PortaudioHostApi hostApi;
  PortaudioDevice device;
  bool valid = false;
};

class PortAudioSoundcardStream : public AudioCallbackProvider {
 public:
  static constexpr int kAttemptsBeforeReinit = 4;  // a series ends after more than 3 failed opens
  static constexpr unsigned long kAlsaFramesPerBuffer = 4096;
  static constexpr double kDefaultLatency = -1.0;  // the device's default high latency
  // Least interval between two log lines of one xrun kind.
  static constexpr std::int64_t kRepeatLogNanos = 10 * platform::kNanosPerSecond;
  // How long a stream delivers its buffers, from its first one, before it
  // counts as one that streamed (PortaudioWrapper::noteStreamed): a start
  // whose card opened and gave audio this long served, whatever ends it later.
  static constexpr std::int64_t kStreamedNanos = 1 * platform::kNanosPerSecond;
  // The sound system (its host API's name) ended a started stream by itself.
  static constexpr const char* kStreamEndedText =
      "Input stopped: {} ended the sound card's stream (its server stopped or the card went away)";

  PortAudioSoundcardStream(KovalinkInstanceConfig* config, int deviceIndex,
                           PortaudioWrapper& wrapper = PortaudioWrapper::instance(),
                           const platform::Clock& clock = platform::SystemClock::instance());
  // Stops the stream when it was started.
  ~PortAudioSoundcardStream() override;

  // Starts the management thread (restarting it when started); the thread opens the card.
  void start() override;
  // Ends the management thread, which stops and closes the stream first; no
  // callback runs once it returns. Harmless on a stream that never started.
  // Not on the management thread nor on PortAudio's callback thread.
  void stop() override;

  // The audio callback (PortAudio's callback thread).
  virtual int onAudio(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
                      PaStreamCallbackFlags statusFlags);
  // PortAudio's notice that the stream became inactive: asks for a reopen.
  virtual void onStreamFinished();
  // The trampolines' way in (PortAudio's threads): onAudio and
  // onStreamFinished through the callbacks' gate; once it is shut, the audio
  // callback ends the stream (paAbort) and the notice is dropped.
  int callAudio(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
                PaStreamCallbackFlags statusFlags);
  void callStreamFinished();

  // A new card for this stream: the management thread closes the old one and
  // opens the new one at its next pass; a thread that had given up starts again.
  // (The sound-card selection logs "Changing soundcard to index {}".)
  // key: the stored key of a card that is not there now (the index is then
  // none); empty when the card is there, whose key is learnt when it opens.
  void changeDevice(int deviceIndex, const std::string& key = {});
  // Before start: the card is looked for by this key (see changeDevice).
  void setDeviceKey(const std::string& key);
  // Whether a series of failed opens ends the encoder instead of re-initialising.
  void setExitOnFailure(bool exitOnFailure) { exitOnFailure_.exchange(exitOnFailure); }

  // State, for the sound-card selection and for tests.
  bool running() const { return running_.load(); }
  bool reopenRequested() const { return reopenRequested_.load(); }
  int deviceIndex() const { return deviceIndex_.load(); }
  std::string deviceKey() const;
  bool streamOpen() const { return streamOpen_.load(); }

 protected:
  // The stamp and the stream callable, and the mark that buffers came since
  // the open (the first step of every callback, the sources' own included).
  void forwardAudio(const float* input, float* output, unsigned frames) {
    deliver(input, output, frames);
    if (!dataSinceOpen_.load(std::memory_order_relaxed)) {
      firstBufferTime_.store(lastCallbackTime.load(std::memory_order_relaxed), std::memory_order_relaxed);
      dataSinceOpen_.store(true, std::memory_order_release);
    }
  }
  // The four xrun lines in their order (level 3), each setting the xrun marker.
  void reportXruns(PaStreamCallbackFlags statusFlags, const PaStreamCallbackTimeInfo* timeInfo);
  // Lets no callback in from now on and waits until one under way has left:
  // the first step of the end of this stream and of what derives from it. A
  // stream its sound server ended is never stopped or closed, so nothing of
  // the library orders the last callback (on a thread of the library's) before
  // that end; this does.
  void shutCallbacks() { callbacks_.close(); }

  KovalinkInstanceConfig* config_;

 private:
  void manageStream();
  void openPass();
  void reinitialise();
  // The library was left behind (it failed inside itself): nothing opens.
  bool libraryLeftBehind();
  void watchdog();
  bool buildStreamParameters(StreamParameterSet& set, int deviceIndex);
  bool openStream();
  void closeStream();
  // The stream is no longer ours to use (closed, or left to the process's end).
  void forgetStream();
  template <class... A>
  void reportOpenFailure(BoardLevel boardLevel, int logLevel, const char* format, const A&... args);
  // A line of the open and close steps: while a condition goes on, it belongs
  // to it (told once); otherwise it is logged as it comes.
  template <class... A>
  void streamLine(int logLevel, const char* format, const A&... args);

  PortaudioWrapper& wrapper_;
  std::atomic<bool> running_{false};
  std::atomic<bool> reopenRequested_{true};
  std::atomic<int> openAttempts_{0};
  PaStream* stream_ = nullptr;  // management thread only
  bool streamStarted_ = false;  // management thread: stream_ was started
  bool streamEnded_ = false;    // management thread: its sound system ended it
  std::string hostApiName_;     // management thread: stream_'s host API
  std::atomic<bool> streamOpen_{false};
  std::atomic<int> deviceIndex_;
  mutable std::mutex keyMutex_;
  std::string deviceKey_;  // the card's key once it has been looked at; found again after a re-initialisation
  StreamDirection direction_ = StreamDirection::kInput;
  double suggestedLatency_ = kDefaultLatency;
  std::atomic<bool> exitOnFailure_{false};
  CountingSemaphore wakeSemaphore_;
  // start, stop and the device change come from the controller's thread and
  // the settings thread; they take turns (stop inside start: recursive).
  std::recursive_mutex controlMutex_;
  std::thread managementThread_;
  RepeatingReport openReport_;                    // management thread
  RepeatingReport watchdogReport_;                // management thread
  std::atomic<bool> dataSinceOpen_{false};        // set by the callback, cleared at each open and watchdog timeout
  std::atomic<std::int64_t> firstBufferTime_{0};  // the stamp of the first buffer since dataSinceOpen_ was cleared
  std::int64_t flowingSince_ = -1;  // management thread: the first buffer of the flow the watchdog saw (-1: none yet)
  ReportGate xrunGates_[4] = {ReportGate(kRepeatLogNanos), ReportGate(kRepeatLogNanos), ReportGate(kRepeatLogNanos),
                              ReportGate(kRepeatLogNanos)};  // callback thread
  platform::EntryGate callbacks_;  // the callbacks' way in (callAudio, callStreamFinished)
};

// The callbacks PortAudio is given; user data is the stream.
int streamCallbackTrampoline(const void* input, void* output, unsigned long frames,
                             const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags,
                             void* userData);
void streamFinishedTrampoline(void* userData);
