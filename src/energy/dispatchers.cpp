// The level dispatchers: which terms run on the fast level, on the full range and on
// the short-range level 1, with the restraint split at 10 kcal/mol per unit.
#include "energy/dispatchers.hpp"

#include <cmath>
#include <iostream>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "fmm/long_range.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "io/format.hpp"
#include "nonbonded/all_pairs.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/dispersion_tree.hpp"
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
  double m = std::nan("");
  for (int i = 1; i <= n; ++i) {
    const double v = get(i);
    if (std::isnan(v)) continue;
    if (std::isnan(m) || v > m) m = v;
  }
  return m;
}

}  // namespace

double largest_ocmeg(const RestraintTables& rt) {
  return largest(1000, [&](int i) { return rt.ocmeg(2, i); });
}

double largest_ckfix(const ConstraintOptions& copt) {
  return largest(10, [&](int i) { return copt.ckfix(i); });
}

void enefast(Partage& p, const double* x, double* gloc) {
  ScopedTimer tm(Timer::enefast);
  enerkb(p, p, p, p, p, x, p.ebond, p.eang, p.etimp, gloc);
  eintw(p, p, p, p, p, x, p.ewint, gloc);
  // Restraints stiffer than 10 kcal/mol per unit go with the fast terms.
  if (p.cftor && largest_ocmeg(p) > 10.0) ephi(p, p, p, p, p, p, p, p, p, x, p.efix, gloc, p.pstres(1, 1));
  if (p.cfix && largest_ckfix(p) > 10.0) enefix(p, p, p, p, p, p, p, p, p, x, p.efix, gloc, p.pstres(1, 1));
}

void enefull(Partage& p, const double* x, const double* pm1, const double* pm2, double& elh,
             double& edr, double& eqr, double& epr, double* gr) {
  if (!p.cffm_classic) enerlh1(p, p, p, p, p, p, p, x, elh, gr);
  ScopedTimer tm(Timer::enefull_time);
  switch (p.modlong) {
    case LongRange::all_pairs:
      enevdwc2(p, p, p, p, p, p, x, eqr, epr, gr);
      if (p.celectric) enedis_fmm(p, p, p, p, p, p, x, epr, gr);
      break;
    case LongRange::tree:
      fmm_charges_add(p, eqr, p.pstres(1, 1), gr);
      enedis_fmm(p, p, p, p, p, p, x, epr, gr);
      break;
    case LongRange::ewald: {
      if (p.cffm_classic)
        eneperc3(p, p, p, p, p, p, p, x, edr, epr, p.pstres(1, 1), p.vlrc_vdw, gr);
      else
        eneperc(p, p, p, p, p, x, edr, epr, p.pstres(1, 1), gr);
      (void)pm2;
      if (p.cpme) {
        // Reciprocal energy, virial and mesh potential of the charges and the final
        // dipoles; the forces are gathered from that potential by the assembly.
        if (!mesh_current(p, p, x, p.cpmem, p)) qreal(p, p, x, p.cpmem, p);
        mrecm(p, p, p.nagroua, p.cnopol ? nullptr : pm1, nullptr, p, p.ereac);
      }
      break;
    }
    case LongRange::groups:
      if (p.cnopol) {
        // Added to what the hydrogen-bond and water-model pass above left in them.
        double eq = 0.0, ed = 0.0;
        coulomb_fmm_new(p, p, p, p, p, x, eq, ed, gr);
        eqr += eq;
        epr += ed;
      }
      break;
    default:
      io::put(message_unit(), "(1x,a,a,a,i0,a,a,1x,i0)", "[", "enefull", ":", __LINE__, "] ",
              "modlong =", method_number(p.modlong));
      quendar_assert(false, "Invalid modlong value.", __FILE__, __LINE__);
  }
}

void eneshort(Options& opt, const RunState& run, const ForceFieldState& ff, const StructureState& st,
              const Topology& top, const CheckedSettings& chk, const GroupState& grp, const ListState& ls,
              const GlobalVars& dom, const RestraintTables& rt, RestraintRun& rr, EnergyState& en,
              NonbondedState& nb, ManyBodyState& mb, const double* x, double* gloc, Array<double>& gr1, bool vdwc) {
  ScopedTimer tm(Timer::eneshort);
  double viriel = 0.0;
  if (!opt.cffm_classic) {
    if (vdwc) {
      ScopedTimer t1(Timer::erepd);
      // The accelerated dynamics boost below reads the level-1 energy.
      const bool energy = !run.cgrad_only || opt.camd_pot;
      double vcd = 0.0;
      erep_vdwc(opt, run, ff, st, top, chk, ls, dom, en, nb, x, energy, en.erep, en.ecou1, viriel, en.eq1, en.ephob1,
                vcd, gloc, gr1);
      viriel += vcd;
    } else {
      ScopedTimer t1(Timer::erepd);
      erepd(opt, run, ff, st, chk, ls, dom, en, nb, x, en.erep, en.ecou1, viriel, gloc, gr1);
    }
    {
      ScopedTimer t2(Timer::enertc);
      enertc(opt, run, ff, st, grp, ls, en, x, en.etcm, viriel, gloc);
    }
    {
      ScopedTimer t4(Timer::lh2);
      enerlh2(opt, run, ff, st, grp, ls, en, mb, x, en.elh, viriel, gloc);
    }
    {
      ScopedTimer t5(Timer::enerslh);
      enerslh(opt, run, ff, st, grp, ls, en, mb, x, en.eslh, viriel, gloc);
    }
  }
  en.pstres(1, 1) += viriel;
  en.e_nb = en.erep + en.elh + en.ereplh + en.eslh + en.etcm + en.ecou1 + en.ephob1;
  if (!st.cbox)
    en.e_nb += en.eq1 + en.epol1;
  else
    en.e_nb += en.edir + en.ereac + en.eself;
  if (!opt.camd_pot_ns) en.e_nb += en.esol1;
  if (opt.camd_pot && en.e_nb < opt.ecut_amd_pot) {
    // Accelerated dynamics: raise the level-1 non-bonded energy below the threshold
    // and scale everything level 1 holds so far by the derivative of the boost.
    const double d = opt.ecut_amd_pot - en.e_nb;
    const double f = d / (opt.alpha_amd_pot + d);
    en.vamd_pot = d * f;
    en.e_nb += en.vamd_pot;
    const double g = (f - 2.0) * f + 1.0;
    const int32_t nt = team();
    const int64_t lopt = st.length_optimal;
    const int32_t np = dom.dom_ntot_part;
    const int32_t* nv = st.natvdw.base();
#pragma omp parallel num_threads(nt)
    {
      double* col = gloc + omp_get_thread_num() * lopt;
      for (int32_t i = 1; i <= np; ++i) {
        double* q = col + 3 * (nv[i] - 1);
        q[0] *= g;
        q[1] *= g;
        q[2] *= g;
      }
    }
  }
  const double kt = largest_ocmeg(rt), kf = largest_ckfix(opt);
  if (opt.cftor && kt <= 10.0) ephi(opt, rt, rr, run, st, top, opt, opt, dom, x, en.efix, gloc, en.pstres(1, 1));
  if (opt.cfix && kf <= 10.0) enefix(opt, rr, run, st, top, opt, opt, chk, opt, x, en.efix, gloc, en.pstres(1, 1));
  if (opt.caxe_fix) axe_fix(opt, rr, run, st, dom, x, en.efix, gloc, en.pstres(1, 1));
  ScopedTimer t31(Timer::enervt);
  enervt(opt, opt, top, st, ff, en, x, en.etor, gloc);
}

}  // namespace quendar
