// What a run integrates, chosen once before its first step: the ensemble whose
// variables it carries (and whether they act on the momenta), the velocity rule of
// a relaxation or a quench, the volume feedback, the slow level. The integrator is
// composed from this plan; nothing reads the work codes again while it runs.
#pragma once

#include <cstdint>
#include <string>

#include "state/options.hpp"
#include "state/structure_state.hpp"
#include "state/restraint_state.hpp"

namespace quendar {

// Rescaling of the momenta by a relaxation ("hard": exactly to the target at every
// step's start), a flooding run ("soft": weak coupling towards it) or a quench
// ("quench": by 1 - ckvit at the step's start and after every middle step).
enum class VelocityRule : uint8_t { none, hard, soft, quench };

struct IntegratorPlan {
  // The ensemble code of the run as its step integrates it: "NVT", "NHP", "NSP",
  // "yos" and "lan" compose their parts, other codes none; the bookkeeping, the
  // restart sections and the report read this code, not the options'.
  WorkType ensemble = WorkType::none;
  // The ensemble moves the momenta (work code "dyT"); otherwise its variables are
  // carried as set up (their terms still enter the conserved energy).
  bool thermostat = false;
  VelocityRule rule = VelocityRule::none;
  // "vol": the box follows the pressure before every inner drift.
  bool volume_feedback = false;
  // The third work code as the writers read it ("vol", "Vol" or none).
  WorkType box = WorkType::none;
  // The slow level is evaluated; clear in the dynamics-relaxation mode, where the
  // split's slow level is held at zero for the whole run.
  bool slow_level = true;

  bool has(WorkType e) const { return ensemble == e; }
};

// The plan of the run's work codes: the ensemble slot, "dyT" for a thermostat that
// acts, the velocity rule of the work type ("QUD" quench, "flo" soft, "rel" hard),
// "vol" in the third slot, the dynamics-relaxation mode.
IntegratorPlan run_plan(const FileOptions& fopt, const EnergyOptions& eopt);

// The quench of a structure: the damping of the momenta at the step's start and after
// every middle step, no thermostat acting, whatever the work type.
IntegratorPlan quench_plan(const FileOptions& fopt, const EnergyOptions& eopt);

// The production of a dynamics run: the box no longer follows the pressure once the
// run has thermalised.
IntegratorPlan production_plan(IntegratorPlan plan);

// The framed stop of a run that asks for what this build does not run.
[[noreturn]] void refuse_unbuilt(const std::string& what);

// What the parts of the plan need, checked before anything moves: a box for the
// barostat and the volume feedback, positive coupling times, chain lengths and
// target temperature; ensembles this build does not integrate are refused. Every
// failure is a framed stop.
void check_plan(const IntegratorPlan& plan, const MacroOptions& mopt, const DynamicsOptions& dyopt,
                const ConstraintOptions& copt, const StructureBox& box, const ConstraintState& cs);

}  // namespace quendar
