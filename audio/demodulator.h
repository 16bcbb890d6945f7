// The MPX demodulator: turns the composite signal (one channel at 192 kHz) into
// left, right, the quadrature content of the 38 kHz subcarrier, the pilot phase,
// RDS at baseband and the composite itself, one DemodulatedFrame per sample.
//
// It works on blocks of 4,096 samples advancing by 3,072: each block is tapered,
// transformed once, filtered by three fixed band responses (programme 0-16.5 kHz,
// pilot 18,675-19,325 Hz, RDS 0-2,375 Hz), the pilot is tracked by a phase-locked
// loop, the 38 and 57 kHz carriers are regenerated from the tracked phase, and
// every result is joined to the previous block by overlap-add in its output ring.
//
// Threads: the sound-card input pushes into inputBuffer() without a lock; read(),
// configure() and reset() run under the owning source's mutex.
#pragma once
#include <bit>
#include <cstdint>
#include <memory>

#include "audio/carrier_tables.h"
#include "audio/demodulator_windows.h"
#include "audio/filter_band.h"
#include "audio/sample_ring.h"
#include "control/demodulated_frame.h"
#include "dsp/signal_core.h"
#include "platform/clock.h"

class KovalinkInstanceConfig;

constexpr std::uint32_t kDemodulatorFrames = kHopSamples;  // frames per cycle
constexpr std::uint32_t kWorkFloats = 4128;                // a block, or its packed half spectrum, and slack
constexpr std::uint32_t kCompositeFloats = 3104;
constexpr std::uint32_t kFftOrder = 12;  // 4,096-point transforms

// Pilot level of the meters: the amplitude of a sine whose mean square is the
// pilot power.
float pilotLevelOf(float pilotPower);
// The pilot meter: level / 0.18 capped at 1, and 0 when the level is not a number.
float pilotMeterOf(float pilotLevel);

class Demodulator {
 public:
  // Loop constants. The bounds hold the loop between 18.8 and 19.2 kHz as seen at
  // 192 kHz whatever rate is configured; the lower one is the float product
  // 2 pi x (18,800 / 192,000).
  static constexpr float phaseGain = 0.01f;
  static constexpr float frequencyGain = 0.00005f;
  static constexpr float inverseTwoPi = 0.15915494f;
  static constexpr float minStep = std::bit_cast<float>(0x3F1D7F9Fu);  // 0.6152286
  static constexpr float maxStep = std::bit_cast<float>(0x3F20D97Cu);  // 0.62831855
  static constexpr float initialPilotPower = 0.00405f;                 // a pilot of amplitude 0.09
  // Lowest sample rate at which the pilot band still lies below the Nyquist bin.
  static constexpr std::uint32_t kLowestRateHz = 37332;
  // Least interval between two reports of non-finite input.
  static constexpr std::int64_t kNonFiniteReportNanos = 10 * platform::kNanosPerSecond;

  explicit Demodulator(KovalinkInstanceConfig* config,
                       const platform::Clock& clock = platform::SystemClock::instance());
  Demodulator(const Demodulator&) = delete;
  Demodulator& operator=(const Demodulator&) = delete;

  // Builds the bands for `rate` (unless built for it already) and returns the
  // loop frequency to nominal. A rate below kLowestRateHz (or 0) is refused and
  // logged, and nothing changes. The caller calls reset() after a success.
  bool configure(std::uint32_t rate);

  // Empties the six output-side rings (counters only); input, loop and bands stay.
  void reset();

  // One cycle when a whole block waits in inputBuffer(), else nothing.
  void process();

  // Runs process(), then assembles up to min(maxFrames, 3,072) frames from the
  // output rings. Returns the number written.
  std::uint32_t read(DemodulatedFrame* frames, std::uint32_t maxFrames = kDemodulatorFrames);

  // The composite input; the sound-card input path is its only producer.
  StreamRing& inputBuffer() { return inputBuffer_; }
  const StreamRing& inputBuffer() const { return inputBuffer_; }

  float pilotPower() const { return pilotPower_; }
  bool rdsUsesQuadrature() const { return rdsUsesQuadrature_; }
  std::uint32_t configuredRate() const { return configuredRate_; }
  std::uint64_t nonFiniteInputCount() const { return nonFiniteInputCount_; }

  // Inspection of the loop and the bands.
  float phase() const { return phase_; }
  float step() const { return step_; }
  float nominalStep() const { return nominalStep_; }
  float quadratureScale() const { return quadratureScale_; }
  const FilterBand& pilotBand() const { return pilotBand_; }
  const DemodulatorWindows& windows() const { return windows_; }
  const CarrierTables& carriers() const { return carriers_; }

 private:
  void screenInput();
  void trackPilot();
  void mixCarriers();
  void filter(float* block, const FilterBand& band);
  void pushOutput(float* block, StreamRing& ring);
  bool reportFftFailure(std::int32_t status);

  KovalinkInstanceConfig* config_;
  const platform::Clock& clock_;
  std::unique_ptr<void, dsp::SignalBufferDeleter> fftWork_;

  float phase_ = 0.0f;            // radians, [-pi, pi]
  float step_ = 0.0f;             // radians per sample
  float nominalStep_ = 0.0f;      // 2 pi x 19,000 / rate
  float quadratureScale_ = 0.0f;  // 1 / (2 sin(nominalStep))
  float sampleBeforeLast_ = 0.0f;
  float lastSample_ = 0.0f;

  CarrierTables carriers_;
  std::uint32_t configuredRate_ = 0;
  static constexpr std::int64_t kNoRefusal = -1;
  std::int64_t refusedRate_ = kNoRefusal;  // the rate refused last, reported once
  StreamRing inputBuffer_;
  DemodulatorWindows windows_;

  alignas(64) float block_[kWorkFloats];
  alignas(64) float mono_[kWorkFloats];
  alignas(64) float difference_[kWorkFloats];
  alignas(64) float pilot_[kWorkFloats];
  alignas(64) float rdsInPhase_[kWorkFloats];
  alignas(64) float rdsQuadrature_[kWorkFloats];
  alignas(64) float quad_[kWorkFloats];
  alignas(64) float left_[kWorkFloats];
  alignas(64) float right_[kWorkFloats];
  alignas(64) float composite_[kCompositeFloats];
  alignas(64) float phaseTable_[kHopSamples];

  WindowRing pilotReconstructionBuffer_;
  StreamRing leftReconstructionBuffer_;
  StreamRing rightReconstructionBuffer_;
  StreamRing pilotOutputBuffer_;
  StreamRing rdsReconstructionBuffer_;
  StreamRing quadReconstructionBuffer_;

  FilterBand programmeBand_{0, 16500, 500};
  FilterBand pilotBand_{18675, 19325, 150};
  FilterBand rdsBand_{0, 2375, 150};

  float pilotPower_ = initialPilotPower;
  bool rdsUsesQuadrature_ = false;

  std::uint64_t nonFiniteInputCount_ = 0;
  std::uint64_t nonFiniteReported_ = 0;
  std::int64_t lastNonFiniteReport_ = 0;
  bool fftFailureReported_ = false;
};
