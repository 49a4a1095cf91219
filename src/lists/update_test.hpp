// List-update test of molecular dynamics: re-order or rebuild when atoms moved too far.
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// How far any pair of particles may have closed in (Å) since the shells were last cut
// and since the last full build: the sum of the two largest particle moves plus the
// change of the box's edge vector (a periodic image moves with the edges).
struct ListClosing {
  double since_cut = 0.0, since_build = 0.0;
};
ListClosing list_closing(const StructureState& st, const ListState& ls, const Array<double>& x);
// Keeps x and the box edges as the positions of the shells' cut and, with full, of the
// build as well.
void keep_list_positions(const StructureState& st, const Array<double>& x, bool full, ListState& ls);

void euris(Partage& p, Array<double>& xd, double dt);

}  // namespace quendar
