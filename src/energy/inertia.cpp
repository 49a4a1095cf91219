/*
 * Centres a range of atoms on its mass, turns it into principal axes, and sums the system's charge
 * and induced dipoles. Both computations total through block_sum and leave their results in the
 * shared partage record. Axis signs carry over between calls through uxl and vxl, so the result
 * depends on the previous frame.
 */
#include "energy/inertia.hpp"

#include <cmath>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "single/eigen.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Axes of the previous call: their x components keep the orientation from one
// frame to the next.
double uxl = 0.0, vxl = 0.0;


// Sums f(i, acc) over i = first..last, per thread in static blocks, then the thread
// sums in thread order.
template <int N, class F>
void block_sum(int32_t first, int32_t last, double (&out)[N], F f) {
  const int32_t nt = team();
  // N zeroed slots per thread let the threads add without locks; static blocks and the ordered
  // final sum keep the rounding repeatable for a given team size.
  std::vector<double> part(static_cast<size_t>(nt) * N, 0.0);
#pragma omp parallel num_threads(nt)
  {
    double* acc = part.data() + N * omp_get_thread_num();
#pragma omp for schedule(static)
    for (int32_t i = first; i <= last; ++i) f(i, acc);
  }
  for (int k = 0; k < N; ++k) out[k] = 0.0;
  for (int32_t t = 0; t < nt; ++t)
    for (int k = 0; k < N; ++k) out[k] += part[static_cast<size_t>(t) * N + k];
}

}  // namespace

// With zeros remembered, the next call makes both x components non-negative: -0.6 * 0.0 is -0.0,
// whose sign flips the axis to 0.6.
void reset_inertia_orientation() { uxl = vxl = 0.0; }

void inertie(bool cflag, int32_t ninit, int32_t nfin, int32_t, Array<double, 1>& cmatom,
             Array<double, 1>& xa) {
  auto& p = partage;
  p.trot(1) = p.trot(2) = p.trot(3) = 1.0;
  // An empty range leaves the coordinates untouched and trot at 1.
  if (nfin < ninit) return;
  double* x = xa.data();
  // Masses are indexed from 1 but coordinates from 0, so atom i starts at x[3 * i - 3].
  const double* m = cmatom.base();
  double s[4];
  block_sum<4>(ninit, nfin, s, [&](int32_t i, double* a) {
    a[0] += m[i] * x[3 * i - 3];
    a[1] += m[i] * x[3 * i - 2];
    a[2] += m[i] * x[3 * i - 1];
    a[3] += m[i];
  });
  // The total mass must be non-zero.
  const double c[3] = {s[0] / s[3], s[1] / s[3], s[2] / s[3]};
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = ninit; i <= nfin; ++i)
    for (int k = 0; k < 3; ++k) x[3 * i - 3 + k] -= c[k];
  if (cflag || p.ctemp_rmsd) {
    p.xg1 = c[0];
    p.xg2 = c[1];
    p.xg3 = c[2];
  }
  // The centre is already recorded here; the atoms stay unrotated and trot stays 1.
  if (cflag && (p.cbox || p.cboxs)) return;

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
  // The six sums are the three diagonal elements, then xy, xz and yz, mirrored here into the full
  // symmetric matrix.
  double a[9] = {t6[0], t6[3], t6[4], t6[3], t6[1], t6[5], t6[4], t6[5], t6[2]};
  double d[3], e[3];
  tred2(3, d, e, a);
  tqli(3, d, e, a);
  for (int k = 0; k < 3; ++k) p.trot(k + 1) = d[k];
  // The smallest moment gives the new x axis and the largest the new y: moments 5, 2, 9 give imin
  // = 1, imax = 2.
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
  // An eigenvector's sign is arbitrary; matching the previous x component stops the frame flipping
  // between calls.
  const double su = std::copysign(1.0, u[0] * uxl), sv = std::copysign(1.0, v[0] * vxl);
  const double nu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  const double nv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) {
    u[k] *= su / nu;
    v[k] *= sv / nv;
  }
  // The cross product keeps the frame right-handed whatever signs were chosen, so the rotation
  // never mirrors the atoms.
  double w[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nw = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  for (double& q : w) q /= nw;
  uxl = u[0];
  vxl = v[0];
#pragma omp parallel for schedule(static) num_threads(team())
  for (int32_t i = ninit; i <= nfin; ++i) {
    double* r = x + 3 * i - 3;
    // Copies are needed because r is overwritten row by row.
    const double r0 = r[0], r1 = r[1], r2 = r[2];
    r[0] = u[0] * r0 + u[1] * r1 + u[2] * r2;
    r[1] = v[0] * r0 + v[1] * r1 + v[2] * r2;
    r[2] = w[0] * r0 + w[1] * r1 + w[2] * r2;
  }
  if (cflag || p.ctemp_rmsd) {
    p.ux = u[0], p.uy = u[1], p.uz = u[2];
    p.vx = v[0], p.vy = v[1], p.vz = v[2];
    p.wx = w[0], p.wy = w[1], p.wz = w[2];
  }
  if (!cflag) return;
  double z = 3.14159265358979323846;
  for (int k = 1; k <= 3; ++k) {
    const double th = 0.0413 * p.trot(k);
    if (th <= 1000.0) z *= p.t / th;
  }
  // The symmetry number is set only for the thermochemistry of the vibrations.
  p.zrot = p.sigma > 0.0 ? std::sqrt(z) / p.sigma : 0.0;
}

void system_dipole(bool cflag, Array<double, 1>& xa, Array<double, 1>& pm) {
  auto& p = partage;
  const double* x = xa.data();
  const double* q = p.qq.base();
  // Missing maps or dipoles are allowed: without natvdw k is the atom itself, and without
  // natpol_inv or pm the total equals the fixed-charge dipole.
  const int32_t* inv = p.natpol_inv.allocated() ? p.natpol_inv.base() : nullptr;
  const int32_t* nv = p.natvdw.allocated() ? p.natvdw.base() : nullptr;
  const double* d = pm.allocated() ? pm.base() : nullptr;
  double s[6];
  block_sum<6>(1, p.nato, s, [&](int32_t k, double* a) {
    const int32_t i = nv ? nv[k] : k;
    for (int c = 0; c < 3; ++c) a[c] += q[i] * x[3 * i - 3 + c];
    const int32_t j = inv ? inv[i] : 0;
    // j = 0 marks an atom without an induced dipole; d counts from 1, so j = 2 reads d[4] to d[6].
    if (j != 0 && d)
      for (int c = 0; c < 3; ++c) a[3 + c] += d[3 * j - 2 + c];
  });
  for (int c = 0; c < 3; ++c) {
    p.dsta(c + 1) = s[c];
    p.ddyn(c + 1) = s[c] + s[3 + c];
  }
  p.vdsta = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
  p.vddyn = std::sqrt(p.ddyn(1) * p.ddyn(1) + p.ddyn(2) * p.ddyn(2) + p.ddyn(3) * p.ddyn(3));
  // The sums only grow here; clearing them is up to the caller.
  if (cflag) {
    p.pmoy_x += p.ddyn(1);
    p.pmoy_y += p.ddyn(2);
    p.pmoy_z += p.ddyn(3);
  }
}

}  // namespace quendar
