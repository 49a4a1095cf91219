// Small geometry utilities of the energy engine.
#pragma once

#include <complex>
#include <cstdint>

#include "state/energy_state.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// Adds k * Re(i exp(-i theta) sp0), theta = 2 pi k.r, to e at every polarizable
// site's atom.
void estruct(const StructureState& st, const double* x, double dmx, double dmy, double dmz,
             std::complex<double> sp0, double* e);

// Fits x2 to x1 over atoms ndebut..nfinal by rotations about the three axes in steps
// of 2 degrees; rms1 in: the starting deviation, out: the fitted weighted deviation.
void frot(int32_t ndebut, int32_t nfinal, const double* weight, const double* x1, double* x2,
          double& rms1);

// Mass-weighted torque of gr0 + gr1 + gr2 about the origin, into dangular_x/y/z.
void invariant_derivatives(const StructureState& st, EnergyState& en, const double* x);

}  // namespace quendar
