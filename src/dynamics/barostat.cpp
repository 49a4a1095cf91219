// Isotropic barostat with Nosé-Hoover chains on the particles and on the barostat
// velocity, and the virial of whole units (constraint groups or molecules).
#include "dynamics/barostat.hpp"

#include <cmath>

#include "base/blocks.hpp"
#include "dynamics/velocities.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// Total gradient of particle i (1-based) from the levels of the last energy call; the
// slow level exists only with the short/long split.
struct Gradient {
  // Borrowed pointers into the gradient arrays, valid only while those stay allocated. A null g2
  // counts as zero in the sum.
  const double *g0, *g1, *g2;
  double operator()(int64_t i, int c) const {
    const int64_t k = 3 * (i - 1) + c;
    return g0[k] + g1[k] + (g2 ? g2[k] : 0.0);
  }
};

Gradient gradient_levels(const EnergyOptions& eopt, const StructureState& st) {
  return {st.gr0.data(), st.gr1.data(), eopt.clim1 && st.gr2.allocated() ? st.gr2.data() : nullptr};
}

// For the atoms idx[0..n) of one unit: momentum P, mass M, and the correction
// sum (x_i - R).grad_i that turns the atomic virial into the unit's.
template <class Index>
void unit_sums(int32_t n, Index idx, const double* cmatom, const double* x, const double* pt, const Gradient& g,
               double mass, double (&ptot)[3], double& corr) {
  double r[3] = {0.0, 0.0, 0.0};
  ptot[0] = ptot[1] = ptot[2] = 0.0;
  for (int32_t k = 0; k < n; ++k) {
    const int64_t i = idx(k);
    const double m = cmatom[i - 1];
    for (int c = 0; c < 3; ++c) {
      ptot[c] += pt[3 * (i - 1) + c];
      r[c] += m * x[3 * (i - 1) + c];
    }
  }
  // Turns the mass-weighted sum into the centre of mass R, so mass has to be the non-zero sum of
  // these same atoms' masses. Masses 1 and 3 at 0 and 4 give 12 / 4 = 3.
  for (double& c : r) c /= mass;
  corr = 0.0;
  // A second pass, because R is known only after the first. Coordinates are used as they stand,
  // with no periodic image applied, so a unit split across the box would get a false centre.
  for (int32_t k = 0; k < n; ++k) {
    const int64_t i = idx(k);
    for (int c = 0; c < 3; ++c) corr += (x[3 * (i - 1) + c] - r[c]) * g(i, c);
  }
}

}  // namespace

// Group kinetic energy and virial over constraint groups. It adds to pint but overwrites ecing and
// odnf, so the caller must put the atomic part into pint first. A non-null ptg receives three
// momentum components per group.
void pcons(const EnergyOptions& eopt, const ConstraintState& cs, const StructureState& st, double coef,
           const double* cmatom, const double* x, const double* pt, double& odnf, double& ecing, double& pint,
           double* ptg) {
  const Gradient g = gradient_levels(eopt, st);
  const int32_t nmulti = cs.ngrat(1, -1), ngroups = cs.ngrat(1, 0);
  const double* cmassg = st.cmassg.data();
  const int32_t* mgrat = cs.mgrat.data();
  double sums[2];
  ordered_sums<2>(nmulti, sums, [&](int64_t k, double* acc) {
    const int32_t grp = static_cast<int32_t>(k + 1);
    const int32_t n = cs.ngrat(1, grp), first = cs.ngrat(2, grp);
    double ptot[3], corr = 0.0;
    // Both first and the entries of mgrat count from 1: with first = 4, a = 0 reads mgrat[3], the
    // group's first atom.
    unit_sums(n, [&](int32_t a) { return static_cast<int64_t>(mgrat[first + a - 1]); }, cmatom, x, pt, g,
              cmassg[grp - 1], ptot, corr);
    acc[0] += corr;
    acc[1] += (ptot[0] * ptot[0] + ptot[1] * ptot[1] + ptot[2] * ptot[2]) / (cmassg[grp - 1] * coef);
    if (ptg)
      for (int c = 0; c < 3; ++c) ptg[3 * (grp - 1) + c] = ptot[c];
  });
  double s = sums[1];
  // Groups after the first nmulti hold one atom each. Its centre is the atom itself, so the virial
  // correction vanishes and only the kinetic term is summed.
  s += ordered_sum(ngroups - nmulti, [&](int64_t k) {
    const int32_t grp = nmulti + static_cast<int32_t>(k) + 1;
    const int64_t i = mgrat[cs.ngrat(2, grp) - 1];
    const double* p = pt + 3 * (i - 1);
    if (ptg)
      for (int c = 0; c < 3; ++c) ptg[3 * (grp - 1) + c] = p[c];
    return (p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) / (cmatom[i - 1] * coef);
  });
  pint += sums[0];
  ecing = 0.5 * s;
  odnf = 1.0 + 3.0 / cs.ndfg;
}

