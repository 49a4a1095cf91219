// Centre of mass and principal axes of a range of atoms; the system dipole.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/energy_state.hpp"
#include "state/geometry_state.hpp"
#include "state/opt_macro.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Moves atoms ninit..nfin of x to their centre of mass (masses cmatom, amu) and,
// unless cflag is set for a periodic system, into their principal axes. With cflag,
// or when the RMS analysis asks for it (ctemp_rmsd), the centre and the axes are
// recorded in the inertia frame of box; with cflag the moments and the rotational
// partition factor at the temperature t with symmetry number sigma. The axes of the
// previous call (in geo) keep the orientation from one call to the next.
void inertie(const MacroOptions& mopt, const EnergyState& en, StructureBox& box, GeometryState& geo, bool cflag,
             int32_t ninit, int32_t nfin, int32_t nsize, const Array<double, 1>& cmatom, Array<double, 1>& x);

// Dipole of the fixed charges (dsta) and total dipole with the induced dipoles pm
// (ddyn), about the coordinate origin, e Å; with cflag the total is added to the
// running sums pmoy_*.
void system_dipole(const StructureCounts& cnt, const StructureArrays& arr, GeometryState& geo, bool cflag,
                   const Array<double, 1>& x, const Array<double, 1>& pm);

}  // namespace quendar
