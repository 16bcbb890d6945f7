// Forward and inverse real FFT at the generic level against a double-precision
// transform, with the statuses, the small-order vectors and the scaling flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dsp/fft_generic.h"
#include "fft_test_support.h"

namespace dsp {
namespace {

using test::FloatBuffer;
using test::OwnedSpec;

constexpr double kMaxRelativeError = 3e-6;  // a few times the worst error any level gives (round trips)

TEST(FftTransform, StatusesInTheirOrderAndNothingWritten) {
  OwnedSpec s14(14, kFftDivInverseByN, 0);
  OwnedSpec s13(13, kFftDivInverseByN, 0);
  ASSERT_EQ(s14.status, kDspOk);
  std::vector<float> data((1 << 14) + 2, 3.0f);
  const std::vector<float> before = data;
  FftSpec bad = *s14.spec;
  bad.id = 5;
  using Transform = int32_t (*)(const float*, float*, const FftSpec*, uint8_t*);
  const Transform bodies[] = {fftForwardGeneric, fftInverseGeneric};
  for (Transform t : bodies) {
    EXPECT_EQ(t(data.data(), data.data(), nullptr, s14.work.get()), kDspNullPointer);
    EXPECT_EQ(t(nullptr, nullptr, &bad, nullptr), kDspBadSpec);  // id before the pointers
    EXPECT_EQ(t(nullptr, data.data(), s14.spec, s14.work.get()), kDspNullPointer);
    EXPECT_EQ(t(data.data(), nullptr, s14.spec, s14.work.get()), kDspNullPointer);
    EXPECT_EQ(t(data.data(), data.data(), s14.spec, nullptr), kDspNullPointer);  // order 14 needs work
    EXPECT_EQ(data, before);
  }
  EXPECT_EQ(fftInverseInPlaceGeneric(data.data(), &bad, s14.work.get()), kDspBadSpec);
  EXPECT_EQ(fftForwardInPlaceGeneric(nullptr, s14.spec, s14.work.get()), kDspNullPointer);
  EXPECT_EQ(data, before);
  // Up to order 13 the generic level needs no work buffer.
  EXPECT_EQ(fftForwardInPlaceGeneric(data.data(), s13.spec, nullptr), kDspOk);
  EXPECT_EQ(fftInverseInPlaceGeneric(data.data(), s13.spec, nullptr), kDspOk);
}

TEST(FftTransform, SmallOrderVectors) {
  OwnedSpec s0(0, kFftDivInverseByN, 0), s1(1, kFftDivInverseByN, 0), s2(2, kFftDivInverseByN, 0);
  float a[3] = {3.0f, 9.0f, 9.0f};
  ASSERT_EQ(s0.forwardInPlace(a), kDspOk);
  EXPECT_EQ(a[0], 3.0f);
  EXPECT_EQ(a[1], 0.0f);
  float b[4] = {2.0f, 5.0f, 9.0f, 9.0f};
  ASSERT_EQ(s1.forwardInPlace(b), kDspOk);
  EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{7, 0, -3, 0}));
  float c[6] = {1, 0, 0, 0, 9, 9};
  ASSERT_EQ(s2.forwardInPlace(c), kDspOk);
  EXPECT_EQ(std::vector<float>(c, c + 6), (std::vector<float>{1, 0, 1, 0, 1, 0}));
  float d[6] = {0, 1, 0, 0, 9, 9};
  ASSERT_EQ(s2.forwardInPlace(d), kDspOk);
  EXPECT_EQ(std::vector<float>(d, d + 6), (std::vector<float>{1, 0, 0, -1, -1, 0}));

