// Counter-ion placement: the nz = lround(|qtot|) counter-ions (the last nz atoms, of
// charge -sign(qtot)) moved one after the other to the free candidate site (their
// own positions and the extra centres nato+1..natc) where the potential of the
// solute's charges and dipoles, and of the ions already placed, is most attractive.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/structure_state.hpp"

namespace quendar {

// cflag: move the ions in x (every caller asks for it). pm: dipoles, three per
// particle. Sites closer than 1e-6 Å to a solute atom or to a placed ion are not
// taken; an ion that finds no other site stays where it is, with a warning.
void catsol(const StructureState& st, bool cflag, Array<double, 1>& x, const Array<double, 1>& pm);

}  // namespace quendar
