// Spec sizes, initialisation and tables of code levels 1 to 5. Every twiddle
// is a copy, possibly negated, of one entry of the quarter-wave sine table, read
// by the same four-quadrant rule as level 0, so the tables of one spec agree to
// the bit; only their arrangement differs from level 0.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/fft_generic.h"
#include "dsp/fft_levels.h"
#include "dsp/trig_tables.h"
#include "dsp/vector_math.h"

namespace dsp {
namespace {

constexpr int32_t kStaticSineOrder = 10;
constexpr int32_t kHighestOrderLevels = 29;
constexpr int64_t kHeaderSlackBytes = 192;  // 88-byte header rounded to 128, plus alignment
constexpr int64_t kAlignSlackBytes = 64;
constexpr int64_t kFineSplitBins = 1024;  // first level of a two-level split table
constexpr int32_t kSplitOnlyTablesOffset = 128;

constexpr FftLevelShape kShapes[kCodeLevelCount] = {
    {5, 6, 10, 19, 0, false, false, 0, 0, 0},  // level 0, for reference only
    {4, 6, 16, 19, 4, true, false, 15, 17, 19},  {4, 6, 18, 19, 4, false, true, 17, 19, 23},
    {4, 6, 18, 20, 4, false, true, 17, 19, 23},  {4, 7, 19, 18, 8, false, false, 18, 19, 23},
    {4, 7, 19, 18, 8, false, false, 18, 19, 23},
};

constexpr int32_t kLargeTableOrders = 31;
// Split and column-chunk orders of the large path by complex order (0 below the
// level's large range, never read there).
struct LargeTables {
  int8_t split[kLargeTableOrders];
  int8_t block[kLargeTableOrders];
};
constexpr LargeTables makeLargeTables(int32_t level) {
  LargeTables t{};
  for (int32_t m = 0; m < kLargeTableOrders; ++m) {
    int8_t split = 0, block = 0;
    if (level == 1 && m >= 16) {
      split = m <= 18 ? 4 : (m <= 21 ? 6 : 8);
      block = m == 16 ? 9 : (m <= 18 ? 10 : (m <= 21 ? 13 : 14));
    } else if ((level == 2 || level == 3) && m >= 18) {
      const int32_t lastOfFour = level == 2 ? 19 : 20;
      split = m <= lastOfFour ? 4 : (level == 2 && m == 20 ? 6 : 8);
      block = m <= lastOfFour ? 10 : (level == 2 && m == 20 ? 12 : 14);
    } else if (level >= 4 && m >= 19) {
      split = m <= 22 ? 4 : 8;
      block = m <= 22 ? 10 : 14;
    }
    t.split[m] = split;
    t.block[m] = block;
  }
  return t;
}
constexpr LargeTables kLargeTables[kCodeLevelCount] = {makeLargeTables(0), makeLargeTables(1), makeLargeTables(2),
                                                       makeLargeTables(3), makeLargeTables(4), makeLargeTables(5)};
constexpr int32_t kTileComplexOrder = 12;  // 64 x 64 values
constexpr int64_t kTileWorkBytes = 65536;  // two tiles

constexpr int64_t c64(int64_t bytes) { return (bytes + 63) & ~int64_t{63}; }

uint32_t offsetIn(const FftSpec* spec, const void* p) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(spec));
}

bool twoLevel(int32_t level, int32_t order) { return order >= kShapes[level].twoLevelSplitOrder; }

int64_t splitTableBytes(int32_t level, int32_t order) {
  if (!twoLevel(level, order)) return c64(int64_t{2} << order);
  return c64(8 * ((int64_t{1} << (order - 12)) + kFineSplitBins));
}

// W^u, W = e^(-2 pi i / L) with u < 3L/4 (the cases the radix-4 tables need),
// d the sine-table stride for L points and Q a quarter turn of the sine table.
void stageTwiddle(const float* S, int64_t Q, int64_t d, int64_t L, int64_t u, float* re, float* im) {
  const int64_t y = u * d;
  if (4 * u <= L) {
    *re = S[Q - y];
    *im = -S[y];
  } else if (2 * u <= L) {
    *re = -S[y - Q];
    *im = -S[2 * Q - y];
  } else {
    *re = -S[3 * Q - y];
    *im = S[y - 2 * Q];
  }
}