  // The kernels themselves: perm layout out, scaled order 0, inverse order 2.
  float k2[4] = {0, 1, 0, 0};
  forwardKernelsGeneric.real[2](k2, k2);
  EXPECT_EQ(std::vector<float>(k2, k2 + 4), (std::vector<float>{1, -1, 0, -1}));
  float k0 = 3.0f, k0out = 0.0f;
  forwardKernelsGeneric.realScaled[0](&k0, &k0out, 0.5f);
  EXPECT_EQ(k0out, 1.5f);
  float inv2[4] = {1, 0, 0, 1};  // X0, X2, Re X1, Im X1
  inverseKernelsGeneric.realScaled[2](inv2, inv2, 0.25f);
  EXPECT_EQ(std::vector<float>(inv2, inv2 + 4), (std::vector<float>{0.25f, -0.25f, 0.25f, 0.75f}));
  std::vector<float> equal(64);
  for (int i = 0; i < 64; ++i) equal[i] = i % 2 ? -2.0f : 5.0f;
  forwardKernelsGeneric.complexScaled[5](equal.data(), equal.data(), 1.0f / 32);
  EXPECT_EQ(equal[0], 5.0f);
  EXPECT_EQ(equal[1], -2.0f);
  for (int i = 2; i < 64; ++i) EXPECT_NEAR(equal[i], 0.0f, 1e-6f) << i;

  // In place and out of place give the same result.
  const std::vector<float> x = test::randomSignal(8, 3);
  float out[8], in[8];
  std::copy(x.begin(), x.end(), in);
  forwardKernelsGeneric.real[3](x.data(), out);
  forwardKernelsGeneric.real[3](in, in);
  EXPECT_EQ(std::vector<float>(in, in + 8), std::vector<float>(out, out + 8));
}

TEST(FftTransform, ImpulseAndConstant) {
  OwnedSpec s8(8, kFftDivInverseByN, 0);
  std::vector<float> impulse(258, 0.0f);
  impulse[0] = 1.0f;
  ASSERT_EQ(fftForwardInPlaceGeneric(impulse.data(), s8.spec, nullptr), kDspOk);
  for (int k = 0; k <= 128; ++k) {
    EXPECT_EQ(impulse[2 * k], 1.0f) << k;
    EXPECT_EQ(impulse[2 * k + 1], 0.0f) << k;
  }
  ASSERT_EQ(fftInverseInPlaceGeneric(impulse.data(), s8.spec, nullptr), kDspOk);
  EXPECT_NEAR(impulse[0], 1.0f, 1e-7f);
  for (int n = 1; n < 256; ++n) EXPECT_NEAR(impulse[n], 0.0f, 1e-7f) << n;

  for (int32_t level : test::supportedLevels()) {
    for (int32_t order = 0; order <= 16; ++order) {
      SCOPED_TRACE(testing::Message() << "level " << level);
      OwnedSpec s(order, kFftDivForwardByN, level);
      const size_t N = size_t{1} << order;
      std::vector<float> ones(N + 2, 1.0f);
      ASSERT_EQ(s.forwardInPlace(ones.data()), kDspOk);
      EXPECT_EQ(ones[0], 1.0f) << order;
      for (size_t i = 1; i < (N == 1 ? 2 : N + 2); ++i) ASSERT_EQ(ones[i], 0.0f) << "order " << order << " slot " << i;
    }
  }
}

// The double-precision reference is itself checked against the plain sum.
TEST(FftTransform, ReferenceAgreesWithTheDirectSum) {
  const std::vector<float> x = test::randomSignal(64, 9);
  const std::vector<double> packed = test::referenceForward(x.data(), 6);
  for (int k = 0; k <= 32; ++k) {
    double re = 0, im = 0;
    for (int n = 0; n < 64; ++n) {
      re += x[n] * std::cos(2 * M_PI * k * n / 64);
      im -= x[n] * std::sin(2 * M_PI * k * n / 64);
    }
    EXPECT_NEAR(packed[2 * k], re, 1e-12);
    if (k > 0 && k < 32) {
      EXPECT_NEAR(packed[2 * k + 1], im, 1e-12);
    }
  }
}

