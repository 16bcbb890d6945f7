// Sine and cosine of float arrays, one body per code level behind a stub.
// Status: 0; -6 count below 1; -8 null source or destination; 19 an element was
// infinite (its result is the default NaN; the others are still computed).
// Source and destination may be the same array; any alignment.
#pragma once
#include <cstdint>

namespace dsp {

using VectorMathBody = int32_t (*)(const float* source, float* destination, int32_t count);

// One per level and function; the stubs call variant 2 (the most accurate).
struct VectorMathRecord {
  VectorMathBody variant[3];
  float cost[3];  // nobody reads them
};
constexpr int kVectorMathRecordCount = 12;  // record 2L sine, 2L + 1 cosine of level L
extern const VectorMathRecord vectorMathRecords[kVectorMathRecordCount];

// Level-0 bodies: one element at a time in IEEE double, correctly rounded
// results except within 2e-16 of a midpoint.
int32_t vectorSin(const float* source, float* destination, int32_t count);
int32_t vectorCos(const float* source, float* destination, int32_t count);

// Bodies of the faster levels: levels 1 to 3 share the SSE2 pair; level 4 gives
// their values bit for bit; level 5 fuses multiply-adds. All within 0.61 units
// in the last place.
int32_t vectorSinSse2(const float* source, float* destination, int32_t count);
int32_t vectorCosSse2(const float* source, float* destination, int32_t count);
int32_t vectorSinAvx(const float* source, float* destination, int32_t count);
int32_t vectorCosAvx(const float* source, float* destination, int32_t count);
int32_t vectorSinAvx2(const float* source, float* destination, int32_t count);
int32_t vectorCosAvx2(const float* source, float* destination, int32_t count);

int32_t vectorSinStubGeneric(const float* source, float* destination, int32_t count);
int32_t vectorCosStubGeneric(const float* source, float* destination, int32_t count);
int32_t vectorSinStubSse2(const float* source, float* destination, int32_t count);
int32_t vectorCosStubSse2(const float* source, float* destination, int32_t count);
int32_t vectorSinStubSsse3(const float* source, float* destination, int32_t count);
int32_t vectorCosStubSsse3(const float* source, float* destination, int32_t count);
int32_t vectorSinStubSse42(const float* source, float* destination, int32_t count);
int32_t vectorCosStubSse42(const float* source, float* destination, int32_t count);
int32_t vectorSinStubAvx(const float* source, float* destination, int32_t count);
int32_t vectorCosStubAvx(const float* source, float* destination, int32_t count);
int32_t vectorSinStubAvx2(const float* source, float* destination, int32_t count);
int32_t vectorCosStubAvx2(const float* source, float* destination, int32_t count);

// Called once per infinite element, after its NaN is stored; does nothing.
void vectorMathErrorHook(int32_t status, int32_t index, const float* source1, const float* source2, float* destination1,
                         float* destination2, const char* name);

// For a finite |x| >= 2^17: quadrant q (0..3) and remainder out[0] + out[1] with
// x = q pi/2 + out[0] + out[1] (mod 2 pi), |out[0]| <= pi/4.
int32_t reduceLargeArgument(double x, double out[2]);

}  // namespace dsp
