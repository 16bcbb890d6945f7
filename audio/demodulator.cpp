#include "audio/demodulator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_log.h"
#include "dsp/fft.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPilotHz = 19000.0f;
constexpr float kFullGainPower = 0.0001f;  // below this pilot power both loop gains shrink
constexpr float kPullPower = 0.0000001f;   // below this the loop frequency is drawn to nominal
constexpr float kMaxPull = 0.001f;
constexpr float kPowerDecay = 0.9999f;
constexpr float kPowerGain = 0.0001f;
constexpr float kFullScalePilotLevel = 0.18f;  // the pilot meter's full scale
constexpr float kGuardLimit = 4e27f;
constexpr float kGuardFloor = -3.9e27f;

// min(1, q) that keeps a not-a-number quotient.
float atMostOne(float q) { return q >= 1.0f ? 1.0f : q; }

// The loop frequency within its bounds; not-a-number comes out as the lower one.
float clampStep(float w) {
  w = w > Demodulator::maxStep ? Demodulator::maxStep : w;
  return w >= Demodulator::minStep ? w : Demodulator::minStep;
}

// What the loop keeps from one cycle to the next: values beyond +-4e27, and
// not-a-number, restart at 0.
float guardState(float v) {
  if (!(v > -kGuardLimit && v < kGuardLimit)) return 0.0f;
  return v < kGuardFloor ? kGuardFloor : v;
}

// Radians in [-pi, pi] (plus one step) to cycles in [0, 1).
float toCycles(float radians) {
  float c = (radians + kPi) * Demodulator::inverseTwoPi + 0.5f;
  return c >= 1.0f ? c - 1.0f : c;
}

const dsp::FftSpec* blockSpec() { return dsp::fftSpecByOrder[kFftOrder]; }

}  // namespace

float pilotLevelOf(float pilotPower) { return std::sqrt(2.0f * pilotPower); }

float pilotMeterOf(float pilotLevel) {
  float q = pilotLevel / kFullScalePilotLevel;
  if (std::isnan(q)) return 0.0f;
  return q >= 1.0f ? 1.0f : q;
}

Demodulator::Demodulator(KovalinkInstanceConfig* config, const platform::Clock& clock)
    : config_(config),
      clock_(clock),
      fftWork_(dsp::allocateSignalBuffer(dsp::fftWorkBufferSize)),
      inputBuffer_("MPXD.inputBuffer", config),
      pilotReconstructionBuffer_("MPXD.pilotReconstructionBuffer", config),
      leftReconstructionBuffer_("MPXD.leftReconstructionBuffer", config),
      rightReconstructionBuffer_("MPXD.rightReconstructionBuffer", config),
      pilotOutputBuffer_("MPXD.pilotOutputBuffer", config),
      rdsReconstructionBuffer_("MPXD.rdsReconstructionBuffer", config),
      quadReconstructionBuffer_("MPXD.quadReconstructionBuffer", config) {
  for (float* b : {block_, mono_, difference_, pilot_, rdsInPhase_, rdsQuadrature_, quad_, left_, right_}) {
    std::fill_n(b, kWorkFloats, 0.0f);
  }
  std::fill_n(composite_, kCompositeFloats, 0.0f);
  std::fill_n(phaseTable_, kHopSamples, 0.0f);
}

bool Demodulator::configure(std::uint32_t rate) {
  if (!programmeBand_.accepts(rate) || !pilotBand_.accepts(rate) || !rdsBand_.accepts(rate)) {
    if (static_cast<std::int64_t>(rate) != refusedRate_) {
      audioLog(config_, AsyncLog::kLevelError, "Demodulator cannot run at a sample rate of {} Hz (lowest {} Hz)", rate,
               kLowestRateHz);
      audioBoard(config_, kRateRefusedMessageKey, BoardLevel::kFailure,
                 "The input sample rate of {} Hz is too low for the demodulator (lowest {} Hz)", rate, kLowestRateHz);
    }
    refusedRate_ = rate;
    return false;
  }
  refusedRate_ = kNoRefusal;
  configuredRate_ = rate;
  programmeBand_.build(rate);
  pilotBand_.build(rate);
  rdsBand_.build(rate);
  nominalStep_ = ((kPilotHz / static_cast<float>(rate)) * 2.0f) * kPi;
  step_ = nominalStep_;
  quadratureScale_ = 1.0f / (2.0f * std::sin(nominalStep_));
  return true;
}

