// The analysis steps shared by the predictors: the zero-padded copy of the
// newest history samples, the Hamming taper, and the autocorrelation sums in
// their fixed accumulation orders (partial sums per index class, p mod 4 or
// p mod 2, each added in increasing p, combined left to right).
#pragma once
#include <algorithm>
#include <cstdint>

#include "codec/channel_predictor.h"

namespace codec {

// b[0..ringSize-n) = 0, then the newest n history samples, oldest first.
template <class T>
void copyNewest(T* b, const PredictorHistory<T>& h, std::uint32_t ringSize, std::uint32_t n) {
  std::fill(b, b + (ringSize - n), T(0));
  std::uint32_t idx = (h.position + ringSize - n) % ringSize;
  for (std::uint32_t j = 0; j < n; ++j) {
    b[ringSize - n + j] = h.samples[idx];
    idx = idx + 1 == ringSize ? 0 : idx + 1;
  }
}

// The rising half (row[risingFrom..]) on the oldest valid samples, then the
// falling half (row[fallingFrom..]) on the last halfLength elements; the two
// meet on the same elements while few samples are valid.
template <class T>
void taper(T* b, std::uint32_t ringSize, std::uint32_t n, const T* row, std::uint32_t halfLength,
           std::uint32_t risingFrom, std::uint32_t fallingFrom) {
  for (std::uint32_t j = 0; j < halfLength && j < n; ++j) b[ringSize - n + j] *= row[risingFrom + j];
  for (std::uint32_t j = 0; j < halfLength; ++j) b[ringSize - halfLength + j] *= row[fallingFrom + j];
}

// r[L] = sum over p = L..length-1 of b[p] * b[p - L], for L = 0..maxLag,
// four partial sums by p mod 4 combined ((s0 + s1) + s2) + s3.
template <class T>
void autocorrelateMod4(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r) {
  for (std::uint32_t lag = 0; lag <= maxLag; ++lag) {
    T s[4] = {0, 0, 0, 0};
    std::uint32_t p = lag;
    for (; p < length && (p & 3) != 0; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
    T s0 = s[0], s1 = s[1], s2 = s[2], s3 = s[3];
    for (; p + 4 <= length; p += 4) {
      s0 = s0 + b[p] * b[p - lag];
      s1 = s1 + b[p + 1] * b[p + 1 - lag];
      s2 = s2 + b[p + 2] * b[p + 2 - lag];
      s3 = s3 + b[p + 3] * b[p + 3 - lag];
    }
    s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3;
    for (; p < length; ++p) s[p & 3] = s[p & 3] + b[p] * b[p - lag];
    r[lag] = ((s[0] + s[1]) + s[2]) + s[3];
  }
}

// The same with two partial sums, even and odd p, combined even + odd.
template <class T>
void autocorrelateMod2(const T* b, std::uint32_t length, std::uint32_t maxLag, T* r) {
  for (std::uint32_t lag = 0; lag <= maxLag; ++lag) {
    T s[2] = {0, 0};
    for (std::uint32_t p = lag; p < length; ++p) s[p & 1] = s[p & 1] + b[p] * b[p - lag];
    r[lag] = s[0] + s[1];
  }
}

}  // namespace codec
