// Coulomb energy of the field charges by group multipoles with induced dipoles: the
// energy of the charges only, the gradient of the charge–charge, charge–dipole and
// dipole–dipole interactions with the dipoles held, the switched charge correction and
// dispersion over the pair list. Dipoles e·Å; gradient kcal/(mol·Å) per thread column.
#include <omp.h>

#include <vector>

#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "groupmultipole/group_scheme.hpp"
#include "groupmultipole/pair_list_terms.hpp"

namespace quendar {

namespace {

using gmp::coulomb;

// Pair of charges and dipoles (d = x_a - x_b, soft-core squared distance r2): returns
// the charge–charge energy and sets g to the gradient on a of
// C [qa qb s + (qa μb - qb μa)·d s³ + μa·μb s³ - 3 (μa·d)(μb·d) s⁵].
inline double pair(double qa, const double* ma, double qb, const double* mb, const double d[3], double r2,
                   double g[3]) {
  const double s = gmp::rsqrt(r2), s2 = s * s, s3 = s * s2, s5 = s3 * s2;
  const double ad = ma[0] * d[0] + ma[1] * d[1] + ma[2] * d[2];
  const double bd = mb[0] * d[0] + mb[1] * d[1] + mb[2] * d[2];
  const double ab = ma[0] * mb[0] + ma[1] * mb[1] + ma[2] * mb[2];
  const double e = coulomb * qa * qb * s;
  const double c3 = 3.0 * coulomb * s5;
  for (int c = 0; c < 3; ++c)
    g[c] = c3 * (d[c] * (5.0 * s2 * ad * bd - ab) - ma[c] * bd - mb[c] * ad) - e * s2 * d[c] +
           coulomb * qb * s3 * (3.0 * s2 * ad * d[c] - ma[c]) - coulomb * qa * s3 * (3.0 * s2 * bd * d[c] - mb[c]);
  return e;
}

}  // namespace

void eneri_fmm_new(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st, const Topology& top,
                   const CheckedSettings& chk, const ListState& ls, const double* x, const double* pm1, double& eqc,
                   double& epc, double* gr) {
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
  const int64_t lopt = ps.lopt;
  const int32_t nt = ps.nt;
  const int32_t G = mem.G;
  static constexpr double zero[3] = {0.0, 0.0, 0.0};
  // Dipole of an atom; an atom that is not a polarizable site has none.
  auto dip = [&](int32_t a) -> const double* { return inv[a] > 0 ? pm1 + 3 * inv[a] - 3 : zero; };
  gmp::Expansions ex(G);
  std::vector<double> ux(static_cast<size_t>(G) + 1, 0.0), uy(ux), uz(ux);
  // Charge correction switched from rmin3 to the group cut-off, dispersion over the
  // last half ångström before it.
  const gmp::PairListTerms plt(eopt, st, pt, top, ls, chk.rmin3, 1.0 / (eopt.rlimg2 - chk.rmin3),
                               eopt.rlimg2 - 0.5, 2.0);
  std::vector<gmp::NearAtoms> near = ps.near_lists();
  // Sums of each unit: twice the Coulomb energy of the pairs, the pair-list terms'
  // Coulomb and dispersion.
  gmp::PassUnits units({G, nion - 1, st.nato}, nt, lopt);

#pragma omp parallel num_threads(nt)
  {
    gmp::NearAtoms& nl = near[static_cast<size_t>(omp_get_thread_num())];

#pragma omp for schedule(static, 8)
    for (int32_t j = 1; j <= G; ++j) {
      ex.charges(mem, j, mem.last[j], x);
      double sx = 0.0, sy = 0.0, sz = 0.0;
      for (int32_t l = 0; l <= mem.last[j]; ++l) {
        const double* p = dip(mem.at(j, l));
        const double w = mem.wt(j, l);
        sx += w * p[0], sy += w * p[1], sz += w * p[2];
      }
      ux[j] = sx, uy[j] = sy, uz[j] = sz;
    }

    // Group j's members with the near groups' members atom by atom and with the far
    // groups through their expansions, and with the single atoms.
    auto group_pairs = [&](int32_t j, double* g, double& E2) {
      if (!ex.used[j]) return;
      const double Qj = gm.qq_group(j);
      gmp::FarSums far;
      nl.groups.clear();
      for (int32_t l = 1; l <= G; ++l) {
        if (!ex.used[l] || l == j) continue;
        const gmp::CentrePair c = gmp::centre_pair(ex, j, l);
        if (c.r <= rmax) {
          if (l > j) nl.groups.push_back(l);
          continue;
        }
        const double Ql = gm.qq_group(l);
        double dphi[3];
        const double phi = gmp::far_potential(ex, l, Ql, c, dphi);
        E2 += coulomb * (Qj * phi + ex.px[j] * dphi[0] + ex.py[j] * dphi[1] + ex.pz[j] * dphi[2]);
        // Field sums carry the induced dipole of l as a point dipole at its centre.
        const double P[3] = {ux[l], uy[l], uz[l]};
        const double s3 = c.s * c.s2, s5 = s3 * c.s2;
        const double pd = P[0] * c.dx + P[1] * c.dy + P[2] * c.dz;
        const double d[3] = {c.dx, c.dy, c.dz};
        for (int a = 0; a < 3; ++a) far.F[a] += dphi[a] + P[a] * s3 - 3.0 * pd * d[a] * s5;
        far.charge(Ql, c);
        const double Pt[3] = {ex.px[l] + ux[l], ex.py[l] + uy[l], ex.pz[l] + uz[l]};
        far.dipole(Pt, c);
      }
      nl.clear();
      for (int32_t l : nl.groups)
        for (int32_t m = 0; m <= mem.last[l]; ++m) {
          const int32_t a = mem.at(l, m);
          const double* p = dip(a);
          const double w = mem.wt(l, m);
          nl.atom.push_back(a);
          nl.x.push_back(x[3 * a - 3]), nl.y.push_back(x[3 * a - 2]), nl.z.push_back(x[3 * a - 1]);
          nl.q.push_back(mem.qw(l, m));
          nl.rv.push_back(rv[a]);
          nl.mu.push_back(w * p[0]), nl.mu.push_back(w * p[1]), nl.mu.push_back(w * p[2]);
        }
      const size_t nn = nl.atom.size();
      nl.out.assign(3 * nn, 0.0);
      for (int32_t m = 0; m <= mem.last[j]; ++m) {
        const int32_t i = mem.at(j, m);
        const double qi = mem.qw(j, m), wi = mem.wt(j, m);
        const double* pi = dip(i);
        const double mi[3] = {wi * pi[0], wi * pi[1], wi * pi[2]};
        const double xi = x[3 * i - 3], yi = x[3 * i - 2], zi = x[3 * i - 1];
        double gi[3] = {0.0, 0.0, 0.0}, gp[3];
        // Later members of the same group.
        for (int32_t m2 = m + 1; m2 <= mem.last[j]; ++m2) {
          const int32_t b = mem.at(j, m2);
          const double wb = mem.wt(j, m2);
          const double* pb = dip(b);
          const double mb[3] = {wb * pb[0], wb * pb[1], wb * pb[2]};
          const double d[3] = {xi - x[3 * b - 3], yi - x[3 * b - 2], zi - x[3 * b - 1]};
          E2 += 2.0 * pair(qi, mi, mem.qw(j, m2), mb, d, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[b], gp);
          for (int c = 0; c < 3; ++c) gi[c] += gp[c], g[3 * b - 3 + c] -= gp[c];
        }
        // Members of the near groups of higher number.
        for (size_t n = 0; n < nn; ++n) {
          if (nl.atom[n] == i) continue;
          const double d[3] = {xi - nl.x[n], yi - nl.y[n], zi - nl.z[n]};
          E2 += 2.0 * pair(qi, mi, nl.q[n], &nl.mu[3 * n], d, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + nl.rv[n], gp);
          for (int c = 0; c < 3; ++c) gi[c] += gp[c], nl.out[3 * n + c] = -gp[c];
        }
        for (size_t n = 0; n < nn; ++n)
          if (nl.atom[n] != i)
            for (int c = 0; c < 3; ++c) g[3 * nl.atom[n] - 3 + c] += nl.out[3 * n + c];
        // Single atoms, unweighted.
        for (int32_t k = 1; k <= nion; ++k) {
          const int32_t b = ion[k];
          if (b == i) continue;
          const double d[3] = {xi - x[3 * b - 3], yi - x[3 * b - 2], zi - x[3 * b - 1]};
          E2 += 2.0 * pair(qi, mi, qe[b], dip(b), d, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[i] + rv[b], gp);
          for (int c = 0; c < 3; ++c) gi[c] += gp[c], g[3 * b - 3 + c] -= gp[c];
        }
        // Far groups: charge by the Taylor step, dipole by the second derivatives.
        const double off[3] = {xi - ex.cx[j], yi - ex.cy[j], zi - ex.cz[j]};
        double t[3];
        far.taylor(off, t);
        for (int c = 0; c < 3; ++c) {
          const double hm = far.H[3 * c] * mi[0] + far.H[3 * c + 1] * mi[1] + far.H[3 * c + 2] * mi[2];
          g[3 * i - 3 + c] += gi[c] + coulomb * (qi * t[c] + hm);
        }
      }
    };

    // Single atom k with the later ones.
    auto ion_pairs = [&](int32_t k, double* g, double& E2) {
      const int32_t a = ion[k];
      double ga[3] = {0.0, 0.0, 0.0}, gp[3];
      for (int32_t k2 = k + 1; k2 <= nion; ++k2) {
        const int32_t b = ion[k2];
        const double d[3] = {x[3 * a - 3] - x[3 * b - 3], x[3 * a - 2] - x[3 * b - 2], x[3 * a - 1] - x[3 * b - 1]};
        E2 += 2.0 * pair(qe[a], dip(a), qe[b], dip(b), d, d[0] * d[0] + d[1] * d[1] + d[2] * d[2] + rv[a] + rv[b], gp);
        for (int c = 0; c < 3; ++c) ga[c] += gp[c], g[3 * b - 3 + c] -= gp[c];
      }
      for (int c = 0; c < 3; ++c) g[3 * a - 3 + c] += ga[c];
    };

    gmp::energy_units(units, plt, x, gr, group_pairs, ion_pairs);
  }
  eqc = 0.5 * units.sum(0) + units.sum(1);
  epc = units.sum(2);
}

}  // namespace quendar
