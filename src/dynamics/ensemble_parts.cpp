#include "dynamics/ensemble_parts.hpp"

#include "base/errors.hpp"
#include "dynamics/barostat.hpp"
#include "dynamics/box_scaling.hpp"
#include "dynamics/gaussian_moment.hpp"
#include "dynamics/stochastic.hpp"
#include "dynamics/thermostat.hpp"
#include "dynamics/velocities.hpp"
#include "dynamics/volume_opt.hpp"
#include "restraints/extra_sites.hpp"
#include "state/constants.hpp"

namespace quendar {

namespace {

// The hooks of a thermostat half-step when the ensemble acts, none when its
// variables are only carried.
uint8_t halves(bool acting) { return acting ? StepPart::at_opening | StepPart::at_closing : 0; }

// The chain length of a restart record must be the run's.
void check_links(const RestartThermostat& rt, const DynamicsOptions& dyopt) {
  if (rt.nhoover != dyopt.nhoover)
    fatal("(//,' Error : the restart file holds a chain of ',i0,' thermostats, the run uses ',i0,', must stop',//)",
          rt.nhoover, dyopt.nhoover);
}

// Nosé-Hoover chain on all particles: the same half-step opens and closes the step,
// over the whole thermostat step dtnhc. Owns the particle chain qt, xt, vt, gt.
class ParticleChain final : public StepPart {
 public:
  ParticleChain(const DynamicsOptions& dyopt, const StructureState& st, ThermostatState& th, const StepState& ss,
                bool acting)
      : dyopt_(dyopt), st_(st), th_(th), ss_(ss), hooks_(halves(acting)) {}
  uint8_t hooks() const override { return hooks_; }
  void first_half(StepContext& c) override { half(c); }
  void second_half(StepContext& c) override { half(c); }
  // The kicks go in the pass of the chain's kinetic energy.
  bool takes_kicks() const override { return true; }
  bool conserved(double ecin, double kmu, EnsembleEnergy& e) override {
    double kin = 0.0, pos = 0.0;
    for (int32_t i = 1; i <= dyopt_.nhoover; ++i) {
      kin += th_.qt(i) * th_.vt(i) * th_.vt(i);
      pos += th_.xt(i);
    }
    e.ecins = ecin + kmu + 0.5 * kin;
    e.extra = th_.ert * pos + (th_.ednt - th_.ert) * th_.xt(1);
    e.adds = true;
    e.pressure = EnsembleEnergy::Pressure::molecular;
    return true;
  }
  void save(RestartThermostat& rt) const override {
    rt.nhoover = dyopt_.nhoover;
    rt.qt = th_.qt, rt.xt = th_.xt, rt.vt = th_.vt, rt.gt = th_.gt;
  }
  void restore(const RestartThermostat& rt) override {
    check_links(rt, dyopt_);
    th_.qt = rt.qt, th_.xt = rt.xt, th_.vt = rt.vt, th_.gt = rt.gt;
  }

