// The energy driver: zeroes the components, runs the fast level and the one- or
// two-level split of the rest, forms the totals and sums the gradient levels.
#include "energy/eneri.hpp"

#include <cmath>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/dispatchers.hpp"
#include "energy/gradient_buffers.hpp"
#include "energy/report.hpp"
#include "fmm/long_range.hpp"
#include "ewald/assembly.hpp"
#include "ewald/real_space.hpp"
#include "ewald/reciprocal.hpp"
#include "nonbonded/coulomb_dispersion.hpp"
#include "nonbonded/hbond_full.hpp"
#include "nonbonded/tail_correction.hpp"
#include "polarization/dipole_solver.hpp"
#include "polarization/electric_field.hpp"
#include "polarization/polar_gradient.hpp"
#include "restraints/extra_sites.hpp"
#include "solvent/level_polarization.hpp"
#include "solvent/pp_field.hpp"
#include "solvent/pp_pair_energy.hpp"
#include "solvent/solute_solvent.hpp"
#include "state/partage.hpp"

namespace quendar {

namespace {

// Element 1 of an array, or null when it is not allocated.
double* el1(Array<double>& a) { return a.allocated() ? a.base() + 1 : nullptr; }

void zero_components(EnergyState& en, double& etot) {
  etot = 0.0;
  en.ewint = en.efix = en.ephob2 = en.elh = en.eitot = en.ebond = en.eang = en.etor = en.etimp = 0.0;
  en.erep = en.epol1 = en.epol2 = en.eq1 = en.eq2 = en.esol1 = en.ecou1 = en.esol2 = en.ecou2 = 0.0;
  en.esurf = en.edir = en.eadj = en.eself1 = en.eself = en.ereplh = en.ephob1 = en.est = 0.0;
  en.ereac = en.ecion = en.etcm = en.eslh = en.e3tc = 0.0;
  en.pstres.fill(0.0);
  en.e_nb = en.ecou_rep = 0.0;
  en.gx_pme = en.gy_pme = en.gz_pme = 0.0;
  en.virt_rec0 = en.virt_rec1 = en.virt_ewald_q = 0.0;
  en.pstres_full.fill(0.0);
}

// Zeroes the first length_gr0 rows of every thread's column (or of the level array
// itself with one thread); each thread touches its own column.
void zero_target(const StructureCounts& cnt, const EnergyState& en, double* t) {
  ScopedTimer tm(Timer::ezero);
  if (parallel.cthreads) {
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
void reduce_levels(const RunState& run, StructureState& st, const EnergyState& en, bool two) {
  ScopedTimer tm(Timer::eneri_reduce);
  const int64_t base = 3 * static_cast<int64_t>(st.nato);
  const int64_t nw = static_cast<int64_t>(team()) * run.n_vec_length;
  double* g1 = el1(st.gr1);
  double* g2 = el1(st.gr2);
  std::vector<double> vtemp1(g1 + base, g1 + base + nw);
  std::vector<double> vtemp2;
  if (two) {
    vtemp2.assign(g2 + base, g2 + base + nw);
    reduction_gradient2(st.length_optimal, en.length_reduction_gr0, en.gp1_omp.data(),
                        en.gp2_omp.data(), g1, g2);
    copy_gradient(nw, vtemp2.data(), g2 + base);
  } else {
    reduction_gradient(st.length_optimal, en.length_reduction_gr0, en.gp1_omp.data(), g1);
  }
  copy_gradient(nw, vtemp1.data(), g1 + base);
}

// With the particle-mesh sum the charges are spread before the dipoles are solved, so
// that every sweep of the solver only adds the dipoles to that mesh.
void spread_charges_ahead(Partage& p, const double* x) {
  if (p.modlong == LongRange::ewald && p.cpme && !p.cnopol) qreal(p, p, x, p.cpmem, p);
}

void one_level(Partage& p, const double* x, double* T1, double& viriel) {
  double* e = el1(p.e);
  double* p1 = el1(p.p1);
  double* p2 = el1(p.p2);
  double* gr1 = el1(p.gr1);
  electric_field_pp(p, p, p, p, p, p, p.clim1, x, e);
  p.cdipole_pc = false;
  if (!p.clim1) {
    if (p.modlong == LongRange::tree) fmm_charges(p, p, p, p, p, p, p, p, p, x, e);
    electric_field_full(p, p, p, p, p, p, p, p, p, x, e);
    spread_charges_ahead(p, x);
    if (p.celectric_pol)
      dipole_moments(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, true, x, e, p1, p2, p, p);
    else
      dipole_moments2(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, x, e, p1, p2, p, p);
  } else {
    electric_field(p, p, p, p, p, p, p, true, x, e);
    dipole_moments(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, false, x, e, p1, p2, p, p);
  }
  zero_target(p, p, T1);
  p.esurf = enesurf(p, p, p.nagroua, x, p1, p.pstres(1, 1), T1);
  if (!p.camd_pot_ns) enepart(p, p, p, p, p, p, p, p, p, x, p1, p.esol1, p.epol1, T1, gr1);
  viriel = 0.0;
  if (!p.clim1) {
    elesol(p, p, p, p, p, p, p, false, x, p.ecou1, viriel, T1, gr1);
    if (!p.camd_pot_ns) enesol(p, p, p, p, p, p, x, p.esol1, viriel, gr1);
    p.pstres(1, 1) += viriel;
    viriel = 0.0;
    enefull(p, x, p1, p2, p.elh, p.edir, p.eq1, p.ephob1, T1);
    enepol2(p, p, p, p, p, p, p, p, p, p, x, e, p1, p2, p.eq1, p.ephob1, p.epol1, viriel, T1, p.gr1, p.gr2, p, p);
    p.pstres(1, 1) += viriel;
    enefulc(p, p, p, p.modlong, p.nagroua, p.cnopol && p.cno_charge, x, p.cnopol ? nullptr : p1, T1,
            p.epol1, p);
  } else {
    elesol(p, p, p, p, p, p, p, true, x, p.ecou1, viriel, T1, gr1);
    if (!p.camd_pot_ns) enesol(p, p, p, p, p, p, x, p.esol1, viriel, gr1);
    p.pstres(1, 1) += viriel;
    viriel = 0.0;
    // Otherwise the repulsion's pass of eneshort takes the Coulomb + dispersion.
    if (p.cffm_classic) enevdwc(p, p, p, p, p, p, p, x, p.eq1, p.ephob1, viriel, T1);
    enepol1(p, p, p, p, p, p, p, p, x, e, p1, p2, p.epol1, viriel, T1, p.gr1, p.gr2);
    p.pstres(1, 1) += viriel;
    // The short pass is the only hydrogen-bond evaluation here: its energy is kept,
    // consistent with the force it applies.
    p.cshort = true;
    if (!p.cffm_classic) enerlh1(p, p, p, p, p, p, p, p, x, p.elh, T1);
  }
  eneshort(p, p, p, p, p, p, p, p, p, p, p, p, p, p, x, T1, p.gr1, p.clim1);
  if (p.camd_pot_ns) {
    // The solvent terms come after the boost and are not scaled by it.
    enepart(p, p, p, p, p, p, p, p, p, x, p1, p.esol1, p.epol1, T1, gr1);
    viriel = 0.0;
    enesol(p, p, p, p, p, p, x, p.esol1, viriel, gr1);
    p.pstres(1, 1) += viriel;
  }
  if (parallel.cthreads) reduce_levels(p, p, p, false);
}

void two_level(Partage& p, const double* x, double* T1, double* T2, double& viriel) {
  double* e = el1(p.e);
  double* e2 = el1(p.e2);
  double* p1 = el1(p.p1);
  double* p2 = el1(p.p2);
  double* p1c = el1(p.p1c);
  double* p2c = el1(p.p2c);
  double* gr1 = el1(p.gr1);
  double* gr2 = el1(p.gr2);
  viriel = 0.0;
  if (p.cfmm) zero_field_slices(p, e2);
  if (p.modlong == LongRange::tree) fmm_charges(p, p, p, p, p, p, p, p, p, x, e2);
  electric_field_full(p, p, p, p, p, p, p, p, p, x, e2);
  spread_charges_ahead(p, x);
  electric_field(p, p, p, p, p, p, p, false, x, e);
  electric_field_pp2(p, p, p, p, p, p, x, e, e2);
  p.cdipole_pc = false;
  dipole_moments(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, false, x, e, p1, p2, p, p);
  p.cdipole_pc = true;
  if (p.celectric_pol)
    dipole_moments(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, true, x, e2, p1c, p2c, p, p);
  else
    dipole_moments2(p.stdout_mult_file, p, p, p, p, p, p, p, p, p, x, e2, p1c, p2c, p, p);

  const int64_t lopt = p.length_optimal;
  if (parallel.cthreads) {
    const int64_t n = p.length_gr0;
    const bool pp = p.npart_level >= 1;
    {
      ScopedTimer tm(Timer::ezero);
#pragma omp parallel num_threads(team())
      {
        const int32_t me = omp_get_thread_num();
        zero_gradient(n, T1 + me * lopt);
        if (!pp) zero_gradient(n, T2 + me * lopt);
      }
    }
    if (pp) {
      enepart(p, p, p, p, p, p, p, p, p, x, p1c, p.esol2, p.epol2, T1, gr1);
#pragma omp parallel num_threads(team())
      {
        const int32_t me = omp_get_thread_num();
        copy_gradient(n, T1 + me * lopt, T2 + me * lopt);
      }
    }
  } else {
    {
      ScopedTimer tm(Timer::ezero);
      zero_gradient(p.length_gr_nato, T1);
      if (p.npart_level < 1) zero_gradient(p.length_gr_nato, T2);
    }
    if (p.npart_level >= 1) {
      enepart(p, p, p, p, p, p, p, p, p, x, p1c, p.esol2, p.epol2, T1, gr1);
      copy_gradient(p.length_gr_nato, T1, T2);
    }
  }
  elesol2(p, p, p, p, p, p, p, x, p.ecou2, viriel, T1, T2, gr1, gr2);
  enesol2(p, p, p, p, p, p, x, p.esol2, viriel, gr1, gr2);
  p.pstres(1, 1) += viriel;
  viriel = 0.0;
  // The water-model O-O term adds its r^-6 part to ephob1 in the full pass; it is a
  // level-1 energy of its own and stays out of the level-2 remainder below.
  const double ephob1_before = p.ephob1;
  enefull(p, x, p1c, p2c, p.elh, p.edir, p.eq2, p.ephob2, T2);
  const double ephob1_lh = p.ephob1 - ephob1_before;
  enevdwc(p, p, p, p, p, p, p, x, p.eq1, p.ephob1, viriel, T1);
  enepol1(p, p, p, p, p, p, p, p, x, e, p1, p2, p.epol1, viriel, T1, p.gr1, p.gr2);
  p.esurf = enesurf(p, p, p.nagroua, x, p1, p.pstres(1, 1), T1);
  // The full-range terms carry the whole virial.
  viriel = 0.0;
  enepol2(p, p, p, p, p, p, p, p, p, p, x, e2, p1c, p2c, p.eq2, p.ephob2, p.epol2, viriel, T2, p.gr1, p.gr2, p, p);
  p.esurf = enesurf(p, p, p.nagroua, x, p1c, p.pstres(1, 1), T2);
  p.pstres(1, 1) += viriel;
  enefulc(p, p, p, p.modlong, p.nagroua, p.cnopol && p.cno_charge, x, p.cnopol ? nullptr : p1c, T2,
          p.epol2, p);
  p.cshort = true;
  double elh_short = 0.0;
  if (!p.cffm_classic) enerlh1(p, p, p, p, p, p, p, p, x, elh_short, T1);

  // Level 2 keeps the full-range value minus its short-range part; the
  // pseudo-particle components of the two levels are never subtracted.
  if (parallel.cthreads) {
    const int64_t n = p.length_gr0;
#pragma omp parallel num_threads(team())
    {
      const int32_t me = omp_get_thread_num();
      difference_gradient(n, T1 + me * lopt, T2 + me * lopt);
    }
  } else {
    const int64_t base = 3 * static_cast<int64_t>(p.nato);
    const int64_t nw = p.n_vec_length;
    std::vector<double> vtemp2(gr2 + base, gr2 + base + nw);
    difference_gradient(p.length_gr_nato, gr1, gr2);
    copy_gradient(nw, vtemp2.data(), gr2 + base);
  }
  p.eq2 -= p.eq1;
  p.ephob2 -= p.ephob1 - ephob1_lh;
  p.ecou2 -= p.ecou1;
  p.epol2 -= p.epol1;
  p.esol2 -= p.esol1;
  eneshort(p, p, p, p, p, p, p, p, p, p, p, p, p, p, x, T1, p.gr1, false);
  if (parallel.cthreads) reduce_levels(p, p, p, true);
}

}  // namespace

void duplicate_vector(StructureArrays& arr, const ForceFieldState& ff, GroupState& grp,
                      const Array<double>& x) {
  const double* xp = x.data();
  const bool sites = arr.qelec.allocated() && arr.nmet.allocated();
  const int32_t nc = grp.ncharge_tot, ne = ff.nnate;
#pragma omp parallel num_threads(team())
  {
    if (sites) {
#pragma omp for schedule(static)
      for (int32_t k = 1; k <= nc; ++k) {
        const int32_t j = arr.nmet(k);
        arr.x_met(k) = xp[3 * (j - 1)];
        arr.y_met(k) = xp[3 * (j - 1) + 1];
        arr.z_met(k) = xp[3 * (j - 1) + 2];
        grp.rvwalc2_met(k) = arr.rvwalc2(j);
      }
    }
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= ne; ++k) {
      const int32_t j = arr.natet(k);
      arr.xe_full(k) = xp[3 * (j - 1)];
      arr.ye_full(k) = xp[3 * (j - 1) + 1];
      arr.ze_full(k) = xp[3 * (j - 1) + 2];
      if (arr.rvwalc1_full.allocated()) arr.rvwalc1_full(k) = arr.rvwalc1(j);
    }
  }
}

namespace {

// Everything the driver does under its timer: sizes on the first call, the levels,
// the totals and the summed gradient.
void levels(Partage& p, Array<double>& xa, double& etot, Array<double>& gr) {
  p.cshort = false;
  const int32_t nt = team();
  const int64_t L = static_cast<int64_t>(nt) * p.n_vec_length;
  double* x = xa.data();

  if (p.cfirst) {
    p.length_gr_nato = pad_length(3 * static_cast<int64_t>(p.nato), L);
    p.length_reduction_gr0 = p.length_gr_nato / nt;
    p.length_efield = pad_length(3 * static_cast<int64_t>(p.dom_natc), L) / nt;
    p.length_gr0 = static_cast<int32_t>(
        parallel.cthreads ? p.length_gr_nato : pad_length(p.ntot_partc, p.n_vec_length));
    if (parallel.cthreads) {
      p.gp1_omp.allocate(Range(p.length_optimal), Range(0, nt - 1));
      // The level-2 columns are made by the first two-level evaluation.
      p.gp2_omp.allocate(Range(1), Range(0, 0));
    }
    p.deltate = 0.0;
  }
  // The dispersion tail enters every evaluation in a box (the volume may change), so
  // that reports and the pressure keep it.
  p.elrc_vdw = p.vlrc_vdw = 0.0;
  if (p.cbox && p.cvirial_long_range) enelrc(p, p, p, p.elrc_vdw, p.vlrc_vdw);
  zero_components(p, etot);
  double viriel = 0.0;

  // Fast level.
  {
    ScopedTimer tm(Timer::ezero);
    double* g0 = el1(p.gr0);
    const int64_t n = 3 * static_cast<int64_t>(p.nato);
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int64_t i = 0; i < n; ++i) g0[i] = 0.0;
  }
  enefast(p, x, el1(p.gr0));

