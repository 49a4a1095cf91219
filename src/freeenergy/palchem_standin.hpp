// Alchemical end-point parameters: a stand-in until the free-energy code is built;
// it builds the 1-4 pair list every structure needs.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/connectivity_state.hpp"
#include "state/energy_state.hpp"
#include "state/run_state.hpp"
#include "state/topology.hpp"

namespace quendar {

void palchem(EnergyState& en, RunState& run, const ConnectivityState& con, const Topology& top,
             Array<double>& x);

}  // namespace quendar
