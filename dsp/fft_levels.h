// Real FFT bodies of code levels 1 to 5 and what they share. Internal to dsp/
// (callers use fft.h); the tests reach every level's bodies through
// fftLevelBodies, whatever level the process runs at.
//
// Levels 1 to 5 lay out their specs for vector kernels: a bit-reversal table of
// reversed indices, radix-4 twiddles stored stage by stage in groups of four or
// eight of one kind, and real-split tables that start at bin 1 with neighbouring
// bins swapped. Above a level's medium range (from order 17 at level 1, 19 at
// levels 2 and 3, 20 at levels 4 and 5) a cache-blocked large-order path runs:
// one bit reversal of the whole array (by 64 x 64 tiles for the largest orders),
// contiguous leaf transforms, then radix-4 passes across them on gathered column
// chunks, reading a column-twiddle stream stored in the order it is consumed.
#pragma once
#include <cstdint>

#include "dsp/fft.h"
#include "dsp/fft_generic.h"

namespace dsp {

using FftSpecSizeBody = int32_t (*)(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                                    int32_t* workBytes);
using FftInitSpecBody = int32_t (*)(FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                                    uint8_t* initBuffer);
using FftTransformBody = int32_t (*)(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
using FftInPlaceBody = int32_t (*)(float* data, const FftSpec* spec, uint8_t* work);

struct FftLevelBodies {
  FftSpecSizeBody specSize;
  FftInitSpecBody initSpec;
  FftTransformBody forward;
  FftInPlaceBody forwardInPlace;
  FftTransformBody inverse;  // out of place; the source is left unchanged
  FftInPlaceBody inverseInPlace;
};
// The bodies of one code level (0..5).
const FftLevelBodies& fftLevelBodies(int32_t level);

// What the layout of levels 1 to 5 depends on.
struct FftLevelShape {
  int32_t headerOnlyMaxOrder;  // 4
  int32_t splitOnlyMaxOrder;   // 6, or 7 at levels 4 and 5
  int32_t mediumMaxOrder;      // 16, 18 or 19
  int32_t twoLevelSplitOrder;  // 19, 20 at level 3, 18 at levels 4 and 5
  int32_t groupWidth;          // floats per twiddle group: 4, or 8 at levels 4 and 5
  bool groupedSplitTable;      // level 1: four first values, then four second values
  bool radix2LastStage;        // levels 2 and 3: an odd complex order ends in a radix-2 stage
  // Large-order path (complex orders):
  int32_t largeInnerLimit;      // leaves up to this order, larger sub-transforms split again
  int32_t blockBitReverseFrom;  // tile bit reversal from here (a plain one below)
  int32_t copyFirstFrom;        // out of place from here: copy the source, then tiles in place
};
const FftLevelShape& fftLevelShape(int32_t level);

// Large-order path of levels 1 to 5, by complex order: log2 of the number of
// sub-transforms (even, never 0 in the large range) and log2 of the values in one
// gathered column chunk (all sub-transforms, 2^(block - split) columns).
int32_t largeSplitLevel(int32_t level, int32_t complexOrder);
int32_t largeBlockLevel(int32_t level, int32_t complexOrder);

// Size query and initialisation of levels 1 to 5 (portable: tables are copies of
// sine-table entries; the computed sine table uses the level's own sine and cosine).
int32_t fftSpecSizeLevel(int32_t level, int32_t order, int32_t flag, int32_t hint, int32_t* specBytes,
                         int32_t* initBytes, int32_t* workBytes);
int32_t fftInitSpecLevel(int32_t level, FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                         uint8_t* initBuffer);

// Table builders of levels 1 to 5 (each returns the next 64-byte boundary).
float* buildSineTableLevel(int32_t level, int32_t order, float* destination);
uint8_t* buildBitReverseTableLevel(int32_t complexOrder, uint8_t* position);
uint8_t* buildTwiddlesLevel(int32_t level, int32_t complexOrder, const float* sine, int32_t sineOrder,
                            uint8_t* position);
uint8_t* buildSplitTwiddlesLevel(int32_t level, int32_t order, const float* sine, int32_t sineOrder, uint8_t* position);
uint8_t* buildInverseSplitTwiddlesLevel(int32_t level, int32_t order, const float* sine, int32_t sineOrder,
                                        uint8_t* position);
// The tile form of the bit-reversal table: 2^(m-12) partner columns, then the
// pair list of the 4,096-point reversal inside one tile.
uint8_t* buildBlockBitReverseTableLevel(int32_t complexOrder, uint8_t* position);
// The large-order plan of complex order m from offset 88 on (bit reversal, leaf
// stage twiddles, column twiddles of every depth); returns where the split tables go.
uint8_t* buildLargePlanLevel(int32_t level, FftSpec* spec, int32_t complexOrder, const float* sine, int32_t sineOrder,
                             uint8_t* position);

// Bit reversal of n interleaved complex values (n = 8 or a power of two from 16)
// by the table of buildBitReverseTableLevel, one code for every level: in place,
// and from a source to a separate destination.
void bitReverseInPlaceKernel(float* data, int32_t n, const int32_t* table);
void bitReverseCopyKernel(const float* source, float* destination, int32_t n, const int32_t* table);

// Complex FFT kernels of levels 1 to 3 (unscaled; the inverse uses e^(+2 pi i jk/n)).
// Medium: n values (8, or 16 and more) from src to dst in natural order, in place
// allowed; work holds 8n bytes on a 16-byte boundary. Passes (level 1) and
// blocks (levels 2 and 3): n bit-reversed values (32 and more) in place, the
// result interleaved when interleave is 1, else split by four (real parts of
// four values, then their imaginary parts).
using FftMediumKernel = void (*)(const float* src, float* dst, int32_t n, const float* twiddles,
                                 const int32_t* bitReversal, float* work);
using FftBlockKernel = void (*)(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void fftMediumForwardSse2(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                          float* work);
void fftMediumInverseSse2(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                          float* work);
void radix4PassesSse2(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void radix4PassesInverseSse2(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void fftMediumForwardSsse3(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work);
void fftMediumInverseSsse3(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work);
void largeBlockForwardSsse3(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void largeBlockInverseSsse3(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void fftMediumForwardSse42(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work);
void fftMediumInverseSse42(const float* src, float* dst, int32_t n, const float* twiddles, const int32_t* bitReversal,
                           float* work);
void largeBlockForwardSse42(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);
void largeBlockInverseSse42(float* data, int32_t n, const float* twiddles, float* work, int32_t interleave);

// Memory kernels of levels 1 to 5 (n at least 1 byte; each returns the
// destination). Levels 1 to 3 zero with one design and copy with one design each
// and switch to non-temporal stores for fills and copies of the order of the
// largest cache; levels 4 and 5 share 32-byte designs and string moves.
// The size in bytes of the largest cache the processor's descriptors list, or 0.
int64_t probeLargestCache();
// The cache size of a vendor and leaf-2 registers (eax, ebx, ecx, edx), or 0.
int64_t largestCacheOfDescriptors(bool genuineIntel, const uint32_t registers[4]);
void* zeroBytesKernelSse2(void* destination, int32_t n);  // levels 1 to 3 (one code)
void* zeroBytesKernelAvx(void* destination, int32_t n);   // levels 4 and 5 (one code)
void zeroBytesRep(void* destination, int64_t n);          // levels 4 and 5, string store
double squareRootKernel(double x);                        // every level
void* copyBytesKernelSse2(const void* source, void* destination, int32_t n);
void* copyBytesKernelSsse3(const void* source, void* destination, int32_t n);
void* copyBytesKernelSse42(const void* source, void* destination, int32_t n);
void* copyBytesKernelAvx(const void* source, void* destination, int32_t n);  // levels 4 and 5
void copyBytesRep(const void* source, void* destination, int64_t n);         // levels 4 and 5, n >= 3
void copyBytesStreamingAvx2(const void* source, void* destination, int64_t n);
void copyBytesBackwardAvx2(const void* source, void* destination, int64_t n);
// Level 5 from 32,768 bytes: streaming, backward or string move by size and
// page offsets, with the process's largest cache size (largestCacheSize).
void copyBytesLargeAvx2(const void* source, void* destination, int64_t n);
// Level 5's large copy from cache size (when cacheStatus is 0) and page offsets.
void copyBytesLargeAvx2(const void* source, void* destination, int64_t n, int32_t cacheStatus, int32_t cacheBytes);
// The operations on them: status 0, -8 for a null pointer (tested first), -6 for
// n <= 0, nothing written on a failure. Zero floats clears 4 n bytes.
int32_t zeroBytesLevel(int32_t level, void* destination, int32_t n);
int32_t zeroFloatsLevel(int32_t level, float* data, int32_t n);
int32_t copyBytesLevel(int32_t level, const void* source, void* destination, int64_t n);
// Multiplies n >= 1 floats in place by x (levels 1 to 3, no checks); the
// products are those of one-by-one multiplication at any address, also one
// that is not a multiple of 4.
void multiplyFloatsLevel(int32_t level, float x, float* data, int32_t n);
// The scale step of the level bodies: -8 for a null pointer, -6 for n <= 0, a
// factor of exactly 1 leaves the floats alone, a factor of 0 (either sign) zero
// fills them with the level's zero-floats operation, any other factor
// multiplies (levels 1 to 3 through the multiply operation, levels 4 and 5 by
// scaleFloatsAvx's own loop).
int32_t scaleFloatsLevel(int32_t level, float factor, float* data, int32_t n);
void scaleFloatsAvx(float factor, float* data, int32_t n);

// Which kernel an operation hands its bytes to: what the tests check at the
// size thresholds, and what the operations themselves follow.
enum class MemoryRoute { kKernel, kStringStore, kStringMove, kLargeCopy, kStreaming, kBackward };
MemoryRoute zeroFloatsRoute(int32_t level, int32_t n);
MemoryRoute copyBytesRoute(int32_t level, int64_t n);
// Level 5's large copy of n >= 32,768 bytes: streaming above 4 MiB when the
// cache size is known (status 0) and n is at least half of it; backward when the
// destination's page offset lies 0 to 159 bytes above the source's; else string moves.
MemoryRoute largeCopyRoute(uintptr_t source, uintptr_t destination, int64_t n, int32_t cacheStatus, int32_t cacheBytes);
// How a multiply of n floats at address p splits: floats one by one before the
// vector loop, floats in rounds of eight (aligned when p is a multiple of 4),
// floats one by one after it, and whether the loop prefetches.
struct MultiplyPlan {
  int32_t head, vectorFloats, tail;
  bool alignedLoop, prefetch;
};
MultiplyPlan multiplyFloatsPlan(int32_t level, uintptr_t p, int32_t n);

// The small kernels of one level (its section of the forward or of the inverse
// kernel table): real kernels by order 0..5 (the forward ones write, the inverse
// ones read the perm layout), complex kernels by complex order 0..6, interleaved
// and in natural order; levels 1 to 3 have none of complex order 6. The bodies
// reach orders 0 to 4 and complex orders 4 and 5 (and 6 at levels 4 and 5)
// through them; the other members are there to be called directly.
struct FftLevelKernels {
  FftScaledKernel realScaled[6];
  FftKernel real[6];
  FftScaledKernel complexScaled[7];
  FftKernel complex[7];
};
// Level 0 to 5 (level 0: the generic kernels, none of complex order 6).
const FftLevelKernels& fftLevelKernels(int32_t level, bool inverse);
const FftLevelKernels& fftKernelsSse2(bool inverse);
const FftLevelKernels& fftKernelsSsse3(bool inverse);  // levels 2 and 3
const FftLevelKernels& fftKernelsAvx(bool inverse);
const FftLevelKernels& fftKernelsAvx2(bool inverse);

// Transform bodies, one family per instruction set (levels 2 and 3 share one code).
int32_t fftForwardSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardSse42(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseSse42(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardAvx(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseAvx(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);

}  // namespace dsp
