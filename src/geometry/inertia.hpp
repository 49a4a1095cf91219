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

// Centre (Å) and principal axes (unit rows u, v, w) of a range of atoms.
struct InertiaFrame {
  double xg[3] = {0.0, 0.0, 0.0};
  double u[3] = {1.0, 0.0, 0.0}, v[3] = {0.0, 1.0, 0.0}, w[3] = {0.0, 0.0, 1.0};
};

// The move of inertie without its records: atoms ninit..nfin of x go to their centre
// of mass and, with rotate, into their principal axes (each atom becomes (u.d, v.d,
// w.d), d its offset from the centre); the moments go to geo.trot and the orientation
// memory of geo is updated. The frame is returned in f; the result says whether the
// atoms were rotated (false for an empty range or without rotate).
bool inertia_axes(GeometryState& geo, bool rotate, int32_t ninit, int32_t nfin, const Array<double, 1>& cmatom,
                  Array<double, 1>& x, InertiaFrame& f);

// Dipole of the fixed charges (dsta) and total dipole with the induced dipoles pm
// (ddyn), about the coordinate origin, e Å; with cflag the total is added to the
// running sums pmoy_*.
void system_dipole(const StructureCounts& cnt, const StructureArrays& arr, GeometryState& geo, bool cflag,
                   const Array<double, 1>& x, const Array<double, 1>& pm);

}  // namespace quendar
