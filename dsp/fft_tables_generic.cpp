// Generic level: spec sizes, initialisation and the tables inside a
// spec. Every twiddle is a copy, possibly negated, of one entry of a
// quarter-wave sine table (static up to order 10, computed from order 11), so
// all tables of one spec agree to the bit.
#include <cmath>
#include <cstring>

#include "dsp/fft_generic.h"
#include "dsp/trig_tables.h"
#include "dsp/vector_math.h"

namespace dsp {
namespace {

constexpr int32_t kStaticSineOrder = 10;
constexpr int32_t kBlockComplexOrder = 10;  // 1024-point blocks of the unsplit large path
constexpr int64_t kHeaderSlackBytes = 192;  // 88-byte header rounded to 128, plus alignment
constexpr int64_t kAlignSlackBytes = 64;
constexpr int64_t kBlockTwiddleBoundBytes = 8256;  // bounds the radix-4 table of complex order 10

constexpr int64_t c64(int64_t bytes) { return (bytes + 63) & ~int64_t{63}; }

uint8_t* nextBoundary(const void* end) { return align64(static_cast<uint8_t*>(const_cast<void*>(end))); }

uint32_t offsetIn(const FftSpec* spec, const void* p) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(spec));
}

// Size in bytes of one real-split table.
int64_t splitTableBytes(int32_t order) {
  if (order < kTwoLevelSplitOrderGeneric) return c64(int64_t{2} << order);
  return c64(8 * ((int64_t{1} << (order - 12)) + 1024));
}

void largeFftSizeStepGeneric(int32_t complexOrder, int64_t* spec, int64_t* init, int64_t* work) {
  const int32_t t = largeSplitGeneric(complexOrder);
  const int32_t e = complexOrder - t;
  const int64_t K = int64_t{1} << t;
  if (e <= kMediumMaxComplexOrderGeneric) {
    *spec = c64(8 * (int64_t{1} << e) + 8);
    *init = 0;
    *work = 0;
  } else if (largeSplitGeneric(e) != 0) {
    largeFftSizeStepGeneric(e, spec, init, work);
  } else {
    *spec = c64(2 * (int64_t{1} << e)) + kBlockTwiddleBoundBytes;
    *init = 0;
    *work = 0;
  }
  *spec += c64(8 * K + 8) + 8 * (int64_t{1} << complexOrder);
  *init += c64(K + 4) + 32 * K;
  if (*work < 32 * K) *work = 32 * K;
}

// Forward twiddle W^x, W = e^(-2 pi i / M), 0 <= x < M, read from the sine
// table by quadrant (d = sine-table stride for M points, Q = a quarter turn).
void quadrantTwiddle(const float* S, int64_t Q, int64_t d, int64_t M, int64_t x, float* out) {
  const int64_t y = x * d;
  if (4 * x <= M) {
    out[0] = S[Q - y];
    out[1] = -S[y];
  } else if (2 * x <= M) {
    out[0] = -S[y - Q];
    out[1] = -S[2 * Q - y];
  } else if (4 * x <= 3 * M) {
    out[0] = -S[3 * Q - y];
    out[1] = S[y - 2 * Q];
  } else {
    out[0] = S[y - 3 * Q];
    out[1] = S[4 * Q - y];
  }
}

// count first-quadrant twiddles e^(-2 pi i k / 2^complexOrder), k = 0..count-1.
uint8_t* buildQuarterTwiddles(int32_t complexOrder, const float* S, int32_t sineOrder, uint8_t* position) {
  const int64_t Q = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - complexOrder);
  const int64_t count = (int64_t{1} << complexOrder) / 4;
  auto* out = reinterpret_cast<float*>(position);
  for (int64_t k = 0; k < count; ++k) {
    out[2 * k] = S[Q - k * d];
    out[2 * k + 1] = -S[k * d];
  }
  return nextBoundary(out + 2 * count);
}

uint32_t reverseBits(uint32_t v, int32_t bits) {
  uint32_t r = 0;
  for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((v >> b) & 1u);
  return r;
}

