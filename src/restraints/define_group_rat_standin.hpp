// Stand-in until the term is built. Per-group bond lists of the constraint solver.
#pragma once

#include <cstdint>


namespace quendar {

void define_group_rat();

}  // namespace quendar
