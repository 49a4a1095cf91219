// Bonded topology built from the bond list: angles, torsions, impropers, molecules,
// adjacency pairs, exclusion lists and the per-thread bonded work lists.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/opt_alchemy.hpp"
#include "state/opt_constraint.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/opt_trajectory.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Bending angles of the bond list (room for the alchemical angles).
void defang(const AlchemyOptions& aopt, const StructureCounts& cnt, const StructureArrays& arr,
            ConnectivityState& con, Topology& top);
// Proper torsions of the bond list, none through a dummy atom.
void deftor(const StructureCounts& cnt, const StructureArrays& arr, ConnectivityState& con, Topology& top);
// Impropers and special 1-4 dihedrals appended to the torsion table, then the
// per-thread bonded work lists.
void defimp(const FileOptions& fopt, const AlchemyOptions& aopt, const StructureCounts& cnt,
            const StructureArrays& arr, const SpecialTypes& sp, const GroupState& grp, ConnectivityState& con,
            Topology& top);
void reordering_bond_angle_imp_omp(const StructureCounts& cnt, const ConnectivityState& con, Topology& top);
// Removes the ghost-site bonds and angles without force constant from the tables
// (once their parameters are read) and makes the per-thread bonded lists serial for
// the compacted tables.
void compact_ghost_bonds(const AlchemyOptions& aopt, ConnectivityState& con, Topology& top, BondedParameters& bp);
// Molecules, segment groups, the per-atom molecule number and the representative
// atom of each molecule; the molecule count of this process goes to dom.
void defmol(const FileOptions& fopt, const EnergyOptions& eopt, const ConstraintOptions& copt,
            const TrajectoryOptions& topt, const RestraintTables& rt, const StructureCounts& cnt, StructureArrays& arr,
            const ConnectivityState& con, const GroupState& grp, Topology& top, GlobalVars& dom,
            const Array<double>& x);
// Whether the first distance restraint ties two molecules, and their atom ranges.
void molecule_tied(const ConstraintOptions& copt, const RestraintTables& rt, const Topology& top,
                   bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2, int32_t& nfin_2);
// The largest molecule and whether it is the only one of its size.
void largest_molecule(const Topology& top, int32_t& moli, bool& ctest);
// The per-process group table of a run over several processes: not available.
void define_local_molh(int32_t out);
void defadj(const RunState& run, const ConnectivityState& con, const GroupState& grp, Topology& top);
// Exclusion lists of the non-bonded sums (x: coordinates, not read).
void nbat(const EnergyOptions& eopt, const StructureCounts& cnt, const StructureArrays& arr,
          const ConnectivityState& con, const SpecialTypes& sp, const SiteCounts& sc, const GroupState& grp,
          Topology& top, const Array<double>& x);

// Makes room in the torsion table for column `col`, growing it when it is full.
void torsion_capacity(ConnectivityState& con, int32_t col);

}  // namespace quendar