 private:
  void half(StepContext& c) {
    if (c.deferred_scale) {
      *c.deferred_scale =
          nhct_factor(dyopt_, th_, 1, st_.ntot_part, st_.ndfc, constants::kinetic, st_.dmatom.data(), c.pt, ss_.dtnhc);
      return;
    }
    nhct(dyopt_, th_, 1, st_.ntot_part, st_.ndfc, 3 * static_cast<int64_t>(st_.ntot_part), constants::kinetic,
         st_.dmatom.data(), c.pt, ss_.dtnhc, std::span<const Kick>(c.kicks, c.nkicks));
  }
  const DynamicsOptions& dyopt_;
  const StructureState& st_;
  ThermostatState& th_;
  const StepState& ss_;
  const uint8_t hooks_;
};

// The chain with the isotropic barostat: the thermostat-barostat half-step opens and
// closes the step, and the box step of the barostat velocity sets the drift factors
// of every inner step (also when the chain is only carried). Owns both chains and
// the barostat variables qv, vv, xv.
class PressureChain final : public StepPart {
 public:
  PressureChain(const Themes& t, bool acting)
      : eopt_(t.eopt), mopt_(t.mopt), dyopt_(t.dyopt), copt_(t.copt), cs_(t.cs), st_(t.st), en_(t.en), chk_(t.chk),
        run_(t.run), ls_(t.ls), th_(t.ds), ss_(t.ds), stats_(t.ds), hooks_(halves(acting) | StepPart::at_drift) {}
  uint8_t hooks() const override { return hooks_; }
  void first_half(StepContext& c) override { half(c); }
  void second_half(StepContext& c) override { half(c); }
  void drift_factors(DriftFactors& f) override {
    nhpdim(run_.stdout_mult_file, eopt_, run_, st_, ls_, en_, th_, dyopt_.dt, f.xcor, f.pxcor);
  }
  bool conserved(double ecin, double kmu, EnsembleEnergy& e) override {
    // The barostat step left the pressure; the target pressure times the volume is
    // the enthalpy term of the conserved energy.
    double kin = 0.0, pos = 0.0;
    for (int32_t i = 1; i <= dyopt_.nhoover; ++i) {
      kin += th_.qt(i) * th_.vt(i) * th_.vt(i) + th_.qtp(i) * th_.vtp(i) * th_.vtp(i);
      pos += th_.xt(i) + th_.xtp(i);
    }
    e.ecins = ecin + kmu + 0.5 * (th_.qv * th_.vv * th_.vv + kin);
    e.extra = th_.ert * pos + (th_.ednt - th_.ert) * th_.xt(1) + mopt_.p * st_.vbox;
    e.adds = true;
    e.pressure = EnsembleEnergy::Pressure::kept;
    e.box_means = true;
    return true;
  }
  void save(RestartThermostat& rt) const override {
    rt.nhoover = dyopt_.nhoover;
    rt.qt = th_.qt, rt.xt = th_.xt, rt.vt = th_.vt, rt.gt = th_.gt;
    rt.qtp = th_.qtp, rt.xtp = th_.xtp, rt.vtp = th_.vtp, rt.gtp = th_.gtp;
    rt.qv = th_.qv, rt.vv = th_.vv, rt.xv = th_.xv;
  }
  void restore(const RestartThermostat& rt) override {
    check_links(rt, dyopt_);
    th_.qt = rt.qt, th_.xt = rt.xt, th_.vt = rt.vt, th_.gt = rt.gt;
    th_.qtp = rt.qtp, th_.xtp = rt.xtp, th_.vtp = rt.vtp, th_.gtp = rt.gtp;
    th_.qv = rt.qv, th_.vv = rt.vv, th_.xv = rt.xv;
  }

