// The controller through which the application turns the encoder on and off.
// One KovalinkStandaloneEncoderController per encoder instance owns the
// packet sender and the audio source; its control thread turns changes of the
// requested-enabled flag into start and stop of the source, so the thread
// that applies settings never waits on the sound card and start and stop
// always run on one thread. The first controller of the process builds the
// process-wide FFT specs, the last one frees them.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/counting_semaphore.h"
#include "net/trp_sender.h"

class KovalinkInstanceConfig;

// What the controller needs of its audio source; AudioSource implements it.
class EncoderSource {
 public:
  virtual ~EncoderSource() = default;
  // Start and stop of the input (the sound-card stream); results are the source's.
  virtual void start() = 0;
  virtual void stop() = 0;
  // Sound-card sources store the exit-on-failure flag and return true; other
  // sources refuse.
  virtual bool setExitOnFailure(bool /*exitOnFailure*/) { return false; }
};

class KovalinkController {
 public:
  explicit KovalinkController(KovalinkInstanceConfig* config) : config_(config) {}
  virtual ~KovalinkController() = default;
  KovalinkController(const KovalinkController&) = delete;
  KovalinkController& operator=(const KovalinkController&) = delete;

  KovalinkInstanceConfig* config() const { return config_; }

 protected:
  KovalinkInstanceConfig* config_;
};

class KovalinkStandaloneController : public virtual KovalinkController {
 public:
  KovalinkStandaloneController();
  ~KovalinkStandaloneController() override;

  virtual void setSoundcardFailureMode(bool exitOnFailure) = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;

  // Settings side: stores the wanted state and wakes the control thread.
  void setRequestedEnabled(bool enabled);
  bool requestedEnabled() const { return requestedEnabled_.load(); }

  // Starts the control thread (first priority of the instance, its affinity).
  // False when a previous thread has not been joined.
  bool startControllerThread();
  // Clears the running flag and wakes the thread; nothing when not running.
  // Also the sound-card stream's way to end the control thread for good.
  void stopControlThread();
  // Joins the control thread; "Failed to join thread: {}" when that fails.
  void joinControlThread();
  bool running() const { return running_.load(); }

 protected:
  // The control-thread body.
  int run();

 private:
  std::atomic<bool> requestedEnabled_{false};
  CountingSemaphore controlSemaphore_;
  std::atomic<bool> running_{false};
  std::thread controlThread_;
};

class KovalinkEncoderController : public virtual KovalinkController {
 public:
  explicit KovalinkEncoderController(KovalinkInstanceConfig* config)
      : KovalinkController(config), trpSender_(*config) {}
  TRPSender& trpSender() { return trpSender_; }

 protected:
  TRPSender trpSender_;
};

class KovalinkStandaloneEncoderController final : public KovalinkStandaloneController,
                                                  public KovalinkEncoderController {
 public:
  // versionText and buildId name the program in the start-up log line.
  KovalinkStandaloneEncoderController(KovalinkInstanceConfig* config, const char* versionText, const char* buildId);
  ~KovalinkStandaloneEncoderController() override;

  void setSoundcardFailureMode(bool exitOnFailure) override;
  void enable() override;
  void disable() override;

  // Makes source the controller's audio source; a source it replaces is
  // stopped and destroyed. Null removes the source.
  void setAudioSource(std::unique_ptr<EncoderSource> source);
  // The source, for the sound-card selection; null when none is set.
  EncoderSource* audioSource();

 private:
  std::mutex sourceMutex_;  // enable and disable against a source change
  std::unique_ptr<EncoderSource> audioSource_;
};