void pcm(const EnergyOptions& eopt, const Topology& top, const StructureState& st, double coef, double kt,
         const double* cmatom, const double* x, const double* pt, double& ecing, double& tcing, double& pint) {
  const Gradient g = gradient_levels(eopt, st);
  const int32_t* molec = top.molec.data();
  double sums[2];
  // A molecule's sums read each of its atoms twice (about two atoms' worth of the
  // sums between passes per atom): a box of a few thousand waters is shared by the
  // team, which it would otherwise wait out on one thread each step.
  const int64_t per_thread = atoms_between_passes_per_thread() / 2;
  ordered_value_sums<2>(top.molecule_tot_num, sums, [&](int64_t k, double* v) {
    const int32_t m = static_cast<int32_t>(k + 1);
    // nmolec holds running end positions in molec: ends 0, 3, 6 give molecule 2 lo = 4 and n = 3.
    const int32_t lo = top.nmolec(m - 1) + 1, n = top.nmolec(m) - top.nmolec(m - 1);
    auto idx = [&](int32_t a) { return static_cast<int64_t>(molec[lo + a - 1]); };
    double mass = 0.0;
    for (int32_t a = 0; a < n; ++a) mass += cmatom[idx(a) - 1];
    double ptot[3], corr = 0.0;
    unit_sums(n, idx, cmatom, x, pt, g, mass, ptot, corr);
    v[0] = corr;
    v[1] = (ptot[0] * ptot[0] + ptot[1] * ptot[1] + ptot[2] * ptot[2]) / mass;
  }, per_thread);
  pint += sums[0];
  // If N molecules carry 3N - 3 thermal degrees of freedom, the sum averages (3N - 3) kt; the
  // added 3 kt brings it to the 3N that tcing divides by.
  const double twice = sums[1] / coef + 3.0 * kt;
  ecing = 0.5 * twice;
  tcing = twice / (3.0 * top.molecule_tot_num * constants::boltzmann);
}

double molecular_pressure(const EnergyOptions& eopt, const ConstraintOptions& copt, const ConstraintState& cs,
                          const Topology& top, const StructureState& st, const CheckedSettings& chk, double kt,
                          double virial, const double* x, const double* pt) {
  const double coef = constants::kinetic;
  // Starts from minus the atomic virial; pcons or pcm then adds the correction for whole units.
  double pint = -virial, ecing = 0.0;
  if (copt.cratful) {
    double odnf = 0.0;
    pcons(eopt, cs, st, coef, st.cmatom.data(), x, pt, odnf, ecing, pint, nullptr);
  } else {
    double tcing = 0.0;
    pcm(eopt, top, st, coef, kt, st.cmatom.data(), x, pt, ecing, tcing, pint);
  }
  return (2.0 * ecing + pint) * chk.copres / (3.0 * st.vbox);
}

