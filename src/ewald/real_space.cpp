// Real-space Ewald sums and the excluded-pair correction.
#include "ewald/real_space.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <omp.h>

#include "base/work_units.hpp"
#include "base/parallel.hpp"
#include "base/rsqrt.hpp"
#include "base/switching.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/repulsion.hpp"
#include "nonbonded/pair_math.hpp"
#include "state/constants.hpp"

namespace quendar {

void eneperc(const EnergyOptions& eopt, const PairTables& pt, const StructureState& st,
             const ListState& ls, EwaldState& ew, NonbondedState& nb, const double* x, double& eqc,
             double& ephob, double& virt, double* gr, const RepulsionTerm* rep, GatedPhases* beside) {
  const ScreenedSum sum{ew.aper, ew.aper2, ew.gper1, eopt.rlimg2 - pt.rclh, 1.0 / pt.rclh};
  if (rep) {
    erep_screened(*rep, sum, pt, st, ls, nb, x, eqc, ephob, virt, gr, beside);
  } else {
    if (beside) join_on_team(*beside, team());
    screened_coulomb_rows(sum, pt, st, ls, nb, x, eqc, ephob, virt, gr);
  }
  eqc -= background_energy(st, ew);
}

double background_energy(const StructureState& st, EwaldState& ew) {
  // Neutralizing background of a charged box: -C pi qtot²/(2 alpha² V).
  const double eb = 0.5 * constants::coulomb * constants::pi * st.qtot * st.qtot / (ew.aper2 * st.vbox);
  ew.virt_ewald_q = 3.0 * eb;
  return eb;
}

double eneadj(const StructureState& st, const Topology& top, const EwaldState& ew,
              const double* x, const double* pm, double& virt, double* gr) {
  const int32_t npair = top.madj / 2;
  if (npair <= 0) return 0.0;
  // A structure without induced dipoles passes none (pm null): the pairs then take
  // the zero dipole below, the charge terms alone.
  const int32_t* adj = top.nadj.base();
  const double* qq = st.qq.base();
  const double* qe = st.qe.allocated() ? st.qe.base() : qq;
  const double alpha = ew.aper, alpha2 = ew.aper2;
  const int32_t nt = team();
  const int64_t lopt = st.length_optimal;
  // Units of pairs cut for the work alone: their energy, virial and gradient added in
  // unit order, the same bits on any team, one thread included (it runs the units in
  // unit order).
  const int32_t nb = unit_count(npair, nt, units_per_thread);
  UnitColumns& units = pass_columns();
  units.shape(nb, lopt, nt);
  std::vector<double> sums(2 * static_cast<size_t>(nb), 0.0);
  const double c = constants::coulomb;
  const bool any_pol = st.npera.allocated();
  auto site = [&](int32_t a) { return any_pol && st.npera(a); };
#pragma omp parallel num_threads(nt)
  {
#pragma omp for schedule(static) nowait
    for (int32_t blk = 0; blk < nb; ++blk) {
    const Run bl = even_run(npair, nb, blk);
    double* g = units.open(blk, 0, lopt, gr);
    int64_t lo = lopt, hi = 0;  // the rows the unit writes
    double se = 0.0, sv = 0.0;
    for (int32_t p = bl.i0; p <= bl.i1; ++p) {
      const int32_t i = adj[2 * p - 1], j = adj[2 * p];
      lo = std::min<int64_t>(lo, 3 * static_cast<int64_t>(std::min(i, j)) - 3);
      hi = std::max<int64_t>(hi, 3 * static_cast<int64_t>(std::max(i, j)));
      const double d[3] = {x[3 * i - 3] - x[3 * j - 3], x[3 * i - 2] - x[3 * j - 2],
                           x[3 * i - 1] - x[3 * j - 1]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double y = 1.0 / r, y2 = y * y;
      const double ex = std::exp(-alpha2 * r * r), f = std::erf(alpha * r);
      const double c1 = (ew.gper1 * ex - f * y) * y2;
      const double c2 = (ew.gper2 * ex + 3.0 * c1) * y2;
      const double c3 = (ew.gper3 * ex + 5.0 * c2) * y2;
      // Without polarization (pm null) the pairs carry charges only; an atom that is
      // no polarizable site has no dipole (its place in pm may hold the dipole of a
      // pseudo-particle site: the sites follow the polarizable atoms).
      static constexpr double no_dipole[3] = {0.0, 0.0, 0.0};
      const double* pi_ = pm != nullptr && site(i) ? pm + 3 * i - 3 : no_dipole;
      const double* pj = pm != nullptr && site(j) ? pm + 3 * j - 3 : no_dipole;
      const double ai = pi_[0] * d[0] + pi_[1] * d[1] + pi_[2] * d[2];
      const double aj = pj[0] * d[0] + pj[1] * d[1] + pj[2] * d[2];
      const double q = qq[i] * qq[j];
      const double dd = pi_[0] * pj[0] + pi_[1] * pj[1] + pi_[2] * pj[2] + qe[i] * aj - qe[j] * ai;
      se += c1 * dd - f * y * q - c2 * ai * aj;
      // Gradient of the pair energy above: dC1/dd = -C2 d, dC2/dd = -C3 d.
      const double gg = c3 * ai * aj - q * c1 - dd * c2;
      double fv[3];
      for (int32_t a = 0; a < 3; ++a)
        fv[a] = c * (gg * d[a] + c1 * (qe[i] * pj[a] - qe[j] * pi_[a]) - c2 * (ai * pj[a] + aj * pi_[a]));
      for (int32_t a = 0; a < 3; ++a) {
        g[3 * i - 3 + a] += fv[a];
        g[3 * j - 3 + a] -= fv[a];
      }
      sv += d[0] * fv[0] + d[1] * fv[1] + d[2] * fv[2];
    }
    sums[2 * static_cast<size_t>(blk)] = se;
    sums[2 * static_cast<size_t>(blk) + 1] = sv;
    units.close(blk, lo, std::max(lo, hi));
    }
    // Each thread adds its fixed block of rows unit by unit as the units close, with
    // no barrier first: the additions of add_into, in unit order.
    units.add_closed_into(gr, lopt);
  }
  double e = 0.0;
  for (int32_t t = 0; t < nb; ++t) {
    e += sums[2 * static_cast<size_t>(t)];
    virt += sums[2 * static_cast<size_t>(t) + 1];
  }
  return c * e;
}

}  // namespace quendar
