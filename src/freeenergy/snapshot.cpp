/*
 * Saves and puts back, by member copies, the state that an energy off the trajectory overwrites.
 * The two functions mirror each other, so a member added to one needs its counterpart in the
 * other. A restore relies on an earlier store into the same snapshot, since it does not test
 * stored.
 */
#include "freeenergy/snapshot.hpp"

namespace quendar {

void snapshot_store(const StructureArrays& arr, const PolarizationState& pol, const EnergyState& en,
                    const RunState& run, bool clim2, StateSnapshot& s) {
  s.gr = arr.gr;
  s.gr0 = arr.gr0;
  s.gr1 = arr.gr1;
  s.gr2 = arr.gr2;
  s.natom_search_level = arr.natom_search_level;
  s.pol = pol;
  s.terms = en;
  s.bonded = en;
  s.ewald = en;
  s.first = run;
  s.cdyn = run.cdyn;
  s.ccorre0 = run.ccorre0, s.ccorre1 = run.ccorre1, s.ccorre2 = run.ccorre2;
  s.clim2 = clim2;
  s.stored = true;
}

void snapshot_restore(const StateSnapshot& s, StructureArrays& arr, PolarizationState& pol, EnergyState& en,
                      RunState& run, bool& clim2) {
  arr.gr = s.gr;
  arr.gr0 = s.gr0;
  arr.gr1 = s.gr1;
  arr.gr2 = s.gr2;
  arr.natom_search_level = s.natom_search_level;
  pol = s.pol;
  // The casts assign only these base parts; the other members of en keep their current values.
  static_cast<EnergyComponents&>(en) = s.terms;
  static_cast<BondedWork&>(en) = s.bonded;
  static_cast<EwaldState&>(en) = s.ewald;
  static_cast<FirstCallSwitches&>(run) = s.first;
  run.cdyn = s.cdyn;
  run.ccorre0 = s.ccorre0, run.ccorre1 = s.ccorre1, run.ccorre2 = s.ccorre2;
  clim2 = s.clim2;
}

}  // namespace quendar
