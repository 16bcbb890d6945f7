// What the application core asks of the audio input: the PortAudio worker's
// start, the input device taken at start-up, the device list of the settings
// page and the sound-card audio source of the encoder controller.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "control/kovalink_controller.h"
#include "params/soundcard_list.h"

class KovalinkInstanceConfig;
class TRPSender;

class SoundcardServices : public SoundcardListProvider {
 public:
  // Starts the process-wide PortAudio worker (once; a second start is
  // reported and changes nothing) with the configuration as its report target.
  virtual void startWorker(KovalinkInstanceConfig* config) = 0;
  // The configuration is going: nothing may report through it any more.
  virtual void detachWorker(KovalinkInstanceConfig* config) = 0;
  // The process starts: until startUpDone, every wait on the sound library
  // is bounded, and one that runs out is told at once (start-up goes on).
  virtual void boundStartUp() {}
  virtual void startUpDone() {}
  // The process is stopping: from now on every wait on the sound library is bounded.
  virtual void boundWaits() {}
  // Waits at most seconds until no sound-library call is under way. Empty
  // then; else the call left running and for how long.
  virtual std::string leftRunning(double seconds) { return (void)seconds, std::string(); }
  // The sound library ended itself inside a call, or a call did not return
  // within its hang bound, and it is left behind (never called again): what
  // happened ("ended itself inside Pa_Initialize"); empty while it serves.
  virtual std::string libraryFailure() { return {}; }
  // When a call under way reaches its hang bound (steady nanoseconds), when
  // libraryFailure is to be asked again; -1 for none. The library's news
  // (a failure, a call given up on, its return) is told through the
  // configuration given to startWorker (KovalinkInstanceConfig::tellNews).
  virtual std::int64_t libraryHangDueNanos() { return -1; }
  // Whether a sound card's stream of this start has delivered its buffers
  // for a second: the library served this start, and a failure after it
  // begins the restarts' count again.
  virtual bool streamed() { return false; }
  // How many requests to the sound library have been answered without it so
  // far (out of time, or behind a call given up on): a device list taken
  // while the count rose may be short.
  virtual std::uint64_t requestsGivenUp() { return 0; }
  // Whether the sound library answers now: no call given up on is still out,
  // and it has not failed.
  virtual bool libraryAnswers() { return true; }

  // The default input device when usable, else the first usable one, else -1.
  virtual int findInputSoundcard() = 0;

  // A sound-card source on the device, neither opened nor started. A card
  // that is not there now comes with its stored key (else the key is empty):
  // the source looks for it by that key whenever it re-initialises.
  virtual std::unique_ptr<EncoderSource> createSource(TRPSender& sender, int deviceIndex, const std::string& deviceKey,
                                                      KovalinkInstanceConfig* config) = 0;
  // Whether the source is one of createSource's.
  virtual bool isSoundcardSource(EncoderSource& source) = 0;
  // Points a sound-card source at another device; its stream reopens.
  virtual void changeDevice(EncoderSource& source, int deviceIndex, const std::string& deviceKey) = 0;
};

// The real audio input through the process-wide PortAudio wrapper.
SoundcardServices& portaudioSoundcards();
