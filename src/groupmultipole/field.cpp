// Field of the field charges at the polarizable atom sites by group multipoles
// (e/Å², no Coulomb factor): far groups by their charge, dipole and second-moment
// expansion taken to first order about the target group's centre, near groups and the
// single atoms atom by atom, then the excluded partners removed and close pairs damped.
#include <omp.h>

#include <cmath>
#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "groupmultipole/group_scheme.hpp"
#include "polarization/field_rows.hpp"

namespace quendar {

namespace {

// Inverse distance with a floor: pairs closer than √0.1 Å count at that distance.
inline double rsqrt_floor(double r2) { return r2 < 0.1 ? 3.1622776601683786 : gmp::rsqrt(r2); }

}  // namespace

void electric_field_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const SiteCounts& sc,
                            const StructureState& st, const Topology& top, const CheckedSettings& chk,
                            const ListState& ls, const double* x, double* eelec, double* esc) {
  ScopedTimer timer(Timer::fmm_es_time);
  const gmp::Pass ps(eopt, st);
  const GroupMultipoleArrays& gm = ps.gm;
  const gmp::Members& mem = ps.mem;
  const double rmax = ps.rmax;
  const double* qe = ps.qe;
  const double* rv = ps.rv;
  const int32_t* inv = ps.inv;
  const int32_t nion = ps.nion;
  const int32_t* ion = ps.ion;
  const int32_t nt = ps.nt;
  // Every taken group is a source: a charged member of the polarizable range acts on
  // the other groups like any other charge.
  const int32_t G = mem.G;
  const int32_t nsite = sc.nagroua, nnate = sc.nnate;
  const double* xe = st.xe_full.base();
  const double* ye = st.ye_full.base();
  const double* ze = st.ze_full.base();
  const double* qf = st.qe_full.base();
  const double* rf = st.rvwalc1_full.base();
  // Weighted field of every member slot, carried from the group loop to the scatter.
  const int64_t M = 8;
  std::vector<double> fx(static_cast<size_t>(M * G)), fy(fx), fz(fx);
  double* vx = fx.data();
  double* vy = fy.data();
  double* vz = fz.data();
  gmp::Expansions ex(G);
  // The damping of close pairs over the charge-field rows, without images; each pair
  // adds to both its ends, so it is one pass over every row before the group loop.
  // Site i is atom i in the corrections below.
  double* damping = field_column(3 * static_cast<int64_t>(st.nato));
  field_damping(FieldDamping(eopt, pt, st, chk, ls), st.nato, x, no_images, damping);

#pragma omp parallel num_threads(nt)
  {
#pragma omp for schedule(static)
    for (int64_t c = 0; c < 3 * static_cast<int64_t>(nsite); ++c) eelec[c] = 0.0;

#pragma omp for schedule(static, 8)
    for (int32_t i = 1; i <= G; ++i) {
      for (int32_t l = 0; l <= mem.last[i]; ++l) {
        const int64_t o = (i - 1) * M + l;
        vx[o] = vy[o] = vz[o] = 0.0;
      }
      ex.charges(mem, i, mem.last[i], x);
    }

#pragma omp for schedule(static, 8)
    for (int32_t i = 1; i <= G; ++i) {
      if (!ex.used[i]) continue;
      double F[3] = {0.0, 0.0, 0.0}, H[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
      for (int32_t j = 1; j <= G; ++j) {
        if (!ex.used[j] || mem.last_charged[j] < 0) continue;
        const gmp::CentrePair c = gmp::centre_pair(ex, i, j);
        if (j == i || c.r <= rmax) {
          // Near source: its charged members atom by atom at i's polarizable members.
          for (int32_t l = 0; l <= mem.last[i]; ++l) {
            const int32_t a = mem.at(i, l);
            if (inv[a] == 0) continue;
            double S[3] = {0.0, 0.0, 0.0};
            for (int32_t k = 0; k <= mem.last_charged[j]; ++k) {
              const int32_t b = mem.at(j, k);
              if (b == a) continue;
              const double dx = x[3 * a - 3] - x[3 * b - 3], dy = x[3 * a - 2] - x[3 * b - 2],
                           dz = x[3 * a - 1] - x[3 * b - 1];
              const double s = gmp::rsqrt(dx * dx + dy * dy + dz * dz + rv[a] + rv[b]);
              const double f = mem.qw(j, k) * s * s * s;
              S[0] += f * dx, S[1] += f * dy, S[2] += f * dz;
            }
            const double w = mem.wt(i, l);
            const int64_t o = (i - 1) * M + l;
            vx[o] += w * S[0], vy[o] += w * S[1], vz[o] += w * S[2];
          }
          continue;
        }
        // Far source: gradient and exact second derivatives of its expansion.
        const double d[3] = {c.dx, c.dy, c.dz};
        const double s = c.s, s3 = s * c.s2, s5 = s3 * c.s2, s7 = s5 * c.s2, s9 = s7 * c.s2;
        const double Q = gm.qq_group(j), t1 = c.t1, t2 = c.t2;
        const double p[3] = {ex.px[j], ex.py[j], ex.pz[j]};
        const double q2[9] = {ex.qxx[j], ex.qxy[j], ex.qxz[j], ex.qxy[j], ex.qyy[j],
                              ex.qyz[j], ex.qxz[j], ex.qyz[j], ex.qzz[j]};
        double qd[3];
        for (int a = 0; a < 3; ++a) qd[a] = q2[3 * a] * d[0] + q2[3 * a + 1] * d[1] + q2[3 * a + 2] * d[2];
        const double D = Q * s3 + 3.0 * t1 * s5 + 15.0 * t2 * s7;
        const double Cc = 3.0 * Q * s5 + 15.0 * t1 * s7 + 105.0 * t2 * s9;
        for (int a = 0; a < 3; ++a) {
          F[a] += p[a] * s3 + 6.0 * qd[a] * s5 - d[a] * D;
          for (int b = 0; b < 3; ++b)
            H[3 * a + b] += 6.0 * q2[3 * a + b] * s5 - 3.0 * (p[a] * d[b] + p[b] * d[a]) * s5 -
                            30.0 * (qd[a] * d[b] + qd[b] * d[a]) * s7 + Cc * d[a] * d[b] - (a == b ? D : 0.0);
        }
      }
      // Single atoms at every polarizable member, and the far field by a first-order
      // step from the centre.
      for (int32_t l = 0; l <= mem.last[i]; ++l) {
        const int32_t a = mem.at(i, l);
        if (inv[a] == 0) continue;
        double T[3] = {0.0, 0.0, 0.0};
        for (int32_t k = 1; k <= nion; ++k) {
          const int32_t b = ion[k];
          if (b == a) continue;
          const double dx = x[3 * a - 3] - x[3 * b - 3], dy = x[3 * a - 2] - x[3 * b - 2],
                       dz = x[3 * a - 1] - x[3 * b - 1];
          const double s = gmp::rsqrt(dx * dx + dy * dy + dz * dz + rv[a] + rv[b]);
          const double f = qe[b] * s * s * s;
          T[0] += f * dx, T[1] += f * dy, T[2] += f * dz;
        }
        const double e[3] = {x[3 * a - 3] - ex.cx[i], x[3 * a - 2] - ex.cy[i], x[3 * a - 1] - ex.cz[i]};
        const double w = mem.wt(i, l);
        const int64_t o = (i - 1) * M + l;
        double* v[3] = {vx + o, vy + o, vz + o};
        for (int c = 0; c < 3; ++c)
          *v[c] += w * (T[c] - F[c] - (H[3 * c] * e[0] + H[3 * c + 1] * e[1] + H[3 * c + 2] * e[2]));
      }
    }

    // Each atom gathers the weighted views of its groups, in group order.
#pragma omp single
    for (int32_t i = 1; i <= G; ++i)
      for (int32_t l = 0; l <= mem.last[i]; ++l) {
        const int32_t a = mem.at(i, l);
        if (inv[a] == 0) continue;
        const int64_t o = (i - 1) * M + l;
        const int32_t k = inv[a];
        eelec[3 * k - 3] += vx[o], eelec[3 * k - 2] += vy[o], eelec[3 * k - 1] += vz[o];
      }

    // Single atoms receive the field of every charged site.
#pragma omp for schedule(static, 8)
    for (int32_t n = 1; n <= nion; ++n) {
      const int32_t a = ion[n], k = inv[a];
      if (k == 0) continue;
      double E[3] = {0.0, 0.0, 0.0};
      for (int32_t c = 1; c <= nnate; ++c) {
        const double dx = x[3 * a - 3] - xe[c], dy = x[3 * a - 2] - ye[c], dz = x[3 * a - 1] - ze[c];
        const double u = rsqrt_floor(dx * dx + dy * dy + dz * dz + rv[a] + rf[c]);
        const double f = qf[c] * u * u * u;
        E[0] += f * dx, E[1] += f * dy, E[2] += f * dz;
      }
      for (int c = 0; c < 3; ++c) eelec[3 * k - 3 + c] += E[c];
    }

    // Site corrections: excluded partners removed, close pairs damped.
#pragma omp for schedule(static, 8)
    for (int32_t i = 1; i <= nsite; ++i) {
      double X[3] = {0.0, 0.0, 0.0};
      const int32_t nex = top.nmexce.allocated() ? top.nmexce(i) : 0;
      for (int32_t m = 1; m <= nex; ++m) {
        const int32_t c = top.naexce(m, i);
        const double dx = x[3 * i - 3] - xe[c], dy = x[3 * i - 2] - ye[c], dz = x[3 * i - 1] - ze[c];
        const double u = rsqrt_floor(dx * dx + dy * dy + dz * dz + rv[i] + rf[c]);
        const double f = qf[c] * u * u * u;
        X[0] -= f * dx, X[1] -= f * dy, X[2] -= f * dz;
      }
      for (int c = 0; c < 3; ++c) {
        const double Dm = damping[3 * i - 3 + c];
        eelec[3 * i - 3 + c] = (eelec[3 * i - 3 + c] + X[c]) + Dm;
        esc[3 * i - 3 + c] = Dm;
      }
    }
  }
}

}  // namespace quendar
