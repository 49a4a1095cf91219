// Work type QUD: every frame a dynamics run stored in <name>.xvg, within the
// iteration window, is quenched to a nearby minimum by damped dynamics; the
// quenched structures go to <name>.DQD and the lowest one to <name>.min.
// Positions in Å, energies in kcal/mol.
#pragma once

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// Scans <nom3>.xvg (which must exist) for the frames of iterations nitini..nitfin;
// xd holds the last quenched frame on return.
void mainqud(Partage& p, Array<double, 1>& xd);

}  // namespace quendar
