// Stand-in until its subsystem is built. Lookup tables of a single domain.
#pragma once

#include <cstdint>


namespace quendar {

void domain_simple_decomposition();

}  // namespace quendar
