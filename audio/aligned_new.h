// Gives a class allocation on a 64-byte boundary through plain new and delete.
// A hierarchy takes it once, at its root: the derived classes inherit it.
#pragma once
#include <cstddef>
#include <new>

#include "platform/aligned.h"

template <class T>
class AlignedNew {
 public:
  static void* operator new(std::size_t bytes) {
    void* p = platform::alignedAlloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t bytes, std::align_val_t alignment) {
    std::size_t a = static_cast<std::size_t>(alignment);
    void* p = platform::alignedAlloc(bytes, a > platform::kSignalAlignment ? a : platform::kSignalAlignment);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p) noexcept { platform::alignedFree(p); }
  static void operator delete(void* p, std::align_val_t) noexcept { platform::alignedFree(p); }

 protected:
  AlignedNew() = default;
  ~AlignedNew() = default;
};
