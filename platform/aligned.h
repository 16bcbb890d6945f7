// 64-byte aligned allocation for signal buffers and large codec objects.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace platform {

constexpr std::size_t kSignalAlignment = 64;

// Returns null on failure (callers report it); free with alignedFree.
void* alignedAlloc(std::size_t bytes, std::size_t alignment = kSignalAlignment) noexcept;
void alignedFree(void* p) noexcept;

struct AlignedFree {
  void operator()(void* p) const noexcept { alignedFree(p); }
};

template <class T>
struct AlignedDelete {
  void operator()(T* p) const noexcept {
    if (p) {
      p->~T();
      alignedFree(p);
    }
  }
};

template <class T>
using AlignedUnique = std::unique_ptr<T, AlignedDelete<T>>;

// Builds a T in 64-byte aligned storage; null when the allocation fails.
template <class T, class... Args>
AlignedUnique<T> makeAligned(Args&&... args) {
  void* mem = alignedAlloc(sizeof(T), alignof(T) > kSignalAlignment ? alignof(T) : kSignalAlignment);
  if (!mem) return AlignedUnique<T>();
  return AlignedUnique<T>(new (mem) T(std::forward<Args>(args)...));
}

template <class T, class... Args>
std::shared_ptr<T> makeAlignedShared(Args&&... args) {
  AlignedUnique<T> p = makeAligned<T>(std::forward<Args>(args)...);
  if (!p) return {};
  return std::shared_ptr<T>(p.release(), AlignedDelete<T>());
}

// An aligned array of trivially copyable elements, zero-filled.
template <class T>
using AlignedArray = std::unique_ptr<T[], AlignedFree>;

template <class T>
AlignedArray<T> makeAlignedArray(std::size_t count) {
  void* mem = alignedAlloc(count * sizeof(T) == 0 ? kSignalAlignment : count * sizeof(T));
  if (mem) __builtin_memset(mem, 0, count * sizeof(T));
  return AlignedArray<T>(static_cast<T*>(mem));
}

// Gives a class allocation on a 64-byte boundary through plain new and delete.
// A hierarchy takes it once, at its root: the derived classes inherit it.
template <class T>
class AlignedNew {
 public:
  static void* operator new(std::size_t bytes) {
    void* p = alignedAlloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void* operator new(std::size_t bytes, std::align_val_t alignment) {
    std::size_t a = static_cast<std::size_t>(alignment);
    void* p = alignedAlloc(bytes, a > kSignalAlignment ? a : kSignalAlignment);
    if (!p) throw std::bad_alloc();
    return p;
  }
  static void operator delete(void* p) noexcept { alignedFree(p); }
  static void operator delete(void* p, std::align_val_t) noexcept { alignedFree(p); }

 protected:
  AlignedNew() = default;
  ~AlignedNew() = default;
};

}  // namespace platform
