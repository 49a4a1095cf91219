// Owning, contiguous, column-major arrays with a lower bound per dimension.
//
// The shared arrays of the program keep the index ranges in which the physics is
// written: mtor(1:4, 0:maxtor), p1 from -n_vec_length, g_x(1:length_optimal).
// With QUENDAR_CHECK_BOUNDS defined every element access is checked and an index
// outside its range throws std::out_of_range naming the dimension and the bounds.
// Hot loops take data() once and index the raw storage themselves.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace quendar {

// Allocator of the array storage. Very large blocks (the per-particle tables of systems
// of 10^6 atoms) are aligned to 2 MiB and offered to the kernel as transparent huge
// pages: first-touch page faults then cost one fault per 2 MiB instead of one per
// 4 KiB, which dominates the set-up of such systems. Other blocks come from the heap
// already zeroed (calloc, which writes no zeros on memory fresh from the system).
void* allocate_block(size_t bytes);
void release_block(void* p, size_t bytes) noexcept;
// True when allocate_block hands out blocks of this size already zeroed.
bool block_zeroed(size_t bytes);
// Advice for a fresh block of which only parts will ever be written (a list capacity
// cut into regions with room left after each): it is kept on small pages, so that the
// unwritten room between the regions takes no memory. A huge page is resident as soon
// as one word of it is written, which would make the whole capacity resident.
void keep_small_pages(void* p, size_t bytes) noexcept;
// Gives back to the system the whole pages within [p, p + bytes) of such a block, room
// that was written once and is no longer used (their contents are lost: they read as
// zero when touched again), so that room left unwritten where the regions moved does
// not stay resident.
void release_pages(void* p, size_t bytes) noexcept;
// The system's page size in bytes.
size_t page_bytes() noexcept;
// Gives the free room of the C heap back to the system: for the rare passes that free
// a large work array of the heap (of a size glibc no longer maps on its own once it
// has freed a mapped block of it), whose room would otherwise stay resident.
void give_back_free_heap() noexcept;

template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocate_block(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { release_block(p, n * sizeof(T)); }
  // Elements made without a value are default-initialised (numbers are not written:
  // Array::allocate decides whether the block needs its zeros written).
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const BlockAllocator<U>&) const noexcept { return true; }
};

// One index range lo..hi (inclusive); an empty range has hi = lo - 1.
struct Range {
  int64_t lo = 1;
  int64_t hi = 0;
  Range() = default;
  Range(int64_t upper) : lo(1), hi(upper) {}  // 1..upper, the usual case
  Range(int64_t lower, int64_t upper) : lo(lower), hi(upper) {}
  int64_t extent() const { return hi >= lo ? hi - lo + 1 : 0; }
};

template <class T, int R = 1>
class Array {
  static_assert(R >= 1 && R <= 7, "rank 1 to 7");

 public:
  Array() { lo_.fill(1); ext_.fill(0); stride_.fill(0); }

  template <class... D>
  explicit Array(D... dims) : Array() {
    allocate(dims...);
  }

  // Allocates (or re-allocates) with the given ranges, elements value-initialised.
  template <class... D>
  void allocate(D... dims) {
    static_assert(sizeof...(D) == R, "one range per dimension");
    std::array<Range, R> r{Range(dims)...};
    int64_t n = 1;
    for (int d = 0; d < R; ++d) {
      lo_[d] = r[d].lo;
      ext_[d] = r[d].extent();
      stride_[d] = n;
      n *= ext_[d];
    }
    const size_t count = static_cast<size_t>(n);
    if constexpr (std::is_arithmetic_v<T>) {
      if (count > v_.capacity()) {
        // A new block comes zeroed: fresh zero pages are left untouched here so that
        // the first touch of each page happens where the caller fills it (in parallel,
        // and only for the pages it uses).
        std::vector<T, BlockAllocator<T>>().swap(v_);
        v_.resize(count);
        if (!block_zeroed(count * sizeof(T))) std::fill(v_.begin(), v_.end(), T{});
      } else {
        v_.assign(count, T{});
      }
    } else {
      v_.assign(count, T{});
    }
    allocated_ = true;
  }

