// The encoder's audio source: the composite from one input channel of a sound
// card, through PortAudio, into the demodulator and the encoder. It is a
// DemodulatingAudioSource (the demodulator thread and, through AudioSource,
// the encode thread, both running from construction to destruction) and a
// PortAudioSoundcardStream (the card and its management thread, running from
// start() to stop()). start() and stop() act on the stream through either face.
//
// PortAudio's callback thread runs onAudio() for every buffer: it measures the
// real input rate once per second of frames, stamps the buffer, reports xruns,
// hands the raw buffer to the raw-input hook, runs channel 0 through the tilt
// filter when tilt correction is on, and passes it on in chunks of at most
// 1,024 samples to the input processing: level check, gain, processed-input
// hook, demodulator reconfiguration on a rate change, and the push into the
// demodulator's input.
#pragma once
#include <atomic>
#include <cstdint>

#include "audio/demodulating_audio_source.h"
#include "audio/input_peak_window.h"
#include "audio/portaudio_soundcard_stream.h"
#include "audio/tilt.h"

// The stream part comes first: the demodulating part holds megabytes of rings
// and buffers, and a base that far into the object defeats the type checks of
// the sanitizers. The destructor stops the stream before any part goes.
class SoundcardAudioSource final : public PortAudioSoundcardStream, public DemodulatingAudioSource {
 public:
  static constexpr std::uint32_t kChunkFrames = 1024;
  static constexpr double kShortestRateWindowSeconds = 0.5;
  static constexpr double kLongestRateWindowSeconds = 1.5;

  // Opens nothing: the first start() does. deviceIndex is a PortAudio device index.
  SoundcardAudioSource(TRPSender* sender, int deviceIndex, KovalinkInstanceConfig* config,
                       PortaudioWrapper& wrapper = PortaudioWrapper::instance(),
                       const platform::Clock& clock = platform::SystemClock::instance());
  // With a packet writer of the caller's, optionally without the encode thread (tests).
  SoundcardAudioSource(codec::PacketWriter& writer, int deviceIndex, KovalinkInstanceConfig* config,
                       PortaudioWrapper& wrapper, const platform::Clock& clock, EncoderFactory& factory,
                       bool startEncodeThread);
  // Stops the stream first, then the demodulator thread, then the encode thread.
  ~SoundcardAudioSource() override;

  void start() override { PortAudioSoundcardStream::start(); }
  void stop() override { PortAudioSoundcardStream::stop(); }
  bool setExitOnFailure(bool exitOnFailure) override {
    PortAudioSoundcardStream::setExitOnFailure(exitOnFailure);
    return true;
  }

  // The audio callback; always paContinue.
  int onAudio(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
              PaStreamCallbackFlags statusFlags) override;

  // Observations, for reports and tests.
  const Tilt& tilt() const { return tilt_; }
  const InputPeakWindow& peakWindow() const { return peakWindow_; }
  // Samples the tilt filter refused (out of range or NaN) and the problem text they set.
  std::uint64_t rejectedSamples() const { return rejectedSamples_.load(); }
  static constexpr const char* kRejectedSampleText = Tilt::kNanInputText;
  // Accepted rate measurements: their number, the last one, and frames over
  // seconds summed over all of them.
  std::uint64_t rateMeasurements() const { return rateMeasurements_.load(); }
  double lastMeasuredRate() const { return lastMeasuredRate_.load(); }
  double measuredFrames() const { return measuredFrames_.load(); }
  double measuredSeconds() const { return measuredSeconds_.load(); }
  std::uint64_t rejectedRateWindows() const { return rejectedRateWindows_.load(); }

 private:
  void setUp();
  void measureRate(unsigned long frames);
  void processInput(float* samples, std::uint32_t count);

  KovalinkInstanceConfig* instance_;
  Tilt tilt_;
  alignas(64) float inputChunk_[kChunkFrames] = {};
  InputPeakWindow peakWindow_;
  std::int64_t rateWindowStart_;
  std::uint32_t rateWindowFrames_ = 0;
  std::atomic<std::uint64_t> rejectedSamples_{0};
  std::atomic<std::uint64_t> rateMeasurements_{0};
  std::atomic<std::uint64_t> rejectedRateWindows_{0};
  std::atomic<double> lastMeasuredRate_{0.0};
  std::atomic<double> measuredFrames_{0.0};
  std::atomic<double> measuredSeconds_{0.0};
};
