#include "lists/box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "geometry/inertia.hpp"
#include "lists/cells.hpp"

namespace quendar {

namespace {

// Smallest edge given to an isolated structure whose centres all sit at one point,
// so that the grid has a finite inverse cell edge.
constexpr double min_edge = 1.0;

void image_table(const StructureBox& box, ListState& ls) {
  const double L[3] = {box.dlx, box.dly, box.dlz};
  int32_t n = 0;
  for (int32_t a = -1; a <= 1; ++a)
    for (int32_t b = -1; b <= 1; ++b)
      for (int32_t c = -1; c <= 1; ++c) {
        const int32_t sh[3] = {a, b, c};
        for (int32_t j = 0; j < 3; ++j) {
          ++n;
          ls.ssymp(n) = sh[j];
          ls.dsymp(n) = sh[j] == 0 ? 0.0 : sh[j] * L[j];
          ls.ssymp_sp(n) = static_cast<float>(ls.ssymp(n));
          ls.dsymp_sp(n) = static_cast<float>(ls.dsymp(n));
          ls.nsymp(n) = sh[j];
        }
      }
  ls.nbsym = 40;
}

void isolated_box(const ConstraintOptions& copt, StructureState& st, ListState& ls,
                  const Array<double>& x) {
  double ax = 0.0, ay = 0.0, az = 0.0, r2 = 0.0;
  const double* px = x.base();
  const int32_t n = st.natc;
#pragma omp parallel num_threads(team())
  {
    double lx = 0.0, ly = 0.0, lz = 0.0, lr = 0.0;
#pragma omp for schedule(static)
    for (int32_t i = 1; i <= n; ++i) {
      const double xi = px[3 * i - 2], yi = px[3 * i - 1], zi = px[3 * i];
      lx = std::max(lx, std::fabs(xi));
      ly = std::max(ly, std::fabs(yi));
      lz = std::max(lz, std::fabs(zi));
      lr = std::max(lr, xi * xi + yi * yi + zi * zi);
    }
#pragma omp critical(defmur_max)
    {
      ax = std::max(ax, lx);
      ay = std::max(ay, ly);
      az = std::max(az, lz);
      r2 = std::max(r2, lr);
    }
  }
  ls.rbulle = std::sqrt(r2) + copt.rmurl;
  const double edge = std::max(2.0 * std::max({ax, ay, az}), min_edge);
  st.dlx = st.dly = st.dlz = edge;
}

void rmsd_reference(const GeometryState& geo, TrajectoryOptions& topt, StructureState& st, ListState& ls,
                    const Array<double>& x) {
  st.natrms = 0;
  int32_t nsel = 0;
  for (int32_t i = 1; i <= st.nato; ++i) nsel += st.carms(i) ? 1 : 0;
  ls.cmass_rms.deallocate();
  ls.xirms.deallocate();
  ls.cmass_rms.allocate(Range(std::max(nsel, 1)));
  ls.xirms.allocate(Range(std::max(3 * nsel, 1)));
  for (int32_t i = 1; i <= st.nato; ++i) {
    if (!st.carms(i)) continue;
    const int32_t k = ++st.natrms;
    ls.cmass_rms(k) = st.cmatom(i);
    for (int32_t j = 0; j < 3; ++j) ls.xirms(3 * k - 2 + j) = x(3 * i - 2 + j);
  }
  if (st.natrms > 3) {
    // The reference in its own principal frame; the orientation memory of the
    // structure's frame is read, not changed, so that asking for the RMSD leaves the
    // run as it would be without it.
    GeometryState local = geo;
    InertiaFrame f;
    inertia_axes(local, true, 1, st.natrms, ls.cmass_rms, ls.xirms, f);
  } else {
    topt.canrm = false;
  }
}

// Cells along one axis: at least one, each edge at least half the grid radius, and
// at most max_axis_cells, so that a sparse or far-spread structure does not need
// memory in proportion to its volume (larger cells only make the search coarser).
constexpr double max_axis_cells = 128.0;
int32_t axis_cells(float edge, double rc, float& dcell, float& dicel) {
  const double want = 2.0 * static_cast<double>(edge) / rc;
  int32_t n = want >= 1.0 ? static_cast<int32_t>(std::min(want, max_axis_cells)) : 1;
  dcell = edge / static_cast<float>(n);
  dicel = 1.0f / dcell;
  return n;
}

// The derived counts of the atom grid from its cells per axis.
void atom_grid_counts(ListState& ls) {
  ls.numtest_x = ls.numcel_x - 1;
  ls.numtest_y = ls.numcel_y - 1;
  ls.numtest_z = ls.numcel_z - 1;
  ls.numcel2 = ls.numcel_y * ls.numcel_z;
  ls.numcel3 = ls.numcel2 * ls.numcel_x;
  ls.numcel = ls.numcel_z;
}

// An isolated structure's atom grid spans its extent, and its cell table holds, for
// every cell, as many slots as the fullest cell has atoms. A compact cluster with one
// atom far away puts the whole cluster in one cell of a fine grid: the table would
// need memory in proportion to the volume. The grid is coarsened (cells per axis
// halved) until the table fits a bound in proportion to the atom count; coarser cells
// only make the pair search visit more candidates. The count of cells is bounded by
// the atom count too: every list build walks and clears every cell, so that a few
// atoms spread over a large region would otherwise pay for millions of empty cells
// at each energy.
void fit_isolated_grid(const StructureState& st, ListState& ls, const Array<double>& x) {
  const int64_t bound = std::max<int64_t>(int64_t{1} << 22, 16 * int64_t{st.natc});
  const int64_t cell_bound = std::max<int64_t>(64, 8 * int64_t{st.natc});
  std::vector<int32_t> cell(static_cast<size_t>(std::max(st.natc, 0)));
  for (;;) {
    const int32_t n[3] = {ls.numcel_x, ls.numcel_y, ls.numcel_z};
    const float h[3] = {static_cast<float>(st.dlx / 2.0), static_cast<float>(st.dly / 2.0),
                        static_cast<float>(st.dlz / 2.0)};
    for (int32_t i = 1; i <= st.natc; ++i) {
      int32_t c = 0;
      for (int32_t a = 0; a < 3; ++a)
        c = c * n[a] + cell_coord(static_cast<float>(x(3 * i - 2 + a)), h[a], ls.dicel(a + 1), n[a] - 1);
      cell[static_cast<size_t>(i - 1)] = c;
    }
    std::sort(cell.begin(), cell.end());
    int64_t fullest = 0;
    for (size_t a = 0, b = 0; a < cell.size(); a = b) {
      while (b < cell.size() && cell[b] == cell[a]) ++b;
      fullest = std::max<int64_t>(fullest, static_cast<int64_t>(b - a));
    }
    const int64_t cells = int64_t{n[0]} * n[1] * n[2];
    if (((fullest + 1) * (cells + 1) <= bound && cells <= cell_bound) || cells == 1) return;
    const float L[3] = {static_cast<float>(st.dlx), static_cast<float>(st.dly), static_cast<float>(st.dlz)};
    int32_t m[3];
    for (int32_t a = 0; a < 3; ++a) {
      m[a] = (n[a] + 1) / 2;
      ls.dcell(a + 1) = L[a] / static_cast<float>(m[a]);
      ls.dicel(a + 1) = 1.0f / ls.dcell(a + 1);
    }
    ls.numcel_x = m[0];
    ls.numcel_y = m[1];
    ls.numcel_z = m[2];
    atom_grid_counts(ls);
  }
}

}  // namespace

void defmur(const BoxView& v, Array<double>& x) {
  StructureState& st = v.st;
  ListState& ls = v.ls;
  image_table(st, ls);
  if (!v.copt.cmur && !v.copt.cmur_mpi && v.copt.rmurl <= 5.0) v.copt.rmurl = 5.0;
  ls.rbulle = 0.0;
  if (!st.cbox && !st.cboxs) isolated_box(v.copt, st, ls, x);
  if (v.topt.canrm) rmsd_reference(v.geo, v.topt, st, ls, x);
  cell_grids(v.eopt, st, v.ff, ls);
  if (!st.cbox && !st.cboxs) fit_isolated_grid(st, ls, x);
}

void cell_grids(const EnergyOptions& eopt, const StructureState& st, const ForceFieldState& ff, ListState& ls) {
  double u = std::max(eopt.rpol1, ff.rpol3);
  if (ff.rmax_coop_pp > u) u = ff.rmax_coop_pp;
  if ((st.cbox || eopt.cfmm_new) && eopt.rlimg2 > u) u = eopt.rlimg2;
  const double rc = u + ff.rdom;
  const float L[3] = {static_cast<float>(st.dlx), static_cast<float>(st.dly), static_cast<float>(st.dlz)};
  ls.numcel_x = axis_cells(L[0], rc, ls.dcell(1), ls.dicel(1));
  ls.numcel_y = axis_cells(L[1], rc, ls.dcell(2), ls.dicel(2));
  ls.numcel_z = axis_cells(L[2], rc, ls.dcell(3), ls.dicel(3));
  atom_grid_counts(ls);

  if (st.natc > st.nato && eopt.npart_level >= 0) {
    for (int32_t l = 0; l <= std::min(eopt.npart_level, 5); ++l) {
      const double r = l == 0 ? std::max({eopt.rpol1, ff.rlsolv, ff.rlsat}) + ff.rdom
                              : eopt.csize_part(l) * ff.rdom + ff.rpart(2, l);
      int32_t cnt[3];
      for (int32_t a = 1; a <= 3; ++a) {
        const float e = static_cast<float>(st.dbox_level(3 * l - 3 + a));
        cnt[a - 1] = axis_cells(e, r, ls.dcell_part(a, l), ls.dicel_part(a, l));
        ls.numcel_part(a, l) = cnt[a - 1];
        ls.numtest_part(a, l) = cnt[a - 1] - 1;
      }
      ls.numcel2_part(l) = cnt[1] * cnt[2];
      ls.numcel3_part(l) = cnt[0] * cnt[1] * cnt[2];
    }
    if (eopt.npart_level >= 1) {
      const int32_t l = std::min(eopt.npart_level, 5);
      int32_t cnt[3];
      for (int32_t a = 1; a <= 3; ++a) {
        const float e = static_cast<float>(st.dbox_level(3 * l - 3 + a));
        cnt[a - 1] = axis_cells(e, 7.0, ls.dcell_level(a), ls.dicel_level(a));
      }
      ls.numcel_level_x = cnt[0];
      ls.numcel_level_y = cnt[1];
      ls.numcel_level_z = cnt[2];
      ls.numtest_level_x = cnt[0] - 1;
      ls.numtest_level_y = cnt[1] - 1;
      ls.numtest_level_z = cnt[2] - 1;
      ls.numcel2_level = cnt[2] * cnt[1];
      ls.numcel3_level = ls.numcel2_level * cnt[0];
      ls.numcel_level = cnt[2];
    }
  }
}

}  // namespace quendar