void Demodulator::reset() {
  audioLog(config_, AsyncLog::kLevelInfo, "Demodulator reset");
  pilotReconstructionBuffer_.reset();
  leftReconstructionBuffer_.reset();
  rightReconstructionBuffer_.reset();
  pilotOutputBuffer_.reset();
  rdsReconstructionBuffer_.reset();
  quadReconstructionBuffer_.reset();
}

// Non-finite samples would spread through the transforms over whole blocks and
// into the encoder: they become 0. Each input sample is counted once, in the
// block where it lies among the first 3,072. The first occurrence is reported at
// once, later ones at most every 10 s, also when they have stopped meanwhile.
void Demodulator::screenInput() {
  std::uint64_t found = 0;
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) {
    if (!std::isfinite(block_[i])) {
      block_[i] = 0.0f;
      if (i < kHopSamples) ++found;
    }
  }
  nonFiniteInputCount_ += found;
  if (nonFiniteInputCount_ == nonFiniteReported_) return;
  const std::int64_t now = clock_.steadyNanos();
  if (nonFiniteReported_ != 0 && now - lastNonFiniteReport_ < kNonFiniteReportNanos) return;
  audioLog(config_, AsyncLog::kLevelWarning,
           "Demodulator input not a finite number: {} samples replaced by 0 ({} in all)",
           nonFiniteInputCount_ - nonFiniteReported_, nonFiniteInputCount_);
  audioBoard(config_, kNonFiniteInputMessageKey, BoardLevel::kError,
             "MPX input carries samples that are not finite numbers; they are replaced by silence ({} so far)",
             nonFiniteInputCount_);
  nonFiniteReported_ = nonFiniteInputCount_;
  lastNonFiniteReport_ = now;
}

bool Demodulator::reportFftFailure(std::int32_t status) {
  if (status == 0) {
    fftFailureReported_ = false;
    return false;
  }
  if (!fftFailureReported_) {
    audioLog(config_, AsyncLog::kLevelCritical,
             "Demodulator cannot filter: the 4096-point FFT failed with status {}; input skipped", status);
    audioBoard(config_, kFftFailureMessageKey, BoardLevel::kFailure,
               "The demodulator cannot run: its FFT is not available (status {})", status);
    fftFailureReported_ = true;
  }
  return true;
}

void Demodulator::process() {
  if (inputBuffer_.fillLevel() < kBlockSamples) return;
  inputBuffer_.read(block_, kBlockSamples, kHopSamples);
  screenInput();
  std::memcpy(composite_, block_, kHopSamples * sizeof(float));
  DemodulatorWindows::applyEdges(block_, windows_.analysis);
  for (float* copy : {difference_, rdsInPhase_, rdsQuadrature_}) std::memcpy(copy, block_, sizeof block_);

  const dsp::FftSpec* spec = blockSpec();
  std::uint8_t* work = static_cast<std::uint8_t*>(fftWork_.get());
  if (reportFftFailure(dsp::fftForwardInPlace(block_, spec, work))) return;

  std::memcpy(mono_, block_, sizeof block_);
  programmeBand_.apply(mono_);
  dsp::fftInverseInPlace(mono_, spec, work);

  std::memcpy(pilot_, block_, sizeof block_);
  pilotBand_.apply(pilot_);
  dsp::fftInverseInPlace(pilot_, spec, work);
  DemodulatorWindows::applyEdges(pilot_, windows_.synthesis);
  pilotReconstructionBuffer_.pushWindow(pilot_, kBlockSamples, kHopSamples);
  pilotReconstructionBuffer_.read(pilot_, kHopSamples, kHopSamples);

  trackPilot();
  pilotOutputBuffer_.push(pilot_, kHopSamples);

  mixCarriers();
  filter(difference_, programmeBand_);
  filter(quad_, programmeBand_);
  filter(rdsInPhase_, rdsBand_);
  filter(rdsQuadrature_, rdsBand_);

  float energyInPhase = 0.0f;
  float energyQuadrature = 0.0f;
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) {
    energyInPhase = energyInPhase + rdsInPhase_[i] * rdsInPhase_[i];
    energyQuadrature = energyQuadrature + rdsQuadrature_[i] * rdsQuadrature_[i];
  }
  rdsUsesQuadrature_ = energyInPhase < energyQuadrature;

  for (std::uint32_t i = 0; i < kBlockSamples; ++i) {
    left_[i] = mono_[i] + difference_[i];
    right_[i] = mono_[i] - difference_[i];
  }
  pushOutput(left_, leftReconstructionBuffer_);
  pushOutput(right_, rightReconstructionBuffer_);
  pushOutput(rdsUsesQuadrature_ ? rdsQuadrature_ : rdsInPhase_, rdsReconstructionBuffer_);
  pushOutput(quad_, quadReconstructionBuffer_);
}

