// Stretch-torsion couplings of ST.FFM.
#pragma once

#include "state/forcefield_state.hpp"
#include "state/opt_energy.hpp"
#include "state/opt_files.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Couplings of the torsions of the table with the bond of their matching end; a
// structure with none switches the coupling (csttor) off.
void defst(EnergyOptions& eopt, const FileOptions& fopt, const StructureState& st, const Topology& top,
           BondedParameters& bp);

}  // namespace quendar
