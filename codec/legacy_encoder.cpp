#include "codec/legacy_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/board_report.h"
#include "foundation/instance_config.h"
#include "foundation/stream_constants.h"
#include "platform/aligned.h"
#include "platform/clock.h"

namespace codec {
namespace {

using platform::kNanosPerSecond;
using stream::kQuadOffset;
using stream::kRightOffset;
constexpr std::size_t kRrByte = kResetHistoryBytes;
constexpr std::size_t kQsByte = kResetHistoryBytes + 1;
// Far beyond any programme level; keeps rR and the steps finite whatever the
// input, and decoders never see the input.
constexpr float kInputLimit = 1e6f;
constexpr std::int64_t kReservoirCeilingBits = std::int64_t{1} << 30;  // keeps every sum within 32 bits
constexpr std::int64_t kCreditPerKbps = 10;                            // credit limit: 10 rate bits
constexpr double kLegacySilenceLevel = 0.0001;                         // compared in double precision

// One signal: nearest level of the scaled residual, code with its sign, and
// the dequantised residual.
struct Quantised {
  std::int32_t code;
  double value;
};

Quantised quantise(double residual, double step, const double* table, std::int32_t count) {
  const std::int32_t n = roundScaledResidual(residual / step);
  const std::int32_t level = nearestLegacyLevel(table, count, std::fabs(static_cast<double>(n)));
  const std::int32_t code = n < 0 ? -level : level;
  const double v = table[level] * step;
  return Quantised{code, code < 0 ? -v : v};
}

}  // namespace

void updateLegacyRateControl(std::uint32_t rateKbps, std::int32_t& reservoir, LegacyChannelState* channels,
                             std::int64_t durationUs, std::int32_t bytes, float energy, std::int32_t count) {
  const std::int64_t budget = durationUs * static_cast<std::int64_t>(rateKbps) / 1000;
  const std::int64_t used = 8 * static_cast<std::int64_t>(bytes);
  const std::int64_t credit = -kCreditPerKbps * static_cast<std::int64_t>(rateKbps);
  const std::int64_t res = std::clamp(reservoir + used - budget, credit, kReservoirCeilingBits);
  reservoir = static_cast<std::int32_t>(res);
  const std::int64_t target = std::max(3 * (used / 4), std::max<std::int64_t>(0, used + res));
  const float e = std::sqrt(energy / static_cast<float>(static_cast<std::uint32_t>(count)));
  // A block without duration has no budget to measure against.
  if (budget <= 0) return;
  const double ratio = static_cast<double>(target) / static_cast<double>(budget);
  if (target >= budget) {
    const double d = (ratio - 1.0) * 2.0;
    for (int c = 0; c < 2; ++c) channels[c].qS = channels[c].qS * 0.5 + (channels[c].qS + d) * 0.5;
  } else if (static_cast<double>(e) >= kLegacySilenceLevel) {
    for (int c = 0; c < 2; ++c)
      channels[c].qS = std::max(channels[c].qS * 0.5 + (channels[c].qS - (1.0 - ratio)) * 0.5, 0.0);
  }
}

std::shared_ptr<LegacyEncoder> LegacyEncoder::create(KovalinkInstanceConfig* config) {
  try {
    return std::shared_ptr<LegacyEncoder>(new LegacyEncoder(config));
  } catch (const std::bad_alloc&) {
    if (config) {
      reportBoardAndLog(*config, BoardLevel::kFailure, 0, AsyncLog::kLevelCritical,
                        "Could not create the legacy encoder: out of memory");
    }
  }
  return {};
}

LegacyEncoder::LegacyEncoder(KovalinkInstanceConfig* config)
    : config_(config), coder_(config ? &config->logger() : nullptr) {
  std::memset(static_cast<void*>(histories_), 0, sizeof(histories_));
  std::memset(steps_, 0, sizeof(steps_));
}

int LegacyEncoder::resetState(std::uint8_t* records, std::int32_t bitRate) {
  AsyncLog::Logger* log = config_ ? &config_->logger() : nullptr;
  if (log) log->log(AsyncLog::kLevelTrace, "Vorored state reset");
  for (int c = 0; c < 2; ++c) {
    std::uint8_t* record = records + c * kChannelRecordBytes;
    PredictorHistory<double>& h = histories_[c];
    std::uint32_t idx = h.position % kLegacyChannelRing;
    for (std::uint32_t k = 0; k < kLegacyChannelRing; ++k) {
      record[k] = legacyHistoryByte(h.samples[idx]);
      idx = idx + 1 == kLegacyChannelRing ? 0 : idx + 1;
    }
    for (std::uint32_t k = 0; k < kLegacyChannelRing; ++k) h.samples[k] = legacyHistoryValue(record[k]);
    h.position = 0;

    LegacyChannelState& s = channels_[c];
    record[kRrByte] = legacyRrByte(s.rR);
    record[kQsByte] = legacyQsByte(s.qS);
    if (log) log->log(AsyncLog::kLevelTrace, "1 rR {}, qS {}", s.rR, s.qS);
    s.rR = legacyRrValue(record[kRrByte]);
    s.qS = legacyQsValue(record[kQsByte]);
    if (log) log->log(AsyncLog::kLevelTrace, "2 rR {}, qS {}", s.rR, s.qS);
  }
  PredictorHistory<double>& third = histories_[kThirdBlock];
  std::fill(third.samples, third.samples + kLegacyThirdRing, 0.0);
  third.position = 0;
  reservoir_ = 0;
  bitRate_ = static_cast<std::uint32_t>(bitRate);

  if (!legacyBitRateServed(bitRate) && log)
    log->log(AsyncLog::kLevelError, "Legacy bit rate {} kbit/s is outside {} to {} kbit/s", bitRate,
             kLegacyMinBitRateKbps, kLegacyMaxBitRateKbps);
  std::int32_t width = 0;
  for (int c = 0; c < kCodedSignals; ++c) {
    channels_[c].levelCount = buildLegacyLevelTable(bitRate, quantizers_[c].levels);
    width = std::max(width, legacyCodeBits(channels_[c].levelCount));
  }
  return width;
}

double LegacyEncoder::input(float x) {
  if (!std::isfinite(x)) {
    ++nonFinite_;
    return 0.0;
  }
  return static_cast<double>(std::clamp(x, -kInputLimit, kInputLimit));
}

void LegacyEncoder::codeChannel(int c, const float* x, std::uint32_t n, std::int32_t* codes, double divisor,
                                float& energy) {
  LegacyChannelState& state = channels_[c];
  PredictorHistory<double>& h = histories_[c];
  LegacyPredictor<16>& predictor = predictors_[c];
  const LegacyQuantizer<1>& q = quantizers_[c];
  double* steps = steps_[c];
  double* tap = tap_ ? tap_->samples[c] : nullptr;
  const double qS = state.qS;
  double rR = state.rR;
  float s = energy;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double pred = predictor.predict(h.samples, h.position);
    const double step = legacyChannelStep(q.minStep, qS, rR, divisor);
    const Quantised r = quantise(input(x[i]) - pred, step, q.levels, state.levelCount);
    rR = (q.newWeight * r.value) * r.value + q.keepWeight * rR;
    steps[i] = step;
    const double y = pred + r.value;
    h.samples[h.position] = y;
    h.position = h.position + 1 == kLegacyChannelRing ? 0 : h.position + 1;
    s = static_cast<float>(static_cast<double>(s) + y * y);
    codes[i] = r.code;
    if (tap) tap[i] = y;
  }
  state.rR = rR;
  energy = s;
}