// Storage position of bin k (1..N/4): neighbours swapped within each pair.
inline int64_t splitSlot(int64_t k) { return ((k - 1) ^ 1); }

// Writes the pair (first, second) of storage slot p in the level's arrangement.
inline void putSplit(float* table, bool grouped, int64_t p, float first, float second) {
  if (grouped) {
    table[8 * (p / 4) + (p % 4)] = first;
    table[8 * (p / 4) + 4 + (p % 4)] = second;
  } else {
    table[2 * p] = first;
    table[2 * p + 1] = second;
  }
}

template <bool Inverse>
uint8_t* buildSplit(int32_t level, int32_t order, const float* S, int32_t sineOrder, uint8_t* position) {
  const int64_t N = int64_t{1} << order;
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  const int64_t d = int64_t{1} << (sineOrder - order);
  const bool grouped = kShapes[level].groupedSplitTable;
  auto* out = reinterpret_cast<float*>(position);
  if (!twoLevel(level, order)) {
    for (int64_t k = 1; k <= N / 4; ++k) {
      const float c = S[Qs - k * d], v = S[k * d];
      if (Inverse) {
        putSplit(out, grouped, splitSlot(k), c, -v);
      } else {
        putSplit(out, grouped, splitSlot(k), 0.5f * c, static_cast<float>(0.5 - 0.5 * static_cast<double>(v)));
      }
    }
    return align64(reinterpret_cast<uint8_t*>(out + N / 2));
  }
  // Two levels, both tables alike: fine factors of bins 1..1024, then plain coarse pairs.
  for (int64_t k = 1; k <= kFineSplitBins; ++k) putSplit(out, grouped, splitSlot(k), S[Qs - k * d], -S[k * d]);
  float* coarse = out + 2 * kFineSplitBins;
  for (int64_t j = 0; j < N / 4096; ++j) {
    coarse[2 * j] = S[Qs - kFineSplitBins * j * d];
    coarse[2 * j + 1] = -S[kFineSplitBins * j * d];
  }
  return align64(reinterpret_cast<uint8_t*>(coarse + 2 * (N / 4096)));
}

// One radix-4 stage of length L in groups of w: six vectors per group.
float* buildStage(const float* S, int32_t sineOrder, int64_t L, int64_t w, float* out) {
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  const int64_t d = (int64_t{1} << sineOrder) / L;
  for (int64_t j0 = 0; j0 < L / 4; j0 += w) {
    for (int64_t multiple = 1; multiple <= 3; ++multiple) {
      for (int64_t i = 0; i < w; ++i) {
        stageTwiddle(S, Qs, d, L, multiple * (j0 + i), out + i, out + w + i);
      }
      out += 2 * w;
    }
  }
  return out;
}

void fillHeader(int32_t level, FftSpec* spec, int32_t order, int32_t hint) {
  zeroBytesLevel(level, spec, static_cast<int32_t>(sizeof(FftSpec)));
  spec->hint = hint;
  spec->order = order;
}

using SineBody = int32_t (*)(const float*, float*, int32_t);
constexpr SineBody kSineStubs[kCodeLevelCount] = {vectorSinStubGeneric, vectorSinStubSse2, vectorSinStubSsse3,
                                                  vectorSinStubSse42,   vectorSinStubAvx,  vectorSinStubAvx2};
constexpr SineBody kCosineStubs[kCodeLevelCount] = {vectorCosStubGeneric, vectorCosStubSse2, vectorCosStubSsse3,
                                                    vectorCosStubSse42,   vectorCosStubAvx,  vectorCosStubAvx2};

