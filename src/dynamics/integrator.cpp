#include "dynamics/integrator.hpp"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/timers.hpp"
#include "dynamics/ensemble_parts.hpp"
#include "dynamics/nose_volume.hpp"
#include "dynamics/propagate.hpp"
#include "dynamics/stochastic.hpp"
#include "dynamics/velocities.hpp"
#include "energy/engine.hpp"
#include "lists/update_test.hpp"
#include "polarization/predictor.hpp"
#include "restraints/extra_sites.hpp"
#include "solvent/droplet_wall.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// A particle that drifts farther than this from its pair-list reference (Å) makes
// the run report every step.
constexpr double max_move = 1.0;

void ensure(Array<double>& a, int64_t n) {
  if (!a.allocated() || a.size() < n) a.allocate(Range(std::max<int64_t>(n, 1)));
}

}  // namespace

Integrator::Integrator(Partage& p, const IntegratorPlan& plan)
    : p_(p), t_(p), plan_(plan), parts_(compose_parts(plan, t_, ensemble_)) {
  for (const auto& part : parts_) {
    const uint8_t h = part->hooks();
    if (h & StepPart::at_opening) opening_.push_back(part.get());
    if (h & StepPart::at_drift) drift_.push_back(part.get());
    if (h & StepPart::at_middle_end) middle_end_.push_back(part.get());
    if (h & StepPart::at_closing) closing_.push_back(part.get());
  }
  nose_volume_ = plan_.thermostat && plan_.has(WorkType::NSP);
}

Integrator::~Integrator() = default;

// The derived steps, the slow level of the dynamics-relaxation mode held at zero, the
// checks of the NSP scheme, and RATTLE with the scratch arrays of the constrained
// drift when the run has constraint groups.
void Integrator::setup() {
  Partage& p = p_;
  p.dt1 = p.dt * p.diter;
  p.dtc1 = p.diter * p.dtc;
  p.dtmp2 = p.dt1 * p.mordre;
  p.dtnhc = p.dtmp2 * p.mordre2;
  p.dtc2 = p.dtc1 * p.mordre;
  p.ctest_ccorre1 = plan_.slow_level;
  if (!plan_.slow_level) zero_vec(3 * static_cast<int64_t>(p.ntot_part), p.gr2.data());
  if (nose_volume_) check_nsp(t_.eopt, t_.dopt, t_.dyopt, t_.copt, t_.st);
  p.xold.deallocate();
  if (p.crattle) {
    p.xold.allocate(Range(std::max(3 * p.nato, 1)));
    ensure(p.dxold, 4 * static_cast<int64_t>(p.nrat));
  }
  ensure(p.ptold, 3 * static_cast<int64_t>(p.nato));
  constraints_ = p.crattle;
}

void Integrator::step(Array<double>& x, Array<double>& pt, double& etot, double temp) {
  ScopedTimer tm(Timer::propag2_time);
  if (!ready_) {
    setup();
    ready_ = true;
  }
  if (nose_volume_)
    nose_volume_step(x, pt, etot);
  else
    multiple_time_step(x, pt, etot, temp);
}

// The engine evaluates into the record's gradient levels (lent to the result for the
// call): the kicks, the barostat's pressure, the walls and the analyses read them
// there, and a level the request leaves out keeps its last value (the slow level
// between its evaluations). The energy components stay in the record as well.
void Integrator::evaluate_levels(Array<double>& x, double& etot, const EnergyRequest& rq) {
  EnergyResult& r = result_;
  auto lend = [&] {
    std::swap(r.gr, p_.gr);
    std::swap(r.gr0, p_.gr0);
    std::swap(r.gr1, p_.gr1);
    std::swap(r.gr2, p_.gr2);
  };
  lend();
  EnergyEngine engine{p_};
  evaluate(engine, EnergyFrame{x}, rq, r);
  lend();
  etot = r.etot;
}

void Integrator::fresh(Array<double>& x, double& etot) {
  EnergyRequest rq;
  rq.virial = false;
  evaluate_levels(x, etot, rq);
}

void Integrator::energy(Array<double>& x, double& etot, StepLevels levels, bool gradient_only) {
  EnergyRequest rq;
  rq.levels = levels == StepLevels::fast ? Levels::fast : levels == StepLevels::medium ? Levels::medium : Levels::all;
  rq.fresh = false;
  rq.energies = !gradient_only;
  rq.virial = false;
  rq.dynamics_step = true;
  evaluate_levels(x, etot, rq);
}

void Integrator::all_levels(Array<double>& x, double& etot, bool solve) {
  EnergyRequest rq;
  rq.levels = Levels::all;
  rq.fresh = false;
  rq.virial = false;
  rq.dynamics_step = !solve;
  evaluate_levels(x, etot, rq);
}

