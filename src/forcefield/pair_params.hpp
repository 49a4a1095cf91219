// Non-bonded pair parameters: the repulsion file, the pseudo-particle solvent set,
// the completion of the pair tables and the list margins.
#pragma once

#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_trajectory.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Reads REP.FFM, the solvent set when the structure has pseudo-particles, checks and
// completes the pair tables and sets the list margins (and the running mean of the
// list displacement that starts from the inner margin). The solvent flags of the
// atoms (cqmet) and the maximum dipole of the pseudo-particle type change in st.
void readrp(const FileOptions& fopt, const EnergyOptions& eopt, const TrajectoryOptions& topt,
            const AlchemyOptions& aopt, StructureState& st, const GroupState& grp, PairTables& pt, DynaOutput& dyn,
            bool cextract);

// Positions the open SOLV.FFM on unit numsolv after the header of the set cmod_pp.
void name_solv_ffm(const EnergyOptions& eopt, int numsolv);

namespace ff {
// Reads the chosen solvent set into the pair tables (second step of readrp).
void read_solvent_set(const FileOptions& fopt, const EnergyOptions& eopt, const TrajectoryOptions& topt,
                      StructureState& st, PairTables& pt);
}  // namespace ff

}  // namespace quendar