// Specification and work bytes of the large part of complex order m (the size
// rule: upper bounds of what the plan builder below writes).
void largeSizeStep(int32_t level, int32_t r, int64_t* specBytes, int64_t* workBytes) {
  const int32_t e = r - kLargeTables[level].split[r];
  if (e <= kShapes[level].largeInnerLimit) {
    *specBytes = c64(8 * (int64_t{1} << e) + 8);
    *workBytes = c64(8 * (int64_t{1} << e));
    return;
  }
  largeSizeStep(level, e, specBytes, workBytes);
  *specBytes += 4 * (int64_t{1} << e);
  *workBytes = std::max(*workBytes, 8 * (int64_t{1} << kLargeTables[level].block[e]));
}

void largeSize(int32_t level, int32_t m, int64_t* specBytes, int64_t* workBytes) {
  largeSizeStep(level, m, specBytes, workBytes);
  *specBytes += 4 * (int64_t{1} << m);
  *workBytes = std::max(*workBytes, 8 * (int64_t{1} << kLargeTables[level].block[m]));
  if (m >= kShapes[level].blockBitReverseFrom) {
    *specBytes += 4 * (int64_t{1} << (m - kTileComplexOrder)) + 4160;
    *workBytes = std::max(*workBytes, kTileWorkBytes);
  } else {
    *specBytes += c64((int64_t{1} << m) + 4);
  }
}

// The column twiddles of one depth of complex order r, in the order the column
// stage reads them: chunk by chunk, pass by pass, one record of w cosines and w
// negated sines per w columns; every pass but the last carries W^c, W^2c, W^3c
// of all its columns, the last only W^c and W^2c of its first half.
void buildColumnTwiddles(int32_t level, int32_t r, const float* S, int32_t sineOrder, float* out) {
  const int32_t t = kLargeTables[level].split[r];
  const int32_t e = r - t;
  const int64_t R = int64_t{1} << e;
  const int64_t Y = int64_t{1} << (kLargeTables[level].block[r] - t);
  const int64_t w = kShapes[level].groupWidth;
  const int64_t Qs = (int64_t{1} << sineOrder) / 4;
  for (int64_t c0 = 0; c0 < R; c0 += Y) {
    for (int32_t u = 0; u < t / 2; ++u) {
      const int64_t L = int64_t{1} << (e + 2 + 2 * u);
      const int64_t d = (int64_t{1} << sineOrder) / L;
      const bool last = u == t / 2 - 1;
      const int64_t subBlocks = (int64_t{1} << (2 * u)) / (last ? 2 : 1);
      const int64_t multiples = last ? 2 : 3;
      for (int64_t i = 0; i < subBlocks; ++i) {
        for (int64_t j = 0; j < Y; j += w) {
          for (int64_t k = 1; k <= multiples; ++k, out += 2 * w) {
            for (int64_t x = 0; x < w; ++x) stageTwiddle(S, Qs, d, L, k * (c0 + j + x + i * R), out + x, out + w + x);
          }
        }
      }
    }
  }
}

uint8_t* buildLargePlanStep(int32_t level, FftSpec* spec, int32_t r, const float* S, int32_t sineOrder, int32_t depth,
                            uint8_t* p) {
  const int32_t e = r - kLargeTables[level].split[r];
  uint8_t* q;
  if (e <= kShapes[level].largeInnerLimit) {
    spec->twiddleTable = offsetIn(spec, p);
    buildTwiddlesLevel(level, e, S, sineOrder, p);
    spec->workBytes = static_cast<int32_t>(c64(8 * (int64_t{1} << e)));
    q = p + 8 * (int64_t{1} << e);
  } else {
    q = buildLargePlanStep(level, spec, e, S, sineOrder, depth + 1, p);
  }
  spec->columnTwiddles[depth] = offsetIn(spec, q);
  buildColumnTwiddles(level, r, S, sineOrder, reinterpret_cast<float*>(q));
  spec->workBytes = std::max<int32_t>(spec->workBytes, 8 << kLargeTables[level].block[r]);
  return q + 4 * (int64_t{1} << r);
}

}  // namespace

const FftLevelShape& fftLevelShape(int32_t level) { return kShapes[level]; }

int32_t largeSplitLevel(int32_t level, int32_t complexOrder) { return kLargeTables[level].split[complexOrder]; }
int32_t largeBlockLevel(int32_t level, int32_t complexOrder) { return kLargeTables[level].block[complexOrder]; }

