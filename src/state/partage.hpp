// The simulation record of a run: options, counts, per-particle arrays, topology,
// group tables, lists, fields, energies and run state.
//
// It is assembled from theme records, one per subsystem that fills it. The driver
// owns the one record of a run and passes it down; the orchestrators (work-type
// drivers, the energy driver, the set-up and list drivers) pass it on as the themes
// their callees take, so that a term's signature says what it reads (const) and
// writes. A test owns its own record; reset<Theme>() returns one theme to its
// defaults.
#pragma once

#include "state/alchemy_state.hpp"
#include "state/decomposition_state.hpp"
#include "state/dyna_output.hpp"
#include "state/dynamics_output_state.hpp"
#include "state/dynamics_state.hpp"
#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/geometry_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/manybody_state.hpp"
#include "state/nonbonded_state.hpp"
#include "state/options.hpp"
#include "state/polarization_state.hpp"
#include "state/potential_state.hpp"
#include "state/restraint_state.hpp"
#include "state/run_state.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/tree_state.hpp"
#include "state/fmm_state.hpp"

namespace quendar {

struct Partage : Options,
                 RunState,
                 StructureState,
                 Topology,
                 RestraintTables,
                 ConstraintState,
                 RestraintRun,
                 CheckedSettings,
                 ForceFieldState,
                 GroupState,
                 ListState,
                 EnergyState,
                 NonbondedState,
                 ManyBodyState,
                 PolarizationState,
                 GeometryState,
                 TreeState,
                 SolventState,
                 FmmState,
                 GlobalVars,
                 DynaOutput,
                 DynamicsState,
                 DynamicsOutputState,
                 DecompositionState,
                 AlchemyState,
                 DampingTable {
  // Resets one theme of the record to its defaults.
  template <class Theme>
  void reset() {
    static_cast<Theme&>(*this) = Theme{};
  }
};

// Named references to the themes of one record, bound once by an orchestrator, so
// that each call says which theme it hands on: `erepd(t.eopt, t.run, t.ff, t.st, ...)`
// rather than the record over and over. Callees take the themes, never this.
struct Themes {
  FileOptions& fopt;
  EnergyOptions& eopt;
  DipoleOptions& dopt;
  MacroOptions& mopt;
  DynamicsOptions& dyopt;
  ConstraintOptions& copt;
  SelectionOptions& sel;
  OptimisationOptions& oopt;
  RelaxationOptions& relopt;
  AccelOptions& amdopt;
  ReplicaOptions& repopt;
  TrajectoryOptions& topt;
  SolventAnalysisOptions& sopt;
  AlchemyOptions& aopt;
  RunState& run;
  StructureState& st;
  Topology& top;
  RestraintTables& rt;
  ConstraintState& cs;
  RestraintRun& rr;
  CheckedSettings& chk;
  ForceFieldState& ff;
  GroupState& grp;
  ListState& ls;
  EnergyState& en;
  NonbondedState& nb;
  ManyBodyState& mb;
  PolarizationState& pol;
  GeometryState& geo;
  TreeState& tr;
  SolventState& sv;
  FmmState& fs;
  GlobalVars& dom;
  DynaOutput& dyn;
  DynamicsState& ds;
  DynamicsOutputState& dout;
  DecompositionState& dec;
  AlchemyState& al;
  DampingTable& damp;
  // The parts of a record that callees take apart, by name: a call that hands several
  // of them names each part rather than the whole record again.
  StructureCounts& cnt;
  StructureBox& box;
  StructureArrays& arr;
  ConnectivityState& con;
  GroupMultipoleArrays& gm;
  SpecialTypes& spec;
  PairTables& pt;
  BondedParameters& bp;
  HbondParameters& hp;
  SiteCounts& sc;
  EwaldState& ew;
  DipoleArrays& dip;
  DipoleStatistics& dstat;

  explicit Themes(Partage& p)
      : fopt(p), eopt(p), dopt(p), mopt(p), dyopt(p), copt(p), sel(p), oopt(p), relopt(p), amdopt(p),
        repopt(p), topt(p), sopt(p), aopt(p), run(p), st(p), top(p), rt(p), cs(p), rr(p), chk(p), ff(p),
        grp(p), ls(p), en(p), nb(p), mb(p), pol(p), geo(p), tr(p), sv(p), fs(p), dom(p), dyn(p), ds(p),
        dout(p), dec(p), al(p), damp(p), cnt(p), box(p), arr(p), con(p), gm(p), spec(p), pt(p), bp(p), hp(p), sc(p), ew(p), dip(p),
        dstat(p) {}
};

}  // namespace quendar
