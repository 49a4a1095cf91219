// Centre of mass, principal frame and rotational partition factor; dipole moments.
#include "geometry/inertia.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/blocks.hpp"
#include "base/parallel.hpp"
#include "base/eigen.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Sums f(i, acc) over i = first..last in two fixed halves added in order, whatever
// the team's size, one thread included, so that every team gives the same bits (a
// few operations per atom: two halves are parallel enough). The
// halves go to the first two threads of the whole team: a region of two threads
// would end the team's other threads, to be started again at its next region.
template <int N, class F>
void block_sum(int32_t first, int32_t last, double (&out)[N], F f) {
  const int64_t n = std::max(last - first + 1, 0);
  constexpr int32_t nb = 2;
  double part[2][N] = {};
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t b = 0; b < nb; ++b) {
    const Block bl = static_block(n, nb, b);
    for (int64_t i = bl.lo; i < bl.hi; ++i) f(first + static_cast<int32_t>(i), part[b]);
  }
  for (int k = 0; k < N; ++k) out[k] = 0.0;
  for (int32_t b = 0; b < nb; ++b)
    for (int k = 0; k < N; ++k) out[k] += part[b][k];
}

}  // namespace

bool inertia_axes(GeometryState& geo, bool rotate, int32_t ninit, int32_t nfin, const Array<double, 1>& cmatom,
                  Array<double, 1>& xa, InertiaFrame& f) {
  geo.trot(1) = geo.trot(2) = geo.trot(3) = 1.0;
  if (nfin < ninit) return false;
  double* x = xa.data();
  const double* m = cmatom.base();
  double s[4];
  block_sum<4>(ninit, nfin, s, [&](int32_t i, double* a) {
    a[0] += m[i] * x[3 * i - 3];
    a[1] += m[i] * x[3 * i - 2];
    a[2] += m[i] * x[3 * i - 1];
    a[3] += m[i];
  });
  const double c[3] = {s[0] / s[3], s[1] / s[3], s[2] / s[3]};
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = ninit; i <= nfin; ++i)
    for (int k = 0; k < 3; ++k) x[3 * i - 3 + k] -= c[k];
  for (int k = 0; k < 3; ++k) f.xg[k] = c[k];
  if (!rotate) return false;

  double t6[6];
  block_sum<6>(ninit, nfin, t6, [&](int32_t i, double* a) {
    const double xx = x[3 * i - 3], yy = x[3 * i - 2], zz = x[3 * i - 1];
    a[0] += m[i] * (yy * yy + zz * zz);
    a[1] += m[i] * (xx * xx + zz * zz);
    a[2] += m[i] * (xx * xx + yy * yy);
    a[3] -= m[i] * xx * yy;
    a[4] -= m[i] * xx * zz;
    a[5] -= m[i] * yy * zz;
  });
  // Values below 2^-52 in magnitude are noise of the summation: truncate every
  // element to a multiple of 2^-52.
  const double eps = 2.220446049250313e-16;
  for (double& v : t6) v = std::trunc(v / eps) * eps;
  double a[9] = {t6[0], t6[3], t6[4], t6[3], t6[1], t6[5], t6[4], t6[5], t6[2]};
  double d[3], e[3];
  tred2(3, d, e, a);
  tqli(3, d, e, a);
  for (int k = 0; k < 3; ++k) geo.trot(k + 1) = d[k];
  int imin = 0, imax = 0;
  for (int k = 1; k < 3; ++k) {
    if (d[k] < d[imin]) imin = k;
    if (d[k] > d[imax]) imax = k;
  }
  // All three moments equal (single atom, spherical top): keep the eigenvectors in
  // their returned order so that the frame stays orthonormal.
  if (imin == imax) imax = (imin + 1) % 3;
  double u[3] = {a[3 * imin], a[3 * imin + 1], a[3 * imin + 2]};
  double v[3] = {a[3 * imax], a[3 * imax + 1], a[3 * imax + 2]};
  const double su = std::copysign(1.0, u[0] * geo.uxl), sv = std::copysign(1.0, v[0] * geo.vxl);
  const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) {
    u[k] *= su / nu;
    v[k] *= sv / nv;
  }
  double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (double& q : w) q /= nw;
  geo.uxl = u[0];
  geo.vxl = v[0];
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = ninit; i <= nfin; ++i) {
    double* r = x + 3 * i - 3;
    const double r0 = r[0], r1 = r[1], r2 = r[2];
    r[0] = u[0] * r0 + u[1] * r1 + u[2] * r2;
    r[1] = v[0] * r0 + v[1] * r1 + v[2] * r2;
    r[2] = w[0] * r0 + w[1] * r1 + w[2] * r2;
  }
  for (int k = 0; k < 3; ++k) f.u[k] = u[k], f.v[k] = v[k], f.w[k] = w[k];
  return true;
}