void Integrator::droplet_wall(double* x, double* pt, Array<double>& g) {
  const Themes& t = t_;
  Partage& p = p_;
  caveau(t.fopt, t.copt, t.st, t.top, t.ls, t.sv, t.ds,
         [&] { vdebut(p.stdout_mult_file, t.st, t.grp, t.geo, false, 1, p.nato, p.cmatom.data(), x, pt); },
         p.stdout_mult_file, x, pt, g.base() + 1, p.efix);
}

void Integrator::smooth_wall(Array<double>& x, Array<double>& pt) {
  if (p_.cmur_mpi) droplet_wall(x.data(), pt.data(), p_.gr0);
}

EnsembleEnergy Integrator::conserved(double ecin, double kmu) {
  EnsembleEnergy e;
  e.ecins = ecin;
  if (ensemble_) ensemble_->conserved(ecin, kmu, e);
  return e;
}

void Integrator::save(RestartThermostat& rt) const {
  if (ensemble_) ensemble_->save(rt);
}

void Integrator::restore(const RestartThermostat& rt) {
  if (ensemble_) ensemble_->restore(rt);
}

// The loops of the multiple-time-step step. The velocity constraints close the last
// kick made at each point in time where kicks meet (an inner step before the last,
// the middle step, the outer step); the opening kicks carry none, the position
// constraints of the following drift take their place.
void Integrator::multiple_time_step(Array<double>& xa, Array<double>& pta, double& etot, double temp) {
  Partage& p = p_;
  const Themes& t = t_;
  double* x = xa.data();
  double* pt = pta.data();
  const double* g0 = p.gr0.data();
  const double* g1 = p.gr1.data();
  const double* g2 = p.gr2.data();
  // The drift reads the atoms' fast level last before the evaluation that zeroes it
  // first: it zeroes it there.
  double* fast = p.gr0.data();
  StepContext c{x, pt, temp};

  if (p.cmcp)
    vscale(t.st, p.ckvit, "soft", p.thaum_ratio, p.cpmu, p.ntot_part, p.ndfa, p.pmu.data(), p.p1v.data(), p.tfke);
  diatomic_vit(t.grp, pt);
  // Kicks wait in `pending` until the next move that reads the momenta: kicks that
  // meet are made in one pass, and the kicks before a drift in the drift's pass. The
  // parts of the step that read the momenta (the barostat's drift factors, the ends
  // of a middle step) and the velocity constraints see every kick made before them.
  // The last opening part may leave its scaling of the momenta to that pass too.
  std::vector<Kick> pending;
  pending.reserve(8);
  auto flush = [&] {
    kicks(pt, pending);
    pending.clear();
  };
  double opening_scale = 1.0;
  for (size_t k = 0; k < opening_.size(); ++k) {
    c.deferred_scale = k + 1 == opening_.size() ? &opening_scale : nullptr;
    opening_[k]->first_half(c);
  }
  c.deferred_scale = nullptr;
  if (opening_scale != 1.0) pending.push_back({nullptr, opening_scale, 3 * static_cast<int64_t>(p.ntot_part)});
  for (int32_t outer = 1; outer <= p.mordre2; ++outer) {
    if (p.clim1) pending.push_back(kick_of(t.cnt, true, g2, p.dtc2));
    for (int32_t j = 1; j <= p.mordre; ++j) {
      pending.push_back(kick_of(t.cnt, true, g1, p.dtc1));
      if (p.cmcp) pvmu(t.ff, t.ls, t.st, t.pol, 0.5 * p.dt1);
      p.xcor = 1.0, p.pxcor = 1.0, p.xcor_part = 1.0, p.pxcor_part = 0.0;
      DriftFactors factors{p.xcor, p.pxcor, p.xcor_part};
      for (int32_t l = 1; l <= p.niter; ++l) {
        if (!drift_.empty()) flush();
        for (StepPart* part : drift_) part->drift_factors(factors);
        p.xcor_part *= p.xcor;
        p.pxcor_part = p.xcor * p.pxcor_part + p.pxcor;
        StepLevels levels = StepLevels::fast;
        if (l < p.niter) {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, true, x, pt, g0, p.xcor, p.pxcor, 1.0, 1.0,
                 pending, fast);
        } else {
          proagx(t.eopt, t.dyopt, t.copt, t.cs, t.st, t.ls, t.dyn, t.ds, false, x, pt, g0, p.xcor, p.pxcor,
                 p.xcor_part, p.pxcor_part, pending, fast);
          levels = StepLevels::medium;
        }
        pending.clear();
        if (l == p.niter) {
          if (p.cmcp) {
            propagm(t.ff, t.ls, t.st, t.pol, p.dt1);
          } else if (p.cpred) {
            memp(t.dopt, t.ff, t.ls, t.st, t.run, t.pol, t.ds, 1, p.p2.base() + 1, p.dt1);
          }
          // Molecules that left the droplet are put back before the forces are taken.
          if (p.cmur) droplet_wall(x, pt, p.gr1);
          if (j == p.mordre) {
            euris(p, xa, p.dt1);
            if (p.clim1 && p.ctest_ccorre1) levels = StepLevels::all;
            if (p.clim1 && p.cpred) memp(t.dopt, t.ff, t.ls, t.st, t.run, t.pol, t.ds, 2, p.p2c.base() + 1, p.dtmp2);
          }
        }
        // A middle step before the last: the step's last call gives the energies.
        ++p.energy_calls;
        energy(xa, etot, levels, l == p.niter && j < p.mordre);
        smooth_wall(xa, pta);
        if (constraints_ && l < p.niter) {
          rattle_vit(t.copt, t.cs, t.st, t.ds, false, x, pt, g0, 0.5 * p.dt, p.dtc);
        } else {
          pending.push_back(kick_of(t.cnt, false, g0, p.dtc));
        }
      }
      if (p.cmcp) pvmu(t.ff, t.ls, t.st, t.pol, 0.5 * p.dt1);
      if (constraints_ && !(p.clim1 && j == p.mordre)) {
        flush();
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g1, 0.5 * p.dt, p.dtc1);
      } else {
        pending.push_back(kick_of(t.cnt, true, g1, p.dtc1));
      }
      if (!middle_end_.empty()) flush();
      for (StepPart* part : middle_end_) part->middle_end(c);
    }
    if (p.clim1) {
      if (constraints_) {
        flush();
        rattle_vit(t.copt, t.cs, t.st, t.ds, true, x, pt, g2, 0.5 * p.dt, p.dtc2);
      } else {
        pending.push_back(kick_of(t.cnt, true, g2, p.dtc2));
      }
    }
  }
  // The kicks after the last evaluation go in the first closing part's pass over the
  // momenta where it takes them and nothing before it moves the momenta.
  const bool closing_kicks = !pending.empty() && !p.cfriction && !moves_extra_site_momenta(t.grp) &&
                             !closing_.empty() && closing_.front()->takes_kicks();
  if (!closing_kicks) flush();
  if (p.cfriction) friction(t.st, t.ls, t.ds, t.ds, p.nitdyn, x, pt, 2.0 * p.dtc1);
  diatomic_vit(t.grp, pt);
  for (size_t k = 0; k < closing_.size(); ++k) {
    if (k == 0 && closing_kicks) {
      c.kicks = pending.data();
      c.nkicks = pending.size();
    }
    closing_[k]->second_half(c);
    c.kicks = nullptr;
    c.nkicks = 0;
  }
}

