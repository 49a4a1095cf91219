// Alchemical end points: the site table completed with the end-1 values and hybrid
// types, the perturbed bonded terms with their end-1 and end-2 entries, and the force
// field at a pair of coupling weights (end 1 weighted by diter1, end 2 by diter2).
#pragma once

#include <cstdint>

#include "state/alchemy_state.hpp"
#include "state/array.hpp"
#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/restraint_state.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The records the alchemical set-up and the parameter switch read and write.
struct AlchemyRecords {
  const EnergyOptions& eopt;
  AlchemyOptions& aopt;
  ConstraintOptions& copt;
  RunState& run;
  StructureState& st;
  Topology& top;
  ForceFieldState& ff;
  const GroupState& grp;
  ConstraintState& cs;
  EnergyState& en;
  AlchemyState& al;
  ListState& ls;                     // image translations (test area)
  const SolventAnalysisOptions& sopt;  // interface normal of the test area
  const DynamicsState& ds;             // stage of the hydration transformation
};

struct Themes;
// The records of one simulation record, for the orchestrators that call the set-up.
AlchemyRecords alchemy_records(Themes& t);

// Builds the 1-4 repulsion pair list of the structure and, in an alchemical run,
// records the end points and leaves the force field at end 1. A second call for the
// same structure changes nothing.
void palchem(const AlchemyRecords& r, Array<double>& x);

// The alchemical set-up of a structure (the step of the structure set-up between the
// charges and the constraint classes): the end points recorded afresh, and so are the
// sites of the alchemical field and the term lists of the approximate energy.
void alchemy_setup(Themes& t, Array<double>& x);

// Sets every coupling-dependent parameter, charge and mass at the weights (diter1,
// diter2) from the recorded end points; the weights in force are kept in the energy
// record for the terms that weight end 2 themselves.
void talchem(const AlchemyRecords& r, double diter1, double diter2, Array<double>& x);

// Restraint force constant of the pulling transformation: ckfix0 exp(-20 (diter1 - 1/2)^2).
double fckfix(double ckfix0, double diter1);

}  // namespace quendar
