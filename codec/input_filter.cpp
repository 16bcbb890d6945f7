#include "codec/input_filter.h"

#include <cmath>

namespace codec {
namespace {

constexpr double kHighPassGain = 1.644764842;
constexpr double kHighPassPole = 0.2159792992;
constexpr double kBandPassGain = 28.70646992;
constexpr double kBandPassA1 = 3.3547207868;
constexpr double kBandPassA2 = -4.2731170649;
constexpr double kBandPassA3 = 2.465807258;
constexpr double kBandPassA4 = -0.548193795;
constexpr float kMidEnvelopeFloor = 0.001f;

// NaN or outside (-4e27, 4e27) -> 0; (-4e27, -3.9e27] -> -3.9e27.
template <class T>
T sanitise(T v) {
  const T outer = static_cast<T>(4e27);
  const T inner = static_cast<T>(-3.9e27);
  if (std::isnan(v) || v <= -outer || v >= outer) return T(0);
  if (v <= inner) return inner;
  return v;
}

float nextEnvelope(double filtered, float envelope) {
  float e = std::fabs(static_cast<float>(filtered)) * kFilterEnvelopeGain + envelope * kFilterEnvelopeDecay;
  return e < 1.0f ? e : 1.0f;
}

}  // namespace

void filterInput(InputFilter& f, float* samples, std::uint32_t count) {
  f.smoother = sanitise(f.smoother);
  f.highEnvelope = sanitise(f.highEnvelope);
  f.midEnvelope = sanitise(f.midEnvelope);
  f.highPassInput = sanitise(f.highPassInput);
  f.highPassOutput = sanitise(f.highPassOutput);
  for (int i = 0; i < 4; ++i) {
    f.bandPassInput[i] = sanitise(f.bandPassInput[i]);
    f.bandPassOutput[i] = sanitise(f.bandPassOutput[i]);
  }

  float s = f.smoother;
  float eh = f.highEnvelope;
  float em = f.midEnvelope;
  for (std::uint32_t n = 0; n < count; ++n) {
    const float x = samples[n];

    const float a = (1.0f / (em > kMidEnvelopeFloor ? em : kMidEnvelopeFloor)) * kFilterRatioGain * eh;
    float c = 1.0f;
    if (!(a < 1.0f)) {
      const float t = ((18.0f + a) + a) / (a * 11.0f + 9.0f);
      c = t + (1.0f - t) * t;
    }
    s = c * (x - s) + s;
    samples[n] = s;

    const double hx = static_cast<double>(x) / kHighPassGain;
    const double v = f.highPassOutput * kHighPassPole + (hx - f.highPassInput);
    eh = nextEnvelope(v, eh);

    const double bx = static_cast<double>(x) / kBandPassGain;
    const double* xi = f.bandPassInput;   // xi[0] = x''[n-1]
    const double* yo = f.bandPassOutput;  // yo[0] = y[n-1]
    const double y =
        (((((bx - 2 * xi[1]) + kBandPassA3 * yo[2]) + kBandPassA2 * yo[1]) + kBandPassA1 * yo[0]) + xi[3]) +
        kBandPassA4 * yo[3];
    em = nextEnvelope(y, em);

    f.highPassInput = hx;
    f.highPassOutput = v;
    for (int k = 3; k > 0; --k) {
      f.bandPassInput[k] = f.bandPassInput[k - 1];
      f.bandPassOutput[k] = f.bandPassOutput[k - 1];
    }
    f.bandPassInput[0] = bx;
    f.bandPassOutput[0] = y;
  }
  f.smoother = s;
  f.highEnvelope = eh;
  f.midEnvelope = em;
}

}  // namespace codec
