// Energy bookkeeping of a dynamics step: kinetic energy and temperature, the
// conserved energy of the ensemble with the terms of the thermostat variables,
// the pressure, running means and square means, the box-length window and, for
// neutral systems, the mean total dipole and the static dielectric constant.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/partage.hpp"

namespace quendar {

// nde: samples in the running means (0 asks for a reset; each accumulating call
// adds 1). x: coordinates (for the system dipole), pt: momenta.
void etotdyn(const Options& opt, const StructureState& st, const EnergyState& en, const NonbondedState& nb,
             const PolarizationState& pol, const CheckedSettings& chk, const ConstraintState& cs, const Topology& top,
             DynaOutput& dyn, GeometryState& geo, DynamicsState& ds, int32_t& nde, const Array<double>& x,
             const Array<double>& pt);

}  // namespace quendar
