// The parts of the dynamics step that a plan composes: the Nosé-Hoover chain of the
// particles ("NVT"), the chain with its isotropic barostat ("NHP"), the two-moment
// Gaussian thermostat in Suzuki-Yoshida form ("yos"), the Langevin kicks ("lan"),
// the carried variables of the single Nosé thermostat with volume ("NSP", whose step
// is a scheme of its own), the volume feedback ("vol") and the velocity rules of
// relaxation and quenching.
#pragma once

#include <memory>
#include <vector>

#include "dynamics/integrator_plan.hpp"
#include "dynamics/step_part.hpp"
#include "state/partage.hpp"

namespace quendar {

// The parts of plan over the run's records, in the order the step calls them at a
// shared point: the ensemble first (its box step precedes the volume feedback's at
// every inner drift), then the volume feedback, then the velocity rule. ensemble
// receives the part of the ensemble's variables (null without one).
std::vector<std::unique_ptr<StepPart>> compose_parts(const IntegratorPlan& plan, const Themes& t,
                                                     StepPart*& ensemble);

}  // namespace quendar