  if (p.ccorre0) {
    diatomic_pos(p, x);
    duplicate_vector(p, p, p, xa);
    if (p.cfmm) zero_field_slices(p, el1(p.e));
    if (parallel.cthreads && p.ccorre1 && p.gp2_omp.size() < p.length_optimal * nt)
      p.gp2_omp.allocate(Range(p.length_optimal), Range(0, nt - 1));
    double* T1 = parallel.cthreads ? p.gp1_omp.data() : el1(p.gr1);
    double* T2 = parallel.cthreads ? p.gp2_omp.data() : el1(p.gr2);
    if (!p.ccorre1)
      one_level(p, x, T1, viriel);
    else
      two_level(p, x, T1, T2, viriel);
  }

  // Totals.
  p.pstres(1, 1) += p.virt_rec0 + p.virt_rec1;
  if (p.cvirial_long_range) p.pstres(1, 1) += p.virt_ewald_q + p.vlrc_vdw;
  p.elh += p.ereplh;
  p.ecoup = p.ecou1 + p.ecou2;
  p.esol = p.esol1 + p.esol2;
  p.ephob = p.ephob1 + p.ephob2;
  p.eitot = p.ewint + p.ebond + p.eang + p.etor + p.etimp + p.est;
  if (!p.cbox) {
    p.epol = p.epol1 + p.epol2;
    p.eqq = p.eq1 + p.eq2 + p.ecion;
    etot = p.eitot + (p.eq2 + p.e_nb + p.epol2 + p.ecou2 + p.esol2 + p.ephob2) + p.ecion;
  } else {
    p.epol = p.ereac + p.eself;
    p.eqq = p.edir;
    etot = p.eitot + (p.ephob2 + p.e_nb) + p.ecion;
  }
  if (p.camd_pot_ns) etot += p.esol1;