// Every order 0..16, aligned and 4 bytes off, in place and copying.
TEST(FftTransform, AgreesWithDoublePrecisionTransforms) {
  for (int32_t order = 0; order <= 16; ++order) {
    OwnedSpec s(order, kFftDivInverseByN, 0);
    ASSERT_EQ(s.status, kDspOk);
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 100 + order);
    const std::vector<double> spectrum = test::referenceForward(x.data(), order);
    std::vector<float> packed = test::randomSignal(N + 2, 200 + order);
    packed[1] = 1e30f;  // ignored slots
    packed[N + 1] = -7.0f;
    const std::vector<double> samples = test::referenceInverse(packed.data(), order);
    for (size_t offset : {size_t{0}, size_t{4}}) {
      FloatBuffer src(N + 2, offset), dst(N + 2, offset);
      std::copy(x.begin(), x.end(), src.data());
      ASSERT_EQ(s.forward(src.data(), dst.data()), kDspOk);
      EXPECT_LT(test::relativeError(dst.data(), spectrum), kMaxRelativeError) << "forward order " << order;
      EXPECT_TRUE(std::equal(x.begin(), x.end(), src.data())) << "source changed, order " << order;
      EXPECT_EQ(dst.data()[1], 0.0f);
      EXPECT_EQ(dst.data()[N + 1], 0.0f);
      ASSERT_EQ(s.forwardInPlace(src.data()), kDspOk);
      EXPECT_TRUE(std::equal(dst.data(), dst.data() + N + 2, src.data())) << "in place differs, order " << order;

      std::copy(packed.begin(), packed.end(), src.data());
      ASSERT_EQ(s.inverseInPlace(src.data()), kDspOk);
      EXPECT_LT(test::relativeError(src.data(), samples, 1.0 / N), kMaxRelativeError) << "inverse order " << order;
      EXPECT_EQ(src.data()[N], packed[N]);  // floats N and N+1 are not written
      EXPECT_EQ(src.data()[N + 1], packed[N + 1]);
    }
  }
}

TEST(FftTransform, InverseOfForwardReturnsTheSignal) {
  for (int32_t order = 0; order <= 16; ++order) {
    OwnedSpec s(order, kFftDivInverseByN, 0);
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 300 + order);
    std::vector<float> data(x);
    data.resize(N + 2);
    ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
    ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
    std::vector<double> want(x.begin(), x.end());
    EXPECT_LT(test::relativeError(data.data(), want), kMaxRelativeError) << "order " << order;
  }
}

TEST(FftTransform, OutOfPlaceInverseLeavesTheSourceAndTheTail) {
  for (int32_t order : {0, 1, 4, 6, 9, 12, 14}) {
    OwnedSpec s(order, kFftDivInverseByN, 0);
    const size_t N = size_t{1} << order;
    const std::vector<float> packed = test::randomSignal(N + 2, 400 + order);
    std::vector<float> src(packed), dst(N + 2, 42.0f);
    ASSERT_EQ(s.inverse(src.data(), dst.data()), kDspOk);
    EXPECT_EQ(src, packed) << order;
    EXPECT_EQ(dst[N], 42.0f);
    EXPECT_EQ(dst[N + 1], 42.0f);
    EXPECT_LT(test::relativeError(dst.data(), test::referenceInverse(packed.data(), order), 1.0 / N), kMaxRelativeError)
        << order;
  }
}

TEST(FftTransform, ScalingFlags) {
  for (int32_t order : {3, 6, 10, 12, 15}) {
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 500 + order);
    const std::vector<double> spectrum = test::referenceForward(x.data(), order);
    const std::vector<float> packed = test::randomSignal(N + 2, 600 + order);
    const std::vector<double> samples = test::referenceInverse(packed.data(), order);
    const double n = static_cast<double>(N);
    struct Case {
      int32_t flag;
      double forward, inverse;
    };
    for (const Case& c :
         {Case{1, 1 / n, 1}, Case{2, 1, 1 / n}, Case{4, 1 / std::sqrt(n), 1 / std::sqrt(n)}, Case{8, 1, 1}}) {
      OwnedSpec s(order, c.flag, 0);
      std::vector<float> data(x);
      data.resize(N + 2);
      ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
      EXPECT_LT(test::relativeError(data.data(), spectrum, c.forward), kMaxRelativeError) << order << "/" << c.flag;
      data = packed;
      ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
      EXPECT_LT(test::relativeError(data.data(), samples, c.inverse), kMaxRelativeError) << order << "/" << c.flag;
    }
  }
}

