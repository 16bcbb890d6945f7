#include "audio/demodulating_audio_source.h"

#include "foundation/instance_config.h"
#include "platform/thread.h"

DemodulatingAudioSource::DemodulatingAudioSource(TRPSender* sender, KovalinkInstanceConfig* config)
    : AudioSource(sender, config), config_(config), demodulator_(config) {
  startWorker(config);
}

DemodulatingAudioSource::DemodulatingAudioSource(codec::PacketWriter& writer, KovalinkInstanceConfig* config,
                                                 EncoderFactory& factory, bool startEncodeThread)
    : AudioSource(writer, config, factory, startEncodeThread), config_(config), demodulator_(config) {
  startWorker(config);
}

void DemodulatingAudioSource::startWorker(KovalinkInstanceConfig* config) {
  worker_ = platform::startThread("Demodulator", config->instanceSettings.inputPriority.load(), config->affinityMask,
                                  [this] { run(); });
}

DemodulatingAudioSource::~DemodulatingAudioSource() {
  running_.store(false);
  windowBell_.ring();
  if (worker_.joinable()) worker_.join();
}

void DemodulatingAudioSource::run() {
  StreamRing& input = demodulator_.inputBuffer();
  for (;;) {
    windowBell_.waitUntil([&] { return !running_.load() || input.fillLevel() >= kWindowSamples; });
    if (!running_.load()) return;
    std::lock_guard<std::mutex> lock(sourceMutex_);
    const std::uint32_t n = demodulator_.read(frames_, kDemodulatorFrames);
    if (!pushFrames(frames_, n)) demodulator_.reset();
    const float level = pilotLevelOf(demodulator_.pilotPower());
    setPilotMeter(pilotMeterOf(level));
    config_->pilotLevel.store(level);
    setPilotFlag(demodulator_.rdsUsesQuadrature());
    cycles_.fetch_add(1);
  }
}

void DemodulatingAudioSource::reconfigure(std::int32_t rate) {
  if (rate == demodulatorRate_) return;
  std::lock_guard<std::mutex> lock(sourceMutex_);
  demodulatorRate_ = rate;
  // A refused rate is reported by the demodulator; it keeps its bands and rings.
  if (demodulator_.configure(rate > 0 ? static_cast<std::uint32_t>(rate) : 0)) demodulator_.reset();
}

void DemodulatingAudioSource::pushInput(const float* samples, std::uint32_t count) {
  StreamRing& input = demodulator_.inputBuffer();
  input.push(samples, count);
  if (input.fillLevel() >= kWindowSamples) windowBell_.ring();
}
