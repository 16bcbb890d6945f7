#include "control/kovalink_controller.h"

#include <system_error>

#include "dsp/fft.h"
#include "dsp/signal_core_log.h"
#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "platform/thread.h"

// ---- KovalinkStandaloneController ----

KovalinkStandaloneController::KovalinkStandaloneController() = default;

KovalinkStandaloneController::~KovalinkStandaloneController() {
  stopControlThread();
  joinControlThread();
}

void KovalinkStandaloneController::setRequestedEnabled(bool enabled) {
  requestedEnabled_.exchange(enabled);
  controlSemaphore_.release(1);
}

bool KovalinkStandaloneController::startControllerThread() {
  if (controlThread_.joinable()) return false;
  running_.exchange(true);
  const InstanceSettings& s = config_->instanceSettings;
  controlThread_ =
      platform::startThread("Kovalink control", s.servicePriority.load(), config_->affinityMask, [this] { run(); });
  return true;
}

void KovalinkStandaloneController::stopControlThread() {
  if (!running_.exchange(false)) return;
  controlSemaphore_.release(1);
}

void KovalinkStandaloneController::joinControlThread() {
  if (!controlThread_.joinable()) return;
  try {
    controlThread_.join();
  } catch (const std::system_error& e) {
    config_->logger().warning("Failed to join thread: {}", e.what());
  }
}

int KovalinkStandaloneController::run() {
  bool remembered = false;
  while (running_.load()) {
    controlSemaphore_.wait(1);
    if (!running_.load()) break;
    const bool wanted = requestedEnabled_.load();
    if (!wanted && remembered) {
      disable();
    } else if (wanted && !remembered) {
      enable();
    }
    remembered = wanted;
  }
  return 0;
}

// ---- KovalinkStandaloneEncoderController ----

KovalinkStandaloneEncoderController::KovalinkStandaloneEncoderController(KovalinkInstanceConfig* config,
                                                                         const char* versionText, const char* buildId)
    : KovalinkController(config), KovalinkEncoderController(config) {
  config_->controller.store(this);
  AsyncLog::Logger& log = config_->logger();
  log.log(AsyncLog::kLevelInfo, "Starting Kovalink {} / build {}", versionText ? versionText : "",
          buildId ? buildId : "");
  // The first controller builds the FFT specs of orders 1 to 16; an
  // order that fails stays empty and is reported, never used as a silent null.
  dsp::acquireFftSpecs([config](std::int32_t order, std::int32_t status) {
    const char* format = "Failed to set up the FFT of order {}: status {}";
    reportBoardAndLog(*config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical, format, order, status);
  });
  dsp::logCodeLevel(log);
}

KovalinkStandaloneEncoderController::~KovalinkStandaloneEncoderController() {
  // The control thread goes first, so it cannot start a source being destroyed.
  stopControlThread();
  joinControlThread();
  setAudioSource(nullptr);
  dsp::releaseFftSpecs();
  KovalinkStandaloneEncoderController* self = this;
  config_->controller.compare_exchange_strong(self, nullptr);
}

void KovalinkStandaloneEncoderController::setSoundcardFailureMode(bool exitOnFailure) {
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (!audioSource_ || !audioSource_->setExitOnFailure(exitOnFailure)) {
    config_->logger().log(AsyncLog::kLevelCritical,
                          "Attempt to change soundcard failure mode without setting source mode!");
  }
}

void KovalinkStandaloneEncoderController::enable() {
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (audioSource_) {
    audioSource_->start();
    return;
  }
  config_->logger().log(AsyncLog::kLevelCritical, "Attempt to enable Kovalink without setting source mode!");
}

void KovalinkStandaloneEncoderController::disable() {
  std::lock_guard<std::mutex> lock(sourceMutex_);
  if (audioSource_) audioSource_->stop();
}

void KovalinkStandaloneEncoderController::setAudioSource(std::unique_ptr<EncoderSource> source) {
  std::unique_ptr<EncoderSource> previous;
  {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    previous = std::move(audioSource_);
    audioSource_ = std::move(source);
    if (previous) previous->stop();
  }
  previous.reset();
}

EncoderSource* KovalinkStandaloneEncoderController::audioSource() {
  std::lock_guard<std::mutex> lock(sourceMutex_);
  return audioSource_.get();
}
