// Short-range atom-pair terms shared by the group-multipole energies: removal of the
// charge–charge energy of excluded pairs (field charges, soft-core distance), and over
// the pair list the switched correction from field charges to the Coulomb charges and
// the switched dispersion. True energies (kcal/mol); gradients into one column.
#pragma once

#include <cstdint>

#include "groupmultipole/group_scheme.hpp"
#include "state/forcefield_state.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar::gmp {

struct PairListTerms {
  const StructureState& st;
  const Topology& top;
  const ListState& ls;
  const double* qe;
  const double* qt;  // charges of the Coulomb term: qq, or qe with field charges only
  const double* rv;
  const double* ec;
  const int32_t* ty;
  const double* ceps;
  double c_start, c_inv, d_start, d_inv;  // switches of the charge correction and dispersion

  PairListTerms(const EnergyOptions& eopt, const StructureState& s, const PairTables& pt,
                const Topology& t, const ListState& l, double cs, double ci, double ds, double di)
      : st(s), top(t), ls(l), qe(s.qe.base()), qt(eopt.celectric ? s.qe.base() : s.qq.base()),
        rv(s.rvwalc1.base()), ec(s.ecor.base()), ty(s.ntype.base()), ceps(pt.ceps.base()), c_start(cs),
        c_inv(ci), d_start(ds), d_inv(di) {}

  // Excluded partners k > i of atom i lose their charge–charge energy and gradient.
  void excluded(int32_t i, const double* x, double& eq, double* g) const {
    const int32_t nex = top.nmexcv.allocated() ? top.nmexcv(i) : 0;
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int32_t m = 1; m <= nex; ++m) {
      const int32_t k = top.naexcv(m, i);
      if (k <= i) continue;
      const double dx = x[3 * i - 3] - x[3 * k - 3], dy = x[3 * i - 2] - x[3 * k - 2], dz = x[3 * i - 1] - x[3 * k - 1];
      const double s = rsqrt(dx * dx + dy * dy + dz * dz + rv[i] + rv[k]);
      const double e = coulomb * qe[i] * qe[k] * s;
      eq -= e;
      const double f = e * s * s;
      gx += f * dx, gy += f * dy, gz += f * dz;
      g[3 * k - 3] -= f * dx, g[3 * k - 2] -= f * dy, g[3 * k - 1] -= f * dz;
    }
    g[3 * i - 3] += gx, g[3 * i - 2] += gy, g[3 * i - 1] += gz;
  }

  // The long-range pairs of atom i (partner only, coordinates as they are).
  void pairs(int32_t i, const double* x, double& eq, double& ed, double* g) const {
    if (!ls.nlimitv.allocated()) return;
    const int32_t n = ls.nlimitv(3, i);
    if (n <= 0) return;
    const int32_t* e = ls.nbvdw.base() + ls.nlimitv_index(i);
    const double* ci = ceps + 200 * ty[i];
    const RowForm rows(ls);
    double gx = 0.0, gy = 0.0, gz = 0.0;
    for (int32_t m = 0; m < n; ++m) {
      const int32_t j = rows.partner(e, m);
      const double dx = x[3 * i - 3] - x[3 * j - 3], dy = x[3 * i - 2] - x[3 * j - 2], dz = x[3 * i - 1] - x[3 * j - 1];
      const double r2 = dx * dx + dy * dy + dz * dz + rv[i] + rv[j];
      const double s = rsqrt(r2), r = r2 * s, s2 = s * s;
      double dc, dd;
      const double Sc = quintic((r - c_start) * c_inv, dc);
      const double Sd = quintic((r - d_start) * d_inv, dd);
      const double e_c = coulomb * (qt[i] * qt[j] - qe[i] * qe[j]) * s;
      const double e_6 = ec[i] * ec[j] * ci[ty[j]] * s2 * s2 * s2;
      eq += e_c * Sc;
      ed += e_6 * Sd;
      const double f = s * (dc * c_inv * e_c + dd * d_inv * e_6) - s2 * (e_c * Sc + 6.0 * e_6 * Sd);
      gx += f * dx, gy += f * dy, gz += f * dz;
      g[3 * j - 3] -= f * dx, g[3 * j - 2] -= f * dy, g[3 * j - 1] -= f * dz;
    }
    g[3 * i - 3] += gx, g[3 * i - 2] += gy, g[3 * i - 1] += gz;
  }

  // Both of the above for the atom of list position n (1..nato).
  void atom(int32_t n, const double* x, double& eq, double& ed, double* g) const {
    const int32_t i = st.natvdw(n);
    excluded(i, x, eq, g);
    pairs(i, x, eq, ed, g);
  }
};

// By every thread of the region of a group energy pass: its units, the group pairs
// (groups(j, g, E2)), the single atoms' pairs (ions(k, g, E2)) and the list terms of
// every atom. The units' sums: twice the pairs' Coulomb energy, the list terms'
// Coulomb energy and dispersion.
template <class Groups, class Ions>
void energy_units(PassUnits& units, const PairListTerms& plt, const double* x, double* gr, Groups&& groups,
                  Ions&& ions) {
  units.run(gr, [&](int32_t loop, int32_t i, double* g, PassUnits::Sums& s) {
    if (loop == 0)
      groups(i, g, s[0]);
    else if (loop == 1)
      ions(i, g, s[0]);
    else
      plt.atom(i, x, s[1], s[2], g);
  });
}

}  // namespace quendar::gmp
