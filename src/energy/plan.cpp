// The evaluation plan: the terms of each level in the order they run, chosen once per
// structure from the options and the structure, and the long-range method.
//
// Under one level (no short/long split, or a split structure evaluated on its short
// level alone) everything beyond the fast terms goes into gr1. Under the split the
// full range is evaluated with its own fields and dipoles; level 1 keeps the short
// range and level 2 the full range minus it. The virial of a term collects in the
// evaluation's `viriel` and is added to pstres(1,1) where the term closes.
#include "energy/plan.hpp"

#include <omp.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/dispatchers.hpp"
#include "energy/site_coordinates.hpp"
#include "energy/gradient_buffers.hpp"
#include "ewald/dipole_field.hpp"
#include "fmm/long_range.hpp"
#include "groupmultipole/group_multipole.hpp"
#include "io/format.hpp"
#include "nonbonded/charge_transfer.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/hbond_carbonyl.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/hbond_strong.hpp"
#include "nonbonded/repulsion.hpp"
#include "polarization/dipole_field.hpp"
#include "polarization/dipole_solver.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/polar_gradient.hpp"
#include "polarization/surface_terms.hpp"
#include "restraints/cv_restraints.hpp"
#include "restraints/extra_sites.hpp"
#include "restraints/positional_restraints.hpp"
#include "solvent/level_polarization.hpp"
#include "solvent/pp_field.hpp"
#include "solvent/pp_pair_energy.hpp"
#include "solvent/solute_solvent.hpp"