  void deallocate() {
    std::vector<T, BlockAllocator<T>>().swap(v_);
    allocated_ = false;
    lo_.fill(1);
    ext_.fill(0);
  }

  bool allocated() const { return allocated_; }
  int64_t size() const { return static_cast<int64_t>(v_.size()); }
  int64_t lbound(int d = 1) const { return lo_[d - 1]; }
  int64_t ubound(int d = 1) const { return lo_[d - 1] + ext_[d - 1] - 1; }
  int64_t extent(int d = 1) const { return ext_[d - 1]; }

  T* data() { return v_.data(); }
  const T* data() const { return v_.data(); }
  // Pointer such that base()[i] is element i of a rank-1 array (lower bound applied).
  // An empty array has no storage: its base is null, never offset.
  T* base() { return v_.empty() ? nullptr : v_.data() - lo_[0]; }
  const T* base() const { return v_.empty() ? nullptr : v_.data() - lo_[0]; }

  void fill(const T& x) { std::fill(v_.begin(), v_.end(), x); }
  auto begin() { return v_.begin(); }
  auto end() { return v_.end(); }
  auto begin() const { return v_.begin(); }
  auto end() const { return v_.end(); }

  template <class... I>
  T& operator()(I... idx) {
    return v_[offset(idx...)];
  }
  template <class... I>
  const T& operator()(I... idx) const {
    return v_[offset(idx...)];
  }

  // Offset into data() of an element, for code that walks the storage directly.
  template <class... I>
  size_t offset(I... idx) const {
    static_assert(sizeof...(I) == R, "one index per dimension");
    const int64_t ix[R] = {static_cast<int64_t>(idx)...};
    int64_t off = 0;
    for (int d = 0; d < R; ++d) {
      const int64_t k = ix[d] - lo_[d];
#ifdef QUENDAR_CHECK_BOUNDS
      if (k < 0 || k >= ext_[d]) out_of_range(d, ix[d]);
#endif
      off += k * stride_[d];
    }
    return static_cast<size_t>(off);
  }

 private:
  [[noreturn]] void out_of_range(int d, int64_t i) const {
    throw std::out_of_range("array index " + std::to_string(i) + " outside " +
                            std::to_string(lo_[d]) + ".." +
                            std::to_string(lo_[d] + ext_[d] - 1) + " in dimension " +
                            std::to_string(d + 1) + (allocated_ ? "" : " (not allocated)"));
  }

  std::vector<T, BlockAllocator<T>> v_;
  std::array<int64_t, R> lo_{};
  std::array<int64_t, R> ext_{};
  std::array<int64_t, R> stride_{};
  bool allocated_ = false;
};

// Room for n elements (at least one) in a one-dimensional array whose need creeps up
// from one call to the next: when it must grow, it grows to a sixteenth more than
// asked, so that a need that lengthens a little each time does not free a large block
// and fault in a fresh one at every call. The contents are not kept.
template <class T>
void grow_with_headroom(Array<T>& a, int64_t n) {
  n = std::max<int64_t>(n, 1);
  if (!a.allocated() || a.size() < n) a.allocate(Range(n + n / 16));
}

// A fixed-size table with a lower bound, for the small tables of the state records
// that have a size known at compile time (pmaster(0:1023)).
template <class T, int64_t Lo, int64_t Hi>
struct Table {
  std::array<T, static_cast<size_t>(Hi - Lo + 1)> v{};
  T& operator()(int64_t i) {
#ifdef QUENDAR_CHECK_BOUNDS
    if (i < Lo || i > Hi)
      throw std::out_of_range("table index " + std::to_string(i) + " outside " +
                              std::to_string(Lo) + ".." + std::to_string(Hi));
#endif
    return v[static_cast<size_t>(i - Lo)];
  }
  const T& operator()(int64_t i) const { return const_cast<Table&>(*this)(i); }
  void fill(const T& x) { v.fill(x); }
  static Table filled(const T& x) {
    Table t;
    t.v.fill(x);
    return t;
  }
  static constexpr int64_t lbound() { return Lo; }
  static constexpr int64_t ubound() { return Hi; }
};

}  // namespace quendar
