// The level dispatchers: the terms of the fast level, the full range by the
// structure's long-range method and the short-range level 1, with the restraint split
// at 10 kcal/mol per unit.
#include "energy/dispatchers.hpp"

#include <cmath>
#include <iostream>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/plan.hpp"
#include "io/format.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/hbond_carbonyl.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/hbond_strong.hpp"
#include "nonbonded/repulsion.hpp"
#include "restraints/positional_restraints.hpp"
#include "restraints/cv_restraints.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// The largest of n values, NaN entries ignored; NaN when every entry is NaN.
template <class Get>
double largest(int n, Get get) {
  // Starting from NaN rather than zero lets the first real number seed the maximum even if it is
  // negative: NaN, -3, -7 gives -3.
  double m = std::nan("");
  for (int i = 1; i <= n; ++i) {
    const double v = get(i);
    if (std::isnan(v)) continue;
    if (std::isnan(m) || v > m) m = v;
  }
  return m;
}

}  // namespace

// Scans all 1000 columns whatever number of restraints is in use, so a single large entry decides
// the level for the whole group.
double largest_ocmeg(const RestraintTables& rt) {
  return largest(1000, [&](int i) { return rt.ocmeg(2, i); });
}

double largest_ckfix(const ConstraintOptions& copt) {
  return largest(10, [&](int i) { return copt.ckfix(i); });
}

void enefast(const Themes& t, const EnergyRequest& rq, const double* x, double* gloc) {
  ScopedTimer tm(Timer::enefast);
  EnergyState& en = t.en;
  enerkb(t.repopt, t.st, t.top, t.ff, en, x, en.ebond, en.eang, en.etimp, gloc);
  eintw(t.eopt, t.st, t.ff, t.grp, en, x, en.ewint, gloc);
  // Restraints stiffer than 10 kcal/mol per unit go with the fast terms.
  if (t.copt.cftor && largest_ocmeg(t.rt) > 10.0)
    ephi(t.copt, t.rt, t.rr, t.run, t.st, t.top, t.dyopt, t.dom, x, en.efix, gloc, en.pstres(1, 1));
  if (t.copt.cfix && largest_ckfix(t.copt) > 10.0)
    enefix(t.copt, t.rr, rq.dynamics_step, t.st, t.top, t.eopt, t.sopt, x, en.efix, gloc, en.pstres(1, 1));
}

void enefull(const Themes& t, const double* x, const double* pm1, double& elh, double& edr, double& eqr, double& epr,
             double* gr, bool repulsion) {
  // Runs before the enefull_time timer starts, so the hydrogen bonds' full pass is not counted in
  // it.
  if (!t.eopt.cffm_classic) enerlh1(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, x, elh, gr);
  ScopedTimer tm(Timer::enefull_time);
  // The method is checked before long_range_field looks it up below, and its number is printed
  // first so that the message shows the bad value.
  if (!known(t.chk.modlong)) {
    io::put(message_unit(), "(1x,a,a,a,i0,a,a,1x,i0)", "[", "enefull", ":", __LINE__, "] ", "modlong =",
            method_number(t.chk.modlong));
    quendar_assert(false, "Invalid modlong value.", __FILE__, __LINE__);
  }
  ChargeEnergyView v{t.eopt, t.dopt, t.run, t.ff, t.st, t.top, t.ls, t.dom, t.ff, t.en, t.fs, t.nb};
  EnergyState& en = t.en;
  double vrep = 0.0;
  // The view receives only a pointer to rep, so rep and vrep have to outlive the charge_energy
  // call. vrep collects the repulsion's virial and stays zero when no repulsion is requested,
  // which makes the final addition to pstres harmless.
  const RepulsionTerm rep{t.eopt, t.copt, t.run, t.chk, t.dom, en, en.erep, en.ecou1, vrep, t.st.gr1};
  if (repulsion) {
    quendar_assert(t.chk.modlong == LongRange::ewald, "Only the Ewald sum carries the repulsion.", __FILE__,
                   __LINE__);
    v.rep = &rep;
  }
  long_range_field(t.chk.modlong).charge_energy(v, x, pm1, edr, eqr, epr, gr);
  en.pstres(1, 1) += vrep;
}

