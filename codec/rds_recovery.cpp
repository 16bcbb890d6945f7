#include "codec/rds_recovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/logger.h"

namespace codec {
namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPowerDecay = 0.9999f;
constexpr float kPowerGain = 0.0001f;
constexpr float kSilentPower = 0.0000125f;
constexpr float kMagnitudeGuard = 0.000001f;
constexpr float kPhaseGain = 262144.0f;
constexpr float kCodeScale = 65536.0f;

float fraction(float x) { return x - std::trunc(x); }

}  // namespace

RdsExtractor::RdsExtractor(AsyncLog::Logger* logger) : logger_(logger) {
  for (std::size_t i = 0; i <= kRdsSineTableSize; ++i)
    sine_[i] = static_cast<float>(std::sin(2.0 * M_PI * static_cast<double>(i) / kRdsSineTableSize));
}

float RdsExtractor::level() const { return 2.0f * std::sqrt(2.0f * power_); }

float rdsLevelMeter(float level) { return std::min(level / kRdsLevelFullScale, 1.0f); }

// One frame of a phase tracker: products with the clock's sine and cosine are
// summed over each cycle; the last 64 cycles steer the phase.
void RdsExtractor::Tracker::advance(float increment, float x) {
  float phi = phase + increment;
  const float theta = kTwoPi * phi;
  float i = std::sin(theta) * x + accumulatedI;
  float q = std::cos(theta) * x + accumulatedQ;
  if (wrapped) {
    wrapped = false;
    if (i < 0) {
      i = -i;
      q = -q;
    }
    sumI = (sumI + i) - ringI[position];
    ringI[position] = i;
    sumQ = (sumQ + q) - ringQ[position];
    ringQ[position] = q;
    position = (position + 1) % static_cast<int>(kRdsRingSize);
    accumulatedI = 0.0f;
    accumulatedQ = 0.0f;
  } else {
    accumulatedI = i;
    accumulatedQ = q;
  }
  const float magnitude = std::sqrt(sumI * sumI + sumQ * sumQ);
  phi = phi + sumQ / ((magnitude + kMagnitudeGuard) * kPhaseGain);
  if (phi >= 1.0f) {
    wrapped = true;
    phase = phi - 1.0f;
  } else {
    phase = phi;
  }
}

// Template phase from the two trackers, in [0, 1).
float RdsExtractor::templatePhase() const {
  const float h = (doubleRate_.phase + 0.75f) * 0.5f;
  const int k = static_cast<int>(((bitClock_.phase + 1.125f) - h) * 4.0f);
  const float y = h + static_cast<float>(k) * 0.25f;
  float j = y - std::trunc(y);
  if (j < 0) j += 1.0f;
  return j;
}

void RdsExtractor::appendBit(std::uint8_t* out, int bit) {
  if (bitPosition_ == 8) {
    ++byteIndex_;
    bitPosition_ = 0;
  }
  if (bitPosition_ == 0) out[byteIndex_] = 0;
  if (bit) out[byteIndex_] |= static_cast<std::uint8_t>(0x80 >> bitPosition_);
  ++bitPosition_;
}

int RdsExtractor::extractRdsBits(const float* rds, std::size_t stride, std::uint32_t n, std::uint8_t* out) {
  float p = power_;
  for (std::uint32_t f = 0; f < n; ++f) {
    const float x = rds[f * stride];
    p = p * kPowerDecay + (kPowerGain * x) * x;
    bitClock_.advance(increment_, x);
    doubleRate_.advance(increment_ * 2.0f, x * x);

    const float u = templatePhase() * static_cast<float>(kRdsSineTableSize);
    const std::uint32_t i = std::min(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(kRdsSineTableSize - 1));
    const float frac = u - static_cast<float>(i);
    const float t = (1.0f - frac) * sine_[i] + sine_[(i + 1) % kRdsSineTableSize] * frac;
    if (p < kSilentPower) continue;

    float base = integral_;
    if (std::signbit(t) != std::signbit(previousTemplate_)) {
      if (decisionCount_ < static_cast<int>(kRdsDecisions)) decisions_[decisionCount_++] = integral_ > 0.0f ? 1 : 0;
      base = 0.0f;
    }
    previousTemplate_ = t;
    integral_ = x * t + base;
  }
  power_ = p;

  const int d = decisionCount_;
  int even = 0;
  int odd = 0;
  for (int j = 0; j < d / 2; ++j) even += decisions_[2 * j] == decisions_[2 * j + 1];
  for (int j = 0; j < (d - 1) / 2; ++j) odd += decisions_[2 * j + 1] == decisions_[2 * j + 2];
  if (even > odd) pairOffset_ = 0;
  if (odd > even) pairOffset_ = 1;
  if (pairOffset_ == 1) {
    if (rdsShiftReported(shiftCount_) && logger_) logger_->log(AsyncLog::kLevelWarning, "RDS encoder: bits shifted");
    if (shiftCount_ < INT32_MAX) ++shiftCount_;
  }

  out[0] = out[1] = out[2] = 0;
  byteIndex_ = 3;
  bitPosition_ = 0;
  int bits = 0;
  for (int k = 0; pairOffset_ + 2 * k < d - 1 && bits < kRdsMaxBitsPerField; ++k, ++bits)
    appendBit(out, decisions_[pairOffset_ + 2 * k]);

  // A single leftover decision starts the next block's first pair.
  if (d > 0) decisions_[0] = decisions_[d - 1];
  decisionCount_ = std::clamp(d - pairOffset_ - 2 * bits, 0, 1);

  const float h = (doubleRate_.phase + 0.75f) * 0.5f;
  const int k = static_cast<int>(((1.125f - h) + bitClock_.phase) * 4.0f);
  const float y = h + static_cast<float>(k) * 0.25f;
  const float j = y - std::trunc(y);
  const float g = fraction(1.0f + j);
  const float f0 = fraction((increment_ + 1.0f) + j);
  const std::uint32_t code = static_cast<std::uint32_t>(std::clamp(f0, 0.0f, 1.0f) * kCodeScale + 0.5f);
  const float sent = static_cast<float>(code) * (1.0f / kCodeScale);
  const bool boundary =
      (static_cast<double>(sent) <= 0.2 && static_cast<double>(g) >= 0.8) || (g < 0.5f && sent >= 0.5f);

  out[0] = static_cast<std::uint8_t>((bits % 64) | (boundary ? 0x40 : 0) | (decisionCount_ == 1 ? 0x80 : 0));
  out[1] = static_cast<std::uint8_t>((code >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>(code & 0xFF);
  return 3 + (bits + 7) / 8;
}

}  // namespace codec
