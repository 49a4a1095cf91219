// Stand-in until its subsystem is built: molecules joined by a distance restraint.
#pragma once

#include <cstdint>

namespace quendar {

void molecule_tied(bool& ctest_mol, int32_t& ninit_1, int32_t& nfin_1, int32_t& ninit_2, int32_t& nfin_2);

}  // namespace quendar
