// The surface term of a periodic box in a dielectric continuum: the energy and the
// field of the box dipole of the charges and induced dipoles, which a lattice sum
// leaves out unless the boundary is conducting.
#pragma once

#include <cstdint>

#include "state/opt_energy.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Dipolar surface term 2 pi C/((2 eps + 1) V) |M|², M the box dipole of the charges
// and dipoles (qq for the charge-charge part, qe with the dipoles); nothing when
// eps > 900 (conducting boundary). Energy returned, gradient into gr, virial added.
double enesurf(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
               const double* x, const double* pm, double& virt, double* gr);

// Whether a box of dielectric surroundings gives the sites a surface field.
inline bool surface_field(const EnergyOptions& eopt, const StructureState& st) {
  return eopt.cdielec <= 900.0 && st.cbox;
}

// Field of the surface term at the sites 1..nagroua: -(1/C) dE/dp, the same at
// every site, with the charges qe.
void musurf(const EnergyOptions& eopt, const StructureState& st, int32_t nagroua,
            const double* x, const double* pm1, double* pm2);

}  // namespace quendar
