// Storage of the per-cell arrays of a tree. Bounds are the highest usable index;
// every array starts at 0. Growth is geometric by the tree's growth factor.
#include "tree/tree_storage.hpp"

#include <cmath>
#include <string_view>

#include "base/errors.hpp"
#include "base/message_unit.hpp"
#include "base/parallel.hpp"
#include "io/format.hpp"

namespace quendar {

// Manages the arrays that are indexed by cell number, growing them on demand. Tree cells fill the
// indices below ncells, and temporary cache cells follow directly behind them, so the cache has to
// be cleared before another tree cell is appended. tree_alloc must come first because it sets the
// growth factor and options that later resizes read. A resize replaces the storage, so references
// to cells taken earlier must not be used after it.
int64_t tree_grown_bound(int64_t old_size, int64_t min_size, float growth_rate) {
  int64_t n = old_size;
  while (n < min_size) {
    // Rounds up by hand: from 10 with factor 1.5 and a request of 20, the bound goes to 15, then
    // 22.5 becomes 23.
    const float prod = static_cast<float>(n) * growth_rate;
    int64_t c = static_cast<int64_t>(prod);
    if (static_cast<float>(c) < prod) ++c;
    // A factor of 1 (or rounding at large bounds) would make no progress.
    n = c > n ? c : n + 1;
  }
  return n;
}

namespace {

void trace_resize(std::string_view label, int32_t which, int64_t old_b, int64_t new_b) {
  io::put(message_unit(), "(1x,a,1x,a,3(1x,i0))", "[tree_realloc]", label, which, old_b, new_b);
}

// Grows a 0-based array to bound `min_size` (allocates it when absent), keeping the
// slots 0..old bound; new slots take `fresh`.
template <class T>
void grow_cells(Array<T>& a, int64_t min_size, float rate, std::string_view label, int32_t which,
                const T& fresh) {
  // A first allocation takes exactly the requested bound; the growth factor applies only to later
  // resizes.
  if (!a.allocated()) {
    a.allocate(Range(0, min_size));
    a.fill(fresh);
    return;
  }
  const int64_t old_b = a.ubound();
  if (old_b >= min_size) return;
  const int64_t new_b = tree_grown_bound(old_b, min_size, rate);
  trace_resize(label, which, old_b, new_b);
  Array<T> b(Range(0, new_b));
  const T* src = a.data();
  T* dst = b.data();
#pragma omp parallel for schedule(static) num_threads(team())
  for (int64_t i = 0; i <= new_b; ++i) dst[i] = i <= old_b ? src[i] : fresh;
  a = std::move(b);
}

}  // namespace

// Example: edges of 2, 3 and 6 have a diagonal of 7, so the result is 3.5.
double box_renc(const double* xmin, const double* xmax) {
  const double dx = xmax[0] - xmin[0], dy = xmax[1] - xmin[1], dz = xmax[2] - xmin[2];
  return 0.5 * std::sqrt(dx * dx + dy * dy + dz * dz);
}

void tree_alloc(DomainTree& t, int32_t which, int64_t min_size, float growth_rate, bool has_fmm) {
  quendar_assert(min_size >= 1, "tree_alloc: min_size must be > 0", __FILE__, __LINE__);
  quendar_assert(growth_rate >= 1.0f, "tree_alloc: growth_rate must be >= 1.0", __FILE__, __LINE__);
  // The settings are stored before tree_realloc, which reads the factor, the label number and
  // has_fmm from the tree.
  t.growth_rate = growth_rate;
  t.has_fmm = has_fmm;
  // Cell 0, the root, exists from the start, so the next new cell gets index 1.
  t.ncells = 1;
  t.which = which;
  tree_realloc(t, min_size);
  if (t.has_fmm) t.fmm(0) = FmmCoeff{};
  t.ncachecells = 0;
}

// min_size is the highest index needed, not a number of cells. Cells and infos share one bound and
// grow together; the other arrays are checked against their own bounds.
void tree_realloc(DomainTree& t, int64_t min_size) {
  const float r = t.growth_rate;
  if (!t.cell.allocated()) {
    t.cell.allocate(Range(0, min_size));
    t.info.allocate(Range(0, min_size));
  } else if (t.cell.ubound() < min_size) {
    const int64_t old_b = t.cell.ubound();
    const int64_t new_b = tree_grown_bound(old_b, min_size, r);
    trace_resize("Tree resize", t.which, old_b, new_b);
    Array<TreeCell> c(Range(0, new_b));
    Array<TreeInfo> f(Range(0, new_b));
    for (int64_t i = 0; i <= old_b; ++i) {
      c(i) = t.cell(i);
      f(i) = t.info(i);
    }
    t.cell = std::move(c);
    t.info = std::move(f);
  }
  if (t.has_fmm) grow_cells(t.fmm, min_size, r, "Tree resize (fmm)", t.which, FmmCoeff{});
  grow_cells(t.cache_flags, min_size, r, "Tree cache flags resize", t.which, int8_t{0});
}

void tree_init_cell(DomainTree& t, int32_t c) {
  t.cache_flags(c) = 0;
  if (t.has_fmm) t.fmm(c) = FmmCoeff{};
  TreeCell& k = t.cell(c);
  // The depth is saved around the reset, which would otherwise overwrite it with the default.
  const int32_t depth = k.depth;
  k = TreeCell{};
  k.depth = depth;
  TreeInfo& f = t.info(c);
  for (int d = 0; d < 3; ++d) {
    // An inverted box: the first point merged by minimum and maximum sets both corners.
    f.xmin[d] = huge_dp;
    f.xmax[d] = -huge_dp;
  }
  f.midpoint = 0.0;
  f.splitdim = -1;
  f.interactions = 0;
}

int32_t tree_new_cell(DomainTree& t) {
  // The first cache cell sits at index ncells, exactly where the new tree cell would go.
  quendar_assert(t.ncachecells == 0,
                 "tree_new_cell: Can only allocate new tree cells if the cache is empty.", __FILE__,
                 __LINE__);
  tree_realloc(t, t.ncells);
  tree_init_cell(t, t.ncells);
  return t.ncells++;
}

// Growing would move the arrays while other tasks use them, so a full tree is an error here.
// ncells is left unchanged; the caller has to account for the cell.
void tree_new_cell_unsafe(DomainTree& t, int32_t new_cell) {
  if (new_cell > t.cell.ubound()) {
    io::put(message_unit(), "(1x,a,3(1x,i0))", "[tree_new_cell_unsafe]", new_cell, t.cell.ubound(),
            t.which);
    quendar_assert(false,
                   "tree_new_cell_unsafe: Too many tree cells requested. Cannot resize. Is the "
                   "simulated system exploding?",
                   __FILE__, __LINE__);
  }
  tree_init_cell(t, new_cell);
}

// Requests below 1 still yield one cell. With 100 tree cells, 5 cache cells and n = 3, the new
// cells are 105 to 107 and 105 is returned. Only flags and interaction bits are reset; other
// contents may be left over from earlier use.
int32_t tree_new_cache_cells(DomainTree& t, int32_t n) {
  const int32_t first = t.ncells + t.ncachecells;
  const int32_t m = n > 1 ? n : 1;
  tree_realloc(t, first + m - 1);
  for (int32_t c = first; c < first + m; ++c) {
    t.cache_flags(c) = 0;
    t.info(c).interactions = 0;
  }
  t.ncachecells += m;
  return first;
}

int32_t tree_new_cache_cell(DomainTree& t) { return tree_new_cache_cells(t, 1); }

// Only the count is reset; the storage stays and its slots are handed out again.
void tree_clear_cache(DomainTree& t) { t.ncachecells = 0; }

void tree_clear_interaction_flag(DomainTree& t, int32_t flag_kind, bool local_only, bool cache_only) {
  // Clears one bit and keeps the others: flag_kind 3 removes the bit of value 8. Setting both
  // restrictions leaves every cell untouched.
  const int32_t mask = ~(1 << flag_kind);
  if (!cache_only)
    for (int32_t c = 0; c < t.ncells; ++c) t.info(c).interactions &= mask;
  if (!local_only)
    for (int32_t c = t.ncells; c < t.ncells + t.ncachecells; ++c) t.info(c).interactions &= mask;
}

// Relies on the domain cells occupying the lowest indices, from 0 to ndomaincells - 1.
bool tree_is_domain_cell(const DomainTree& t, int32_t cell) { return cell < t.ndomaincells; }

void tree_dealloc(DomainTree& t) {
  t.cell.deallocate();
  t.info.deallocate();
}

}  // namespace quendar