void inertie(const MacroOptions& mopt, const EnergyState& en, StructureBox& box, GeometryState& geo, bool cflag,
             int32_t ninit, int32_t nfin, int32_t, const Array<double, 1>& cmatom, Array<double, 1>& xa) {
  InertiaFrame f;
  const bool record = cflag || en.ctemp_rmsd;
  const bool rotated = inertia_axes(geo, !(cflag && (box.cbox || box.cboxs)), ninit, nfin, cmatom, xa, f);
  if (nfin < ninit) return;
  if (record) box.xg1 = f.xg[0], box.xg2 = f.xg[1], box.xg3 = f.xg[2];
  if (!rotated) return;
  if (record) {
    box.ux = f.u[0], box.uy = f.u[1], box.uz = f.u[2];
    box.vx = f.v[0], box.vy = f.v[1], box.vz = f.v[2];
    box.wx = f.w[0], box.wy = f.w[1], box.wz = f.w[2];
  }
  if (!cflag) return;
  // Rotational temperatures h^2/(8 pi^2 I k) of the principal moments (amu·Å²); a
  // rotation far too stiff to be excited at T leaves its factor out.
  double z = constants::pi;
  for (int k = 1; k <= 3; ++k) {
    const double th = constants::rot_kelvin / geo.trot(k);
    if (th <= 1000.0) z *= mopt.t / th;
  }
  // The symmetry number is set only for the thermochemistry of the vibrations.
  geo.zrot = mopt.sigma > 0.0 ? std::sqrt(z) / mopt.sigma : 0.0;
}

void system_dipole(const StructureCounts& cnt, const StructureArrays& arr, GeometryState& geo, bool cflag,
                   const Array<double, 1>& xa, const Array<double, 1>& pm) {
  const double* x = xa.data();
  const double* q = arr.qq.base();
  const int32_t* inv = arr.natpol_inv.allocated() ? arr.natpol_inv.base() : nullptr;
  const int32_t* nv = arr.natvdw.allocated() ? arr.natvdw.base() : nullptr;
  const double* d = pm.allocated() ? pm.base() : nullptr;
  // Summed over fixed blocks in block order (the same bits at any thread count), by
  // the team where it is still awake after the step (atoms_between_passes_per_thread).
  double s[6];
  ordered_sums<6>(cnt.nato, s, [&](int64_t k0, double* a) {
    const int32_t k = static_cast<int32_t>(k0) + 1;
    const int32_t i = nv ? nv[k] : k;
    for (int c = 0; c < 3; ++c) a[c] += q[i] * x[3 * i - 3 + c];
    const int32_t j = inv ? inv[i] : 0;
    if (j != 0 && d)
      for (int c = 0; c < 3; ++c) a[3 + c] += d[3 * j - 2 + c];
  }, NoSumAfter{}, atoms_between_passes_per_thread());
  for (int c = 0; c < 3; ++c) {
    geo.dsta(c + 1) = s[c];
    geo.ddyn(c + 1) = s[c] + s[3 + c];
  }
  geo.vdsta = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  geo.vddyn = std::sqrt(geo.ddyn(1) * geo.ddyn(1) + geo.ddyn(2) * geo.ddyn(2) + geo.ddyn(3) * geo.ddyn(3));
  if (cflag) {
    geo.pmoy_x += geo.ddyn(1);
    geo.pmoy_y += geo.ddyn(2);
    geo.pmoy_z += geo.ddyn(3);
  }
}

}  // namespace quendar