// One split depth of the large plan, innermost part first.
uint8_t* buildLargePlanStepGeneric(FftSpec* spec, int32_t complexOrder, const float* S, int32_t sineOrder,
                                   int32_t depth, uint8_t* p) {
  const int32_t t = largeSplitGeneric(complexOrder);
  const int32_t e = complexOrder - t;
  const int64_t K = int64_t{1} << t;
  const int64_t R = int64_t{1} << e;
  const int64_t M = int64_t{1} << complexOrder;
  if (e <= kMediumMaxComplexOrderGeneric) {
    spec->twiddleTable = offsetIn(spec, p);
    p = buildTwiddlesGeneric(e, S, sineOrder, p);
    spec->workBytes = 0;
  } else if (largeSplitGeneric(e) != 0) {
    p = buildLargePlanStepGeneric(spec, e, S, sineOrder, depth + 1, p);
  } else {
    spec->twiddleTable = offsetIn(spec, p);
    p = buildTwiddlesGeneric(kBlockComplexOrder, S, sineOrder, p);
    spec->combineTwiddles = offsetIn(spec, p);
    p = buildQuarterTwiddles(e, S, sineOrder, p);
    spec->workBytes = 0;
  }
  spec->blockTwiddles[depth] = offsetIn(spec, p);
  uint8_t* q = buildTwiddlesGeneric(t, S, sineOrder, p);
  spec->columnTwiddles[depth] = offsetIn(spec, q);

  // Twiddle matrix: per group of four rows, per column c (in t-bit reversed
  // order of its block), W^((4g + r) rev(c)) for r = 0..3.
  const int64_t Q = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - complexOrder);
  auto* out = reinterpret_cast<float*>(q);
  for (int64_t g = 0; g < R / 4; ++g) {
    for (int64_t c = 0; c < K; ++c) {
      const int64_t rc = reverseBits(static_cast<uint32_t>(c), t);
      for (int64_t r = 0; r < 4; ++r, out += 2) quadrantTwiddle(S, Q, d, M, (4 * g + r) * rc, out);
    }
  }
  if (spec->workBytes < 32 * K) spec->workBytes = static_cast<int32_t>(32 * K);
  return q + 8 * M;
}

}  // namespace

int32_t largeSplitGeneric(int32_t m) {
  if (m <= 12) return 0;
  if (m <= 15) return m - 8;  // 13 -> 5, 14 -> 6, 15 -> 7
  if (m <= 18) return 8;
  if (m <= 22) return 10;
  if (m <= 24) return 8;
  return 10;
}

void largeFftSizeGeneric(int32_t complexOrder, int64_t* spec, int64_t* init, int64_t* work) {
  const int64_t M = int64_t{1} << complexOrder;
  if (largeSplitGeneric(complexOrder) == 0) {
    *spec = c64(2 * M) + kBlockTwiddleBoundBytes;
    *init = 0;
    *work = 0;
  } else {
    largeFftSizeStepGeneric(complexOrder, spec, init, work);
  }
  *spec += c64(M + 4);
}

int32_t fftSpecSizeGeneric(int32_t order, int32_t flag, int32_t, int32_t* specBytes, int32_t* initBytes,
                           int32_t* workBytes) {
  if (static_cast<uint32_t>(order) > static_cast<uint32_t>(kFftMaxOrderAnyLevel)) return kDspBadOrder;
  if (!specBytes || !initBytes || !workBytes) return kDspNullPointer;
  if (flag != 1 && flag != 2 && flag != 4 && flag != 8) return kDspBadFlag;
  if (order > kFftMaxOrderGeneric) return kDspBadOrder;
  if (order <= kSmallMaxOrderGeneric) {
    *specBytes = 152;
    *initBytes = 0;
    *workBytes = 0;
    return kDspOk;
  }
  const int64_t N = int64_t{1} << order;
  const int64_t M = N / 2;
  const int32_t m = order - 1;
  int64_t complexPart = 0, largeInit = 0, work = 0;
  if (order == kSmallMaxOrderGeneric + 1) {
    complexPart = 0;
  } else if (m <= kMediumMaxComplexOrderGeneric) {
    complexPart = c64(8 * M + 8) + c64(M + 4);
  } else {
    largeFftSizeGeneric(m, &complexPart, &largeInit, &work);
  }
  *specBytes = static_cast<int32_t>(complexPart + 2 * splitTableBytes(order) + kHeaderSlackBytes);
  *initBytes = order <= kStaticSineOrder ? 0 : static_cast<int32_t>(largeInit + c64(N + 4) + kAlignSlackBytes);
  *workBytes = work > 0 ? static_cast<int32_t>(work + kAlignSlackBytes) : 0;
  return kDspOk;
}

int32_t zeroBytesGeneric(void* pointer, int32_t bytes) {
  if (!pointer) return kDspNullPointer;
  if (bytes <= 0) return kDspBadLength;
  std::memset(pointer, 0, static_cast<size_t>(bytes));
  return kDspOk;
}

