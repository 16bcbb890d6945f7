// Generic (level 0) forward and inverse real FFT: straight-line kernels up to
// order 6, bit reversal and radix-4 passes up to order 11, and the large-order
// path above (1024-point blocks joined by radix-2 passes, or rows and columns
// with the FFT spec block's twiddle matrix). The real split turns the half-length
// complex transform into the bins of the real one, and back.
#include <cstring>

#include "dsp/fft_generic.h"

namespace dsp {
namespace {

constexpr int32_t kKernelOrder = 6;
constexpr int64_t kBlockPoints = 1024;
constexpr int64_t kCombineChunk = 128;

struct Cf {
  float re, im;
};

inline Cf load(const float* v, int64_t k) { return {v[2 * k], v[2 * k + 1]}; }
inline void store(float* v, int64_t k, Cf c) {
  v[2 * k] = c.re;
  v[2 * k + 1] = c.im;
}
inline Cf add(Cf a, Cf b) { return {a.re + b.re, a.im + b.im}; }
inline Cf sub(Cf a, Cf b) { return {a.re - b.re, a.im - b.im}; }
// a times the forward twiddle (wr, wi); the inverse multiplies by its conjugate.
template <bool Inverse>
inline Cf twiddle(Cf a, float wr, float wi) {
  if (Inverse) return {a.re * wr + a.im * wi, a.im * wr - a.re * wi};
  return {a.re * wr - a.im * wi, a.re * wi + a.im * wr};
}
// -i a forward, +i a inverse.
template <bool Inverse>
inline Cf rotate(Cf a) {
  if (Inverse) return {-a.im, a.re};
  return {a.im, -a.re};
}

inline void swapComplex(float* v, int64_t a, int64_t b) {
  Cf t = load(v, a);
  store(v, a, load(v, b));
  store(v, b, t);
}

int32_t log2Of(int64_t n) { return 63 - __builtin_clzll(static_cast<unsigned long long>(n)); }

template <bool Inverse>
void radix4Passes(float* v, int32_t L, const float* tw) {
  if (L < 4) return;
  for (int64_t g = 0; g < L; g += 4) {
    const Cf a0 = load(v, g), a1 = load(v, g + 1), a2 = load(v, g + 2), a3 = load(v, g + 3);
    const Cf s01 = add(a0, a1), d01 = sub(a0, a1), s23 = add(a2, a3), r23 = rotate<Inverse>(sub(a2, a3));
    store(v, g, add(s01, s23));
    store(v, g + 1, add(d01, r23));
    store(v, g + 2, sub(s01, s23));
    store(v, g + 3, sub(d01, r23));
  }
  const bool odd = log2Of(L) % 2 == 1;
  int64_t S = 4;
  if (odd && L >= 8) {
    // Radix-2 pass at span 4 with W_8^j from record L/8 (cos and -sin of pi/4).
    const float c = tw[6 * (L / 8)], s = tw[6 * (L / 8) + 1];
    const float wr[4] = {1.0f, c, 0.0f, -c};
    const float wi[4] = {0.0f, s, -1.0f, s};
    for (int64_t g = 0; g < L; g += 8) {
      for (int64_t j = 0; j < 4; ++j) {
        const Cf a = load(v, g + j);
        const Cf t = twiddle<Inverse>(load(v, g + j + 4), wr[j], wi[j]);
        store(v, g + j, add(a, t));
        store(v, g + j + 4, sub(a, t));
      }
    }
    S = 8;
  }
  for (; 4 * S <= L; S *= 4) {
    const int64_t step = L / (4 * S);
    for (int64_t j = 0; j < S; ++j) {
      const float* r = tw + 6 * j * step;
      for (int64_t base = j; base < L; base += 4 * S) {
        const Cf b0 = load(v, base);
        const Cf b1 = twiddle<Inverse>(load(v, base + 2 * S), r[0], r[1]);
        const Cf b2 = twiddle<Inverse>(load(v, base + S), r[2], r[3]);
        const Cf b3 = twiddle<Inverse>(load(v, base + 3 * S), r[4], r[5]);
        const Cf s02 = add(b0, b2), d02 = sub(b0, b2), s13 = add(b1, b3), r13 = rotate<Inverse>(sub(b1, b3));
        store(v, base, add(s02, s13));
        store(v, base + S, add(d02, r13));
        store(v, base + 2 * S, sub(s02, s13));
        store(v, base + 3 * S, sub(d02, r13));
      }
    }
  }
}

// Radix-2 passes joining T / B0 transformed blocks of B0 points into one of T
// points; the table holds T/4 first-quadrant twiddles W_T^j.
template <bool Inverse>
void combinePasses(float* v, int64_t T, int64_t B0, const float* table) {
  for (int64_t B = B0; B < T; B *= 2) {
    const int64_t stride = T / (2 * B);
    for (int64_t k0 = 0; k0 < B / 2; k0 += kCombineChunk) {
      const int64_t k1 = k0 + kCombineChunk < B / 2 ? k0 + kCombineChunk : B / 2;
      for (int64_t base = 0; base < T; base += 2 * B) {
        float* P = v + 2 * base;
        float* Q = P + 2 * B;
        for (int64_t k = k0; k < k1; ++k) {
          const float wr = table[2 * k * stride], wi = table[2 * k * stride + 1];
          const Cf p0 = load(P, k), t0 = twiddle<Inverse>(load(Q, k), wr, wi);
          store(P, k, add(p0, t0));
          store(Q, k, sub(p0, t0));
          // W_2B^(k + B/2) = -i W_2B^k.
          const int64_t h = k + B / 2;
          const Cf p1 = load(P, h), t1 = twiddle<Inverse>(load(Q, h), wi, -wr);
          store(P, h, add(p1, t1));
          store(Q, h, sub(p1, t1));
        }
      }
    }
  }
}

template <bool Inverse>
bool scales(const FftSpec* spec) {
  return (Inverse ? spec->scaleInverse : spec->scaleForward) != 0;
}

// Unsplit large transform of T bit-reversed points: 1024-point blocks, then combines.
template <bool Inverse>
void blockBody(const FftSpec* spec, float* data, int64_t T) {
  const float* tw = spec->table<float>(spec->twiddleTable);
  for (int64_t b = T / kBlockPoints - 1; b >= 0; --b) {
    float* block = data + 2 * kBlockPoints * b;
    radix4Passes<Inverse>(block, kBlockPoints, tw);
    if (scales<Inverse>(spec)) scaleFloatsGeneric(spec->scale, block, 2 * kBlockPoints);
  }
  combinePasses<Inverse>(data, T, kBlockPoints, spec->table<float>(spec->combineTwiddles));
}

// One split depth over 2^m bit-reversed points: C rows of b values, transformed
// row by row, then column by column, four columns at a time through the work area.
template <bool Inverse>
void largeStep(const FftSpec* spec, float* data, int32_t m, int32_t depth, float* work) {
  const int32_t s = largeSplitGeneric(m);
  const int64_t C = int64_t{1} << s;
  const int64_t b = int64_t{1} << (m - s);
  const float* leafTwiddles = spec->table<float>(spec->twiddleTable);
  for (int64_t r = 0; r < C; ++r) {
    float* row = data + 2 * r * b;
    if (m - s <= kMediumMaxComplexOrderGeneric) {
      radix4Passes<Inverse>(row, static_cast<int32_t>(b), leafTwiddles);
      if (scales<Inverse>(spec)) scaleFloatsGeneric(spec->scale, row, static_cast<int32_t>(2 * b));
    } else if (largeSplitGeneric(m - s) == 0) {
      blockBody<Inverse>(spec, row, b);
    } else {
      largeStep<Inverse>(spec, row, m - s, depth + 1, work);
    }
  }
  const float* matrix = spec->table<float>(spec->columnTwiddles[depth]);
  const float* columnTwiddles = spec->table<float>(spec->blockTwiddles[depth]);
  for (int64_t col = 0; col < b; col += 4) {
    for (int64_t k = 0; k < C; ++k) {
      for (int64_t c = 0; c < 4; ++c, matrix += 2) {
        store(work + 2 * C * c, k, twiddle<Inverse>(load(data, k * b + col + c), matrix[0], matrix[1]));
      }
    }
    for (int64_t c = 0; c < 4; ++c) radix4Passes<Inverse>(work + 2 * C * c, static_cast<int32_t>(C), columnTwiddles);
    for (int64_t k = 0; k < C; ++k) {
      for (int64_t c = 0; c < 4; ++c) store(data, k * b + col + c, load(work + 2 * C * c, k));
    }
  }
}

template <bool Inverse>
void largePath(const FftSpec* spec, const float* source, float* destination, int32_t m, float* work) {
  const int32_t M = 1 << m;
  const int32_t* table = spec->table<int32_t>(spec->bitReverseTable);
  if (source == destination) {
    bitReverseInPlaceGeneric(destination, M, table);
  } else {
    bitReverseCopyGeneric(source, destination, M, table);
  }
  if (largeSplitGeneric(m) == 0) {
    blockBody<Inverse>(spec, destination, M);
  } else {
    largeStep<Inverse>(spec, destination, m, 0, work);
  }
}

// Split factor k of a spec: (cos, -sin)(2 pi k / N); for orders of 19
// and more the product of a coarse and a fine entry.
inline Cf splitFactor(const float* table, int64_t k, bool twoLevel) {
  if (!twoLevel) return load(table, k);
  const Cf fine = load(table, k & 1023), coarse = load(table, 1024 + (k >> 10));
  return {coarse.re * fine.re - coarse.im * fine.im, coarse.re * fine.im + coarse.im * fine.re};
}

// Half-length complex transform Z (slots 0 and 1 already X0, X(N/2)) to X[1..M-1].
void realSplit(float* d, int64_t M, const float* table, bool twoLevel) {
  if (M == 1) return;
  for (int64_t k = 1; k < M / 2; ++k) {
    const int64_t j = M - k;
    const float c = d[2 * k], b = d[2 * k + 1], dd = d[2 * j], e = d[2 * j + 1];
    const float a = b + e, f = c - dd;
    float A, B;
    if (twoLevel) {
      const Cf w = splitFactor(table, k, true);
      A = 0.5f * w.re;
      B = 0.5f + 0.5f * w.im;
    } else {
      A = table[2 * k];
      B = table[2 * k + 1];
    }
    const float g = a * A + f * B, h = a * B - f * A;
    d[2 * k] = dd + g;
    d[2 * k + 1] = h - e;
    d[2 * j] = c - g;
    d[2 * j + 1] = h - b;
  }
  d[M + 1] = -d[M + 1];
}

// Packed half spectrum (bins 1..N/2-1 of source) to Z[1..M-1] in destination.
void inversePreSplit(const float* src, float* dst, int64_t h, const float* table, bool twoLevel) {
  if (h == 1) return;
  const int64_t N = 2 * h;
  for (int64_t k = 2; k < h; k += 2) {
    const int64_t j = N - k;
    const float a = src[k], b = src[k + 1], c = src[j], d = src[j + 1];
    const Cf t = splitFactor(table, k / 2, twoLevel);
    const float G = t.im * (a - c) - t.re * (b + d);
    const float H = t.re * (a - c) + t.im * (b + d);
    dst[k] = (a + c) + G;
    dst[k + 1] = (b - d) + H;
    dst[j] = (a + c) - G;
    dst[j + 1] = H - (b - d);
  }
  dst[h] = 2.0f * src[h];
  dst[h + 1] = -2.0f * src[h + 1];
}

}  // namespace

int32_t checkFftTransform(const FftSpec* spec, const float* source, const float* destination, const uint8_t* work) {
  if (!spec) return kDspNullPointer;
  if (spec->id != kFftSpecId) return kDspBadSpec;
  if (!source || !destination) return kDspNullPointer;
  if (!work && spec->workBytes > 0) return kDspNullPointer;
  return kDspOk;
}

namespace {

float* workArea(const FftSpec* spec, uint8_t* work) {
  return spec->workBytes > 0 ? reinterpret_cast<float*>(align64(work)) : nullptr;
}

}  // namespace

int32_t zeroFloatsGeneric(float* data, int32_t count) {
  if (!data) return kDspNullPointer;
  if (count < 1) return kDspBadLength;
  std::memset(data, 0, sizeof(float) * static_cast<size_t>(count));
  return kDspOk;
}

int32_t scaleFloatsGeneric(float factor, float* data, int32_t count) {
  if (!data) return kDspNullPointer;
  if (count < 1) return kDspBadLength;
  if (factor == 1.0f) return kDspOk;
  if (factor == 0.0f) return zeroFloatsGeneric(data, count);
  for (int32_t i = 0; i < count; ++i) data[i] *= factor;
  return kDspOk;
}

void bitReverseInPlaceGeneric(float* v, int32_t M, const int32_t* table) {
  if (M < 4) return;
  const int64_t H = M / 2;
  int64_t i = 0;
  for (; table[i] != 0; i += 2) {
    const int64_t a = table[i] / 2, b = table[i + 1] / 2;
    swapComplex(v, a, b);
    swapComplex(v, a + 1, H + b);
    swapComplex(v, H + a, b + 1);
    swapComplex(v, H + a + 1, H + b + 1);
  }
  // The terminator stands for the fixed middle index 0; the fixed points follow.
  do {
    const int64_t a = table[i] / 2;
    swapComplex(v, a + 1, H + a);
  } while (table[++i] != 0);
}

void bitReverseCopyGeneric(const float* src, float* dst, int32_t M, const int32_t* table) {
  if (M < 4) {
    std::memcpy(dst, src, sizeof(float) * 2 * static_cast<size_t>(M));
    return;
  }
  const int64_t H = M / 2;
  int64_t i = 0;
  for (; table[i] != 0; i += 2) {
    const int64_t a = table[i] / 2, b = table[i + 1] / 2;
    store(dst, a, load(src, b));
    store(dst, b, load(src, a));
    store(dst, a + 1, load(src, H + b));
    store(dst, H + b, load(src, a + 1));
    store(dst, H + a, load(src, b + 1));
    store(dst, b + 1, load(src, H + a));
    store(dst, H + a + 1, load(src, H + b + 1));
    store(dst, H + b + 1, load(src, H + a + 1));
  }
  do {
    const int64_t a = table[i] / 2;
    store(dst, a, load(src, a));
    store(dst, a + 1, load(src, H + a));
    store(dst, H + a, load(src, a + 1));
    store(dst, H + a + 1, load(src, H + a + 1));
  } while (table[++i] != 0);
}

void radix4PassesGeneric(float* data, int32_t count, const float* twiddles) {
  radix4Passes<false>(data, count, twiddles);
}

void radix4PassesInverseGeneric(float* data, int32_t count, const float* twiddles) {
  radix4Passes<true>(data, count, twiddles);
}

int32_t fftForwardGeneric(const float* src, float* dst, const FftSpec* spec, uint8_t* work) {
  if (int32_t status = checkFftTransform(spec, src, dst, work); status != kDspOk) return status;
  const int32_t order = spec->order;
  const int64_t N = int64_t{1} << order;
  if (order <= kSmallMaxOrderGeneric) {
    runKernel(forwardKernelsGeneric.realScaled[order], forwardKernelsGeneric.real[order], spec->scaleForward != 0, src,
              dst, spec->scale);
    permToPacked(dst, N);
    return kDspOk;
  }
  float* area = workArea(spec, work);
  const int64_t M = N / 2;
  const int32_t m = order - 1;
  if (order == kKernelOrder) {
    runKernel(forwardKernelsGeneric.complexScaled[m], forwardKernelsGeneric.complex[m], spec->scaleForward != 0, src,
              dst, spec->scale);
  } else if (m <= kMediumMaxComplexOrderGeneric) {
    const int32_t* table = spec->table<int32_t>(spec->bitReverseTable);
    if (src == dst) {
      bitReverseInPlaceGeneric(dst, static_cast<int32_t>(M), table);
    } else {
      bitReverseCopyGeneric(src, dst, static_cast<int32_t>(M), table);
    }
    radix4Passes<false>(dst, static_cast<int32_t>(M), spec->table<float>(spec->twiddleTable));
    if (spec->scaleForward) scaleFloatsGeneric(spec->scale, dst, static_cast<int32_t>(N));
  } else {
    largePath<false>(spec, src, dst, m, area);
  }
  const float a = dst[0], b = dst[1];
  dst[0] = a + b;
  dst[1] = a - b;
  realSplit(dst, M, spec->table<float>(spec->splitTable), order >= kTwoLevelSplitOrderGeneric);
  permToPacked(dst, N);
  return kDspOk;
}

int32_t fftForwardInPlaceGeneric(float* data, const FftSpec* spec, uint8_t* work) {
  return fftForwardGeneric(data, data, spec, work);
}

int32_t fftInverseGeneric(const float* src, float* dst, const FftSpec* spec, uint8_t* work) {
  if (int32_t status = checkFftTransform(spec, src, dst, work); status != kDspOk) return status;
  const int32_t order = spec->order;
  const int64_t N = int64_t{1} << order;
  if (order <= kSmallMaxOrderGeneric) {
    packedToKernelLayout(src, dst, N);
    runKernel(inverseKernelsGeneric.realScaled[order], inverseKernelsGeneric.real[order], spec->scaleInverse != 0, dst,
              dst, spec->scale);
    return kDspOk;
  }
  float* area = workArea(spec, work);
  const int64_t M = N / 2;
  const int32_t m = order - 1;
  const float a = src[0], b = src[N];
  dst[0] = a + b;
  dst[1] = a - b;
  inversePreSplit(src, dst, M, spec->table<float>(spec->inverseSplitTable), order >= kTwoLevelSplitOrderGeneric);
  if (order == kKernelOrder) {
    runKernel(inverseKernelsGeneric.complexScaled[m], inverseKernelsGeneric.complex[m], spec->scaleInverse != 0, dst,
              dst, spec->scale);
  } else if (m <= kMediumMaxComplexOrderGeneric) {
    bitReverseInPlaceGeneric(dst, static_cast<int32_t>(M), spec->table<int32_t>(spec->bitReverseTable));
    radix4Passes<true>(dst, static_cast<int32_t>(M), spec->table<float>(spec->twiddleTable));
    if (spec->scaleInverse) scaleFloatsGeneric(spec->scale, dst, static_cast<int32_t>(N));
  } else {
    largePath<true>(spec, dst, dst, m, area);
  }
  return kDspOk;
}

int32_t fftInverseInPlaceGeneric(float* data, const FftSpec* spec, uint8_t* work) {
  return fftInverseGeneric(data, data, spec, work);
}

}  // namespace dsp
