// Backward-adaptive linear prediction of channels 0 and 1: before every sample
// the predictor is recomputed from reconstructed samples only (taper,
// autocorrelation, Levinson-Durbin), so decoders rebuild it without side
// information. Every accumulation order here is part of the stream format.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "codec/window_table.h"

namespace codec {

constexpr std::size_t kPredictorGuardLength = 16;
constexpr std::size_t kHistoryCapacity = 512;
constexpr std::size_t kRunningLagSums = 12;
constexpr std::int32_t kHistoryScale = 128;
constexpr double kPredictionLimit = 1.5;
constexpr float kOutlierThreshold = 3.0f;

// Sizes and constants of the two codec precisions.
template <class T>
struct PredictorShape;

template <>
struct PredictorShape<double> {
  static constexpr std::uint32_t kChannelHistory = 128;
  static constexpr std::uint32_t kChannelOrder = 15;
  static constexpr std::uint32_t kChannelSeed = 16;  // samples reloaded by a reset
  static constexpr std::uint32_t kThirdHistory = 64;
  static constexpr std::uint32_t kThirdOrder = 5;
  static constexpr std::uint32_t kThirdSeed = 6;  // zero samples counted after a reset
  static constexpr double kDivisionGuard = 0x1p-1022;
};

template <>
struct PredictorShape<float> {
  static constexpr std::uint32_t kChannelHistory = 320;
  static constexpr std::uint32_t kChannelOrder = 11;
  static constexpr std::uint32_t kChannelSeed = 12;
  static constexpr std::uint32_t kThirdHistory = 32;
  static constexpr std::uint32_t kThirdOrder = 3;
  static constexpr std::uint32_t kThirdSeed = 4;
  static constexpr float kDivisionGuard = 0x1p-114f;
};

// Ring of reconstructed samples of one coded signal. The prediction, lag-sum
// and flag fields are used by the single-precision codec only.
template <class T>
struct PredictorHistory {
  T samples[kHistoryCapacity];
  std::uint32_t position;  // where the next sample goes
  std::uint32_t count;     // samples written since the last reset
  float lastPrediction;
  float previousPrediction;
  std::uint8_t recompute;
  double lagSums[kRunningLagSums];

  void append(T y, std::uint32_t ringSize) {
    samples[position] = y;
    position = position + 1 == ringSize ? 0 : position + 1;
    ++count;
  }
};

// Predictor record: analysis buffer (with a zero guard in front), the
// coefficients of every order 1..P, the limit, the history scale that turns
// reset-state bytes into samples, and a private copy of the window table.
template <class T, std::uint32_t kLength, std::uint32_t kOrder>
struct PredictorRecord {
  static constexpr std::uint32_t kHistoryLength = kLength;
  static constexpr std::uint32_t kPredictorOrder = kOrder;

  T guard[kPredictorGuardLength];
  T buffer[kLength];
  T coefficients[kOrder + 1][kOrder + 1];
  T limit;
  std::int32_t historyScale;
  T window[kWindowRows][kWindowLength];

  void initialise() {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));
    limit = static_cast<T>(kPredictionLimit);
    historyScale = kHistoryScale;
    std::memcpy(window, windowTable<T>(), sizeof(window));
  }
  // What a reset clears; limit, scale and window stay.
  void clear() {
    std::memset(buffer, 0, sizeof(buffer));
    std::memset(coefficients, 0, sizeof(coefficients));
  }
};

template <class T>
using ChannelPredictor = PredictorRecord<T, PredictorShape<T>::kChannelHistory, PredictorShape<T>::kChannelOrder>;
template <class T>
using ThirdBlockPredictor = PredictorRecord<T, PredictorShape<T>::kThirdHistory, PredictorShape<T>::kThirdOrder>;

static_assert(std::is_trivially_copyable_v<PredictorHistory<float>>);
static_assert(std::is_trivially_copyable_v<ChannelPredictor<double>>);

// Recomputes the channel predictor from the history; called once per sample,
// after the previous reconstructed sample was appended.
void updatePredictor(ChannelPredictor<double>& predictor, PredictorHistory<double>& history);
void updatePredictor(ChannelPredictor<float>& predictor, PredictorHistory<float>& history);

// The row update of Levinson-Durbin: row[i] = prev[i] - k * prev[m - i] for
// i = 1..m-1, each product rounded, then subtracted. Independent per i, so
// the vector forms (the channel predictors') compute each element alike.
struct PortableRowUpdate {
  template <class T>
  void operator()(T* row, const T* prev, T k, std::uint32_t m) const {
    for (std::uint32_t i = 1; i < m; ++i) row[i] = prev[i] - k * prev[m - i];
  }
};

// Levinson-Durbin of order P over R[0..P] into coefficients[1..P][..];
// the reciprocal of the guarded error is formed first, then multiplied.
template <class T, std::uint32_t kLength, std::uint32_t kOrder, class RowUpdate = PortableRowUpdate>
void levinsonDurbin(PredictorRecord<T, kLength, kOrder>& record, const T* r, T guard, RowUpdate rowUpdate = {}) {
  T e = r[0];
  for (std::uint32_t m = 1; m <= kOrder; ++m) {
    const T* prev = record.coefficients[m - 1];
    T* row = record.coefficients[m];
    T acc = 0;
    for (std::uint32_t i = 1; i < m; ++i) acc = acc + prev[i] * r[m - i];
    const T k = (r[m] - acc) * (T(1) / (e < guard ? guard : e));
    rowUpdate(row, prev, k, m);
    row[m] = k;
    e = e * (T(1) - k * k);
  }
}

// Tap sum over the history, the outlier rule (single precision only), then
// the limit. The single-precision codec remembers its last two final values.
template <class T, std::uint32_t kLength, std::uint32_t kOrder>
T predict(const PredictorRecord<T, kLength, kOrder>& record, PredictorHistory<T>& history) {
  const T* a = record.coefficients[kOrder];
  T p = 0;
  std::uint32_t idx = history.position;
  for (std::uint32_t i = 1; i <= kOrder; ++i) {
    idx = idx == 0 ? kLength - 1 : idx - 1;
    p = p + a[i] * history.samples[idx];
  }
  if constexpr (std::is_same_v<T, float>) {
    if (p > kOutlierThreshold || p < -kOutlierThreshold) {
      const float v = history.lastPrediction;
      const float u = history.previousPrediction;
      const float e = (v - u) + v;
      if (v * e < 0.0f) {
        p = 0.0f;
      } else if ((e < 0.0f ? -e : e) > (v < 0.0f ? -v : v)) {
        p = v;
      } else {
        p = e;
      }
    }
  }
  const T limit = record.limit;
  p = p < limit ? p : limit;
  p = p > -limit ? p : -limit;
  if constexpr (std::is_same_v<T, float>) {
    history.previousPrediction = history.lastPrediction;
    history.lastPrediction = p;
  }
  return p;
}

}  // namespace codec
