// Atom-atom and metal pair lists, built by a linked-cell search on the atom grid.
#pragma once

#include <cstdint>

#include "lists/shells.hpp"
#include "state/array.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Headroom of a list region above the n words counted for it: one sixteenth of them
// for each unit of the buffer factor above 1 (none at factor 1), so that a rebuild
// after small moves still fits its region.
inline int64_t list_headroom(int64_t n, int32_t factor) {
  return (n * (static_cast<int64_t>(factor) - 1) + 15) / 16;
}

// Capacity of a list whose unit regions hold the given counted words in all: the
// words, their headroom (which the regions share) and the end marks.
inline int64_t list_room(int64_t words, int32_t factor, int32_t nthreads) {
  return words + list_headroom(words, factor) + nthreads + 2;
}

// cstart: counting pass (sizes only) or filling pass; rlim2 receives the list radius.
// cuts (the shell cuts of an atom without and with polarizability, or null): with
// cut_rows the filling pass writes each row cut into its shells (else the re-ordering
// pass cuts them); an atom's dipole row shares its van der Waals row only when both
// are cut on distance alone.
void tordre1(const EnergyOptions& eopt, StructureState& st, const Topology& top,
             const ForceFieldState& ff, const GroupState& grp, ListState& ls, bool cstart,
             int32_t ndebut, int32_t nfin, float& rlim2, const Array<float>& x,
             const AtomCuts* cuts = nullptr, bool cut_rows = true);

}  // namespace quendar
