// Allocators of 64-byte aligned blocks (one cache line, one AVX-512 vector).
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace quendar {

// 64-byte aligned blocks: arrays the FFT reads and writes in place of its own.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, alignment); }
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const noexcept {
    return true;
  }
};

// The same blocks, whose elements are left unwritten when made without a value: for
// records that every pass writes before it reads them.
template <class T>
struct LineAllocator : AlignedAllocator<T> {
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

}  // namespace quendar
