// Domain decomposition with the particle tree: one domain per process, the local
// tree below this process's domain leaf, the local numbering, the processing-order
// tables and the process work ranges; then the atom and polarizable-site trees.
#pragma once

#include <cstdint>

#include "state/energy_state.hpp"
#include "state/forcefield_state.hpp"
#include "state/global_vars.hpp"
#include "state/groups.hpp"
#include "state/lists_state.hpp"
#include "state/options.hpp"
#include "state/run_state.hpp"
#include "state/structure_state.hpp"
#include "state/topology.hpp"
#include "state/tree_state.hpp"

namespace quendar {

// List lengths split over the processes in the work-range table, and the switches of
// the decomposition that come from other records.
struct DomainSettings {
  int32_t nwi = 1, nwf = 0;       // water groups
  int32_t ntor1 = 0, ntor2 = 0;   // torsion classes 1 and 2
  int32_t nbond = 0, nang = 0, madj = 0;
  int32_t nagn = 0, narec = 0, nveck = 0;
  LongRange modlong = LongRange::all_pairs;
  bool all_periodic_images = false;
};

DomainSettings domain_settings(const StructureState& st, const Topology& top, const GroupState& grp,
                               const ForceFieldState& ff, const EnergyState& en,
                               const CheckedSettings& chk, const RunState& run);

void domain_decomposition(const EnergyOptions& eopt, const DomainSettings& ds, StructureState& st,
                          ForceFieldState& ff, const ListState& ls, TreeState& tr, GlobalVars& dom,
                          const Array<double>& x, double ghost_radius, bool full_rebuild);
void do_domain_decomposition(const EnergyOptions& eopt, StructureState& st, TreeState& tr,
                             GlobalVars& dom, const Array<double>& x, bool full_rebuild);
void domain_decomposition_atoms(const EnergyOptions& eopt, const StructureState& st, TreeState& tr,
                                const GlobalVars& dom, const Array<double>& x);
void domain_decomposition_pol(const EnergyOptions& eopt, const StructureState& st,
                              const ForceFieldState& ff, TreeState& tr,
                              const Array<double>& x);
// Cells of a tree over n particles: 2 * floor(4 n / bucket), at least 1.
int64_t tree_capacity(int32_t n, int32_t nbucket);

}  // namespace quendar
