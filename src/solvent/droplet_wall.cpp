#include "solvent/droplet_wall.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <omp.h>

#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "io/format.hpp"

namespace quendar {

namespace {

void report_reflection(int32_t out) { io::put(out, "(/,' Molecule subissant un choc elastique ')"); }

}  // namespace

void caveau(const FileOptions& fopt, const ConstraintOptions& copt, const StructureState& st, const Topology& top,
            const ListState& ls, SolventState& sv, DynamicsState& ds, const std::function<void()>& remove_motion,
            int32_t out, double* x, double* pt, double* gr, double& ecav) {
  const int32_t nmol = top.molecule_tot_num;
  const double R = ls.rbulle;
  const int32_t nt = team();
  if (!copt.cmur_mpi) {
    bool reflected = false;
#pragma omp parallel for schedule(static, 1) num_threads(nt) reduction(|| : reflected)
    for (int32_t m = 1; m <= nmol; ++m) {
      const int32_t a0 = top.nmolec(m - 1) + 1, a1 = top.nmolec(m);
      const int32_t n = a1 - a0 + 1;
      if (n <= 0) continue;
      double c[3] = {0, 0, 0};
      for (int32_t k = a0; k <= a1; ++k)
        for (int q = 0; q < 3; ++q) c[q] += x[3 * top.molec(k) - 3 + q];
      for (int q = 0; q < 3; ++q) c[q] /= n;
      const double c2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
      if (!(c2 > R * R)) continue;
      const double y = frsqrt(c2), cn = c2 * y;
      const double u[3] = {c[0] * y, c[1] * y, c[2] * y};
      double P[3] = {0, 0, 0};
      for (int32_t k = a0; k <= a1; ++k)
        for (int q = 0; q < 3; ++q) P[q] += pt[3 * top.molec(k) - 3 + q];
      const double pn = std::sqrt(P[0] * P[0] + P[1] * P[1] + P[2] * P[2]) / n;
      // Mirror the centre at the surface; one common momentum towards the origin.
      for (int32_t k = a0; k <= a1; ++k) {
        const int32_t a = top.molec(k);
        for (int q = 0; q < 3; ++q) {
          pt[3 * a - 3 + q] = -pn * u[q];
          x[3 * a - 3 + q] += u[q] * (2.0 * R - cn) - c[q];
        }
      }
      reflected = true;
    }
    ds.cinit_nde = ds.cinit_nde || reflected;
    if (ds.cinit_nde) {
      remove_motion();
      report_reflection(out);
    }
    return;
  }

  const double rrel = R - copt.rmurl + top.distmol + 3.0;
  const double k_wall = copt.const_mur;
  std::vector<double> e_t(static_cast<size_t>(nt), 0.0), F_t(static_cast<size_t>(3 * nt), 0.0);
  std::vector<int32_t> escaped_t(static_cast<size_t>(nt), 0);
  auto exempt = [&](int32_t a) {
    if (!copt.cmur_not_all) return false;
    for (int32_t k = 1; k <= fopt.nelem(1); ++k)
      if (st.segn(a) == fopt.elemen(k, 1)) return true;
    return false;
  };
#pragma omp parallel num_threads(nt)
  {
    const int32_t t = omp_get_thread_num();
#pragma omp for schedule(static, 1)
    for (int32_t m = 1; m <= nmol; ++m) {
      const int32_t a0 = top.nmolec(m - 1) + 1, a1 = top.nmolec(m);
      const int32_t n = a1 - a0 + 1;
      if (n <= 0) continue;
      double X[3] = {0, 0, 0};
      for (int32_t k = a0; k <= a1; ++k)
        for (int q = 0; q < 3; ++q) X[q] += x[3 * top.molec(k) - 3 + q];
      const double c[3] = {X[0] / n, X[1] / n, X[2] / n};
      double q2 = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
      if (exempt(top.molec(a0))) q2 = 0.0;
      if (q2 > R * R) {
        const double y = frsqrt(q2), delta = q2 * y - R;
        e_t[t] += k_wall * delta * delta;
        // d/dx_a of k (|c| - R)²: every atom of the molecule takes 2 k delta c/(|c| n).
        const double f = 2.0 * k_wall * delta * y / n;
        for (int32_t k = a0; k <= a1; ++k)
          for (int q = 0; q < 3; ++q) gr[3 * top.molec(k) - 3 + q] += f * c[q];
        for (int q = 0; q < 3; ++q) F_t[3 * t + q] += f * X[q];
        if (!sv.cevap(m)) {
          sv.cevap(m) = 1;
          ++escaped_t[t];
        }
      } else if (q2 < rrel * rrel && sv.cevap(m)) {
        sv.cevap(m) = 0;
      }
    }
  }
  double F[3] = {0, 0, 0};
  for (int32_t t = 0; t < nt; ++t) {
    ecav += e_t[t];
    sv.nevap += escaped_t[t];
    for (int q = 0; q < 3; ++q) F[q] += F_t[3 * t + q];
  }
  // The wall is an external field fixed at the origin: its gradient is the
  // derivative of its energy and is not made free of a net force. Sharing the net
  // force out over the atoms by mass would do work whenever the atoms' centre of
  // mass moves, which it does while they exchange momentum with the moving
  // pseudo-particles, and the conserved energy would drift at every time step.
  if (F[0] * F[0] + F[1] * F[1] + F[2] * F[2] != 0.0) report_reflection(out);
}

}  // namespace quendar