namespace quendar {

namespace {

// Element 1 of an array, or null when it is not allocated.
double* el1(Array<double>& a) { return a.allocated() ? a.base() + 1 : nullptr; }

// Zeroes the first length_gr0 rows of every thread's column (or of the level array
// itself with one thread); each thread touches its own column. Columns that the last
// one-level reduction cleared are zero already: no region then.
void zero_target(const StructureCounts& cnt, EnergyState& en, double* t) {
  ScopedTimer tm(Timer::ezero);
  if (parallel.cthreads) {
    const bool clear = en.gp1_clear && t == en.gp1_omp.data();
    // Cleared again only by this evaluation's reduction, if it gets there.
    en.gp1_clear = false;
    if (clear) return;
    const int64_t lopt = cnt.length_optimal, n = en.length_gr0;
#pragma omp parallel num_threads(team())
    zero_gradient(n, t + omp_get_thread_num() * lopt);
  } else {
    zero_gradient(en.length_gr0, t);
  }
}

void zero_field_slices(const EnergyState& en, double* f) {
  if (!f) return;
  ScopedTimer tm(Timer::ezero);
  const int64_t n = en.length_efield;
#pragma omp parallel num_threads(team())
  zero_efield(n, f, omp_get_thread_num());
}

// Sums the per-thread columns into the level arrays over the atoms' components; the
// window just above them holds pseudo-particle components written straight into
// gr1/gr2 and is kept.
void reduce_levels(const RunState& run, StructureState& st, EnergyState& en, bool two,
                   const std::function<void(int64_t, int64_t)>& after = {}) {
  ScopedTimer tm(Timer::eneri_reduce);
  const int64_t base = 3 * static_cast<int64_t>(st.nato);
  const int64_t nw = static_cast<int64_t>(team()) * run.n_vec_length;
  double* g1 = el1(st.gr1);
  double* g2 = el1(st.gr2);
  std::vector<double> vtemp1(g1 + base, g1 + base + nw);
  std::vector<double> vtemp2;
  if (two) {
    vtemp2.assign(g2 + base, g2 + base + nw);
    reduction_gradient2(st.length_optimal, en.length_reduction_gr0, en.gp1_omp.data(), en.gp2_omp.data(), g1, g2);
    copy_gradient(nw, vtemp2.data(), g2 + base);
  } else {
    reduction_gradient_clearing(st.length_optimal, en.length_reduction_gr0, en.gp1_omp.data(), g1, after);
    en.gp1_clear = true;
  }
  copy_gradient(nw, vtemp1.data(), g1 + base);
}

// Sizes of the gradient buffers and field slices of the structure, fixed on its first
// evaluation.
void size_buffers(Themes& t, const double*) {
  const int32_t nt = team();
  const int64_t L = static_cast<int64_t>(nt) * t.run.n_vec_length;
  EnergyState& en = t.en;
  en.length_gr_nato = pad_length(3 * static_cast<int64_t>(t.st.nato), L);
  en.length_reduction_gr0 = en.length_gr_nato / nt;
  en.length_efield = pad_length(3 * static_cast<int64_t>(t.dom.dom_natc), L) / nt;
  en.length_gr0 = static_cast<int32_t>(parallel.cthreads ? en.length_gr_nato
                                                         : pad_length(t.st.ntot_partc, t.run.n_vec_length));
  if (parallel.cthreads) {
    en.gp1_omp.allocate(Range(t.st.length_optimal), Range(0, nt - 1));
    en.gp1_clear = false;
    // The level-2 columns are made by the first two-level evaluation.
    en.gp2_omp.allocate(Range(1), Range(0, 0));
  }
  en.deltate = 0.0;
}

// The repulsion's wall and switch widths (not in the classic force field, which has
// no repulsion term).
void repulsion_setup(Themes& t, const double*) {
  if (!t.eopt.cffm_classic) erepd_setup(t.copt, t.ff, t.st, t.chk, t.nb);
}

void particles_setup(Themes& t, const double*) { enepart_setup(t.amdopt, t.sv); }

// The restraints' set-ups, whichever level their force constants put them on: the
// table's entries, the positional classes and the axial restraint at the first
// coordinates x.
void restraints_setup(Themes& t, const double* x) {
  if (t.copt.cftor) ephi_setup(t.copt, t.rt, t.rr, t.st, t.top, t.fopt);
  if (t.copt.cfix) enefix_setup(t.copt, t.rr, t.top, t.dyopt, t.chk);
  if (t.copt.caxe_fix) axe_fix_setup(t.copt, t.rr, t.st, t.dom, x);
}

// ---- Terms of the fast level ---------------------------------------------------

// The atoms' fast level zeroed, unless the drift before this evaluation zeroed it as
// it read it last (StepState::fast_cleared).
void zero_fast(Evaluation& ev) {
  ScopedTimer tm(Timer::ezero);
  double* g0 = el1(ev.t.st.gr0);
  const int64_t n = 3 * static_cast<int64_t>(ev.t.st.nato);
  StepState& ss = ev.t.ds;
  const bool cleared = g0 != nullptr && ss.fast_cleared == g0 && ss.fast_cleared_n >= n;
  ss.fast_cleared = nullptr;
  ss.fast_cleared_n = 0;
  if (cleared) return;
#pragma omp parallel for schedule(static) num_threads(team_for(n, between_passes_per_thread()))
  for (int64_t i = 0; i < n; ++i) g0[i] = 0.0;
}

// ---- Preparation of the non-fast levels ----------------------------------------

void virtual_sites(Evaluation& ev) {
  diatomic_pos(ev.t.grp, ev.xa.data());
  duplicate_vector(ev.t.st, ev.t.ff, ev.t.grp, ev.xa);
}

// ---- Fields and dipoles --------------------------------------------------------

ChargeFieldView charge_field_view(const Themes& t) {
  return {t.eopt, t.ff, t.st, t.top, t.chk, t.ls, t.pol, t.en, t.tr, t.fs};
}

void solve_dipoles(Evaluation& ev, bool cflag, const double* eelec, double* pm1, double* pm2) {
  Themes& t = ev.t;
  dipole_moments(ev.field, SolverView(t), t.run.stdout_mult_file, cflag, ev.x, eelec, pm1, pm2);
}

// The full-level dipoles: solved from the full-level field (the field-only form), or
// extended-Lagrangian or guessed and solved.
void full_dipoles(Evaluation& ev, const double* eelec, double* pm1, double* pm2) {
  Themes& t = ev.t;
  if (t.eopt.celectric_pol)
    solve_dipoles(ev, true, eelec, pm1, pm2);
  else
    dipole_moments2(ev.field, SolverView(t), t.run.stdout_mult_file, ev.x, eelec, pm1, pm2, ev.rq.dynamics_step);
}

// ---- Level 1 and the full range ------------------------------------------------

void zero_level1(Evaluation& ev) { zero_target(ev.t.st, ev.t.en, ev.T1); }

// Surface term of the box dipole with the dipoles pm1, into the columns g.
void surface(Evaluation& ev, const double* pm1, double* g) {
  Themes& t = ev.t;
  t.en.esurf = enesurf(t.eopt, t.st, t.ff.nagroua, ev.x, pm1, t.en.pstres(1, 1), g);
}

// The pseudo-particles of the levels: their fields, dipoles and energies.
void particles(Evaluation& ev) {
  Themes& t = ev.t;
  enepart(t.eopt, t.run, t.ff, t.st, t.grp, t.ls, t.sv, t.pol, ev.x, ev.p1, t.en.esol1, t.en.epol1, ev.T1, ev.gr1);
}

// Solute-solvent and solvent-solvent pairs of the pseudo-particles, their virial added
// at the close.
void solvent_pairs(Evaluation& ev, bool short_range) {
  Themes& t = ev.t;
  EnergyState& en = t.en;
  ev.viriel = 0.0;
  elesol(t.eopt, t.repopt, t.ff, t.st, t.ls, en, t.sv, short_range, ev.x, en.ecou1, ev.viriel, ev.T1, ev.gr1);
  if (!t.amdopt.camd_pot_ns) enesol(t.eopt, t.run, t.ff, t.st, t.ls, t.sv, ev.x, en.esol1, ev.viriel, ev.gr1);
  en.pstres(1, 1) += ev.viriel;
  ev.viriel = 0.0;
}

// The full range by the structure's long-range method (with the hydrogen bonds' full
// pass before it); with repulsion the short level's repulsion too.
void full_range(Evaluation& ev, const double* pm1, double& eqr, double& epr, double* gr, bool repulsion = false) {
  EnergyState& en = ev.t.en;
  enefull(ev.t, ev.x, pm1, en.elh, en.edir, eqr, epr, gr, repulsion);
}

void polarization_full(Evaluation& ev, const double* eelec, const double* pm1, double* pm2, double& eq, double& ed,
                       double& epol, double* gr) {
  Themes& t = ev.t;
  enepol2(ev.field, t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, t.pol, t.en, ev.x, eelec, pm1, pm2, eq, ed,
          epol, ev.viriel, gr, t.st.gr1, t.st.gr2, t.tr, t.fs);
}

void close_full(Evaluation& ev, const double* pm1, double* gr, double epol) {
  Themes& t = ev.t;
  ev.field.close_energy(t.eopt, t.st, t.top, t.ff.nagroua, t.ff.cnopol && t.ff.cno_charge, ev.x,
                        t.ff.cnopol ? nullptr : pm1, gr, epol, t.en);
}

void coulomb_dispersion_short(Evaluation& ev) {
  Themes& t = ev.t;
  enevdwc(t.eopt, t.ff, t.st, t.top, t.ls, t.dom, t.nb, ev.x, t.en.eq1, t.en.ephob1, ev.viriel, ev.T1);
}

// Whether the short Coulomb + dispersion shares the repulsion's pass (eneshort with
// vdwc) rather than a pass of its own.
bool short_fused(const Themes& t) {
  return fused_rows(t.eopt, t.st, t.ls, t.dom);
}

void polarization_short(Evaluation& ev) {
  Themes& t = ev.t;
  enepol1(t.eopt, t.run, t.ff, t.st, t.top, t.chk, t.grp, t.ls, ev.x, ev.e, ev.p1, ev.p2, t.en.epol1, ev.viriel,
          ev.T1, t.st.gr1, t.st.gr2);
}

// The short-range terms of level 1 into the threads' columns T1: repulsion (with the
// short-range Coulomb + dispersion when vdwc), charge transfer, many-body hydrogen
// bonds, the level's non-bonded sum, the soft restraints and the torsions.
void short_range(Evaluation& ev, bool vdwc, bool repulsion = true) {
  Themes& t = ev.t;
  eneshort(t, ev.rq, ev.x, ev.T1, t.st.gr1, vdwc, repulsion);
}

// One level under the Ewald sum outside the classic force field: the repulsion goes
// in the pass of the screened pairs (both into level 1), which reads the rows once.
bool repulsion_with_full_range(const PlanKey& k) {
  return !k.clim1 && k.modlong == LongRange::ewald && !k.cffm_classic;
}

// The one-level reduction also adds the mesh's net share to the atoms' values as it
// writes their sums (the share goes into gr1 there, after the last term): the same
// addition on each value, without a pass of its own.
void reduce_one(Evaluation& ev) {
  Themes& t = ev.t;
  if (!mesh_net_taken(t) || t.eopt.clim1) {
    reduce_levels(t.run, t.st, t.en, false);
    return;
  }
  ev.mesh_net = mesh_net_share(t);
  const MeshNetShare& share = ev.mesh_net;
  const int64_t na = 3 * static_cast<int64_t>(std::min(t.st.nato, t.st.ntot_part));
  double* g1 = ev.gr1;
  reduce_levels(t.run, t.st, t.en, false, [&](int64_t k0, int64_t k1) { share.add(g1, k0, std::min(k1, na)); });
  ev.mesh_net_added = na;
}
void reduce_two(Evaluation& ev) { reduce_levels(ev.t.run, ev.t.st, ev.t.en, true); }

// ---- The two levels of the split -----------------------------------------------

// Zeroes both levels' columns; with the pseudo-particle levels the full-range
// particles' terms go into level 1 first and level 2 starts from a copy of it.
void zero_levels(Evaluation& ev, bool levels) {
  Themes& t = ev.t;
  // The two levels write the columns and leave them as they stand.
  t.en.gp1_clear = false;
  double* T1 = ev.T1;
  double* T2 = ev.T2;
  if (parallel.cthreads) {
    const int64_t n = t.en.length_gr0, lopt = t.st.length_optimal;
    {
      ScopedTimer tm(Timer::ezero);
#pragma omp parallel num_threads(team())
      {
        const int32_t me = omp_get_thread_num();
        zero_gradient(n, T1 + me * lopt);
        if (!levels) zero_gradient(n, T2 + me * lopt);
      }
    }
    if (levels) {
      enepart(t.eopt, t.run, t.ff, t.st, t.grp, t.ls, t.sv, t.pol, ev.x, ev.p1c, t.en.esol2, t.en.epol2, T1, ev.gr1);
#pragma omp parallel num_threads(team())
      {
        const int32_t me = omp_get_thread_num();
        copy_gradient(n, T1 + me * lopt, T2 + me * lopt);
      }
    }
  } else {
    {
      ScopedTimer tm(Timer::ezero);
      zero_gradient(t.en.length_gr_nato, T1);
      if (!levels) zero_gradient(t.en.length_gr_nato, T2);
    }
    if (levels) {
      enepart(t.eopt, t.run, t.ff, t.st, t.grp, t.ls, t.sv, t.pol, ev.x, ev.p1c, t.en.esol2, t.en.epol2, T1, ev.gr1);
      copy_gradient(t.en.length_gr_nato, T1, T2);
    }
  }
}

void solvent_pairs_split(Evaluation& ev) {
  Themes& t = ev.t;
  EnergyState& en = t.en;
  ev.viriel = 0.0;
  elesol2(t.eopt, t.repopt, t.ff, t.st, t.ls, en, t.sv, ev.x, en.ecou2, ev.viriel, ev.T1, ev.T2, ev.gr1, ev.gr2);
  enesol2(t.eopt, t.run, t.ff, t.st, t.ls, t.sv, ev.x, en.esol2, ev.viriel, ev.gr1, ev.gr2);
  en.pstres(1, 1) += ev.viriel;
  ev.viriel = 0.0;
}

// Level 2 keeps the full-range value minus its short-range part; the pseudo-particle
// components of the two levels are never subtracted.
void level_difference(Evaluation& ev) {
  Themes& t = ev.t;
  EnergyState& en = t.en;
  if (parallel.cthreads) {
    const int64_t n = en.length_gr0, lopt = t.st.length_optimal;
    double* T1 = ev.T1;
    double* T2 = ev.T2;
#pragma omp parallel num_threads(team())
    {
      const int32_t me = omp_get_thread_num();
      difference_gradient(n, T1 + me * lopt, T2 + me * lopt);
    }
  } else {
    const int64_t base = 3 * static_cast<int64_t>(t.st.nato);
    const int64_t nw = t.run.n_vec_length;
    std::vector<double> vtemp2(ev.gr2 + base, ev.gr2 + base + nw);
    difference_gradient(en.length_gr_nato, ev.gr1, ev.gr2);
    copy_gradient(nw, vtemp2.data(), ev.gr2 + base);
  }
  en.eq2 -= en.eq1;
  en.ephob2 -= en.ephob1 - ev.ephob1_lh;
  en.ecou2 -= en.ecou1;
  en.epol2 -= en.epol1;
  en.esol2 -= en.esol1;
}

// ---- The plan ------------------------------------------------------------------

PlanKey plan_key(const Themes& t) {
  PlanKey k;
  k.owner = &t.en;
  k.modlong = t.chk.modlong;
  k.clim1 = t.eopt.clim1;
  k.celectric_pol = t.eopt.celectric_pol;
  k.cffm_classic = t.eopt.cffm_classic;
  k.camd_pot_ns = t.amdopt.camd_pot_ns;
  k.cthreads = parallel.cthreads;
  k.solvent_levels = t.eopt.npart_level >= 1;
  k.cfmm = t.eopt.cfmm;
  return k;
}

// Everything beyond the fast terms on one level.
std::vector<Term> medium_terms(const PlanKey& k) {
  std::vector<Term> l;
  l.push_back({"virtual sites", nullptr, virtual_sites});
  if (k.cfmm) l.push_back({"field slices", nullptr, [](Evaluation& ev) { zero_field_slices(ev.t.en, ev.e); }});
  if (!k.clim1) {
    l.push_back({"pseudo-particle field", nullptr, [](Evaluation& ev) {
                   Themes& t = ev.t;
                   electric_field_pp(t.eopt, t.ff, t.st, t.chk, t.grp, t.ls, false, ev.x, ev.e);
                 }});
    l.push_back({"charge field", nullptr, [](Evaluation& ev) {
                   ev.t.en.cdipole_pc = false;
                   ev.field.charge_field(charge_field_view(ev.t), ev.x, ev.e);
                 }});
    l.push_back({"dipoles", nullptr, [](Evaluation& ev) { full_dipoles(ev, ev.e, ev.p1, ev.p2); }});
  } else {
    // A split structure evaluated on its short level alone.
    l.push_back({"pseudo-particle field", nullptr, [](Evaluation& ev) {
                   Themes& t = ev.t;
                   electric_field_pp(t.eopt, t.ff, t.st, t.chk, t.grp, t.ls, true, ev.x, ev.e);
                 }});
    l.push_back({"short charge field", nullptr, [](Evaluation& ev) {
                   Themes& t = ev.t;
                   t.en.cdipole_pc = false;
                   electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, true, ev.x, ev.e);
                 }});
    l.push_back({"short dipoles", nullptr, [](Evaluation& ev) { solve_dipoles(ev, false, ev.e, ev.p1, ev.p2); }});
  }
  l.push_back({"zero level 1", nullptr, zero_level1});
  l.push_back({"surface", nullptr, [](Evaluation& ev) { surface(ev, ev.p1, ev.T1); }});
  if (!k.camd_pot_ns) l.push_back({"pseudo-particles", particles_setup, particles});
  if (!k.clim1) {
    l.push_back({"solvent pairs", nullptr, [](Evaluation& ev) { solvent_pairs(ev, false); }});
    if (repulsion_with_full_range(k))
      l.push_back({"enefull, with the repulsion", repulsion_setup, [](Evaluation& ev) {
                     EnergyState& en = ev.t.en;
                     full_range(ev, ev.p1, en.eq1, en.ephob1, ev.T1, true);
                   }});
    else
      l.push_back({"enefull", nullptr, [](Evaluation& ev) {
                     EnergyState& en = ev.t.en;
                     full_range(ev, ev.p1, en.eq1, en.ephob1, ev.T1);
                   }});
    l.push_back({"polarization", nullptr, [](Evaluation& ev) {
                   EnergyState& en = ev.t.en;
                   polarization_full(ev, ev.e, ev.p1, ev.p2, en.eq1, en.ephob1, en.epol1, ev.T1);
                   en.pstres(1, 1) += ev.viriel;
                 }});
    l.push_back({"long-range closing terms", nullptr, [](Evaluation& ev) { close_full(ev, ev.p1, ev.T1, ev.t.en.epol1); }});
  } else {
    l.push_back({"short solvent pairs", nullptr, [](Evaluation& ev) { solvent_pairs(ev, true); }});
    if (k.cffm_classic) l.push_back({"short Coulomb and dispersion", nullptr, coulomb_dispersion_short});
    l.push_back({"short polarization", nullptr, [](Evaluation& ev) {
                   polarization_short(ev);
                   ev.t.en.pstres(1, 1) += ev.viriel;
                 }});
    // The short pass is the only hydrogen-bond evaluation here: its energy is kept,
    // consistent with the force it applies.
    l.push_back({"short hydrogen bonds", nullptr, [](Evaluation& ev) {
                   Themes& t = ev.t;
                   t.en.cshort = true;
                   if (!t.eopt.cffm_classic) enerlh1(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, ev.x,
                                                     t.en.elh, ev.T1);
                 }});
  }
  if (k.clim1)
    l.push_back({"eneshort, with the short Coulomb and dispersion", repulsion_setup,
                 [](Evaluation& ev) { short_range(ev, true); }});
  else if (repulsion_with_full_range(k))
    l.push_back({"eneshort, its repulsion taken by enefull", repulsion_setup,
                 [](Evaluation& ev) { short_range(ev, false, false); }});
  else
    l.push_back({"eneshort", repulsion_setup, [](Evaluation& ev) { short_range(ev, false); }});
  if (k.camd_pot_ns) {
    // The solvent terms come after the boost and are not scaled by it.
    l.push_back({"pseudo-particles after the boost", particles_setup, particles});
    l.push_back({"solvent pairs after the boost", nullptr, [](Evaluation& ev) {
                   Themes& t = ev.t;
                   ev.viriel = 0.0;
                   enesol(t.eopt, t.run, t.ff, t.st, t.ls, t.sv, ev.x, t.en.esol1, ev.viriel, ev.gr1);
                   t.en.pstres(1, 1) += ev.viriel;
                 }});
  }
  if (k.cthreads) l.push_back({"thread columns", nullptr, reduce_one});
  return l;
}

// The two levels of the split: the full range with its own fields and dipoles (p1c,
// p2c, e2) into level 2, the short range into level 1, then level 2 minus level 1.
std::vector<Term> split_terms(const PlanKey& k) {
  std::vector<Term> l;
  l.push_back({"virtual sites", nullptr, virtual_sites});
  if (k.cfmm) {
    l.push_back({"field slices", nullptr, [](Evaluation& ev) { zero_field_slices(ev.t.en, ev.e); }});
    l.push_back({"full-range field slices", nullptr, [](Evaluation& ev) { zero_field_slices(ev.t.en, ev.e2); }});
  }
  l.push_back({"full charge field", nullptr, [](Evaluation& ev) {
                 ev.viriel = 0.0;
                 ev.field.charge_field(charge_field_view(ev.t), ev.x, ev.e2);
               }});
  l.push_back({"short charge field", nullptr, [](Evaluation& ev) {
                 Themes& t = ev.t;
                 electric_field(t.eopt, t.ff, t.ff, t.st, t.chk, t.ls, t.pol, false, ev.x, ev.e);
               }});
  l.push_back({"pseudo-particle fields", nullptr, [](Evaluation& ev) {
                 Themes& t = ev.t;
                 electric_field_pp2(t.eopt, t.ff, t.st, t.chk, t.grp, t.ls, ev.x, ev.e, ev.e2);
               }});
  l.push_back({"short dipoles", nullptr, [](Evaluation& ev) {
                 ev.t.en.cdipole_pc = false;
                 solve_dipoles(ev, false, ev.e, ev.p1, ev.p2);
               }});
  l.push_back({"full dipoles", nullptr, [](Evaluation& ev) {
                 ev.t.en.cdipole_pc = true;
                 full_dipoles(ev, ev.e2, ev.p1c, ev.p2c);
               }});
  if (k.solvent_levels)
    l.push_back({"zero levels, full-range pseudo-particles", particles_setup,
                 [](Evaluation& ev) { zero_levels(ev, true); }});
  else
    l.push_back({"zero levels", nullptr, [](Evaluation& ev) { zero_levels(ev, false); }});
  l.push_back({"solvent pairs", nullptr, solvent_pairs_split});
  // The water-model O-O term adds its r^-6 part to ephob1 in the full pass; it is a
  // level-1 energy of its own and stays out of the level-2 remainder.
  l.push_back({"enefull", nullptr, [](Evaluation& ev) {
                 EnergyState& en = ev.t.en;
                 const double ephob1_before = en.ephob1;
                 full_range(ev, ev.p1c, en.eq2, en.ephob2, ev.T2);
                 ev.ephob1_lh = en.ephob1 - ephob1_before;
               }});
  // The short Coulomb + dispersion goes in the repulsion's pass below where the rows
  // allow it (taken off level 2 there); otherwise it runs here, before the difference.
  l.push_back({"short Coulomb and dispersion, apart", nullptr, [](Evaluation& ev) {
                 if (!short_fused(ev.t)) coulomb_dispersion_short(ev);
               }});
  l.push_back({"short polarization", nullptr, polarization_short});
  // The full-range terms carry the whole virial: the short terms' is dropped.
  l.push_back({"short surface", nullptr, [](Evaluation& ev) {
                 surface(ev, ev.p1, ev.T1);
                 ev.viriel = 0.0;
               }});
  l.push_back({"full polarization and surface", nullptr, [](Evaluation& ev) {
                 EnergyState& en = ev.t.en;
                 polarization_full(ev, ev.e2, ev.p1c, ev.p2c, en.eq2, en.ephob2, en.epol2, ev.T2);
                 surface(ev, ev.p1c, ev.T2);
                 en.pstres(1, 1) += ev.viriel;
               }});
  l.push_back({"long-range closing terms", nullptr, [](Evaluation& ev) { close_full(ev, ev.p1c, ev.T2, ev.t.en.epol2); }});
  // The short hydrogen-bond pass gives level 1 its force; its energy is the full one's.
  l.push_back({"short hydrogen bonds", nullptr, [](Evaluation& ev) {
                 Themes& t = ev.t;
                 t.en.cshort = true;
                 double elh_short = 0.0;
                 if (!t.eopt.cffm_classic) enerlh1(t.eopt, t.aopt, t.run, t.ff, t.st, t.grp, t.ls, t.en, ev.x,
                                                   elh_short, ev.T1);
               }});
  l.push_back({"level difference", nullptr, level_difference});
  l.push_back({"eneshort, with the short Coulomb and dispersion off level 2", repulsion_setup, [](Evaluation& ev) {
                 Themes& t = ev.t;
                 const bool fused = short_fused(t);
                 eneshort(t, ev.rq, ev.x, ev.T1, t.st.gr1, fused, true, fused ? ev.T2 : nullptr);
               }});
  if (k.cthreads) l.push_back({"thread columns", nullptr, reduce_two});
  return l;
}

std::vector<Term> fast_terms() {
  return {{"zero fast level", size_buffers, zero_fast},
          {"enefast", restraints_setup, [](Evaluation& ev) { enefast(ev.t, ev.rq, ev.x, el1(ev.t.st.gr0)); }}};
}

// Runs each term's set-up once, in the order of the levels, a set-up that several
// terms share only for the first of them.
void set_up(const EvaluationPlan& plan, Themes& t, const double* x) {
  std::vector<void (*)(Themes&, const double*)> done;
  for (const std::vector<Term>* terms : {&plan.fast, &plan.medium, &plan.split})
    for (const Term& term : *terms) {
      if (!term.setup || std::find(done.begin(), done.end(), term.setup) != done.end()) continue;
      done.push_back(term.setup);
      term.setup(t, x);
    }
}

}  // namespace