uint8_t* buildBlockBitReverseTableLevel(int32_t m, uint8_t* position) {
  auto* table = reinterpret_cast<int32_t*>(position);
  const int32_t bits = m - 2 * 6;
  const int32_t count = 1 << bits;
  for (int32_t i = 0; i < count; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1);
    table[i] = r << 6;
  }
  return buildBitReverseTableGeneric(kTileComplexOrder, reinterpret_cast<uint8_t*>(table + count));
}

uint8_t* buildLargePlanLevel(int32_t level, FftSpec* spec, int32_t m, const float* S, int32_t sineOrder,
                             uint8_t* position) {
  const bool tiles = m >= kShapes[level].blockBitReverseFrom;
  spec->bitReverseTable = offsetIn(spec, position);
  uint8_t* p = tiles ? buildBlockBitReverseTableLevel(m, position) : buildBitReverseTableLevel(m, position);
  uint8_t* end = buildLargePlanStep(level, spec, m, S, sineOrder, 0, p);
  if (tiles) spec->workBytes = std::max<int32_t>(spec->workBytes, static_cast<int32_t>(kTileWorkBytes));
  return end;
}

float* buildSineTableLevel(int32_t level, int32_t order, float* S) {
  return buildSineTable(order, S, kSineStubs[level], kCosineStubs[level]);
}

uint8_t* buildBitReverseTableLevel(int32_t complexOrder, uint8_t* position) {
  auto* table = reinterpret_cast<int32_t*>(position);
  const int32_t L = 1 << (complexOrder - 2);
  const int32_t bits = complexOrder - 2;
  table[0] = 0;
  for (int32_t i = 1; i < L; ++i) {
    int32_t r = 0;
    for (int32_t b = 0; b < bits; ++b) r = (r << 1) | ((i >> b) & 1);
    table[i] = 2 * r;
  }
  table[L] = 0;
  return align64(reinterpret_cast<uint8_t*>(table + L + 1));
}

uint8_t* buildTwiddlesLevel(int32_t level, int32_t m, const float* S, int32_t sineOrder, uint8_t* position) {
  const FftLevelShape& shape = kShapes[level];
  const int64_t M = int64_t{1} << m;
  auto* out = reinterpret_cast<float*>(position);
  if (M <= 8) return position;
  const bool odd = m % 2 == 1;
  // Radix-4 stages start at 16 points (even complex order, or levels 2 and 3),
  // else at 32 points behind a constant radix-2 stage of 8.
  int64_t L = odd && !shape.radix2LastStage ? 32 : 16;
  const int64_t lastRadix4 = odd && shape.radix2LastStage ? M / 2 : M;
  for (; L <= lastRadix4; L *= 4) out = buildStage(S, sineOrder, L, L == 16 ? 4 : shape.groupWidth, out);
  if (odd && shape.radix2LastStage) {
    const int64_t Qs = (int64_t{1} << sineOrder) / 4;
    const int64_t d = (int64_t{1} << sineOrder) / M;
    for (int64_t k0 = 0; k0 < M / 2; k0 += 4, out += 8) {
      for (int64_t i = 0; i < 4; ++i) {
        const int64_t y = (k0 + i) * d;
        if (4 * (k0 + i) < M) {
          out[i] = S[Qs - y];
          out[4 + i] = -S[y];
        } else {
          // From a quarter turn on the second-quadrant reading, so k = M/4 gives (-0, -1).
          out[i] = -S[y - Qs];
          out[4 + i] = -S[2 * Qs - y];
        }
      }
    }
  }
  return align64(reinterpret_cast<uint8_t*>(out));
}

uint8_t* buildSplitTwiddlesLevel(int32_t level, int32_t order, const float* S, int32_t sineOrder, uint8_t* position) {
  return buildSplit<false>(level, order, S, sineOrder, position);
}

uint8_t* buildInverseSplitTwiddlesLevel(int32_t level, int32_t order, const float* S, int32_t sineOrder,
                                        uint8_t* position) {
  return buildSplit<true>(level, order, S, sineOrder, position);
}