// The step of the "NSP" ensemble: velocity Verlet with the full gradient between the
// two thermostat half-steps, the kicks damped by the thermostat rate and the drift
// scaled by the volume rate.
void Integrator::nose_volume_step(Array<double>& xa, Array<double>& pta, double& etot) {
  Partage& p = p_;
  const Themes& t = t_;
  double* x = xa.data();
  double* pt = pta.data();
  const int32_t n = p.ntot_part;
  const int64_t nc = 3 * static_cast<int64_t>(n);
  std::vector<double> g(static_cast<size_t>(nc));
  auto full_gradient = [&] {
    const double* g0 = p.gr0.data();
    const double* g1 = p.gr1.data();
    const double* g2 = p.gr2.data();
    for (int64_t k = 0; k < nc; ++k) g[static_cast<size_t>(k)] = g0[k] + g1[k] + (p.clim1 ? g2[k] : 0.0);
  };
  diatomic_vit(t.grp, pt);
  nspt(t.mopt, t.st, t.en, t.chk, t.ds, pt, 0.5 * p.dtnhc);
  full_gradient();
  double d2 = 0.0;
  nspdim(t.eopt, t.st, t.ls, t.en, t.ds, true, 1, n, x, pt, g.data(), p.dt, d2);
  if (std::sqrt(d2) > max_move) {
    p.nout = 1;
    p.moved_too_far = true;
  }
  p.distance_max = std::max(p.distance_max, d2);
  euris(p, xa, p.dt1);
  ++p.energy_calls;
  energy(xa, etot, p.clim1 && p.ctest_ccorre1 ? StepLevels::all : StepLevels::medium);
  full_gradient();
  nspdim(t.eopt, t.st, t.ls, t.en, t.ds, false, 1, n, x, pt, g.data(), p.dt, d2);
  diatomic_vit(t.grp, pt);
  nspt(t.mopt, t.st, t.en, t.chk, t.ds, pt, 0.5 * p.dtnhc);
}

}  // namespace quendar
