// Base-level pseudo-particle lists of the domain-decomposed path: built over the list
// order of a domain (entry n holds particle natvdw(n) under the image pnrep(n), grid
// origin at the domain's lower corner, no periodic fold: images are entries of the
// domain), the pseudo-particles dealt to the threads by their previous counts, every
// thread writing its own segment of each list. The lists have the layout of the
// ordinary builder: full pseudo-particle lists in nbvdw_pp, the charge-field lists in
// nbvdwe_pp with the image-record reserve after each, reserved polarization segments.
#pragma once

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/solvent_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// cstart: sizing pass (counts, no pairs) or filling pass; rmax returns max(rmax,
// rlim2s, rlim2a). A filling pass whose segments turn out too small sets ctordre.
void tordre2_mpi(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st, GlobalVars& gv,
                 ListState& ls, SolventState& sv, bool cstart, float rlim2a, float rlim2s, float& rmax,
                 const Array<float>& x);

// Both passes, enlarging the lists and the segment slack until every thread's pairs fit.
void build_decomposed_pp_lists(const EnergyOptions& eopt, const ForceFieldState& ff, StructureState& st,
                               GlobalVars& gv, ListState& ls, SolventState& sv, const Array<float>& x);

}  // namespace quendar