void Demodulator::filter(float* block, const FilterBand& band) {
  const dsp::FftSpec* spec = blockSpec();
  std::uint8_t* work = static_cast<std::uint8_t*>(fftWork_.get());
  dsp::fftForwardInPlace(block, spec, work);
  band.apply(block);
  dsp::fftInverseInPlace(block, spec, work);
}

void Demodulator::pushOutput(float* block, StreamRing& ring) {
  DemodulatorWindows::applyEdges(block, windows_.synthesis);
  ring.pushWindow(block, kBlockSamples, kHopSamples);
}

// Second-order loop over the 3,072 committed pilot-band samples. The detector
// takes the pilot at the previous sample as a phasor from three samples (the
// central difference gives the quadrature part) and measures its angle against
// the loop phase. The loop phase convention: a pilot sin(2 pi p) has phase p.
void Demodulator::trackPilot() {
  float theta = phase_;
  float omega = step_;
  float power = pilotPower_;
  float y1 = lastSample_;
  float y2 = sampleBeforeLast_;
  const float k = quadratureScale_;
  const float omega0 = nominalStep_;
  for (std::uint32_t i = 0; i < kHopSamples; ++i) {
    const float x = pilot_[i];
    const float u = (x - y2) * k;
    const float v = y1;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const float error = std::atan2(v * c - u * s, u * c + v * s);
    const float gain = atMostOne(power / kFullGainPower);
    const float pull = kMaxPull * (1.0f - atMostOne(power / kPullPower));
    omega = clampStep(omega * (1.0f - pull) + pull * omega0 + frequencyGain * gain * error);
    theta = theta + phaseGain * gain * error + omega;
    if (theta < -kPi) theta = theta + kTwoPi;
    if (theta > kPi) theta = theta - kTwoPi;
    power = kPowerDecay * power + kPowerGain * (x * x);
    phaseTable_[i] = toCycles(theta);
    pilot_[i] = toCycles(theta + omega);
    y2 = y1;
    y1 = x;
  }
  lastSample_ = guardState(y1);
  sampleBeforeLast_ = guardState(y2);
  phase_ = guardState(theta);
  step_ = guardState(omega);
  pilotPower_ = guardState(power);
}

// Carrier products over the whole block. Beyond the tracked 3,072 samples the
// phase continues at the loop's final frequency; the next cycle tracks those
// samples itself.
void Demodulator::mixCarriers() {
  const float stepCycles = step_ * inverseTwoPi;
  float p = 0.0f;
  for (std::uint32_t i = 0; i < kBlockSamples; ++i) {
    if (i < kHopSamples) {
      p = phaseTable_[i];
    } else {
      p = p + stepCycles;
      if (p >= 1.0f) p = p - 1.0f;
    }
    const CarrierValues v = carriers_.at(p);
    const float x = difference_[i];
    difference_[i] = (2.0f * v.sin2) * x;
    quad_[i] = (v.cos2 * x) * 2.0f;
    rdsInPhase_[i] = v.sin3 * rdsInPhase_[i];
    rdsQuadrature_[i] = v.cos3 * rdsQuadrature_[i];
  }
}

std::uint32_t Demodulator::read(DemodulatedFrame* frames, std::uint32_t maxFrames) {
  process();
  std::uint64_t fill = leftReconstructionBuffer_.fillLevel();
  std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(fill, std::min(maxFrames, kDemodulatorFrames)));
  if (n == 0) return 0;
  leftReconstructionBuffer_.read(left_, n, n);
  rightReconstructionBuffer_.read(right_, n, n);
  pilotOutputBuffer_.read(pilot_, n, n);
  rdsReconstructionBuffer_.read(rdsInPhase_, n, n);
  quadReconstructionBuffer_.read(quad_, n, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    frames[i] = DemodulatedFrame{left_[i], right_[i], quad_[i], pilot_[i], rdsInPhase_[i], composite_[i]};
  }
  return n;
}
