// The energy engine: one evaluation of a request into a result, in the record's
// workspace or a second one; the preparation of a fresh evaluation and the driver that
// walks the terms of the structure's plan level by level, forms the totals and sums
// the gradient levels.
#include "energy/engine.hpp"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include <omp.h>

#include "base/blocks.hpp"
#include "base/errors.hpp"
#include "base/padding.hpp"
#include "base/parallel.hpp"
#include "base/timers.hpp"
#include "energy/bonded/bonded_terms.hpp"
#include "energy/plan.hpp"
#include "energy/report.hpp"
#include "lists/list_driver.hpp"
#include "nonbonded/tail_correction.hpp"
#include "restraints/constraints.hpp"
#include "restraints/extra_sites.hpp"
#include "state/partage.hpp"
#include "tree/lookup_tables.hpp"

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


// The start of a fresh evaluation: the per-structure preparation on the structure's
// first evaluation, the reset of what every evaluation fills, and the pair lists.
void prepare(Partage& p, Array<double>& x) {
  Themes t(p);
  // The coordinate sums of the RMS analysis grow over every frame of a structure:
  // zeroed on its first evaluation only.
  if (p.canrm && (p.cfirst || !p.xave.allocated())) {
    p.xave.deallocate();
    p.xave.allocate(Range(2 * 3 * p.nato));
  }
  if (p.npart_level > 0) p.csearch_part = true;
  const int32_t nt = team();
  if (p.cfirst) {
    reset_water_reference(p);
    p.surfm1.deallocate();
    p.surfm2.deallocate();
    if (p.nato < p.natc) {
      const int32_t L = nt * p.n_vec_length;
      // The surface arrays cover the extra centres: from the start of the block of L
      // that holds the last atom to the padded end of the centres.
      p.ninit_dim_surfm = p.nato - p.nato % L;
      p.length_surfm = static_cast<int32_t>(pad_length(p.natc, L));
      p.surfm1.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
      p.surfm2.allocate(Range(p.ninit_dim_surfm + 1, p.length_surfm));
    }
    auto& tt = p.tordre_thread;
    tt.deallocate();
    tt.allocate(Range(5), Range(0, nt));
#pragma omp parallel num_threads(nt)
    {
      const int32_t t = omp_get_thread_num();
      for (int r = 1; r <= 5; ++r) tt(r, t) = 1;
    }
    for (int r = 1; r <= 5; ++r) tt(r, nt) = 0;
  }

  // Reset of what every evaluation fills, each thread its own block first. The arrays
  // are independent of one another: no thread waits for the others between them,
  // only before the charges of the field sites are copied into the zeroed array.
  const bool hre = p.c_rep_exc && p.n_rep_type == 1 && p.n_segname_hre >= 1;
  auto zero = [](Array<double>& a, int64_t n) {
    if (!a.allocated()) return;
    double* d = a.base() + 1;
#pragma omp for schedule(static) nowait
    for (int64_t i = 0; i < n; ++i) d[i] = 0.0;
  };
#pragma omp parallel num_threads(nt)
  {
    if (p.npart_level > 0) {
      if (p.natom_search_level.allocated()) {
        int32_t* d = p.natom_search_level.data();
        const int64_t n = p.natom_search_level.size();
#pragma omp for schedule(static)
        for (int64_t i = 0; i < n; ++i) d[i] = 0;
      }
#pragma omp for schedule(static)
      for (int32_t i = p.natc + 1; i <= p.ntot_part; ++i) {
        if (p.part_ato_search.allocated()) p.part_ato_search(i) = 0;
        if (p.nat_part_min.allocated()) p.nat_part_min(i) = 0;
        if (p.rmin_part.allocated()) p.rmin_part(i) = 0.0;
      }
    }
    const int64_t nc = p.ntot_partc;
    zero(p.e, nc);
    zero(p.esc, nc);
    zero(p.p1, nc);
    zero(p.p2, nc);
    zero(p.gr0, nc);
    zero(p.gr1, nc);
    zero(p.gr2, nc);
    if (!hre && p.ecor.allocated()) {
#pragma omp for schedule(static) nowait
      for (int32_t i = 1; i <= p.ntot_part; ++i) p.ecor(i) = 1.0;
    }
#pragma omp for schedule(static) nowait
    for (int32_t i = p.nato + 1; i <= p.ntot_part; ++i) p.qq(i) = 0.0;
    zero(p.qe_full, p.nato);
    if (p.spm.allocated()) {
#pragma omp for schedule(static) nowait
      for (int32_t k = 0; k < p.nveck; ++k) p.spm(k) = 0.0;  // one per vector, from 0
    }
    if (p.clim1) {
      zero(p.p1c, nc);
      zero(p.p2c, nc);
      zero(p.e2, nc);
    }
#pragma omp barrier
#pragma omp for schedule(static)
    for (int32_t k = 1; k <= p.nnate; ++k) p.qe_full(k) = p.qe(p.natet(k));
  }
  if (p.nato < p.natc && p.q_met.allocated()) {
#pragma omp parallel for schedule(static) num_threads(nt)
    for (int32_t i = 1; i <= p.nato; ++i) {
      p.q_met_damp(i) = p.qs(i);
      p.q_met(i) = 0.0;
    }
    if (p.qelec.allocated()) {
#pragma omp parallel for schedule(static) num_threads(nt)
      for (int32_t k = 1; k <= p.ncharge_tot; ++k) {
        const int32_t j = p.nmet(k);
        p.q_met(k) = p.qelec(j);
        p.q_met_damp(j) = p.qelec(j);
      }
    }
  }
  p.ntmax_size = 0;
  p.epij = 0.0;
  define_group_rat(t.copt, t.cs);
  if (p.cfirst) {
    // The saturating law divides by the maximum dipole: a polarizable atom of a
    // type without one would give NaN dipoles.
    if (p.agroup.allocated() && p.ntype.allocated())
      for (int32_t i = 1; i <= p.nato; ++i) {
        const int32_t t = p.ntype(i);
        if (p.agroup(i) > static_cast<double>(1e-4f) && t >= 1 && t <= 200 && !(p.dmumax(t) > 0.0))
          fatal("(//,' Error : atom ',i0,' of type ',i0,' is polarizable but its type has no maximum',"
                "' induced dipole (GENERAL.FFM columns 64-69), must stop ',//)",
                i, t);
      }
    domain_simple_decomposition(t.eopt, t.run, t.st, t.ff, t.ls, t.tr, t.dom);
    p.npart_tot(-2) = 0;
    p.npart_tot(-1) = p.nato;
    p.npart_tot(0) = p.natc;
    if (hre) {
      p.ecor_hre.deallocate();
      p.ecor_hre.allocate(Range(p.nato));
      p.ecor_hre.fill(1.0);
    }
  }
  p.cstnew = true;
  rordre(p, true, x);
}

