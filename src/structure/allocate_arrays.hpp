// Sizing and allocation of the per-centre arrays of a structure.
#pragma once

#include <cstdint>

#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_selection.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/opt_trajectory.hpp"
#include "state/run_state.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The records the structure reader (rxyzf) reads and fills: the options it reads
// (those it switches off or turns into internal atom numbers are writable), the run
// record, and the structure, topology, force-field, group, list, dipole,
// group-multipole and dynamics records whose arrays allocate_arrays sizes.
struct StructureReadView {
  const FileOptions& fopt;
  EnergyOptions& eopt;
  const DipoleOptions& dopt;
  const MacroOptions& mopt;
  const ConstraintOptions& copt;
  const SelectionOptions& sel;
  TrajectoryOptions& topt;
  SolventAnalysisOptions& sopt;
  AlchemyOptions& aopt;
  const RunState& run;
  StructureState& st;
  Topology& top;
  ForceFieldState& ff;
  GroupState& grp;
  PairSegments& lb;
  DipoleArrays& da;
  GroupMultipoleArrays& gm;
  DynaOutput& dyn;
};

// Releases the arrays of the previous structure and allocates them for a capacity of
// maxat_size centres (times npart_level when pseudo-particle levels are generated):
// the per-centre arrays of the structure and those that the topology, force-field,
// group, list, dipole, group-multipole and dynamics set-ups fill later. The work codes
// and the options of the view decide which arrays the run needs.
void allocate_arrays(const StructureReadView& view, int32_t& maxat_size);

// Capacities derived from one capacity N, T threads and a vector block of V.
struct Capacities {
  int64_t n = 0, n3 = 0, length_optimal = 0, maxmol = 0, np = 0;
};
Capacities capacities(int64_t n, int64_t nthreads, int64_t nvec);

}  // namespace quendar
