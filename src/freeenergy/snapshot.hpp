// State snapshot around energies evaluated off the trajectory: everything an energy
// evaluation overwrites and the next dynamics step reads (gradient levels, induced
// dipoles with their predictor histories and solver stores, fields, energy terms and
// virials, reciprocal-space results, first-call switches and level requests), so
// that evaluations at other coupling values leave the trajectory as it was.
#pragma once

#include "state/energy_state.hpp"
#include "state/polarization_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

struct StateSnapshot {
  bool stored = false;
  Array<double> gr, gr0, gr1, gr2;
  // Search states of the generated pseudo-particles: the next evaluation decides from
  // them which particles look for their nearest atom.
  Array<int32_t> natom_search_level;
  PolarizationState pol;
  EnergyComponents terms;
  BondedWork bonded;
  EwaldState ewald;
  FirstCallSwitches first;
  bool cdyn = false, ccorre0 = true, ccorre1 = true, ccorre2 = true;
  bool clim2 = false;
};

// Copies the live state into s.
void snapshot_store(const StructureArrays& arr, const PolarizationState& pol, const EnergyState& en,
                    const RunState& run, bool clim2, StateSnapshot& s);

// Puts the stored state back (bit for bit); the caller switches the parameters back
// to the coupling value of the dynamics.
void snapshot_restore(const StateSnapshot& s, StructureArrays& arr, PolarizationState& pol, EnergyState& en,
                      RunState& run, bool& clim2);

}  // namespace quendar
