#include "codec/channel_predictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "codec/levinson_levels.h"
#include "codec/predictor_analysis.h"
#include "codec/third_block_predictor.h"
#include "codec/window_table.h"
#include "platform/processor_level.h"

namespace codec {
namespace {

std::uint64_t fnv1a(const void* data, std::size_t bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < bytes; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(WindowTable, MatchesTheStoredDoubleTableBitForBit) {
  const auto& w = windowTable<double>();
  // Hash of all 544 stored doubles (little-endian, row by row).
  EXPECT_EQ(fnv1a(w, sizeof(WindowRows<double>)), 0xb87ad11ca05fb80cull);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(w[0][i], 1.0);
  for (int i = 1; i < 31; ++i) EXPECT_EQ(w[1][i], 1.0);
  EXPECT_EQ(w[1][0], 0.08000000000000002);
  EXPECT_EQ(w[1][31], 0.08000000000000002);
  EXPECT_EQ(w[2][1], 0.7699999999999999);
  EXPECT_EQ(w[2][30], 0.7700000000000002);
  struct Entry {
    int k, i;
    double v;
  };
  const Entry stored[] = {{3, 29, 0.9121478174124759},  {5, 1, 0.1876195561652701},    {12, 1, 0.09705804782001232},
                          {13, 9, 0.8332150352843972},  {15, 27, 0.24220230900035922}, {16, 5, 0.29667655524959724},
                          {16, 27, 0.22307521722518425}};
  for (const Entry& e : stored) EXPECT_EQ(w[e.k][e.i], e.v) << e.k << "," << e.i;
  // Row 16 is the full 32-point Hamming window.
  for (int i = 0; i < 32; ++i) EXPECT_NEAR(w[16][i], 0.54 - 0.46 * std::cos(2 * M_PI * i / 31), 1e-15);
}

TEST(WindowTable, SingleTableIsTheDoubleTableRounded) {
  const auto& d = windowTable<double>();
  const auto& f = windowTable<float>();
  for (std::size_t k = 0; k < kWindowRows; ++k)
    for (std::size_t i = 0; i < kWindowLength; ++i) EXPECT_EQ(f[k][i], static_cast<float>(d[k][i]));
}

template <class Record>
std::unique_ptr<Record> makeRecord() {
  auto r = std::make_unique<Record>();
  r->initialise();
  return r;
}

template <class T>
std::unique_ptr<PredictorHistory<T>> makeHistory() {
  auto h = std::make_unique<PredictorHistory<T>>();
  std::memset(static_cast<void*>(h.get()), 0, sizeof(*h));
  return h;
}

// History as a reset leaves it: `seeded` samples at the start, nothing else.
template <class T>
void seed(PredictorHistory<T>& h, std::uint32_t seeded, const T* values) {
  for (std::uint32_t i = 0; i < seeded; ++i) h.samples[i] = values[i];
  h.position = seeded;
  h.count = seeded;
}

template <class T>
void expectVectorMatchesPortable(std::uint32_t length, std::uint32_t maxLag, std::mt19937& rng) {
  std::normal_distribution<double> dist(0.0, 1.0);
  std::vector<T> b(length);
  for (T& v : b) v = static_cast<T>(dist(rng) * std::exp(3 * dist(rng)));
  std::vector<T> fast(maxLag + 1), slow(maxLag + 1);
  autocorrelateMod4Vector(b.data(), length, maxLag, fast.data());
  autocorrelateMod4Portable(b.data(), length, maxLag, slow.data());
  for (std::uint32_t l = 0; l <= maxLag; ++l)
    ASSERT_EQ(std::memcmp(&fast[l], &slow[l], sizeof(T)), 0) << "length " << length << " lag " << l;
  if constexpr (std::is_same_v<T, double>) {
    autocorrelateMod4Sse2(b.data(), length, maxLag, fast.data());
    for (std::uint32_t l = 0; l <= maxLag; ++l) ASSERT_EQ(std::memcmp(&fast[l], &slow[l], sizeof(T)), 0);
    if (platform::processorLevel().has(platform::kCpuAvx)) {
      autocorrelateMod4Avx(b.data(), length, maxLag, fast.data());
      for (std::uint32_t l = 0; l <= maxLag; ++l) ASSERT_EQ(std::memcmp(&fast[l], &slow[l], sizeof(T)), 0);
    }
  }
}

TEST(Autocorrelation, VectorSumsEqualThePortableOrderBitForBit) {
  std::mt19937 rng(1);
  for (int i = 0; i < 50; ++i) {
    expectVectorMatchesPortable<double>(128, 15, rng);
    expectVectorMatchesPortable<float>(320, 11, rng);
    expectVectorMatchesPortable<float>(32, 3, rng);
    expectVectorMatchesPortable<double>(64, 5, rng);
    expectVectorMatchesPortable<double>(64, 13, rng);
    expectVectorMatchesPortable<float>(20, 13, rng);
  }
}

TEST(Autocorrelation, EvenOddAndHeadTailSumsEqualTheirScalarOrder) {
  std::mt19937 rng(2);
  std::normal_distribution<double> dist(0.0, 1.0);
  for (int i = 0; i < 50; ++i) {
    std::vector<double> d(64);
    for (double& v : d) v = dist(rng);
    double fast[6], slow[6];
    autocorrelateMod2Vector(d.data(), 64, 5, fast);
    autocorrelateMod2Portable(d.data(), 64, 5, slow);
    for (int l = 0; l < 6; ++l) ASSERT_EQ(std::memcmp(&fast[l], &slow[l], sizeof(double)), 0);

    // In a predictor record, as the predictor calls it: the guard in front
    // (here not zero) is read but never summed.
    auto record = std::make_unique<ChannelPredictor<float>>();
    record->initialise();
    for (float& g : record->guard) g = static_cast<float>(dist(rng));
    float* b = record->buffer;
    for (std::uint32_t p = 0; p < 320; ++p) b[p] = static_cast<float>(dist(rng));
    for (std::uint32_t lag = 0; lag < 12; ++lag) {
      const std::uint32_t head = 4 * (lag / 4);
      float q[4] = {0, 0, 0, 0};
      for (std::uint32_t p = lag; p < head + 12; ++p) q[p & 3] = q[p & 3] + b[p] * b[p - lag];
      for (std::uint32_t p = 308; p < 320; ++p) q[p & 3] = q[p & 3] + b[p] * b[p - lag];
      const float expected = ((q[0] + q[1]) + q[2]) + q[3];
      const float got = headAndTailSum(b, lag, head, 308, 320);
      ASSERT_EQ(std::memcmp(&got, &expected, sizeof(float)), 0) << lag;
    }
  }
}

// Autocorrelations the predictors meet (programme-like, a near-pure tone whose
// reflections approach +-1, silence but for one sample, a guarded error) and
// arbitrary ones; every form starts from the same leftover coefficients, so a
// vector that wrote past its row would show too.
template <class T, std::uint32_t kOrder>
std::vector<std::vector<T>> levinsonInputs(std::mt19937& rng) {
  std::normal_distribution<double> dist(0.0, 1.0);
  std::vector<std::vector<T>> inputs;
  for (int kind = 0; kind < 4; ++kind) {
    for (int n = 0; n < 30; ++n) {
      std::vector<double> x(400);
      for (std::size_t i = 0; i < x.size(); ++i) {
        const double tone = std::sin(0.07 * (n + 1) * static_cast<double>(i));
        x[i] = kind == 0 ? 0.3 * tone + 0.2 * dist(rng) : kind == 1 ? tone + 1e-6 * dist(rng) : 0.0;
      }
      if (kind == 2) x[n] = 1e-30 * (n + 1);
      std::vector<T> r(kOrder + 1);
      for (std::uint32_t lag = 0; lag <= kOrder; ++lag) {
        double s = 0;
        for (std::size_t i = lag; i < x.size(); ++i) s += x[i] * x[i - lag];
        r[lag] = static_cast<T>(kind == 3 ? dist(rng) * std::exp(2 * dist(rng)) : s);
      }
      inputs.push_back(r);
    }
  }
  return inputs;
}

template <class T>
void expectLevinsonFormsAgree(std::mt19937& rng) {
  using Record = ChannelPredictor<T>;
  constexpr std::uint32_t P = Record::kPredictorOrder;
  constexpr T guard = PredictorShape<T>::kDivisionGuard;
  using Form = void (*)(Record&, const T*, T);
  struct Named {
    const char* name;
    Form form;
    bool runs;
  };
  const bool avx2 = platform::processorLevel().has(platform::kCpuAvx2FmaBmi);
  const Named forms[] = {{"dispatched", channelLevinsonDurbin, true},
                         {"SSE2", levinsonDurbinSse2, true},
                         {"AVX2", levinsonDurbinAvx2, avx2}};
  auto portable = std::make_unique<Record>();
  auto vector = std::make_unique<Record>();
  for (const std::vector<T>& r : levinsonInputs<T, P>(rng)) {
    portable->initialise();
    for (std::uint32_t m = 0; m <= P; ++m)
      for (std::uint32_t i = 0; i <= P; ++i) portable->coefficients[m][i] = static_cast<T>(m * 100 + i);
    const Record leftover = *portable;
    levinsonDurbin(*portable, r.data(), guard);
    for (const Named& f : forms) {
      if (!f.runs) continue;
      *vector = leftover;
      f.form(*vector, r.data(), guard);
      ASSERT_EQ(std::memcmp(vector->coefficients, portable->coefficients, sizeof(portable->coefficients)), 0)
          << f.name << " r[0] " << r[0] << " r[1] " << r[1];
    }
  }
}

TEST(LevinsonDurbin, VectorRowUpdatesGiveThePortableCoefficientsBitForBit) {
  std::mt19937 rng(11);
  expectLevinsonFormsAgree<float>(rng);
}

TEST(ChannelPredictor, RecordStartsWithLimitScaleAndWindow) {
  auto r = makeRecord<ChannelPredictor<float>>();
  EXPECT_EQ(r->limit, 1.5f);
  EXPECT_EQ(r->historyScale, 128);
  EXPECT_EQ(std::memcmp(r->window, windowTable<float>(), sizeof(r->window)), 0);
  for (float g : r->guard) EXPECT_EQ(g, 0.0f);
}

TEST(ChannelPredictor, ZeroHistoryGivesZeroCoefficientsAndPrediction) {
  auto d = makeRecord<ChannelPredictor<double>>();
  auto hd = makeHistory<double>();
  hd->count = 16;
  hd->position = 16;
  updatePredictor(*d, *hd);
  for (std::uint32_t i = 0; i <= 15; ++i) EXPECT_EQ(d->coefficients[15][i], 0.0);
  EXPECT_EQ(predict(*d, *hd), 0.0);

  auto f = makeRecord<ChannelPredictor<float>>();
  auto hf = makeHistory<float>();
  hf->count = 400;
  for (int i = 0; i < 3; ++i) updatePredictor(*f, *hf);
  for (std::uint32_t i = 0; i <= 11; ++i) EXPECT_EQ(f->coefficients[11][i], 0.0f);
  EXPECT_EQ(predict(*f, *hf), 0.0f);
}

TEST(ChannelPredictor, DoubleAnalysisBufferFollowsTheWindowRowOfTheValidCount) {
  const auto& w = windowTable<double>();
  struct Case {
    std::uint32_t n;
    int row;
  };
  for (const Case c : {Case{16, 8}, Case{17, 8}, Case{31, 15}, Case{32, 16}, Case{200, 16}}) {
    auto r = makeRecord<ChannelPredictor<double>>();
    auto h = makeHistory<double>();
    for (std::uint32_t i = 0; i < 128; ++i) h->samples[i] = 0.25 + 0.001 * i;
    const std::uint32_t valid = std::min<std::uint32_t>(c.n, 128);
    h->position = valid % 128;
    h->count = c.n;
    updatePredictor(*r, *h);
    for (std::uint32_t p = 0; p < 128; ++p) {
      double expected = 0.0;
      if (p >= 128 - valid) {
        const std::uint32_t j = p - (128 - valid);
        expected = h->samples[(h->position + 128 - valid + j) % 128];
        if (j < 16) expected *= w[c.row][j];
        if (p >= 112) expected *= w[c.row][16 + (p - 112)];
      }
      ASSERT_EQ(r->buffer[p], expected) << "n " << c.n << " p " << p;
    }
  }
}

TEST(ChannelPredictor, SingleAnalysisBufferRightAfterReset) {
  const auto& w = windowTable<float>();
  auto r = makeRecord<ChannelPredictor<float>>();
  auto h = makeHistory<float>();
  float seeded[12];
  for (int i = 0; i < 12; ++i) seeded[i] = 0.5f;
  seed(*h, 12, seeded);
  updatePredictor(*r, *h);
  for (int p = 0; p < 308; ++p) ASSERT_EQ(r->buffer[p], 0.0f);
  for (int p = 308; p < 312; ++p) EXPECT_EQ(r->buffer[p], 0.5f * w[8][p - 308]);                       // rising only
  for (int p = 312; p < 316; ++p) EXPECT_EQ(r->buffer[p], 0.5f * w[8][p - 308] * w[8][24 + p - 312]);  // both
  for (int p = 316; p < 320; ++p) EXPECT_EQ(r->buffer[p], 0.5f * w[8][24 + p - 312]);                  // falling only
  EXPECT_EQ(h->recompute, 1);
}

// Drives a history the way the encoder does: update, then append a sample.
template <class Record, class T>
void run(Record& r, PredictorHistory<T>& h, std::uint32_t ring, std::mt19937& rng, int samples) {
  std::normal_distribution<double> noise(0.0, 0.3);
  for (int i = 0; i < samples; ++i) {
    updatePredictor(r, h);
    (void)predict(r, h);
    h.append(static_cast<T>(0.6 * std::sin(0.05 * h.count) + noise(rng)), ring);
  }
}

TEST(ChannelPredictor, SlidingLagSumsMatchAFullRecomputation) {
  std::mt19937 rng(7);
  auto r = makeRecord<ChannelPredictor<float>>();
  auto h = makeHistory<float>();
  h->count = 12;
  h->position = 12;
  run(*r, *h, 320, rng, 308);
  EXPECT_EQ(h->recompute, 1);
  run(*r, *h, 320, rng, 1);  // the first full history rebuilds the sums
  EXPECT_EQ(h->recompute, 0);
  run(*r, *h, 320, rng, 3000);

  // Same history, sums rebuilt from scratch.
  auto fresh = makeRecord<ChannelPredictor<float>>();
  auto copy = std::make_unique<PredictorHistory<float>>(*h);
  copy->recompute = 1;
  auto sliding = std::make_unique<PredictorHistory<float>>(*h);
  auto slidingRecord = std::make_unique<ChannelPredictor<float>>(*r);
  updatePredictor(*fresh, *copy);
  updatePredictor(*slidingRecord, *sliding);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(sliding->lagSums[i], copy->lagSums[i], 1e-3 * std::fabs(copy->lagSums[0]));
  for (int i = 1; i <= 11; ++i) EXPECT_NEAR(slidingRecord->coefficients[11][i], fresh->coefficients[11][i], 2e-3) << i;
}

// Sets the predictor so that its tap sum is `sum`: the newest sample 1.0, a[P][1] = sum.
template <class Record, class T>
T predictWithTapSum(Record& r, PredictorHistory<T>& h, T sum, float last, float before) {
  constexpr std::uint32_t P = Record::kPredictorOrder;
  std::memset(r.coefficients, 0, sizeof(r.coefficients));
  r.coefficients[P][1] = sum;
  h.position = 1;
  h.samples[0] = 1;
  h.lastPrediction = last;
  h.previousPrediction = before;
  return predict(r, h);
}

TEST(ChannelPredictor, LimitAndOutlierRule) {
  auto d = makeRecord<ChannelPredictor<double>>();
  auto hd = makeHistory<double>();
  EXPECT_EQ(predictWithTapSum(*d, *hd, 2.0, 0, 0), 1.5);
  EXPECT_EQ(predictWithTapSum(*d, *hd, -1.7, 0, 0), -1.5);
  EXPECT_EQ(predictWithTapSum(*d, *hd, 3.5, 1.0f, 0.5f), 1.5);  // no outlier rule in double

  auto f = makeRecord<ChannelPredictor<float>>();
  auto hf = makeHistory<float>();
  struct Case {
    float sum, v, u, expected;
  };
  for (const Case c : {Case{3.5f, 1.0f, 0.5f, 1.0f}, Case{-4.0f, 0.1f, 0.5f, 0.0f}, Case{3.2f, 0.4f, 0.6f, 0.2f},
                       Case{3.0f, 0.4f, 0.6f, 1.5f}, Case{2.0f, 0.0f, 0.0f, 1.5f}}) {
    const float p = predictWithTapSum(*f, *hf, c.sum, c.v, c.u);
    EXPECT_FLOAT_EQ(p, c.expected) << c.sum;
    EXPECT_EQ(hf->lastPrediction, p);
    EXPECT_EQ(hf->previousPrediction, c.v);
  }
}

TEST(ThirdBlockPredictor, DoubleWindowRowsAfterReset) {
  const auto& w = windowTable<double>();
  auto r = makeRecord<ThirdBlockPredictor<double>>();
  auto h = makeHistory<double>();
  h->position = 6;
  h->count = 6;
  h->append(0.7, 64);  // n = 7: six zeros and y
  updateThirdPredictor(*r, *h);
  EXPECT_EQ(r->buffer[63], 0.7 * w[3][6 - 0] * w[3][31]);
  for (std::uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(r->coefficients[5][i], 0.0);
  // Row 3 is the six-point window on the six newest samples.
  const double six[] = {0.08, 0.397852, 0.912148, 0.912148, 0.397852, 0.08};
  for (int j = 0; j < 6; ++j) {
    const double factor = w[3][j] * w[3][16 + 10 + j];
    EXPECT_NEAR(factor, six[j], 1e-6);
  }

  struct Case {
    std::uint32_t n;
    int row;
  };
  for (const Case c : {Case{21, 10}, Case{22, 11}}) {
    auto r2 = makeRecord<ThirdBlockPredictor<double>>();
    auto h2 = makeHistory<double>();
    for (int i = 0; i < 64; ++i) h2->samples[i] = 1.0;
    h2->count = c.n;
    h2->position = c.n;
    updateThirdPredictor(*r2, *h2);
    EXPECT_EQ(r2->buffer[64 - c.n], w[c.row][0]) << c.n;
  }
}

TEST(ThirdBlockPredictor, SingleTaperAndOutlierRule) {
  auto r = makeRecord<ThirdBlockPredictor<float>>();
  auto h = makeHistory<float>();
  h->position = 4;
  h->count = 4;
  for (int i = 0; i < 4; ++i) h->samples[i] = 1.0f;
  updateThirdPredictor(*r, *h);
  const float expected[] = {0.08f * 0.954446f, 0.253195f * 0.642360f, 0.642360f * 0.253195f, 0.954446f * 0.08f};
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(r->buffer[28 + j], expected[j], 1e-6f);

  auto d = makeRecord<ThirdBlockPredictor<double>>();
  auto hd = makeHistory<double>();
  EXPECT_EQ(predictWithTapSum(*d, *hd, -2.0, 0, 0), -1.5);
  EXPECT_FLOAT_EQ(predictWithTapSum(*r, *h, 3.1f, 0.2f, -0.1f), 0.2f);
}

TEST(ThirdBlockPredictor, SilentHistoryPredictsZero) {
  auto r = makeRecord<ThirdBlockPredictor<float>>();
  auto h = makeHistory<float>();
  h->position = 4;
  h->count = 4;
  for (int i = 0; i < 100; ++i) {
    updateThirdPredictor(*r, *h);
    ASSERT_EQ(predict(*r, *h), 0.0f);
    h->append(0.0f, 32);
  }
}

}  // namespace
}  // namespace codec
