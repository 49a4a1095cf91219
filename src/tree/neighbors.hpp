// Searches on a tree: the nearest non-hydrogen particle of a point, and the ghost
// particles of this process's domain (several processes only).
#pragma once

#include <cstdint>

#include "state/lists_state.hpp"
#include "state/structure_state.hpp"
#include "state/tree_state.hpp"

namespace quendar {

// Nearest particle of tree t to x0 that is not a hydrogen (matom = 1) and not at
// x0 itself, in the central image; `rmax` does not bound the search. id0 = 0 and
// r20 = largest double when there is none. `nnbrdirect`: cells holding at most this
// many particles are scanned rather than opened.
void find_nearest(const double* x0, double rmax, const DomainTree& t, const Array<double>& x,
                  const Array<int32_t>& matom, int32_t nnbrdirect, const ListState& ls,
                  int32_t& id0, double& r20);

// Ghosts of the domain leaf within rmax of its box, in every image taken into
// account; appended to t.ghosts (ghosts(1,0) holds the count on entry and exit).
void find_ghost_neighbors(DomainTree& t, int32_t domain_leaf, const StructureState& st,
                          const ListState& ls, const Array<double>& x, double rmax,
                          int32_t nnbrdirect);

}  // namespace quendar
