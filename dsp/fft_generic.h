// Generic (level 0) bodies of the real FFT and the helpers they share. Not for
// callers outside dsp/ (they use fft.h); the tests reach the pieces here.
#pragma once
#include <cstdint>
#include <cstddef>
#include <cstring>

#include "dsp/fft.h"

namespace dsp {

// Entry points of level 0.
int32_t fftSpecSizeGeneric(int32_t order, int32_t flag, int32_t hint, int32_t* specBytes, int32_t* initBytes,
                           int32_t* workBytes);
int32_t fftInitSpecGeneric(FftSpec** spec, int32_t order, int32_t flag, int32_t hint, uint8_t* specMemory,
                           uint8_t* initBuffer);
int32_t fftForwardGeneric(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftForwardInPlaceGeneric(float* data, const FftSpec* spec, uint8_t* work);
// Out of place the source is left unchanged and destination floats N, N+1 are not written.
int32_t fftInverseGeneric(const float* source, float* destination, const FftSpec* spec, uint8_t* work);
int32_t fftInverseInPlaceGeneric(float* data, const FftSpec* spec, uint8_t* work);

// Orders up to 5 run the direct kernels and need only the header.
constexpr int32_t kSmallMaxOrderGeneric = 5;
// Complex order above which the large-order path runs at level 0.
constexpr int32_t kMediumMaxComplexOrderGeneric = 10;
// From this order on both real-split tables are two-level (fine x coarse).
constexpr int32_t kTwoLevelSplitOrderGeneric = 19;

// The first 64-byte boundary at or after p.
template <class T>
T* align64(T* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((a + 63) & ~uintptr_t{63});
}
// log2 of the number of blocks the large path splits complex order m into (0: none).
int32_t largeSplitGeneric(int32_t complexOrder);
void largeFftSizeGeneric(int32_t complexOrder, int64_t* specBytes, int64_t* initBytes, int64_t* workBytes);

// Table builders: each writes at a position and returns the next 64-byte boundary.
// The sine table of an order, its larger orders filled by the given vector
// sine and cosine (each code level passes its own).
using SineTableBody = int32_t (*)(const float*, float*, int32_t);
float* buildSineTable(int32_t order, float* destination, SineTableBody sine, SineTableBody cosine);
float* buildSineTableGeneric(int32_t order, float* destination);
uint8_t* buildBitReverseTableGeneric(int32_t complexOrder, uint8_t* position);
uint8_t* buildTwiddlesGeneric(int32_t complexOrder, const float* sine, int32_t sineOrder, uint8_t* position);
uint8_t* buildSplitTwiddlesGeneric(int32_t order, const float* sine, int32_t sineOrder, uint8_t* position);
uint8_t* buildInverseSplitTwiddlesGeneric(int32_t order, const float* sine, int32_t sineOrder, uint8_t* position);
uint8_t* buildLargePlanGeneric(FftSpec* spec, int32_t complexOrder, const float* sine, int32_t sineOrder,
                               uint8_t* position);

// What every level's spec set-up and transform share.
// The scale fields of a flag (1/N one way, 1/sqrt N both ways, none); kDspBadFlag otherwise.
using SquareRootBody = double (*)(double);
int32_t setFftScale(FftSpec* spec, int32_t order, int32_t flag, SquareRootBody squareRoot);
// The sine table the twiddles of an order are read from: the static table up to
// order 10, above it one built in the init buffer with the level's sine and
// cosine (kDspNullPointer without an init buffer).
int32_t sineTableFor(int32_t order, uint8_t* initBuffer, SineTableBody sine, SineTableBody cosine, const float** table,
                     int32_t* sineOrder);
// The argument checks of a transform body, in their order.
int32_t checkFftTransform(const FftSpec* spec, const float* source, const float* destination, const uint8_t* work);

// Vector helpers.
int32_t zeroBytesGeneric(void* pointer, int32_t bytes);
int32_t zeroFloatsGeneric(float* data, int32_t count);
int32_t scaleFloatsGeneric(float factor, float* data, int32_t count);
double squareRootGeneric(double x);

// Bit reversal of count interleaved complex values with a table of the builder above.
void bitReverseInPlaceGeneric(float* data, int32_t count, const int32_t* table);
void bitReverseCopyGeneric(const float* source, float* destination, int32_t count, const int32_t* table);
// Radix-4 passes over count bit-reversed complex values (4..4096, odd log2 up to
// 2048) with a twiddle table built for count points; natural-order result.
void radix4PassesGeneric(float* data, int32_t count, const float* twiddles);
void radix4PassesInverseGeneric(float* data, int32_t count, const float* twiddles);

// cos(k pi / 16), k = 0..8, in single precision: the constants of the small
// kernels of every level (sin(k pi / 16) is entry 8 - k).
inline constexpr float kCosSixteenths[9] = {1.0f,        0.98078525f, 0.9238795f,  0.8314696f, 0.70710677f,
                                            0.55557024f, 0.38268343f, 0.19509032f, 0.0f};

// Small kernels. Real: N = 2^order floats; forward writes the perm layout
// (Re X0, Re X(N/2), Re X1, Im X1, ...), inverse reads it. Complex: interleaved,
// natural order. Scaled variants multiply by the factor. In place allowed.
using FftKernel = void (*)(const float* source, float* destination);
using FftScaledKernel = void (*)(const float* source, float* destination, float factor);
constexpr int kKernelOrders = 6;  // real orders 0..5, complex lengths 1..32
struct FftKernelBlock {
  FftScaledKernel realScaled[kKernelOrders];
  FftKernel real[kKernelOrders];
  FftScaledKernel complexScaled[kKernelOrders];  // indexed by complex order
  FftKernel complex[kKernelOrders];
};
extern const FftKernelBlock forwardKernelsGeneric;
extern const FftKernelBlock inverseKernelsGeneric;

// What the bodies of every level do around their small kernels:
// one kernel, its scaled form with factor when useScale, else its plain form;
inline void runKernel(FftScaledKernel scaled, FftKernel plain, bool useScale, const float* source, float* destination,
                      float factor) {
  if (useScale) {
    scaled(source, destination, factor);
  } else {
    plain(source, destination);
  }
}
// the perm layout of n floats (X(n/2) in slot 1) to the packed half spectrum,
// in place (n + 2 floats; slot 1 and slot n + 1 zero);
inline void permToPacked(float* data, int64_t n) {
  if (n > 1) {
    data[n] = data[1];
    data[n + 1] = 0.0f;
  }
  data[1] = 0.0f;
}
// the packed half spectrum of n + 2 floats at source to the kernel layout of n
// floats at destination (X(n/2) in slot 1; the same array or apart).
inline void packedToKernelLayout(const float* source, float* destination, int64_t n) {
  if (source != destination) {
    destination[0] = source[0];
    if (n > 2) std::memcpy(destination + 2, source + 2, sizeof(float) * static_cast<size_t>(n - 2));
  }
  if (n >= 2) destination[1] = source[n];
}

}  // namespace dsp