double squareRootGeneric(double x) { return std::sqrt(x); }

float* buildSineTable(int32_t order, float* S, SineTableBody sine, SineTableBody cosine) {
  const int64_t N = int64_t{1} << order;
  const int64_t Q = N / 4;
  if (order <= kStaticSineOrder) {
    const int64_t stride = int64_t{1} << (kStaticSineOrder - order);
    for (int64_t k = 0; k < Q; ++k) S[k] = quarterSine1024[k * stride];
    S[Q] = 1.0f;
    return align64(S + Q + 1);
  }
  const int64_t E = N / 8;
  const double w = 6.283185307179586 / static_cast<double>(N);
  for (int64_t k = 0; k <= E; ++k) S[k] = static_cast<float>(static_cast<double>(k) * w);
  for (int64_t i = E + 1; i <= Q; ++i) S[i] = static_cast<float>(static_cast<double>(Q - i) * w);
  // Sines of the angles up to pi/4, cosines of the complementary angles above.
  sine(S, S, static_cast<int32_t>(E + 1));
  cosine(S + E + 1, S + E + 1, static_cast<int32_t>(E));
  return align64(S + Q + 1);
}

float* buildSineTableGeneric(int32_t order, float* S) {
  return buildSineTable(order, S, vectorSinStubGeneric, vectorCosStubGeneric);
}

int32_t setFftScale(FftSpec* spec, int32_t order, int32_t flag, SquareRootBody squareRoot) {
  const double N = std::ldexp(1.0, order);
  switch (flag) {
    case kFftDivForwardByN:
      spec->scaleForward = 1;
      spec->scale = static_cast<float>(1.0 / N);
      return kDspOk;
    case kFftDivInverseByN:
      spec->scaleInverse = 1;
      spec->scale = static_cast<float>(1.0 / N);
      return kDspOk;
    case kFftDivBySqrtN:
      spec->scaleForward = 1;
      spec->scaleInverse = 1;
      spec->scale = static_cast<float>(1.0 / squareRoot(N));
      return kDspOk;
    case kFftNoDivision:
      spec->scale = 0.0f;
      return kDspOk;
    default:
      return kDspBadFlag;
  }
}

int32_t sineTableFor(int32_t order, uint8_t* initBuffer, SineTableBody sine, SineTableBody cosine, const float** table,
                     int32_t* sineOrder) {
  *table = quarterSine1024;
  *sineOrder = kStaticSineOrder;
  if (order <= kStaticSineOrder) return kDspOk;
  if (!initBuffer) return kDspNullPointer;
  float* built = align64(reinterpret_cast<float*>(initBuffer));
  buildSineTable(order, built, sine, cosine);
  *table = built;
  *sineOrder = order;
  return kDspOk;
}

uint8_t* buildBitReverseTableGeneric(int32_t complexOrder, uint8_t* position) {
  auto* table = reinterpret_cast<int32_t*>(position);
  const int32_t L = 1 << (complexOrder - 2);
  int32_t front = 0, back = L - 1, j = 0;
  for (int32_t i = 1; i < L; ++i) {
    int32_t k = L / 2;
    while (k >= 1 && k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
    if (i < j) {
      table[front++] = 4 * i;
      table[front++] = 4 * j;
    } else if (i == j) {
      table[back--] = 4 * i;
    }
  }
  table[front] = 0;
  table[L] = 0;
  return nextBoundary(table + L + 1);
}

uint8_t* buildTwiddlesGeneric(int32_t complexOrder, const float* S, int32_t sineOrder, uint8_t* position) {
  const int64_t M = int64_t{1} << complexOrder;
  const int64_t Q = M / 4;
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - complexOrder);
  auto* out = reinterpret_cast<float*>(position);
  for (int64_t j = 0; j <= Q; ++j) {
    for (int64_t multiple = 1; multiple <= 3; ++multiple, out += 2) quadrantTwiddle(S, Qs, d, M, multiple * j, out);
  }
  return nextBoundary(out);
}

uint8_t* buildSplitTwiddlesGeneric(int32_t order, const float* S, int32_t sineOrder, uint8_t* position) {
  if (order >= kTwoLevelSplitOrderGeneric) return buildInverseSplitTwiddlesGeneric(order, S, sineOrder, position);
  const int64_t N = int64_t{1} << order;
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - order);
  auto* out = reinterpret_cast<float*>(position);
  for (int64_t k = 0; k < N / 4; ++k) {
    out[2 * k] = 0.5f * S[Qs - k * d];
    out[2 * k + 1] = static_cast<float>(0.5 - 0.5 * static_cast<double>(S[k * d]));
  }
  return nextBoundary(out + N / 2);
}

