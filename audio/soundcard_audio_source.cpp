#include "audio/soundcard_audio_source.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/audio_log.h"
#include "audio/sample_hook.h"
#include "foundation/instance_config.h"

SoundcardAudioSource::SoundcardAudioSource(TRPSender* sender, int deviceIndex, KovalinkInstanceConfig* config,
                                           PortaudioWrapper& wrapper, const platform::Clock& clock)
    : PortAudioSoundcardStream(config, deviceIndex, wrapper, clock),
      DemodulatingAudioSource(sender, config),
      instance_(config),
      peakWindow_(static_cast<std::uint32_t>(std::max(config->instanceTuning.peakWindow, 0))),
      rateWindowStart_(clock.steadyNanos()) {
  setUp();
}

SoundcardAudioSource::SoundcardAudioSource(codec::PacketWriter& writer, int deviceIndex, KovalinkInstanceConfig* config,
                                           PortaudioWrapper& wrapper, const platform::Clock& clock,
                                           EncoderFactory& factory, bool startEncodeThread)
    : PortAudioSoundcardStream(config, deviceIndex, wrapper, clock),
      DemodulatingAudioSource(writer, config, factory, startEncodeThread),
      instance_(config),
      peakWindow_(static_cast<std::uint32_t>(std::max(config->instanceTuning.peakWindow, 0))),
      rateWindowStart_(clock.steadyNanos()) {
  setUp();
}

void SoundcardAudioSource::setUp() {
  tilt_.sampleRate = static_cast<float>(instance_->instanceTuning.inputSampleRate.load());
  tilt_.timeConstant = instance_->instanceSettings.tiltTimeConstant.load();
  tilt_.sanitizeAndUpdate();
  setFromSoundcard(true);
}

SoundcardAudioSource::~SoundcardAudioSource() {
  // The input goes first: no callback may run while the stages it feeds are
  // taken apart, also one that the sound system's end left under way.
  if (started) PortAudioSoundcardStream::stop();
  shutCallbacks();
}

void SoundcardAudioSource::measureRate(unsigned long frames) {
  rateWindowFrames_ += static_cast<std::uint32_t>(frames);
  if (rateWindowFrames_ < rate()) return;
  // The stamp of the previous buffer: the span between two stamps holds the
  // frames counted, with buffers of equal size.
  const std::int64_t t = lastCallbackTime.load();
  const double elapsed = static_cast<double>(t - rateWindowStart_) / 1e9;
  if (elapsed < kShortestRateWindowSeconds || elapsed > kLongestRateWindowSeconds) {
    audioLog(instance_, AsyncLog::kLevelWarning,
             "System time offset detected, time difference is {} in sample rate measurement", elapsed);
    rejectedRateWindows_.fetch_add(1);
  } else {
    const double measured = static_cast<double>(rateWindowFrames_) / elapsed;
    addRateMeasurement(measured);
    lastMeasuredRate_.store(measured);
    measuredFrames_.store(measuredFrames_.load() + static_cast<double>(rateWindowFrames_));
    measuredSeconds_.store(measuredSeconds_.load() + elapsed);
    rateMeasurements_.fetch_add(1);
  }
  rateWindowStart_ = t;
  rateWindowFrames_ = 0;
}

int SoundcardAudioSource::onAudio(const void* input, void* output, unsigned long frames,
                                  const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags statusFlags) {
  const float* samples = static_cast<const float*>(input);
  measureRate(frames);
  forwardAudio(samples, static_cast<float*>(output), static_cast<unsigned>(frames));
  reportXruns(statusFlags, timeInfo);
  if (!samples) return paContinue;  // an input stream always has input; nothing to pass on otherwise

  if (std::shared_ptr<SampleHook> hook = instance_->rawInputHook) {
    hook->process(samples, static_cast<std::uint32_t>(frames));
  }

  const bool tiltOn = instance_->instanceSettings.tiltEnabled.load();
  if (tiltOn) {
    const float wanted = instance_->instanceSettings.tiltTimeConstant.load();
    if (!(wanted == tilt_.timeConstant)) {
      tilt_.timeConstant = wanted;
      tilt_.sanitizeAndUpdate();
    }
  }

  const int stride = channels > 0 ? channels : 1;
  std::uint64_t rejected = 0;
  for (unsigned long f = 0; f < frames;) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<unsigned long>(frames - f, kChunkFrames));
    const float* frame = samples + f * stride;
    if (tiltOn) {
      for (std::uint32_t i = 0; i < n; ++i) {
        bool refused = false;
        inputChunk_[i] = tilt_.filterSample(frame[i * stride], refused);
        rejected += refused;
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) inputChunk_[i] = frame[i * stride];
    }
    processInput(inputChunk_, n);
    f += n;
  }
  if (rejected) {
    rejectedSamples_.fetch_add(rejected);
    if (!instance_->tiltInputRefused.exchange(true)) instance_->tellNews();
  }
  return paContinue;
}

void SoundcardAudioSource::processInput(float* samples, std::uint32_t count) {
  float peak = 0.0f;
  for (std::uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));

  const InstanceTuning& tuning = instance_->instanceTuning;
  const std::int32_t rateNow = tuning.inputSampleRate.load();
  InputPeakWindow::Verdict verdict = peakWindow_.add(peak, count, instance_->instanceSettings.inputGain.load(),
                                                     static_cast<std::uint32_t>(std::max(tuning.peakWindow, 0)),
                                                     static_cast<std::uint32_t>(std::max(rateNow, 0)));
  if (verdict.logOff) audioLog(instance_, AsyncLog::kLevelWarning, "Input peak level off: measured {}", verdict.level);
  if (verdict.logOk) audioLog(instance_, AsyncLog::kLevelInfo, "Input peak level OK: measured {}", verdict.level);
  if (verdict.report) {
    if (std::shared_ptr<KovalinkStatus> status = instance_->status()) status->onInputLevel(verdict.off, verdict.level);
  }

  const float gain = instance_->instanceSettings.inputGain.load();
  for (std::uint32_t i = 0; i < count; ++i) samples[i] *= gain;

  if (std::shared_ptr<SampleHook> hook = instance_->processedInputHook) hook->process(samples, count);

  reconfigure(rateNow);
  pushInput(samples, count);
}
