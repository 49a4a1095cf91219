// RATTLE set-up: until the owner's code exists no constraint is found.
#pragma once

#include <cstdint>

#include "state/array.hpp"
#include "state/opt_constraint.hpp"

namespace quendar {

void defrat_new(ConstraintOptions& copt, Array<double>& x);

}  // namespace quendar
