// The list of 1-4 pairs whose repulsion takes the 1-4 correction.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "state/connectivity_state.hpp"
#include "state/energy_state.hpp"
#include "state/run_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// The proper torsions (1..ntor(1) of mtor), in ascending order, whose end atoms form
// a 1-4 pair that is listed once (at its first torsion) and is not in the exclusion
// lists. `keep`, when given, is a further test of a torsion's pair that runs before
// the exclusion test.
std::vector<int32_t> distinct_14_torsions(const ConnectivityState& con, const Topology& top,
                                          const std::function<bool(int32_t)>& keep = {});

// Stores that selection in mtor_rep (energy record) and its length in ntor_rep.
void build_mtor_rep(EnergyState& en, RunState& run, const ConnectivityState& con,
                    const Topology& top, const std::function<bool(int32_t)>& keep = {});

}  // namespace quendar