// Everything the driver does under its timer: the plan's fast terms and, as the request
// asks, its one-level or two-level terms, then the totals and the summed gradient gr
// (none in a dynamics step).
void levels(Partage& p, Array<double>& xa, const EnergyRequest& rq, double& etot, Array<double>* gr) {
  p.cshort = false;
  Themes t(p);
  const EvaluationPlan& plan = evaluation_plan(t, xa.data());
  Evaluation ev(t, *plan.field, xa, rq);
  const bool split = rq.levels == Levels::all && p.clim1;
  p.csplit = split;
  const int32_t nt = team();
  // The dispersion tail enters every evaluation in a box (the volume may change), so
  // that reports and the pressure keep it.
  p.elrc_vdw = p.vlrc_vdw = 0.0;
  if (p.cbox && p.cvirial_long_range) enelrc(ev.t.eopt, ev.t.ff, ev.t.st, p.elrc_vdw, p.vlrc_vdw);
  zero_components(p, etot);

  walk(plan.fast, ev);
  if (rq.levels != Levels::fast) {
    if (parallel.cthreads && split && p.gp2_omp.size() < p.length_optimal * nt)
      p.gp2_omp.allocate(Range(p.length_optimal), Range(0, nt - 1));
    ev.T1 = parallel.cthreads ? p.gp1_omp.data() : ev.gr1;
    ev.T2 = parallel.cthreads ? p.gp2_omp.data() : ev.gr2;
    walk(split ? plan.split : plan.medium, ev);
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
  // (The one-level reduction of the threads' columns may have added the share to the
  // atoms already: ev.mesh_net_added, with the share it found.)
  if (mesh_net_taken(t)) {
    const int32_t n = p.ntot_part;
    const MeshNetShare share = ev.mesh_net_added > 0 ? ev.mesh_net : mesh_net_share(t);
    const double f = share.even;
    p.gx_pme *= f;
    p.gy_pme *= f;
    p.gz_pme *= f;
    double* g = nullptr;
    int64_t k0 = 0;
    if (split) g = el1(p.gr2);
    if (!p.clim1 && rq.levels != Levels::fast) {
      g = el1(p.gr1);
      k0 = ev.mesh_net_added;
    }
    const int64_t nk = 3 * static_cast<int64_t>(n) - k0;
    if (g && nk > 0) {
      const int32_t nt = team_for(nk, between_passes_per_thread());
#pragma omp parallel num_threads(nt)
      {
        const Block b = static_block(nk, omp_get_num_threads(), omp_get_thread_num());
        share.add(g, k0 + b.lo, k0 + b.hi);
      }
    }
  }

  diatomic_force(p, xa.data(), el1(p.gr1));
  if (gr) {
    ScopedTimer tm(Timer::eneri_reduce);
    const double* g0 = el1(p.gr0);
    const double* g1 = el1(p.gr1);
    const double* g2 = el1(p.gr2);
    double* g = gr->data();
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
  p.csplit = false;
}


// One evaluation in the record's workspace, into its gradient levels, the sum into gr
// when given; the time it takes is added to deltate.
void evaluate_here(Partage& p, Array<double>& x, const EnergyRequest& rq, double& etot, Array<double>* gr) {
  if (rq.fresh) prepare(p, x);
  const double t0 = walltime();
  {
    ScopedTimer tm(Timer::eneri_time);
    levels(p, x, rq, etot, gr);
  }
  p.deltate += walltime() - t0;
  if (parallel.pmaster_file(parallel.nrampi)) {
    // A NaN in any component makes every printed result meaningless: stop.
    if (report_nan(p.stdout_mult_file, p) || std::isnan(p.eitot)) fatal("(/)");
  }
  if (rq.fresh) p.cfirst = false;
}

// The result's arrays in the record's places for the call, and back: an array the
// result has not allocated yet starts as a copy of the record's.
struct ResultLevels {
  StructureArrays& arr;
  EnergyResult& r;
  ResultLevels(StructureArrays& a, EnergyResult& res) : arr(a), r(res) {
    for (auto [mine, theirs] : pairs())
      if (!mine->allocated()) *mine = *theirs;
    swap_all();
  }
  ~ResultLevels() { swap_all(); }
  std::array<std::pair<Array<double>*, Array<double>*>, 4> pairs() {
    return {{{&r.gr, &arr.gr}, {&r.gr0, &arr.gr0}, {&r.gr1, &arr.gr1}, {&r.gr2, &arr.gr2}}};
  }
  void swap_all() {
    for (auto [mine, theirs] : pairs()) std::swap(*mine, *theirs);
  }
};

// Exchanges the record's workspace with w (moves).
void exchange_workspace(Partage& p, EnergyWorkspace& w) {
  std::swap(static_cast<PolarizationState&>(p), w.pol);
  std::swap(static_cast<EnergyComponents&>(p), w.energies);
  std::swap(static_cast<BondedWork&>(p), w.bonded);
  std::swap(static_cast<EwaldState&>(p), w.ewald);
  std::swap(static_cast<FirstCallSwitches&>(p), w.first);
  std::swap(p.natom_search_level, w.natom_search_level);
}

// The engine's workspace in the record for the life of the guard (none to exchange
// when the engine works in the record's own).
struct InWorkspace {
  EnergyEngine& engine;
  explicit InWorkspace(EnergyEngine& e) : engine(e) {
    if (engine.workspace) exchange_workspace(engine.record, *engine.workspace);
  }
  ~InWorkspace() {
    if (engine.workspace) exchange_workspace(engine.record, *engine.workspace);
  }
  InWorkspace(const InWorkspace&) = delete;
  InWorkspace& operator=(const InWorkspace&) = delete;
};

}  // namespace

EnergyWorkspace copy_workspace(const EnergyEngine& engine) {
  if (engine.workspace) return *engine.workspace;
  const Partage& p = engine.record;
  EnergyWorkspace w;
  w.pol = p;
  w.energies = p;
  w.bonded = p;
  w.ewald = p;
  w.first = p;
  w.natom_search_level = p.natom_search_level;
  return w;
}

void in_workspace(EnergyEngine& engine, const std::function<void()>& f) {
  const InWorkspace in(engine);
  f();
}

void evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq, EnergyResult& r) {
  const InWorkspace in(engine);
  Partage& p = engine.record;
  {
    const ResultLevels mine(p, r);
    evaluate_here(p, frame.x, rq, r.etot, rq.dynamics_step ? nullptr : &p.gr);
  }
  r.terms = p;
  if (rq.virial) {
    r.pstres = p.pstres;
    r.pstres_full = p.pstres_full;
  }
}

void evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq, EnergyResult& r,
              Array<double>& gr) {
  struct Lent {
    Array<double>& a;
    Array<double>& b;
    ~Lent() { std::swap(a, b); }
  };
  std::swap(r.gr, gr);
  const Lent back{r.gr, gr};
  evaluate(engine, frame, rq, r);
}

EnergyResult evaluate(EnergyEngine& engine, const EnergyFrame& frame, const EnergyRequest& rq) {
  EnergyResult r;
  evaluate(engine, frame, rq, r);
  return r;
}

}  // namespace quendar
