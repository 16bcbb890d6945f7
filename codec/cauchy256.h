// Cauchy Reed-Solomon erasure code over GF(2^8) for the recovery packets.
//
// Decoders in the field rebuild lost packets with an existing decoder of this
// code, so every recovery byte must match what that decoder expects: the field
// polynomial, the coefficient tables and the bit-matrix combination over eight
// stripes per block below are part of the stream format.
//
// Layout: k data blocks of B bytes (any addresses), m recovery blocks written
// back to back (block j at byte j * B). Each block is split into 8 stripes of
// B / 8 bytes; recovery block 0 is the XOR of the data blocks, block j >= 1
// combines stripes by the 8x8 bit matrix of its coefficient a(j, i).
#pragma once
#include <cstddef>
#include <cstdint>

namespace codec {

// k + m never exceeds the field size.
constexpr int kErasureMaxBlockCount = 256;
// Block capacity of a workspace: the largest block a group can produce.
constexpr int kErasureBlockCapacityBytes = 4096;
constexpr int kErasureStripes = 8;

// Builds one output stripe: dst[0..stripe) = XOR over i < count and over the
// set bits c of select[i] of blocks[i][c * stripe ..]. dst overlaps no source.
using ErasureXorKernel = void (*)(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count,
                                  const std::uint8_t* select, std::size_t stripe);

// Every level gives the same bytes; they differ in speed only.
enum class ErasureKernelLevel {
  Best,      // the widest vectors the processor has
  Portable,  // 128-bit vectors (SSE2 is part of x86-64)
  Avx2,      // 256-bit; Portable on a processor without AVX2
  Avx512,    // 512-bit; the best narrower level without AVX-512
};

// Scratch of the encoder: the stripe selections of one recovery row. Taken
// once, so encoding a group allocates nothing. One workspace serves one thread
// at a time.
class ErasureWorkspace {
 public:
  explicit ErasureWorkspace(int blockCapacityBytes = kErasureBlockCapacityBytes,
                            ErasureKernelLevel level = ErasureKernelLevel::Best);

  int blockCapacityBytes() const { return blockCapacityBytes_; }
  ErasureKernelLevel kernelLevel() const { return level_; }

 private:
  friend int erasureEncode(ErasureWorkspace&, int, int, const std::uint8_t* const*, std::uint8_t*, int);
  int blockCapacityBytes_;
  ErasureKernelLevel level_;
  ErasureXorKernel kernel_;
  // select_[r][i]: the stripes of data block i that output stripe r takes.
  std::uint8_t select_[kErasureStripes][kErasureMaxBlockCount];
  std::uint8_t wholeBlocks_[kErasureMaxBlockCount];  // all 1: recovery block 0
};

// Writes m recovery blocks of blockBytes bytes for the k data blocks.
// Checks, in this order (the order decides what is written before a refusal):
//   k < 1, m < 1, null pointers, blockBytes < 0 or above the workspace's capacity: -1;
//   k == 1: every recovery block is a copy of data block 0; 0;
//   recovery block 0 := XOR of the data blocks;
//   m == 1: 0;
//   k + m > 256 or blockBytes not a multiple of 8: -1 (block 0 already written);
//   otherwise blocks 1..m-1, 0.
int erasureEncode(ErasureWorkspace& workspace, int k, int m, const std::uint8_t* const* dataBlocks,
                  std::uint8_t* recoveryBlocks, int blockBytes);

// Coefficient a(row, column) of the code for m recovery blocks (1 <= m <= 254,
// 0 <= row < m, 0 <= column < 256 - m); it does not depend on k. Row 0 is all
// ones. Returns 0 for arguments outside those ranges.
std::uint8_t erasureCoefficient(int m, int row, int column);

// Builds the coefficient tables now rather than on the first encode (about a
// millisecond); safe to call from any thread, any number of times.
void prepareErasureTables();

// GF(2^8) with the code's polynomial x^8 + x^7 + x^2 + x + 1.
std::uint8_t gf256Multiply(std::uint8_t a, std::uint8_t b);
// a / b; b must not be 0 (returns 0 then).
std::uint8_t gf256Divide(std::uint8_t a, std::uint8_t b);

namespace detail {
ErasureXorKernel erasureXorPortable();
ErasureXorKernel erasureXorAvx2();
ErasureXorKernel erasureXorAvx512();
bool processorHasAvx2();
bool processorHasAvx512();
}  // namespace detail

}  // namespace codec