Evaluation::Evaluation(const Themes& themes, const LongRangeField& method, Array<double>& coords,
                       const EnergyRequest& request)
    : t(themes), field(method), rq(request), xa(coords), x(coords.data()) {
  e = el1(t.pol.e);
  e2 = el1(t.pol.e2);
  p1 = el1(t.pol.p1);
  p2 = el1(t.pol.p2);
  p1c = el1(t.pol.p1c);
  p2c = el1(t.pol.p2c);
  gr1 = el1(t.st.gr1);
  gr2 = el1(t.st.gr2);
}

bool mesh_net_taken(const Themes& t) {
  return t.eopt.cpme && !(t.ff.cnopol && t.ff.cno_charge) && t.st.ntot_part > 0;
}

MeshNetShare mesh_net_share(const Themes& t) {
  const StructureState& st = t.st;
  const int32_t n = st.ntot_part;
  MeshNetShare s;
  const double* cm = st.cmatom.allocated() && st.cmatom.size() >= n ? st.cmatom.data() : nullptr;
  if (cm)
    for (int32_t i = 0; i < n; ++i) s.mtot += cm[i];
  s.cm = s.mtot > 0.0 ? cm : nullptr;
  s.gnet[0] = t.en.gx_pme;
  s.gnet[1] = t.en.gy_pme;
  s.gnet[2] = t.en.gz_pme;
  s.even = -1.0 / n;
  return s;
}

