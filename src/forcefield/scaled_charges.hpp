// Scaled solute charges facing the pseudo-particle solvent and the unscaled group
// shares of the ionic sites, with the charge balance of every molecule.
#pragma once

#include <cstdint>

namespace quendar {

// nsign 1: initial state, -1: final state of an alchemical transformation.
void defqs(int32_t nsign);

}  // namespace quendar