  // The particle-mesh part exerts no net force: its net gradient is taken off the
  // particles in proportion to their masses. The correction then does no work on a
  // system whose centre of mass is at rest, and the energy stays conserved; an even
  // share per particle works against the velocities whenever light and heavy particles
  // move differently, and the conserved energy wanders with the mesh's aliasing error.
  // Without masses (none set, or all zero) the share is even.
  if (p.cpme && !(p.cnopol && p.cno_charge) && p.ntot_part > 0) {
    const int32_t n = p.ntot_part;
    const double* cm = p.cmatom.allocated() && p.cmatom.size() >= n ? p.cmatom.data() : nullptr;
    double mtot = 0.0;
    if (cm)
      for (int32_t i = 0; i < n; ++i) mtot += cm[i];
    const bool by_mass = mtot > 0.0;
    const double gnet[3] = {p.gx_pme, p.gy_pme, p.gz_pme};
    const double f = -1.0 / n;
    p.gx_pme *= f;
    p.gy_pme *= f;
    p.gz_pme *= f;
    double* g = nullptr;
    if (p.clim1 && p.ccorre1) g = el1(p.gr2);
    if (!p.clim1 && p.ccorre0) g = el1(p.gr1);
    if (g)
      for (int32_t i = 0; i < n; ++i) {
        const double w = by_mass ? -cm[i] / mtot : f;
        for (int32_t c = 0; c < 3; ++c) g[3 * i + c] += w * gnet[c];
      }
  }

