// Atom-atom pair lists of the domain-decomposed path: built over the list order of a
// domain (position n holds particle natvdw(n) with the image pnrep(n)), the atoms
// dealt to the threads by their previous counts, every thread writing its own
// segment of each list without a lock.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Grows list a (its words not kept) to the room of m counted words: every thread's
// segment start is scaled by coef, so the list reaches the last scaled start plus the
// last thread's words.
inline void grow_segmented(Array<int32_t>& a, double coef, int64_t m, int32_t nth) {
  const int64_t n = static_cast<int64_t>(coef * static_cast<double>(m + 2 * nth + 2)) + 2;
  if (!a.allocated() || a.size() < n) a.allocate(Range(n));
}

// cstart: sizing pass (counts only) or filling pass. rlim2 receives the list radius.
// A filling pass whose thread segments turn out too small sets ctordre.
void tordre1_mpi(const EnergyOptions& eopt, StructureState& st, const Topology& top,
                 const ForceFieldState& ff, const GroupState& grp, ListState& ls, bool cstart, float& rlim2, const Array<float>& x);

// The decomposed atom builder driven through both passes: sizes the lists and the
// per-thread records, fills, and enlarges the segments until every thread's pairs fit.
void build_decomposed_atom_lists(const EnergyOptions& eopt, StructureState& st, const Topology& top,
                                 const ForceFieldState& ff, const GroupState& grp, ListState& ls,
                                 float& rlim2,
                                 const Array<float>& x);

}  // namespace quendar