TEST(FftTransform, WorkAreaStartsAtTheNextBoundaryOfAnUnalignedBuffer) {
  OwnedSpec s(14, kFftDivInverseByN, 0);
  ASSERT_EQ(s.workBytes, 1088);
  std::vector<uint8_t> storage(1088 + 64 + 64, 0xA5);
  uint8_t* work = reinterpret_cast<uint8_t*>(((reinterpret_cast<uintptr_t>(storage.data()) + 63) & ~uintptr_t{63}) + 8);
  const std::vector<float> x = test::randomSignal(1 << 14, 700);
  std::vector<float> data(x);
  data.resize((1 << 14) + 2);
  ASSERT_EQ(fftForwardInPlaceGeneric(data.data(), s.spec, work), kDspOk);
  EXPECT_LT(test::relativeError(data.data(), test::referenceForward(x.data(), 14)), kMaxRelativeError);
  ASSERT_EQ(fftInverseInPlaceGeneric(data.data(), s.spec, work), kDspOk);
  EXPECT_LT(test::relativeError(data.data(), std::vector<double>(x.begin(), x.end())), kMaxRelativeError);
  for (int i = 0; i < 56; ++i) EXPECT_EQ(work[i], 0xA5) << i;            // below the boundary
  for (int i = 56 + 1024; i < 1088; ++i) EXPECT_EQ(work[i], 0xA5) << i;  // beyond the area
}

// Orders above 16 take the deeper plans: 256 x 256 and 256 x 512 rows and the
// two-level split tables from order 19, against the double-precision transform.
TEST(FftTransform, LargerOrdersAtTheGenericLevel) {
  for (int32_t order : {17, 18, 19}) {
    OwnedSpec s(order, kFftDivInverseByN, 0);
    ASSERT_EQ(s.status, kDspOk) << order;
    const size_t N = size_t{1} << order;
    const std::vector<float> x = test::randomSignal(N, 800 + order);
    std::vector<float> data(x);
    data.resize(N + 2);
    ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
    EXPECT_LT(test::relativeError(data.data(), test::referenceForward(x.data(), order)), kMaxRelativeError) << order;
    ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
    EXPECT_LT(test::relativeError(data.data(), std::vector<double>(x.begin(), x.end())), kMaxRelativeError) << order;
  }
}

// Order 22 splits into 1024 rows of 2048 points, each joined by a radix-2 pass:
// two tones land in their two bins and nowhere else, and come back.
TEST(FftTransform, Order22TonesAndRoundTrip) {
  constexpr int32_t kOrder = 22;
  constexpr size_t N = size_t{1} << kOrder;
  constexpr size_t k1 = 12345, k2 = 1048577;
  OwnedSpec s(kOrder, kFftDivInverseByN, 0);
  ASSERT_EQ(s.status, kDspOk);
  std::vector<float> data(N + 2);
  for (size_t n = 0; n < N; ++n) {
    const double a1 = 2.0 * M_PI * static_cast<double>((k1 * n) % N) / N;
    const double a2 = 2.0 * M_PI * static_cast<double>((k2 * n) % N) / N;
    data[n] = static_cast<float>(std::cos(a1) + 0.5 * std::sin(a2));
  }
  const std::vector<double> x(data.begin(), data.begin() + N);
  std::vector<double> want(N + 2, 0.0);
  want[2 * k1] = N / 2.0;
  want[2 * k2 + 1] = -0.25 * N;
  ASSERT_EQ(s.forwardInPlace(data.data()), kDspOk);
  EXPECT_LT(test::relativeError(data.data(), want), kMaxRelativeError);
  ASSERT_EQ(s.inverseInPlace(data.data()), kDspOk);
  EXPECT_LT(test::relativeError(data.data(), x), kMaxRelativeError);
}

}  // namespace
}  // namespace dsp
