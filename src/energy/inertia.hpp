// Centre of mass and principal axes of a range of atoms; the system dipole.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// Moves atoms ninit..nfin to their centre of mass and, unless the system is
// periodic, into their principal axes; with cflag the centre, axes, moments and
// the rotational partition factor are recorded.
void inertie(bool cflag, int32_t ninit, int32_t nfin, int32_t nsize, Array<double, 1>& cmatom,
             Array<double, 1>& x);

// Dipole of the fixed charges (dsta) and total dipole with the induced dipoles pm
// (ddyn), about the coordinate origin; with cflag the total is added to the running
// sums pmoy_*.
void system_dipole(bool cflag, Array<double, 1>& x, Array<double, 1>& pm);

// Resets the axis orientation remembered from the previous call (process start).
void reset_inertia_orientation();

}  // namespace quendar
