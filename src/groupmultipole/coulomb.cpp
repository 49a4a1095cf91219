// Coulomb energy of the field charges by group multipoles, without polarization, with
// the switched short-range correction to the Coulomb charges and the dispersion over
// the pair list. Energies kcal/mol, gradient kcal/(mol·Å) into per-thread columns.
#include <omp.h>

#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "groupmultipole/group_scheme.hpp"
#include "groupmultipole/pair_list_terms.hpp"

namespace quendar {

using gmp::coulomb;

void coulomb_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const Topology& top,
                     const ListState& ls, const double* x, double& eqc, double& epr, double* gr) {
  ScopedTimer timer(Timer::fmm_es_time);
  const gmp::Pass ps(eopt, st);
  const GroupMultipoleArrays& gm = ps.gm;
  const gmp::Members& mem = ps.mem;
  const double rmax = ps.rmax;
  const double* qe = ps.qe;
  const double* rv = ps.rv;
  const int32_t nion = ps.nion;
  const int32_t* ion = ps.ion;
  const int64_t lopt = ps.lopt;
  const int32_t nt = ps.nt;
  // Every taken group is a source of charge, the polarizable range included (its
  // charged range is all its members), so that no charge of the structure is lost.
  const int32_t G = mem.G;
  gmp::Expansions ex(G);
  const double rlim = eopt.rlimg2 - 0.5;
  const gmp::PairListTerms plt(eopt, st, pt, top, ls, rlim, eopt.dlims, rlim, eopt.dlims);
  std::vector<gmp::NearAtoms> near = ps.near_lists();
  // Sums of each unit: twice the Coulomb energy of the pairs, the pair-list terms'
  // Coulomb and dispersion.
  gmp::PassUnits units({G, nion - 1, st.nato}, nt, lopt);

#pragma omp parallel num_threads(nt)
  {
    gmp::NearAtoms& nl = near[static_cast<size_t>(omp_get_thread_num())];

#pragma omp for schedule(static, 8)
    for (int32_t j = 1; j <= G; ++j) ex.charges(mem, j, mem.last_charged[j], x);

    // Group j's members with the near groups' members atom by atom and with the far
    // groups through their expansions, and with the single atoms.
    auto group_pairs = [&](int32_t j, double* g, double& E2) {
      if (!ex.used[j]) return;
      const double Qj = gm.qq_group(j);
      gmp::FarSums far;
      nl.groups.clear();
      for (int32_t l = 1; l <= G; ++l) {
        if (!ex.used[l]) continue;
        const gmp::CentrePair c = gmp::centre_pair(ex, j, l);
        if (l == j || c.r <= rmax) {
          nl.groups.push_back(l);
          continue;
        }
        const double Ql = gm.qq_group(l);
        double dphi[3];
        const double phi = gmp::far_potential(ex, l, Ql, c, dphi);
        E2 += coulomb * (Qj * phi + ex.px[j] * dphi[0] + ex.py[j] * dphi[1] + ex.pz[j] * dphi[2]);
        for (int a = 0; a < 3; ++a) far.F[a] += dphi[a];
        far.charge(Ql, c);
      }
      nl.clear();
      for (int32_t l : nl.groups)
        for (int32_t m = 0; m <= mem.last_charged[l]; ++m) {
          const int32_t a = mem.at(l, m);
          nl.atom.push_back(a);
          nl.x.push_back(x[3 * a - 3]), nl.y.push_back(x[3 * a - 2]), nl.z.push_back(x[3 * a - 1]);
          nl.q.push_back(mem.qw(l, m));
          nl.rv.push_back(rv[a]);
        }
      const size_t nn = nl.atom.size();
      for (int32_t m = 0; m <= mem.last_charged[j]; ++m) {
        const int32_t i = mem.at(j, m);
        const double qi = mem.qw(j, m), xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
        double gx = 0.0, gy = 0.0, gz = 0.0;
        for (size_t n = 0; n < nn; ++n) {
          if (nl.atom[n] == i) continue;
          const double dx = xi - nl.x[n], dy = yi - nl.y[n], dz = zi - nl.z[n];
          const double s = gmp::rsqrt(dx * dx + dy * dy + dz * dz + rv[i] + nl.rv[n]);
          const double e = coulomb * qi * nl.q[n] * s;
          E2 += e;
          const double f = -e * s * s;
          gx += f * dx, gy += f * dy, gz += f * dz;
        }
        for (int32_t k = 1; k <= nion; ++k) {
          const int32_t b = ion[k];
          if (b == i) continue;
          const double dx = xi - x[3 * b - 3], dy = yi - x[3 * b - 2], dz = zi - x[3 * b - 1];
          const double s = gmp::rsqrt(dx * dx + dy * dy + dz * dz + rv[i] + rv[b]);
          const double e = coulomb * qi * qe[b] * s;
          E2 += 2.0 * e;
          const double f = -e * s * s;
          gx += f * dx, gy += f * dy, gz += f * dz;
          g[3 * b - 3] -= f * dx, g[3 * b - 2] -= f * dy, g[3 * b - 1] -= f * dz;
        }
        const double off[3] = {xi - ex.cx[j], yi - ex.cy[j], zi - ex.cz[j]};
        double t[3];
        far.taylor(off, t);
        g[3 * i - 3] += gx + qi * coulomb * t[0];
        g[3 * i - 2] += gy + qi * coulomb * t[1];
        g[3 * i - 1] += gz + qi * coulomb * t[2];
      }
    };

    // Single atom k with the later ones, plain distance.
    auto ion_pairs = [&](int32_t k, double* g, double& E2) {
      const int32_t a = ion[k];
      double gx = 0.0, gy = 0.0, gz = 0.0;
      for (int32_t k2 = k + 1; k2 <= nion; ++k2) {
        const int32_t b = ion[k2];
        const double dx = x[3 * a - 3] - x[3 * b - 3], dy = x[3 * a - 2] - x[3 * b - 2],
                     dz = x[3 * a - 1] - x[3 * b - 1];
        const double s = gmp::rsqrt(dx * dx + dy * dy + dz * dz);
        const double e = coulomb * qe[a] * qe[b] * s;
        E2 += 2.0 * e;
        const double f = -e * s * s;
        gx += f * dx, gy += f * dy, gz += f * dz;
        g[3 * b - 3] -= f * dx, g[3 * b - 2] -= f * dy, g[3 * b - 1] -= f * dz;
      }
      g[3 * a - 3] += gx, g[3 * a - 2] += gy, g[3 * a - 1] += gz;
    };

    gmp::energy_units(units, plt, x, gr, group_pairs, ion_pairs);
  }
  eqc = 0.5 * units.sum(0) + units.sum(1);
  epr = units.sum(2);
}

}  // namespace quendar
