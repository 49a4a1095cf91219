// Atom-atom and metal pair lists, built by a linked-cell search on the atom grid.
#pragma once

#include <cstdint>

#include "state/array.hpp"

namespace quendar {

// cstart: counting pass (sizes only) or filling pass; rlim2 receives the list radius.
void tordre1(bool cstart, int32_t ndebut, int32_t nfin, float& rlim2, const Array<float>& x);

}  // namespace quendar