 private:
  void half(StepContext& c) {
    nhcp(eopt_, mopt_, dyopt_, copt_, cs_, st_, en_, chk_, th_, stats_, constants::kinetic, c.x, c.pt, ss_.dtnhc);
  }
  const EnergyOptions& eopt_;
  const MacroOptions& mopt_;
  const DynamicsOptions& dyopt_;
  const ConstraintOptions& copt_;
  const ConstraintState& cs_;
  StructureState& st_;
  EnergyState& en_;
  const CheckedSettings& chk_;
  RunState& run_;
  ListState& ls_;
  ThermostatState& th_;
  const StepState& ss_;
  DynaStatistics& stats_;
  const uint8_t hooks_;
};

// The two-moment Gaussian thermostat: the same half-step opens and closes the step.
// Owns s1, s2, ps1, ps2 and the energies es, ecs1, ecs2 of the bookkeeping.
class GaussianMoment final : public StepPart {
 public:
  GaussianMoment(const DynamicsOptions& dyopt, const StructureState& st, RunState& run, DynamicsState& ds,
                 bool acting)
      : dyopt_(dyopt), st_(st), run_(run), ds_(ds), hooks_(halves(acting)) {}
  uint8_t hooks() const override { return hooks_; }
  void first_half(StepContext& c) override { half(c); }
  void second_half(StepContext& c) override { half(c); }
  bool conserved(double ecin, double kmu, EnsembleEnergy& e) override {
    ds_.es = (ds_.s1 + ds_.s2) * ds_.ednt;
    ds_.ecs1 = 0.5 * ds_.qcoup1 * ds_.ps1 * ds_.ps1;
    ds_.ecs2 = 0.5 * ds_.qcoup2 * ds_.ps2 * ds_.ps2;
    e.extra = ds_.es;
    e.adds = true;
    e.ecins = ecin + kmu + ds_.ecs1 + ds_.ecs2;
    e.pressure = EnsembleEnergy::Pressure::molecular;
    return true;
  }
  void save(RestartThermostat& rt) const override {
    rt.s1 = ds_.s1, rt.ps1 = ds_.ps1, rt.s2 = ds_.s2, rt.ps2 = ds_.ps2;
  }
  void restore(const RestartThermostat& rt) override {
    ds_.s1 = rt.s1, ds_.ps1 = rt.ps1, ds_.s2 = rt.s2, ds_.ps2 = rt.ps2;
  }

 private:
  void half(StepContext& c) { yoshida2(dyopt_, st_, run_, ds_, ds_, constants::kinetic, c.pt, st_.dmatom.data()); }
  const DynamicsOptions& dyopt_;
  const StructureState& st_;
  RunState& run_;
  DynamicsState& ds_;
  const uint8_t hooks_;
};

// The Langevin kicks close the step (there is no opening half), over the outer step,
// with the massless sites' momenta cleared after them. Owns the noise streams.
class LangevinKicks final : public StepPart {
 public:
  LangevinKicks(const StructureState& st, const GroupState& grp, const DynaOutput& dyn, ThermostatWork& noise,
                bool acting)
      : st_(st), grp_(grp), dyn_(dyn), noise_(noise), hooks_(acting ? StepPart::at_closing : 0) {}
  uint8_t hooks() const override { return hooks_; }
  void second_half(StepContext& c) override {
    langevin_npt(st_, noise_, dyn_.nitdyn, 1, st_.ntot_part, c.pt);
    diatomic_vit(grp_, c.pt);
  }

 private:
  const StructureState& st_;
  const GroupState& grp_;
  const DynaOutput& dyn_;
  ThermostatWork& noise_;
  const uint8_t hooks_;
};

// The single Nosé thermostat with the volume variable: its step is a scheme of its
// own (the integrator runs it in place of the multiple-time-step loops); as a part
// it carries the conserved energy of its variables zeta = xt(1), epsilon = xv and
// sigxv, the pressure of its last half-step and the box means.
class NoseVolume final : public StepPart {
 public:
  NoseVolume(const MacroOptions& mopt, const StructureState& st, const ThermostatState& th)
      : mopt_(mopt), st_(st), th_(th) {}
  uint8_t hooks() const override { return 0; }
  bool conserved(double ecin, double kmu, EnsembleEnergy& e) override {
    // Thermostat and volume rates with their integral; the pressure is that of the
    // last thermostat half-step.
    e.ecins = ecin + kmu +
              st_.ndfc * th_.ert * (0.5 * (th_.xv * th_.xv / th_.qv + th_.xt(1) * th_.xt(1) / th_.qt(1)) + th_.sigxv);
    e.extra = mopt_.p * st_.vbox;
    e.adds = true;
    e.pressure = EnsembleEnergy::Pressure::kept;
    e.box_means = true;
    return true;
  }

