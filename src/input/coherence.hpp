// Cross-option checks, derived settings and the run summary of a structure.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_accel.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_dipole.hpp"
#include "state/opt_dynamics.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_macro.hpp"
#include "state/opt_replica.hpp"
#include "state/opt_solvent_analysis.hpp"
#include "state/opt_trajectory.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The records the option checks read and adjust: the option themes they refuse,
// correct and derive from, the structure, run and force-field records they set,
// and the tables they only read.
struct CoherenceView {
  const FileOptions& fopt;
  EnergyOptions& eopt;
  DipoleOptions& dopt;
  MacroOptions& mopt;
  DynamicsOptions& dyopt;
  ConstraintOptions& copt;
  TrajectoryOptions& topt;
  SolventAnalysisOptions& sopt;
  AlchemyOptions& aopt;
  ReplicaOptions& repopt;
  const AccelOptions& amdopt;
  RunState& run;
  StructureState& st;
  const Topology& top;
  CheckedSettings& chk;
  const RestraintTables& rt;
  ForceFieldState& ff;
  const GroupState& grp;
  const ListState& ls;
  DynaOutput& dyn;
};

// Refuses option sets that cannot run together, derives the settings that depend on
// the options and the structure (the options themselves, the cut-offs of the pair
// tables and the hydrogen bonds, the checked settings), and, with `cwrite`, prints
// the run summary on `out`.
void coherence(int32_t out, const CoherenceView& v, bool cwrite, Array<double>& x);

// The run summary block (with its two time-step checks) on the listing unit `out`.
void run_summary(int32_t out, const FileOptions& fopt, const EnergyOptions& eopt, const DipoleOptions& dopt,
                 const MacroOptions& mopt, const DynamicsOptions& dyopt, const ConstraintOptions& copt,
                 const TrajectoryOptions& topt, const AlchemyOptions& aopt, const AccelOptions& amdopt,
                 const RunState& run, const StructureState& st, const Topology& top,
                 const CheckedSettings& chk, const RestraintTables& rt, const ForceFieldState& ff,
                 const GroupState& grp, const ListState& ls);

}  // namespace quendar
