// Sizing and allocation of the per-centre arrays of a structure.
#pragma once

#include <cstdint>

#include "state/dyna_output.hpp"
#include "state/forcefield_state.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/polarization_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"

namespace quendar {

// Releases the arrays of the previous structure and allocates them for a capacity of
// maxat_size centres (times npart_level when pseudo-particle levels are generated):
// the per-centre arrays of the structure and those that the topology, force-field,
// group, list, dipole, group-multipole and dynamics set-ups fill later.
void allocate_arrays(const Options& opt, RunState& run, StructureState& st, Topology& top, BondedParameters& bp,
                     PairTables& pt, GroupState& grp, PairSegments& lb, DipoleArrays& da, GroupMultipoleArrays& gm,
                     DynaOutput& dyn, int32_t& maxat_size);

// Capacities derived from one capacity N, T threads and a vector block of V.
struct Capacities {
  int64_t n = 0, n3 = 0, length_optimal = 0, maxmol = 0, np = 0;
};
Capacities capacities(int64_t n, int64_t nthreads, int64_t nvec);

}  // namespace quendar
