// Listing lines of the Ewald set-up.
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/opt_energy.hpp"

namespace quendar {

// The Ewald block of the run summary; the mesh lines when `cmesh` (new mesh).
void report_ewald(int32_t out, const EnergyOptions& eopt, const EwaldState& ew, bool cmesh);

}  // namespace quendar