void nhcp(const EnergyOptions& eopt, const MacroOptions& mopt, const DynamicsOptions& dyopt,
          const ConstraintOptions& copt, const ConstraintState& cs, const StructureState& st, const EnergyState& en,
          const CheckedSettings& chk, ThermostatState& th, DynaStatistics& ds, double coef, const double* x,
          double* pt, double dt) {
  const int32_t m = dyopt.nhoover;
  const double kt = th.ert;
  const double nkt = st.ndfc * kt;
  const double vol = st.vbox, p_target = mopt.p;
  double w = -en.pstres(1, 1);
  double ecin = 0.0, tcin = 0.0;
  tempc(st, st.ndfc, coef, st.cmatom.data(), pt, ecin, tcin);
  // Without constraint groups the barostat is driven by atomic kinetic energy and virial. With
  // them pcons replaces alpha and ek_b and corrects w, while ecin still drives the particle chain.
  double ek_b = ecin, alpha = 1.0 + 3.0 / st.ndfc;
  if (copt.cratful) pcons(eopt, cs, st, coef, st.cmatom.data(), x, pt, alpha, ek_b, w, nullptr);
  double ek2 = 2.0 * ecin, ekb2 = 2.0 * ek_b;

  // Only the first link's forces are computed afresh. Those of higher links are carried in th from
  // the preceding call, so they must be set before the first one.
  th.gt(1) = (ek2 - nkt) / th.qt(1);
  th.gtp(1) = (th.qv * th.vv * th.vv - kt) / th.qtp(1);
  double gv = (alpha * ekb2 + w - 3.0 * p_target * vol) / th.qv;
  ds.press = (ekb2 + w) * chk.copres / (3.0 * vol);

  // One quarter-kick of link j of a chain, damped by the link above it.
  auto damped = [](double& v, double g, double above, double d) {
    // Half the damping acts before the kick and half after it; with above = 0, a is 1 and v simply
    // gains g * d / 4.
    const double a = std::exp(-above * d / 8.0);
    v = a * (a * v + g * d / 4.0);
  };
  double fact = 1.0, v = th.vv;
  // Any nyos other than 5 selects three weights, read from cyosh(1) upwards.
  const int32_t ny = dyopt.nyos == 5 ? 5 : 3;
  for (int32_t ns = 1; ns <= dyopt.mnos; ++ns) {
    for (int32_t k = 1; k <= ny; ++k) {
      const double d = dt * th.cyosh(k);
      // The last link has none above it to damp it. The sweep then runs down the chain, so each
      // link is damped by a neighbour already updated.
      th.vtp(m) += th.gtp(m) * d / 4.0;
      th.vt(m) += th.gt(m) * d / 4.0;
      for (int32_t j = m - 1; j >= 1; --j) {
        damped(th.vtp(j), th.gtp(j), th.vtp(j + 1), d);
        damped(th.vt(j), th.gt(j), th.vt(j + 1), d);
      }
      const double e = std::exp(-th.vtp(1) * d / 8.0);
      v = e * (e * v + gv * d / 4.0);
      // Scaling momenta by s scales both kinetic energies by s * s (0.99 gives 0.9801), so they
      // are updated here without another pass over the atoms. Positions and gradients do not
      // change, hence w stays constant.
      const double s = std::exp(-(alpha * v + th.vt(1)) * d / 2.0);
      fact *= s;
      ek2 *= s * s;
      ekb2 *= s * s;
      th.gt(1) = (ek2 - nkt) / th.qt(1);
      gv = (w + alpha * ekb2 - 3.0 * p_target * vol) / th.qv;
      for (int32_t j = 1; j <= m; ++j) {
        th.xtp(j) += th.vtp(j) * d / 2.0;
        th.xt(j) += th.vt(j) * d / 2.0;
      }
      // The factor e is still valid because vtp(1) has not changed since it was computed. Two
      // quarter-kicks advance the velocity by d / 2, matching the scaling and the chain positions.
      v = e * (e * v + gv * d / 4.0);
      th.gtp(1) = (th.qv * v * v - kt) / th.qtp(1);
      // Mirrors the first sweep in ascending order: each force on link j + 1 needs the velocity of
      // link j just updated, and is used by the next pass or by the final kick.
      for (int32_t j = 1; j <= m - 1; ++j) {
        damped(th.vtp(j), th.gtp(j), th.vtp(j + 1), d);
        th.gtp(j + 1) = (th.qtp(j) * th.vtp(j) * th.vtp(j) - kt) / th.qtp(j + 1);
        damped(th.vt(j), th.gt(j), th.vt(j + 1), d);
        th.gt(j + 1) = (th.qt(j) * th.vt(j) * th.vt(j) - kt) / th.qt(j + 1);
      }
      th.vtp(m) += th.gtp(m) * d / 4.0;
      th.vt(m) += th.gt(m) * d / 4.0;
    }
  }
  th.vv = v;
  const int64_t nvar = 3 * static_cast<int64_t>(st.natc);
  // The atoms are scaled once by the product of all substep factors, which equals scaling them at
  // every substep.
  const int32_t nt = team_for(nvar, between_passes_per_thread());
#pragma omp parallel for schedule(static) num_threads(nt)
  for (int64_t c = 0; c < nvar; ++c) pt[c] *= fact;
}

}  // namespace quendar
