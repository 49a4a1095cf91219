/*
 * Turns the run's work codes into an IntegratorPlan and stops runs whose plan cannot be
 * integrated. The plan is a plain value: run_plan builds it from the options, quench_plan and
 * production_plan derive variants by overwriting a few fields, and check_plan reads it against the
 * options, box and constraint state without changing any of them. The dynamics driver checks the
 * plan before it composes an integrator from it, so a refused run stops before anything moves.
 */
#include "dynamics/integrator_plan.hpp"

#include "base/errors.hpp"

namespace quendar {

void refuse_unbuilt(const std::string& what) {
  fatal("(//,' Error : ',a,' not available in this build, must stop',//)", what);
}

IntegratorPlan run_plan(const FileOptions& fopt, const EnergyOptions& eopt) {
  IntegratorPlan plan;
  plan.ensemble = fopt.work1;
  plan.thermostat = fopt.work == WorkType::dyT;
  // With a thermostat acting the rule stays none; other work types without a match here also keep
  // none.
  if (!plan.thermostat) {
    if (fopt.work == WorkType::QUD)
      plan.rule = VelocityRule::quench;
    else if (fopt.work == WorkType::flo)
      plan.rule = VelocityRule::soft;
    else if (fopt.work == WorkType::rel)
      plan.rule = VelocityRule::hard;
  }
  plan.volume_feedback = fopt.work2 == WorkType::vol;
  plan.box = fopt.work2;
  // Dynamics with relaxation: the short/long split with its slow level held at zero and
  // never evaluated, under the two-moment thermostat whatever the ensemble slot said.
  if (eopt.cwork_dytrel || (fopt.work == WorkType::dyT && fopt.work1 == WorkType::rel)) {
    // This must come after work1 is copied, since it replaces the ensemble: work "dyT" with work1
    // "rel" ends as thermostat true, ensemble yos, slow_level false.
    plan.slow_level = false;
    plan.ensemble = WorkType::yos;
  }
  return plan;
}

IntegratorPlan quench_plan(const FileOptions& fopt, const EnergyOptions& eopt) {
  IntegratorPlan plan = run_plan(fopt, eopt);
  // Only these two fields change; ensemble, volume feedback and slow level stay as the work codes
  // set them.
  plan.thermostat = false;
  plan.rule = VelocityRule::quench;
  return plan;
}

IntegratorPlan production_plan(IntegratorPlan plan) {
  if (plan.volume_feedback) {
    // Both fields go together, since the writers read box and not the flag. A "Vol" code never set
    // the flag and is kept.
    plan.volume_feedback = false;
    plan.box = WorkType::none;
  }
  return plan;
}

void check_plan(const IntegratorPlan& plan, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                const ConstraintOptions& copt, const StructureBox& box, const ConstraintState& cs) {
  const bool acting = plan.thermostat;
  // Tests the ensemble slot alone: "flo" as the work type only selects the soft rule and passes.
  if (plan.has(WorkType::flo)) refuse_unbuilt("conformational flooding (flo)");
  // The restart file keeps no state of the volume variable of NSP: its rates would
  // start again from zero.
  if (dyopt.crest && acting && plan.has(WorkType::NSP)) refuse_unbuilt("restart of the ensemble NSP");
  // Runs whose box follows the pressure need a periodic box, and the barostat a mass.
  const bool barostat = acting && plan.has(WorkType::NHP);
  if ((barostat || plan.volume_feedback) && !(box.cbox || box.cboxs))
    fatal("(//,' Error : ',a,' needs a periodic box, must stop',//)",
          barostat ? "the constant-pressure ensemble NHP" : "box-volume optimisation (vol)");
  // Written as !(x > 0) so that a NaN is refused along with zero and negative values.
  if (barostat && !(dyopt.cpress > 0.0))
    fatal("(//,' Error : the barostat needs a positive time constant (',es12.4,' fs), must stop',//)", dyopt.cpress);
  if (barostat && copt.cratful && cs.ndfg < 1)
    fatal("(//,' Error : no degree of freedom of the constraint groups (ndfg = ',i0,'), must stop',//)", cs.ndfg);
  if (acting && (plan.has(WorkType::yos) || plan.has(WorkType::NSP)) && !(dyopt.cggmt > 0.0))
    fatal("(//,' Error : the thermostat needs a positive coupling time (',es12.4,'), must stop',//)", dyopt.cggmt);
  if (acting && plan.has(WorkType::NSP) && !(dyopt.cpress > 0.0))
    fatal("(//,' Error : the volume variable needs a positive barostat time (',es12.4,' fs), must stop',//)",
          dyopt.cpress);
  // NHP must pass these chain checks as well as the barostat ones above.
  if (acting && (plan.has(WorkType::NVT) || plan.has(WorkType::NHP))) {
    if (dyopt.nhoover < 1)
      fatal("(//,' Error : the Nose-Hoover chain needs at least one link (nhoover = ',i0,'), must stop',//)",
            dyopt.nhoover);
    if (dyopt.mnos < 1)
      fatal("(//,' Error : the Nose-Hoover chain needs at least one sub-step (mnos = ',i0,'), must stop',//)",
            dyopt.mnos);
    if (!(dyopt.cggmt > 0.0))
      fatal("(//,' Error : the thermostat needs a positive coupling time (',es12.4,'), must stop',//)", dyopt.cggmt);
  }
  if (acting && !(mopt.t > 0.0))
    fatal("(//,' Error : the thermostat needs a positive target temperature (',f10.3,' K), must stop',//)", mopt.t);
}

}  // namespace quendar
