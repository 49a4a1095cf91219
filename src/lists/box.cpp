#include "lists/box.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <omp.h>

#include "base/parallel.hpp"
#include "geometry/inertia.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Smallest edge given to an isolated structure whose centres all sit at one point,
// so that the grid has a finite inverse cell edge.
constexpr double min_edge = 1.0;

void image_table() {
  auto& s = partage;
  const double L[3] = {s.dlx, s.dly, s.dlz};
  int32_t n = 0;
  for (int32_t a = -1; a <= 1; ++a)
    for (int32_t b = -1; b <= 1; ++b)
      for (int32_t c = -1; c <= 1; ++c) {
        const int32_t sh[3] = {a, b, c};
        for (int32_t j = 0; j < 3; ++j) {
          ++n;
          s.ssymp(n) = sh[j];
          s.dsymp(n) = sh[j] == 0 ? 0.0 : sh[j] * L[j];
          s.ssymp_sp(n) = static_cast<float>(s.ssymp(n));
          s.dsymp_sp(n) = static_cast<float>(s.dsymp(n));
          s.nsymp(n) = sh[j];
        }
      }
  s.nbsym = 40;
}

void isolated_box(const Array<double>& x) {
  auto& s = partage;
  double ax = 0.0, ay = 0.0, az = 0.0, r2 = 0.0;
  const double* px = x.base();
  const int32_t n = s.natc;
#pragma omp parallel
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
  s.rbulle = std::sqrt(r2) + s.rmurl;
  const double edge = std::max(2.0 * std::max({ax, ay, az}), min_edge);
  s.dlx = s.dly = s.dlz = edge;
}

void rmsd_reference(const Array<double>& x) {
  auto& s = partage;
  s.natrms = 0;
  int32_t nsel = 0;
  for (int32_t i = 1; i <= s.nato; ++i) nsel += s.carms(i) ? 1 : 0;
  s.cmass_rms.deallocate();
  s.xirms.deallocate();
  s.cmass_rms.allocate(Range(std::max(nsel, 1)));
  s.xirms.allocate(Range(std::max(3 * nsel, 1)));
  for (int32_t i = 1; i <= s.nato; ++i) {
    if (!s.carms(i)) continue;
    const int32_t k = ++s.natrms;
    s.cmass_rms(k) = s.cmatom(i);
    for (int32_t j = 0; j < 3; ++j) s.xirms(3 * k - 2 + j) = x(3 * i - 2 + j);
  }
  if (s.natrms > 3) {
    inertie(s, s, s, s, false, 1, s.natrms, 3 * s.natrms, s.cmass_rms, s.xirms);
  } else {
    s.canrm = false;
  }
}

// Cells along one axis: at least one, each edge at least half the grid radius.
int32_t axis_cells(float edge, double rc, float& dcell, float& dicel) {
  int32_t n = static_cast<int32_t>(2.0 * static_cast<double>(edge) / rc);
  if (n < 1) n = 1;
  dcell = edge / static_cast<float>(n);
  dicel = 1.0f / dcell;
  return n;
}

void grids() {
  auto& s = partage;
  double u = std::max(s.rpol1, s.rpol3);
  if (s.rmax_coop_pp > u) u = s.rmax_coop_pp;
  if ((s.cbox || s.cfmm_new) && s.rlimg2 > u) u = s.rlimg2;
  const double rc = u + s.rdom;
  const float L[3] = {static_cast<float>(s.dlx), static_cast<float>(s.dly), static_cast<float>(s.dlz)};
  s.numcel_x = axis_cells(L[0], rc, s.dcell(1), s.dicel(1));
  s.numcel_y = axis_cells(L[1], rc, s.dcell(2), s.dicel(2));
  s.numcel_z = axis_cells(L[2], rc, s.dcell(3), s.dicel(3));
  s.numtest_x = s.numcel_x - 1;
  s.numtest_y = s.numcel_y - 1;
  s.numtest_z = s.numcel_z - 1;
  s.numcel2 = s.numcel_y * s.numcel_z;
  s.numcel3 = s.numcel2 * s.numcel_x;
  s.numcel = s.numcel_z;

  if (s.natc > s.nato && s.npart_level >= 0) {
    for (int32_t l = 0; l <= std::min(s.npart_level, 5); ++l) {
      const double r = l == 0 ? std::max({s.rpol1, s.rlsolv, s.rlsat}) + s.rdom
                              : s.csize_part(l) * s.rdom + s.rpart(2, l);
      int32_t cnt[3];
      for (int32_t a = 1; a <= 3; ++a) {
        const float e = static_cast<float>(s.dbox_level(3 * l - 3 + a));
        cnt[a - 1] = axis_cells(e, r, s.dcell_part(a, l), s.dicel_part(a, l));
        s.numcel_part(a, l) = cnt[a - 1];
        s.numtest_part(a, l) = cnt[a - 1] - 1;
      }
      s.numcel2_part(l) = cnt[1] * cnt[2];
      s.numcel3_part(l) = cnt[0] * cnt[1] * cnt[2];
    }
    if (s.npart_level >= 1) {
      const int32_t l = std::min(s.npart_level, 5);
      int32_t cnt[3];
      for (int32_t a = 1; a <= 3; ++a) {
        const float e = static_cast<float>(s.dbox_level(3 * l - 3 + a));
        cnt[a - 1] = axis_cells(e, 7.0, s.dcell_level(a), s.dicel_level(a));
      }
      s.numcel_level_x = cnt[0];
      s.numcel_level_y = cnt[1];
      s.numcel_level_z = cnt[2];
      s.numtest_level_x = cnt[0] - 1;
      s.numtest_level_y = cnt[1] - 1;
      s.numtest_level_z = cnt[2] - 1;
      s.numcel2_level = cnt[2] * cnt[1];
      s.numcel3_level = s.numcel2_level * cnt[0];
      s.numcel_level = cnt[2];
    }
  }
}

}  // namespace

void defmur(bool cflag, Array<double>& x) {
  auto& s = partage;
  if (cflag) {
    image_table();
    if (!s.cmur && !s.cmur_mpi && s.rmurl <= 5.0) s.rmurl = 5.0;
    s.rbulle = 0.0;
    if (!s.cbox && !s.cboxs) isolated_box(x);
    if (s.canrm) rmsd_reference(x);
  }
  grids();
}

}  // namespace quendar
