/*
 * Finds the closest solute atom of each higher-level particle due for a search and stores how deep
 * the particle sits in its level's shell. cel_part chooses between a scan of all atoms and a
 * descent through nested grids. On the grid path build_grids refills the cell tables in sv from
 * the current coordinates before the threads start, and grid_search then only reads them. The
 * distance and the atom found go to classify, which writes the entries of that one particle, so
 * the threads share no output.
 */
#include "solvent/nearest_atom.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"

namespace quendar {

namespace {

constexpr int32_t nmax_brute = 2000;  // solutes up to this many atoms are searched directly

struct Bounds {
  double inner, outer, middle, w;
};

// Classification of particle i at distance rmin from its nearest atom j.
void classify(const Bounds& b, double dav, StructureState& st, int32_t i, double rmin, int32_t j) {
  // With inner 9, outer 20, w 1.5 and dav 2, a particle at 7 gets -4 and one at 23 gets -6. The
  // cast truncates, so the floor of 1 keeps a particle just outside from getting 0, which cel_part
  // reads as due for a search.
  if (rmin < b.inner) {
    st.rmin_part(i) = 0.0;
    st.part_ato_search(i) = -std::max(static_cast<int32_t>((b.inner - rmin) * dav), 1);
  } else if (rmin > b.outer) {
    st.rmin_part(i) = 0.0;
    st.part_ato_search(i) = -std::max(static_cast<int32_t>((rmin - b.outer) * dav), 1);
  } else if (rmin > b.inner && rmin < b.outer) {
    // Within w of either bound the true distance and its atom are kept, and the counter 0 marks
    // the particle for a search on the grid path.
    if (rmin <= b.inner + b.w || rmin >= b.outer - b.w) {
      st.rmin_part(i) = rmin;
      st.part_ato_search(i) = 0;
      st.nat_part_min(i) = j;
    } else {
      // Deeper inside, the middle of the shell replaces the distance, clear of both bounds, and
      // nat_part_min keeps its former atom. With the same numbers, 13 gives min(20 - 13 - 1.5, 13
      // - 1.5 - 9) = 2.5, times 2 is a counter of 5.
      st.rmin_part(i) = b.middle;
      st.part_ato_search(i) =
          std::max(static_cast<int32_t>(std::min(b.outer - rmin - b.w, rmin - b.w - b.inner) * dav), 1);
    }
  }
}

// Builds the grids around the solute; numbered cells of all levels in one table.
void build_grids(const StructureState& st, SolventState& sv, const double* x) {
  const int32_t nato = st.nato;
  double c[3] = {0, 0, 0}, ext[3] = {0, 0, 0};
  for (int32_t a = 1; a <= nato; ++a)
    for (int q = 0; q < 3; ++q) c[q] += x[3 * a - 3 + q];
  for (int q = 0; q < 3; ++q) c[q] /= nato;
  for (int32_t a = 1; a <= nato; ++a)
    for (int q = 0; q < 3; ++q) ext[q] = std::max(ext[q], std::fabs(x[3 * a - 3 + q] - c[q]));
  // The cube is centred on the centroid and reaches 0.25 Å past the farthest atom on its widest
  // axis, so it holds every atom.
  const double W = 2.0 * std::max({ext[0], ext[1], ext[2]}) + 0.5;
  const double N = static_cast<double>(std::lround(nato / 5.0));
  // For 5000 atoms N is 1000, cbrt(N) / 3 is 3.33 and its log2, 1.74, rounds to L = 2: 12, 6 and 3
  // cells per edge from level 0 up. Starting from 3 * 2^L makes each halving exact.
  const int32_t L = static_cast<int32_t>(std::lround(std::log2(std::cbrt(N) / 3.0)));
  if (L != sv.nlevel_cel_old) {
    sv.ncel1.allocate(Range(0, L));
    sv.ncel.allocate(Range(0, L));
    sv.dcel.allocate(Range(0, L));
    sv.dicel.allocate(Range(0, L));
    sv.nlevel_cel_old = L;
  }
  sv.nlevel_cel = L;
  sv.ncel1(0) = 3 * (1 << L);
  sv.dcel(0) = W / sv.ncel1(0);
  for (int32_t l = 1; l <= L; ++l) {
    sv.ncel1(l) = sv.ncel1(l - 1) / 2;
    sv.dcel(l) = 2.0 * sv.dcel(l - 1);
  }
  for (int32_t l = 0; l <= L; ++l) sv.dicel(l) = 1.0 / sv.dcel(l);
  // Members and centres per numbered cell, level by level (0-based scratch first).
  std::vector<std::vector<int32_t>> members;
  std::vector<std::array<double, 3>> centre;
  // At level 0 these are the atoms; afterwards they are the centres of the occupied cells just
  // numbered, so one loop bins all levels.
  std::vector<std::array<double, 3>> pts;  // points binned at the current level
  std::vector<int32_t> ids;                // their atom or cell numbers
  for (int32_t a = 1; a <= nato; ++a) {
    pts.push_back({x[3 * a - 3], x[3 * a - 2], x[3 * a - 1]});
    ids.push_back(a);
  }
  int32_t numbered = 0;
  for (int32_t l = 0; l <= L; ++l) {
    const int32_t n1 = sv.ncel1(l);
    const int64_t n3 = static_cast<int64_t>(n1) * n1 * n1;
    std::vector<std::vector<int32_t>> bin(static_cast<size_t>(n3));
    for (size_t k = 0; k < pts.size(); ++k) {
      int32_t ix[3];
      // The clamp keeps a point that rounding puts on the cube's upper face in the last cell.
      for (int q = 0; q < 3; ++q)
        ix[q] = std::clamp(static_cast<int32_t>((pts[k][q] - c[q] + 0.5 * W) * sv.dicel(l)), 0, n1 - 1);
      bin[static_cast<size_t>((static_cast<int64_t>(ix[0]) * n1 + ix[1]) * n1 + ix[2])].push_back(ids[k]);
    }
    pts.clear();
    ids.clear();
    for (int64_t lin = 0; lin < n3; ++lin) {
      // Empty cells get no number, so each numbered cell has at least one atom below it; the upper
      // bound in grid_search relies on that.
      if (bin[lin].empty()) continue;
      // Undoes the binning index, where z runs fastest and x slowest; the two formulas must change
      // together.
      const int32_t iz = static_cast<int32_t>(lin % n1), iy = static_cast<int32_t>((lin / n1) % n1),
                    ix = static_cast<int32_t>(lin / (static_cast<int64_t>(n1) * n1));
      const std::array<double, 3> o = {c[0] - 0.5 * W + (ix + 0.5) * sv.dcel(l),
                                       c[1] - 0.5 * W + (iy + 0.5) * sv.dcel(l),
                                       c[2] - 0.5 * W + (iz + 0.5) * sv.dcel(l)};
      members.push_back(std::move(bin[lin]));
      centre.push_back(o);
      ++numbered;
      pts.push_back(o);
      ids.push_back(numbered);
    }
    // Numbers run on through the levels, so this is the last number of level l, not its count:
    // with 200 occupied cells at level 0 and 40 at level 1, ncel(1) is 240 and level 1 owns 201 to
    // 240.
    sv.ncel(l) = numbered;
  }
  size_t max_cel = 27;
  for (const auto& m : members) max_cel = std::max(max_cel, m.size());
  sv.ncount.allocate(Range(std::max(numbered, 1)));
  sv.natcel.allocate(Range(static_cast<int64_t>(max_cel)), Range(std::max(numbered, 1)));
  sv.xcel1.allocate(Range(std::max(numbered, 1)));
  sv.xcel2.allocate(Range(std::max(numbered, 1)));
  sv.xcel3.allocate(Range(std::max(numbered, 1)));
  for (int32_t k = 1; k <= numbered; ++k) {
    const auto& m = members[k - 1];
    sv.ncount(k) = static_cast<int32_t>(m.size());
    for (size_t q = 0; q < m.size(); ++q) sv.natcel(static_cast<int64_t>(q) + 1, k) = m[q];
    sv.xcel1(k) = centre[k - 1][0];
    sv.xcel2(k) = centre[k - 1][1];
    sv.xcel3(k) = centre[k - 1][2];
  }
}

// Nearest atom of p from the coarsest grid down: a cell stays a candidate while the
// nearest point of its bounding box is not farther than the farthest point of the
// best candidate's box.
void grid_search(const SolventState& sv, const double* x, const double p[3], double& best, int32_t& atom) {
  const int32_t L = sv.nlevel_cel;
  std::vector<int32_t> cand, next;
  for (int32_t k = (L > 0 ? sv.ncel(L - 1) : 0) + 1; k <= sv.ncel(L); ++k) cand.push_back(k);
  best = std::numeric_limits<double>::max();
  atom = 0;
  std::vector<double> dmin;
  for (int32_t level = L; level >= 0; --level) {
    // The whole cell edge, not half of it, so the box tested is twice as wide as the cell. The
    // bounds are loose but hold: for offsets 5, 0, 0 and h = 2, lo is 9 and hi is 57.
    const double h = sv.dcel(level);
    dmin.assign(cand.size(), 0.0);
    double dmax_min = std::numeric_limits<double>::max();
    for (size_t q = 0; q < cand.size(); ++q) {
      const int32_t k = cand[q];
      const double d[3] = {std::fabs(p[0] - sv.xcel1(k)), std::fabs(p[1] - sv.xcel2(k)), std::fabs(p[2] - sv.xcel3(k))};
      double lo = 0.0, hi = 0.0;
      for (int a = 0; a < 3; ++a) {
        const double m = std::max(d[a] - h, 0.0);
        lo += m * m;
        hi += (d[a] + h) * (d[a] + h);
      }
      dmin[q] = lo;
      dmax_min = std::min(dmax_min, hi);
    }
    next.clear();
    for (size_t q = 0; q < cand.size(); ++q) {
      // The cell of the nearest atom cannot be dropped here: its lo is at most that atom's squared
      // distance, and no candidate's hi is smaller than that.
      if (dmin[q] > dmax_min) continue;
      const int32_t k = cand[q];
      if (level > 0) {
        // Above level 0 the members are cell numbers of the level below; at level 0 they are atom
        // numbers.
        for (int32_t m = 1; m <= sv.ncount(k); ++m) next.push_back(sv.natcel(m, k));
      } else {
        for (int32_t m = 1; m <= sv.ncount(k); ++m) {
          const int32_t a = sv.natcel(m, k);
          double d2 = 0.0;
          for (int q2 = 0; q2 < 3; ++q2) d2 += (p[q2] - x[3 * a - 3 + q2]) * (p[q2] - x[3 * a - 3 + q2]);
          if (d2 < best) {
            best = d2;
            atom = a;
          }
        }
      }
    }
    cand.swap(next);
  }
}

}  // namespace

void cel_part(const EnergyOptions& eopt, const ForceFieldState& ff, const DynaOutput& dyn, StructureState& st,
              SolventState& sv, const double* x, double rsmooth) {
  if (!st.cnopol_part) return;
  const bool brute = st.nato <= nmax_brute;
  if (!brute) build_grids(st, sv, x);
  const double dav = dyn.daveg_distance;
  for (int32_t l = 1; l <= eopt.npart_level; ++l) {
    Bounds b{};
    // Lowering inner by rsmooth makes neighbouring shells overlap by that width, and w covers the
    // overlap plus twice aveg_distance. For rpart 10 and 20, rsmooth 1 and aveg_distance 0.25 the
    // shell runs from 9 to 20 with w = 1.5 and middle 14.5.
    b.inner = ff.rpart(1, l - 1) - rsmooth;
    b.outer = ff.rpart(1, l);
    b.middle = 0.5 * (b.inner + b.outer);
    b.w = rsmooth + 2.0 * dyn.aveg_distance;
    const int32_t first = st.npart_tot(l - 1) + 1, last = st.npart_tot(l);
    // The grid path searches only the particles whose counter has run out.
    std::vector<int32_t> todo;
    for (int32_t i = first; i <= last; ++i)
      if (brute || st.part_ato_search(i) == 0) todo.push_back(i);
    const int32_t nt = static_cast<int32_t>(todo.size());
#pragma omp parallel for schedule(static, 1) num_threads(team())
    for (int32_t k = 0; k < nt; ++k) {
      const int32_t i = todo[k];
      const double p[3] = {x[3 * i - 3], x[3 * i - 2], x[3 * i - 1]};
      double best = std::numeric_limits<double>::max();
      int32_t atom = 0;
      if (brute) {
        for (int32_t a = 1; a <= st.nato; ++a) {
          double d2 = 0.0;
          for (int q = 0; q < 3; ++q) d2 += (p[q] - x[3 * a - 3 + q]) * (p[q] - x[3 * a - 3 + q]);
          if (d2 < best) {
            best = d2;
            atom = a;
          }
        }
      } else {
        grid_search(sv, x, p, best, atom);
      }
      // Both paths return a squared distance, so the root is taken once here.
      classify(b, dav, st, i, std::sqrt(best), atom);
    }
  }
}

}  // namespace quendar
