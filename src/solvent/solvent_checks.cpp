/*
 * Set-up guard that rejects Ewald summation for a structure holding pseudo-particles.
 */
#include "solvent/solvent_checks.hpp"

#include "base/errors.hpp"

namespace quendar {

void refuse_solvent_ewald(const EnergyOptions& eopt, const StructureState& st, const CheckedSettings& chk) {
  // The pseudo-particles number natc - nato, so equal counts pass even under Ewald.
  if (chk.modlong == LongRange::ewald && eopt.cmod_part && st.natc > st.nato)
    fatal("(/,' The pseudo-particle solvent cannot be combined with Ewald summation, must stop ')");
}

}  // namespace quendar