  diatomic_force(p, x, el1(p.gr1));
  if (!p.cdyn) {
    ScopedTimer tm(Timer::eneri_reduce);
    const double* g0 = el1(p.gr0);
    const double* g1 = el1(p.gr1);
    const double* g2 = el1(p.gr2);
    double* g = gr.data();
    const int64_t nc = p.ntot_partc, na = 3 * static_cast<int64_t>(p.nato);
#pragma omp parallel num_threads(nt)
    {
#pragma omp for schedule(static)
      for (int64_t i = 0; i < nc; ++i) g[i] = g1[i] + g2[i];
#pragma omp for schedule(static)
      for (int64_t i = 0; i < na; ++i) g[i] += g0[i];
    }
  }
  p.cnew_rordre = false;
}

}  // namespace

void eneri(Partage& p, Array<double>& xa, double& etot, Array<double>& gr) {
  const double t0 = walltime();
  {
    ScopedTimer tm(Timer::eneri_time);
    levels(p, xa, etot, gr);
  }
  p.deltate += walltime() - t0;
  p.ccorre1 = p.ccorre0 = false;
  if (parallel.pmaster_file(parallel.nrampi)) {
    // A NaN in any component makes every printed result meaningless: stop.
    if (report_nan(p.stdout_mult_file, p) || std::isnan(p.eitot)) fatal("(/)");
  }
}

}  // namespace quendar
