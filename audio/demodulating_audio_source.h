// The audio source that turns the composite signal into demodulated frames.
// It owns the MPX demodulator and the demodulator thread, which sleeps until
// the demodulator's input ring holds a window of 4,096 samples, runs one
// cycle (3,072 new samples), pushes the frames into the audio FIFO and
// publishes the pilot level, the pilot meter and the RDS phase.
//
// The sound-card input feeds it from PortAudio's callback thread: pushInput()
// without a lock, waking the thread only once a window is there (once every
// three periods of 1,024 samples, not after each), and reconfigure() under
// the source mutex when the input rate has changed. The demodulator thread
// holds the source mutex for each whole cycle, so a reconfiguration never
// overlaps one.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio/audio_source.h"
#include "audio/demodulator.h"
#include "foundation/doorbell.h"

class DemodulatingAudioSource : public AudioSource {
 public:
  static constexpr std::uint32_t kWindowSamples = 4096;

  // The FFT specs must exist (dsp::acquireFftSpecs) before a source is built.
  DemodulatingAudioSource(TRPSender* sender, KovalinkInstanceConfig* config);
  DemodulatingAudioSource(codec::PacketWriter& writer, KovalinkInstanceConfig* config, EncoderFactory& factory,
                          bool startEncodeThread);
  // Stops and joins the demodulator thread (also while it waits for input);
  // the input must have stopped before.
  ~DemodulatingAudioSource() override;

  // Cycles run since construction (for tests and reports).
  std::uint64_t cycles() const { return cycles_.load(); }
  // Composite samples waiting for the demodulator.
  std::uint64_t inputQueued() const { return demodulator_.inputBuffer().fillLevel(); }
  // The input rate the demodulator was configured for last; 0 before the first input.
  std::int32_t demodulatorRate() const { return demodulatorRate_; }
  // What the demodulator thread sleeps on (its wake-ups, for tests).
  Doorbell& windowBell() { return windowBell_; }

 protected:
  // Input side (PortAudio's callback thread).
  // Configures and resets the demodulator under the source mutex when rate
  // differs from the rate configured last.
  void reconfigure(std::int32_t rate);
  // Appends samples to the demodulator's input and wakes the demodulator
  // thread when they complete a window.
  void pushInput(const float* samples, std::uint32_t count);

  Demodulator& demodulator() { return demodulator_; }

 private:
  void startWorker(KovalinkInstanceConfig* config);
  void run();

  KovalinkInstanceConfig* config_;
  std::atomic<bool> running_{true};
  alignas(64) DemodulatedFrame frames_[kDemodulatorFrames];
  Demodulator demodulator_;
  std::mutex sourceMutex_;
  Doorbell windowBell_;
  std::thread worker_;
  std::atomic<std::uint64_t> cycles_{0};
  std::int32_t demodulatorRate_ = 0;  // callback thread
};
