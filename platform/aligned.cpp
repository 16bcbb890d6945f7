#include "platform/aligned.h"

#include <cstdlib>

namespace platform {

void* alignedAlloc(std::size_t bytes, std::size_t alignment) noexcept {
  if (bytes == 0) bytes = alignment;
  std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  return std::aligned_alloc(alignment, rounded);
}

void alignedFree(void* p) noexcept { std::free(p); }

}  // namespace platform
