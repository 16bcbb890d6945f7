// The erasure encoder's XOR kernel with 512-bit vectors (this file is built with AVX-512 flags).
#include "codec/cauchy256.h"
#include "codec/cauchy256_kernel.h"

namespace codec::detail {
namespace {
void xorAvx512(std::uint8_t* dst, const std::uint8_t* const* blocks, std::size_t count, const std::uint8_t* select,
               std::size_t stripe) {
  combine<64, 8>(dst, blocks, count, select, stripe);
}
}  // namespace

ErasureXorKernel erasureXorAvx512() { return xorAvx512; }

}  // namespace codec::detail
