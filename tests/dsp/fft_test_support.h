// Helpers of the FFT tests: specs owned by a test, a double-precision
// reference transform and the error measure.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_levels.h"
#include "dsp/signal_core.h"

namespace dsp::test {

using Block = std::unique_ptr<uint8_t, SignalBufferDeleter>;

inline Block allocate(int32_t bytes) { return Block(static_cast<uint8_t*>(allocateSignalBuffer(bytes))); }

// The bodies the process dispatches to at its code level.
inline const FftLevelBodies& dispatchedBodies() {
  static const FftLevelBodies bodies = {fftSpecSize,       fftInitSpec, fftForward,
                                        fftForwardInPlace, nullptr,     fftInverseInPlace};
  return bodies;
}

// The levels this processor can run: 0 up to its own level.
inline std::vector<int32_t> supportedLevels() {
  std::vector<int32_t> levels;
  for (int32_t level = 0; level <= platform::processorLevel().processorLevel; ++level) levels.push_back(level);
  return levels;
}

// A spec with its own memory and a work buffer of the reported size, built by
// one level's bodies (-1: through the dispatchers, at the process's level).
struct OwnedSpec {
  Block memory, work;
  FftSpec* spec = nullptr;
  const FftLevelBodies* bodies = nullptr;
  int32_t specBytes = 0, initBytes = 0, workBytes = 0;
  int32_t status = 0;

  OwnedSpec(int32_t order, int32_t flag, int32_t level = -1)
      : bodies(level < 0 ? &dispatchedBodies() : &fftLevelBodies(level)) {
    status = bodies->specSize(order, flag, 1, &specBytes, &initBytes, &workBytes);
    if (status != kDspOk) return;
    memory = allocate(specBytes);
    Block init = allocate(initBytes);
    work = allocate(workBytes);
    status = bodies->initSpec(&spec, order, flag, 1, memory.get(), init.get());
  }
  uint8_t* base() const { return reinterpret_cast<uint8_t*>(spec); }
  int32_t forward(const float* source, float* destination) const {
    return bodies->forward(source, destination, spec, work.get());
  }
  int32_t forwardInPlace(float* data) const { return bodies->forwardInPlace(data, spec, work.get()); }
  int32_t inverse(const float* source, float* destination) const {
    return bodies->inverse(source, destination, spec, work.get());
  }
  int32_t inverseInPlace(float* data) const { return bodies->inverseInPlace(data, spec, work.get()); }
};

// Float buffer whose data starts `offsetBytes` past a 64-byte boundary.
class FloatBuffer {
 public:
  FloatBuffer(size_t count, size_t offsetBytes)
      : storage_(count * sizeof(float) + offsetBytes + 64 + 64), offset_(offsetBytes) {}
  float* data() {
    auto a = reinterpret_cast<uintptr_t>(storage_.data());
    return reinterpret_cast<float*>(((a + 63) & ~uintptr_t{63}) + offset_);
  }

 private:
  std::vector<uint8_t> storage_;
  size_t offset_;
};

using Cd = std::complex<double>;

// Textbook radix-2 complex FFT in double; sign -1 forward, +1 inverse, unscaled.
inline void referenceComplexFft(std::vector<Cd>& a, int sign) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  std::vector<Cd> w(n / 2);
  for (size_t k = 0; k < n / 2; ++k) {
    const double angle = sign * 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(n);
    w[k] = Cd(std::cos(angle), std::sin(angle));
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const size_t stride = n / len;
    for (size_t i = 0; i < n; i += len) {
      for (size_t k = 0; k < len / 2; ++k) {
        const Cd u = a[i + k], b = a[i + k + len / 2], t = w[k * stride];
        const Cd v(b.real() * t.real() - b.imag() * t.imag(), b.real() * t.imag() + b.imag() * t.real());
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Bins 0..N/2 of the real transform of x, as a packed half spectrum in double.
inline std::vector<double> referenceForward(const float* x, int32_t order) {
  const size_t N = size_t{1} << order;
  std::vector<Cd> a(N);
  for (size_t n = 0; n < N; ++n) a[n] = x[n];
  referenceComplexFft(a, -1);
  std::vector<double> packed(N + 2);
  for (size_t k = 0; k <= N / 2; ++k) {
    packed[2 * k] = a[k].real();
    packed[2 * k + 1] = a[k].imag();
  }
  packed[1] = 0.0;
  packed[N + 1] = 0.0;
  return packed;
}

// N real samples of the unscaled inverse of a packed half spectrum (slots 1 and
// N+1 are taken as zero).
inline std::vector<double> referenceInverse(const float* packed, int32_t order) {
  const size_t N = size_t{1} << order;
  std::vector<Cd> a(N);
  a[0] = packed[0];
  if (N > 1) a[N / 2] = packed[N];
  for (size_t k = 1; k < N / 2; ++k) {
    a[k] = Cd(packed[2 * k], packed[2 * k + 1]);
    a[N - k] = std::conj(a[k]);
  }
  referenceComplexFft(a, +1);
  std::vector<double> x(N);
  for (size_t n = 0; n < N; ++n) x[n] = a[n].real();
  return x;
}

// Largest deviation relative to the largest reference magnitude.
inline double relativeError(const float* got, const std::vector<double>& want, double scale = 1.0) {
  double peak = 0.0, worst = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    peak = std::max(peak, std::fabs(want[i] * scale));
    worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i] * scale));
  }
  return peak > 0.0 ? worst / peak : worst;
}

inline std::vector<float> randomSignal(size_t count, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(count);
  for (float& x : v) x = dist(gen);
  return v;
}

inline uint32_t bitsOf(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace dsp::test