int32_t fftSpecSizeLevel(int32_t level, int32_t order, int32_t flag, int32_t /*hint: not looked at*/,
                         int32_t* specBytes, int32_t* initBytes, int32_t* workBytes) {
  if (static_cast<uint32_t>(order) > static_cast<uint32_t>(kFftMaxOrderAnyLevel)) return kDspBadOrder;
  if (!specBytes || !initBytes || !workBytes) return kDspNullPointer;
  if (flag != 1 && flag != 2 && flag != 4 && flag != 8) return kDspBadFlag;
  if (order > kHighestOrderLevels) return kDspBadOrder;
  const FftLevelShape& shape = kShapes[level];
  if (order <= shape.headerOnlyMaxOrder) {
    *specBytes = 152;
    *initBytes = 0;
    *workBytes = 0;
    return kDspOk;
  }
  const int64_t N = int64_t{1} << order;
  const int64_t M = N / 2;
  int64_t complexPart = 0, work = 0;
  if (order > shape.mediumMaxOrder) {
    largeSize(level, order - 1, &complexPart, &work);
  } else if (order > shape.splitOnlyMaxOrder) {
    complexPart = c64(8 * M + 8) + c64(M + 4);
    work = c64(8 * M);
  }
  *specBytes = static_cast<int32_t>(complexPart + 2 * splitTableBytes(level, order) + kHeaderSlackBytes);
  *initBytes = order <= kStaticSineOrder ? 0 : static_cast<int32_t>(c64(N + 4) + kAlignSlackBytes);
  *workBytes = work > 0 ? static_cast<int32_t>(work + kAlignSlackBytes) : 0;
  return kDspOk;
}

int32_t fftInitSpecLevel(int32_t level, FftSpec** out, int32_t order, int32_t flag, int32_t hint, uint8_t* memory,
                         uint8_t* initBuffer) {
  const FftLevelShape& shape = kShapes[level];
  if (!out) return kDspNullPointer;
  if (static_cast<uint32_t>(order) > static_cast<uint32_t>(kFftMaxOrderAnyLevel) || order > kHighestOrderLevels)
    return kDspBadOrder;
  if (!memory) return kDspNullPointer;
  auto* spec = reinterpret_cast<FftSpec*>(align64(memory));
  fillHeader(level, spec, order, hint);
  if (int32_t status = setFftScale(spec, order, flag, squareRootKernel); status != kDspOk) return status;
  // The id is set last, so a spec that failed half-way is refused.
  if (order <= shape.headerOnlyMaxOrder) {
    spec->id = kFftSpecId;
    *out = spec;
    return kDspOk;
  }
  const float* sine = nullptr;
  int32_t sineOrder = 0;
  if (int32_t status = sineTableFor(order, initBuffer, kSineStubs[level], kCosineStubs[level], &sine, &sineOrder);
      status != kDspOk) {
    return status;
  }
  auto* base = reinterpret_cast<uint8_t*>(spec);
  uint8_t* position = base + kSplitOnlyTablesOffset;
  const int32_t m = order - 1;
  if (order > shape.mediumMaxOrder) {
    position = buildLargePlanLevel(level, spec, m, sine, sineOrder, base + sizeof(FftSpec));
  } else if (order > shape.splitOnlyMaxOrder) {
    spec->bitReverseTable = sizeof(FftSpec);
    uint8_t* p = buildBitReverseTableLevel(m, base + sizeof(FftSpec));
    spec->twiddleTable = offsetIn(spec, p);
    buildTwiddlesLevel(level, m, sine, sineOrder, p);
    // The stage region is 8 M bytes whatever part of it the stages fill.
    position = p + 8 * (int64_t{1} << m);
    spec->workBytes = static_cast<int32_t>(c64(8 * (int64_t{1} << m)));
  }
  spec->splitTable = offsetIn(spec, position);
  position = buildSplitTwiddlesLevel(level, order, sine, sineOrder, position);
  spec->inverseSplitTable = offsetIn(spec, position);
  buildInverseSplitTwiddlesLevel(level, order, sine, sineOrder, position);
  spec->id = kFftSpecId;
  *out = spec;
  return kDspOk;
}

}  // namespace dsp