uint8_t* buildInverseSplitTwiddlesGeneric(int32_t order, const float* S, int32_t sineOrder, uint8_t* position) {
  const int64_t N = int64_t{1} << order;
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - order);
  auto* out = reinterpret_cast<float*>(position);
  if (order < kTwoLevelSplitOrderGeneric) {
    for (int64_t k = 0; k < N / 4; ++k) {
      out[2 * k] = S[Qs - k * d];
      out[2 * k + 1] = -S[k * d];
    }
    return nextBoundary(out + N / 2);
  }
  // Two levels: 1024 fine factors, then one coarse factor per 1024 bins.
  for (int64_t r = 0; r < 1024; ++r, out += 2) {
    out[0] = S[Qs - r * d];
    out[1] = -S[r * d];
  }
  for (int64_t j = 0; j < N / 4096; ++j, out += 2) {
    out[0] = S[Qs - 1024 * j * d];
    out[1] = -S[1024 * j * d];
  }
  return nextBoundary(out);
}

uint8_t* buildLargePlanGeneric(FftSpec* spec, int32_t complexOrder, const float* S, int32_t sineOrder,
                               uint8_t* position) {
  uint8_t* p = buildBitReverseTableGeneric(complexOrder, position);
  if (largeSplitGeneric(complexOrder) != 0) return buildLargePlanStepGeneric(spec, complexOrder, S, sineOrder, 0, p);
  spec->twiddleTable = offsetIn(spec, p);
  p = buildTwiddlesGeneric(kBlockComplexOrder, S, sineOrder, p);
  spec->combineTwiddles = offsetIn(spec, p);
  p = buildQuarterTwiddles(complexOrder, S, sineOrder, p);
  spec->workBytes = 0;
  return p;
}

int32_t fftInitSpecGeneric(FftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* memory,
                           uint8_t* initBuffer) {
  if (!out) return kDspNullPointer;
  if (static_cast<uint32_t>(order) > static_cast<uint32_t>(kFftMaxOrderAnyLevel) || order > kFftMaxOrderGeneric)
    return kDspBadOrder;
  if (!memory) return kDspNullPointer;
  auto* spec = reinterpret_cast<FftSpec*>(align64(memory));
  zeroBytesGeneric(spec, sizeof(FftSpec));
  spec->hint = hint;
  spec->order = order;
  spec->reserved7[0] = 0;
  if (int32_t status = setFftScale(spec, order, flag, squareRootGeneric); status != kDspOk) return status;
  // The id is set last, so a spec that failed half-way is refused.
  if (order <= kSmallMaxOrderGeneric) {
    spec->workBytes = 0;
    spec->id = kFftSpecId;
    *out = spec;
    return kDspOk;
  }
  const float* sine = nullptr;
  int32_t sineOrder = 0;
  if (int32_t status = sineTableFor(order, initBuffer, vectorSinStubGeneric, vectorCosStubGeneric, &sine, &sineOrder);
      status != kDspOk) {
    return status;
  }
  auto* base = reinterpret_cast<uint8_t*>(spec);
  uint8_t* position;
  const int32_t m = order - 1;
  if (order == kSmallMaxOrderGeneric + 1) {
    spec->workBytes = 0;
    position = base + 128;
  } else {
    spec->bitReverseTable = sizeof(FftSpec);
    if (m <= kMediumMaxComplexOrderGeneric) {
      uint8_t* p = buildBitReverseTableGeneric(m, base + sizeof(FftSpec));
      spec->twiddleTable = offsetIn(spec, p);
      position = buildTwiddlesGeneric(m, sine, sineOrder, p);
      spec->workBytes = 0;
    } else {
      position = buildLargePlanGeneric(spec, m, sine, sineOrder, base + sizeof(FftSpec));
    }
  }
  spec->splitTable = offsetIn(spec, position);
  position = buildSplitTwiddlesGeneric(order, sine, sineOrder, position);
  spec->inverseSplitTable = offsetIn(spec, position);
  buildInverseSplitTwiddlesGeneric(order, sine, sineOrder, position);
  spec->id = kFftSpecId;
  *out = spec;
  return kDspOk;
}

}  // namespace dsp
