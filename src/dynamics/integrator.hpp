// The dynamics step as an integrator composed once from parts: the three-level
// multiple-time-step core (reversible RESPA in velocity-Verlet form: fast kicks from
// gr0 at every inner step dt, medium kicks from gr1 once per middle step of niter
// inner steps, slow kicks from gr2 once per outer step of mordre middle steps) with
// its constrained drift and RATTLE, and the parts of the plan at the points of the
// step they name: the thermostat's first half before the loops and second half after
// them, the barostat's box step and the volume feedback before every inner drift,
// the quench after every middle step. The single Nosé thermostat with volume ("NSP")
// runs a scheme of its own in place of the loops.
// A half-kick is p <- p + f g with f = -0.5 4.186e-4 dt (momenta amu Å/fs, gradients
// kcal/(mol Å)).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dynamics/integrator_plan.hpp"
#include "dynamics/step_part.hpp"
#include "energy/engine.hpp"
#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// The gradient levels an energy evaluation of the dynamics forms: the fast level
// alone, the fast and medium levels, or every level the run has (the slow one with
// the short/long split).
enum class StepLevels : uint8_t { fast, medium, all };

class Integrator {
 public:
  // Composes the parts of plan over the run's records. The step's own set-up (its
  // derived steps, the constraints and their scratch arrays, the checks of its
  // scheme) runs before its first step, from the options as they are then.
  Integrator(Partage& p, const IntegratorPlan& plan);
  ~Integrator();
  Integrator(const Integrator&) = delete;
  Integrator& operator=(const Integrator&) = delete;

  const IntegratorPlan& plan() const { return plan_; }

  // One thermostat step dtnhc = dt niter mordre mordre2 of x and pt; etot receives
  // the potential energy of the last energy call; temp is the reference temperature
  // of the velocity rules. On entry the gradient levels hold the forces at x.
  void step(Array<double>& x, Array<double>& pt, double& etot, double temp);

  // Every level afresh at x (the per-structure preparation, the reset of what an
  // evaluation fills, the pair lists rebuilt) and the total gradient: the start of a
  // stage, from which its first step takes its forces.
  void fresh(Array<double>& x, double& etot);
  // The energy and gradient levels of a dynamics step at x, continuing from the
  // workspace (lists, dipoles): the levels kept apart, the total gradient not
  // formed. gradient_only: the energies of this call are not read.
  void energy(Array<double>& x, double& etot, StepLevels levels, bool gradient_only = false);
  // Every level the run has, from the dipoles it holds: with solve, the dipoles are
  // solved from them and the total gradient formed too; else the evaluation of a
  // step, which takes them as they are (extended-Lagrangian dipoles are dynamical
  // variables).
  void all_levels(Array<double>& x, double& etot, bool solve);
  // The smooth droplet wall after an energy evaluation: its energy joins the
  // restraint energy efix and its gradient the fast level gr0.
  void smooth_wall(Array<double>& x, Array<double>& pt);

  // The ensemble's share of the energy bookkeeping; ecin alone (plain pressure) for
  // a run without ensemble variables.
  EnsembleEnergy conserved(double ecin, double kmu);
  // The ensemble's variables into the restart record, and back from a record that
  // holds the state of this ensemble.
  void save(RestartThermostat& rt) const;
  void restore(const RestartThermostat& rt);

 private:
  void setup();
  void evaluate_levels(Array<double>& x, double& etot, const EnergyRequest& rq);
  void multiple_time_step(Array<double>& x, Array<double>& pt, double& etot, double temp);
  void nose_volume_step(Array<double>& x, Array<double>& pt, double& etot);
  void droplet_wall(double* x, double* pt, Array<double>& g);

  Partage& p_;
  const Themes t_;
  const IntegratorPlan plan_;
  bool ready_ = false;
  // The part that answers for the ensemble's conserved energy and restart record
  // (set by the composition of parts_, declared before it).
  StepPart* ensemble_ = nullptr;
  std::vector<std::unique_ptr<StepPart>> parts_;
  // The parts at each point of the step, in composition order.
  std::vector<StepPart*> opening_, drift_, middle_end_, closing_;
  // The core's components, chosen once.
  bool nose_volume_ = false;  // the "NSP" scheme replaces the loops
  bool constraints_ = false;  // RATTLE at the closing kicks
  // The result of the step's evaluations (its gradient arrays are the record's, lent
  // for each call).
  EnergyResult result_;
};

}  // namespace quendar
