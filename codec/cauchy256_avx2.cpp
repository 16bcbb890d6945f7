// The erasure encoder's XOR kernel with 256-bit vectors (this file is built with -mavx2).
#include "codec/cauchy256.h"
#include "codec/cauchy256_kernel.h"

namespace codec::detail {
namespace {
void xorAvx2(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count, const std::uint8_t* select,
             std::size_t stripe) {
  combine<32, 8>(dst, blocks, count, select, stripe);
}
}  // namespace

ErasureXorKernel erasureXorAvx2() { return xorAvx2; }

}  // namespace codec::detail
