// Bit-reversal permutations of interleaved complex values by the table of the
// vector levels (entry i = 2 rev(i) for the n/4 middle indices, then 0), one
// code for every level: only 8- and 16-byte moves.
//
// The array is seen as four quarters of n/4 values; group j (j < n/16) is the
// 4 x 4 block of the values q n/4 + 4j + c (row q, column c). The permutation
// maps group j onto group rev(j) = table[j] / 8 transposed, rows and columns
// each taken in the order 0, 2, 1, 3.
#include <cstdint>
#include <cstring>

#include "dsp/fft_levels.h"

namespace dsp {
namespace {

using Element = uint64_t;  // one complex value, moved unchanged

constexpr int kRev2[4] = {0, 2, 1, 3};

void loadGroup(const float* data, int64_t quarter, int64_t j, Element g[4][4]) {
  for (int q = 0; q < 4; ++q) std::memcpy(g[q], data + 2 * (q * quarter + 4 * j), sizeof(Element) * 4);
}

// Stores group g transposed at group j: row a, column b takes g[rev2(b)][rev2(a)].
void storeTransposed(float* data, int64_t quarter, int64_t j, const Element g[4][4]) {
  for (int a = 0; a < 4; ++a) {
    const Element row[4] = {g[0][kRev2[a]], g[2][kRev2[a]], g[1][kRev2[a]], g[3][kRev2[a]]};
    std::memcpy(data + 2 * (a * quarter + 4 * j), row, sizeof(row));
  }
}

void swapElements(float* data, int64_t a, int64_t b) {
  Element x, y;
  std::memcpy(&x, data + 2 * a, sizeof(x));
  std::memcpy(&y, data + 2 * b, sizeof(y));
  std::memcpy(data + 2 * a, &y, sizeof(y));
  std::memcpy(data + 2 * b, &x, sizeof(x));
}

}  // namespace

void bitReverseInPlaceKernel(float* data, int32_t n, const int32_t* table) {
  if (n == 8) {
    swapElements(data, 1, 4);
    swapElements(data, 3, 6);
    return;
  }
  const int64_t quarter = n / 4;
  // Each pair of partner groups is exchanged once, on the visit of the lower one.
  for (int64_t j = n / 16 - 1; j >= 0; --j) {
    const int64_t p = table[j] / 8;
    if (p < j) continue;
    Element a[4][4], b[4][4];
    loadGroup(data, quarter, j, a);
    if (p > j) {
      loadGroup(data, quarter, p, b);
      storeTransposed(data, quarter, j, b);
    }
    storeTransposed(data, quarter, p, a);
  }
}

void bitReverseCopyKernel(const float* source, float* destination, int32_t n, const int32_t* table) {
  if (n == 8) {
    constexpr int kFrom[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int i = 0; i < 8; ++i) std::memcpy(destination + 2 * i, source + 2 * kFrom[i], sizeof(Element));
    return;
  }
  const int64_t quarter = n / 4;
  Element g[4][4];
  if (n > 32768) {
    // Large arrays: the destination written in address order, the source gathered.
    for (int64_t j = 0; j < n / 16; ++j) {
      loadGroup(source, quarter, table[j] / 8, g);
      storeTransposed(destination, quarter, j, g);
    }
    return;
  }
  for (int64_t j = n / 16 - 1; j >= 0; --j) {
    loadGroup(source, quarter, j, g);
    storeTransposed(destination, quarter, table[j] / 8, g);
  }
}

}  // namespace dsp