 private:
  const MacroOptions& mopt_;
  const StructureState& st_;
  const ThermostatState& th_;
};

// The box that follows the pressure: before every inner drift the box lengths move
// by one small increment towards the target and set the drift factors.
class VolumeFeedback final : public StepPart {
 public:
  explicit VolumeFeedback(const Themes& t)
      : eopt_(t.eopt), mopt_(t.mopt), dyopt_(t.dyopt), chk_(t.chk), ds_(t.ds), run_(t.run), st_(t.st), ff_(t.ff),
        ls_(t.ls), en_(t.en) {}
  uint8_t hooks() const override { return StepPart::at_drift; }
  void drift_factors(DriftFactors& f) override {
    optimize_vbox(run_.stdout_mult_file, eopt_, mopt_, dyopt_, chk_, ds_, run_, st_, ff_, ls_, en_, f.xcor,
                  f.xcor_part);
  }

 private:
  const EnergyOptions& eopt_;
  const MacroOptions& mopt_;
  const DynamicsOptions& dyopt_;
  const CheckedSettings& chk_;
  const DynaStatistics& ds_;
  RunState& run_;
  StructureState& st_;
  const ForceFieldState& ff_;
  ListState& ls_;
  EnergyState& en_;
};

// The velocity rules: at the step's start the momenta are rescaled exactly to the
// reference temperature ("hard"), coupled towards it ("soft", rate dt/thauf) or
// damped by 1 - ckvit ("quench", which damps again after every middle step). The
// damping constant is read at every call: the quench raises it as the structure
// cools.
class VelocityScaling final : public StepPart {
 public:
  VelocityScaling(const StructureState& st, const TrajectoryOptions& topt, const StepState& ss, VelocityRule rule)
      : st_(st), topt_(topt), ss_(ss), rule_(rule) {}
  uint8_t hooks() const override {
    return rule_ == VelocityRule::quench ? StepPart::at_opening | StepPart::at_middle_end : StepPart::at_opening;
  }
  void first_half(StepContext& c) override {
    if (rule_ == VelocityRule::quench)
      quench(c);
    else if (rule_ == VelocityRule::soft)
      scale(c, "soft", ss_.thauf_ratio);
    else
      scale(c, "hard", 0.0);
  }
  void middle_end(StepContext& c) override { quench(c); }

 private:
  void quench(StepContext& c) { scale(c, "quen", 0.0); }
  void scale(StepContext& c, const char* mode, double thau) {
    vscale(st_, topt_.ckvit, mode, thau, constants::kinetic, st_.ntot_part, st_.ndfc, st_.cmatom.data(), c.pt,
           c.temp);
  }
  const StructureState& st_;
  const TrajectoryOptions& topt_;
  const StepState& ss_;
  const VelocityRule rule_;
};

}  // namespace

std::vector<std::unique_ptr<StepPart>> compose_parts(const IntegratorPlan& plan, const Themes& t,
                                                     StepPart*& ensemble) {
  std::vector<std::unique_ptr<StepPart>> parts;
  const bool acting = plan.thermostat;
  switch (plan.ensemble) {
    case WorkType::NVT:
      parts.push_back(std::make_unique<ParticleChain>(t.dyopt, t.st, t.ds, t.ds, acting));
      break;
    case WorkType::NHP:
      parts.push_back(std::make_unique<PressureChain>(t, acting));
      break;
    case WorkType::yos:
      parts.push_back(std::make_unique<GaussianMoment>(t.dyopt, t.st, t.run, t.ds, acting));
      break;
    case WorkType::lan:
      parts.push_back(std::make_unique<LangevinKicks>(t.st, t.grp, t.dyn, t.ds, acting));
      break;
    case WorkType::NSP:
      parts.push_back(std::make_unique<NoseVolume>(t.mopt, t.st, t.ds));
      break;
    default:
      break;
  }
  ensemble = parts.empty() ? nullptr : parts.front().get();
  if (plan.volume_feedback) parts.push_back(std::make_unique<VolumeFeedback>(t));
  if (plan.rule != VelocityRule::none)
    parts.push_back(std::make_unique<VelocityScaling>(t.st, t.topt, t.ds, plan.rule));
  return parts;
}

}  // namespace quendar
