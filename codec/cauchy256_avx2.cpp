// The erasure encoder's XOR kernel with 256-bit vectors (this file is built with -mavx2).
#include "codec/cauchy256.h"
#include "codec/cauchy256_kernel.h"

namespace codec::detail {
namespace {
void xorAvx2(std::uint8_t* dst, const std::uint8_t* const* src, std::size_t count, std::size_t len) {
  xorSources<32>(dst, src, count, len);
}
}  // namespace

ErasureXorKernel erasureXorAvx2() { return xorAvx2; }

}  // namespace codec::detail
