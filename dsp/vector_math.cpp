// Generic vector sine and cosine: steps of pi/32 from a 64-row table, Taylor
// polynomials on the remainder, everything in IEEE double with round to nearest.
#include "dsp/vector_math.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/trig_tables.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#else
#include <cfenv>
#endif

namespace dsp {
namespace {

constexpr double kThirtyTwoOverPi = 0x1.45f306dc9c883p+3;
constexpr double kRoundingShift = 6755399441055744.0;  // 1.5 * 2^52
// pi/32 in three parts; k * P1 and k * P2 are exact for |k| < 2^21.
constexpr double kP1 = 0x1.921fb544p-4, kP2 = 0x1.0b4611a6p-38, kP3 = 0x1.3198a2e037073p-73;
constexpr double kS3 = -1.0 / 6.0, kS5 = 1.0 / 120.0, kS7 = -1.0 / 5040.0, kS9 = 1.0 / 362880.0;
constexpr double kC2 = -1.0 / 2.0, kC4 = 1.0 / 24.0, kC6 = -1.0 / 720.0, kC8 = 1.0 / 40320.0;
constexpr double kTinyArgument = 0x1p-252;
constexpr double kLargeArgument = 0x1p17;

// Round to nearest, all exceptions masked, no flush-to-zero (the caller's thread
// may run with it); the caller's settings and flags come back at the end.
class IeeeDoubleScope {
 public:
#if defined(__SSE2__)
  IeeeDoubleScope() : saved_(_mm_getcsr()) { _mm_setcsr(kIeeeDefault); }
  ~IeeeDoubleScope() { _mm_setcsr(saved_); }

 private:
  static constexpr unsigned kIeeeDefault = 0x1F80;
  unsigned saved_;
#else
  IeeeDoubleScope() {
    std::fegetenv(&saved_);
    std::feholdexcept(&held_);
    std::fesetround(FE_TONEAREST);
  }
  ~IeeeDoubleScope() { std::fesetenv(&saved_); }

 private:
  std::fenv_t saved_, held_;
#endif
};

float sinCosElement(double x, int32_t quarterTurns) {
  double X = x, xlo = 0.0;
  int32_t q = 0;
  if (std::fabs(x) >= kLargeArgument) {
    double r[2];
    q = reduceLargeArgument(x, r);
    X = r[0];
    xlo = r[1];
  }
  const double t = X * kThirtyTwoOverPi;
  const double u = t + kRoundingShift;
  const double k = u - kRoundingShift;
  uint64_t ubits;
  std::memcpy(&ubits, &u, sizeof ubits);
  const uint32_t row = (static_cast<uint32_t>(ubits) + 16u * static_cast<uint32_t>(q + quarterTurns)) & 63u;

  const double A = X - k * kP1;
  const double B = k * kP2;
  const double D = A - B;
  const double E = ((A - D) - B) - k * kP3;
  const double S = D * D;
  const double Ps = ((((kS9 * S + kS7) * S + kS5) * S + kS3) * S) * D;
  const double Pc = (((kC8 * S + kC6) * S + kC4) * S + kC2) * S;

  const double* r = sinCosTable64[row];
  const double C0 = r[0], S1 = r[1], S2 = r[2], C3 = r[3];
  const double Q1 = C0 * D;
  const double Q2 = C3 * D;
  const double Q3 = Pc * S1;
  const double G = (C0 + C3) - D * S1;
  const double M = S1 + Q2;
  const double N = Q1 + M;
  const double V = (Ps * (C0 + C3) + Q3) + (G * (E + xlo) + S2);
  const double W = (V + ((S1 - M) + Q2)) + ((M - N) + Q1);
  return static_cast<float>(N + W);
}

template <bool Cosine>
int32_t sinCosBody(const float* source, float* destination, int32_t count) {
  if (count < 1) return -6;
  if (!source || !destination) return -8;
  IeeeDoubleScope scope;
  int32_t status = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double x = source[i];
    if (std::isinf(x)) {
      destination[i] = static_cast<float>(x * 0.0);
      vectorMathErrorHook(19, i, source, source, destination, destination, Cosine ? "vsCos" : "vsSin");
      status = 19;
    } else if (std::isnan(x)) {
      destination[i] = static_cast<float>(x * x);
    } else if (std::fabs(x) < kTinyArgument) {
      destination[i] = Cosine ? static_cast<float>(1.0 - std::fabs(x)) : static_cast<float>(x);
    } else {
      destination[i] = sinCosElement(x, Cosine ? 1 : 0);
    }
  }
  return status;
}

}  // namespace

