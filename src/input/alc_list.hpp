// The alchemical site list file <structure>.alc.
#pragma once

#include <cstdint>
#include <string>

#include "state/opt_alchemy.hpp"
#include "state/run_state.hpp"

namespace quendar {

// Reads nom3 + ".alc" into the altered-site table: atom sites first, then residue
// sites. The table is emptied first.
void alc_list(AlchemyOptions& aopt, const RunState& run);
// Appends the atom sites, or the residue sites, written on one line of the file. An
// end-2 value outside the range of an atom's (a mass not above 0) stops the run,
// naming `file` and `line` when given.
void alc_ato(AlchemyOptions& aopt, const std::string& titre, const std::string& file = {}, int64_t line = 0);
void alc_res(AlchemyOptions& aopt, const std::string& titre);

}  // namespace quendar
