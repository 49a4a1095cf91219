// Site index lists: until the owner's code exists only the charged and polarizable
// site lists that the exclusion lists read are built, from the per-atom flags.
#pragma once

namespace quendar {

void ralpha();

}  // namespace quendar
