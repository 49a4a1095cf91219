// The alchemical site list file <structure>.alc.
#pragma once

#include <string>

namespace quendar {

// Reads nom3 + ".alc" into the altered-site table: atom sites first, then residue
// sites. The table is emptied first.
void alc_list();
// Appends the atom sites, or the residue sites, written on one line of the file.
void alc_ato(const std::string& titre);
void alc_res(const std::string& titre);

}  // namespace quendar
