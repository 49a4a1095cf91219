// One part of the dynamics step: a thermostat, a barostat, a velocity rule, the volume
// feedback. A part is composed once into an integrator, owns its slice of the
// dynamics state and its share of the restart record, and acts at the points of the
// step it names; the step calls each part once at each of those points (never per
// particle or per pair).
#pragma once

#include <cstddef>
#include <cstdint>

#include "state/dynamics_output_state.hpp"

namespace quendar {

struct Kick;

// The momenta and positions a part acts on at a point of the step, and the reference
// temperature (K) of the velocity rules.
struct StepContext {
  double* x = nullptr;
  double* pt = nullptr;
  double temp = 0.0;
  // Where given, a part that scales every momentum by one factor stores the factor
  // here instead, and the step's next pass over the momenta applies it.
  double* deferred_scale = nullptr;
  // The kicks not yet made (nkicks of them, in order) that the closing part which
  // takes them (StepPart::takes_kicks) makes first, in its own pass over the momenta.
  const Kick* kicks = nullptr;
  size_t nkicks = 0;
};

// The drift factors of the coming inner step: scale xcor and drift factor pxcor of
// the atoms, and the composed scale xcor_part of the particles drifted once per
// middle step (which the volume feedback sets itself).
struct DriftFactors {
  double& xcor;
  double& pxcor;
  double& xcor_part;
};

// The share of the ensemble in the energy bookkeeping of a step.
struct EnsembleEnergy {
  // Kinetic energy with the kinetic terms of the ensemble's variables, kcal/mol.
  double ecins = 0.0;
  // Terms of the conserved energy beyond the kinetic and potential energies; added
  // only when `adds` (an ensemble with variables of its own).
  double extra = 0.0;
  bool adds = false;
  // How the step's pressure is formed: from the kinetic energy and the virial of
  // the particles, of whole molecules (or constraint groups), or left as the
  // ensemble's own step formed it.
  enum class Pressure : uint8_t { plain, molecular, kept } pressure = Pressure::plain;
  // The running means of the box lengths follow every step (and their window count
  // grows by the steps of a call).
  bool box_means = false;
};

class StepPart {
 public:
  // The points of the step a part acts at.
  enum Hook : uint8_t {
    at_opening = 1,     // before the loops (the first half of the thermostat step)
    at_drift = 2,       // before every inner drift
    at_middle_end = 4,  // after every middle step's closing kick
    at_closing = 8,     // after the loops (the second half)
  };

  virtual ~StepPart() = default;
  virtual uint8_t hooks() const = 0;
  virtual void first_half(StepContext&) {}
  virtual void drift_factors(DriftFactors&) {}
  virtual void middle_end(StepContext&) {}
  virtual void second_half(StepContext&) {}
  // Whether second_half makes the context's kicks itself, before anything of it reads
  // the momenta, in a pass of its own over them: the step then leaves the kicks after
  // its last evaluation to the first closing part that takes them.
  virtual bool takes_kicks() const { return false; }
  // The ensemble's terms of the conserved energy, from the particles' kinetic energy
  // ecin and that of the extended-Lagrangian dipoles kmu (kcal/mol). Only the
  // ensemble part answers; ecin alone otherwise.
  virtual bool conserved(double /*ecin*/, double /*kmu*/, EnsembleEnergy& /*e*/) { return false; }
  // Its variables into the restart record, and back from a record that holds the
  // state of this ensemble.
  virtual void save(RestartThermostat&) const {}
  virtual void restore(const RestartThermostat&) {}
};

}  // namespace quendar