void vectorMathErrorHook(int32_t, int32_t, const float*, const float*, float*, float*, const char*) {}

int32_t vectorSin(const float* source, float* destination, int32_t count) {
  return sinCosBody<false>(source, destination, count);
}

int32_t vectorCos(const float* source, float* destination, int32_t count) {
  return sinCosBody<true>(source, destination, count);
}

// Variants 1 and 3 (a cheaper and a faster one) are never called: every slot
// holds the level's one body.
const VectorMathRecord vectorMathRecords[kVectorMathRecordCount] = {
    {{vectorSin, vectorSin, vectorSin}, {78.44f, 78.44f, 78.44f}},
    {{vectorCos, vectorCos, vectorCos}, {80.09f, 80.09f, 80.09f}},
    {{vectorSinSse2, vectorSinSse2, vectorSinSse2}, {10.93f, 18.58f, 8.43f}},
    {{vectorCosSse2, vectorCosSse2, vectorCosSse2}, {12.12f, 19.61f, 10.93f}},
    {{vectorSinSse2, vectorSinSse2, vectorSinSse2}, {6.35f, 11.33f, 5.46f}},
    {{vectorCosSse2, vectorCosSse2, vectorCosSse2}, {7.42f, 11.85f, 6.38f}},
    {{vectorSinSse2, vectorSinSse2, vectorSinSse2}, {6.34f, 10.95f, 5.40f}},
    {{vectorCosSse2, vectorCosSse2, vectorCosSse2}, {7.19f, 11.56f, 6.09f}},
    {{vectorSinAvx, vectorSinAvx, vectorSinAvx}, {3.43f, 5.18f, 2.63f}},
    {{vectorCosAvx, vectorCosAvx, vectorCosAvx}, {3.53f, 6.24f, 2.73f}},
    {{vectorSinAvx2, vectorSinAvx2, vectorSinAvx2}, {1.80f, 3.39f, 1.36f}},
    {{vectorCosAvx2, vectorCosAvx2, vectorCosAvx2}, {2.00f, 3.80f, 1.51f}},
};

#define KOVALINK_VECTOR_STUB(name, record) \
  int32_t name(const float* s, float* d, int32_t n) { return vectorMathRecords[record].variant[1](s, d, n); }
KOVALINK_VECTOR_STUB(vectorSinStubGeneric, 0)
KOVALINK_VECTOR_STUB(vectorCosStubGeneric, 1)
KOVALINK_VECTOR_STUB(vectorSinStubSse2, 2)
KOVALINK_VECTOR_STUB(vectorCosStubSse2, 3)
KOVALINK_VECTOR_STUB(vectorSinStubSsse3, 4)
KOVALINK_VECTOR_STUB(vectorCosStubSsse3, 5)
KOVALINK_VECTOR_STUB(vectorSinStubSse42, 6)
KOVALINK_VECTOR_STUB(vectorCosStubSse42, 7)
KOVALINK_VECTOR_STUB(vectorSinStubAvx, 8)
KOVALINK_VECTOR_STUB(vectorCosStubAvx, 9)
KOVALINK_VECTOR_STUB(vectorSinStubAvx2, 10)
KOVALINK_VECTOR_STUB(vectorCosStubAvx2, 11)
#undef KOVALINK_VECTOR_STUB

}  // namespace dsp
