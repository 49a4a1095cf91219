// Pair lists whose owners are pseudo-particles: the base level (atoms acting on a
// pseudo-particle through charges, its pseudo-particle neighbours, a reserved
// segment for its polarizable atom partners) and the higher levels (neighbours of
// the same level within the level's cut-off). Linked-cell search in single precision.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Words reserved after a pseudo-particle's charge-field pairs for its image record
// (count, then one (atom, offset) pair per image): none without atoms.
int32_t pp_record_words(const StructureState& st);

// Base level. cstart: counting pass (sizes only) or filling pass. rlim2a: charge-field
// cut-off, rlim2s: pseudo-particle cut-off; rmax returns max(rmax, rlim2s, rlim2a).
// Also sets the pseudo-particle block of the polarizable sites and, with higher
// levels, the top-level table of the heavy atoms. A filling pass that runs out of
// room sets ctordre (the driver enlarges the lists and builds again).
void tordre2(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
             ListState& ls, SolventState& sv, bool cstart, float rlim2a, float rlim2s, float& rmax,
             int32_t ninit, int32_t nfin, const Array<float>& x);

// Level nlevel (1..npart_level), positions ninit..nfin.
void tordre3(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, ListState& ls,
             SolventState& sv, bool cstart, int32_t nlevel, int32_t ninit, int32_t nfin,
             const Array<float>& x);

// Sizes of the pseudo-particle lists from the counting passes (words), allocating them
// and their tables; used by the list driver and by the builders' own driver below.
void size_pp_lists(const EnergyOptions& eopt, const StructureState& st, ListState& ls);

// Both builders through their counting and filling passes on their own, enlarging
// the lists until every segment fits.
void build_pp_lists(EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
                    ListState& ls, SolventState& sv, const Array<float>& x);

}  // namespace quendar