void full_charge_field(const Themes& t, const double* x, double* eelec) {
  long_range_field(t.chk.modlong).charge_field(charge_field_view(t), x, eelec);
}

const LongRangeField& long_range_field(LongRange m) {
  switch (m) {
    case LongRange::all_pairs: return all_pairs_field();
    case LongRange::tree: return tree_field();
    case LongRange::ewald: return ewald_field();
    case LongRange::groups: return group_field();
  }
  io::put(message_unit(), "(1x,a,a,a,i0,a,a,1x,i0)", "[", "long_range_field", ":", __LINE__, "] ", "modlong =",
          method_number(m));
  quendar_assert(false, "Invalid modlong value.", __FILE__, __LINE__);
  return all_pairs_field();
}

const EvaluationPlan& evaluation_plan(Themes& t, const double* x) {
  EnergyState& en = t.en;
  const PlanKey key = plan_key(t);
  if (!(en.plan && en.plan->key == key)) {
    auto plan = std::make_shared<EvaluationPlan>();
    plan->key = key;
    plan->field = &long_range_field(key.modlong);
    plan->fast = fast_terms();
    plan->medium = medium_terms(key);
    plan->split = split_terms(key);
    en.plan = plan;
  }
  // The set-ups belong to the structure, not to the plan: they run on its first
  // evaluation (a copy of the record evaluated later keeps what they set).
  if (t.run.cfirst) set_up(*en.plan, t, x);
  return *en.plan;
}

void walk(const std::vector<Term>& terms, Evaluation& ev) {
  std::optional<ScopedTimer> group;
  Timer open = no_group;
  for (const Term& term : terms) {
    if (term.group != open) {
      group.reset();
      open = term.group;
      if (open != no_group) group.emplace(open);
    }
    term.evaluate(ev);
  }
}

}  // namespace quendar
