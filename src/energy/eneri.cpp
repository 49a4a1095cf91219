// The energy driver: zeroes the components, walks the terms of the structure's plan
// for the fast level and the one- or two-level rest, forms the totals and sums the
// gradient levels.
#include "energy/eneri.hpp"

#include <cmath>
#include <vector>

#include <omp.h>

#include "base/errors.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/plan.hpp"
#include "energy/report.hpp"
#include "nonbonded/tail_correction.hpp"
#include "restraints/extra_sites.hpp"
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

// Everything the driver does under its timer: the plan's fast terms and, as the level
// flags ask, its one-level or two-level terms, then the totals and the summed gradient.
void levels(Partage& p, Array<double>& xa, double& etot, Array<double>& gr) {
  p.cshort = false;
  const EvaluationPlan& plan = evaluation_plan(p, xa.data());
  Evaluation ev(Themes(p), *plan.field, xa);
  const int32_t nt = team();
  // The dispersion tail enters every evaluation in a box (the volume may change), so
  // that reports and the pressure keep it.
  p.elrc_vdw = p.vlrc_vdw = 0.0;
  if (p.cbox && p.cvirial_long_range) enelrc(ev.t.eopt, ev.t.ff, ev.t.st, p.elrc_vdw, p.vlrc_vdw);
  zero_components(p, etot);

  walk(plan.fast, ev);
  if (p.ccorre0) {
    if (parallel.cthreads && p.ccorre1 && p.gp2_omp.size() < p.length_optimal * nt)
      p.gp2_omp.allocate(Range(p.length_optimal), Range(0, nt - 1));
    ev.T1 = parallel.cthreads ? p.gp1_omp.data() : ev.gr1;
    ev.T2 = parallel.cthreads ? p.gp2_omp.data() : ev.gr2;
    walk(p.ccorre1 ? plan.split : plan.medium, ev);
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

  diatomic_force(p, xa.data(), el1(p.gr1));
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
