// Real FFT bodies of code levels 1 to 5 and what they share. Internal to dsp/
// (callers use fft.h); the tests reach every level's bodies through
// fftLevelBodies, whatever level the process runs at.
//
// Levels 1 to 5 lay out their specs for vector kernels: a bit-reversal table of
// reversed indices, radix-4 twiddles stored stage by stage in groups of four or
// eight of one kind, and real-split tables that start at bin 1 with neighbouring
// bins swapped. Above a level's medium range (orders 17 at level 1, 19 at levels
// 2 and 3, 20 at levels 4 and 5) the specs and bodies of level 0 serve.
#pragma once
#include <cstdint>

#include "dsp/fft.h"

namespace dsp {

using FftSpecSizeBody = int32_t (*)(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes,
                                    int32_t* initBytes, int32_t* workBytes);
using FftInitSpecBody = int32_t (*)(FftSpec** spec, int32_t order, int32_t flag, int32_t hint,
                                    uint8_t* specMemory, uint8_t* initBuffer);
using FftTransformBody = int32_t (*)(const float* source, float* destination, const FftSpec* spec,
                                     uint8_t* work);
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
  int32_t headerOnlyMaxOrder;   // 4
  int32_t splitOnlyMaxOrder;    // 6, or 7 at levels 4 and 5
  int32_t mediumMaxOrder;       // 16, 18 or 19
  int32_t twoLevelSplitOrder;   // 19, 20 at level 3, 18 at levels 4 and 5
  int32_t groupWidth;           // floats per twiddle group: 4, or 8 at levels 4 and 5
  bool groupedSplitTable;       // level 1: four first values, then four second values
  bool radix2LastStage;         // levels 2 and 3: an odd complex order ends in a radix-2 stage
};
const FftLevelShape& fftLevelShape(int32_t level);

// Size query and initialisation of levels 1 to 5 (portable: tables are copies of
// sine-table entries; the computed sine table uses the level's own sine and cosine).
int32_t fftSpecSizeLevel(int32_t level, int32_t order, int32_t flag, int32_t hint, int32_t* specBytes,
                         int32_t* initBytes, int32_t* workBytes);
int32_t fftInitSpecLevel(int32_t level, FftSpec** spec, int32_t order, int32_t flag, int32_t hint,
                         uint8_t* specMemory, uint8_t* initBuffer);

// Table builders of levels 1 to 5 (each returns the next 64-byte boundary).
float* buildSineTableLevel(int32_t level, int32_t order, float* destination);
uint8_t* buildBitReverseTableLevel(int32_t complexOrder, uint8_t* position);
uint8_t* buildTwiddlesLevel(int32_t level, int32_t complexOrder, const float* sine, int32_t sineOrder,
                            uint8_t* position);
uint8_t* buildSplitTwiddlesLevel(int32_t level, int32_t order, const float* sine, int32_t sineOrder,
                                 uint8_t* position);
uint8_t* buildInverseSplitTwiddlesLevel(int32_t level, int32_t order, const float* sine, int32_t sineOrder,
                                        uint8_t* position);

// Transform bodies, one family per instruction set (levels 2 and 3 share one code).
int32_t fftForwardSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseSse2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseSsse3(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardAvx(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseAvx(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseAvx2(const float* source, float* destination, const FftSpec* spec, uint8_t* work);

}  // namespace dsp
