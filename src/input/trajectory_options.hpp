// The trajectory-analysis section after its aggregate-extraction block: solvent,
// density and PMF items, read by foptan in the same reading.
#pragma once

#include "input/option_lines.hpp"

namespace quendar {

void foptan_solvent(OptionSection& s);

}  // namespace quendar