void eneshort(const Themes& t, const EnergyRequest& rq, const double* x, double* gloc, Array<double>& gr1, bool vdwc,
              bool repulsion, double* minus2) {
  const EnergyOptions& eopt = t.eopt;
  const AccelOptions& amdopt = t.amdopt;
  const ConstraintOptions& copt = t.copt;
  const RunState& run = t.run;
  const ForceFieldState& ff = t.ff;
  const StructureState& st = t.st;
  const GlobalVars& dom = t.dom;
  EnergyState& en = t.en;
  ScopedTimer tm(Timer::eneshort);
  double viriel = 0.0;
  if (!eopt.cffm_classic) {
    // vdwc takes precedence: its fused pass already includes the repulsion, so the repulsion flag
    // matters only when vdwc is false.
    if (vdwc) {
      ScopedTimer t1(Timer::erepd);
      // The accelerated dynamics boost below reads the level-1 energy.
      const bool energy = rq.energies || amdopt.camd_pot;
      // These go to locals because the same amounts may be booked twice: with minus2, an eqc of -5
      // lowers eq1 by 5 and raises eq2 by 5, leaving their sum unchanged.
      double vcd = 0.0, eqc = 0.0, ephob = 0.0;
      erep_vdwc(eopt, copt, run, ff, st, t.top, t.chk, t.ls, dom, en, t.nb, x, energy, en.erep, en.ecou1, viriel,
                eqc, ephob, vcd, gloc, gr1, minus2);
      en.eq1 += eqc;
      en.ephob1 += ephob;
      if (minus2) {
        en.eq2 -= eqc;
        en.ephob2 -= ephob;
      } else {
        viriel += vcd;
      }
    } else if (repulsion) {
      ScopedTimer t1(Timer::erepd);
      erepd(eopt, copt, run, ff, st, t.chk, t.ls, dom, en, t.nb, x, en.erep, en.ecou1, viriel, gloc, gr1);
    }
    {
      ScopedTimer t2(Timer::enertc);
      enertc(t.aopt, run, ff, st, t.grp, t.ls, en, x, en.etcm, viriel, gloc);
    }
    {
      ScopedTimer t4(Timer::lh2);
      enerlh2(eopt, t.aopt, run, ff, st, t.grp, t.ls, en, t.mb, x, en.elh, viriel, gloc);
    }
    {
      ScopedTimer t5(Timer::enerslh);
      enerslh(t.aopt, run, ff, st, t.grp, t.ls, en, t.mb, x, en.eslh, viriel, gloc);
    }
  }
  en.pstres(1, 1) += viriel;
  en.e_nb = en.erep + en.elh + en.ereplh + en.eslh + en.etcm + en.ecou1 + en.ephob1;
  if (!st.cbox)
    en.e_nb += en.eq1 + en.epol1;
  else
    en.e_nb += en.edir + en.ereac + en.eself;
  // With camd_pot_ns set, esol1 stays out of e_nb and so also out of the threshold test and the
  // boost.
  if (!amdopt.camd_pot_ns) en.e_nb += en.esol1;
  if (amdopt.camd_pot && en.e_nb < amdopt.ecut_amd_pot) {
    // Accelerated dynamics: raise the level-1 non-bonded energy below the threshold
    // and scale everything level 1 holds so far by the derivative of the boost.
    const double d = amdopt.ecut_amd_pot - en.e_nb;
    // d is positive here. With a threshold of -100, e_nb = -150 and alpha = 50, d = 50 and f =
    // 0.5, so the boost is 25 and e_nb becomes -125.
    const double f = d / (amdopt.alpha_amd_pot + d);
    en.vamd_pot = d * f;
    en.e_nb += en.vamd_pot;
    // Equals (1 - f)^2, the derivative of the boosted energy with respect to the unboosted one; f
    // = 0.5 gives 0.25.
    const double g = (f - 2.0) * f + 1.0;
    const int32_t nt = team();
    const int64_t lopt = st.length_optimal;
    const int32_t np = dom.dom_ntot_part;
    const int32_t* nv = st.natvdw.base();
#pragma omp parallel num_threads(nt)
    {
      double* col = gloc + omp_get_thread_num() * lopt;
      // There is no work sharing on purpose: each thread walks the whole atom list over its own
      // column, because an atom's gradient is the sum of its parts in all columns. An atom listed
      // twice would be scaled twice.
      for (int32_t i = 1; i <= np; ++i) {
        double* q = col + 3 * (nv[i] - 1);
        q[0] *= g;
        q[1] *= g;
        q[2] *= g;
      }
    }
  }
  const double kt = largest_ocmeg(t.rt), kf = largest_ckfix(copt);
  // Complements the > 10 test in enefast, so a group whose largest constant is exactly 10 is
  // evaluated here and not there. If that constant is NaN, both comparisons fail and neither level
  // evaluates the group. Restraints come after the boost so that its factor does not scale their
  // gradient.
  if (copt.cftor && kt <= 10.0)
    ephi(copt, t.rt, t.rr, run, st, t.top, t.dyopt, dom, x, en.efix, gloc, en.pstres(1, 1));
  if (copt.cfix && kf <= 10.0)
    enefix(t.copt, t.rr, rq.dynamics_step, st, t.top, eopt, t.sopt, x, en.efix, gloc, en.pstres(1, 1));
  // This restraint has no stiffness test and belongs to level 1 whenever it is switched on.
  if (copt.caxe_fix) axe_fix(t.rr, st, dom, x, en.efix, gloc, en.pstres(1, 1));
  ScopedTimer t31(Timer::enervt);
  // Torsions also follow the non-bonded scaling, since enervt applies a separate boost based on
  // the torsional energy alone.
  enervt(t.amdopt, t.aopt, t.top, st, ff, en, x, en.etor, gloc);
}

}  // namespace quendar