bool LegacyEncoder::codeThirdBlock(const float* x, std::uint32_t n, std::int32_t* codes) {
  PredictorHistory<double>& h = histories_[kThirdBlock];
  const LegacyQuantizer<1>& q = quantizers_[kThirdBlock];
  const std::int32_t count = channels_[kThirdBlock].levelCount;
  double* tap = tap_ ? tap_->samples[kThirdBlock] : nullptr;
  bool allZero = true;
  for (std::uint32_t i = 0; i < n; ++i) {
    const double pred = thirdPredictor_.predict(h.samples, h.position);
    const double step = legacyThirdStep(steps_[0][i], steps_[1][i]);
    const Quantised r = quantise(input(x[i]) - pred, step, q.levels, count);
    const double y = pred + r.value;
    h.samples[h.position] = y;
    h.position = h.position + 1 == kLegacyThirdRing ? 0 : h.position + 1;
    if (r.code != 0) allZero = false;
    codes[i] = r.code;
    if (tap) tap[i] = y;
  }
  return allZero;
}

bool LegacyEncoder::encodeBlock(float* samples, std::int32_t* codes, std::uint32_t n, float* energy,
                                std::int32_t* count) {
  n = std::min(n, kMaxBlockSamples);
  const double divisor = static_cast<double>(legacyStepDivisor(static_cast<std::int32_t>(bitRate_)));
  float e = 0.0f;
  codeChannel(0, samples, n, codes, divisor, e);
  codeChannel(1, samples + kRightOffset, n, codes + kRightOffset, divisor, e);
  const bool allZero = codeThirdBlock(samples + kQuadOffset, n, codes + kQuadOffset);
  reportNonFinite();
  *energy = e;
  *count = static_cast<std::int32_t>(2 * n);
  return allZero;
}

void LegacyEncoder::updateRateControl(std::int64_t durationUs, std::int32_t bytes, float energy, std::int32_t count) {
  updateLegacyRateControl(bitRate_, reservoir_, channels_, durationUs, bytes, energy, count);
}

void LegacyEncoder::reportNonFinite() {
  if (nonFinite_ == nonFiniteReported_ || !config_) return;
  const std::int64_t now = platform::steadyNanos();
  if (nonFiniteReported_ != 0 &&
      now - nonFiniteReportNanos_ < static_cast<std::int64_t>(kNonFiniteReportSeconds) * kNanosPerSecond)
    return;
  config_->logger().log(AsyncLog::kLevelWarning, "Non-finite input samples replaced by 0: {} in total", nonFinite_);
  nonFiniteReported_ = nonFinite_;
  nonFiniteReportNanos_ = now;
}

}  // namespace codec
