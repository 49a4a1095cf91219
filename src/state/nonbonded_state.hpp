// Work data of the short-range non-bonded and many-body terms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <string>
#include <vector>

#include "state/array.hpp"

namespace quendar {

// What a partner contributes to a pair of the row passes, one cache line per atom so
// that the gather of a row touches one line per partner instead of one per table:
// position (Å), charge (e), soft-core term (Å²), repulsion weight, and the atom's type
// as an index into the pass's table of the types present.
struct alignas(64) PairSite {
  double x, y, z, q, rv, ec;
  int32_t ty, unused;
  double spare;
};

// Allocator of the packed records: 64-byte aligned blocks whose elements are left
// unwritten when made without a value (each pass writes every record it reads).
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t alignment{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
  void deallocate(T* p, size_t) noexcept { ::operator delete(p, alignment); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
  template <class U>
  bool operator==(const LineAllocator<U>&) const noexcept {
    return true;
  }
};

// The rows of a pair pass in space order and their cut into thread blocks of about
// equal pair work. It depends only on the lists and on the order of the atoms, so it
// is made by the first pass after the list driver changes them (their generation) and
// kept until it does again; atoms that move in between only leave the order a little
// less local and the cut a little less even.
struct PairPlan {
  int64_t generation = -1;     // list generation it was made for; -1: none yet
  int32_t nrow = 0, nt = 0;    // rows, thread blocks
  std::vector<int32_t> order;  // order[1..nrow]: the atoms of the rows (element 0 unused)
  std::vector<int32_t> first;  // block t: positions first[t]..first[t+1]-1 (nt + 1 entries)
};

// Work record of the row passes, kept from one evaluation to the next so that its
// arrays are not allocated and faulted in again at each one.
struct PairFrame {
  std::array<PairPlan, 3> plan{};  // per pass: repulsion, fused, Coulomb + dispersion
  std::vector<PairSite, LineAllocator<PairSite>> site;  // atoms 0..nato (0 unused)
  std::vector<int32_t> tmap;  // force-field type -> index among the types present, or -1
  std::vector<double> par;    // coefficients of the pairs of types present
  int32_t ntc = 0;            // types present
  std::array<double, 82> dsp{};  // image shifts, padded to read as vectors of four
};

struct NonbondedState {
  // Box wall of the repulsion term: wall position per axis (Å from the box centre;
  // the largest double when the wall is off) and the share -1/N of the net wall
  // force that every centre takes back. Set on the first evaluation of a structure.
  double clx = 0.0, cly = 0.0, clz = 0.0, cntot = 0.0;
  // Inverse width of the partner-partner switch of the three-body repulsion (1/Å).
  double dlim_wat = 0.0;
  // Coupling energy of the repulsion pass that no term fills (kcal/mol).
  double ecoup_3a = 0.0;
  // Row plans and packed records of the pair passes.
  PairFrame pair_frame;
};

}  // namespace quendar
