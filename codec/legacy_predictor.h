// Per-sample linear prediction of the legacy encoder: the last N reconstructed
// values under a Hamming window, their autocorrelation, a Levinson-Durbin
// recursion to order N - 1, and the order with the smallest prediction error.
// Rebuilt before every sample from reconstructed values only, so decoders
// repeat it exactly; every sum runs in the order written here.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/hamming_window_filter.h"

namespace codec {

constexpr double kLegacyDivisionTerm = 0x1p-1022;  // added to the error, never a floor
constexpr double kLegacyPredictionLimit = 1.5;

template <int N>
struct LegacyPredictor {
  static constexpr int kOrder = N - 1;

  alignas(64) double block[N];  // analysis block, oldest first
  alignas(64) double autocorrelation[N];
  alignas(64) double errors[N];           // residual energy after each order
  alignas(64) double coefficients[N][N];  // row k: order-k predictor in entries 1..k; column 0 stays 0
  HammingWindowFilter<N> window;

  LegacyPredictor() { clear(); }

  void clear() {
    std::memset(block, 0, sizeof(block));
    std::memset(autocorrelation, 0, sizeof(autocorrelation));
    std::memset(errors, 0, sizeof(errors));
    std::memset(coefficients, 0, sizeof(coefficients));
  }

  // The limited prediction of the next sample from the ring y of N values
  // whose slot `position` holds the oldest value (and is written next).
  double predict(const double* y, std::uint32_t position) {
    std::uint32_t idx = position;
    for (int j = 0; j < N; ++j) {
      block[j] = y[idx];
      idx = idx + 1 == N ? 0 : idx + 1;
    }
    window.applyWindow(block);

    const double gain = window.gain();
    for (int g = 0; g < N; ++g) {
      double sum = 0.0;
      for (int j = 0; j < N - g; ++j) sum = sum + block[j] * block[j + g];
      autocorrelation[g] = sum * gain;
    }

    const double* r = autocorrelation;
    errors[0] = r[0];
    for (int m = 1; m <= kOrder; ++m) {
      const double* prev = coefficients[m - 1];
      double* row = coefficients[m];
      double acc = 0.0;
      for (int i = 1; i < m; ++i) acc = acc + prev[i] * r[m - i];
      const double k = (r[m] - acc) / (errors[m - 1] + kLegacyDivisionTerm);
      for (int i = 1; i < m; ++i) row[i] = prev[i] - prev[m - i] * k;
      row[m] = k;
      errors[m] = (1.0 - k * k) * errors[m - 1];
    }

    // Ties go to the lower order.
    int order = 0;
    for (int m = 1; m <= kOrder; ++m)
      if (errors[m] < errors[order]) order = m;

    const double* a = coefficients[order];
    double s = 0.0;
    idx = position;
    for (int i = 1; i <= order; ++i) {
      idx = idx == 0 ? N - 1 : idx - 1;
      s = s + a[i] * y[idx];
    }
    if (s > kLegacyPredictionLimit) s = kLegacyPredictionLimit;
    if (s < -kLegacyPredictionLimit) s = -kLegacyPredictionLimit;
    return s;
  }
};

}  // namespace codec
